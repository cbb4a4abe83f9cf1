// The IMAP replay pass beside a bare Python imaplib client doing the same commands on one
// connection. N mails of a private Dovecot's INBOX (STARTTLS on loopback) are moved locally
// to Trash and one replay pass carries the moves to the server; then Python's imaplib, one
// STARTTLS session, moves them back with the same commands a move takes (SELECT, UID FETCH
// of the header with its Message-ID compared, UID COPY, SELECT, UID STORE \Deleted, UID
// EXPUNGE). Prints ms per move of each from one run, their ratio, and the logins the pass
// made at the server (Dovecot's log).
// Needs the test cluster (PGHOST). Usage: bench_replay [N=500]
#include "Public/accounts/MailServers.h"
#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"
#include "Public/reception/ImapReception.h"
#include "Public/reception/ImapWorkList.h"
#include "platform/mail/ImapClient.h"
#include "platform/mail/TlsPolicy.h"
#include "tests/support/Peers.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <thread>

namespace {

QByteArray message(int i)
{
    return QStringLiteral("From: \"Sender\" <sender@example.com>\r\n"
                          "To: alice@example.com\r\n"
                          "Subject: replay %1\r\n"
                          "Date: Tue, 01 Dec 2026 10:00:00 +0800\r\n"
                          "Message-ID: <replay-%1@example.com>\r\n"
                          "MIME-Version: 1.0\r\n"
                          "Content-Type: text/plain; charset=utf-8\r\n"
                          "\r\n"
                          "正文 %1\r\n")
        .arg(i)
        .toUtf8();
}

// The same commands as a move of the replay, from Trash back to INBOX, on one connection.
const char *kPython = R"(
import imaplib, re, ssl, sys, time
port, ca, n = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
t0 = time.time()
m = imaplib.IMAP4('127.0.0.1', port)
m.starttls(ssl.create_default_context(cafile=ca))
m.login('alice', 'alicepw')
m.xatom('ID', '("name" "bench")')
m.select('Trash')
t, d = m.uid('SEARCH', 'ALL')
uids = d[0].split()
for uid in uids:
    m.select('Trash')
    t, d = m.uid('FETCH', uid, '(BODY.PEEK[HEADER])')
    mid = re.search(rb'Message-ID: *(<[^>]*>)', d[0][1], re.I)
    assert mid
    t, d = m.uid('COPY', uid, 'INBOX')
    assert t == 'OK'
    m.select('Trash')
    m.uid('STORE', uid, '+FLAGS.SILENT', '(\\Deleted)')
    m.uid('EXPUNGE', uid)
m.logout()
print(len(uids), time.time() - t0)
)";

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, atoi(argv[1])) : 500;
    if (!mt::test::serverAvailable()) {
        std::fprintf(stderr, "no PostgreSQL on port 5433 (PGHOST)\n");
        return 1;
    }
    mt::test::TestDb db;
    QTemporaryDir folder;
    SetExePathForTesting(folder.path() + QStringLiteral("/"));
    mt::test::DovecotPeer dovecot;
    if (!dovecot.ok()) {
        std::fprintf(stderr, "Dovecot: %s\n", qPrintable(dovecot.error()));
        return 1;
    }
    dovecot.addUser(QStringLiteral("alice"), QStringLiteral("alicepw"));
    mt::mail::setExtraCaFile(dovecot.caFile());
    QList<QByteArray> messages;
    for (int i = 1; i <= n; ++i)
        messages << message(i);
    dovecot.addMessages(QStringLiteral("alice"), messages);
    db.exec(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "PassWord", "Ispop", "IsUse",
               "Status", "Imapadd", "Imapssl", "ImapPort", "RecGB", "isTarvo") VALUES (21, 21, 'alice', '%1', 0, 0, 0,
               '127.0.0.1', 0, %2, 0, 2))")
                .arg(EncryptStr(QStringLiteral("alicepw")))
                .arg(dovecot.imapPort()));

    // The folders mirrored and each message stored as the decoder records it.
    MailServer server;
    mt::mail::ImapClient client;
    QList<QPair<quint32, QByteArray>> items;  // UID, Message-ID
    try {
        if (!ReadMailServerById(21, server))
            throw std::runtime_error("no account");
        Setimap(client, server);
        client.open();
        mt::reception::GetImapFolder(21, client);
        mt::reception::SetImapFolderAll(21);
        client.select(QStringLiteral("INBOX"));
        const QRegularExpression id(QStringLiteral("Message-ID: *(<[^>]*>)"), QRegularExpression::CaseInsensitiveOption);
        client.uidFetchEach(QStringLiteral("1:*"), "BODY.PEEK[HEADER]", [&](const mt::mail::ImapFetchItem &it) {
            items.append({it.uid, id.match(QString::fromUtf8(it.body)).captured(1).toUtf8()});
        });
        client.close();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "setting up: %s\n", e.what());
        return 1;
    }
    const QString inbox = db.scalar("SELECT iid FROM emaildirimap WHERE dirpopid = 21 AND sdirname = 'INBOX'");
    QStringList rows;
    for (int i = 0; i < items.size(); ++i)
        rows << QStringLiteral("(%1, '%2', '%3', 21, -5, '2026-12-01 10:00:00', %4)")
                    .arg(i + 1)
                    .arg(items[i].first)
                    .arg(QString::fromUtf8(items[i].second))
                    .arg(inbox);
    db.exec("INSERT INTO mulid (\"MailID\", \"UIDL\", \"MessageID\", popid, folderid, msenddate, uidiid) VALUES " + rows.join(','));
    db.exec(QStringLiteral("INSERT INTO imapworklist (mailid, oldpop, oldpoptype, newpop, newpoptype, oldboxid, newboxid, listtype) "
                           "SELECT g, 21, 0, 21, 0, -5, -10, 0 FROM generate_series(1, %1) g ORDER BY g")
                .arg(items.size()));

    const qsizetype loginsBefore = dovecot.logins(QStringLiteral("imap"), QStringLiteral("alice")).size();
    mt::reception::ImapReplay replay;
    QElapsedTimer t;
    t.start();
    // On a thread of its own, as the replay form runs it on the worker pool.
    std::optional<mt::reception::ImapReplayFigures> f;
    std::thread pass([&] { f = replay.DoSynMail(); });
    pass.join();
    const double passMs = double(t.nsecsElapsed()) / 1e6;
    if (!f || f->marked != int(items.size())) {
        std::fprintf(stderr, "the pass marked %d of %d moves\n", f ? f->marked : -1, int(items.size()));
        return 1;
    }
    // A login line may reach the log a moment after the client saw it.
    mt::test::waitFor([&] { return dovecot.logins(QStringLiteral("imap"), QStringLiteral("alice")).size() > loginsBefore; },
                      5000);
    const qsizetype logins = dovecot.logins(QStringLiteral("imap"), QStringLiteral("alice")).size() - loginsBefore;

    int rc = -1;
    QString err;
    const QByteArray out = mt::test::runPython(QString::fromUtf8(kPython),
                                               {QString::number(dovecot.imapPort()), dovecot.caFile(), QString::number(n)},
                                               &rc, &err, 600000);
    const QList<QByteArray> said = out.trimmed().split(' ');
    if (rc != 0 || said.size() != 2 || said[0].toInt() != items.size()) {
        std::fprintf(stderr, "python: %s %s\n", out.constData(), qPrintable(err));
        return 1;
    }
    const double pythonMs = said[1].toDouble() * 1000;
    const double perMove = passMs / double(items.size()), perPython = pythonMs / double(items.size());
    std::printf("bench_replay_moves: %d\n", int(items.size()));
    std::printf("bench_replay_logins: %lld\n", static_cast<long long>(logins));
    std::printf("bench_replay_ms_per_move: %.2f ms\n", perMove);
    std::printf("python_imaplib_ms_per_move: %.2f ms\n", perPython);
    std::printf("bench_replay_ratio_to_python: %.2f\n", perMove / perPython);
    return 0;
}
