// The address-list files over a real database and program folder: the merged list of
// contacts, enterprise address books, sent mail and the old list (forms, order, case-blind
// de-duplication, one byte-order mark), what SendMail.Bin may hold, the rebuild from all
// sent mail, a database that is away, and writers appending ids while the list is taken.
#include "Public/compose/AddressFields.h"
#include "Public/compose/SentMailList.h"
#include "Public/core/uQvunit.h"
#include "Public/mime/AddressList.h"
#include "plugins/workbench/MailInputAdd.h"
#include "tests/store/StoreFixture.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TimeScale.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <atomic>
#include <thread>

using mt::test::readFile;
using mt::test::writeFile;
using mt::test::store::Env;

namespace {

const QByteArray kBom("\xEF\xBB\xBF");

QString option(const char *name) { return GetOptionDir() + QLatin1String(name); }

QByteArray lines(const QStringList &l) { return kBom + (l.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8(); }

// One sent (or received) mail with its display address fields.
void addMail(Env &env, qint64 id, const QString &from, const QString &to, const QString &cc = {}, const QString &bcc = {},
             int isSend = 1)
{
    const auto q = [](const QString &s) { return s.isNull() ? QStringLiteral("NULL") : u'\'' + QString(s).replace(u'\'', QStringLiteral("''")) + u'\''; };
    env.db().exec(QStringLiteral("INSERT INTO mail%1 (\"MailID\", \"isSend\") VALUES (%2, %3);"
                                 "INSERT INTO mdfrom%1 (\"MailID\", \"FromMail\", \"ToMail\", \"CC\", \"BCC\") VALUES (%2, %4, %5, %6, %7);")
                      .arg(id % 10)
                      .arg(id)
                      .arg(isSend)
                      .arg(q(from), q(to), q(cc), q(bcc)));
}

QString logText() { return QString::fromUtf8(readFile(MonthlyLogPath())); }

// The file's text with every byte-order mark spelled out, so a missing or doubled one shows.
QString text(const QByteArray &bytes)
{
    QByteArray b = bytes;
    b.replace(kBom, "<BOM>");
    return QString::fromUtf8(b);
}

} // namespace

TEST(AddressLists, MergeGolden)
{
    Env env;
    // Contacts: a named one, an unnamed one, one whose address carries its own display name.
    env.db().exec(QStringLiteral(
        "INSERT INTO custlinker (\"CustID\", \"LinkNAME\", \"LinkEMAIL\") VALUES (1, '张三', 'zhang@x.com'), "
        "(1, '', 'bare@x.com'), (1, 'Li', '\"Li Si\" <li@x.com>'), (1, 'no address', 'nobody');"
        "INSERT INTO plinker (pname, pemail) VALUES ('王五', 'WANG@X.COM');"));
    // The enterprise book of an account's domain (one line needing the quote repair, one
    // still broken), and one of a domain no account has.
    const QString ea = env.prog() + QStringLiteral("Storage/TarvoEa/");
    ASSERT_TRUE(writeFile(ea + QStringLiteral("pop.example.xml"),
                          kBom + QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<address>\n"
                                                "<info type=\"addressbegin\" id=\"1\" name=\"销售部\" parent=\"0\"/>\n"
                                                "<info type=\"child\" id=\"ea1@pop.example\" name=\"企业甲\" parent=\"1\"/>\n"
                                                "<info type=\"letterroll\" list=\"all@pop.example\" name=\"全体\" parent=\"0\"/>\n"
                                                "<info type=\"child\" id=\"r@pop.example\" name=\"李? parent=\"1\"/>\n"
                                                "<info type=\"child\" id=\"bad@pop.example\" name=\"x\" parent=1/>\n"
                                                "</address>\n")
                                     .toUtf8()));
    ASSERT_TRUE(writeFile(ea + QStringLiteral("elsewhere.example.xml"),
                          "<address>\n<info type=\"child\" id=\"no@elsewhere.example\" name=\"外人\" parent=\"1\"/>\n</address>\n"));
    // Sent mail in two shards, a received one that must not count.
    addMail(env, 11, QStringLiteral("me@pop.example"), QStringLiteral("Zhang San <ZHANG@X.COM>, wang@x.com"),
            QStringLiteral("\"Carol\" <carol@y.com>"), QStringLiteral("hidden@z.com"));
    addMail(env, 22, QStringLiteral("me@pop.example"), QStringLiteral("dave@d.com <dave@d.com>; noat"));
    addMail(env, 33, QStringLiteral("stranger@s.com"), QStringLiteral("me@pop.example"), {}, {}, 0);
    // The old list, and the sent-mail ids with lines that are no ids.
    ASSERT_TRUE(writeFile(option("LetterRoll.Bin"), lines({QStringLiteral("old@o.com"), QStringLiteral("carol@y.com")})));
    ASSERT_TRUE(writeFile(option("SendMail.Bin"), "11\r\nabc\r\n\r\n 22 \r\n-5\r\n33\r\n"));

    TMailInputAdd service;
    service.GetMailLinkList();
    EXPECT_EQ(text(readFile(option("MailAddlinks.Bin"))),
              text(lines({QStringLiteral("\"张三\" <zhang@x.com>"), QStringLiteral("bare@x.com"),
                                       QStringLiteral("Li Si <li@x.com>"), QStringLiteral("\"王五\" <WANG@X.COM>"),
                                       QStringLiteral("\"企业甲\"<ea1@pop.example>"), QStringLiteral("\"全体\"<all@pop.example>"),
                                       QStringLiteral("\"李?\"<r@pop.example>")})));
    EXPECT_TRUE(logText().contains(QStringLiteral("TMailInputAdd.DispXML --pop.example.xml")));
    EXPECT_TRUE(QFileInfo::exists(option("LetterRoll.Bin"))) << "the list stays while contacts are read";

    service.SetMailInputAddList(0);
    EXPECT_EQ(text(readFile(option("MailAddList.Bin"))),
              text(lines({QStringLiteral("dave@d.com"), QStringLiteral("hidden@z.com"),
                          QStringLiteral("\"Carol\" <carol@y.com>"), QStringLiteral("\"Zhang San\" <ZHANG@X.COM>"),
                          QStringLiteral("wang@x.com"), QStringLiteral("me@pop.example")})))
        << "each address once per run, where the merge reading from the end meets it first";
    EXPECT_FALSE(QFileInfo::exists(option("SendMail.Bin")));
    EXPECT_FALSE(QFileInfo::exists(option("SendMail.Bin.work")));

    service.GetMailAllNew();
    EXPECT_EQ(text(readFile(option("LetterRoll.Bin"))),
              text(lines({QStringLiteral("张三 <zhang@x.com>"), QStringLiteral("bare@x.com"),
                                       QStringLiteral("Li Si <li@x.com>"), QStringLiteral("王五 <WANG@X.COM>"),
                                       QStringLiteral("企业甲 <ea1@pop.example>"), QStringLiteral("全体 <all@pop.example>"),
                                       QStringLiteral("李? <r@pop.example>"), QStringLiteral("me@pop.example"),
                                       QStringLiteral("Carol <carol@y.com>"), QStringLiteral("hidden@z.com"),
                                       QStringLiteral("dave@d.com"), QStringLiteral("old@o.com")})));
    for (const char *gone : {"MailAddList.Bin", "MailAddlinks.Bin", "MailsTemp.Bin"})
        EXPECT_FALSE(QFileInfo::exists(option(gone))) << gone;

    // Flag 1: every sent mail again, newest first, a stale sent-mail file replaced.
    ASSERT_TRUE(writeFile(option("MailAddList.Bin"), lines({QStringLiteral("stale@s.com")})));
    addMail(env, 44, QStringLiteral("me@pop.example"), QStringLiteral("eve@e.com"));
    service.SetMailInputAddList(1);
    EXPECT_EQ(text(readFile(option("MailAddList.Bin"))),
              text(lines({QStringLiteral("eve@e.com"), QStringLiteral("dave@d.com"), QStringLiteral("hidden@z.com"),
                          QStringLiteral("\"Carol\" <carol@y.com>"), QStringLiteral("\"Zhang San\" <ZHANG@X.COM>"),
                          QStringLiteral("wang@x.com"), QStringLiteral("me@pop.example")})));
}

// Plain one-address forms are read straight from their bytes, everything else through the
// full parser: both steps must write exactly what the parser's reading of the text gives.
// Each case alone, against the parser itself.
TEST(AddressLists, EveryFormIsWrittenAsTheParserReadsIt)
{
    Env env;
    struct Case
    {
        QByteArray text;         // lines of the list file; one field when a single line
        bool validUtf8 = true;   // the database holds only valid UTF-8
    };
    const Case cases[] = {
        {"a@b.com"},
        {"  A@B.COM\t"},
        {"John  Smith <js@x.com>"},
        {"John\tSmith\x01 Jr <js@x.com>"},
        {"John Smith<js@x.com>"},
        {"<angle@x.com>"},
        {"\"Doe, John\" <jd@x.com>"},
        {"\"  Spaced  Out \"   <sp@x.com>"},
        {"\"\" <empty@x.com>"},
        {"\"a\\\"b\" <esc@x.com>"},
        {"J.R. Smith <jr@x.com>"},
        {"same@x.com <same@x.com>"},
        {"客户 <kh@x.com>"},
        {"Über <ÜBER@bücher.example>"},
        {"straße@x.com"},
        {"\xE3\x80\x80wide@x.com\xE3\x80\x80"},
        {"nb@x.com\xC2\xA0"},
        {"\xEF\xBB\xBF" "bom@x.com"},
        {"mid\xEF\xBB\xBF" "bom@x.com"},
        {"bad\xFF@x.com", false},
        {"\xC0\xAFover@x.com", false},
        {"cut <cut\xE5\xAE@x.com>", false},
        {"noat"},
        {"Name <noat>"},
        {"a@x.com, B@x.com; a@X.com"},
        {"team: g1@x.com, g2@x.com;"},
        {"name (note) <c@x.com>"},
        {"c@x.com (Note Name)"},
        {"\"Q\" <q@x.com> trailing"},
        {"x <y <z@x.com>"},
        {"über@bücher.example\nÜBER@BÜCHER.EXAMPLE\nstrasse@x.com\r\nSTRAßE@x.com\rStraße <STRASSE@X.COM>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());

        // The merge, from a contacts file holding the line.
        ASSERT_TRUE(writeFile(option("MailAddlinks.Bin"), kBom + c.text + "\r\n"));
        QByteArray merged = kBom;
        QSet<QString> seen;
        for (const QString &line : mt::compose::ReadLetterRollFile(option("MailAddlinks.Bin"))) {
            const QList<MailAddress> items = ParseAddressList(line);
            const QString key = items.isEmpty() ? QString() : TrimText(items.first().email).toUpper();
            if (key.isEmpty() || seen.contains(key))
                continue;
            seen.insert(key);
            const QString entry = MailAddressText(items.first());
            if (!TrimText(entry).isEmpty() && entry.contains(u'@'))
                merged += entry.toUtf8() + "\r\n";
        }
        TMailInputAdd service;
        service.GetMailAllNew();
        // Bytes: a decoded comparison would hide a character the decoder had to replace.
        EXPECT_EQ(readFile(option("LetterRoll.Bin")).toStdString(), merged.toStdString()) << "merge";
        ASSERT_TRUE(QFile::remove(option("LetterRoll.Bin")));
        if (!c.validUtf8 || c.text.contains('\n'))
            continue;

        // The sent-mail step, from one mail whose To field holds the text: each address
        // once, where its last occurrence stands.
        env.db().exec(QStringLiteral("DELETE FROM mail1; DELETE FROM mdfrom1;"));
        // A byte-order mark in the field itself, which the decoder would drop.
        addMail(env, 1, QString(), (c.text.startsWith(kBom) ? QString(QChar(0xFEFF)) : QString()) + QString::fromUtf8(c.text));
        QStringList sent;
        QSet<QString> keys;
        const QList<MailAddress> items = ParseAddressList(QString::fromUtf8(c.text));
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            const QString email = TrimText(it->email);
            if (email.contains(u'@') && !keys.contains(email.toUpper())) {
                keys.insert(email.toUpper());
                sent.prepend(mt::compose::AddressListLine(it->name, email));
            }
        }
        service.SetMailInputAddList(1);
        EXPECT_EQ(readFile(option("MailAddList.Bin")).toStdString(), sent.isEmpty() ? std::string() : lines(sent).toStdString())
            << "sent mail";
        QFile::remove(option("MailAddList.Bin"));
    }
}

// Sent mail is read in blocks of rows: a store of exactly whole blocks, and one that ends
// in a part of a block, give every mail once, in order, and an address met in two blocks
// once, in the form and place of its oldest mail.
TEST(AddressLists, SentMailAcrossReadingBlocksIsTakenWhole)
{
    Env env;
    TMailInputAdd service;
    int stored = 0;
    for (const int total : {1000, 2000, 2501}) {
        for (int d = 0; d < 10; ++d)
            env.db().exec(QStringLiteral("INSERT INTO mail%1 (\"MailID\", \"isSend\") SELECT g, 1 FROM generate_series(%2, %3) g "
                                         "WHERE g %% 10 = %1;"
                                         "INSERT INTO mdfrom%1 (\"MailID\", \"FromMail\", \"ToMail\", \"CC\") "
                                         "SELECT g, 'me@pop.example', 'u' || g || '@x.com', "
                                         "CASE WHEN g %% 997 = 0 THEN 'Late <U' || g / 997 || '@X.COM>' END "
                                         "FROM generate_series(%2, %3) g WHERE g %% 10 = %1;")
                              .arg(d)
                              .arg(stored + 1)
                              .arg(total)
                              .replace(QStringLiteral("%%"), QStringLiteral("%")));
        stored = total;
        QStringList expected;
        for (int id = total; id >= 1; --id)
            expected << QStringLiteral("u%1@x.com").arg(id);
        expected << QStringLiteral("me@pop.example");
        service.SetMailInputAddList(1);
        EXPECT_EQ(text(readFile(option("MailAddList.Bin"))), text(lines(expected))) << total << " sent mails";
    }
    EXPECT_FALSE(logText().contains(QStringLiteral("TMailInputAdd"))) << logText().toStdString();
}

TEST(AddressLists, SentMailListsWithoutIdsAreDroppedWithoutAQuery)
{
    Env env;
    addMail(env, 11, QStringLiteral("me@pop.example"), QStringLiteral("a@a.com"));
    // No database to ask: any query would fail and be logged.
    mt::db::closeAllPooled();
    const QByteArray dbName = qgetenv("MAILTARVO_DBNAME");
    qputenv("MAILTARVO_DBNAME", "mailtarvo_no_such_database");
    TMailInputAdd service;
    for (const QByteArray &content : {QByteArray("\r\n  \r\n\r\n"), QByteArray("abc\r\n-3\r\n0\r\n1.5\r\n"), QByteArray()}) {
        ASSERT_TRUE(writeFile(option("SendMail.Bin"), content));
        const qsizetype before = logText().size();
        service.SetMailInputAddList(0);
        EXPECT_FALSE(QFileInfo::exists(option("SendMail.Bin")));
        EXPECT_FALSE(QFileInfo::exists(option("SendMail.Bin.work")));
        EXPECT_FALSE(QFileInfo::exists(option("MailAddList.Bin")));
        EXPECT_FALSE(logText().mid(before).contains(QStringLiteral("TMailInputAdd"))) << logText().mid(before).toStdString();
    }
    // Nothing waiting: nothing happens at all.
    service.SetMailInputAddList(0);
    EXPECT_FALSE(QFileInfo::exists(option("MailAddList.Bin")));

    // Real ids while the database is away: they wait for the next run, which takes them.
    ASSERT_TRUE(writeFile(option("SendMail.Bin"), "11\r\n"));
    service.SetMailInputAddList(0);
    EXPECT_TRUE(logText().contains(QStringLiteral("TMailInputAdd.SetMailInputAddList --")));
    EXPECT_TRUE(QFileInfo::exists(option("SendMail.Bin.work")));
    ASSERT_TRUE(mt::compose::AppendSendMailBin(QStringLiteral("11")));   // sent again meanwhile
    mt::db::closeAllPooled();
    qputenv("MAILTARVO_DBNAME", dbName);
    service.SetMailInputAddList(0);
    EXPECT_FALSE(QFileInfo::exists(option("SendMail.Bin.work")));
    EXPECT_FALSE(QFileInfo::exists(option("SendMail.Bin")));
    EXPECT_EQ(text(readFile(option("MailAddList.Bin"))),
              text(lines({QStringLiteral("a@a.com"), QStringLiteral("me@pop.example")})));
}

TEST(AddressLists, IdsAppendedWhileTheListIsTakenAreNeverLost)
{
    Env env;
    constexpr int kThreads = 20, kPerThread = 40;
    QStringList inserts;
    for (int i = 1; i <= kThreads * kPerThread; ++i)
        inserts << QStringLiteral("INSERT INTO mail%1 (\"MailID\", \"isSend\") VALUES (%2, 1);"
                                  "INSERT INTO mdfrom%1 (\"MailID\", \"FromMail\", \"ToMail\") VALUES (%2, 'me@pop.example', 'u%2@t.com');")
                       .arg(i % 10)
                       .arg(i);
    env.db().exec(inserts.join(QString()));

    // Twenty senders append their ids while merges run one after another on workers.
    std::atomic<int> done{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([t, &done] {
            for (int k = 0; k < kPerThread; ++k) {
                EXPECT_TRUE(mt::compose::AppendSendMailBin(QString::number(t * kPerThread + k + 1)));
                QThread::msleep(2);   // senders spread over several merges
            }
            ++done;
        });
    int merges = 0;
    while (done < kThreads) {
        std::atomic<bool> finished{false};
        std::thread run([&finished] {
            TMailInputAdd s;
            s.SetMailInputAddList(0);
            s.GetMailAllNew();
            finished = true;
        });
        // The merge hands its lines to this (the main) thread.
        const bool ended = mt::test::pumpUntil([&] { return finished.load(); }, 60000);
        run.join();
        ASSERT_TRUE(ended);
        ++merges;
    }
    for (std::thread &s : senders)
        s.join();
    {
        TMailInputAdd s;
        s.SetMailInputAddList(0);
        s.GetMailAllNew();
    }
    RecordProperty("merges", merges);
    const QString list = text(readFile(option("LetterRoll.Bin")));
    EXPECT_TRUE(list.startsWith(QStringLiteral("<BOM>")));
    EXPECT_EQ(list.count(QStringLiteral("<BOM>")), 1);
    const QString body = u'\n' + list.mid(5);
    int missing = 0;
    for (int i = 1; i <= kThreads * kPerThread; ++i)
        if (!body.contains(QStringLiteral("\nu%1@t.com\r").arg(i)))
            ++missing;
    EXPECT_EQ(missing, 0);
    EXPECT_FALSE(QFileInfo::exists(option("SendMail.Bin")));
}

// The database server stops answering (its processes stopped, as a server gone from the
// network) while the sent mail is read through the cursor: the run ends within the bound
// with the outage in the log, the ids wait, and the next run takes them.
TEST(AddressLists, ADatabaseThatStopsAnsweringWhileTheSentMailIsReadEndsTheRun)
{
    mt::test::PrivateCluster cluster;
    ASSERT_TRUE(cluster.ok()) << "the private PostgreSQL cluster did not start";
    constexpr int kTimeoutSeconds = 2;
    mt::db::ConnectionDef def = mt::db::mailConnectionDef();
    for (auto &[k, v] : def.params)
        if (k == QLatin1String("connect_timeout"))
            v = QString::number(kTimeoutSeconds);
    mt::db::setConnectionDef(def);
    struct Restore
    {
        mt::test::PrivateCluster &cluster;
        ~Restore()
        {
            cluster.wake();
            mt::db::closeAllPooled();
            mt::db::setConnectionDef(mt::db::mailConnectionDef());
        }
    } restore{cluster};
    {
        Env env;
        addMail(env, 11, QStringLiteral("me@pop.example"), QStringLiteral("a@a.com"));
        // The rows of one shard pass a gate the test holds shut, so the read waits inside a FETCH.
        env.db().exec(QStringLiteral(
            "ALTER TABLE mdfrom1 RENAME TO mdfrom1_rows;"
            "CREATE FUNCTION gate() RETURNS boolean LANGUAGE plpgsql VOLATILE AS "
            "$$ BEGIN PERFORM pg_advisory_lock_shared(4242); PERFORM pg_advisory_unlock_shared(4242); RETURN true; END $$;"
            "CREATE VIEW mdfrom1 AS SELECT * FROM mdfrom1_rows WHERE gate();"));
        mt::db::Connection gate;
        gate.exec(QStringLiteral("SELECT pg_advisory_lock(4242)"));
        ASSERT_TRUE(writeFile(option("SendMail.Bin"), "11\r\n"));

        TMailInputAdd service;
        QElapsedTimer clock;
        std::atomic<bool> done{false};
        std::thread run([&] {
            service.SetMailInputAddList(0);
            done = true;
        });
        const bool waiting = mt::test::pumpUntil([&] {
            return env.db().scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'advisory' "
                                                  "AND query LIKE 'FETCH%'")) == QLatin1String("1");
        }, 30000);
        EXPECT_TRUE(waiting) << "the read never waited at the gate";
        EXPECT_TRUE(cluster.silence(true));   // no ASSERT while the run's thread is out
        clock.start();
        // The service writes its files in the main thread: the waits here run its events.
        const bool ended = mt::test::pumpUntil([&] { return done.load(); }, 2 * kTimeoutSeconds * 1000 + 6000);
        EXPECT_TRUE(ended) << "still reading from the silent server after " << clock.elapsed() << " ms";
        EXPECT_TRUE(cluster.wake());
        gate.exec(QStringLiteral("SELECT pg_advisory_unlock(4242)"));
        gate.release();
        mt::test::pumpUntil([&] { return done.load(); }, 30000);
        run.join();
        EXPECT_TRUE(logText().contains(QStringLiteral("TMailInputAdd.SetMailInputAddList --")));
        EXPECT_TRUE(QFileInfo::exists(option("SendMail.Bin.work")));
        EXPECT_FALSE(QFileInfo::exists(option("MailAddList.Bin")));

        mt::db::closeAllPooled();
        service.SetMailInputAddList(0);
        EXPECT_FALSE(QFileInfo::exists(option("SendMail.Bin.work")));
        EXPECT_EQ(text(readFile(option("MailAddList.Bin"))),
                  text(lines({QStringLiteral("a@a.com"), QStringLiteral("me@pop.example")})));
    }
}
