// The known-server file and the pure parts of server detection: local.db built from its
// source list, read through its own program while the system SQLite is in the process,
// LIKE wildcards in a domain taken literally, the resolver and guess tables, the display
// name of a new account.
#include "plugins/prefs/ServerDetect.h"
#include "tests/prefs/PrefsTestUtil.h"
#include "tests/support/TimeScale.h"

#include <QLibrary>
#include <QProcess>
#include <QTemporaryDir>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

using prefstest::Built;

// Every dynamic symbol of file whose name starts with sqlite3_ (defined or wanted).
QStringList SqliteSymbols(const QString &file)
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), file});
    EXPECT_TRUE(nm.waitForFinished(mt::test::scaledMs(30000)));
    EXPECT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
    QStringList out;
    for (const QString &line : QString::fromLocal8Bit(nm.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line.section(QLatin1Char(' '), -1).startsWith(QLatin1String("sqlite3_")))
            out << line;
    return out;
}

} // namespace

TEST(KnownServers, PlugInAndReaderKeepSqlCipherOutOfTheHostsNamespace)
{
    // The plug-in the host loads neither offers nor wants any sqlite3_ function; the reader
    // carries SQLCipher inside and asks the dynamic linker for none either.
    EXPECT_EQ(SqliteSymbols(Built(QStringLiteral("Prefs.so"))), QStringList());
    EXPECT_EQ(SqliteSymbols(Built(QStringLiteral("KnownServers"))), QStringList());

    // The process holds the system SQLite, as the host does through Qt WebEngine, and the
    // plug-in; the shipped file still opens and answers.
    void *sqlite = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(sqlite, nullptr) << dlerror();
    auto version = reinterpret_cast<const char *(*)()>(dlsym(sqlite, "sqlite3_libversion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(QString::fromLatin1(version()).left(2), QStringLiteral("3."));
    QLibrary prefs(Built(QStringLiteral("Prefs.so")));
    ASSERT_TRUE(prefs.load()) << prefs.errorString().toStdString();

    const KnownServerList shipped(Built(QStringLiteral("local.db")), Built(QStringLiteral("KnownServers")));
    const auto qq = shipped.ByDomain(QStringLiteral("qq.com"));
    ASSERT_TRUE(qq.has_value());
    EXPECT_EQ(qq->ImapAdds, QStringLiteral("imap.qq.com"));
    EXPECT_EQ(qq->PopSSLPort, 995);
    EXPECT_EQ(qq->SmtpAdds, QStringLiteral("smtp.qq.com"));
    // Encrypted: the readable list's text is nowhere in the file.
    EXPECT_FALSE(mt::test::readFile(Built(QStringLiteral("local.db"))).contains("imap.qq.com"));
    EXPECT_FALSE(mt::test::readFile(Built(QStringLiteral("local.db"))).startsWith("SQLite format 3"));
}

TEST(KnownServers, LookUpByDomainAndByMxHosts)
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("local.db"));
    prefstest::MakeLocalDb(db,
        "# wildcards in a typed domain must not reach the first row below\n"
        "@xzy.test @corp.test mx.corp-mail.test,imap.xzy.test,143,993,smtp.xzy.test,25,465,pop.xzy.test,110,995\n"
        "@x_y.test,imap.x_y.test,0,993,smtp.x_y.test,0,465,pop.x_y.test,0,995\n"
        "mx1.hosted.test mx2.hosted.test,imap.hosted.test,143,993,smtp.hosted.test,587,465,,110,995\n");
    const KnownServerList list(db, Built(QStringLiteral("KnownServers")));
    struct Case { const char *domain; const char *imap; };
    const Case byDomain[] = {
        {"xzy.test", "imap.xzy.test"},
        {"CORP.test", "imap.xzy.test"},    // DNS names know no case
        {"x_y.test", "imap.x_y.test"},     // "_" is no wildcard
        {"%", nullptr},                    // nor is "%"
        {"y.test", nullptr},               // "@" before the domain: no tail match
        {"", nullptr},                     // nothing after "@": no look-up at all
    };
    for (const Case &c : byDomain) {
        const auto r = list.ByDomain(QString::fromLatin1(c.domain));
        EXPECT_EQ(r.has_value(), c.imap != nullptr) << c.domain;
        if (r && c.imap) {
            EXPECT_EQ(r->ImapAdds, QString::fromLatin1(c.imap)) << c.domain;
        }
    }
    const auto xy = list.ByDomain(QStringLiteral("x_y.test"));
    ASSERT_TRUE(xy);
    EXPECT_EQ(xy->ImapPort, 0);    // TLS only
    EXPECT_EQ(xy->ImapSSLPort, 993);

    const auto mx = list.ByMx({QStringLiteral("mx.unknown.test"), QStringLiteral("MX2.hosted.test")});
    ASSERT_TRUE(mx);
    EXPECT_EQ(mx->ImapAdds, QStringLiteral("imap.hosted.test"));
    EXPECT_EQ(mx->SmtpPort, 587);
    EXPECT_EQ(mx->PopAdds, QString());
    EXPECT_FALSE(list.ByMx({QStringLiteral("mx.unknown.test")}));
    EXPECT_FALSE(list.ByMx({}));

    // A file of another key, a plain file, no file, no reader: no row, detection goes on.
    ASSERT_TRUE(mt::test::writeFile(dir.filePath(QStringLiteral("plain.db")), QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\0')));
    EXPECT_FALSE(KnownServerList(dir.filePath(QStringLiteral("plain.db")), Built(QStringLiteral("KnownServers"))).ByDomain(QStringLiteral("xzy.test")));
    EXPECT_FALSE(KnownServerList(dir.filePath(QStringLiteral("none.db")), Built(QStringLiteral("KnownServers"))).ByDomain(QStringLiteral("xzy.test")));
    EXPECT_FALSE(KnownServerList(db, dir.filePath(QStringLiteral("no-reader"))).ByDomain(QStringLiteral("xzy.test")));
}

TEST(ServerDetect, ResolverAndGuessTables)
{
    // Fastest first; a failed probe (0), a malformed entry and an empty address are left out.
    EXPECT_EQ(ServerDetector::RankResolvers({"30#1.1.1.1", "0#8.8.8.8", "bad", "5#9.9.9.9", "x#2.2.2.2", "1#", "12#4.4.4.4"}),
              QStringList({"9.9.9.9", "4.4.4.4", "1.1.1.1"}));

    const QStringList guesses = ServerDetector::Guesses(QStringLiteral("d.test"));
    EXPECT_EQ(guesses, QStringList({"1#imap#imap.d.test", "2#imap#mail.d.test", "3#imap#email.d.test", "1#pop#pop.d.test",
                                    "2#pop#pop3.d.test", "3#pop#mail.d.test", "4#pop#email.d.test", "1#smtp#smtp.d.test",
                                    "2#smtp#mail.d.test", "3#smtp#email.d.test"}));
    struct Case { QStringList found; const char *imap, *pop, *smtp; int kinds; };
    const Case cases[] = {
        {{"2#imap#mail.d.test", "3#pop#mail.d.test", "2#smtp#mail.d.test"}, "mail.d.test", "mail.d.test", "mail.d.test", 3},
        {guesses, "imap.d.test", "pop.d.test", "smtp.d.test", 3},
        {{"4#pop#email.d.test", "2#pop#pop3.d.test"}, "", "pop3.d.test", "", 1},
        {{}, "", "", "", 0},
    };
    for (const Case &c : cases) {
        EMailServerList sl;
        int kinds = -1;
        ServerDetector::ApplyGuesses(c.found, sl, &kinds);
        EXPECT_EQ(sl.ImapAdds, QString::fromLatin1(c.imap));
        EXPECT_EQ(sl.PopAdds, QString::fromLatin1(c.pop));
        EXPECT_EQ(sl.SmtpAdds, QString::fromLatin1(c.smtp));
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_EQ(sl.ImapPort, 143);  // ports stay at their defaults
        EXPECT_EQ(sl.SmtpSSLPort, 465);
    }
    EXPECT_EQ(GetEmailDomain(QStringLiteral("a@b@c.test")), QStringLiteral("b@c.test"));
    EXPECT_EQ(GetEmailDomain(QStringLiteral("noat")), QStringLiteral("noat"));
    EXPECT_EQ(GetEmailDomain(QStringLiteral("user@")), QString());
}
