// Saving and sending from the compose window: the mail collected from the widgets, the draft
// save, the address check and the hand-over to the host for sending.
#include "plugins/letterpad/TFLetterPad.h"
#include "plugins/letterpad/LetterPadShared.h"

#include "Public/core/Globals.h"
#include "Public/htmledit/HtmlEdit.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"

#include <QAction>
#include <QLineEdit>
#include <QScopeGuard>
#include <QToolBar>

using namespace mt::compose;
using namespace letterpad;

ComposedMail TFLetterPad::collect()
{
    // Full-width separators typed with a Chinese input method.
    for (QLineEdit *e : {m_to, m_cc, m_bcc}) {
        QString t = e->text();
        t.replace(QChar(0xFF0C), QLatin1Char(',')).replace(QChar(0xFF1B), QLatin1Char(';'));
        if (t != e->text())
            e->setText(t);
    }
    ComposedMail mail;
    mail.tag = FormTag(this);
    mail.mode = m_mode;
    mail.senderId = m_sendTag;
    mail.fromCaption = m_sendCaption;
    mail.to = m_to->text();
    mail.cc = m_cc->text();
    mail.bcc = m_bcc->text();
    mail.subject = m_subject->text();
    mail.html = m_edit->sourceSync();
    mail.attachments = attachments();
    mail.priority = m_priHigh->isChecked() ? 2 : m_priLow->isChecked() ? 0 : 1;
    mail.readReceipt = m_actReceipt->isChecked();
    mail.tracking = m_actTracking->isChecked();
    mail.references = m_references;
    return mail;
}

bool TFLetterPad::saveMail(bool forSend)
{
    const ComposedMail mail = collect();
    if (mail.html.isEmpty()) {
        // Without the editor's document a save would file an empty mail over the draft.
        messageBox(this, QMessageBox::Critical, T(536, "错误"), QStringLiteral("无法读取邮件正文，邮件未保存。"), QMessageBox::Ok,
                   QMessageBox::Ok);
        return false;
    }
    const AskSkipAttachment ask = [this](AttachmentProblem problem, const QString &path) {
        const bool missing = problem == AttachmentProblem::Missing;
        const QString text = missing ? T(542, "文件") + QLatin1Char('(') + path + QStringLiteral(") ")
                                           + T(543, "不存在，点是将不发送此附件，点否取消发送")
                                     : T(544, "附件文件添加失败") + QLatin1Char('[') + path + QLatin1Char(']')
                                           + T(545, "请检查是否被占用, 点是将不发送此附件，点否取消发送");
        return messageBox(this, QMessageBox::Question, missing ? T(527, "提示") : T(546, "附件文件"), text,
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    };
    const SaveResult r = SaveComposedMail(mail, m_draft, forSend, ask);
    switch (r.kind) {
    case SaveResult::Saved:
        m_edit->setModified(false);
        m_isEmailEdit = false;
        return true;
    case SaveResult::Abandoned:
        return false;
    case SaveResult::Failed:
        break;
    }
    wLog(QStringLiteral("TFLetterPad.barSaveMailClick --") + r.error);
    messageBox(this, QMessageBox::Critical, T(536, "错误"), QStringLiteral("邮件保存失败：") + r.error, QMessageBox::Ok, QMessageBox::Ok);
    return false;
}

bool TFLetterPad::barSaveMailClick()
{
    bool ok = false;
    guarded("barSaveMailClick", [&] { ok = saveMail(false); });
    return ok;
}

bool TFLetterPad::GetChkEMail()
{
    // A check that failed to run stops the send as a bad address does.
    bool ok = false;
    guarded("GetChkEMail", [&] {
        // One check for every window that sends: To, then Cc, then Bcc.
        const QStringList messages = AddressCheckMessages(m_to->text(), m_cc->text(), m_bcc->text());
        for (const QString &message : messages)
            messageBox(this, QMessageBox::Warning, T(539, "Email地址错误发送失败"), message, QMessageBox::Ok, QMessageBox::Ok);
        ok = messages.isEmpty();
    });
    return ok;
}

void TFLetterPad::BarMailSendClick()
{
    if (m_sending || m_bar->isHidden())
        return;
    guarded("BarMailSendClick", [&] {
        if (!GetChkEMail())
            return;
        if (TrimText(m_to->text()).isEmpty() && TrimText(m_cc->text()).isEmpty() && TrimText(m_bcc->text()).isEmpty()) {
            messageBox(this, QMessageBox::Information, T(527, "提示"), T(526, "不能发送一封收件人为空的邮件！"), QMessageBox::Ok,
                       QMessageBox::Ok);
            return;
        }
        m_sending = true;
        const auto done = qScopeGuard([this] { m_sending = false; });
        if (!saveMail(true))
            return;
        // Only a mail this window filed is handed on: never the source mail's id.
        if (m_draft.dataMGuid.toLongLong() <= 0 || !m_draft.isIdOk)
            return;
        try {
            HostRegister()->SendSavedMail(m_draft.dataMGuid, 0);
        } catch (const std::exception &e) {
            messageBox(this, QMessageBox::Critical, T(536, "错误"), QString::fromUtf8(e.what()), QMessageBox::Ok, QMessageBox::Ok);
            return;
        }
        hide();
        m_closeSend = true;
        close();
    });
}
