// The Workbench module: registers its forms with the host and its factory services.
#include "Public/frame/uPlexorModule.h"
#include "plugins/workbench/EmlFileMime.h"
#include "plugins/workbench/MailInputAdd.h"
#include "plugins/workbench/TFGuizeMoveFolder.h"
#include "plugins/workbench/TFMailGuiZe.h"
#include "plugins/workbench/TFMailPrint.h"
#include "plugins/workbench/TFMoveMailBox.h"
#include "plugins/workbench/TFShowlog.h"

// Registers five forms under the names the host uses to create them, each paired with its class's
// meta-object so the host can build it by name.
MT_PLEXOR_MODULE("Workbench",
    {QStringLiteral("systemlog"), &TFShowlog::staticMetaObject},
    {QStringLiteral("movemailbox"), &TFMoveMailBox::staticMetaObject},
    {QStringLiteral("mailprint"), &TFMailPrint::staticMetaObject},
    {QStringLiteral("mailguize"), &TFMailGuiZe::staticMetaObject},
    {QStringLiteral("GuizeMoveFolder"), &TFGuizeMoveFolder::staticMetaObject})

static TIntfFactory TMailInputAddFactory(QStringLiteral(IMailInputAddList_iid), [] { return static_cast<QObject *>(new TMailInputAdd()); });
// Each factory binds an interface id to a lambda that builds a new instance on demand, handed back
// as a QObject.
static TIntfFactory TemlFileMimeFactory(QStringLiteral(IEmlFileMime_iid), [] { return static_cast<QObject *>(new TemlFileMime()); });
// The delete-files interface is served by TDelMailFile in the same way.
static TIntfFactory TDelMailFileFactory(QStringLiteral(IDelMailFiles_iid), [] { return static_cast<QObject *>(new TDelMailFile()); });
