#pragma once
// Always moving one sender's mail: the folder chooser (registered "GuizeMoveFolder") and
// the worker window that files every listed mail of the focused mail's sender into the
// chosen folder, takes their rows off the list and saves the rule that files the sender's
// future mail there too.
#include "Public/gui/TFBasefrom.h"
#include "Public/tree/MailTree.h"

#include <QDialog>
#include <QList>
#include <functional>

class QLabel;
class QProgressBar;
class QWidget;

namespace mt::db { class Connection; }

namespace workbench {

// The bare first address of a mail's sender list (the lower-case search copy); "" when
// the mail has none.
QString FirstSenderOf(mt::db::Connection &conn, qint64 mailId);
// The ids (in the given order) whose first sender address equals address, ignoring case.
// progress gets the number of ids looked at so far.
QList<qint64> MailsFromSender(mt::db::Connection &conn, const QList<qint64> &ids, const QString &address,
                              const std::function<void(int)> &progress = {});

struct AlwaysMoveOutcome
{
    QString address;          // the focused mail's sender ("" or without "@": nothing done)
    QList<qint64> moved;      // filed and to leave the list
    qint64 ruleKey = 0;       // the rule saved, 0 none
    QString moveError;        // the filing failed: nothing moved, no rule
    QString ruleError;        // the mails moved, the rule was not saved
};

// The whole job without widgets: the sender of focusedId, its mails among listedIds
// filed into target in one transaction, then the rule (account: the last moved mail's
// account before the move; none when no moved mail had one). Any thread.
AlwaysMoveOutcome RunAlwaysMove(qint64 focusedId, const QList<qint64> &listedIds, const MailTree &target,
                                const QString &selectFolderJson, const std::function<void(int)> &progress = {});

} // namespace workbench

class TFGuizeMoveFolderTools : public QDialog
{
    Q_OBJECT
public:
    TFGuizeMoveFolderTools(const MailTree &target, const QString &selectFolderJson, QWidget *parent = nullptr);
    QProgressBar *Progress() const { return m_progress; }
    bool Busy() const { return m_busy; }
    const workbench::AlwaysMoveOutcome &Outcome() const { return m_outcome; }


protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void GuizeMoveWorker();
    void Finish(const workbench::AlwaysMoveOutcome &outcome);

    MailTree m_target;
    QString m_json;
    QLabel *m_label = nullptr;
    QProgressBar *m_progress = nullptr;
    bool m_started = false;
    bool m_busy = false;
    workbench::AlwaysMoveOutcome m_outcome;
};

class TFGuizeMoveFolder : public TFBasefrom
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFGuizeMoveFolder(QWidget *parent = nullptr);
    QWidget *Panel() const { return m_panel; }
    void BtnOkClick();

protected:
    void FormShow() override;

private:
    QWidget *m_panel = nullptr;
};
