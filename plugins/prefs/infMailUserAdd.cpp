/*
 * Opens the add-mailbox wizard without blocking. Once the user accepts it, the new account is
 * stored under the next user id, the folder tree and the helm's POP button are refreshed, and the
 * registered class is asked to receive mail for that id. A failure is shown in a warning and
 * logged through LogGuarded.
 */
#include "plugins/prefs/infMailUserAdd.h"

#include "Public/core/LogGuard.h"
#include "Public/frame/uIntFunct.h"
#include "platform/db/Db.h"
#include "plugins/prefs/NewAccount.h"
#include "plugins/prefs/uUserAdd.h"

#include <QMessageBox>

TMailUserAdd::TMailUserAdd()
{
    setObjectName(QStringLiteral("TMailUserAdd"));
}

void TMailUserAdd::AddMailUser(QWidget *Parent)
{
    LogGuarded("TMailUserAdd", "AddMailUser", [Parent] {
        auto *wizard = new TFUserAdd(Parent);
        wizard->setAttribute(Qt::WA_DeleteOnClose);
        // The wizard is modal to its owner, or to the whole application when it has none.
        wizard->setWindowModality(Parent ? Qt::WindowModal : Qt::ApplicationModal);
        QObject::connect(wizard, &QDialog::accepted, wizard, [wizard] {
            LogGuarded("TMailUserAdd", "AddMailUser", [wizard] {
                qint64 id = 0;
                try {
                    mt::db::Connection conn;
                    id = mt::accounts::NextUserid(conn);
                    // An id of zero or below takes the same warning path as a failed insert.
                    if (id <= 0)
                        throw std::runtime_error("Get ID Error");
                    // No settings form is open around the wizard: the account is in use at once.
                    mt::accounts::InsertNewAccount(conn, id, WizardAccount(*wizard), mt::accounts::StatusNormal);
                } catch (const std::exception &e) {
                    QMessageBox box(QMessageBox::Warning, LangText(QStringLiteral("3003"), QStringLiteral("736"), QStringLiteral("错误添加用户失败")),
                                    QString::fromUtf8(e.what()), QMessageBox::Ok, wizard->parentWidget());
                    box.exec();
                    // Rethrown after the warning so that LogGuarded logs it and the refresh and
                    // receive steps below are skipped.
                    throw;
                }
                CallFormDropped<IBoxTree>(QStringLiteral("FolderGrove"), [](IBoxTree *t) { t->GetList(); });
                CallFormDropped<IHelm>(QStringLiteral("Helm"), [](IHelm *h) { h->GetPopBtn(); });
                if (IClsRegister *reg = SysHostIntf<IClsRegister>())
                    reg->ReceiveMail(QString::number(id));
            });
        });
        wizard->open();
        // In front of its owner and with the focus, also when the owner was raised last.
        wizard->raise();
        wizard->activateWindow();
    });
}
