// The ClientCard module: registers its forms with the host and its factory services.
#include "Public/uPlexorModule.h"
#include "plugins/clientcard/PlaceholderForms.h"

MT_PLEXOR_MODULE("ClientCard",
    {QStringLiteral("ClientCard"), &TFClientCard::staticMetaObject},
    {QStringLiteral("ClientCardEx"), &TFClientCardEx::staticMetaObject})
