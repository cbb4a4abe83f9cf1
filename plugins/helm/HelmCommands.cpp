// The toolbar's commands: receiving and its account menu, writing, replying and
// forwarding, deleting the selected mails, merging, printing, the address book and the menu.
#include "plugins/helm/TFHelm.h"
#include "Public/accounts/AccountTables.h"

#include "Public/core/Globals.h"
#include "Public/frame/MailRecords.h"
#include "Public/gui/MailListCtl.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>

namespace {

IMailListCtl *CurrentListCtl()
{
    // Null when there is no current list or it is not a mail-list control.
    return qobject_cast<IMailListCtl *>(vCurrList.data());
}

} // namespace

// ---- receive ------------------------------------------------------------------------------

// Starts reception of one account, or of all with an empty id.
static void Receive(const QString &id)
{
    // Without the host's register nothing is received.
    LogGuarded("TFHelm", "BarMailRcvClick", [&id] {
        if (auto *reg = SysHostIntf<IClsRegister>())
            reg->ReceiveMail(id);
    });
}

void TFHelm::BarMailRcvClick()
{
    // Example: a CurrMailBoxPoPID of 7 receives account "7"; zero or a negative value receives all
    // accounts.
    const int pop = CurrMailBoxPoPID;
    Receive(pop > 0 ? QString::number(pop) : QString());
}

void TFHelm::BarMailRcvStopClick()
{
    Guarded("BarMailRcvStopClick", [this] {
        // Stops the running reception first, then reports the cancellation on the status line.
        CallFormDropped<IPReceive>(QStringLiteral("popreceive"), [](IPReceive *r) { r->Stoppop(); });
        if (auto *reg = SysHostIntf<IClsRegister>())
            reg->ShowStatusMsg(0, Lang(120, QStringLiteral("取消接收邮件")));
    });
}

void TFHelm::GetPopBtn()
{
    Guarded("GetPopBtn", [this] {
        // The menu is rebuilt from the account rows on each call, so removed accounts disappear
        // from it.
        m_rcvMenu->clear();
        mt::db::Connection conn;
        const mt::db::Result r = conn.exec(mt::accounts::ReaderSql(mt::accounts::Reader::Reception));
        for (int i = 0; i < r.rowCount(); ++i) {
            const QString name = TrimText(r.text(i, QStringLiteral("Sendname")));
            const QString addr = TrimText(r.text(i, QStringLiteral("EmailAddr")));
            const QString id = r.text(i, QStringLiteral("Userid"));
            // Example: name "Ann" and address "a@x" give "Ann<a@x>"; a blank name shows the
            // address alone.
            QAction *a = m_rcvMenu->addAction(name.isEmpty() ? addr : name + QLatin1Char('<') + addr + QLatin1Char('>'));
            a->setData(id);
            // id is captured by value, so each entry starts reception of its own account.
            connect(a, &QAction::triggered, this, [id] { Receive(id); });
        }
        // With no accounts the menu stays empty, without the stop and all entries.
        if (r.rowCount() == 0)
            return;
        QAction *first = m_rcvMenu->actions().value(0);
        auto *stop = new QAction(Lang(121, QStringLiteral("取消所有接收")), m_rcvMenu);
        stop->setData(0);
        connect(stop, &QAction::triggered, this, [this] { BarMailRcvStopClick(); });
        // stop goes before the first account and all goes before stop, so the menu reads: all,
        // stop, then the accounts.
        m_rcvMenu->insertAction(first, stop);
        auto *all = new QAction(Lang(122, QStringLiteral("收取所有账号")), m_rcvMenu);
        all->setData(0);
        connect(all, &QAction::triggered, this, [] { Receive(QString()); });
        m_rcvMenu->insertAction(stop, all);
    });
}

// ---- write, reply, forward --------------------------------------------------------------

void TFHelm::WriteClick()
{
    Guarded("dxBarLargeButton1Click", [this] {
        // Cleared before each new mail, so no forwarding path from an earlier command is carried
        // into it.
        MailForwardToAttaPath.clear();
        // In the mail view a plain compose window opens; otherwise the box tree's GetSendCustMail
        // is asked instead.
        if (MailView()) {
            try {
                OpenNewMail(0, QStringLiteral("-1"), nullptr);
            } catch (const EModuleCall &) {
                // A missing compose module is reported with the button's own text.
                SayMissing(m_write->text());
            }
        } else {
            CallFormDropped<IBoxTree>(QStringLiteral("MailBoxClientGrove"), [](IBoxTree *t) { t->GetSendCustMail(); });
        }
    });
}

void TFHelm::BtnGroupMailClick()
{
    Guarded("BtnGroupMailClick", [this] {
        try {
            OpenNewMailGroup();
        } catch (const EModuleCall &) {
            SayMissing(Lang(103, QStringLiteral("新建群发")));
        }
    });
}

void TFHelm::ReplyClick(int tag)
{
    // tag must be 0, 1 or 2. It indexes both this table and modes, and it picks reply, reply all
    // or forward for the missing-module text.
    static const char *const names[] = {"dxBarLargeButton2Click", "dxBarLargeButton3Click", "dxBarLargeButton6Click"};
    Guarded(names[tag], [this, tag] {
        IMailListCtl *list = CurrentListCtl();
        EMailDisp row;
        // Only a focused row with a positive MailID can be answered.
        if (!list || !list->FocusedRow(row) || row.MailID <= 0)
            return;
        const QString id = QString::number(row.MailID);
        auto *reg = SysHostIntf<IClsRegister>();
        // Nothing new opens if there is no register or a compose window for this mail is already
        // open.
        if (!reg || reg->FindOpenForm(id, OpenFormCompose))
            return;
        // CurrHtml is emptied and then refilled by FetchDisplayHtml before the compose window
        // opens.
        CurrHtml.clear();
        FetchDisplayHtml();
        // Passed as the compose mode: tag 0 gives 1, tag 1 gives 2 and tag 2 gives 4.
        static const quint8 modes[] = {1, 2, 4};
        try {
            // The workspace is no requesting window: the compose window would close it.
            OpenNewMail(modes[tag], id, nullptr);
        } catch (const EModuleCall &) {
            SayMissing(tag == 0 ? m_reply->text() : tag == 1 ? m_replyAll->text() : m_forward->text());
        }
    });
}

void TFHelm::ForwardAsAttachmentClick()
{
    Guarded("dxBarLargeButton6Click", [this] {
        CallFormDropped<IGetLetterRoll>(CurrentListName(), [](IGetLetterRoll *l) { l->AttaToSend(); });
    });
}

// ---- delete -------------------------------------------------------------------------------

void TFHelm::DeleteClick()
{
    Guarded("dxBarLargeButton7Click", [this] {
        if (MailView()) {
            MailTree *node = GetFocusedBoxNode();
            if (!node)
                return;
            // The user is asked only in the mail view and only for the focused folder "-10".
            // Cancel is the default, so pressing Enter keeps the mails.
            if (node->FolderID == QLatin1String("-10")) {
                QMessageBox box(QMessageBox::Information, Lang(124, QStringLiteral("警告")),
                                Lang(123, QStringLiteral("是否彻底删除选中邮件？")), QMessageBox::Ok | QMessageBox::Cancel,
                                this);
                box.setObjectName(QStringLiteral("PurgeQuestion"));
                box.setDefaultButton(QMessageBox::Cancel);
                if (box.exec() != QMessageBox::Ok)
                    return;
            }
        }
        DeleteMail();
    });
}

void TFHelm::DeleteMail()
{
    Guarded("DeleteMail", [this] {
        IMailListCtl *list = CurrentListCtl();
        if (!list)
            return;
        const QList<EMailDisp> rows = list->SelectedRows();
        // Holds the mail after the last processed row; it is selected once the rows are gone.
        qint64 following = 0;
        std::exception_ptr failure;
        {
            // The connection lives only inside this block, so it is released before the tree and
            // list are refreshed.
            mt::db::Connection conn;
            for (const EMailDisp &row : rows) {
                // Rows without a positive MailID are skipped and stay in the list.
                if (row.MailID <= 0)
                    continue;
                following = list->NextMailID(row.MailID);
                // Example: a row whose MStatus is already 50 gets 200 and target folder -11; any
                // other row gets 50 and -10.
                const bool purge = row.MStatus == 50;
                const int status = purge ? 200 : 50;
                const int target = purge ? -11 : -10;
                try {
                    // The three statements of a row stand or fall together; rows done
                    // before a failure stay done.
                    mt::db::Transaction tx(conn);
                    // shardTable chooses the maction table from the MailID.
                    conn.exec(QStringLiteral("update ") + mt::db::shardTable(QStringLiteral("maction"), row.MailID)
                                  + QStringLiteral(" set \"MStatus\"=$1,\"CustFolderID\"=0,\"CustID\" = 0,\"CustLinkID\" =0"
                                                   " where \"MailID\"=$2"),
                              {status, row.MailID});
                    const mt::db::Result m =
                        conn.exec(QStringLiteral("SELECT * FROM mulid  WHERE \"MailID\" =$1"), {row.MailID});
                    if (m.rowCount() == 1) {
                        const qint64 pop = m.toInt(0, QStringLiteral("popid"));
                        const mt::db::Result u =
                            conn.exec(QStringLiteral("SELECT \"Ispop\" FROM emailuser WHERE \"Userid\" = $1"), {pop});
                        // The work-list entry and the folder change are made only when the mail
                        // has exactly one mulid row and its account's Ispop is "0". Other mails
                        // get only the status change.
                        if (u.rowCount() == 1 && u.text(0, QStringLiteral("Ispop")) == QLatin1String("0")) {
                            conn.exec(QStringLiteral("INSERT INTO imapworklist(mailid,oldpop,oldpoptype,newpop,newpoptype,"
                                                     "oldboxid,newboxid,listtype) VALUES($1,$2,0,$2,0,$3,$4,0)"),
                                      {row.MailID, pop, m.toInt(0, QStringLiteral("folderid")), target});
                            conn.exec(QStringLiteral("UPDATE mulid SET folderid = $1 WHERE \"MailID\"= $2"),
                                      {target, row.MailID});
                        }
                    }
                    tx.commit();
                } catch (...) {
                    // The first failing row stops the loop and stays in the list. Resetting
                    // following means no mail is selected afterwards.
                    failure = std::current_exception();
                    following = 0;
                    break;
                }
                // A row leaves the list only after its transaction has committed.
                list->RemoveMail(row.MailID);
            }
        }
        // The tree counts, the list header and the pane follow what was changed, also
        // when a row failed.
        if (CustomerListPage()) {
            RecountBoxTree(1);
            RecountBoxTree(0);
            RefreshListHeader(1);
        } else {
            RecountBoxTree(0);
            RefreshListHeader(0);
        }
        ClearDisplay();
        if (following > 0)
            list->SelectMail(following);
        // The failure is rethrown only after the tree, header and pane have been refreshed.
        if (failure)
            std::rethrow_exception(failure);
    });
}

// ---- merge, print, address book, menu -----------------------------------------------------

void TFHelm::GuiBingClick(int mode)
{
    // The mode only picks the name under which the call is guarded: 0 gives GetGuiBing, any other
    // value gives GuiBingSelectClick.
    Guarded(mode == 0 ? "GetGuiBing" : "GuiBingSelectClick", [this, mode] {
        auto svc = SysQuery<IClassify>();
        // Without the classify service, the merge button's text is reported as missing.
        if (!svc) {
            SayMissing(m_merge->text());
            return;
        }
        svc->MailClassif(mode);
    });
}

void TFHelm::BtnPrintClick()
{
    Guarded("BtnPrintClick", [this] {
        CallFormDropped<IGetLetterRoll>(CurrentListName(), [](IGetLetterRoll *l) { l->MailPrint(); });
    });
}

void TFHelm::BtnEntLinkerClick()
{
    Guarded("BtnEntLinkerClick", [this] {
        auto *reg = SysHostIntf<IClsRegister>();
        // Reported as missing both when there is no register and when it cannot show the address
        // book form.
        if (!reg || !reg->ShowForm(QStringLiteral("mailaddstow"), ShowFormWindow, -1))
            SayMissing(m_entLinker->text());
    });
}

void TFHelm::BtnMenuClick()
{
    Guarded("BtnMenuClick", [] {
        if (auto *reg = SysHostIntf<IClsRegister>()) {
            // QCursor::pos is in global screen coordinates, so the menu opens at the cursor.
            const QPoint p = QCursor::pos();
            reg->ShowMainMenu(p.x(), p.y());
        }
    });
}

void TFHelm::SetGuiBingBtn(bool Show)
{
    // The host's menu (options, rules, log, exit) has no other way in: its button stays
    // in every toolbar mode; the mode only decides about merge.
    m_btnMenu->setVisible(true);
    // A true Show hides merge and false shows it; FitToolbar then lays out the toolbar again.
    m_mergeShown = !Show;
    FitToolbar();
}

void TFHelm::ShowLetterRollPopMenu()
{
    Guarded("ShowLetterRollPopMenu", [this] {
        CallFormDropped<IGetLetterRoll>(CurrentListName(), [](IGetLetterRoll *l) { l->ShowListPopMenu(); });
    });
}
