// Server detection against private resolvers: three dnsmasq on 127.0.0.2-4 with a query
// log, a known-server file of the test's own, resolvers that never answer.
#include "plugins/prefs/ServerDetect.h"
#include "tests/prefs/PrefsTestUtil.h"
#include "tests/support/Peers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using mt::test::DnsPeer;

namespace {

const QByteArray KnownRows =
    "@known.test mx.known-mail.test,imap.known.test,0,993,smtp.known.test,25,465,pop.known.test,0,995\n"
    "mx1.hosted.test mx2.hosted.test,imap.hosted.test,143,993,smtp.hosted.test,587,465,pop.hosted.test,110,995\n";

struct Detect : ::testing::Test
{
    QTemporaryDir dir;
    QString db;
    std::vector<std::unique_ptr<DnsPeer>> dns;

    void SetUp() override
    {
        db = dir.filePath(QStringLiteral("local.db"));
        prefstest::MakeLocalDb(db, KnownRows);
        DnsPeer::Options o;
        o.mx = {QStringLiteral("corp.test,mx1.hosted.test,10"), QStringLiteral("plain.test,mx.nowhere.test,10")};
        o.hostRecords = {QStringLiteral("mail.other.test,127.0.0.1")};
        for (const char *name : {"imap", "pop", "pop3", "smtp", "mail", "email"})
            o.hostRecords << QStringLiteral("%1.all.test,127.0.0.1").arg(QLatin1String(name));
        o.logQueries = true;
        for (const char *address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
            o.address = QString::fromLatin1(address);
            dns.push_back(std::make_unique<DnsPeer>(o));
            ASSERT_TRUE(dns.back()->ok()) << dns.back()->error().toStdString();
        }
    }

    QStringList resolvers() const
    {
        QStringList out;
        for (const auto &d : dns)
            out << d->resolver();
        return out;
    }

    // Questions the three resolvers were asked (the log of each is read up to now).
    int asked()
    {
        int n = 0;
        for (auto &d : dns)
            n += int(d->queriesAsked().size());
        return n;
    }

    ServerDetector detector(const QStringList &resolvers, const QString &reader = prefstest::Built(QStringLiteral("KnownServers"))) const
    {
        DetectSettings s;
        s.resolvers = resolvers;
        return ServerDetector(KnownServerList(db, reader), s);
    }
};

EMailServerList Hosts(const char *imap, const char *pop, const char *smtp)
{
    EMailServerList sl;
    sl.ImapAdds = QString::fromLatin1(imap);
    sl.PopAdds = QString::fromLatin1(pop);
    sl.SmtpAdds = QString::fromLatin1(smtp);
    return sl;
}

} // namespace

TEST_F(Detect, SourcesInTheirOrder)
{
    EMailServerList known;
    known.ImapAdds = QStringLiteral("imap.known.test");
    known.ImapPort = 0;
    known.SmtpAdds = QStringLiteral("smtp.known.test");
    known.PopAdds = QStringLiteral("pop.known.test");
    known.PopPort = 0;
    EMailServerList hosted = Hosts("imap.hosted.test", "pop.hosted.test", "smtp.hosted.test");
    hosted.SmtpPort = 587;

    struct Case
    {
        const char *address;
        EMailServerList expected;
        const char *source;
        bool dnsAsked;
    };
    const Case cases[] = {
        // The domain is in the file: its servers, and not one DNS question.
        {"u@known.test", known, "known", false},
        {" U@Known.Test ", known, "known", false},
        // The domain's MX host is in the file.
        {"u@corp.test", hosted, "mx", true},
        // Only "mail." resolves: the IMAP guess of rank 2, the POP guess of rank 3 and the
        // SMTP guess of rank 2, with the default ports.
        {"u@other.test", Hosts("mail.other.test", "mail.other.test", "mail.other.test"), "guess", true},
        // Everything resolves: the first guess of each kind.
        {"u@all.test", Hosts("imap.all.test", "pop.all.test", "smtp.all.test"), "guess", true},
        // An MX host the file does not know, and no guess resolves.
        {"u@plain.test", EMailServerList(), "none", true},
        // Nothing after "@": nothing to look up.
        {"user@", EMailServerList(), "none", false},
    };
    const ServerDetector d = detector(resolvers());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        asked();  // the log up to here
        const int before = asked();
        DetectTrace trace;
        const EMailServerList sl = d.GetMailServer(QString::fromLatin1(c.address), nullptr, &trace);
        EXPECT_EQ(sl, c.expected) << sl.ImapAdds.toStdString() << " " << sl.PopAdds.toStdString() << " "
                                  << sl.SmtpAdds.toStdString() << " " << sl.ImapPort << " " << sl.PopPort;
        EXPECT_EQ(trace.source, QString::fromLatin1(c.source));
        const int questions = asked() - before;
        if (c.dnsAsked) {
            EXPECT_GT(questions, 0);
            EXPECT_EQ(trace.resolvers.size(), 3);
        } else {
            EXPECT_EQ(questions, 0);
        }
    }
}

TEST_F(Detect, AResolverThatFindsSomeKindsLeavesTheRestToTheNext)
{
    // One resolver knows only the IMAP host, the other only the POP and SMTP hosts: in
    // whichever order they are asked, each fills in what the other left.
    std::vector<std::unique_ptr<DnsPeer>> split;
    QStringList both;
    for (const auto &[address, hosts] : {std::pair{"127.0.0.5", QStringList{QStringLiteral("imap.part.test,127.0.0.1")}},
                                         std::pair{"127.0.0.6", QStringList{QStringLiteral("pop.part.test,127.0.0.1"),
                                                                            QStringLiteral("smtp.part.test,127.0.0.1")}}}) {
        DnsPeer::Options o;
        o.address = QString::fromLatin1(address);
        o.hostRecords = hosts;
        split.push_back(std::make_unique<DnsPeer>(o));
        ASSERT_TRUE(split.back()->ok()) << split.back()->error().toStdString();
        both << split.back()->resolver();
    }
    DetectTrace trace;
    const EMailServerList sl = detector(both).GetMailServer(QStringLiteral("u@part.test"), nullptr, &trace);
    EXPECT_EQ(sl, Hosts("imap.part.test", "pop.part.test", "smtp.part.test"))
        << sl.ImapAdds.toStdString() << " " << sl.PopAdds.toStdString() << " " << sl.SmtpAdds.toStdString();
    EXPECT_EQ(trace.source, QStringLiteral("guess"));
}

TEST_F(Detect, EmptyDomainStartsNoLookupAtAll)
{
    // A reader that notes every start: "user@" must not even ask the file.
    const QString reader = dir.filePath(QStringLiteral("reader.sh"));
    const QString calls = dir.filePath(QStringLiteral("calls"));
    ASSERT_TRUE(mt::test::writeFile(reader, ("#!/bin/sh\necho \"$@\" >> '" + calls + "'\nexit 1\n").toUtf8()));
    QFile::setPermissions(reader, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const ServerDetector d = detector(resolvers(), reader);
    asked();
    EXPECT_EQ(d.GetMailServer(QStringLiteral("user@")), EMailServerList());
    EXPECT_FALSE(QFile::exists(calls));
    EXPECT_EQ(asked(), 0);
    // The same reader is asked for a real domain (the stub itself works).
    d.GetMailServer(QStringLiteral("u@known.test"));
    EXPECT_TRUE(QFile::exists(calls));
}

TEST_F(Detect, NoResolverAnswersAfterTwoRoundsNotNine)
{
    // Nine resolvers that take every question and never answer.
    std::vector<std::unique_ptr<QUdpSocket>> silent;
    QStringList quiet;
    for (int i = 0; i < 9; ++i) {
        silent.push_back(std::make_unique<QUdpSocket>());
        ASSERT_TRUE(silent.back()->bind(QHostAddress::LocalHost, 0));
        quiet << QStringLiteral("127.0.0.1:%1").arg(silent.back()->localPort());
    }
    auto questions = [&] {
        QList<int> asked;
        for (const auto &s : silent) {
            int n = 0;
            while (s->hasPendingDatagrams()) {
                s->receiveDatagram();
                ++n;
            }
            asked << n;
        }
        return asked;
    };
    const ServerDetector d = detector(quiet);
    QElapsedTimer t;
    t.start();
    DetectTrace trace;
    const EMailServerList sl = d.GetMailServer(QStringLiteral("u@other.test"), nullptr, &trace);
    const qint64 ms = t.elapsed();
    EXPECT_EQ(sl, EMailServerList());  // empty hosts, default ports
    EXPECT_TRUE(trace.resolvers.isEmpty());
    // The nine are asked together, each twice: two rounds of 1.5 s each run to their time-out.
    EXPECT_GE(ms, 2900);
    EXPECT_EQ(questions(), QList<int>(9, 2));

    // A cancel once the first round is out ends the wait: no second round. (Only this
    // thread looks at the sockets while the detection runs.)
    std::atomic<bool> cancel{false};
    std::thread stopper([&] {
        const bool asked = mt::test::waitFor([&] {
            for (const auto &s : silent)
                if (!s->hasPendingDatagrams())
                    return false;
            return true;
        }, 60000);
        cancel.store(true);
        EXPECT_TRUE(asked);
    });
    d.GetMailServer(QStringLiteral("u@other.test"), &cancel);
    stopper.join();
    EXPECT_EQ(questions(), QList<int>(9, 1)) << "no second round after the cancel";
}
