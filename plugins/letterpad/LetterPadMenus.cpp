// The compose window's sender, signature and template menus, and what choosing in them does.
#include "plugins/letterpad/TFLetterPad.h"
#include "plugins/letterpad/LetterPadShared.h"

#include "Public/htmledit/HtmlEdit.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

using namespace mt::compose;
using namespace letterpad;

namespace {

// Marks the signature entries so a refill removes only them and keeps any other actions of the
// signature menu.
constexpr int SignatureTag = 200;

} // namespace

// Each action captures its sender's user id by value; choosing it runs GetSendSelectBox with that
// id.
void TFLetterPad::fillSenderMenu()
{
    m_sendMenu->clear();
    for (const SenderItem &item : m_sendBox.items) {
        QAction *a = m_sendMenu->addAction(item.caption);
        const int id = item.userId;
        connect(a, &QAction::triggered, this, [this, id] { guarded("GetSendSelectBox", [&] { GetSendSelectBox(id); }); });
    }
}

void TFLetterPad::fillSignatureMenu()
{
    // The loop runs over the copy of the list that actions() returns, so removing and deleting
    // actions inside it does not disturb the iteration.
    for (QAction *a : m_signMenu->actions())
        if (a->property("Tag").toInt() == SignatureTag) {
            m_signMenu->removeAction(a);
            delete a;
        }
    // The signatures offered are those of the current sender, m_sendTag.
    for (const SignatureItem &s : GetSignedBtn(m_sendTag)) {
        QAction *a = m_signMenu->addAction(s.name);
        a->setProperty("Tag", SignatureTag);
        a->setData(s.sid);
        const int sid = s.sid;
        connect(a, &QAction::triggered, this, [this, sid] { guarded("BtnSignedClick", [&] { insertSignature(sid); }); });
    }
}

void TFLetterPad::fillTemplateMenu()
{
    m_templateMenu->clear();
    for (const TemplateItem &t : GetTemplates()) {
        // A template without a name is listed as "-".
        QAction *a = m_templateMenu->addAction(t.name.isEmpty() ? QStringLiteral("-") : t.name);
        a->setData(t.guid);
        const QString guid = t.guid;
        connect(a, &QAction::triggered, this, [this, guid] { guarded("BtnTemplateClick", [&] { insertTemplate(guid); }); });
    }
}

// An empty body inserts nothing; the editor gets focus first so the HTML lands at its insertion
// point.
void TFLetterPad::insertTemplate(const QString &mtGuid)
{
    const QString html = TemplateBody(mtGuid);
    if (html.isEmpty())
        return;
    m_edit->focusEditor();
    m_edit->insertHtml(html);
}

void TFLetterPad::insertSignature(int sid)
{
    const QString html = SignatureHtml(sid);
    if (html.isEmpty())
        return;
    m_edit->focusEditor();
    m_edit->insertHtml(html);
}

// An unknown id changes nothing. Choosing a sender updates the caption and button, refills the
// signature menu for it and reloads m_copies for that sender.
void TFLetterPad::GetSendSelectBox(int userId)
{
    for (const SenderItem &item : m_sendBox.items)
        if (item.userId == userId) {
            m_sendTag = item.userId;
            m_sendCaption = item.caption;
            m_send->setText(m_sendCaption);
            fillSignatureMenu();
            m_copies = GetSetccBcc(m_sendTag);
            return;
        }
}
