/*
 * Moves the listed mails of the focused mail's sender into a chosen folder and saves a receive
 * rule that keeps moving that sender's mail there. On OK, TFGuizeMoveFolder takes the target and
 * its JSON from ChosenRuleFolder, hides itself and runs TFGuizeMoveFolderTools modally. That
 * dialog reads the focused row and all list IDs from vCurrList in the main thread, then posts
 * RunAlwaysMove to the worker pool. Progress and the final outcome come back through
 * postToMainThread, guarded by a QPointer. While a run is busy, closing and Escape are ignored.
 */
#include "plugins/workbench/TFGuizeMoveFolder.h"

#include "Public/core/Globals.h"
#include "Public/filing/FilingCalls.h"
#include "Public/gui/MailListCtl.h"
#include "Public/rules/MailRule.h"
#include "Public/tree/MailFiling.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "plugins/workbench/TFMailGuizeSelectMailFolder.h"
#include "platform/db/Db.h"
#include "platform/win/WorkerPool.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QHash>
#include <QSet>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <array>

namespace workbench {

// Gives the trimmed first address of the mail's FromMail in its shard of mfrom. The result is
// empty for a non-positive ID, or when the query returns anything but exactly one row.
QString FirstSenderOf(mt::db::Connection &conn, qint64 mailId)
{
    if (mailId <= 0)
        return {};
    const mt::db::Result r =
        conn.exec(QStringLiteral("SELECT \"FromMail\" FROM %1 WHERE \"MailID\" = $1").arg(mt::db::shardTable(QStringLiteral("mfrom"), mailId)),
                  {mailId});
    return r.rowCount() == 1 ? TrimText(FirstEmail(r.text(0, QStringLiteral("FromMail")))) : QString();
}

QList<qint64> MailsFromSender(mt::db::Connection &conn, const QList<qint64> &ids, const QString &address,
                              const std::function<void(int)> &progress)
{
    // IDs are grouped by shardOf so that each shard table is queried once. Indexing this array of
    // 10 needs shardOf to return 0 to 9. Non-positive IDs are dropped here.
    std::array<QList<qint64>, 10> shards;
    for (qint64 id : ids)
        if (id > 0)
            shards[size_t(mt::db::shardOf(id))] << id;
    QSet<qint64> match;
    int seen = 0;
    for (const QList<qint64> &shard : shards) {
        if (shard.isEmpty())
            continue;
        // The table is named from the shard's first ID, which stands for the whole group because
        // every ID in it came from the same shard.
        const mt::db::Result r = conn.exec(QStringLiteral("SELECT \"MailID\", \"FromMail\" FROM %1 WHERE \"MailID\" = ANY($1::int[])")
                                               .arg(mt::db::shardTable(QStringLiteral("mfrom"), shard.first())),
                                           {mt::tree::IdArray(shard)});
        for (int i = 0; i < r.rowCount(); ++i) {
            const QString first = TrimText(FirstEmail(r.text(i, QStringLiteral("FromMail"))));
            // The compare ignores case. A first address without an @ never matches, even when it
            // equals the address passed in.
            if (first.contains(QLatin1Char('@')) && first.compare(address, Qt::CaseInsensitive) == 0)
                match.insert(r.toInt(i, QStringLiteral("MailID")));
        }
        // Progress counts IDs looked up, not matches, once per queried shard. With 3 IDs in shard
        // 0 and 2 in shard 4, the callback gets 3, then 5.
        seen += int(shard.size());
        if (progress)
            progress(seen);
    }
    // The result is rebuilt in the order of ids, without duplicates, so the caller's list order
    // decides which mail is last.
    QList<qint64> out;
    for (qint64 id : ids)
        if (match.contains(id) && !out.contains(id))
            out << id;
    return out;
}

// Runs in a worker thread and reports only through the returned outcome. A sender without an @
// returns at once, with nothing moved and no error set.
AlwaysMoveOutcome RunAlwaysMove(qint64 focusedId, const QList<qint64> &listedIds, const MailTree &target,
                                const QString &selectFolderJson, const std::function<void(int)> &progress)
{
    AlwaysMoveOutcome out;
    QList<qint64> ids;
    qint64 rulePop = 0;
    try {
        mt::db::Connection conn;
        out.address = FirstSenderOf(conn, focusedId);
        if (!out.address.contains(QLatin1Char('@')))
            return out;
        QList<qint64> listed = listedIds;
        // The focused mail goes too, wherever the list shows it.
        if (!listed.contains(focusedId))
            listed.prepend(focusedId);
        ids = MailsFromSender(conn, listed, out.address, progress);
        // Where the mails are now: the rule belongs to the account of the last one that has a place.
        if (!ids.isEmpty()) {
            const mt::db::Result old = conn.exec(QStringLiteral("SELECT \"MailID\", popid FROM mulid WHERE \"MailID\" = ANY($1::int[])"),
                                                 {mt::tree::IdArray(ids)});
            QHash<qint64, qint64> popOf;
            for (int i = 0; i < old.rowCount(); ++i)
                if (!old.isNull(i, QStringLiteral("popid")))
                    popOf.insert(old.toInt(i, QStringLiteral("MailID")), old.toInt(i, QStringLiteral("popid")));
            // The list is walked from its end. With ids [5, 8, 9] where only 5 and 8 have a popid,
            // rulePop comes from 8.
            for (auto it = ids.crbegin(); it != ids.crend(); ++it)
                if (popOf.contains(*it)) {
                    rulePop = popOf.value(*it);
                    break;
                }
        }
        // If this call or any query above throws, the catch returns with moveError set, moved left
        // empty and no rule saved.
        mt::tree::FileIntoNode(conn, ids, target);
        out.moved = ids;
    } catch (const std::exception &e) {
        out.moveError = QString::fromUtf8(e.what());
        wLog(QStringLiteral("TFGuizeMoveFolderTools.GuizeMoveWorker --") + out.moveError);
        return out;
    }
    // This is also reached when no mail matched, since popOf stays empty. Then moved is empty and
    // ruleError is set, which Finish does not show.
    if (rulePop <= 0) {
        out.ruleError = QStringLiteral("none of the moved mails belongs to an account");
        wLog(QStringLiteral("TFGuizeMoveFolderTools.SetSaveJson --no rule saved: ") + out.ruleError);
        return out;
    }
    try {
        // Input that does not parse gives an empty object. The path, folder id and popid then
        // become empty strings, and the rule is still inserted.
        const QJsonObject o = QJsonDocument::fromJson(selectFolderJson.toUtf8()).object();
        const QString path = o.value(QStringLiteral("text")).toString();
        mt::rules::RuleRow row;
        row.popid = rulePop;
        row.send = false;
        row.rec = true;
        row.rulename = mt::rules::AlwaysMoveRuleName(out.address);
        row.rulejson = mt::rules::AlwaysMoveRuleJson(out.address, path, o.value(QStringLiteral("folderid")).toVariant().toString(),
                                                     o.value(QStringLiteral("popid")).toVariant().toString());
        row.rulememo = mt::rules::AlwaysMoveRuleMemo(out.address, path);
        // The rule gets its own connection after filing has finished. A failure here leaves the
        // moved mails moved and only sets ruleError.
        mt::db::Connection conn;
        out.ruleKey = mt::rules::InsertRule(conn, row);
    } catch (const std::exception &e) {
        out.ruleError = QString::fromUtf8(e.what());
        wLog(QStringLiteral("TFGuizeMoveFolderTools.SetSaveJson --") + out.ruleError);
    }
    return out;
}

} // namespace workbench

// ---- the worker window -------------------------------------------------------------------------

TFGuizeMoveFolderTools::TFGuizeMoveFolderTools(const MailTree &target, const QString &selectFolderJson, QWidget *parent)
    : QDialog(parent), m_target(target), m_json(selectFolderJson)
{
    setObjectName(QStringLiteral("TFGuizeMoveFolderTools"));
    setWindowTitle(QStringLiteral("把XXX的邮件转移"));
    setFont(TFBasefrom::FormFont());
    setModal(true);
    auto *lay = new QVBoxLayout(this);
    m_label = new QLabel(QStringLiteral("请稍后......."), this);
    m_label->setObjectName(QStringLiteral("WaitLabel"));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("MoveProgress"));
    // A 0..0 range shows a busy bar until GuizeMoveWorker sets the real range.
    m_progress->setRange(0, 0);
    lay->addWidget(m_label);
    lay->addWidget(m_progress);
    resize(380, 110);
}

void TFGuizeMoveFolderTools::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // m_started lets only the first show start the work; later shows do nothing.
    if (m_started)
        return;
    m_started = true;
    // After the window has painted.
    QTimer::singleShot(0, this, &TFGuizeMoveFolderTools::GuizeMoveWorker);
}

void TFGuizeMoveFolderTools::closeEvent(QCloseEvent *event)
{
    // The filing runs to its end: a half-made decision is never left behind.
    if (m_busy)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

// Escape comes through here. It is ignored while m_busy is set, so the dialog cannot be dismissed
// while the worker runs.
void TFGuizeMoveFolderTools::reject()
{
    if (!m_busy)
        QDialog::reject();
}

void TFGuizeMoveFolderTools::GuizeMoveWorker()
{
    try {
        // An invalid target is refused before anything is read or moved.
        if (!mt::tree::IsRuleTarget(m_target)) {
            QMessageBox::warning(this, QStringLiteral("警告"),
                                 LangText(QStringLiteral("2002"), QStringLiteral("111"), QStringLiteral("选择了无效的文件夹，请重新选择")));
            reject();
            return;
        }
        auto *list = qobject_cast<IMailListCtl *>(vCurrList.data());
        EMailDisp focused;
        // With no list, no focused row or no positive mail ID, the dialog closes without a
        // message.
        if (!list || !list->FocusedRow(focused) || focused.MailID <= 0) {
            reject();
            return;
        }
        setWindowTitle(QStringLiteral("把") + focused.FromMail.left(50) + QStringLiteral("的邮件转移"));
        const QList<qint64> listed = list->AllMailIDs();
        // qMax keeps the maximum at 1 or more, so an empty list does not bring back the busy bar.
        m_progress->setRange(0, int(qMax<qsizetype>(1, listed.size())));
        m_progress->setValue(0);
        m_busy = true;
        // The callbacks run after this method returns, so they test the QPointer before touching
        // the dialog. Target and JSON are captured by value so the worker never reads members.
        QPointer<TFGuizeMoveFolderTools> self(this);
        const qint64 focusedId = focused.MailID;
        const MailTree target = m_target;
        const QString json = m_json;
        mt::WorkerPool::instance().post(
            [self, focusedId, listed, target, json] {
                // This callback runs in the worker. Each value is posted to the main thread, where
                // the progress bar is updated.
                const auto outcome = workbench::RunAlwaysMove(focusedId, listed, target, json, [self](int done) {
                    mt::WorkerPool::instance().postToMainThread([self, done] {
                        if (self)
                            self->m_progress->setValue(done);
                    });
                });
                mt::WorkerPool::instance().postToMainThread([self, outcome] {
                    if (self)
                        self->Finish(outcome);
                });
            },
            this);
    } catch (const std::exception &e) {
        // This is reached only when something before the post throws. Clearing m_busy lets reject
        // close the dialog.
        m_busy = false;
        wLog(QStringLiteral("TFGuizeMoveFolderTools.GuizeMoveWorker --") + QString::fromUtf8(e.what()));
        reject();
    }
}

void TFGuizeMoveFolderTools::Finish(const workbench::AlwaysMoveOutcome &outcome)
{
    // Runs in the main thread. Clearing m_busy first lets the reject or accept below actually
    // close the dialog.
    m_busy = false;
    m_outcome = outcome;
    m_progress->setValue(m_progress->maximum());
    // On a move failure nothing was moved and no rule was attempted.
    if (!outcome.moveError.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("邮件转移失败，没有移动任何邮件。\n") + outcome.moveError);
        reject();
        return;
    }
    // The list and counts are refreshed only when mails moved. A failure in RemoveMails is logged,
    // and the refresh still runs.
    if (!outcome.moved.isEmpty()) {
        try {
            if (auto *list = qobject_cast<IMailListCtl *>(vCurrList.data()))
                list->RemoveMails(outcome.moved);
        } catch (const std::exception &e) {
            wLog(QStringLiteral("TFGuizeMoveFolderTools.GuizeMoveWorker.DelListNode --") + QString::fromUtf8(e.what()));
        }
        ClearDisplay();
        RefreshListHeader(0);
        mt::filing::RecountAllTrees();
    }
    // A rule failure is reported only after a successful move. When nothing moved, no message
    // appears.
    if (!outcome.moved.isEmpty() && !outcome.ruleError.isEmpty())
        QMessageBox::warning(this, QStringLiteral("警告"),
                             QStringLiteral("邮件已转移，但规则没有保存：\n") + outcome.ruleError);
    // This also accepts when the sender had no @ or no listed mail matched, closing without a
    // message.
    accept();
}

// ---- the chooser -------------------------------------------------------------------------------

TFGuizeMoveFolder::TFGuizeMoveFolder(QWidget *parent) : TFBasefrom(parent)
{
    setObjectName(QStringLiteral("TFGuizeMoveFolder"));
    setWindowTitle(QStringLiteral("选择文件夹"));
    auto *lay = new QVBoxLayout(this);
    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("FolderPanel"));
    lay->addWidget(m_panel, 1);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("BtnOk"));
    ok->setDefault(true);
    ok->setAutoDefault(true);
    QPushButton *cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("BtnCancel"));
    lay->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFGuizeMoveFolder::BtnOkClick);
    // Cancel closes the form instead of calling a dialog reject.
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
    resize(340, 460);
}

void TFGuizeMoveFolder::FormShow()
{
    TFBasefrom::FormShow();
    try {
        // Embeds the folder tree form into m_panel and focuses it when one is returned. A throw is
        // logged, and the chooser stays open without a tree.
        if (QWidget *tree = HostRegister()->EmbedForm(QStringLiteral("FolderGroveMoveBox"), m_panel, QStringLiteral("20")))
            tree->setFocus();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFGuizeMoveFolder.FormShow --") + QString::fromUtf8(e.what()));
    }
}

void TFGuizeMoveFolder::BtnOkClick()
{
    try {
        MailTree target;
        QString json;
        // When no usable folder is chosen, the chooser stays open for another pick.
        if (!workbench::ChosenRuleFolder(target, json))
            return;
        // The chooser hides while the worker dialog runs modally without a parent. It then closes
        // whatever the outcome was.
        hide();
        TFGuizeMoveFolderTools worker(target, json, nullptr);
        worker.exec();
        close();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFGuizeMoveFolder.BtnOkClick --") + QString::fromUtf8(e.what()));
    }
}
