#pragma once
// The source viewer of a stored mail: the raw message in a read-only text view, and the
// mail's stored parts (matta<d> rows) in a grid; a double click shows a part's file, and
// "导出" saves the message or the focused part, never over an existing file.
#include <QDialog>

class QPlainTextEdit;
class QStandardItemModel;
class QTabWidget;
class QTableView;

namespace letterroll {

class TFShowMailText : public QDialog
{
    Q_OBJECT
public:
    explicit TFShowMailText(QWidget *parent = nullptr);

    // Fields of the mail shown.
    QString popId;        // "RecpopID"
    QString FolderData;   // "FileDate"
    qint64 MailID = 0;
    QString MailFilePath;
    QString MailSubject;

    // Shows the stored message (when it exists) and reads the part rows.
    void ShowMail();
    // Loads a file into the source view; false when it cannot be read.
    bool LoadSource(const QString &path);
    // Saves the message (source tab) or the focused part (structure tab) to target;
    // false when there is nothing to save or target exists.
    bool ExportTo(const QString &target);

    QPlainTextEdit *sourceView() const { return m_source; }
    QTableView *partsView() const { return m_parts; }
    QTabWidget *tabs() const { return m_tabs; }

private:
    void loadParts();
    void partActivated(int row);
    void exportClicked();
    QString partPath(int row) const;

    QTabWidget *m_tabs = nullptr;
    QPlainTextEdit *m_source = nullptr;
    QTableView *m_parts = nullptr;
    QStandardItemModel *m_model = nullptr;
};

} // namespace letterroll
