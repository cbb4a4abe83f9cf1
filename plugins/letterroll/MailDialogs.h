#pragma once
// The small dialogs of the list's row menu: the memo of a mail (TFMailMemo), its
// follow-up reminder (TFRemind) and its subject (TFEditSubject). Captions come from
// section "2003" of the language file.
#include <QDialog>
#include <functional>

class QCheckBox;
class QDateTimeEdit;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace letterroll {

class TFMailMemo : public QDialog
{
    Q_OBJECT
public:
    explicit TFMailMemo(qint64 mailId, QWidget *parent = nullptr);
    qint64 MailId() const { return m_mailId; }
    QPlainTextEdit *memoBox() const { return m_memo; }

private:
    void confirm();

    qint64 m_mailId;
    QString m_shown; // the stored memo as it was shown
    QPlainTextEdit *m_memo = nullptr;
};

class TFRemind : public QDialog
{
    Q_OBJECT
public:
    explicit TFRemind(qint64 mailId, QWidget *parent = nullptr);
    QCheckBox *remindBox() const { return m_remind; }
    QDateTimeEdit *dateEdit() const { return m_date; }

private:
    void confirm();

    qint64 m_mailId;
    QCheckBox *m_remind = nullptr;
    QDateTimeEdit *m_date = nullptr;
};

class TFEditSubject : public QDialog
{
    Q_OBJECT
public:
    explicit TFEditSubject(const QString &subject, QWidget *parent = nullptr);
    QString subject() const;
    QLineEdit *subjectEdit() const { return m_subject; }

private:
    QLineEdit *m_subject = nullptr;
};

// OK and Cancel buttons as the dialogs use them (keys of section "2003").
QWidget *DialogButtons(QDialog *dialog, int okKey, int cancelKey, const std::function<void()> &onOk);

} // namespace letterroll
