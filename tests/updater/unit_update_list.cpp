// The update list as the updater reads it, the paths and MD5s it accepts from it, what it
// decides per file, and where it takes the package key from.
#include "Public/accounts/PackageKey.h"
#include "tests/support/TestFiles.h"
#include "updater/UpdateList.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace upkeep;

namespace {

// Every packet here is Head, then zero or more ROW elements, then Tail. The seven FIELD entries
// declare the columns, and renaming one of them breaks the packet.
const QByteArray Head = "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                        "<FIELD attrname=\"FType\" fieldtype=\"string\" WIDTH=\"10\"/>"
                        "<FIELD attrname=\"FilePath\" fieldtype=\"string.uni\" WIDTH=\"255\"/>"
                        "<FIELD attrname=\"FileName\" fieldtype=\"string\" WIDTH=\"255\"/>"
                        "<FIELD attrname=\"FileMD5\" fieldtype=\"string\" WIDTH=\"32\"/>"
                        "<FIELD attrname=\"MD5FileMD5\" fieldtype=\"string\" WIDTH=\"32\"/>"
                        "<FIELD attrname=\"upMode\" fieldtype=\"string\" WIDTH=\"2\"/>"
                        "<FIELD attrname=\"Extra\" fieldtype=\"i4\"/>"
                        "</FIELDS><PARAMS/></METADATA><ROWDATA>";
const QByteArray Tail = "</ROWDATA></DATAPACKET>";
// A and B are lowercase 32-hex-digit values. In rows A is the file MD5 and B the package MD5.
const QString A = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString B = QStringLiteral("fedcba9876543210fedcba9876543210");

// Builds a self-closing ROW element from raw attribute text, so entities have to be written
// already escaped.
QByteArray row(const QByteArray &attributes) { return "<ROW " + attributes + "/>"; }

} // namespace

TEST(UpdateList, ReadsInsertedRowsAndRefusesWhatItCannotApply)
{
    const QByteArray file = row("FType=\"File\" FilePath=\"\\plugins\\libsorter.so\" FileName=\"libsorter.so\" FileMD5=\"" + A.toLatin1()
                                + "\" MD5FileMD5=\"" + B.toLatin1() + "\" upMode=\"0\" Extra=\"7\"");
    // The path uses numeric character references and &amp;, which are expected back decoded as
    // "\文档\a&b.txt". RowState 4 keeps the row, and a row without RowState is kept as well.
    const QByteArray chinese = row("RowState=\"4\" FType=\"File\" FilePath=\"\\&#25991;&#26723;\\a&amp;b.txt\" FileName=\"a&amp;b.txt\" "
                                   "FileMD5=\"" + A.toLatin1() + "\" MD5FileMD5=\"" + B.toLatin1() + "\"");
    const QByteArray deleted = row("RowState=\"2\" FType=\"File\" FilePath=\"\\old\" FileName=\"old\"");

    // A leading BOM and a CRLF before the XML are accepted. The RowState 2 row is dropped.
    std::vector<UpdateRow> rows = ReadUpdateList("\xEF\xBB\xBF\r\n" + Head + file + chinese + deleted + Tail);
    ASSERT_EQ(rows.size(), 2u) << "the deleted row is skipped";
    EXPECT_EQ(rows[0].FilePath, QStringLiteral("\\plugins\\libsorter.so"));
    EXPECT_EQ(rows[0].FileMD5, A);
    EXPECT_EQ(rows[0].upMode, QStringLiteral("0"));
    EXPECT_EQ(rows[1].FilePath, QStringLiteral("\\文档\\a&b.txt"));
    EXPECT_EQ(rows[1].upMode, QString()) << "an absent attribute is empty";
    // A packet with no rows is a valid empty list. An empty input, by contrast, throws.
    EXPECT_TRUE(ReadUpdateList(Head + Tail).empty());

    // Each of these packets throws ListError: a RowState 1/8 pair, bytes that are not XML, nothing
    // at all, a packet with no Tail, HTML, and a packet where upMode is declared under another
    // name.
    const struct
    {
        const char *what;
        QByteArray packet;
    } refused[] = {
        {"a modified pair", Head + row("RowState=\"1\" FType=\"File\"") + row("RowState=\"8\" FType=\"File\"") + Tail},
        {"binary", QByteArray("\x96\x19\xE0\xBD\x01\x00", 6) + Head},
        {"empty", ""},
        {"cut short", Head + file},
        {"no packet", "<html><body>404</body></html>"},
        {"a required field missing", QByteArray(Head).replace("attrname=\"upMode\"", "attrname=\"Mode\"") + file + Tail},
    };
    for (const auto &r : refused)
        EXPECT_THROW(ReadUpdateList(r.packet), ListError) << r.what;
}

TEST(UpdateList, PathsStayInsideTheProgramFolder)
{
    // The program folder is given with its trailing slash. Results keep it, so "\" as a folder
    // maps to "/opt/mt/".
    const QString dir = QStringLiteral("/opt/mt/");
    const struct
    {
        const char *listPath;
        bool isFile;
        const char *local;  // "" = refused
    } cases[] = {
        {"\\plugins\\libsorter.so", true, "/opt/mt/plugins/libsorter.so"},
        {".\\docs", false, "/opt/mt/docs"},
        {"/plugins/./x.so", true, "/opt/mt/plugins/x.so"},
        {"\\", false, "/opt/mt/"},
        {"\\", true, ""},
        {"..\\..\\x", true, ""},
        {"\\plugins\\..\\..\\x", true, ""},
        {"C:\\Windows\\x", true, ""},
        {"\\\\server\\share\\x", true, ""},
    };
    for (const auto &c : cases) {
        QString why;
        EXPECT_EQ(LocalListPath(dir, QString::fromUtf8(c.listPath), c.isFile, &why), QString::fromUtf8(c.local)) << c.listPath;
        // `why` has to be filled exactly when the expected result is empty, meaning refused.
        EXPECT_EQ(why.isEmpty(), *c.local != 0) << c.listPath;
    }

    // A valid file row. FileMD5 is taken from the caller, MD5FileMD5 is B and upMode is "0".
    auto fileRow = [](const QString &path, const QString &name, const QString &md5) {
        return UpdateRow{QStringLiteral("File"), path, name, md5, B, QStringLiteral("0"), {}};
    };
    // An upper-case MD5 is accepted. A Folder row with no MD5s passes too and gets its local path.
    std::vector<UpdateRow> good = {fileRow(QStringLiteral("\\a.txt"), QStringLiteral("a.txt"), A.toUpper()),
                                   {QStringLiteral("Folder"), QStringLiteral("\\docs"), QStringLiteral("docs"), {}, {}, {}, {}}};
    CheckRows(good, dir);
    EXPECT_EQ(good[0].localPath, QStringLiteral("/opt/mt/a.txt"));
    EXPECT_EQ(good[1].localPath, QStringLiteral("/opt/mt/docs"));
    // The MD5 names a file in Update/ and a URL: 32 hex digits and nothing else.
    for (const QString &md5 : {QStringLiteral("../../x"), A.left(31), A + QLatin1Char('0'), QString(A).replace(0, 1, QLatin1Char('g')), QString()}) {
        // The file MD5 must be exactly 32 hex digits. A path, 31 or 33 digits, a 'g', and an empty
        // value are all refused.
        std::vector<UpdateRow> bad = {fileRow(QStringLiteral("\\a.txt"), QStringLiteral("a.txt"), md5)};
        EXPECT_THROW(CheckRows(bad, dir), ListError) << md5.toStdString();
    }
    // Refused are a path climbing out of the folder, and a name carrying "../" or a backslash.
    for (const auto &[path, name] : {std::pair{"..\\..\\x", "x"}, std::pair{"\\a", "../a"}, std::pair{"\\a", "b\\a"}}) {
        std::vector<UpdateRow> bad = {fileRow(QString::fromUtf8(path), QString::fromUtf8(name), A)};
        EXPECT_THROW(CheckRows(bad, dir), ListError) << path << " " << name;
    }
}

TEST(UpdateList, WhatEachFileRowNeeds)
{
    const UpdateRow normal{QStringLiteral("File"), {}, QStringLiteral("x"), A, B, QStringLiteral("0"), {}};
    UpdateRow onlyMissing = normal;
    onlyMissing.upMode = QStringLiteral("-1");
    const QString other = QStringLiteral("11111111111111111111111111111111");
    // PlanRow gives "" when the local MD5 equals FileMD5, ignoring case. It gives "2" when the
    // file changed and the package present matches MD5FileMD5, and "1" otherwise. With upMode "-1"
    // only a missing file leads to "1".
    const struct
    {
        const char *what;
        const UpdateRow &row;
        bool exists;
        QString local, package;
        const char *plan;
    } cases[] = {
        {"same file", normal, true, A, {}, ""},
        {"same file, list in upper case", normal, true, A.toUpper(), {}, ""},
        {"changed file", normal, true, other, {}, "1"},
        {"missing file", normal, false, {}, {}, "1"},
        {"changed, package already here", normal, true, other, B.toUpper(), "2"},
        {"changed, a wrong package here", normal, true, other, other, "1"},
        {"-1, present and changed", onlyMissing, true, other, {}, ""},
        {"-1, missing", onlyMissing, false, {}, {}, "1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PlanRow(c.row, c.exists, c.local, c.package), QString::fromLatin1(c.plan)) << c.what;
}

TEST(UpdateList, Md5OfFiles)
{
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty")), abc = dir.filePath(QStringLiteral("abc")),
                  big = dir.filePath(QStringLiteral("big"));
    ASSERT_TRUE(mt::test::writeFile(empty, {}));
    ASSERT_TRUE(mt::test::writeFile(abc, "abc"));
    // A little over 5 MiB, ending 17 bytes past a whole MiB. The pattern mixes the index with its
    // upper bits, so no two regions repeat.
    QByteArray bytes(5 * 1024 * 1024 + 17, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 31 + (i >> 12));
    ASSERT_TRUE(mt::test::writeFile(big, bytes));
    EXPECT_EQ(FileMd5(empty), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(FileMd5(abc), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_EQ(FileMd5(big), QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
    // Both a missing path and a folder give an empty string instead of a hash.
    EXPECT_EQ(FileMd5(dir.filePath(QStringLiteral("none"))), QString());
    EXPECT_EQ(FileMd5(dir.path()), QString()) << "a folder has no MD5";
}

TEST(PackageKey, FromAnOwnerOnlyFileOrTheConfiguration)
{
    QTemporaryDir dir;
    const QString prog = dir.path() + QLatin1Char('/');
    const QString keyFile = prog + QStringLiteral("package.key");
    QString why;
    // With neither a key file nor a configuration entry, the key is empty and a reason is given.
    EXPECT_TRUE(ReadPackageKey(prog, &why).isEmpty());
    EXPECT_FALSE(why.isEmpty());

    ASSERT_TRUE(mt::test::writeFile(prog + QStringLiteral("Option/Upkeep.ini"), "[Update]\nPackageKey=from-ini\n"));
    EXPECT_EQ(ReadPackageKey(prog), QByteArray("from-ini"));

    // The key file is written with two lines, and only the first one becomes the key.
    ASSERT_TRUE(mt::test::writeFile(keyFile, "s3cret key\nsecond line\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(keyFile).constData(), 0600), 0);
    // A key file with owner-only access (0600) takes priority over PackageKey in
    // Option/Upkeep.ini.
    EXPECT_EQ(ReadPackageKey(prog), QByteArray("s3cret key")) << "the key file comes first";

    // Readable by others: not a secret any more, refused (no fall-back to the configuration).
    ASSERT_EQ(::chmod(QFile::encodeName(keyFile).constData(), 0644), 0);
    // Once the file is readable by others, the result is empty even though the configuration still
    // has a key. The reason is given without quoting the key text.
    why.clear();
    EXPECT_TRUE(ReadPackageKey(prog, &why).isEmpty());
    EXPECT_FALSE(why.contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(why.isEmpty());
}
