// The ClientHelm module: registers the customer tool window with the host.
#include "Public/frame/uPlexorModule.h"
#include "plugins/clienthelm/TFClientHelm.h"

MT_PLEXOR_MODULE("ClientHelm",
    {QStringLiteral("clienthelm"), &TFClientHelm::staticMetaObject})
