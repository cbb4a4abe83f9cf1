// The Glance module: the reading pane and the stand-alone reading window.
#include "Public/frame/uPlexorModule.h"
#include "plugins/glance/GlanceEx.h"
#include "plugins/glance/GlancePane.h"

MT_PLEXOR_MODULE("Glance",
    {QStringLiteral("Glance"), &TFGlance::staticMetaObject},
    {QStringLiteral("GlanceEx"), &TFGlanceEx::staticMetaObject})
