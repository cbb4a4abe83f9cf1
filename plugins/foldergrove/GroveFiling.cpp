// Filing the list's mails into a node: by drop, by the move dialog and by the contact list
// dialog, each after the user's confirmation.
#include "plugins/foldergrove/TFFolderGrove.h"

#include "Public/core/Globals.h"
#include "Public/filing/FilingCalls.h"
#include "Public/frame/uIntFunct.h"
#include "Public/gui/MailDrag.h"
#include "Public/gui/MailListCtl.h"
#include "Public/gui/Prompts.h"
#include "Public/tree/MailFiling.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "plugins/foldergrove/ListLinks.h"

#include <QDropEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QTreeView>

using namespace mt::tree;
using namespace foldergrove;

// Refuses every drop while a filing runs; otherwise AcceptsDrop decides, from the form's tag, the
// node under the cursor and the focused node.
bool TFFolderGrove::AcceptsDropAt(const QPoint &pos)
{
    if (m_filing)
        return false;
    return AcceptsDrop(FormTag(this), NodeOf(m_tree->indexAt(pos)), NodeOf(m_tree->currentIndex()));
}

bool TFFolderGrove::DropEvent(QEvent *event)
{
    auto *e = static_cast<QDropEvent *>(event);
    const QPoint pos = e->position().toPoint();
    const QList<qint64> ids = mt::gui::MailIdsFromMime(e->mimeData());
    // A drop with no mail ids in its mime data, or onto a node that refuses it, is ignored but
    // still reported as handled by returning true.
    if (ids.isEmpty() || !AcceptsDropAt(pos)) {
        e->ignore();
        return true;
    }
    // Copy: the list removes the rows itself once the database has them moved.
    e->setDropAction(Qt::CopyAction);
    e->accept();
    // The target is carried as a serial, not as an index or pointer. FileMails looks it up again
    // in m_nodes and gives up if a reload removed it meanwhile.
    const Serial t = SerialOf(m_tree->indexAt(pos));
    // The question and the filing run after the drag has ended.
    QTimer::singleShot(0, this, [this, t, ids] { FileMails(t, ids); });
    return true;
}

bool TFFolderGrove::AskMove(const MailTree &t)
{
    // Builds the question from three translated pieces around the node's display name in brackets.
    // The result is true only on OK.
    return mt::gui::AskOkCancel(this, Text(110, QStringLiteral("邮件拖动")),
                                Text(108, QStringLiteral("选中的邮件拖入")) + QStringLiteral("【 ") + t.DispName + QStringLiteral("】")
                                    + Text(109, QStringLiteral("里？")));
}

void TFFolderGrove::ShowFilingError(const QString &method, const QString &message)
{
    // Logs the failure under the given method name, then tells the user that nothing moved, with
    // the error text on a second line.
    wLog(QStringLiteral("TFFolderGrove.%1 -- %2").arg(method, message));
    QMessageBox::warning(this, Text(112, QStringLiteral("警告")),
                         Text(124, QStringLiteral("邮件移动失败，没有移动任何邮件。")) + QLatin1Char('\n') + message);
}

// Files ids into the node with serial ts: it checks the node and the ids, asks the user, runs the
// database work off the main thread, then updates the list, headers and counts by form tag.
// filingDone is emitted only once the question has been asked, with the same outcome as the return
// value.
bool TFFolderGrove::FileMails(Serial ts, const QList<qint64> &idsIn, bool keepCustFolder)
{
    auto it = m_nodes.find(ts);
    if (it == m_nodes.end() || m_filing)
        return false;
    const MailTree t = *it->second; // a reload may free the node while the question shows
    // Ids of zero or below are dropped. For example, {5, 0, -2, 7} files 5 and 7. An input with
    // none left returns false without asking and without filingDone.
    QList<qint64> ids;
    for (qint64 id : idsIn)
        if (id > 0)
            ids << id;
    if (ids.isEmpty())
        return false;
    const int tag = FormTag(this);
    // List type 2 is the customer tree. Its mails go through FileUnderCustomer, the only path that
    // uses keepCustFolder.
    const bool customer = m_isListType == 2;
    if (!AskMove(t)) {
        emit filingDone(false);
        return false;
    }
    // The form may be destroyed while the work runs. The QPointer then becomes null, and the
    // method returns before touching any member.
    QPointer<TFFolderGrove> self(this);
    // Set before the work starts, so drops and a second FileMails are refused until it ends.
    m_filing = true;
    FilingResult result;
    QString error;
    try {
        mt::gui::LoadOffMainThread(this, QStringLiteral("正在移动邮件……"), [&] {
            mt::db::Connection conn;
            result = customer ? FileUnderCustomer(conn, ids, t, keepCustFolder) : FileIntoNode(conn, ids, t);
        });
    } catch (const std::exception &e) {
        // Any std::exception leaving the call is kept as text. In that case result stays as it was
        // default-built.
        error = QString::fromUtf8(e.what());
    }
    if (!self)
        return false;
    m_filing = false;
    if (!error.isEmpty()) {
        // Nothing was filed: the list keeps its rows.
        ShowFilingError(tag == 10 ? QStringLiteral("SetMailDragCust") : QStringLiteral("SetMoveLetterRoll"), error);
        emit filingDone(false);
        return false;
    }
    // Rows leave the active list only when the database reports the mails moved. The ids removed
    // are the filtered ones.
    if (result.moved)
        if (IMailListCtl *list = ActiveList())
            list->RemoveMails(ids);
    // Tag 0 refreshes header 0 and tree counts. It also queues a recount of a counted target even
    // when nothing moved. Tag 1 refreshes header 1. Other tags refresh the current mail page's
    // header, and tag 20 also recounts all trees.
    if (tag == 0) {
        if (result.moved) {
            RefreshListHeader(0);
            GetTreeCount(1);
        }
        if (t.isCount)
            QueueCount(ts);
    } else if (tag == 1) {
        RefreshListHeader(1);
        GetTreeCount(0);
    } else {
        RefreshListHeader(MailPageIndex);
        if (tag == 20)
            mt::filing::RecountAllTrees();
    }
    // The display is cleared after a move only in the non-customer tree.
    if (result.moved && !customer)
        ClearDisplay();
    emit filingDone(true);
    return true;
}

// Move-dialog command. It checks the focused node against the box the listed mails come from, then
// files the active list's selected rows into it.
bool TFFolderGrove::SetMoveLetterRoll()
{
    record(QStringLiteral("SetMoveLetterRoll"), {});
    try {
        const QModelIndex cur = m_tree->currentIndex();
        const MailTree *n = NodeOf(cur);
        // The box the listed mails come from: drafts and group mail go only to the deleted box.
        MailTree *source = nullptr;
        // If the source tree can't be reached, source stays null and IsMoveTarget judges without
        // it.
        try {
            // Mail page 0 takes its source from the FolderGrove form; any other page takes it from
            // MailBoxClientGrove.
            source = FormIntf<IBoxTree>(MailPageIndex == 0 ? QStringLiteral("FolderGrove") : QStringLiteral("MailBoxClientGrove"))->GetNode();
        } catch (const std::exception &) {
        }
        if (!n || !IsMoveTarget(m_isListType == 2, *n, source)) {
            Warn(111, QStringLiteral("选择了无效的文件夹，请重新选择"), 112, QStringLiteral("警告"));
            return false;
        }
        IMailListCtl *list = ActiveList();
        // With no active list the id list is empty, and FileMails answers false.
        const QList<qint64> ids = list ? MailIdsOf(list->SelectedRows()) : QList<qint64>();
        return FileMails(SerialOf(cur), ids);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFFolderGrove.SetMoveLetterRoll -- ") + QString::fromUtf8(e.what()));
    }
    return false;
}

// Contact-list command, only on the form tagged 10. The target is always judged as a customer
// target, and filing keeps the customer folder (keepCustFolder true).
bool TFFolderGrove::SetMailDragCust()
{
    if (FormTag(this) != 10)
        return false;
    try {
        const QModelIndex cur = m_tree->currentIndex();
        const MailTree *n = NodeOf(cur);
        if (!n || !IsMoveTarget(true, *n)) {
            Warn(111, QStringLiteral("选择了无效的文件夹，请重新选择"), 112, QStringLiteral("警告"));
            return false;
        }
        IMailListCtl *list = ActiveList();
        const QList<qint64> ids = list ? MailIdsOf(list->SelectedRows()) : QList<qint64>();
        return FileMails(SerialOf(cur), ids, true);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFFolderGrove.SetMailDragCust -- ") + QString::fromUtf8(e.what()));
    }
    return false;
}
