// The Prefs module: registers its forms with the host and its factory services.
#include "Public/uPlexorModule.h"
#include "plugins/prefs/PlaceholderForms.h"
#include "plugins/prefs/TSignedDecode.h"

MT_PLEXOR_MODULE("Prefs")

static TIntfFactory TMailOptionsFactory(QStringLiteral(IMailOptions_iid), [] { return static_cast<QObject *>(new TMailOptions()); });
static TIntfFactory TSignedDecodeFactory(QStringLiteral(ISignedDecode_iid), [] { return static_cast<QObject *>(new TSignedDecode()); });
