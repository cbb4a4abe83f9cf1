/*
 * Builds a frame holding a row of token buttons followed by a borderless line edit. Committed
 * values live in m_values, and rebuildTokens recreates every button from that list after each
 * change. m_editing marks the value whose text was put back into the input. CommitTyped and
 * SetCurrentValue replace that entry, or append when no valid entry is marked, then reset
 * m_editing to -1. Keys in the input reach eventFilter and leave as signals. Backspace on an empty
 * input drops the last value.
 */
#include "plugins/helm/QueryEdit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

TQueryEdit::TQueryEdit(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("QueryEdtList"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(2, 1, 2, 1);
    lay->setSpacing(2);
    m_tokens = new QHBoxLayout;
    m_tokens->setSpacing(2);
    lay->addLayout(m_tokens);
    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("QueryInput"));
    m_input->setFrame(false);
    m_input->setMinimumWidth(90);
    m_input->setPlaceholderText(QStringLiteral("搜索邮件"));
    // Installing the filter sends the input's key events through eventFilter before the line edit
    // sees them.
    m_input->installEventFilter(this);
    lay->addWidget(m_input, 1);
    // textEdited fires only for user edits, so the setText in editValue and the clear in
    // SetCurrentValue do not emit typedTextChanged.
    connect(m_input, &QLineEdit::textEdited, this, &TQueryEdit::typedTextChanged);
}

void TQueryEdit::ClearValues()
{
    m_values.clear();
    m_editing = -1;
    rebuildTokens();
}

QString TQueryEdit::TypedText() const
{
    return m_input->text().trimmed();
}

bool TQueryEdit::CommitTyped(const std::function<QString(int)> &caption)
{
    const QString text = TypedText();
    if (text.isEmpty())
        return false;
    QueryValue v;
    // The range check keeps a stale index from being read; then the new value gets a fresh tag.
    if (m_editing >= 0 && m_editing < m_values.size())
        v.ITAG = m_values[m_editing].ITAG;
    // A value typed without choosing a suggestion searches the full text.
    if (v.ITAG == 0)
        v.ITAG = 5;
    v.Text = text;
    // For example, "abc" typed with no value being edited gets ITAG 5 and Display caption(5) +
    // ":abc".
    v.Display = caption(v.ITAG) + QLatin1Char(':') + text;
    SetCurrentValue(v);
    return true;
}

void TQueryEdit::SetCurrentValue(const QueryValue &value)
{
    // An out-of-range m_editing is treated like no edit, so the value is appended.
    if (m_editing >= 0 && m_editing < m_values.size())
        m_values[m_editing] = value;
    else
        m_values.append(value);
    m_editing = -1;
    m_input->clear();
    rebuildTokens();
}

void TQueryEdit::editValue(int index)
{
    if (index < 0 || index >= m_values.size())
        return;
    // The input shows the value's text, not its display text.
    m_editing = index;
    m_input->setText(m_values[index].Text);
    m_input->setFocus();
    m_input->selectAll();
}

void TQueryEdit::rebuildTokens()
{
    // takeAt(0) returns null once the layout is empty, so every old token button and its layout
    // item are deleted before new ones are built.
    while (QLayoutItem *item = m_tokens->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < m_values.size(); ++i) {
        auto *token = new QToolButton(this);
        token->setObjectName(QStringLiteral("QueryToken%1").arg(i));
        token->setText(m_values[i].Display + QStringLiteral("  ×"));
        token->setToolTip(m_values[i].Display);
        token->setAutoRaise(false);
        token->setStyleSheet(QStringLiteral("QToolButton { background: #dde8f5; border: 1px solid #9bb4d4; border-radius: 3px; padding: 0 4px; }"));
        // i is captured by value. This holds only because the buttons are rebuilt after every
        // change to m_values, keeping each button's index current.
        connect(token, &QToolButton::clicked, this, [this, i, token] {
            // A click on the right end (the "×") removes the value; elsewhere edits it.
            const QPoint p = token->mapFromGlobal(QCursor::pos());
            // The rightmost 16 pixels of the button count as the "×" mark. A click there removes
            // the value; a click anywhere else edits it.
            if (p.x() >= token->width() - 16) {
                // Re-checks the index against the list as it is at click time before removing.
                if (i < m_values.size())
                    m_values.removeAt(i);
                m_editing = -1;
                rebuildTokens();
                emit valueDeleted();
            } else {
                editValue(i);
            }
        });
        m_tokens->addWidget(token);
    }
}

bool TQueryEdit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_input) {
        if (event->type() == QEvent::KeyPress) {
            auto *ke = static_cast<QKeyEvent *>(event);
            // Enter, Return and Down only emit signals. The event still goes on to the base filter
            // and the line edit.
            if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter)
                emit enterPressed();
            else if (ke->key() == Qt::Key_Down)
                emit downPressed();
            else if (ke->key() == Qt::Key_Backspace && m_input->text().isEmpty() && !m_values.isEmpty()) {
                m_values.removeLast();
                m_editing = -1;
                rebuildTokens();
                emit valueDeleted();
                // Returning true consumes this Backspace, so the empty line edit never receives
                // it.
                return true;
            }
        } else if (event->type() == QEvent::KeyRelease) {
            auto *ke = static_cast<QKeyEvent *>(event);
            // Auto-repeat releases are skipped, so holding a key yields one keyUp when it is let
            // go.
            if (!ke->isAutoRepeat())
                emit keyUp(ke->key());
        }
    }
    return QFrame::eventFilter(watched, event);
}
