/*
 * Downloads one mail domain's address book over TLS and saves it as an XML file, with the domain's
 * stamp in Ea.ini. start() builds the object in the application's thread and queues begin(), which
 * checks the domain, host and CA file, reads the saved stamp, starts the timer and connects. After
 * the handshake, onEncrypted sends request 1. onReadyRead reads a short first piece as a code or
 * as the start of data, and gathers data until the end mark arrives. dataComplete checks the stamp
 * and runs saveXml on a worker, whose result comes back to finish(). m_state keeps the socket and
 * timer slots quiet after the data or the end.
 */
#include "Public/reception/EaBook.h"

#include "Public/compose/MimeBuilder.h"
#include "Public/core/uQvunit.h"
#include "platform/mail/TlsPolicy.h"
#include "platform/win/Charsets.h"
#include "platform/win/IniFile.h"
#include "platform/win/WorkerPool.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QXmlStreamReader>
#include <algorithm>

namespace mt::reception {

namespace {

// Sent in place of a saved stamp when a domain has none, so the server treats the domain as having
// no copy.
const QString kZeroStamp(32, QLatin1Char('0'));
// Searched for in the raw bytes: its first match ends the reply, and anything after it is dropped.
const QByteArray kEnd("</address>");
const QString kEaSection = QStringLiteral("EAADD");

// Every EaBookSettings key comes from Option/Mail.ini section [AddressBook], trimmed of blanks at
// both ends.
QString setting(const QString &key)
{
    return TrimText(ReadIniFile(GetOptionDir() + QStringLiteral("Mail.ini"), QStringLiteral("AddressBook"), key));
}

// Text that is not an integer, or is zero or below, gives def; a larger value is cut to max. For
// example Port "0" gives 443, and Port "70000" gives 65535.
int positiveSetting(const QString &key, int def, int max)
{
    bool ok = false;
    const int v = setting(key).toInt(&ok);
    return ok && v > 0 ? std::min(v, max) : def;
}

// Bytes <= 0x20 off both ends, as TrimText does for text.
QByteArray trimBytes(const QByteArray &b)
{
    qsizetype from = 0, to = b.size();
    while (from < to && quint8(b[from]) <= 0x20)
        ++from;
    while (to > from && quint8(b[to - 1]) <= 0x20)
        --to;
    return b.mid(from, to - from);
}

// The server's text is GB18030; when that decoding yields nothing, Latin-1 maps each byte to one
// character, so this call always returns text.
QString fromServer(const QByteArray &bytes)
{
    return mt::Charsets::decode(bytes, QStringLiteral("GB18030")).value_or(QString::fromLatin1(bytes));
}

// A stamp goes into Ea.ini and back into requests: printable ASCII without blanks only.
bool plausibleStamp(const QString &stamp)
{
    return stamp.size() == 32
        && std::all_of(stamp.begin(), stamp.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; });
}

// Reads the whole document once, token by token. It is true only when no DTD or entity reference
// turns up and the reader ends without error; error is written only when given.
bool parses(const QString &document, QString *error)
{
    QXmlStreamReader reader(document);
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        // An entity the document does not define is not well-formed data here.
        if (token == QXmlStreamReader::EntityReference || token == QXmlStreamReader::DTD) {
            if (error)
                *error = QStringLiteral("entity or document type in an address-book line");
            return false;
        }
    }
    // atEnd() also becomes true after a reader error, so the loop alone does not prove the text
    // well-formed.
    if (reader.hasError()) {
        if (error)
            *error = reader.errorString();
        return false;
    }
    return true;
}

// Keeps bad content apart from write failures, so dataComplete can report them as Invalid or
// Failed.
enum class SaveResult { Saved, Invalid, WriteFailed };

SaveResult saveXml(const QString &xml, const QString &xmlPath, const QString &iniPath, const QString &domain,
                   const QString &stamp)
{
    try {
        QStringList lines = xml.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
        bool allValid = true;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString line = TrimText(lines[i]);
            // Lines of 10 characters or fewer are not checked: blank lines, and the bare root end
            // tag "</address>", which has exactly 10.
            if (line.size() <= 10)
                continue;
            QString error;
            if (CheckEaLine(line, &error))
                continue;
            // A failing line gets one repair. The repaired text replaces it only if it changed and
            // then passes. Otherwise the first check's message is logged with the 1-based line
            // number, and the whole file is refused.
            const QString repaired = TrimText(RepairEaLine(line));
            if (repaired != line && CheckEaLine(repaired)) {
                lines[i] = repaired;
                continue;
            }
            allValid = false;
            wLog(QStringLiteral("TRecEaLinker.SaveXML 1 --") + QStringLiteral("line %1: ").arg(i + 1) + error);
        }
        if (!allValid)
            return SaveResult::Invalid;
        // A UTF-8 byte order mark, then every line, repaired ones included, each ended by "\n". CR
        // LF and lone CR line ends from the server all become LF.
        QByteArray bytes("\xEF\xBB\xBF");
        for (const QString &line : lines)
            bytes += line.toUtf8() + '\n';
        QString error;
        if (!mt::compose::WriteFileAtomically(xmlPath, bytes, &error)) {
            wLog(QStringLiteral("TRecEaLinker.SaveXML --") + error);
            return SaveResult::WriteFailed;
        }
        // The stamp last: should anything fail before, the next run asks again.
        mt::IniFile ini(iniPath);
        if (!ini.writeString(kEaSection, domain, stamp)) {
            wLog(QStringLiteral("TRecEaLinker.SaveXML --") + ini.lastError());
            return SaveResult::WriteFailed;
        }
        return SaveResult::Saved;
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TRecEaLinker.SaveXML --") + QString::fromUtf8(e.what()));
        return SaveResult::WriteFailed;
    }
}

} // namespace

// TimeoutSec is capped at one day before it is turned into milliseconds: 30 gives 30000. MaxMB is
// capped at 1024 and widened to 64 bits before the multiplication, so 2000 becomes 1024 MiB.
EaBookSettings EaBookSettings::load()
{
    EaBookSettings s;
    s.host = setting(QStringLiteral("Host"));
    s.port = positiveSetting(QStringLiteral("Port"), 443, 65535);
    s.caFile = setting(QStringLiteral("CAFile"));
    s.timeoutMs = positiveSetting(QStringLiteral("TimeoutSec"), 180, 24 * 3600) * 1000;
    s.maxBytes = qint64(positiveSetting(QStringLiteral("MaxMB"), 50, 1024)) * 1024 * 1024;
    return s;
}

// Ends in "/" so the other paths can append a file name directly.
QString EaBookDir()
{
    return GetStorageDir(QStringLiteral("TarvoEa")) + QLatin1Char('/');
}

QString EaIniPath()
{
    return EaBookDir() + QStringLiteral("Ea.ini");
}

QString EaXmlPath(const QString &domain)
{
    return EaBookDir() + domain + QStringLiteral(".xml");
}

// The length limit of 253 is checked on the domain as given and again on its ASCII form; an empty
// ASCII form is refused. "Mail.Example.COM" becomes "mail.example.com". An empty label, as in
// "a..b" or a trailing dot, fails the label pattern.
QString EaDomain(const QString &email)
{
    const QString domain = GetMailDomain(email);
    if (domain.isEmpty() || domain.size() > 253)
        return {};
    const QString ace = QString::fromLatin1(QUrl::toAce(domain)).toLower();
    // One label: 1 to 63 characters of lower-case letters, digits and "-", neither starting nor
    // ending with "-".
    static const QRegularExpression label(QStringLiteral("^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$"));
    const QStringList labels = ace.split(QLatin1Char('.'));
    if (ace.isEmpty() || ace.size() > 253
        || !std::all_of(labels.begin(), labels.end(), [](const QString &l) { return label.match(l).hasMatch(); }))
        return {};
    return ace;
}

// The value is only length-checked here; a missing key also yields the 32 zeros.
QString EaSavedStamp(const QString &domain)
{
    const QString stamp = mt::IniFile(EaIniPath()).readString(kEaSection, domain);
    return stamp.size() == 32 ? stamp : kZeroStamp;
}

// Base64 text of 120 characters becomes 76 characters, CR LF, then 44. n goes in as decimal right
// behind the fixed prefix. When GB18030 encoding yields nothing, the UTF-8 bytes are sent instead.
QByteArray EaRequest(int n, const QString &email, const QString &password, const QString &stamp)
{
    const QByteArray base64 = password.toUtf8().toBase64();
    QByteArray wrapped;
    for (qsizetype i = 0; i < base64.size(); i += 76) {
        if (i > 0)
            wrapped += "\r\n";
        wrapped += base64.mid(i, 76);
    }
    const QString line = QStringLiteral("TarvoEAP01010") + QString::number(n) + QLatin1Char('|') + TrimText(email)
        + QLatin1Char('|') + QString::fromLatin1(wrapped) + QStringLiteral("|1|") + stamp;
    return mt::Charsets::encode(line, QStringLiteral("GB18030")).value_or(line.toUtf8());
}

// The line is returned unchanged when it has no "?" or no '"' before its last "?". Example: for
// x="ab? the segment is "ab? from the quote through the question mark, and the result is x="ab?"
// with the added quote.
QString RepairEaLine(const QString &line)
{
    const qsizetype question = line.lastIndexOf(QLatin1Char('?'));
    if (question < 0)
        return line;
    const qsizetype quote = line.lastIndexOf(QLatin1Char('"'), question);
    if (quote < 0)
        return line;
    // Each occurrence keeps its own letters; only the quote is added behind it.
    const QString segment = line.mid(quote, question - quote + 1);
    QString out = line;
    // The search resumes past the match and the quote just inserted, so no occurrence is matched
    // twice and the loop ends.
    for (qsizetype at = out.indexOf(segment, 0, Qt::CaseInsensitive); at >= 0;
         at = out.indexOf(segment, at + segment.size() + 1, Qt::CaseInsensitive))
        out.insert(at + segment.size(), QLatin1Char('"'));
    return out;
}

// A leading XML declaration is split off and kept first in the test document. A root start tag
// with no end gets "</address>", and a lone end tag gets "<address>" in front. Everything is then
// wrapped in <r>…</r>, so a line of several sibling elements still parses as one document. For
// example, <address id="1"> is tested as <r><address id="1"></address></r>.
bool CheckEaLine(const QString &line, QString *error)
{
    QString body = TrimText(line);
    QString prolog;
    if (body.startsWith(QStringLiteral("<?xml"))) {
        const qsizetype end = body.indexOf(QStringLiteral("?>"));
        if (end < 0) {
            if (error)
                *error = QStringLiteral("unterminated XML declaration");
            return false;
        }
        prolog = body.left(end + 2);
        body = TrimText(body.mid(end + 2));
    }
    // The root's start and end tag stand on lines of their own; close or open them here.
    static const QRegularExpression rootStart(QStringLiteral("^<address(?:\\s[^>]*)?>"));
    const bool opens = rootStart.match(body).hasMatch() && !body.contains(QStringLiteral("</address>"))
        && !body.startsWith(QStringLiteral("<address/>"));
    // A line that starts with the root start tag and also ends with its end tag is left as it is.
    const bool closes = body.endsWith(QStringLiteral("</address>")) && !rootStart.match(body).hasMatch();
    if (opens)
        body += QStringLiteral("</address>");
    if (closes)
        body.prepend(QStringLiteral("<address>"));
    return parses(prolog + QStringLiteral("<r>") + body + QStringLiteral("</r>"), error);
}

// Reduces the three-way result to saved or not; callers that need the reason use saveXml.
bool SaveXML(const QString &xml, const QString &xmlPath, const QString &iniPath, const QString &domain,
             const QString &stamp)
{
    return saveXml(xml, xmlPath, iniPath, domain, stamp) == SaveResult::Saved;
}

// ---- EaBookDownload -----------------------------------------------------------

EaBookDownload *EaBookDownload::start(const QString &email, const QString &password)
{
    return start(email, password, EaBookSettings::load());
}

// Returns null without an application object. The object is moved to the application's thread so
// its socket, timer and slots run there whatever thread calls start().
EaBookDownload *EaBookDownload::start(const QString &email, const QString &password, const EaBookSettings &settings)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        wLog(QStringLiteral("GetTarvoEa --no application"));
        return nullptr;
    }
    auto *download = new EaBookDownload(email, password, settings);
    if (download->thread() != app->thread())
        download->moveToThread(app->thread());
    // Queued, so that the caller can connect to finished() first.
    QMetaObject::invokeMethod(download, [download] { download->begin(); }, Qt::QueuedConnection);
    return download;
}

// The timer is a child, so it goes with the object. The email is trimmed once, and both the domain
// and the requests use that form.
EaBookDownload::EaBookDownload(const QString &email, const QString &password, const EaBookSettings &settings)
    : m_email(TrimText(email)), m_password(password), m_settings(settings), m_timer(new QTimer(this))
{
}

EaBookDownload::~EaBookDownload() = default;

QString EaBookDownload::logName() const
{
    return QStringLiteral("EA = ") + m_domain + QStringLiteral(" -- ");
}

// Nothing is sent when the domain is refused, the host is empty or the CA file holds no
// certificate. The timer starts before the connection, so it bounds connecting, the handshake and
// the whole reply.
void EaBookDownload::begin()
{
    try {
        m_domain = EaDomain(m_email);
        if (m_domain.isEmpty()) {
            wLog(QStringLiteral("TRecEaLinker.GetTarvoEa -- mail domain refused: \"") + GetMailDomain(m_email)
                 + QLatin1Char('"'));
            finish(Refused);
            return;
        }
        if (m_settings.host.isEmpty()) {
            wLog(QStringLiteral("TRecEaLinker.GetTarvoEa -- ") + logName()
                 + QStringLiteral("the address-book server is not configured (Option/Mail.ini [AddressBook] Host)"));
            finish(NotConfigured);
            return;
        }
        // Starts from the TLS configuration the mail clients share. A CA file replaces its
        // authorities instead of adding to them.
        QSslConfiguration conf = mt::mail::sslConfiguration();
        if (!m_settings.caFile.isEmpty()) {
            const QList<QSslCertificate> cas = QSslCertificate::fromPath(m_settings.caFile, QSsl::Pem);
            if (cas.isEmpty()) {
                wLog(QStringLiteral("TRecEaLinker.GetTarvoEa -- ") + logName() + QStringLiteral("no certificate in ")
                     + m_settings.caFile);
                finish(Failed);
                return;
            }
            conf.setCaCertificates(cas);
        }
        // Read before connecting; both requests carry this same stamp.
        m_stamp = EaSavedStamp(m_domain);

        m_socket = new QSslSocket(this);
        m_socket->setSslConfiguration(conf);
        connect(m_socket, &QSslSocket::encrypted, this, &EaBookDownload::onEncrypted);
        connect(m_socket, &QSslSocket::readyRead, this, &EaBookDownload::onReadyRead);
        connect(m_socket, &QSslSocket::errorOccurred, this, &EaBookDownload::onError);
        connect(m_socket, &QSslSocket::disconnected, this, &EaBookDownload::onDisconnected);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, &EaBookDownload::onTimeout);
        m_timer->start(m_settings.timeoutMs);
        m_socket->connectToHostEncrypted(m_settings.host, quint16(m_settings.port));
    } catch (const std::exception &e) {
        wLog(QStringLiteral("GetTarvoEa --") + QString::fromUtf8(e.what()));
        finish(Failed);
    }
}

void EaBookDownload::sendRequest(int n)
{
    // The request holds the password: it is written, never logged.
    m_socket->write(EaRequest(n, m_email, m_password, m_stamp));
}

// Request 1 is written only once the handshake has finished; after a code or the data it is
// ignored.
void EaBookDownload::onEncrypted()
{
    if (m_state != State::Running)
        return;
    try {
        sendRequest(1);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TRecEaLinker.OnConnect --") + QString::fromUtf8(e.what()));
        finish(Failed);
    }
}

// The socket is drained before the state test, so bytes that arrive after the end do not pile up
// in its buffer.
void EaBookDownload::onReadyRead()
{
    const QByteArray bytes = m_socket->readAll();
    if (m_state != State::Running)
        return;
    try {
        if (m_data.isEmpty()) {
            // A code stands alone; a piece of more than 9 characters starts the data, which may
            // then come in any pieces.
            const QByteArray piece = trimBytes(bytes);
            if (piece.isEmpty())
                return;
            // After trimming, 1 or 2 bytes are a code. "2" sends request 2 on the same connection,
            // "3" means Unchanged, and anything else is logged and ends the exchange. m_data stays
            // empty, so the next piece is judged as a first piece again.
            if (piece.size() <= 2) {
                const QString code = fromServer(piece);
                if (code == QLatin1String("2")) {
                    try {
                        sendRequest(2);
                    } catch (const std::exception &e) {
                        wLog(QStringLiteral("TRecEaLinker.OnRead.sendea --") + QString::fromUtf8(e.what()));
                        finish(Failed);
                    }
                } else if (code == QLatin1String("3")) {
                    finish(Unchanged);
                } else {
                    wLog(logName() + code);
                    finish(ServerCode);
                }
                return;
            }
            // Data begins with its 32-character stamp: a first piece of 3 to 9 characters is
            // neither a code nor data, and is passed over.
            if (fromServer(piece).size() <= 9)
                return;
            // The trimmed piece is not empty, so a byte above 0x20 exists and the loop stops
            // inside the buffer. The data then starts with the stamp at offset 0, while trailing
            // blanks stay.
            qsizetype lead = 0;
            while (quint8(bytes[lead]) <= 0x20)
                ++lead;
            m_data = bytes.mid(lead);
        } else {
            m_data += bytes;
        }
        // The end mark is plain ASCII and cannot hide inside a GB18030 character, so the
        // bytes are searched; only the new bytes and the 9 before them.
        const qsizetype end = m_data.indexOf(kEnd, m_scanFrom);
        if (end >= 0) {
            dataComplete(end + kEnd.size());
            return;
        }
        // The size cap is checked only while the end mark is still missing; dataComplete checks
        // the complete length again.
        if (m_data.size() > m_settings.maxBytes) {
            wLog(QStringLiteral("TRecEaLinker.OnRead --") + logName()
                 + QStringLiteral("address book larger than %1 bytes, not saved").arg(m_settings.maxBytes));
            finish(TooLarge);
            return;
        }
        // The end mark has 10 bytes, so the next search starts 9 bytes before the current end. A
        // mark split as "</addr" and "ess>" across two pieces is still found.
        m_scanFrom = std::max<qsizetype>(0, m_data.size() - (kEnd.size() - 1));
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TRecEaLinker.OnRead --") + QString::fromUtf8(e.what()));
        finish(Failed);
    }
}

// The timer is stopped and the socket detached and aborted first, so no timeout, error or
// disconnect slot can report a failure while the data is being saved. end counts the bytes through
// the end mark.
void EaBookDownload::dataComplete(qsizetype end)
{
    m_timer->stop();
    m_socket->disconnect(this);
    m_socket->abort();
    if (end > m_settings.maxBytes) {
        wLog(QStringLiteral("TRecEaLinker.OnRead --") + logName()
             + QStringLiteral("address book larger than %1 bytes, not saved").arg(m_settings.maxBytes));
        finish(TooLarge);
        return;
    }
    // Decoded once, whole: a character cut between two pieces is joined again.
    const QString text = fromServer(m_data.left(end));
    m_data.clear();
    // Text needs at least 33 characters: a 32-character stamp and one separating character.
    // mid(33) drops that character, so for the stamp followed by "\n<address>…" the XML starts at
    // "<address>".
    const QString stamp = text.left(32);
    if (text.size() < 33 || !plausibleStamp(stamp)) {
        wLog(QStringLiteral("TRecEaLinker.OnRead --") + logName() + QStringLiteral("no valid stamp before the address book"));
        finish(Invalid);
        return;
    }
    // From here the socket and timer slots return at once; only finish() can still end the
    // download.
    m_state = State::Saving;
    // Checking and writing up to MaxMB of XML is kept off the main thread.
    const QString xml = text.mid(33);
    // Copies are taken for the worker, so it needs no members of this object, which lives until
    // finish() runs deleteLater.
    const QString xmlPath = EaXmlPath(m_domain), iniPath = EaIniPath(), domain = m_domain;
    // The result is always handed back to the main thread, where finish() emits finished() and
    // frees the object.
    auto done = [this](Outcome outcome) {
        WorkerPool::instance().postToMainThread([this, outcome] { finish(outcome); });
    };
    // The second callable, given together with this object, reports Failed through the same path.
    WorkerPool::instance().post(
        [=] {
            const SaveResult r = saveXml(xml, xmlPath, iniPath, domain, stamp);
            done(r == SaveResult::Saved ? Saved : r == SaveResult::Invalid ? Invalid : Failed);
        },
        this, [=] { done(Failed); });
}

// A server that closes the connection early gets a plain message; every other socket error is
// logged with the socket's own text.
void EaBookDownload::onError()
{
    if (m_state != State::Running)
        return;
    const QString text = m_socket->error() == QAbstractSocket::RemoteHostClosedError
        ? QStringLiteral("the server closed the connection before the address book ended")
        : m_socket->errorString();
    wLog(QStringLiteral("TRecEaLinker.OnConnect --") + logName() + text);
    finish(Failed);
}

// dataComplete and finish() detach the socket first, so a disconnect that still arrives here
// always means the data was cut short.
void EaBookDownload::onDisconnected()
{
    if (m_state != State::Running)
        return;
    wLog(QStringLiteral("TRecEaLinker.OnRead --") + logName()
         + QStringLiteral("the server closed the connection before the address book ended"));
    finish(Failed);
}

void EaBookDownload::onTimeout()
{
    if (m_state != State::Running)
        return;
    wLog(QStringLiteral("TRecEaLinker.GetTarvoEa --") + logName()
         + QStringLiteral("no complete answer within %1 s").arg(m_settings.timeoutMs / 1000.0));
    finish(TimedOut);
}

// Only the first call does anything, so a late timeout, error or worker result cannot emit twice.
// The socket is detached and aborted before the signal, finished() is emitted exactly once, and
// deleteLater frees the object with its socket and timer.
void EaBookDownload::finish(Outcome outcome)
{
    if (m_state == State::Done)
        return;
    m_state = State::Done;
    m_timer->stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    emit finished(outcome);
    deleteLater();
}

} // namespace mt::reception
