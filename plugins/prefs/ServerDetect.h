#pragma once
// Server detection of the add-mailbox wizard: from a mail address to its receiving and
// sending servers. In this order: the known-server file local.db by the address's domain,
// the domain's MX host names (asked of the fastest of the listed resolvers) in local.db,
// and host names guessed under the domain that the resolver knows.
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

// One detection result. A port of 0 or less means the server offers only the TLS variant.
struct EMailServerList
{
    QString ImapAdds;
    int ImapPort = 143;
    int ImapSSLPort = 993;
    QString SmtpAdds;
    int SmtpPort = 25;
    int SmtpSSLPort = 465;
    QString PopAdds;
    int PopPort = 110;
    int PopSSLPort = 995;

    bool operator==(const EMailServerList &) const = default;
};

// The text after the first "@" (the whole text when there is none).
QString GetEmailDomain(const QString &address);

// The known-server file, read through its reader program (KnownServers) so that SQLCipher
// stays out of this process. A file that cannot be read counts as one without the row.
class KnownServerList
{
public:
    KnownServerList(const QString &file, const QString &reader) : m_file(file), m_reader(reader) {}
    // local.db and KnownServers of the program folder.
    static KnownServerList ofProgramFolder();

    // The first row whose DomainMx holds "@" + domain.
    std::optional<EMailServerList> ByDomain(const QString &domain) const;
    // The first row whose DomainMx holds one of the MX host names.
    std::optional<EMailServerList> ByMx(const QStringList &hosts) const;

private:
    std::optional<EMailServerList> lookUp(const QStringList &args) const;
    QString m_file, m_reader;
};

struct DetectSettings
{
    QStringList resolvers;  // "ip" or "ip:port"
    int timeoutMs = 1500;   // every DNS question
    int useResolvers = 3;   // the fastest this many are asked
    // Option/Mail.ini [AddMailbox] Resolvers (separated by commas or blanks); the nine
    // public resolvers when unset.
    static DetectSettings load();
    static QStringList defaultResolvers();
};

// How the last detection ended, for the log and for tests.
struct DetectTrace
{
    QString source;          // "known", "mx", "guess" or "none"
    QStringList resolvers;   // the resolvers ranked, fastest first
};

class ServerDetector
{
public:
    ServerDetector(KnownServerList known, DetectSettings settings) : m_known(std::move(known)), m_settings(std::move(settings)) {}

    // The servers of address (the defaults where nothing is found). Runs in the calling
    // thread for about one round of time-outs per step; cancel ends it early.
    EMailServerList GetMailServer(const QString &address, const std::atomic<bool> *cancel = nullptr,
                                  DetectTrace *trace = nullptr) const;

    // The resolver table: entries "rtt#ip" with a time above 0, fastest first; others skipped.
    static QStringList RankResolvers(const QStringList &entries);
    // The guess table's choice: entries "rank#kind#host"; per kind the host of the lowest rank.
    static void ApplyGuesses(const QStringList &entries, EMailServerList &sl, int *kindsFound = nullptr);
    // The ten guessed names under domain as "rank#kind#host" (kinds imap, pop, smtp).
    static QStringList Guesses(const QString &domain);

private:
    QStringList GetDnsList(const std::atomic<bool> *cancel) const;
    QStringList GetDoMainMx(const QString &domain, const QString &resolver, const std::atomic<bool> *cancel) const;
    QStringList GetThLetterRoll(const QString &domain, const QString &resolver, const std::atomic<bool> *cancel) const;

    KnownServerList m_known;
    DetectSettings m_settings;
};
