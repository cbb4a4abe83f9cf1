// The Unwrap module: registers its forms with the host and its factory services.
#include "Public/frame/uPlexorModule.h"
#include "plugins/unwrap/Tfunwrap.h"

MT_PLEXOR_MODULE("Unwrap",
    {QStringLiteral("unwrap"), &Tfunwrap::staticMetaObject})
