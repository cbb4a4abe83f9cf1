// The Marketing module: registers its forms with the host and its factory services.
#include "Public/frame/uPlexorModule.h"
#include "plugins/marketing/TFMarketing.h"

MT_PLEXOR_MODULE("Marketing",
    {QStringLiteral("Marketing"), &TFMarketing::staticMetaObject})
