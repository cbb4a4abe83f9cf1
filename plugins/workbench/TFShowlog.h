#pragma once
// The log viewer: the monthly log files of log/ (newest month first, the database's own
// two logs left out) and the clicked file with its last line first.
#include "Public/gui/TFBasefrom.h"

class QPlainTextEdit;
class QTreeWidget;

namespace workbench {

// The log files of folder, names descending; "pgdb.log" and "dbstart.log" left out.
QStringList LogFiles(const QString &folder);
// A log file's text lines, last line first: UTF-8, or GB18030 when the bytes are not UTF-8.
QStringList LogLinesNewestFirst(const QString &path);

} // namespace workbench

class TFShowlog : public TFBasefrom
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFShowlog(QWidget *parent = nullptr);
    QTreeWidget *Files() const { return m_files; }
    QPlainTextEdit *Pane() const { return m_pane; }
    // Shows the file of the list row (as a click does; a second click reads it again).
    void ShowFile(int row);

private:
    void FormCreate() override;
    QTreeWidget *m_files = nullptr;
    QPlainTextEdit *m_pane = nullptr;
};
