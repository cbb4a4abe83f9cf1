// The ClientCard module: registers the customer card, docked and as a window.
#include "Public/frame/uPlexorModule.h"
#include "plugins/clientcard/TFClientCard.h"

MT_PLEXOR_MODULE("ClientCard",
    {QStringLiteral("ClientCard"), &TFClientCard::staticMetaObject},
    {QStringLiteral("ClientCardEx"), &TFClientCardEx::staticMetaObject})
