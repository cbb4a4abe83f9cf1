// The FolderGrove module: registers its forms with the host.
#include "Public/frame/uPlexorModule.h"
#include "plugins/foldergrove/TFFolderGrove.h"

MT_PLEXOR_MODULE("FolderGrove",
    {QStringLiteral("FolderGrove"), &TFFolderGrove::staticMetaObject},
    {QStringLiteral("MailBoxClientGrove"), &TFFolderGrove::staticMetaObject},
    {QStringLiteral("MailBoxClientGroveEx"), &TFFolderGroveEx::staticMetaObject},
    {QStringLiteral("FolderGroveMoveBox"), &TFFolderGrove::staticMetaObject})
