// The log viewer on a log folder made here: which files it lists and in what order, the
// newest line first, logs in GB18030, and a file that grew since it was shown.
#include "Public/core/uQvunit.h"
#include "plugins/workbench/TFShowlog.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Shots.h"

#include <QPlainTextEdit>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace mt::test;

namespace {

// Reads column 0 of each top-level item in the file tree, in display order, so the whole listing
// can be compared as a single list.
QStringList Names(TFShowlog &v)
{
    QStringList out;
    for (int i = 0; i < v.Files()->topLevelItemCount(); ++i)
        out << v.Files()->topLevelItem(i)->text(0);
    return out;
}

// Splits the pane text at '\n'. The expected lists have no empty last element, so the pane must
// not end with a newline. The CRLF lines of the May log must also appear without their '\r'.
QStringList PaneLines(TFShowlog &v) { return v.Pane()->toPlainText().split('\n'); }

// For the Folder's lifetime, the executable path points at a new temporary directory, so the
// viewer looks for logs in <dir>/log/. The destructor clears that setting again so later tests do
// not see the removed directory.
struct Folder
{
    QTemporaryDir dir;
    Folder() { SetExePathForTesting(dir.path() + "/"); }
    ~Folder() { SetExePathForTesting(QString()); }
    // Nothing here creates the log subfolder, so writing the first file relies on writeFile to
    // make it.
    QString log(const QString &name) const { return dir.path() + "/log/" + name; }
};

} // namespace

TEST(LogViewer, ListsMonthsNewestFirstAndShowsTheLastLineFirst)
{
    {
        // This Folder has no log subfolder at all. It is scoped so that its path setting is
        // cleared before the real folder is set up.
        Folder none;
        TFShowlog v;
        EXPECT_TRUE(Names(v).isEmpty()) << "no log folder, no files";
    }
    Folder f;
    ASSERT_TRUE(writeFile(f.log("202404.log"), "2024-04-01 08:00:00  first\n2024-04-30 18:00:00  last of april\n"));
    // The May log is UTF-8 with CRLF line ends; the March log below is GB18030. The viewer must
    // decode both to the same Unicode text.
    ASSERT_TRUE(writeFile(f.log("202405.log"), QStringLiteral("2024-05-01 08:00:00  一\r\n2024-05-02 08:00:00  二\r\n").toUtf8()));
    QStringEncoder gb("GB18030");
    ASSERT_TRUE(writeFile(f.log("202403.log"), gb.encode(QStringLiteral("2024-03-01 08:00:00  收取邮件失败\n2024-03-02 08:00:00  解码完成\n"))));
    // Of these, the expected listing drops "pgdb.log", "dbstart.log", the .txt file and the .bak
    // file.
    for (const char *other : {"pgdb.log", "dbstart.log", "notes.txt", "PGDB.log.bak"})
        ASSERT_TRUE(writeFile(f.log(QString::fromLatin1(other)), "x\n"));
    // "Pgdb.log" differs from the dropped "pgdb.log" only in case. It is still expected in the
    // list, so that name is matched case-sensitively.
    ASSERT_TRUE(writeFile(f.log("Pgdb.log"), "not the database's: listed\n"));

    TFShowlog v;
    v.show();
    EXPECT_EQ(v.windowTitle(), "日志查看");
    // Non-month logs come first, then the month files newest first: 202405, 202404, 202403.
    EXPECT_EQ(Names(v), (QStringList{"Pgdb.log", "202405.log", "202404.log", "202403.log"}));
    // ShowFile takes a row index in the listing, so 1 is 202405.log. Its lines come back in
    // reverse order, newest first.
    v.ShowFile(1);
    EXPECT_EQ(PaneLines(v), (QStringList{"2024-05-02 08:00:00  二", "2024-05-01 08:00:00  一"}));
    EXPECT_TRUE(v.Pane()->isReadOnly());
    // Row 3 is the GB18030 file.
    v.ShowFile(3);
    EXPECT_EQ(PaneLines(v), (QStringList{"2024-03-02 08:00:00  解码完成", "2024-03-01 08:00:00  收取邮件失败"}));
    SaveShot(&v, "log_viewer");

    // Shown as it was when clicked; a second click reads the grown file.
    v.ShowFile(2);
    {
        // The April file grows after it is shown. The pane must keep the text read at the time of
        // the click, so its first line is still the old last line.
        QFile grow(f.log("202404.log"));
        ASSERT_TRUE(grow.open(QIODevice::Append));
        grow.write("2024-04-30 19:00:00  later\n");
    }
    EXPECT_EQ(PaneLines(v).first(), "2024-04-30 18:00:00  last of april");
    // Setting the current item and emitting itemClicked stands in for a user click. The click must
    // reread the file, putting the appended line on top.
    v.Files()->setCurrentItem(v.Files()->topLevelItem(2));
    emit v.Files()->itemClicked(v.Files()->topLevelItem(2), 0);
    EXPECT_EQ(PaneLines(v), (QStringList{"2024-04-30 19:00:00  later", "2024-04-30 18:00:00  last of april", "2024-04-01 08:00:00  first"}));
}
