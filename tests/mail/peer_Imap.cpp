// IMAP client against a real Dovecot, checked on the server side with Python's imaplib.
#include "Public/reception/ImapUtf7.h"
#include "Public/accounts/MailServers.h"
#include "platform/mail/ImapClient.h"
#include "tests/support/DovecotClient.h"
#include "tests/support/Peers.h"

#include <QSet>
#include <QTemporaryDir>
#include <thread>
#include <gtest/gtest.h>

using namespace mt::mail;
using mt::test::DovecotPeer;

namespace {

// Builds the DovecotPeer once, on first call, and every test in the file shares it. Users added by
// later tests stay on the same server. The function is also the template argument of the ImapTest
// fixture.
DovecotPeer *peer()
{
    static DovecotPeer *p = [] {
        auto *d = new DovecotPeer;
        d->addUser(QStringLiteral("alice"), QStringLiteral("alicepw"));
        return d;
    }();
    return p;
}

// Runs Python code with an imaplib session "m" logged in as user; returns its stdout.
QString serverSide(const QString &user, const QString &code)
{
    // rc starts at -1, so a runPython that never reports an exit code still fails the check below.
    int rc = -1;
    QString err;
    // The script logs in with the fixed password "pw", so only users created with that password
    // (dave, erin) can be inspected. Host, port and user reach the script through sys.argv.
    const QByteArray out = mt::test::runPython(
        QStringLiteral("import imaplib,sys\nm=imaplib.IMAP4(sys.argv[1],int(sys.argv[2]))\nm.login(sys.argv[3],'pw')\n") + code,
        {peer()->host(), QString::number(peer()->imapPort()), user}, &rc, &err);
    // A failure here is recorded but does not stop the test, so the caller's comparison still
    // runs.
    EXPECT_EQ(rc, 0) << err.toStdString();
    // trimmed drops the newline that print adds.
    return QString::fromUtf8(out).trimmed();
}

using ImapTest = mt::test::DovecotClientTest<peer, &DovecotPeer::imapPort, &DovecotPeer::imapsPort>;

} // namespace

TEST_F(ImapTest, LoginOnEachPortKindAndTlsFailures)
{
    // The same account logs in with no TLS, with STARTTLS and with implicit TLS. Each mode uses a
    // new client.
    for (TlsMode mode : {TlsMode::None, TlsMode::StartTls, TlsMode::Implicit}) {
        ImapClient c;
        c.setSettings(settings(mode));
        ASSERT_NO_THROW(c.open()) << int(mode);
        EXPECT_TRUE(c.hasCapability(QStringLiteral("UIDPLUS"))) << "capabilities are read after login";
        EXPECT_NO_THROW(c.id());
        c.noop();
        c.close();
    }
    ImapClient wrong;
    // A wrong password over STARTTLS is refused by the server. That gives a MailError of kind
    // Server carrying the server's NO reply.
    wrong.setSettings(settings(TlsMode::StartTls, QStringLiteral("alice"), QStringLiteral("bad")));
    try {
        wrong.open();
        // FAIL() is reached only if open() returns normally.
        FAIL();
    } catch (const MailError &e) {
        EXPECT_EQ(e.kind(), MailErrorKind::Server);
        EXPECT_TRUE(e.text().contains(QLatin1String("NO"))) << e.what();
    }

    QTemporaryDir other;
    mt::test::TestCa otherCa(other.path());
    // Adds a freshly made CA that did not sign the server's certificate. After this call, both TLS
    // modes below are expected to fail verification.
    setExtraCaFile(otherCa.caFile());
    for (TlsMode mode : {TlsMode::StartTls, TlsMode::Implicit}) {
        ImapClient c;
        c.setSettings(settings(mode));
        try {
            c.open();
            FAIL();
        } catch (const MailError &e) {
            EXPECT_EQ(e.kind(), MailErrorKind::Tls);
            EXPECT_TRUE(e.text().contains(QLatin1String("localhost"))) << e.what();
        }
        QString err;
        // OpenImap reports the same failure as false plus a text starting with the account prefix,
        // instead of throwing.
        EXPECT_FALSE(OpenImap(c, 0, &err));
        EXPECT_TRUE(err.startsWith(QLatin1String("ConnImapServer1 -- alice -- "))) << err.toStdString();
    }
}

TEST_F(ImapTest, ListSelectFetchCopyAppendExpunge)
{
    peer()->addUser(QStringLiteral("dave"), QStringLiteral("pw"));
    // m1 has a body line starting with ".", and m2 has a raw 8-bit body. Both must come back
    // unchanged.
    const QByteArray m1 = "From: x@example.test\r\nSubject: one\r\n\r\n.dot line\r\nbody\r\n";
    const QByteArray m2 = "From: x@example.test\r\nSubject: two\r\n\r\n\xe4\xb8\xad\xe6\x96\x87\r\n";
    peer()->addMessage(QStringLiteral("dave"), m1);
    peer()->addMessage(QStringLiteral("dave"), m2);

    ImapClient c;
    c.setSettings(settings(TlsMode::StartTls, QStringLiteral("dave"), QStringLiteral("pw")));
    ASSERT_TRUE(OpenImap(c, 0));

    const QList<ImapMailbox> boxes = c.list();
    QStringList names;
    for (const ImapMailbox &b : boxes) {
        names << b.name;
        // Sent must carry the \Sent attribute and report "/" as its hierarchy delimiter.
        if (b.name == QLatin1String("Sent")) {
            EXPECT_TRUE(b.hasAttribute(QStringLiteral("\\Sent")));
            EXPECT_EQ(b.delimiter, QStringLiteral("/"));
        }
    }
    EXPECT_TRUE(names.contains(QStringLiteral("INBOX")));
    EXPECT_TRUE(names.contains(QStringLiteral("Trash")));

    const ImapSelectInfo info = c.select(QStringLiteral("INBOX"));
    EXPECT_EQ(info.exists, 2);
    EXPECT_GT(info.uidValidity, 0u);
    // fetchUids gives the UID and flags of each message in the mailbox just selected.
    const QList<ImapFetchItem> items = c.fetchUids();
    ASSERT_EQ(items.size(), 2);
    QList<QByteArray> bodies;
    for (const ImapFetchItem &it : items) {
        EXPECT_GT(it.uid, 0u);
        EXPECT_FALSE(it.flags.contains(QStringLiteral("\\Seen")));
        bodies << c.uidFetchMessage(it.uid);
    }
    // The bodies are compared as sets, so the check does not depend on which UID holds which
    // message.
    EXPECT_EQ(QSet<QByteArray>(bodies.begin(), bodies.end()), (QSet<QByteArray>{m1, m2})) << "BODY.PEEK[] is byte-exact";
    // A read-only select on the server side leaves flags alone. UNSEEN returns the sequence
    // numbers "1 2" only if neither fetch set \Seen.
    EXPECT_EQ(serverSide(QStringLiteral("dave"),
                         QStringLiteral("m.select('INBOX',readonly=True)\nprint(m.search(None,'UNSEEN')[1][0].decode())")),
              QStringLiteral("1 2")) << "fetching left the messages unseen";

    const quint32 uid1 = items[0].uid;
    // The COPYUID data echoes the source UID and names the new UID in Trash.
    const ImapCopyUid copy = c.uidCopy(QString::number(uid1), QStringLiteral("Trash"));
    EXPECT_TRUE(copy.valid);
    EXPECT_EQ(copy.sourceUids, QString::number(uid1));
    EXPECT_FALSE(copy.destUids.isEmpty());

    const QByteArray appended = "From: y@example.test\r\nSubject: appended\r\n\r\nline\r\n";
    // The appended message is given \Seen. Its APPENDUID is a single UID here, so destUids
    // converts straight to a number.
    const ImapCopyUid app = c.append(QStringLiteral("Sent"), appended, {QStringLiteral("\\Seen")});
    EXPECT_TRUE(app.valid);
    c.select(QStringLiteral("Sent"));
    EXPECT_EQ(c.uidFetchMessage(app.destUids.toUInt()), appended);
    // Trash holds only the copied message, so UID SEARCH ALL there prints exactly copy.destUids.
    EXPECT_EQ(serverSide(QStringLiteral("dave"),
                         QStringLiteral("m.select('Trash',readonly=True)\nprint(m.uid('SEARCH',None,'ALL')[1][0].decode())")),
              copy.destUids);

    c.select(QStringLiteral("INBOX"));
    // Marks the message \Deleted without an untagged reply. UID EXPUNGE then removes only uid1,
    // leaving the other message's UID as the sole result.
    c.uidStore(QString::number(uid1), QStringLiteral("+FLAGS.SILENT"), {QStringLiteral("\\Deleted")});
    c.uidExpunge(QString::number(uid1));
    EXPECT_EQ(serverSide(QStringLiteral("dave"),
                         QStringLiteral("m.select('INBOX',readonly=True)\nprint(m.uid('SEARCH',None,'ALL')[1][0].decode())")),
              QString::number(items[1].uid)) << "only the expunged UID is gone";
    // A UID set containing ") (" is rejected with a MailError instead of being sent.
    EXPECT_THROW(c.uidStore(QStringLiteral("1) (x"), QStringLiteral("+FLAGS"), {}), MailError) << "no command text from outside";
    EXPECT_THROW(c.select(QStringLiteral("NoSuchBox")), MailError);
    // Neither refusal above closes the session.
    EXPECT_TRUE(c.isConnected());
}

TEST_F(ImapTest, CreateRenameDeleteThroughTheCodec)
{
    peer()->addUser(QStringLiteral("erin"), QStringLiteral("pw"));
    ImapClient c;
    c.setSettings(settings(TlsMode::Implicit, QStringLiteral("erin"), QStringLiteral("pw")));
    // Opens over implicit TLS with ImapOpen and the prefix "test ".
    ASSERT_TRUE(ImapOpen(c, QStringLiteral("test ")));
    const QString name = TclImapUtf7Encoder::Encode(QString::fromUtf8("日本語/子"));
    // The expected encoded text is fixed, and the "/" is kept literal between the two encoded
    // parts.
    ASSERT_EQ(name, QStringLiteral("&ZeVnLIqe-/&W1A-"));
    c.createMailbox(name);
    // Prints the last space-separated field of each LIST line with its quotes removed, which is
    // the mailbox name as the server sent it.
    const QString listCode = QStringLiteral("for l in m.list()[1]: print(l.decode().rsplit(' ',1)[1].strip('\"'))");
    QStringList server = serverSide(QStringLiteral("erin"), listCode).split(QLatin1Char('\n'));
    EXPECT_TRUE(server.contains(name)) << server.join(QLatin1Char(',')).toStdString();

    // The new name adds a blank and "&" characters, which the encoder has to escape.
    const QString renamed = TclImapUtf7Encoder::Encode(QString::fromUtf8("日本語/子 & R&D"));
    c.renameMailbox(name, renamed);
    server = serverSide(QStringLiteral("erin"), listCode).split(QLatin1Char('\n'));
    EXPECT_FALSE(server.contains(name));
    bool found = false;
    // Decoding each name from the client's own LIST must give back the original text, checking the
    // codec in both directions.
    for (const ImapMailbox &b : c.list())
        if (TclImapUtf7Encoder::Decode(b.name) == QString::fromUtf8("日本語/子 & R&D"))
            found = true;
    EXPECT_TRUE(found);

    c.deleteMailbox(renamed);
    server = serverSide(QStringLiteral("erin"), listCode).split(QLatin1Char('\n'));
    // After the delete, no server name contains the encoded child segment.
    for (const QString &s : server)
        EXPECT_FALSE(s.contains(QLatin1String("&W1A-"))) << s.toStdString();
    try {
        // Deleting the same mailbox a second time is refused by the server.
        c.deleteMailbox(renamed);
        FAIL();
    } catch (const MailError &e) {
        EXPECT_EQ(e.kind(), MailErrorKind::Server);
    }
}

TEST_F(ImapTest, ClientMovesBetweenThreads)
{
    ImapClient c;
    ServerSettings s = settings(TlsMode::StartTls);
    s.autoReconnect = true;
    c.setSettings(s);
    c.open();
    c.select(QStringLiteral("INBOX"));
    // Each thread is joined before the next use, so the client is used from three threads in turn
    // but never from two at once.
    std::thread([&] { EXPECT_NO_THROW(c.noop()); }).join();
    std::thread([&] { EXPECT_NO_THROW(c.list()); }).join();
    EXPECT_NO_THROW(c.noop());
}
