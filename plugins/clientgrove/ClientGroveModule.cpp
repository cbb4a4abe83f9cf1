// The ClientGrove module: registers the customer tree, the picker and the move-box variant.
#include "Public/frame/uPlexorModule.h"
#include "plugins/clientgrove/TFClientGrove.h"

MT_PLEXOR_MODULE("ClientGrove",
    {QStringLiteral("ClientGrove"), &TFClientGrove::staticMetaObject},
    {QStringLiteral("ClientGroveEx"), &TFClientGroveEx::staticMetaObject},
    {QStringLiteral("ClientGroveMoveBox"), &TFClientGrove::staticMetaObject})
