#pragma once
// The enterprise address-book download: one asynchronous exchange per call with the
// firm's address-book server over verified TLS, one XML file per mail domain under
// Storage/TarvoEa/ and the version stamp of each domain in Storage/TarvoEa/Ea.ini [EAADD].
//
// Settings, Option/Mail.ini [AddressBook]:
//   Host        the server's host name; empty = not configured, nothing is sent anywhere
//   Port        default 443
//   CAFile      PEM file of the only authorities trusted for the server; empty = what the
//               mail clients trust (the system's store, plus [TLS] CAFile once loaded)
//   TimeoutSec  the whole exchange's limit, default 180
//   MaxMB       the largest address book accepted, default 50
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class QSslSocket;
class QTimer;

namespace mt::reception {

struct EaBookSettings
{
    QString host;
    int port = 443;
    QString caFile;
    int timeoutMs = 180000;
    qint64 maxBytes = 50LL * 1024 * 1024;

    static EaBookSettings load();
};

// Storage/TarvoEa/ paths (the folder is created).
QString EaBookDir();
QString EaIniPath();
// The file of one domain as EaDomain gives it.
QString EaXmlPath(const QString &domain);

// The address's mail domain as files and Ea.ini name it: lower case, an international
// name in its ASCII (punycode) form; empty when it is missing or not made of letters,
// digits and "-" in dot-separated labels (so never "/" or "..").
QString EaDomain(const QString &email);

// The saved stamp of a domain; 32 "0" when there is none or it is not 32 characters long.
QString EaSavedStamp(const QString &domain);

// Request 1 or 2: "TarvoEAP01010n|" + address + "|" + Base64 of the UTF-8 password (CR LF
// after every 76 columns) + "|1|" + stamp, in the server's charset (GB18030), no line end.
QByteArray EaRequest(int n, const QString &email, const QString &password, const QString &stamp);

// The line fix the readers of the saved file share: from the last "?" back to the nearest
// '"', that segment gets one more '"' wherever it occurs (ignoring case).
QString RepairEaLine(const QString &line);
// Whether one line of the address book is well-formed XML (an element, or the root's
// start or end tag, or the XML declaration; no document type, so no entity definitions).
// error receives the reader's message.
bool CheckEaLine(const QString &line, QString *error = nullptr);

// Checks every line (repairing where it helps) and, only when all are valid, writes the
// XML as UTF-8 with BOM (atomically) and then the stamp under domain in Ea.ini. True when
// saved.
bool SaveXML(const QString &xml, const QString &xmlPath, const QString &iniPath, const QString &domain,
             const QString &stamp);

// One download. start() begins it in the main thread and returns at once; the object
// emits finished() once and then frees itself.
class EaBookDownload : public QObject
{
    Q_OBJECT
public:
    enum Outcome {
        Saved,          // a new address book and stamp were written
        Unchanged,      // the server answered "3"
        NotConfigured,  // no server setting: nothing sent
        Refused,        // the domain is not acceptable: nothing sent
        ServerCode,     // another code: logged
        Invalid,        // a line stayed invalid or the data had no stamp: nothing saved
        TooLarge,       // more than the size cap: nothing saved
        TimedOut,       // no complete answer in time: nothing saved
        Failed          // connection, certificate or write failure: nothing saved
    };
    Q_ENUM(Outcome)

    // Settings from Option/Mail.ini unless given. Any thread.
    static EaBookDownload *start(const QString &email, const QString &password);
    static EaBookDownload *start(const QString &email, const QString &password, const EaBookSettings &settings);

signals:
    void finished(mt::reception::EaBookDownload::Outcome outcome);

private:
    EaBookDownload(const QString &email, const QString &password, const EaBookSettings &settings);
    ~EaBookDownload() override;
    void begin();
    void onEncrypted();
    void onReadyRead();
    void onError();
    void onDisconnected();
    void onTimeout();
    void sendRequest(int n);
    void dataComplete(qsizetype end);
    void finish(Outcome outcome);
    QString logName() const;   // "EA = <domain> -- "

    enum class State { Running, Saving, Done };
    State m_state = State::Running;
    QString m_email, m_password, m_domain, m_stamp;
    EaBookSettings m_settings;
    QSslSocket *m_socket = nullptr;
    QTimer *m_timer;
    QByteArray m_data;       // reply bytes once data has started
    qsizetype m_scanFrom = 0;
};

} // namespace mt::reception
