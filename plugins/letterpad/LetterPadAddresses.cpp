// The compose window's address help: the completion popup under the field being typed in, its
// keys, and the address chooser behind the field buttons.
#include "plugins/letterpad/TFLetterPad.h"

#include "plugins/letterpad/AddressChooser.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>

using namespace mt::compose;

// The chooser is seeded with the entries of all three fields, whichever address button opened it,
// and edits them in place through lists; a false return (the chooser was not confirmed) leaves
// every field untouched.
void TFLetterPad::ToMailsBtnClick()
{
    ChooserLists lists{EntriesOfField(m_to->text()), EntriesOfField(m_cc->text()), EntriesOfField(m_bcc->text())};
    if (!ChooseAddresses(this, false, lists))
        return;
    // A list left empty leaves its field as it was.
    for (const auto &[field, entries] : {std::pair{m_to, &lists.to}, {m_cc, &lists.cc}, {m_bcc, &lists.bcc}}) {
        if (entries->isEmpty())
            continue;
        field->setText(FieldTextOf(*entries));
        field->setToolTip(field->text());
    }
}

// Key handler for the three address fields; true means the key is consumed. m_aedt remembers the
// field the popup serves. Every key sets "armed", and the textEdited handler runs completion only
// while it is set, so Delete and the keys that take an entry do not reopen the popup.
bool TFLetterPad::fieldKey(QLineEdit *field, QKeyEvent *event)
{
    m_aedt = field;
    // The keypad modifier is ignored, so keypad Enter counts as a plain Enter.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const bool popupUsable = m_popup->isVisible() && m_popup->count() > 0;
    field->setProperty("armed", true);
    switch (event->key()) {
    case Qt::Key_Delete:
        field->setProperty("armed", false);
        [[fallthrough]];
    // Backspace and Delete still reach the field; an open popup only moves its selection back to
    // the top row.
    case Qt::Key_Backspace:
        if (popupUsable)
            m_popup->setCurrentRow(0);
        return false;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Comma:
    case Qt::Key_Semicolon:
        // Return or Enter with a modifier, such as the Ctrl+Return send shortcut, passes on
        // untouched; comma and semicolon take the entry whatever the modifiers.
        if (!plain && event->key() != Qt::Key_Comma && event->key() != Qt::Key_Semicolon)
            return false;
        field->setProperty("armed", false);
        // Only with a non-empty visible popup and a current row is the key swallowed and the entry
        // taken; otherwise the character or Enter reaches the field as usual.
        if (popupUsable && m_popup->currentItem()) {
            SetTextToTcxEditTex(m_popup->currentItem()->text());
            return true;
        }
        return false;
    case Qt::Key_Down:
        // Down moves focus into the visible popup so the arrow keys move through its rows.
        if (m_popup->isVisible()) {
            m_popup->setFocus();
            return true;
        }
        return false;
    default:
        return false;
    }
}

// Keys while the popup has focus: the accept keys need no modifier check here, and Escape hides it
// and returns focus to the field last typed in.
bool TFLetterPad::popupKey(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Comma:
    case Qt::Key_Semicolon:
        if (m_popup->currentItem()) {
            SetTextToTcxEditTex(m_popup->currentItem()->text());
            return true;
        }
        return false;
    case Qt::Key_Escape:
        m_popup->hide();
        if (m_aedt)
            m_aedt->setFocus();
        return true;
    default:
        return false;
    }
}

// Runs after a user edit of an armed field. The popup sits 1 pixel below the field, at least 320
// wide or half the field's width, eight text rows plus 8 high: a 500-wide field gives 320, a
// 900-wide one 450.
void TFLetterPad::completionStep(QLineEdit *field)
{
    m_aedt = field;
    const QString fragment = CompletionFragment(field->text());
    if (fragment.isEmpty()) {
        m_popup->hide();
        return;
    }
    const QPoint below = field->mapTo(this, QPoint(0, field->height() + 1));
    m_popup->setGeometry(below.x(), below.y(), qMax(field->width() / 2, 320), 8 * m_popup->fontMetrics().height() + 8);
    DisplayEmailAuto(fragment);
    if (isVisible())
        field->setFocus();
}

// m_fsubEmail keeps the fragment so SetTextToTcxEditTex knows which text the entry replaces; the
// first match is made current so Enter takes it.
void TFLetterPad::DisplayEmailAuto(const QString &fragment)
{
    m_popup->clear();
    m_fsubEmail = fragment;
    const QStringList matches = m_completion.match(fragment);
    if (matches.isEmpty()) {
        m_popup->hide();
        return;
    }
    m_popup->addItems(matches);
    m_popup->setCurrentRow(0);
    m_popup->show();
    m_popup->raise();
}

// m_aedt may have become null, and then nothing happens; TakeCompletion swaps the fragment for the
// entry using ';' as separator, and the cursor goes to the end.
void TFLetterPad::SetTextToTcxEditTex(const QString &entry)
{
    QLineEdit *field = m_aedt;
    if (!field)
        return;
    field->setText(TakeCompletion(field->text(), m_fsubEmail, entry, QLatin1Char(';')));
    m_fsubEmail.clear();
    field->setFocus();
    field->deselect();
    field->setCursorPosition(field->text().size());
    m_popup->hide();
    m_popup->clear();
    field->setToolTip(field->text());
}

// Hides the popup once focus has left both the popup and its field, for example after a click
// elsewhere in the window.
void TFLetterPad::TimerSetInputMailTimer()
{
    if (!m_popup->isVisible())
        return;
    QWidget *focus = focusWidget();
    if (focus != m_popup && focus != m_aedt.data())
        m_popup->hide();
}
