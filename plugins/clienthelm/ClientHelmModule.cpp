// The ClientHelm module: registers its forms with the host and its factory services.
#include "Public/uPlexorModule.h"
#include "plugins/clienthelm/PlaceholderForms.h"

MT_PLEXOR_MODULE("ClientHelm",
    {QStringLiteral("clienthelm"), &TFClientHelm::staticMetaObject})
