// The ClientGrove module: registers its forms with the host and its factory services.
#include "Public/uPlexorModule.h"
#include "plugins/clientgrove/PlaceholderForms.h"

MT_PLEXOR_MODULE("ClientGrove",
    {QStringLiteral("ClientGrove"), &TFClientGrove::staticMetaObject},
    {QStringLiteral("ClientGroveEx"), &TFClientGroveEx::staticMetaObject},
    {QStringLiteral("ClientGroveMoveBox"), &TFClientGrove::staticMetaObject})
