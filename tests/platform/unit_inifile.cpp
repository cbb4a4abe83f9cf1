#include "platform/win/Charsets.h"
#include "platform/win/IniFile.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

using namespace mt;

namespace {

QByteArray gbk(const char *utf8)
{
    return *Charsets::encode(QString::fromUtf8(utf8), "gbk");
}

// What an INI carried over from an old installation looks like: GBK bytes, CRLF, comments,
// mixed-case names, blanks around '=', quoted values, a duplicate section.
QByteArray legacyIni()
{
    return QByteArray("; ") + gbk("邮件设置") + "\r\n"
        + "[Option]\r\n"
        + "  UserName = " + gbk("张三") + "\r\n"
        + "Title=\"" + gbk(" 镕續 ") + "\"\r\n"
        + ";Port=99\r\n"
        + "Port=110\r\n"
        + "port=999\r\n"
        + "Path='C:\\Mail'\r\n"
        + "Eq=a=b\r\n"
        + "\r\n"
        + "[ListLayout]\r\n"
        + "Width=80\r\n"
        + "\r\n"
        + "[option]\r\n"
        + "Later=1\r\n"
        + "[Odd]tail]\r\n"
        + "OddKey=1\r\n";
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

} // namespace

TEST(IniFile, ReadsLegacyFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Mail.ini");
    writeFile(path, legacyIni());
    IniFile ini(path);
    struct Case { const char *section, *key, *expected; };
    const Case cases[] = {
        {"Option", "UserName", "张三"},
        {" OPTION ", "username", "张三"},
        {"Option", "Title", " 镕續 "},       // quotes removed, blanks inside kept
        {"Option", "Port", "110"},           // first match wins, comment ignored
        {"Option", "Path", "C:\\Mail"},
        {"Option", "Eq", "a=b"},             // split at the first '='
        {"Option", "Later", "dflt"},         // only the first [option] section counts
        {"ListLayout", "Width", "80"},
        {"Odd", "OddKey", "1"},              // the name ends at the first ']'
        {"Odd]tail", "OddKey", "dflt"},
        {"Missing", "Width", "dflt"},
        {"Option", "Missing", "dflt"},
        {"", "Port", "dflt"},
        {"Option", "", "dflt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ini.readString(QString::fromUtf8(c.section), QString::fromUtf8(c.key), "dflt"),
                  QString::fromUtf8(c.expected));
    }
    EXPECT_EQ(ini.readInt("Option", "Port", -1), 110);
    EXPECT_EQ(ini.readInt("Option", "Title", -1), -1);
    EXPECT_TRUE(ini.readBool("Option", "Later", true));
    EXPECT_EQ(ini.sections(), QStringList({"Option", "ListLayout", "Odd"}));
    EXPECT_EQ(ini.keys("option"), QStringList({"UserName", "Title", "Port", "Path", "Eq"}));
}

TEST(IniFile, RewriteChangesOnlyTheTargetLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Mail.ini");
    const QByteArray original = legacyIni();
    writeFile(path, original);
    IniFile ini(path);

    ASSERT_TRUE(ini.writeString("option", "PORT", QString::fromUtf8("25")));
    QByteArray expected = original;
    expected.replace("Port=110\r\n", "Port=25\r\n");
    EXPECT_EQ(readFile(path), expected);

    // Non-ASCII values stay in the file's own encoding.
    ASSERT_TRUE(ini.writeString("Option", "UserName", QString::fromUtf8("李四")));
    expected.replace("  UserName = " + gbk("张三") + "\r\n", "UserName=" + gbk("李四") + "\r\n");
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(ini.readString("Option", "UserName"), QString::fromUtf8("李四"));

    // A missing key goes after the section's last line, before the blank separator.
    ASSERT_TRUE(ini.writeString("ListLayout", "Height", "20"));
    expected.replace("Width=80\r\n\r\n", "Width=80\r\nHeight=20\r\n\r\n");
    EXPECT_EQ(readFile(path), expected);

    // A missing section goes at the end of the file.
    ASSERT_TRUE(ini.writeString("New", "Key", QString::fromUtf8("中")));
    expected += "\r\n[New]\r\nKey=" + gbk("中") + "\r\n";
    EXPECT_EQ(readFile(path), expected);

    // An empty value writes "key=", it does not delete.
    ASSERT_TRUE(ini.writeString("New", "Key", ""));
    expected.replace("Key=" + gbk("中"), "Key=");
    EXPECT_EQ(readFile(path), expected);
    EXPECT_TRUE(ini.hasKey("New", "Key"));
    EXPECT_EQ(ini.readString("New", "Key", "dflt"), "");

    // Empty names write nothing.
    EXPECT_TRUE(ini.writeString("", "Key", "x"));
    EXPECT_TRUE(ini.writeString("New", "  ", "x"));
    EXPECT_EQ(readFile(path), expected);
    EXPECT_FALSE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".tmp").size());
}

TEST(IniFile, NewFilesAndEdges)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("New.ini");
    IniFile ini(path);
    EXPECT_EQ(ini.readString("A", "b", "dflt"), "dflt");
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(ini.deleteKey("A", "b"));
    EXPECT_FALSE(QFile::exists(path));

    ASSERT_TRUE(ini.writeString("A", "b", QString::fromUtf8("值")));
    ASSERT_TRUE(ini.writeInt("A", "n", -5));
    EXPECT_EQ(readFile(path), QByteArray("[A]\nb=\xe5\x80\xbc\nn=-5\n"));

    // A value with a line break must not turn into a new key or section.
    ASSERT_TRUE(ini.writeString("A", "b", "x\r\n[Evil]\nk=1"));
    EXPECT_EQ(ini.sections(), QStringList({"A"}));
    EXPECT_EQ(ini.readString("A", "b"), "x [Evil] k=1");
    EXPECT_FALSE(ini.writeString("A", "k=v", "1"));
    EXPECT_FALSE(ini.lastError().isEmpty());

    EXPECT_TRUE(ini.deleteKey("a", "B"));
    EXPECT_FALSE(ini.hasKey("A", "b"));
    EXPECT_TRUE(ini.eraseSection("a"));
    EXPECT_TRUE(ini.sections().isEmpty());

    // A last line without a line break gets one before anything is appended.
    writeFile(path, "[A]\r\nx=1");
    ASSERT_TRUE(ini.writeString("A", "y", "2"));
    EXPECT_EQ(readFile(path), QByteArray("[A]\r\nx=1\r\ny=2\r\n"));

    // UTF-8 with BOM stays UTF-8 with BOM.
    writeFile(path, "\xef\xbb\xbf[A]\nx=\xe4\xb8\xad\n");
    ASSERT_TRUE(ini.writeString("A", "x", QString::fromUtf8("文")));
    EXPECT_EQ(readFile(path), QByteArray("\xef\xbb\xbf[A]\nx=\xe6\x96\x87\n"));

    // Writing into a folder that does not exist fails and says why.
    IniFile missing(dir.filePath("no/such/dir/x.ini"));
    EXPECT_FALSE(missing.writeString("A", "b", "c"));
    EXPECT_FALSE(missing.lastError().isEmpty());
}

TEST(IniFile, TransactIsReadModifyWrite)
{
    QTemporaryDir dir;
    IniFile ini(dir.filePath("Receive.ini"));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ini.transact([](IniDocument &doc) {
            doc.setValue("REC", "TreeCount", QString::number(doc.value("REC", "TreeCount", "0").toInt() + 1));
            return true;
        }));
    EXPECT_EQ(ini.readInt("REC", "TreeCount"), 3);
    // Returning false leaves the file alone.
    const QByteArray before = readFile(ini.path());
    ASSERT_TRUE(ini.transact([](IniDocument &doc) { doc.setValue("REC", "X", "1"); return false; }));
    EXPECT_EQ(readFile(ini.path()), before);
}

TEST(IniFile, TwoProcessesLoseNoKeys)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Shared.ini");
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            IniFile ini(path);
            bool ok = true;
            for (int i = 0; i < 200; ++i)
                ok = ini.writeString(c == 0 ? "First" : "Second", QStringLiteral("K%1").arg(i),
                                     QString::number(i)) && ok;
            _exit(ok ? 0 : 1);
        }
        children[c] = pid;
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const IniDocument doc = IniFile(path).load();
    EXPECT_EQ(doc.keys("First").size(), 200);
    EXPECT_EQ(doc.keys("Second").size(), 200);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(doc.value("First", QStringLiteral("K%1").arg(i)), QString::number(i));
        EXPECT_EQ(doc.value("Second", QStringLiteral("K%1").arg(i)), QString::number(i));
    }
}
