// The Satchel module: registers its forms with the host and its factory services.
#include "Public/uPlexorModule.h"
#include "plugins/satchel/PlaceholderForms.h"

MT_PLEXOR_MODULE("Satchel",
    {QStringLiteral("satchel"), &TFSatchel::staticMetaObject})
