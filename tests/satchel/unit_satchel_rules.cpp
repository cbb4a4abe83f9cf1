// The attachment manager's rules without a database: the node filters for a fixed day, the
// search pattern, the size text, the names copies take.
#include "plugins/satchel/AttaFiles.h"
#include "plugins/satchel/AttaQuery.h"

#include "Public/core/uQvunit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace satchel;

TEST(SatchelRules, DateAndAccountFiltersForAFixedDay)
{
    // Which rows the filters let through is tried against the database beside this; here
    // only the bounds a fixed day gives, and the keys that list nothing.
    const QDate today(2026, 3, 1); // the day after 28 February
    const QString dayEnd = QStringLiteral("2026-03-01 23:59:59");
    const struct
    {
        QString key;
        bool lists;
        QVariantList params;
    } cases[] = {
        {NoListKey(), false, {}},
        {QString(), true, {}},
        {DaysKey(3), true, {QStringLiteral("2026-02-26 00:00:01"), dayEnd}},
        {DaysKey(7), true, {QStringLiteral("2026-02-22 00:00:01"), dayEnd}},
        {DaysKey(30), true, {QStringLiteral("2026-01-30 00:00:01"), dayEnd}},
        {DaysKey(90), true, {QStringLiteral("2025-12-01 00:00:01"), dayEnd}},
        {DaysKey(180), true, {QStringLiteral("2025-09-02 00:00:01"), dayEnd}},
        {DaysKey(365), true, {QStringLiteral("2025-03-01 00:00:01"), dayEnd}},
        {OlderKey(), true, {QStringLiteral("2025-03-01 23:59:59")}},
        {AccountKey(7), true, {qint64(7)}},
        {QStringLiteral("P7 or 1=1"), false, {}},
        {QStringLiteral("Dx"), false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        AttaFilter f;
        // MainFilter reports whether the key lists anything. It fills the filter's SQL and
        // parameters only when it does.
        EXPECT_EQ(MainFilter(c.key, today, f), c.lists);
        if (c.lists)
            EXPECT_EQ(f.params, c.params);
        else
            EXPECT_TRUE(f.sql.isEmpty());
    }
}

TEST(SatchelRules, SearchIsABoundPatternWithWildcardsEscaped)
{
    const AttaFilter f = WithSearch(CustomerFilter(50, 0), QStringLiteral("O'Neil_100%\\"));
    EXPECT_EQ(f.params, (QVariantList{qint64(50), QStringLiteral("%o'neil\\_100\\%\\\\%")}));
    // The text appears only as a parameter, never inside the statement.
    EXPECT_FALSE(ShardStatement(3, f).contains(QStringLiteral("o'neil")));
    EXPECT_TRUE(ShardStatement(3, f).contains(QStringLiteral("FROM matta3 AS mt LEFT JOIN mail3 AS ml")));
}

// Sizes are rounded up to whole units of 1024. Zero still shows 1 KB, 1025 bytes shows 2 KB, and
// exactly 1048576 bytes moves to 1 MB.
TEST(SatchelRules, SizeTextRoundsUp)
{
    const struct
    {
        qint64 bytes;
        const char *text;
    } cases[] = {{0, "1 KB"},          {1, "1 KB"},          {1023, "1 KB"},         {1024, "1 KB"},
                 {1025, "2 KB"},       {1048575, "1024 KB"}, {1048576, "1 MB"},      {1048577, "2 MB"},
                 {1073741823, "1024 MB"}, {1073741824, "1 GB"}, {1073741825, "2 GB"}, {5LL << 30, "5 GB"}};
    for (const auto &c : cases)
        EXPECT_EQ(SizeText(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

TEST(SatchelRules, NamesOfCopies)
{
    const struct
    {
        const char *from;
        const char *to;
    } names[] = {{"../../evil.sh", "evil.sh"}, {"..\\..\\Windows\\x.exe", "x.exe"}, {"a/b/", "_"}, {"..", "_"},
                 {"报价单.xlsx", "报价单.xlsx"}, {"a:b?.txt", "a_b_.txt"}, {"", "_"}};
    for (const auto &n : names)
        EXPECT_EQ(SafeBaseName(QString::fromUtf8(n.from)), QString::fromUtf8(n.to)) << n.from;
    // A dot in a folder part does not count as a type. The type comes from the last component only
    // and keeps its case.
    EXPECT_EQ(TypeOf(QStringLiteral("../x.dir/evil")), QString());
    EXPECT_EQ(TypeOf(QStringLiteral("Q3-Report.PDF")), QStringLiteral(".PDF"));

    QTemporaryDir dir;
    const QString d = dir.path() + QLatin1Char('/');
    EXPECT_EQ(FreeNameIn(d, QStringLiteral("image.png")), d + QStringLiteral("image.png"));
    for (const char *f : {"image.png", "image (2).png", "README", ".bashrc"}) {
        QFile file(d + QLatin1String(f));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The folder may be passed with or without a trailing slash. Since image.png and image (2).png
    // are taken, the next free name is image (3).png.
    EXPECT_EQ(FreeNameIn(dir.path(), QStringLiteral("image.png")), d + QStringLiteral("image (3).png"));
    // A name without a dot, or with only a leading dot, gets the number at its end.
    EXPECT_EQ(FreeNameIn(d, QStringLiteral("README")), d + QStringLiteral("README (2)"));
    EXPECT_EQ(FreeNameIn(d, QStringLiteral(".bashrc")), d + QStringLiteral(".bashrc (2)"));
}

TEST(SatchelRules, EveryOperationCopiesIntoAFreshOwnerOnlyFolder)
{
    QTemporaryDir prog;
    // The program path is redirected to the temp folder and reset at the end, so later tests see
    // the normal path.
    SetExePathForTesting(prog.path() + QLatin1Char('/'));
    const QString a = NewOperationFolder(), b = NewOperationFolder();
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.startsWith(prog.path() + QStringLiteral("/Temp/AttaList/")));
    // Neither the AttaList folder nor an operation folder may be writable by group or others.
    for (const QString &path : {prog.path() + QStringLiteral("/Temp/AttaList"), a}) {
        const QFile::Permissions p = QFile::permissions(path);
        EXPECT_FALSE(p & (QFile::WriteOther | QFile::WriteGroup)) << path.toStdString();
    }
    SetExePathForTesting(QString());
}

TEST(SatchelRules, APartNameThatLeadsOutOfItsMessageFolderIsMissingAndNothingIsCopied)
{
    QTemporaryDir prog, target;
    SetExePathForTesting(prog.path() + QLatin1Char('/'));
    const QString mails = prog.path() + QStringLiteral("/Storage/7/Mails/");
    ASSERT_TRUE(QDir().mkpath(mails + QStringLiteral("202612")));
    // SECRET sits in Mails, one level above the 202612 message folder.
    for (const auto &[path, text] : {std::pair{mails + QStringLiteral("202612/PART1"), QByteArray("part")},
                                     std::pair{mails + QStringLiteral("SECRET"), QByteArray("not an attachment")}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    AttaRow good, escaping;
    good.name = QStringLiteral("报价单.xlsx");
    escaping.name = QStringLiteral("secret.txt");
    good.recpopId = escaping.recpopId = QStringLiteral("7");
    good.fileDate = escaping.fileDate = QStringLiteral("202612");
    good.attaGuid = QStringLiteral("PART1");
    // Resolved against the 202612 folder, this guid would reach SECRET.
    escaping.attaGuid = QStringLiteral("../SECRET");
    // CopyToFolder returns the paths it wrote and the display names whose parts it treated as
    // missing.
    const Copies c = CopyToFolder({good, escaping}, target.path());
    EXPECT_EQ(c.files, QStringList{target.path() + QStringLiteral("/报价单.xlsx")});
    EXPECT_EQ(c.missing, QStringList{QStringLiteral("secret.txt")});
    // Hidden files are listed too, so no stray copy of SECRET can go unnoticed.
    EXPECT_EQ(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("报价单.xlsx")});
    SetExePathForTesting(QString());
}
