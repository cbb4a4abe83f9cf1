// The Satchel module: registers the attachment manager with the host.
#include "Public/frame/uPlexorModule.h"
#include "plugins/satchel/TFSatchel.h"

MT_PLEXOR_MODULE("Satchel",
    {QStringLiteral("satchel"), &TFSatchel::staticMetaObject})
