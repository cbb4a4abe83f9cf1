/*
 * Runs one merge at a time. start registers a ClassifyRun in g_current. begin snapshots the
 * current list's rows, shows a modal progress splash and posts the walk to the worker pool. The
 * worker's result returns on the main thread to walkDone or walkFailed. walkDone opens the result
 * form, and its applyRequested posts the filing back to the pool. applied then removes the filed
 * mails from the list and refreshes the counts. Every finished path ends in end(), which sets the
 * shared stop flag, frees g_current and schedules deletion. Worker callbacks hold the run only
 * through a QPointer, so a callback that arrives after the run is gone does nothing.
 */
#include "plugins/sorter/TClassifyMode.h"

#include "Public/core/Globals.h"
#include "Public/gui/MailListCtl.h"
#include "Public/gui/Prompts.h"
#include "Public/tree/MailFiling.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/WorkerPool.h"
#include "plugins/sorter/TFMailClassify.h"
#include "plugins/sorter/TFSplashDlg.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace sorter {

namespace {

// Text from language section 3002 under the numeric key, falling back to the given default.
QString T(int key, const char *def)
{
    return LangText(QStringLiteral("3002"), QString::number(key), QString::fromUtf8(def));
}

// Becomes null by itself once the run is deleted; while it is set, start refuses a second run.
QPointer<ClassifyRun> g_current;

QString what(const std::exception &e) { return QString::fromUtf8(e.what()); }

} // namespace

ClassifyRun *ClassifyRun::current() { return g_current.data(); }

// Returns nullptr, and starts nothing, while another run is live.
ClassifyRun *ClassifyRun::start(int mode)
{
    if (g_current)
        return nullptr;
    auto *run = new ClassifyRun(mode);
    g_current = run;
    run->begin();
    return run;
}

TFSplashDlg *ClassifyRun::splash() const { return m_splash.data(); }
TFMailClassify *ClassifyRun::resultForm() const { return m_result.data(); }

ClassifyRun::ClassifyRun(int mode) : m_mode(mode)
{
    setObjectName(QStringLiteral("ClassifyRun"));
}

// Stopping lets a worker still walking quit at its next batch. The splash and the form are
// parented to the list's window, not to the run, so the run deletes them here.
ClassifyRun::~ClassifyRun()
{
    *m_stop = true;
    delete m_splash.data();
    delete m_result.data();
}

void ClassifyRun::begin()
{
    // What is walked is fixed now: mail arriving or a click meanwhile changes nothing of it.
    m_list = vCurrList;
    // Only ids are taken here (and in mode 2 the read marks as shown now): a copy of every
    // row would hold the main thread for a large list. The worker reads the rest.
    QList<MailRowBrief> rows;
    QList<EMailDisp> selected;
    if (auto *list = qobject_cast<IMailListCtl *>(m_list.data())) {
        if (VisitsSelectedRows(m_mode))
            selected = list->SelectedRows();
        else
            rows = list->AllRows(m_mode == 2);
    }
    PageIndex = m_list && m_list == vCList ? 1 : 0;

    QWidget *owner = m_list ? m_list->window() : nullptr;
    m_splash = new TFSplashDlg(owner);
    // The splash is not deleted when it closes, so m_splash stays usable until the destructor.
    m_splash->setAttribute(Qt::WA_DeleteOnClose, false);
    m_splash->setWindowModality(Qt::ApplicationModal);
    // MatchRows reports the count of briefs done, which ends at exactly this total.
    m_splash->setMaximum(int(rows.size() + selected.size()));
    // The stop button only sets the flag. The walk returns what it found so far, and walkDone
    // reports a cancel.
    connect(m_splash, &TFSplashDlg::stopRequestedSignal, this, [this] { *m_stop = true; });
    connect(m_splash, &TFSplashDlg::dismissed, this, [this] { end(); });
    m_splash->show();

    QPointer<ClassifyRun> self(this);
    // The flag and the mode are captured by value, so the worker never reads members of the run.
    const auto stop = m_stop;
    const int mode = m_mode;
    auto &pool = mt::WorkerPool::instance();
    pool.post(
        [self, stop, rows = std::move(rows), selected = std::move(selected), mode]() mutable {
            auto &pool = mt::WorkerPool::instance();
            // Selected rows are reduced to briefs here on the worker, not on the main thread.
            if (!selected.isEmpty()) {
                rows = Briefs(selected);
                selected = {};
            }
            try {
                mt::db::Connection conn;
                const ContactMap contacts = LoadContactMap(conn);
                // Each batch's progress is posted to the main thread and dropped if the run or its
                // splash is gone.
                const QList<Proposal> found = MatchRows(conn, contacts, rows, mode, *stop, [self](int done) {
                    mt::WorkerPool::instance().postToMainThread([self, done] {
                        if (self && self->m_splash)
                            self->m_splash->setProgress(done);
                    });
                });
                pool.postToMainThread([self, found] {
                    if (self)
                        self->walkDone(found);
                });
            } catch (const std::exception &e) {
                const QString message = what(e);
                pool.postToMainThread([self, message] {
                    if (self)
                        self->walkFailed(message);
                });
            }
        },
        this);
}

void ClassifyRun::walkDone(const QList<Proposal> &proposals)
{
    try {
        // With stop set, the partial proposals are discarded and only a cancel notice shows.
        if (*m_stop) {
            GetShowAlert(T(204, "归并"), T(206, "取消归并"), 0, QString(), 0);
            end();
            return;
        }
        if (proposals.isEmpty()) {
            // Said in the window the user is looking at: a toast in the screen's corner went
            // unseen, and nothing else tells that the click did anything.
            const QPointer<QWidget> owner = m_splash ? m_splash->parentWidget() : nullptr;
            const QString caption = T(204, "归并"), text = T(205, "没有可归并的数据");
            end();
            mt::gui::ShowMessage(owner, QMessageBox::Information, caption, text);
            return;
        }
        QWidget *owner = m_splash ? m_splash->parentWidget() : nullptr;
        if (m_splash)
            m_splash->finish();
        m_result = new TFMailClassify(proposals, owner);
        m_result->setWindowModality(Qt::ApplicationModal);
        connect(m_result, &TFMailClassify::applyRequested, this, [this](const QList<mt::tree::ContactFiling> &checked) { apply(checked); });
        // Cancelling or closing the form ends the run. After a successful apply, accept() goes
        // through applied, which ends the run itself.
        connect(m_result, &QDialog::rejected, this, [this] { end(); });
        // Shown on the next turn of the event loop: the form's polish and its first paint
        // are each a slice of their own, with input handled between them.
        QTimer::singleShot(0, m_result, [this] {
            // The run may have ended before this timer fires; then the form stays hidden.
            if (!m_ended && m_result)
                m_result->show();
        });
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFMailClassify.FormCreate --") + what(e));
        end();
    }
}

void ClassifyRun::walkFailed(const QString &message)
{
    wLog(QStringLiteral("TFSplashDlg.MailClassify --") + message);
    // The window stays until the user closes it, and says why nothing comes.
    if (m_splash)
        m_splash->showFailure(T(207, "归并失败，请稍后重试"));
    else
        end();
}

void ClassifyRun::apply(const QList<mt::tree::ContactFiling> &mails)
{
    // An empty selection skips the worker and reports zero mails merged.
    if (mails.isEmpty()) {
        applied({});
        return;
    }
    if (m_result)
        m_result->setBusy(true);
    QPointer<ClassifyRun> self(this);
    mt::WorkerPool::instance().post(
        [self, mails] {
            auto &pool = mt::WorkerPool::instance();
            try {
                mt::db::Connection conn;
                const QList<qint64> filed = mt::tree::FileUnderContacts(conn, mails);
                pool.postToMainThread([self, filed] {
                    if (self)
                        self->applied(filed);
                });
            } catch (const std::exception &e) {
                const QString message = what(e);
                pool.postToMainThread([self, message] {
                    if (self)
                        self->applyFailed(message);
                });
            }
        },
        this);
}

void ClassifyRun::applied(const QList<qint64> &filed)
{
    // accept() rather than reject(), so the rejected handler does not run; end() is called at the
    // bottom instead.
    if (m_result) {
        m_result->setBusy(false);
        m_result->accept();
    }
    try {
        // A failure to remove list rows is only logged; the count notice and the refresh still
        // follow.
        if (auto *list = qobject_cast<IMailListCtl *>(m_list.data()))
            list->RemoveMails(filed);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFMailClassify.btnOKClick.DelListNode --") + what(e));
    }
    GetShowAlert(T(112, "提示"), T(113, "归并了") + QStringLiteral("【") + QString::number(filed.size()) + QStringLiteral("】") + T(114, "封邮件"),
                 0, QString(), 0);
    if (auto *list = qobject_cast<IGetLetterRoll *>(m_list.data()))
        list->ShowListHeader();
    ClearDisplay();
    if (MailPageIndex == 0) {
        RecountFocusedBox();
        CallFormDropped<IClientGrove>(QStringLiteral("ClientGrove"), [](IClientGrove *c) { c->GetTreeCount(0); });
    }
    end();
}

void ClassifyRun::applyFailed(const QString &message)
{
    wLog(QStringLiteral("TFMailClassify.btnOKClick --") + message);
    // Without a form there is nothing to retry in, so the run ends.
    if (!m_result) {
        end();
        return;
    }
    m_result->setBusy(false);
    // The form stays: nothing was filed, and the user may try again or cancel.
    auto *box = new QMessageBox(QMessageBox::Warning, T(204, "归并"), T(208, "归并失败，没有邮件被归并。"), QMessageBox::Ok, m_result);
    box->setInformativeText(message);
    // The box deletes itself when closed, and as a child of the form it leaves the form open for a
    // retry or a cancel.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

void ClassifyRun::end()
{
    // Reached from several paths (dismissed splash, rejected form, walkDone, applied, errors), and
    // only the first call does anything.
    if (m_ended)
        return;
    m_ended = true;
    *m_stop = true;
    if (m_splash)
        m_splash->finish();
    if (m_result && m_result->isVisible())
        m_result->hide();
    // A new run may start at once, before this one is gone.
    if (g_current == this)
        g_current = nullptr;
    emit ended();
    // Deletion is deferred, and the destructor then deletes the splash and the form.
    deleteLater();
}

} // namespace sorter

TClassifyMode::TClassifyMode()
{
    setObjectName(QStringLiteral("TClassifyMode"));
}

void TClassifyMode::MailClassif(int Mtype)
{
    try {
        // An out-of-range mode is logged and starts no run.
        if (!sorter::ValidMode(Mtype)) {
            wLog(QStringLiteral("TClassifyMode.MailClassif -- unknown mode %1").arg(Mtype));
            return;
        }
        // While a run is active start returns nullptr, so a second request is ignored.
        sorter::ClassifyRun::start(Mtype);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TClassifyMode.MailClassif --") + QString::fromUtf8(e.what()));
    }
}
