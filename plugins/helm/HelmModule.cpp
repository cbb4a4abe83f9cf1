// The Helm module: registers the mail workspace with the host.
#include "Public/frame/uPlexorModule.h"
#include "plugins/helm/TFHelm.h"

MT_PLEXOR_MODULE("Helm",
    {QStringLiteral("Helm"), &TFHelm::staticMetaObject})
