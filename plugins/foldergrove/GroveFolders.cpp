// The folder commands: new, rename and delete a user folder or a customer folder, in the
// database or, for an IMAP account, on the server.
#include "plugins/foldergrove/TFFolderGrove.h"

#include "Public/frame/uIntFunct.h"
#include "Public/gui/Prompts.h"
#include "Public/reception/ImapUtf7.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "plugins/foldergrove/TFFolder.h"

#include <QStandardItemModel>
#include <QTreeView>

using namespace mt::tree;

// Shows the folder dialog in new or rename mode, and on OK fills name and id. With drawId, the
// dialog's id must read as a non-zero number: an id text of "abc" gives 0 and the method returns
// false. Without drawId, OK alone is enough.
bool TFFolderGrove::AskFolderName(bool isNew, const QString &title, const QString &oldName, bool drawId, QString &name, qint64 &id)
{
    TFFolder dlg(this);
    if (isNew)
        dlg.SetNew(title, drawId);
    else
        dlg.SetRename(oldName);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    name = dlg.BoxName();
    id = dlg.BoxID().toLongLong();
    return !drawId || id != 0;
}

// Wraps the reception form's GetUserImapFolder call for the node's account in an optional wait
// message. FolderCommand passes op 1 for new, 2 for rename and 0 for delete.
void TFFolderGrove::ImapFolderCall(const MailTree &f, const QString &path, quint8 op, const QString &oldName)
{
    IWaitMessage *wait = SysHostIntf<IWaitMessage>();
    if (wait)
        wait->ShowWait(Text(114, QStringLiteral("正在同步Imap邮箱文件夹请稍等")));
    // The outcome shows when reception mirrors the server's folders back.
    CallFormDropped<IPReceive>(QStringLiteral("popreceive"),
                               [&](IPReceive *r) { r->GetUserImapFolder(f.POPID, path, op, oldName); });
    if (wait)
        wait->CloseWait();
}

// Handles the folder submenu on the focused node: Tag 1 new, 2 rename, 3 delete. It runs only on
// forms tagged 0 or 1. Exceptions are logged, not shown to the user.
void TFFolderGrove::FolderCommand(int Tag)
{
    const int tag = FormTag(this);
    const QModelIndex cur = m_tree->currentIndex();
    MailTree *f = NodeOf(cur);
    if (!f || (tag != 0 && tag != 1))
        return;
    auto *item = m_model->itemFromIndex(cur);
    const NodeKind k = KindOf(*f);
    const bool customer = m_isListType == 2;
    // IMAP handling applies only outside the customer tree and to nodes whose poptype is "0".
    // Those folders change on the server, not in the database.
    const bool imap = !customer && f->poptype == QLatin1String("0");
    try {
        if (Tag == 1) {
            // In the customer tree, a new folder goes under a customer box root or customer
            // folder. Otherwise it goes under an account, account box or user folder.
            if (customer ? (k != NodeKind::CustBoxRoot && k != NodeKind::CustFolder)
                         : (k != NodeKind::Account && k != NodeKind::AccountBox && k != NodeKind::UserFolder))
                return;
            QString name;
            qint64 id = 0;
            if (imap) {
                if (!AskFolderName(true, Text(113, QStringLiteral("新建Imap文件夹")), {}, false, name, id))
                    return;
                // The server path is built from the parent's UTF-7 folder name and the new name.
                // The tree is left untouched here.
                ImapFolderCall(*f, ImapNewPath(f->ImapFolderUTF7, name), 1, QString());
                return;
            }
            // A database folder needs an id from the dialog, so drawId is true.
            if (!AskFolderName(true, {}, {}, true, name, id))
                return;
            // A parent FolderID that is not a number becomes 0.
            const qint64 parent = IntOf(f->FolderID).value_or(0);
            TreeNode node;
            node.data.BoxType = customer ? QStringLiteral("CUST") : QStringLiteral("2");
            node.data.SName = node.data.DispName = name;
            node.data.FolderID = QString::number(id);
            node.data.FolderParentID = f->FolderID;
            mt::db::Connection conn;
            if (customer) {
                // A customer folder needs the parent's numeric Cust_GS_Guid, and an account folder
                // needs a numeric POPID. Without it nothing is inserted and no node is added.
                const auto cust = IntOf(f->Cust_GS_Guid);
                if (!cust)
                    return;
                InsertCustomerFolder(conn, id, parent, name, *cust);
                node.data.POPID = QStringLiteral("0");
                node.data.BoxID = QStringLiteral("-3");
                node.data.Cust_GS_Guid = f->Cust_GS_Guid;
                node.data.CustGuid = node.data.FolderID;
            } else {
                const auto pop = IntOf(f->POPID);
                if (!pop)
                    return;
                InsertAccountFolder(conn, id, parent, name, *pop);
                node.data.POPID = f->POPID;
                node.data.BoxID = QStringLiteral("2");
                node.data.poptype = f->poptype;
            }
            // A new folder gets its count with the next recount, not at once.
            node.data.isCount = false;
            // AddNode sees isCount false and queues nothing. Setting the flag on the stored record
            // afterwards lets later recounts include the folder.
            const Serial s = AddNode(item, node);
            m_nodes[s]->isCount = true;
            m_tree->expand(cur);
            return;
        }
        // Rename and delete apply only to user and customer folders whose FolderID is numeric.
        if (k != NodeKind::UserFolder && k != NodeKind::CustFolder)
            return;
        const auto dirId = IntOf(f->FolderID);
        if (!dirId)
            return;
        if (Tag == 2) {
            QString name;
            qint64 id = 0;
            if (!AskFolderName(false, {}, f->SName, false, name, id))
                return;
            if (imap) {
                // The old name goes to reception decoded from UTF-7. A folder without a server
                // name is left alone.
                if (!f->ImapFolderUTF7.isEmpty())
                    ImapFolderCall(*f, ImapRenamePath(f->ImapFolderUTF7, name), 2, TclImapUtf7Encoder::Decode(f->ImapFolderUTF7));
                return;
            }
            mt::db::Connection conn;
            // The record and the item change only after the database rename returns without an
            // exception.
            RenameFolder(conn, *dirId, name);
            f->SName = f->DispName = name;
            RefreshItem(item);
            return;
        }
        if (Tag == 3) {
            if (!mt::gui::AskOkCancel(this, Text(116, QStringLiteral("提示")),
                                      Text(115, QStringLiteral("是否删除文件夹")) + QStringLiteral("【") + f->SName + QStringLiteral("】？")))
                return;
            mt::db::Connection conn;
            // The database decides whether the folder still holds mail, not the list on
            // screen (a search or a running load shows fewer rows than the folder holds).
            if (FolderHoldsMail(conn, *dirId, customer)) {
                Warn(119, QStringLiteral("请在删除文件夹前先删除此文件夹中的所有邮件"), 118, QStringLiteral("删除失败"));
                return;
            }
            if (imap) {
                if (!f->ImapFolderUTF7.isEmpty())
                    ImapFolderCall(*f, TclImapUtf7Encoder::Decode(f->ImapFolderUTF7), 0, QString());
                return;
            }
            // DeleteFolder can still refuse, either for subfolders or for mail found at that
            // moment. Each refusal shows its warning, and the tree stays as it is.
            switch (DeleteFolder(conn, *dirId, customer)) {
            case DeleteRefusal::HasSubfolders:
                Warn(117, QStringLiteral("请先删除子目录"), 118, QStringLiteral("删除失败"));
                return;
            case DeleteRefusal::HoldsMail:
                Warn(119, QStringLiteral("请在删除文件夹前先删除此文件夹中的所有邮件"), 118, QStringLiteral("删除失败"));
                return;
            case DeleteRefusal::None:
                break;
            }
            // Descendants' records go first, then this node's pending count, row and record. This
            // way no serial keeps an entry for a removed item.
            const Serial s = cur.data(RoleSerial).value<Serial>();
            RemoveChildren(item);
            m_items.remove(s);
            m_pendingCounts.remove(s);
            m_model->removeRow(cur.row(), cur.parent());
            m_nodes.erase(s);
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFFolderGrove.FolderCommand -- ") + QString::fromUtf8(e.what()));
    }
}
