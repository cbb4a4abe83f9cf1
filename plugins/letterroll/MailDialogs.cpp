/*
 * Builds the modal row-menu dialogs for a mail's memo, follow-up reminder and subject, on the
 * shared OK/Cancel row from DialogButtons. The memo and reminder dialogs read their stored values
 * while they are being built. A failed read is only logged, so the dialog opens with its defaults.
 * On OK they write through the RowCommands functions. A failed write shows a warning and leaves
 * the dialog open; only success accepts it. The subject dialog touches no database, and its caller
 * reads subject() after it is accepted.
 */
#include "plugins/letterroll/MailDialogs.h"

#include "Public/gui/TFBasefrom.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "plugins/letterroll/RowCommands.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace letterroll {

namespace {

// The number is the key within section "2003". The Chinese text in UTF-8 is passed as the default
// caption.
QString T(int key, const char *def)
{
    return LangText(QStringLiteral("2003"), QString::number(key), QString::fromUtf8(def));
}

// A failed statement is shown to the user (the dialog stays open) and logged.
void showFailure(QWidget *parent, const QString &where, const std::exception &e)
{
    const QString text = QString::fromUtf8(e.what());
    wLog(where + QStringLiteral(" --") + text);
    // The parent's window title is read, so parent must not be null.
    QMessageBox::warning(parent, parent->windowTitle(), text);
}

void prepare(QDialog *d, const QString &name, const QString &title)
{
    d->setObjectName(name);
    d->setWindowTitle(title);
    d->setFont(TFBasefrom::FormFont());
    d->setModal(true);
}

} // namespace

// The row is owned by the dialog. OK is the default button, so Enter presses it.
QWidget *DialogButtons(QDialog *dialog, int okKey, int cancelKey, const std::function<void()> &onOk)
{
    auto *row = new QWidget(dialog);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addStretch();
    auto *ok = new QPushButton(T(okKey, "确定"), row);
    ok->setObjectName(QStringLiteral("OkButton"));
    ok->setDefault(true);
    ok->setMinimumWidth(80);
    auto *cancel = new QPushButton(T(cancelKey, "取消"), row);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    cancel->setMinimumWidth(80);
    h->addWidget(ok);
    h->addWidget(cancel);
    // onOk must close the dialog itself, as the confirm functions do, so that a failed save can
    // keep it open. The dialog is the connection's context, so the call ends with the dialog.
    QObject::connect(ok, &QPushButton::clicked, dialog, onOk);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return row;
}

// ---- memo ---------------------------------------------------------------------------------------

TFMailMemo::TFMailMemo(qint64 mailId, QWidget *parent) : QDialog(parent), m_mailId(mailId)
{
    prepare(this, QStringLiteral("TFMailMemo"), T(300, "邮件备注"));
    auto *v = new QVBoxLayout(this);
    m_memo = new QPlainTextEdit(this);
    m_memo->setObjectName(QStringLiteral("MemoBox"));
    m_memo->setTabChangesFocus(true);
    v->addWidget(m_memo, 1);
    v->addWidget(DialogButtons(this, 301, 302, [this] { confirm(); }));
    resize(420, 260);
    setMinimumSize(300, 180);
    try {
        const auto [found, text] = LoadMailMemo(mailId);
        if (found) {
            m_memo->setPlainText(text);
            // m_shown stays empty when no memo is stored, so OK on an empty box writes nothing.
            m_shown = text;
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFMailMemo.FormShow --") + QString::fromUtf8(e.what()));
    }
    m_memo->setFocus();
}

void TFMailMemo::confirm()
{
    const QString text = m_memo->toPlainText();
    // Unchanged text closes without writing, and SetDisplayMemo is not called either.
    if (text == m_shown) {
        accept();
        return;
    }
    try {
        SaveMailMemo(m_mailId, text);
    } catch (const std::exception &e) {
        showFailure(this, QStringLiteral("TFMailMemo.BtnOKClick"), e);
        return;
    }
    m_shown = text;
    // Runs only after the save succeeded, with the text as saved.
    SetDisplayMemo(text);
    accept();
}

// ---- follow-up reminder -------------------------------------------------------------------------

TFRemind::TFRemind(qint64 mailId, QWidget *parent) : QDialog(parent), m_mailId(mailId)
{
    prepare(this, QStringLiteral("TFRemind"), T(400, "设置邮件跟进"));
    auto *v = new QVBoxLayout(this);
    m_remind = new QCheckBox(T(401, "提醒"), this);
    m_remind->setObjectName(QStringLiteral("RemindBox"));
    v->addWidget(m_remind);
    auto *h = new QHBoxLayout;
    auto *label = new QLabel(T(402, "下次跟进时间"), this);
    m_date = new QDateTimeEdit(this);
    m_date->setObjectName(QStringLiteral("RemindDate"));
    m_date->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    m_date->setCalendarPopup(true);
    m_date->setMinimumWidth(180);
    label->setBuddy(m_date);
    h->addWidget(label);
    h->addWidget(m_date, 1);
    v->addLayout(h);
    v->addStretch();
    v->addWidget(DialogButtons(this, 403, 404, [this] { confirm(); }));
    setMinimumWidth(360);
    // The current time stays unless a reminder row with a valid date is found.
    m_date->setDateTime(QDateTime::currentDateTime());
    try {
        RemindState st;
        if (LoadRemind(mailId, st)) {
            m_remind->setChecked(st.on);
            if (st.date.isValid())
                m_date->setDateTime(st.date);
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFRemind.FormShow --") + QString::fromUtf8(e.what()));
    }
    m_remind->setFocus();
}

void TFRemind::confirm()
{
    try {
        // Only an exception keeps the dialog open; the returned bool is not used here.
        SaveRemind(m_mailId, m_remind->isChecked(), m_date->dateTime());
    } catch (const std::exception &e) {
        showFailure(this, QStringLiteral("TFRemind.BtnOKClick"), e);
        return;
    }
    accept();
}

// ---- subject ------------------------------------------------------------------------------------

TFEditSubject::TFEditSubject(const QString &subject, QWidget *parent) : QDialog(parent)
{
    prepare(this, QStringLiteral("TFEditSubject"), T(200, "修改主题"));
    auto *v = new QVBoxLayout(this);
    auto *h = new QHBoxLayout;
    auto *label = new QLabel(T(201, "主题"), this);
    m_subject = new QLineEdit(subject, this);
    m_subject->setObjectName(QStringLiteral("SubjectEdit"));
    m_subject->setMinimumWidth(380);
    // The whole subject is selected, so typing replaces it.
    m_subject->selectAll();
    label->setBuddy(m_subject);
    h->addWidget(label);
    h->addWidget(m_subject, 1);
    v->addLayout(h);
    v->addWidget(DialogButtons(this, 202, 203, [this] { accept(); }));
    m_subject->setFocus();
}

QString TFEditSubject::subject() const { return m_subject->text(); }

} // namespace letterroll
