#pragma once
// Real mail peers on loopback for tests: Dovecot (IMAP/POP3), the SMTP peer
// (python3-aiosmtpd) and dnsmasq for MX answers. Each starts in its constructor on free
// ports under a private temporary folder and stops in its destructor; ok()/error() tell
// whether it came up.
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace mt::test {

quint16 freeTcpPort();
quint16 freeUdpPort();
// True once something accepts TCP connections on address:port.
bool waitForPort(quint16 port, int timeoutMs = 10000, const QString &address = QStringLiteral("127.0.0.1"));
// Debian's own interpreter (has python3-aiosmtpd), never a pyenv shim.
QString systemPython();
// Runs python code (-c) with arguments; returns stdout, sets exitCode, stderr into err.
QByteArray runPython(const QString &code, const QStringList &args = {}, int *exitCode = nullptr,
                     QString *err = nullptr, int timeoutMs = 60000);

// A CA and a server certificate for localhost/127.0.0.1 (tests/peers/test_ca.sh); extraSan
// ("IP:127.0.0.5") names the server once more.
class TestCa
{
public:
    explicit TestCa(const QString &dir, const QString &extraSan = {});
    bool ok() const { return m_ok; }
    QString caFile() const { return m_dir + QStringLiteral("/ca.crt"); }
    QString certFile() const { return m_dir + QStringLiteral("/server.crt"); }
    QString keyFile() const { return m_dir + QStringLiteral("/server.key"); }

private:
    QString m_dir;
    bool m_ok = false;
};

// A peer that runs as a child process of the test on a loopback port, with a temporary
// folder of its own; the process is stopped before the folder goes.
class ProcessPeer
{
public:
    ProcessPeer(const ProcessPeer &) = delete;
    ProcessPeer &operator=(const ProcessPeer &) = delete;

    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }

protected:
    ProcessPeer() = default;
    explicit ProcessPeer(const QString &dirTemplate) : m_dir(dirTemplate) {}
    ~ProcessPeer();

    QTemporaryDir m_dir;
    QProcess m_proc;
    quint16 m_port = 0;
    bool m_ok = false;
    QString m_error;
};

class DovecotPeer
{
public:
    struct Options
    {
        QString address = QStringLiteral("127.0.0.1"); // any 127.0.0.x (in the certificate too)
        quint16 imapsPort = 0;  // 0: free ports; 993/995 need root
        quint16 popsPort = 0;
        quint16 popPort = 0;    // e.g. the port of a server this one replaces
        // Offered: STARTTLS/STLS on the plain ports, logins also without it; LoginInTls: no
        // login before STARTTLS (for a client whose address is not the server's, so give an
        // address of its own); None: no TLS at all, no TLS ports (imapsPort()/popsPort() 0).
        enum class Tls { Offered, LoginInTls, None } tls = Tls::Offered;
    };
    DovecotPeer() : DovecotPeer(Options()) {}
    explicit DovecotPeer(const Options &options);
    ~DovecotPeer();
    DovecotPeer(const DovecotPeer &) = delete;
    DovecotPeer &operator=(const DovecotPeer &) = delete;

    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    QString host() const { return m_address; }
    quint16 imapPort() const { return m_imap; }
    quint16 imapsPort() const { return m_imaps; }
    quint16 popPort() const { return m_pop; }
    quint16 popsPort() const { return m_pops; }
    QString caFile() const { return m_ca->caFile(); }
    QString certFile() const { return m_ca->certFile(); }
    QString dir() const { return m_dir.path(); }
    QString log() const;
    // The log's login lines of one protocol ("pop3", "imap") for user, logged in as "user" or
    // "user@domain". Dovecot writes its log through a process of its own: a login a client
    // has seen may reach the file a moment later, so wait for the count before reading it.
    QStringList logins(const QString &protocol, const QString &user) const;

    // passwd-file user (the password may hold blanks and "+", not ":").
    void addUser(const QString &name, const QString &password);
    // Drops a message file into the user's Maildir folder ("INBOX" or "A/B" in the
    // server's modified UTF-7 names); seen puts it under cur/ with the S flag.
    void addMessage(const QString &user, const QByteArray &bytes, const QString &folder = QStringLiteral("INBOX"),
                    bool seen = false);
    void addMessages(const QString &user, const QList<QByteArray> &messages, const QString &folder = QStringLiteral("INBOX"),
                     bool seen = false);
    // Gives a folder a new UIDVALIDITY (doveadm), as a server migration does.
    bool setUidValidity(const QString &user, const QString &folder, quint32 value);
    // Back to a server just started (no users, no mail, an empty log) without a restart, for
    // the next test of a program sharing it: waits until no mail session of the last test is
    // left, so none writes into the new one's mail. false (error() says why) if one stays.
    bool clear(int timeoutMs = 30000);
    // The server a test program shares between its tests, emptied (clear()) for the next one;
    // started afresh when there is none yet or the last test left it stopped or busy.
    static DovecotPeer *shared(std::unique_ptr<DovecotPeer> &slot);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TestCa> m_ca;
    QString m_address;
    quint16 m_imap = 0, m_imaps = 0, m_pop = 0, m_pops = 0;
    bool m_ok = false;
    bool m_started = false;
    QString m_error;
    int m_counter = 0;
};

class SmtpPeer : public ProcessPeer
{
public:
    enum class Mode { Plain, StartTls, Tls };
    struct Options
    {
        Mode mode = Mode::Plain;
        QStringList auth = {};   // "user:password" entries; AUTH required when not empty
        QStringList rejectRcpt = {}; // these recipients get a 550
        bool dropOnData = false; // drop the connection when the message data is complete
        bool dropAfterMail = false; // drop the connection on MAIL FROM
        QString dataReply = {};  // answer to the complete data instead of 250 (e.g. "554 ...")
        QString noopText = {};   // answer to NOOP instead of "250 OK"
        bool authOnlyInTls = false; // StartTls: AUTH offered and taken only after STARTTLS
        bool holdFirstData = false; // the answer to the first message's final dot waits for releaseHeld()
        // The first message is kept, but the answer to its final dot never comes: the
        // connection closes at once, or (lateFirstAnswerMs > 0) the answer comes that late.
        bool dropAfterFirstDot = false;
        int lateFirstAnswerMs = 0;
    };
    struct Message
    {
        QString mailFrom;
        QStringList rcptTos;
        QString authLogin;
        bool tls = false;
        QByteArray data;         // exactly as received, dot-stuffing removed
        double time = 0;         // seconds since the epoch when the data was complete
    };

    SmtpPeer() : SmtpPeer(Options()) {}
    explicit SmtpPeer(const Options &options);

    QString caFile() const { return m_ca->caFile(); }
    QString certFile() const { return m_ca->certFile(); }
    QList<Message> messages() const;
    bool waitForMessages(int count, int timeoutMs = 10000) const;
    // Sessions so far (clients that greeted with EHLO or HELO).
    int sessions() const;
    // One entry per AUTH command: "tls" or "plain" (whether the connection was encrypted).
    QStringList authCommands() const;
    // Messages answered with Options::dataReply.
    int rejectedMessages() const;
    // Options::holdFirstData: the first message is complete and its answer waits.
    bool holding() const;
    // Lets the held answer go (the message is recorded then).
    bool releaseHeld() const;

private:
    QStringList recordLines(const QString &name) const;
    std::unique_ptr<TestCa> m_ca;
};

class DnsPeer : public ProcessPeer
{
public:
    struct Options
    {
        QString address = QStringLiteral("127.0.0.1"); // any 127.0.0.x
        QStringList mx = {};          // "domain,mailhost,preference" (dnsmasq --mx-host)
        QStringList hostRecords = {}; // "name,ipv4" (dnsmasq --host-record)
        bool logQueries = false;      // keep a log of the questions asked (queriesAsked)
    };
    // mx entries: "domain,mailhost,preference" (dnsmasq --mx-host).
    explicit DnsPeer(const QStringList &mx);
    explicit DnsPeer(const Options &options);

    QString address() const { return m_address; }
    // "127.0.0.x:port", the resolver entry form.
    QString resolver() const { return QStringLiteral("%1:%2").arg(m_address).arg(m_port); }
    // The questions asked so far ("query[A] name from ..." lines of the log), with
    // logQueries. A marker question of its own shows where the log stands; it is left out.
    QStringList queriesAsked();

private:
    void start(const Options &o);
    QString m_address = QStringLiteral("127.0.0.1");
    QByteArray m_log;
    int m_markers = 0;
};

// tests/peers/hostile_server.py: a POP3, IMAP or SMTP server that misbehaves as the
// scenario says (the script lists them), recording every byte clients send it.
class HostileServer : public ProcessPeer
{
public:
    explicit HostileServer(const QString &scenario);

    // Everything clients sent so far, all connections in arrival order.
    QByteArray received() const;
    // Connections taken so far, and those the server is done with (all of each recorded).
    int connectionsTaken() const;
    int connectionsServed() const;
    // Logins clients tried so far: POP3 PASS, IMAP LOGIN and AUTHENTICATE, SMTP AUTH commands.
    int logins() const;

private:
    QString recordPath() const { return m_dir.path() + QStringLiteral("/received"); }
};

// tests/peers/imap_no_uidplus.py: a proxy in front of an IMAP server that hides UIDPLUS
// (no capability, no COPYUID/APPENDUID codes), as servers without the extension answer, and
// can lose the answers of chosen commands (the server carries them out, the client's
// connection closes before it hears back).
class ImapProxy : public ProcessPeer
{
public:
    struct Options
    {
        bool hideUidplus = true;
        QStringList dropAnswers = {};  // "VERB" or "VERB:N": lose the first N answers (default 1)
        int unavailableLogins = 0;     // the first N LOGINs answered "NO [UNAVAILABLE]" by the proxy
    };
    ImapProxy(quint16 serverPort, const Options &options);

    // Verbs of the commands clients sent so far, in order ("COPY" for "UID COPY").
    QStringList commands() const;
};

class NoUidplusProxy : public ImapProxy
{
public:
    explicit NoUidplusProxy(quint16 serverPort) : ImapProxy(serverPort, Options()) {}
};

// tests/peers/ea_server.py: the enterprise address-book server, TLS with its own test CA,
// serving each connection with the scenario last given (see the script for the steps).
class EaBookServer : public ProcessPeer
{
public:
    EaBookServer();

    QString caFile() const { return m_ca->caFile(); }
    // The scenario's steps (JSON objects) for the connections from now on.
    void setScenario(const QByteArray &stepsJsonArray);
    // TCP connections accepted so far, and the bytes each one's client sent after the handshake.
    int connections() const;
    QByteArray received(int connection) const;
    // Whether the server is done with that connection (the client went or the handshake failed).
    bool ended(int connection) const;

private:
    std::unique_ptr<TestCa> m_ca;
};

} // namespace mt::test
