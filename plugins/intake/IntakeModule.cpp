// The Intake module: registers its forms with the host and its factory services.
#include "Public/frame/uPlexorModule.h"
#include "plugins/intake/TFImapSynMail.h"
#include "plugins/intake/TMailReceive.h"
#include "plugins/intake/TRecEaLinker.h"

MT_PLEXOR_MODULE("Intake",
    {QStringLiteral("popreceive"), &TMailReceive::staticMetaObject},
    {QStringLiteral("imapsynmail"), &TFImapSynMail::staticMetaObject})

static TIntfFactory TRecEaLinkerFactory(QStringLiteral(IRecEaLinker_iid), [] { return static_cast<QObject *>(new TRecEaLinker()); });
