#pragma once
// The folder-name dialog of the folder commands: checks the typed name and, for a new
// local folder, draws its id from the sequence that also numbers customer contacts.
#include <QDialog>

class QLineEdit;

class TFFolder : public QDialog
{
    Q_OBJECT
public:
    explicit TFFolder(QWidget *parent = nullptr);
    // A new folder; title empty = the "new" caption; drawId: take an id on OK.
    void SetNew(const QString &title, bool drawId);
    void SetRename(const QString &oldName);
    QString BoxID() const { return m_boxId; }
    QString BoxName() const { return m_boxName; }
    QString BoxState() const { return m_boxState; }

private:
    void Confirm();
    static QString Text(int key, const QString &def);

    QLineEdit *m_name = nullptr;
    QString m_boxId, m_boxName, m_boxState;
    bool m_drawId = false;
};
