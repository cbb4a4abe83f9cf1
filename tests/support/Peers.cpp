/*
 * Starts and controls the external peers for network tests: a test certificate authority made by a
 * shell script, Dovecot through a control script, dnsmasq for DNS, and Python scripts for SMTP, a
 * hostile server, an IMAP proxy and an address-book server. Each peer keeps an ok flag and error
 * text. Tests observe a peer mostly through the files it writes under its temporary folder
 * (records, logs, markers), not through pipes. Ports come from the system as free ports, and a
 * peer that fails to start is retried on new ones. Every wait goes through scaledMs.
 */
#include "tests/support/Peers.h"

#include "tests/support/Paths.h"
#include "tests/support/TestFiles.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>
#include <cstdio>
#include <signal.h>
#include <unistd.h>

namespace mt::test {

namespace {

QString peersDir()
{
    return sourceDir() + QStringLiteral("/tests/peers");
}

// Succeeds only when the script ends within a scaled 60 s, exits normally and returns 0. Otherwise
// err, when given, gets its standard error.
bool runScript(const QString &program, const QStringList &args, QString *err)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(scaledMs(60000)) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (err)
            *err = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

// What a starting peer printed, once it holds marker (or the peer ended, or time ran out).
QByteArray waitForOutput(QProcess &p, const QByteArray &marker, int timeoutMs)
{
    timeoutMs = scaledMs(timeoutMs);
    QElapsedTimer t;
    t.start();
    QByteArray out;
    // Reads standard output in waits of up to 200 ms, stopping at the marker, at the peer's end,
    // or at the timeout.
    while (t.elapsed() < timeoutMs && !out.contains(marker)) {
        if (p.state() == QProcess::NotRunning)
            break;
        p.waitForReadyRead(200);
        out += p.readAllStandardOutput();
    }
    // The timeout is reported only when the peer is still running. If it ended instead, the caller
    // sees the output it left.
    if (!out.contains(marker) && p.state() != QProcess::NotRunning)
        std::fprintf(stderr, "timed out after %d ms waiting for \"%s\" from %s\n", timeoutMs,
                     marker == "\n" ? "a first line" : marker.constData(), qPrintable(p.program()));
    return out;
}

void stopProcess(QProcess &p)
{
    // Asks the process to end and only kills it if it is still there after a scaled 5 s.
    if (p.state() != QProcess::NotRunning) {
        p.terminate();
        if (!p.waitForFinished(scaledMs(5000))) {
            p.kill();
            p.waitForFinished(scaledMs(2000));
        }
    }
}

// A free port is only free until someone takes it: a peer of a test running beside this
// one may bind it before ours does. A peer that did not start is started again on fresh
// ports (start(attempt) picks them), up to three times.
template <class Start>
bool startOnFreshPorts(Start start)
{
    // The attempt number is passed on so that each retry can first tear down what the previous
    // attempt started.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (start(attempt))
            return true;
    return false;
}

} // namespace

quint16 freeTcpPort()
{
    // Port 0 makes the system pick a port. The server closes when the function returns, which
    // leaves that number free for the peer to bind.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

quint16 freeUdpPort()
{
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

bool waitForPort(quint16 port, int timeoutMs, const QString &address)
{
    // Each connect attempt gets up to 500 ms, followed by a 50 ms pause, until the scaled timeout
    // runs out.
    timeoutMs = scaledMs(timeoutMs);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        QTcpSocket s;
        s.connectToHost(QHostAddress(address), port);
        if (s.waitForConnected(500)) {
            s.abort();
            return true;
        }
        QThread::msleep(50);
    }
    std::fprintf(stderr, "timed out after %d ms waiting for a listener on %s:%u\n", timeoutMs,
                 qPrintable(address), unsigned(port));
    return false;
}

QString systemPython()
{
    return QStringLiteral("/usr/bin/python3");
}

QByteArray runPython(const QString &code, const QStringList &args, int *exitCode, QString *err, int timeoutMs)
{
    QProcess p;
    p.start(systemPython(), QStringList{QStringLiteral("-c"), code} + args);
    // A helper that overruns is only reported, not stopped, and whatever it printed is still read
    // and returned.
    if (!p.waitForFinished(scaledMs(timeoutMs)))
        std::fprintf(stderr, "timed out after %d ms waiting for a Python helper to end\n", scaledMs(timeoutMs));
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return p.readAllStandardOutput();
}

TestCa::TestCa(const QString &dir, const QString &extraSan) : m_dir(dir)
{
    QStringList args{dir};
    // The extra subject alternative name is passed as the script's second argument only when
    // given.
    if (!extraSan.isEmpty())
        args << extraSan;
    m_ok = runScript(peersDir() + QStringLiteral("/test_ca.sh"), args, nullptr);
}

ProcessPeer::~ProcessPeer()
{
    stopProcess(m_proc);
}

// ---- Dovecot ----------------------------------------------------------------

DovecotPeer::DovecotPeer(const Options &o) : m_dir(QStringLiteral("/tmp/mtd.XXXXXX")), m_address(o.address)
{
    const bool local = m_address == QLatin1String("127.0.0.1");
    m_ca = std::make_unique<TestCa>(m_dir.path(), local ? QString() : QStringLiteral("IP:") + m_address);
    if (!m_ca->ok()) {
        m_error = QStringLiteral("test CA could not be made");
        return;
    }
    m_ok = startOnFreshPorts([&](int attempt) {
        // A retry first stops the instance the previous attempt started.
        if (attempt > 0) {
            runScript(peersDir() + QStringLiteral("/dovecot.sh"), {QStringLiteral("stop"), m_dir.path()}, nullptr);
            m_started = false;
        }
        m_imap = freeTcpPort();
        const bool tls = o.tls != Options::Tls::None;
        // The TLS ports are 0 when TLS is off, which the script receives as no such listener. A
        // port set in the options is used as given; otherwise a free one is picked. For example,
        // Tls::None with popPort 0 gives m_imaps = m_pops = 0 and a free m_pop.
        m_imaps = !tls ? 0 : o.imapsPort ? o.imapsPort : freeTcpPort();
        m_pop = o.popPort ? o.popPort : freeTcpPort();
        m_pops = !tls ? 0 : o.popsPort ? o.popsPort : freeTcpPort();
        QStringList args{QStringLiteral("start"), m_dir.path(), QString::number(m_imap), QString::number(m_imaps),
                         QString::number(m_pop), QString::number(m_pops)};
        if (!local || o.tls != Options::Tls::Offered)
            args << m_address
                 << (o.tls == Options::Tls::None         ? QStringLiteral("none")
                     : o.tls == Options::Tls::LoginInTls ? QStringLiteral("login-in-tls")
                                                         : QStringLiteral("offered"));
        m_error.clear();
        m_started = runScript(peersDir() + QStringLiteral("/dovecot.sh"), args, &m_error);
        if (!m_started)
            return false;
        // Zero ports are skipped, so only the listeners actually configured are waited for.
        for (quint16 p : {m_imap, m_imaps, m_pop, m_pops}) {
            if (p && !waitForPort(p, 10000, m_address)) {
                m_error = QStringLiteral("Dovecot does not listen on %1: %2").arg(p).arg(log());
                return false;
            }
        }
        return true;
    });
}

DovecotPeer::~DovecotPeer()
{
    if (m_started)
        runScript(peersDir() + QStringLiteral("/dovecot.sh"), {QStringLiteral("stop"), m_dir.path()}, nullptr);
}

QString DovecotPeer::log() const
{
    QFile f(m_dir.path() + QStringLiteral("/log/dovecot.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Matches lines of the "<protocol>-login" process that name the user alone or the user followed by
// "@domain".
QStringList DovecotPeer::logins(const QString &protocol, const QString &user) const
{
    const QString process = protocol + QStringLiteral("-login:");
    const QString plain = QStringLiteral("Login: user=<") + user + QLatin1Char('>');
    const QString withDomain = QStringLiteral("Login: user=<") + user + QLatin1Char('@');
    QStringList out;
    for (const QString &l : log().split(QLatin1Char('\n')))
        if (l.contains(process) && (l.contains(plain) || l.contains(withDomain)))
            out << l;
    return out;
}

void DovecotPeer::addUser(const QString &name, const QString &password)
{
    // A file per user (tests/peers/dovecot.sh): seen by the very next login.
    QFile f(m_dir.path() + QStringLiteral("/users/") + name.section(QLatin1Char('@'), 0, 0));
    // The file is named after the part before "@" and opened for appending. It is then made
    // readable for group and others.
    f.open(QIODevice::Append);
    f.write((name + QStringLiteral(":{PLAIN}") + password + QStringLiteral("::::::\n")).toUtf8());
    f.setPermissions(f.permissions() | QFileDevice::ReadOther | QFileDevice::ReadGroup);
}

void DovecotPeer::addMessage(const QString &user, const QByteArray &bytes, const QString &folder, bool seen)
{
    addMessages(user, {bytes}, folder, seen);
}

void DovecotPeer::addMessages(const QString &user, const QList<QByteArray> &messages, const QString &folder, bool seen)
{
    // INBOX, in any case, is the Maildir root. Any other folder is a subfolder beneath it.
    const QString userDir = m_dir.path() + QStringLiteral("/mail/") + user;
    QString box = userDir + QStringLiteral("/Maildir");
    if (folder.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) != 0)
        box += QLatin1Char('/') + folder;
    for (const char *sub : {"cur", "new", "tmp"})
        QDir().mkpath(box + QLatin1Char('/') + QLatin1String(sub));
    for (const QByteArray &bytes : messages) {
        // Seconds, microsecond-range milliseconds, pid and a per-peer counter make each base name
        // unique, even for several messages in the same second.
        const QString base = QStringLiteral("%1.M%2P%3_%4.mttest")
                                 .arg(QDateTime::currentSecsSinceEpoch())
                                 .arg(QDateTime::currentMSecsSinceEpoch() % 1000000)
                                 .arg(::getpid())
                                 .arg(++m_counter);
        const QString tmp = box + QStringLiteral("/tmp/") + base;
        QFile f(tmp);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
        const QString final =
            seen ? box + QStringLiteral("/cur/") + base + QStringLiteral(":2,S") : box + QStringLiteral("/new/") + base;
        QFile::rename(tmp, final);
    }
    // When the tests run as root, the mail must belong to the account the mail processes run as.
    if (isRoot())
        runScript(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), userDir}, nullptr);
}

bool DovecotPeer::clear(int timeoutMs)
{
    QFile pidFile(m_dir.path() + QStringLiteral("/run/master.pid"));
    if (!m_started || !pidFile.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("Dovecot is not running");
        return false;
    }
    const QByteArray master = pidFile.readAll().trimmed();
    // kill with signal 0 only tests whether the master process still exists.
    if (master.toInt() <= 0 || ::kill(pid_t(master.toInt()), 0) != 0) {
        m_error = QStringLiteral("Dovecot is not running");
        return false;
    }
    // A mail process still running would go on writing the last test's index files.
    auto sessions = [&] {
        QStringList left;
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
            if (!pid.front().isDigit() || !stat.open(QIODevice::ReadOnly))
                continue;
            // pid (comm) state ppid ...: comm may hold blanks, the fields after its ")" do not.
            const QByteArray line = stat.readAll();
            // The first "(" and the last ")" bound the command name, so a name containing ")" or
            // blanks still parses.
            const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
            if (open < 0 || close < open)
                continue;
            // Skipping ") " leaves the state first, so rest[1] is the parent pid. For example,
            // "123 (imap) S 45 ..." gives rest = ["S", "45", ...].
            const QList<QByteArray> rest = line.mid(close + 2).split(' ');
            const QByteArray comm = line.mid(open + 1, close - open - 1);
            if (rest.size() > 1 && rest[1] == master && (comm == "imap" || comm == "pop3"))
                left << pid;
        }
        return left;
    };
    // Polls until no imap or pop3 child of the master is left, or until timeoutMs.
    if (!waitFor([&] { return sessions().isEmpty(); }, timeoutMs, "the last test's Dovecot mail sessions to end")) {
        m_error = QStringLiteral("Dovecot mail sessions still running: %1").arg(sessions().join(QLatin1Char(' ')));
        return false;
    }
    QDir mail(m_dir.path() + QStringLiteral("/mail"));
    // Clearing stops at the first file that cannot be removed, with m_error naming it. Mail
    // folders, user files and the log are emptied in that order.
    for (const QString &user : mail.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QDir(mail.filePath(user)).removeRecursively();
    for (const QFileInfo &user : QDir(m_dir.path() + QStringLiteral("/users")).entryInfoList(QDir::Files)) {
        if (!QFile::remove(user.filePath())) {
            m_error = QStringLiteral("cannot remove ") + user.filePath();
            return false;
        }
    }
    for (const char *name : {"/log/dovecot.log"}) {
        QFile f(m_dir.path() + QLatin1String(name));
        if (f.exists() && !f.resize(0)) {
            m_error = f.errorString();
            return false;
        }
    }
    return true;
}

DovecotPeer *DovecotPeer::shared(std::unique_ptr<DovecotPeer> &slot)
{
    // The peer in slot is reused only when it started and clear() succeeds. Otherwise a new one is
    // made with default options, and the old one's destructor stops its instance.
    if (!slot || !slot->ok() || !slot->clear())
        slot = std::make_unique<DovecotPeer>();
    return slot.get();
}

bool DovecotPeer::setUidValidity(const QString &user, const QString &folder, quint32 value)
{
    // doveadm is pointed at this instance's own configuration file.
    return runScript(QStringLiteral("doveadm"),
                     {QStringLiteral("-c"), m_dir.path() + QStringLiteral("/dovecot.conf"), QStringLiteral("mailbox"),
                      QStringLiteral("update"), QStringLiteral("-u"), user, QStringLiteral("--uid-validity"),
                      QString::number(value), folder},
                     nullptr);
}

// ---- SMTP --------------------------------------------------------------------

SmtpPeer::SmtpPeer(const Options &o)
{
    m_ca = std::make_unique<TestCa>(m_dir.path() + QStringLiteral("/ca"));
    if (!m_ca->ok()) {
        m_error = QStringLiteral("test CA could not be made");
        return;
    }
    // args[2] is left empty here and filled with the port on every start attempt.
    QStringList args{peersDir() + QStringLiteral("/smtp_peer.py"), QStringLiteral("--port"), QString(),
                     QStringLiteral("--record"), m_dir.path() + QStringLiteral("/rec"), QStringLiteral("--cert"),
                     m_ca->certFile(), QStringLiteral("--key"), m_ca->keyFile(), QStringLiteral("--mode"),
                     o.mode == Mode::Plain ? QStringLiteral("plain")
                                           : o.mode == Mode::StartTls ? QStringLiteral("starttls") : QStringLiteral("tls")};
    for (const QString &a : o.auth)
        args << QStringLiteral("--auth") << a;
    if (o.authOnlyInTls)
        args << QStringLiteral("--auth-only-in-tls");
    for (const QString &r : o.rejectRcpt)
        args << QStringLiteral("--reject-rcpt") << r;
    if (o.dropOnData)
        args << QStringLiteral("--drop-on-data");
    if (o.dropAfterMail)
        args << QStringLiteral("--drop-after-mail");
    if (!o.dataReply.isEmpty())
        args << QStringLiteral("--data-reply") << o.dataReply;
    if (!o.noopText.isEmpty())
        args << QStringLiteral("--noop-text") << o.noopText;
    if (o.holdFirstData)
        args << QStringLiteral("--hold-first-data");
    if (o.dropAfterFirstDot)
        args << QStringLiteral("--drop-after-first-dot");
    if (o.lateFirstAnswerMs > 0)
        args << QStringLiteral("--late-first-answer") << QString::number(o.lateFirstAnswerMs / 1000.0);
    m_proc.setProcessChannelMode(QProcess::SeparateChannels);
    m_ok = startOnFreshPorts([&](int attempt) {
        if (attempt > 0)
            stopProcess(m_proc);
        m_port = freeTcpPort();
        args[2] = QString::number(m_port);
        m_proc.start(systemPython(), args);
        // The peer must both print READY and accept a connection on the port before it counts as
        // started.
        const QByteArray out = waitForOutput(m_proc, "READY", 15000);
        if (!out.contains("READY") || !waitForPort(m_port)) {
            m_error = QStringLiteral("SMTP peer did not start: ") + QString::fromUtf8(m_proc.readAllStandardError());
            return false;
        }
        m_error.clear();
        return true;
    });
}

QList<SmtpPeer::Message> SmtpPeer::messages() const
{
    QList<Message> out;
    const QString rec = m_dir.path() + QStringLiteral("/rec/");
    // Records are read as 1.json, 2.json and so on, stopping at the first number with no file. The
    // .eml holding the data shares the same number.
    for (int n = 1;; ++n) {
        QFile meta(rec + QString::number(n) + QStringLiteral(".json"));
        if (!meta.open(QIODevice::ReadOnly))
            break;
        const QJsonObject o = QJsonDocument::fromJson(meta.readAll()).object();
        Message m;
        m.mailFrom = o.value(QStringLiteral("mail_from")).toString();
        for (const auto &r : o.value(QStringLiteral("rcpt_tos")).toArray())
            m.rcptTos << r.toString();
        m.authLogin = o.value(QStringLiteral("auth_login")).toString();
        m.tls = o.value(QStringLiteral("tls")).toBool();
        m.time = o.value(QStringLiteral("time")).toDouble();
        QFile data(rec + QString::number(n) + QStringLiteral(".eml"));
        data.open(QIODevice::ReadOnly);
        m.data = data.readAll();
        out << m;
    }
    return out;
}

bool SmtpPeer::waitForMessages(int count, int timeoutMs) const
{
    timeoutMs = scaledMs(timeoutMs);
    QElapsedTimer t;
    t.start();
    // Re-reads the whole record folder every 50 ms until enough messages have arrived.
    while (messages().size() < count) {
        if (t.elapsed() > timeoutMs) {
            std::fprintf(stderr, "timed out after %d ms waiting for %d message(s) at the SMTP peer (%d came)\n",
                         timeoutMs, count, int(messages().size()));
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

QStringList SmtpPeer::recordLines(const QString &name) const
{
    QFile f(m_dir.path() + QStringLiteral("/rec/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // A missing file yields an empty list, and blank lines are dropped, so each count below is a
    // count of non-empty lines.
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int SmtpPeer::sessions() const
{
    return int(recordLines(QStringLiteral("sessions")).size());
}

QStringList SmtpPeer::authCommands() const
{
    return recordLines(QStringLiteral("auth"));
}

int SmtpPeer::rejectedMessages() const
{
    return int(recordLines(QStringLiteral("rejected")).size());
}

bool SmtpPeer::holding() const
{
    return !recordLines(QStringLiteral("held")).isEmpty();
}

bool SmtpPeer::releaseHeld() const
{
    // Creating the release file is the signal to let the held data go. The result only says
    // whether the file could be opened.
    QFile f(m_dir.path() + QStringLiteral("/rec/release"));
    return f.open(QIODevice::WriteOnly);
}

// ---- DNS ---------------------------------------------------------------------

DnsPeer::DnsPeer(const QStringList &mx) : DnsPeer(Options{QStringLiteral("127.0.0.1"), mx})
{
}

DnsPeer::DnsPeer(const Options &o) : m_address(o.address)
{
    // dnsmasq takes the port on TCP too, and a free UDP port can be taken meanwhile by another
    // program of a parallel suite: a port in use is tried again with another.
    for (int attempt = 0; attempt < 5; ++attempt) {
        start(o);
        // Only an "Address already in use" failure is retried, and at most five times. Any other
        // failure ends the loop.
        if (m_ok || !m_error.contains(QStringLiteral("Address already in use")))
            break;
    }
}

void DnsPeer::start(const Options &o)
{
    // Each attempt picks its own UDP port.
    m_port = freeUdpPort();
    // With no configuration file, upstream resolvers or hosts file, the only answers are the
    // records added below. --log-facility=- sends the log to standard error, which is merged into
    // the output read here.
    QStringList args{QStringLiteral("--keep-in-foreground"), QStringLiteral("--conf-file=/dev/null"),
                     QStringLiteral("--port=%1").arg(m_port), QStringLiteral("--listen-address=") + m_address,
                     QStringLiteral("--bind-interfaces"), QStringLiteral("--no-resolv"), QStringLiteral("--no-hosts"),
                     QStringLiteral("--pid-file="), QStringLiteral("--log-facility=-")};
    if (isRoot())
        args << QStringLiteral("--user=nobody");
    for (const QString &m : o.mx)
        args << QStringLiteral("--mx-host=") + m;
    for (const QString &h : o.hostRecords)
        args << QStringLiteral("--host-record=") + h;
    if (o.logQueries)
        args << QStringLiteral("--log-queries");
    m_proc.setProcessChannelMode(QProcess::MergedChannels);
    m_proc.start(QStringLiteral("/usr/sbin/dnsmasq"), args);
    // The startup output becomes the first part of m_log, which queriesAsked keeps appending to.
    const QByteArray out = waitForOutput(m_proc, "started", 10000);
    if (!out.contains("started")) {
        m_error = QStringLiteral("dnsmasq did not start: ") + QString::fromUtf8(out);
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(scaledMs(5000));
        }
        return;
    }
    m_error.clear();
    m_log = out;
    m_ok = true;
}

QStringList DnsPeer::queriesAsked()
{
    // Ask a question of our own and read the log up to it: what came before is complete.
    const QByteArray marker = QStringLiteral("log-marker-%1.invalid").arg(++m_markers).toLatin1();
    QByteArray q = QByteArray::fromHex("4d5401000001000000000000");  // id, RD, one question
    for (const QByteArray &label : marker.split('.'))
        q += char(label.size()) + label;
    q += QByteArray::fromHex("0000010001");  // end of name, type A, class IN
    QUdpSocket s;
    s.writeDatagram(q, QHostAddress(m_address), m_port);
    QElapsedTimer t;
    t.start();
    // dnsmasq logs queries in the order it gets them, so once the marker appears, every earlier
    // query is already in m_log.
    while (!m_log.contains(marker) && t.elapsed() < scaledMs(10000) && m_proc.state() != QProcess::NotRunning) {
        m_proc.waitForReadyRead(100);
        m_log += m_proc.readAll();
    }
    QStringList out;
    // m_log keeps growing across calls, so the list covers every query since the start, minus the
    // markers.
    for (const QByteArray &line : m_log.split('\n'))
        if (line.contains("query[") && !line.contains("log-marker-"))
            out << QString::fromUtf8(line.trimmed());
    return out;
}

namespace {

// Starts a Python peer script that prints its port on its first line.
quint16 startScriptPeer(QProcess &proc, const QStringList &args, QString &error, const char *what)
{
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.start(systemPython(), args);
    const QByteArray out = waitForOutput(proc, "\n", 15000);
    // The first line is parsed as the port, and text that is not a number gives 0, which counts as
    // failure.
    const quint16 port = quint16(out.trimmed().toUInt());
    if (port == 0 || !waitForPort(port)) {
        error = QLatin1String(what) + QStringLiteral(" did not start: ") + QString::fromUtf8(proc.readAllStandardError());
        return 0;
    }
    return port;
}

} // namespace

HostileServer::HostileServer(const QString &scenario)
{
    m_port = startScriptPeer(m_proc, {peersDir() + QStringLiteral("/hostile_server.py"), scenario, recordPath()}, m_error,
                             "hostile server");
    m_ok = m_port != 0;
}

QByteArray HostileServer::received() const
{
    QFile f(recordPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The count is the byte length of the .taken file. connectionsServed reads the .served file the
// same way.
int HostileServer::connectionsTaken() const { return int(QFileInfo(recordPath() + QStringLiteral(".taken")).size()); }

int HostileServer::connectionsServed() const { return int(QFileInfo(recordPath() + QStringLiteral(".served")).size()); }

int HostileServer::logins() const
{
    // Counts lines starting with PASS or AUTH, or with a tag followed by LOGIN or AUTHENTICATE,
    // matched line by line and ignoring case.
    static const QRegularExpression login(QStringLiteral("^(PASS |AUTH |\\S+ (LOGIN|AUTHENTICATE) )"),
                                          QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    int n = 0;
    for (auto it = login.globalMatch(QString::fromLatin1(received())); it.hasNext(); it.next())
        ++n;
    return n;
}

ImapProxy::ImapProxy(quint16 serverPort, const Options &options)
{
    QStringList args{peersDir() + QStringLiteral("/imap_no_uidplus.py"), QString::number(serverPort), QStringLiteral("--record"),
                     m_dir.path() + QStringLiteral("/commands")};
    if (!options.hideUidplus)
        args << QStringLiteral("--keep-uidplus");
    for (const QString &drop : options.dropAnswers)
        args << QStringLiteral("--drop") << drop;
    if (options.unavailableLogins > 0)
        args << QStringLiteral("--unavailable") << QString::number(options.unavailableLogins);
    m_port = startScriptPeer(m_proc, args, m_error, "IMAP proxy");
    m_ok = m_port != 0;
}

QStringList ImapProxy::commands() const
{
    QFile f(m_dir.path() + QStringLiteral("/commands"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

EaBookServer::EaBookServer() : ProcessPeer(QStringLiteral("/tmp/mtea.XXXXXX"))
{
    m_ca = std::make_unique<TestCa>(m_dir.path() + QStringLiteral("/ca"));
    if (!m_ca->ok()) {
        m_error = QStringLiteral("test CA could not be made");
        return;
    }
    QDir().mkpath(m_dir.path() + QStringLiteral("/rec"));
    // An empty scenario is written before the server starts, so the very first connection already
    // finds a file.
    setScenario("[]");
    m_port = startScriptPeer(m_proc,
                             {peersDir() + QStringLiteral("/ea_server.py"), m_ca->certFile(), m_ca->keyFile(),
                              m_dir.path() + QStringLiteral("/scenario.json"), m_dir.path() + QStringLiteral("/rec")},
                             m_error, "address-book server");
    m_ok = m_port != 0;
}

void EaBookServer::setScenario(const QByteArray &stepsJsonArray)
{
    // Written whole and renamed, so a connection never reads half a scenario.
    const QString path = m_dir.path() + QStringLiteral("/scenario.json");
    QFile f(path + QStringLiteral(".tmp"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // The caller's array is wrapped as the value of "steps".
        f.write("{\"steps\": " + stepsJsonArray + "}");
        f.close();
        // On POSIX systems rename replaces the target in one step, so a reader sees either the old
        // scenario or the new one.
        std::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(path).constData());
    }
}

int EaBookServer::connections() const
{
    // One .bin file per connection, so counting them counts connections.
    return int(QDir(m_dir.path() + QStringLiteral("/rec")).entryList({QStringLiteral("*.bin")}, QDir::Files).size());
}

bool EaBookServer::ended(int connection) const
{
    // A connection's .end file marks that connection as closed.
    return QFile::exists(m_dir.path() + QStringLiteral("/rec/") + QString::number(connection) + QStringLiteral(".end"));
}

QByteArray EaBookServer::received(int connection) const
{
    QFile f(m_dir.path() + QStringLiteral("/rec/") + QString::number(connection) + QStringLiteral(".bin"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace mt::test

