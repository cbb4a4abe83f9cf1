#pragma once
// The quick-search editor: committed search values shown as tokens ("发件人:abc") in front
// of an input line. A token is edited by clicking it (its text goes back into the input)
// and removed with its close button.
#include <QFrame>
#include <functional>
#include <QList>
#include <QString>

class QHBoxLayout;
class QLineEdit;
class QToolButton;

struct QueryValue
{
    int ITAG = 0;     // 1 sender .. 6 attachment name; 0 until committed
    QString Text;     // what is searched for
    QString Display;  // caption ":" text
};

class TQueryEdit : public QFrame
{
    Q_OBJECT
public:
    explicit TQueryEdit(QWidget *parent = nullptr);

    QList<QueryValue> Values() const { return m_values; }
    // Empties the values without any signal.
    void ClearValues();
    QLineEdit *Input() const { return m_input; }
    QString TypedText() const;

    // Commits the typed text as a value (edited values keep their tag); display made by
    // caption(ITAG). Returns false when nothing was typed.
    bool CommitTyped(const std::function<QString(int)> &caption);
    // Appends or, while a value is edited, replaces it; clears the typed text.
    void SetCurrentValue(const QueryValue &value);

signals:
    void keyUp(int key);
    void typedTextChanged(const QString &text);
    void valueDeleted();
    void enterPressed();
    void downPressed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildTokens();
    void editValue(int index);

    QList<QueryValue> m_values;
    int m_editing = -1;  // index of the value whose text is in the input, or -1
    QHBoxLayout *m_tokens;
    QLineEdit *m_input;
};
