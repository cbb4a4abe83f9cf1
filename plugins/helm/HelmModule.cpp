// The Helm module: registers its forms with the host and its factory services.
#include "Public/uPlexorModule.h"
#include "plugins/helm/PlaceholderForms.h"

MT_PLEXOR_MODULE("Helm",
    {QStringLiteral("Helm"), &TFHelm::staticMetaObject})
