// The Glance module: registers its forms with the host and its factory services.
#include "Public/uPlexorModule.h"
#include "plugins/glance/PlaceholderForms.h"

MT_PLEXOR_MODULE("Glance",
    {QStringLiteral("Glance"), &TFGlance::staticMetaObject},
    {QStringLiteral("GlanceEx"), &TFGlanceEx::staticMetaObject})
