// Program folders, the monthly log, INI access and process ending, under a temporary
// program folder.
#include "Public/core/Globals.h"
#include "Public/core/HelpSite.h"
#include "Public/core/uQvunit.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

class ProgramFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = QDir(dir.path()).canonicalPath() + '/';
        SetExePathForTesting(root);
    }
    void TearDown() override { SetExePathForTesting(QString()); }

    QStringList logLines() const
    {
        QFile f(MonthlyLogPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    static void writeAll(const QString &path, const QByteArray &data)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    static int mode(const QString &path)
    {
        struct stat st;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    }

    QTemporaryDir dir;
    QString root;
};

const QRegularExpression kLine(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  (.*)$"));

} // namespace

// Each path getter is checked against the fixture root, and each folder must then exist with mode
// 0700. In a fresh temporary root only these getters ran, so asking for the paths is what creates
// the folders, owner-only.
TEST_F(ProgramFolder, FoldersAreOwnerOnly)
{
    EXPECT_EQ(GetExePath(), root);
    EXPECT_EQ(GetLogPath(), root + "log/");
    EXPECT_EQ(GetTempDir(), root + "Temp/");
    EXPECT_EQ(AttaPathTemp(), root + "Temp/display/");
    EXPECT_EQ(GetOptionDir(), root + "Option/");
    EXPECT_EQ(GetStorageDir("12"), root + "Storage/12");
    EXPECT_EQ(GetMailFilePath("12", "INBOX", "m.eml"), root + "Storage/12/Mails/INBOX/m.eml");
    for (const char *sub : {"log", "Temp", "Temp/display", "Option", "Storage", "Storage/12"}) {
        EXPECT_TRUE(QFileInfo(root + sub).isDir()) << sub;
        EXPECT_EQ(mode(root + sub), 0700) << sub;
    }
    // Only the capitalised Temp may exist; on a case-sensitive file system a lowercase temp beside
    // it would be a second, separate folder.
    EXPECT_FALSE(QFileInfo::exists(root + "temp"));
    EXPECT_TRUE(logLines().isEmpty());  // nothing to report
}

// A folder under a plain file cannot be created. The failure must leave exactly one log line,
// holding the call name and the path.
TEST_F(ProgramFolder, DirCreateLogsItsFailure)
{
    writeAll(root + "plainfile", "x");
    const QString bad = root + "plainfile/sub";
    DirCreate(bad);
    EXPECT_FALSE(QFileInfo(bad).isDir());
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 1);
    const auto m = kLine.match(lines[0]);
    ASSERT_TRUE(m.hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(m.captured(1).startsWith("DirCreate --" + bad + " -- ")) << lines[0].toStdString();

    // Nested creation gives 0700 to the intermediate folder a as well as to the leaf c.
    DirCreate(root + "a/b/c");
    EXPECT_EQ(mode(root + "a"), 0700);
    EXPECT_EQ(mode(root + "a/b/c"), 0700);
}

TEST_F(ProgramFolder, LogLinesFromThreadsAndAnotherProcessAreWhole)
{
    // The log is named after the current year and month, e.g. log/202612.log for December 2026.
    const QString log = MonthlyLogPath();
    EXPECT_EQ(log, root + "log/" + QDate::currentDate().toString("yyyyMM") + ".log");
    // A long tail makes torn writes visible.
    const QString tail = QString(300, QChar(0x6587));

    // The second writer is a forked copy of this process (before any thread starts).
    const pid_t child = ::fork();
    // The fork comes before any std::thread exists, so the child is a single-threaded copy. It
    // writes 400 entries and leaves with _exit, which skips the parent's test-framework teardown.
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < 400; ++i)
            wLog(QStringLiteral("P %1 ").arg(i) + tail);
        ::_exit(0);
    }
    // Eight threads of 100 entries each write alongside the child's 400.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &tail] {
            for (int i = 0; i < 100; ++i)
                wLog(QStringLiteral("T%1 %2 ").arg(t).arg(i) + tail);
        });
    for (auto &th : threads)
        th.join();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const QStringList lines = logLines();
    // 8 × 100 from threads plus 400 from the child gives 1200 lines, so any lost or merged write
    // changes the count.
    ASSERT_EQ(lines.size(), 1200);
    QSet<QString> seen;
    int lastPerThread[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    for (const QString &line : lines) {
        const auto m = kLine.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.left(80).toStdString();
        const QString text = m.captured(1);
        ASSERT_TRUE(text.endsWith(' ' + tail)) << line.left(80).toStdString();
        // Removing the space and the tail leaves the head, e.g. "T3 17" or "P 5". All 1200 heads
        // must differ, so a duplicated or torn line shows in the set size.
        const QString head = text.left(text.size() - tail.size() - 1);
        seen.insert(head);
        // Child lines start with P and are only counted. Thread lines must appear in the order
        // each thread wrote them, e.g. T3 17 directly after T3's 16.
        if (head.startsWith('T')) {
            const QStringList p = head.mid(1).split(' ');
            const int t = p[0].toInt(), i = p[1].toInt();
            EXPECT_EQ(i, lastPerThread[t] + 1) << "order within a thread";
            lastPerThread[t] = i;
        }
    }
    EXPECT_EQ(seen.size(), 1200);
    // The log file itself must be owner read/write only.
    EXPECT_EQ(mode(log), 0600);
}

// CR, LF, CRLF, tab, vertical tab and U+2028 in an entry each become one space, so one wLog call
// is one log line. For example, "a\r\nb" gives "a b" with a single space, not two.
TEST_F(ProgramFolder, LogEntryStaysOneLine)
{
    struct Case { QString text, logged; };
    const Case cases[] = {
        {"db --ERROR:  relation \"x\" does not exist\nLINE 1: SELECT\n", "db --ERROR:  relation \"x\" does not exist LINE 1: SELECT "},
        {"a\r\nb", "a b"},
        {"a\rb\tc\vd", "a b c d"},
        {QString("a") + QChar(0x2028) + "b", "a b"},
        {"plain", "plain"},
    };
    for (const Case &c : cases)
        wLog(c.text);
    // The raw bytes are checked too, because logLines splits only on LF and would hide a stray CR.
    const QByteArray raw = mt::test::readFile(MonthlyLogPath());
    EXPECT_FALSE(raw.contains('\r'));
    EXPECT_FALSE(raw.contains('\t'));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), int(std::size(cases)));
    for (int i = 0; i < lines.size(); ++i) {
        const auto m = kLine.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(m.captured(1), cases[i].logged);
    }
}

// Section and key lookups ignore case, so "othset"/"formfontname" finds OthSet/FormFontName. A
// missing key or file gives the default, and the file is written as UTF-8 with LF line ends.
TEST_F(ProgramFolder, IniReadAndWrite)
{
    const QString ini = GetOptionDir() + "Listlayout.ini";
    WriteIniFile(ini, "OthSet", "FormFontName", "宋体");
    WriteIniFile(ini, "OthSet", "FormFontSizes", "10");
    EXPECT_EQ(ReadIniFile(ini, "othset", "formfontname", "x"), "宋体");
    EXPECT_EQ(ReadIniFile(ini, "OthSet", "Missing", "def"), "def");
    EXPECT_EQ(ReadIniFile(root + "Option/none.ini", "A", "B", "def"), "def");
    EXPECT_EQ(QString::fromUtf8(mt::test::readFile(ini)), "[OthSet]\nFormFontName=宋体\nFormFontSizes=10\n");

    // Empty file, section or key: nothing written, nothing logged.
    const QByteArray before = mt::test::readFile(ini);
    // Each call has one empty argument (section, key or file), and each must leave the file
    // byte-for-byte unchanged and the log empty.
    WriteIniFile(ini, "", "K", "v");
    WriteIniFile(ini, "OthSet", "", "v");
    WriteIniFile("", "OthSet", "K", "v");
    EXPECT_EQ(mt::test::readFile(ini), before);
    EXPECT_TRUE(logLines().isEmpty());

    // A write that cannot happen is logged with the file, section and value.
    const QString blocked = root + "plain/sub.ini";
    // The parent of blocked is a plain file, so sub.ini cannot be created there.
    writeAll(root + "plain", "x");
    WriteIniFile(blocked, "S", "K", "v1");
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 1);
    const QString text = kLine.match(lines[0]).captured(1);
    EXPECT_TRUE(text.startsWith("function  WriteIniFile:")) << text.toStdString();
    // The log line ends by naming the file, the section and the value written.
    EXPECT_TRUE(text.endsWith(" ,IniFile :" + blocked + ",Section :S,Value :v1")) << text.toStdString();
}

// Every 帮助 opens a page under the one HelpSite setting; nothing opens without a web address.
TEST_F(ProgramFolder, HelpPagesComeFromTheOneHelpSiteSetting)
{
    const QString ini = GetOptionDir() + QStringLiteral("Listlayout.ini");
    // With no HelpSite key yet, every page URL is empty.
    EXPECT_EQ(HelpPageUrl(QStringLiteral("help/kehu.html")), "") << "not set";
    const struct
    {
        const char *site, *page, *url;
    } cases[] = {
        {"https://help.example", "help/kehu.html", "https://help.example/help/kehu.html"},
        {"https://help.example/docs", "help/sousuo.html", "https://help.example/docs/help/sousuo.html"},
        {" http://help.example/docs/ ", "help/fujian.html", "http://help.example/docs/help/fujian.html"},
        {"file:///etc/", "help/kehu.html", ""},
        {"javascript:alert(1)", "help/kehu.html", ""},
        {"help.example", "help/kehu.html", ""},
    };
    for (const auto &c : cases) {
        WriteIniFile(ini, QStringLiteral("OthSet"), QStringLiteral("HelpSite"), QString::fromUtf8(c.site));
        EXPECT_EQ(HelpPageUrl(QString::fromUtf8(c.page)), QString::fromUtf8(c.url)) << c.site;
    }
}

TEST_F(ProgramFolder, LanguageFileIsReadAsUtf8)
{
    // Bytes that are GB18030 for "文件" but not valid UTF-8: an ordinary INI reads them
    // as GB18030, the language file as (broken) UTF-8.
    const QByteArray gbk = "[2001]\r\n1=\xCE\xC4\xBC\xFE\r\n2=\xE6\x96\x87\r\n";
    const QString plain = root + "Option/lang.ini";
    const QString lang = root + "Languages/chs.ini";
    writeAll(plain, gbk);
    writeAll(lang, gbk);
    EXPECT_EQ(ReadIniFile(plain, "2001", "1"), "文件");
    const QString l1 = ReadIniFile(lang, "2001", "1");
    // Read as UTF-8, the invalid bytes of key 1 decode to U+FFFD replacement characters instead of
    // 文件.
    EXPECT_NE(l1, "文件");
    EXPECT_TRUE(l1.contains(QChar(0xFFFD)));
    // Key 2 holds the UTF-8 bytes of 文, which the language file reads correctly.
    EXPECT_EQ(ReadIniFile(lang, "2001", "2"), "文");

    writeAll(lang, "[2001]\n1=收件箱\n");
    // LangText reads the file named by LanguagesInIPath; a key that is absent there gives the
    // default text.
    LanguagesInIPath = lang;
    EXPECT_EQ(LangText("2001", "1", "默认"), "收件箱");
    EXPECT_EQ(LangText("2001", "9", "默认"), "默认");
    // Read once, but a changed file is read again: here of the same size, written in place.
    writeAll(lang, "[2001]\n1=发件箱\n");
    // The new text has the same byte length as the old, so a check on file size alone would have
    // returned the stale 收件箱.
    EXPECT_EQ(LangText("2001", "1", "默认"), "发件箱");
    QFile::remove(lang);
    // Once the file is removed, and likewise once the path is cleared, the default comes back.
    EXPECT_EQ(LangText("2001", "1", "默认"), "默认");
    LanguagesInIPath.clear();
    EXPECT_EQ(LangText("2001", "1", "默认"), "默认");
}

// GetXmlFiles returns only .xml files in any letter case, subfolders included. It keeps the names'
// case and full paths, and gives an empty list for a missing folder.
TEST_F(ProgramFolder, XmlFilesKeepTheirCase)
{
    writeAll(root + "Storage/TarvoEa/Ea.ini", "x");
    writeAll(root + "Storage/TarvoEa/Example.COM.XML", "<a/>");
    writeAll(root + "Storage/TarvoEa/Sub/B.xml", "<a/>");
    writeAll(root + "Storage/TarvoEa/c.txt", "x");
    const QStringList files = GetXmlFiles(root + "Storage/TarvoEa");
    // Example.COM.XML is expected before Sub/B.xml.
    EXPECT_EQ(files, QStringList({root + "Storage/TarvoEa/Example.COM.XML", root + "Storage/TarvoEa/Sub/B.xml"}));
    for (const QString &f : files)
        EXPECT_TRUE(QFileInfo::exists(f));
    EXPECT_TRUE(GetXmlFiles(root + "nowhere").isEmpty());
}

TEST_F(ProgramFolder, DiskFree)
{
    EXPECT_GT(DiskFreeMB(root), 0);
    // A folder not created yet has no volume of its own to ask about.
    EXPECT_EQ(DiskFreeMB(root + "not/yet"), 0);
}

// Two processes run the copy Upkeep, and a third runs /bin/sleep, the same binary at another path.
// KillTask must end both copies, leave /bin/sleep running, and return true only while it had
// something to end.
TEST_F(ProgramFolder, KillTaskEndsOnlyThatExecutable)
{
    // Two copies of sleep in the program folder, and the system's sleep as a bystander.
    const QString copy = root + "Upkeep";
    ASSERT_TRUE(QFile::copy("/bin/sleep", copy));
    // Owner read and execute are enough for QProcess to start the copy.
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner);
    QProcess a, b, other;
    a.start(copy, {"60"});
    b.start(copy, {"60"});
    other.start("/bin/sleep", {"60"});
    ASSERT_TRUE(a.waitForStarted(mt::test::scaledMs(30000)) && b.waitForStarted(mt::test::scaledMs(30000)) && other.waitForStarted(mt::test::scaledMs(30000)));

    EXPECT_TRUE(KillTask(copy));
    EXPECT_TRUE(a.waitForFinished(mt::test::scaledMs(5000)));
    EXPECT_TRUE(b.waitForFinished(mt::test::scaledMs(5000)));
    EXPECT_EQ(other.state(), QProcess::Running);
    EXPECT_FALSE(KillTask(copy));  // nothing left to end

    // The bystander is ended here so it does not outlive the test.
    other.kill();
    other.waitForFinished(mt::test::scaledMs(30000));
}
