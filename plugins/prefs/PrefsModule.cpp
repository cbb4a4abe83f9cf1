// The Prefs module: registers no form; it offers the options service and the signature
// service through the framework's factories.
#include "Public/frame/uPlexorModule.h"
#include "plugins/prefs/TMailOptions.h"
#include "plugins/prefs/infMailUserAdd.h"
#include "plugins/prefs/TSignedDecode.h"

MT_PLEXOR_MODULE("Prefs")

static TIntfFactory TMailOptionsFactory(QStringLiteral(IMailOptions_iid), [] { return static_cast<QObject *>(new TMailOptions()); });
static TIntfFactory TSignedDecodeFactory(QStringLiteral(ISignedDecode_iid), [] { return static_cast<QObject *>(new TSignedDecode()); });
static TIntfFactory TMailUserAddFactory(QStringLiteral(IMailUserAdd_iid), [] { return static_cast<QObject *>(new TMailUserAdd()); });
