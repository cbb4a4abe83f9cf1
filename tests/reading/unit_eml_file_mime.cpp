// The Workbench's message-file service on .eml files: a display folder of the reading
// cache's shape per call.
#include "Public/frame/uHotIntf.h"
#include "Public/core/uQvunit.h"
#include "platform/plexor/Plexor.h"
#include "tests/reading/ReadingFixture.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

using namespace mt::reading;
using namespace mt::test::reading;
using mt::test::readFile;

namespace {

// Each test gets a fresh temporary program folder as the exe path, so every display folder the
// service makes lands inside it and is removed with it.
class EmlFileMimeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mt::test::store::pinTimeZone();
        mt::test::ModuleHost({QStringLiteral("Workbench")});
        // The tests expect display folders under this path plus "Temp/display/", so the trailing
        // slash is part of the path the service builds on.
        SetExePathForTesting(m_prog.path() + QStringLiteral("/"));
        m_svc = SysQuery<IEmlFileMime>();
        ASSERT_TRUE(m_svc);
    }
    // Clearing the exe path keeps later code from resolving paths into a folder that QTemporaryDir
    // deletes.
    void TearDown() override { SetExePathForTesting(QString()); }

    QString eml(const QByteArray &raw)
    {
        // A GUID name under in/ keeps repeated messages in one test from overwriting each other,
        // and lets a test check that in/ holds nothing but its own file.
        const QString path = m_prog.filePath(QStringLiteral("in/") + GuidNoBraces() + QStringLiteral(".eml"));
        mt::test::writeFile(path, raw);
        return path;
    }
    QString open(const QString &file)
    {
        QString folder;
        // The call's result is not checked; success shows only in whether folder was filled.
        m_svc->GetEmlFileMime(file, 0, folder);
        return folder;
    }

    QTemporaryDir m_prog;
    std::shared_ptr<IEmlFileMime> m_svc;
};

} // namespace

TEST_F(EmlFileMimeTest, InlinePicturesAttachmentsAndHeader)
{
    // An unnamed part, a name that needs cleaning and two parts of one name.
    const QByteArray parts = twoAttachments() + attachmentPart("a:b?.txt", "text/plain", "x")
        + "--MIX\r\nContent-Type: image/gif\r\nContent-Disposition: attachment\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + b64Lines(gifBytes()) + attachmentPart("notes.txt", "text/plain", QByteArray(2048, 'n'));
    const QString file = eml(composeMail({defaultHtml(), {}, parts}));
    const QString folder = open(file);
    ASSERT_FALSE(folder.isEmpty());
    // The folder comes back without a trailing slash, so callers add "/mail.Json" and similar
    // names themselves.
    EXPECT_FALSE(folder.endsWith(QLatin1Char('/')));
    EXPECT_TRUE(folder.startsWith(m_prog.path() + QStringLiteral("/Temp/display/")));

    QByteArray raw = readFile(folder + QStringLiteral("/mail.Json"));
    // After the UTF-8 byte-order mark, every byte must be below 0x80 and there must be no newline,
    // so all non-ASCII text has to be escaped and the JSON kept on one line.
    ASSERT_TRUE(raw.startsWith("\xEF\xBB\xBF"));
    EXPECT_FALSE(raw.contains('\n'));
    for (char c : raw.mid(3))
        EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    const ordered_json js = ordered_json::parse(raw.mid(3).toStdString());
    EXPECT_EQ(js["subject"], kSubject.toStdString());
    // SetUp pins the time zone, which keeps this local date string fixed.
    EXPECT_EQ(js["date"], "2026-12-07 10:00:00");
    EXPECT_EQ(js["from"]["mail"], QStringLiteral("张三 <sender@example.com>").toStdString());
    EXPECT_EQ(js["html"], FileUrl(folder + QStringLiteral("/IEMailHtml.htm")).toStdString());
    // A message without Cc gets no "cc" key at all, not an empty one.
    EXPECT_FALSE(js.contains("cc"));

    // The referenced picture is in the page, not in the list; the other one is listed.
    const PageText page = ReadPage(folder + QStringLiteral("/IEMailHtml.htm"));
    EXPECT_FALSE(page.text.contains(QStringLiteral("cid:img1@x")));
    EXPECT_TRUE(page.text.contains(FileUrl(folder + QStringLiteral("/img/image001.dat"))));
    QStringList names;
    for (const auto &a : js["attachment"]) {
        const QString name = QString::fromStdString(a["name"]);
        names << name;
        const QString path = QString::fromStdString(a["icon"]);
        // "id" is "TEMP-" followed by the saved file's path, and that file's name equals the
        // listed name.
        EXPECT_EQ(QString::fromStdString(a["id"]), QStringLiteral("TEMP-") + path);
        EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
        EXPECT_EQ(QFileInfo(path).fileName(), name);
        // The 2048-byte part shows as "2 K", and every smaller part shows as "1 K", even the
        // one-byte "x".
        EXPECT_EQ(QString::fromStdString(a["size"]), name == QLatin1String("notes (2).txt") ? "2 K" : "1 K") << name.toStdString();
    }
    // "a:b?.txt" becomes "a_b_.txt", and the second "notes.txt" becomes "notes (2).txt".
    EXPECT_EQ(names, QStringList({"logo.gif", "report.pdf", "notes.txt", "a_b_.txt", "Brinmoor1.gif", "notes (2).txt"}));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/img/logo.gif")).isFile());
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/atta/report.pdf")).isFile());

    // The page stays in GB2312.
    const QByteArray bytes = readFile(folder + QStringLiteral("/IEMailHtml.htm"));
    // The page keeps the message's own charset bytes and is not converted to UTF-8.
    EXPECT_TRUE(bytes.contains("\xC4\xE3\xBA\xC3"));
    EXPECT_FALSE(bytes.contains(QStringLiteral("你好").toUtf8()));

    // Every call has its own folder; nothing is left beside the message file.
    const QString again = open(file);
    EXPECT_NE(again, folder);
    EXPECT_EQ(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files), QStringList(QFileInfo(file).fileName()));
}

TEST_F(EmlFileMimeTest, AMissingFileGivesNoFolder)
{
    // The sentinel shows that a failed call leaves the out-parameter unchanged.
    QString folder = QStringLiteral("untouched");
    m_svc->GetEmlFileMime(m_prog.filePath(QStringLiteral("none.eml")), 0, folder);
    EXPECT_EQ(folder, "untouched");
    // The display root is still created even when the message file is missing, and it stays empty.
    EXPECT_TRUE(QDir(m_prog.path() + QStringLiteral("/Temp/display")).exists());
    EXPECT_TRUE(QDir(m_prog.path() + QStringLiteral("/Temp/display")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}
