// The ClientRoll module: registers its forms with the host and its factory services.
#include "Public/frame/uPlexorModule.h"
#include "plugins/clientroll/TFClientRoll.h"

MT_PLEXOR_MODULE("ClientRoll",
    {QStringLiteral("ClientRoll"), &TFClientRoll::staticMetaObject})
