/*
 * Resolves a mail address to its servers. Each KnownServerList query runs the reader program once,
 * passing the file path and a "domain" or "mx" query, and reads one JSON object from its output.
 * ServerDetector ranks the configured resolvers by probed round-trip time. For the fastest few it
 * asks for the domain's MX hosts, then resolves guessed host names, and guessed hosts accumulate
 * in one result across resolvers. Tables pass between steps as "#"-separated strings that the
 * static helpers parse. Each network step catches its own exceptions, logs them and returns empty
 * so the search goes on, and an optional atomic flag is polled between steps to stop early.
 */
#include "plugins/prefs/ServerDetect.h"

#include "Public/reception/MxLookup.h"
#include "Public/core/uQvunit.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>

namespace {

// A null flag means the caller cannot cancel, so it reads as never cancelled.
bool cancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load();
}

void logFailure(const char *tag, const QString &message)
{
    wLog(QLatin1String(tag) + QLatin1Char(' ') + message);
}

} // namespace

QString GetEmailDomain(const QString &address)
{
    // Only the first "@" splits: "a@b@c" gives "b@c". "user" comes back whole, so only an empty
    // address or one ending in "@" yields an empty domain.
    const int at = address.indexOf(QLatin1Char('@'));
    return at < 0 ? address : address.mid(at + 1);
}

// ---- known servers --------------------------------------------------------------------------

KnownServerList KnownServerList::ofProgramFolder()
{
    return KnownServerList(GetExePath() + QStringLiteral("local.db"), GetExePath() + QStringLiteral("KnownServers"));
}

std::optional<EMailServerList> KnownServerList::ByDomain(const QString &domain) const
{
    // An empty domain would match every provider.
    if (domain.isEmpty())
        return std::nullopt;
    return lookUp({QStringLiteral("domain"), domain});
}

std::optional<EMailServerList> KnownServerList::ByMx(const QStringList &hosts) const
{
    // Empty host names are dropped, and when none remain the list holds only "mx" and no process
    // is started; e.g. {"", "mx1.a"} becomes the arguments mx mx1.a.
    QStringList args{QStringLiteral("mx")};
    for (const QString &h : hosts)
        if (!h.isEmpty())
            args << h;
    if (args.size() == 1)
        return std::nullopt;
    return lookUp(args);
}

// Exit code 0 with a JSON object on standard output is a found row, exit code 1 is no row, and any
// other code is a failure whose text is standard error. Each failure, start and finish timeouts
// included, is logged and returned as nullopt, the same as no row.
std::optional<EMailServerList> KnownServerList::lookUp(const QStringList &args) const
{
    try {
        QProcess p;
        p.setProgram(m_reader);
        p.setArguments(QStringList{m_file} + args);
        p.start(QIODevice::ReadOnly);
        if (!p.waitForStarted(5000))
            throw std::runtime_error(("cannot start " + m_reader + ": " + p.errorString()).toStdString());
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(1000);
            throw std::runtime_error("the known-server reader did not answer");
        }
        if (p.exitStatus() != QProcess::NormalExit)
            throw std::runtime_error("the known-server reader crashed");
        if (p.exitCode() == 1)
            return std::nullopt;
        if (p.exitCode() != 0)
            throw std::runtime_error(QString::fromUtf8(p.readAllStandardError()).trimmed().toStdString());
        // Invalid JSON, a non-object or an empty object all give an empty QJsonObject and count as
        // unreadable.
        const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        if (o.isEmpty())
            throw std::runtime_error("unreadable answer of the known-server reader");
        EMailServerList sl;
        sl.ImapAdds = o.value(QStringLiteral("ImapAdds")).toString();
        // Missing keys read as 0 or an empty string instead of keeping the struct's defaults, e.g.
        // an answer without ImapPort yields ImapPort 0.
        sl.ImapPort = o.value(QStringLiteral("ImapPort")).toInt();
        sl.ImapSSLPort = o.value(QStringLiteral("ImapSSLPort")).toInt();
        sl.SmtpAdds = o.value(QStringLiteral("SmtpAdds")).toString();
        sl.SmtpPort = o.value(QStringLiteral("SmtpPort")).toInt();
        sl.SmtpSSLPort = o.value(QStringLiteral("SmtpSSLPort")).toInt();
        sl.PopAdds = o.value(QStringLiteral("PopAdds")).toString();
        sl.PopPort = o.value(QStringLiteral("PopPort")).toInt();
        sl.PopSSLPort = o.value(QStringLiteral("PopSSLPort")).toInt();
        return sl;
    } catch (const std::exception &e) {
        logFailure("TFUserAdd.GetDBServer --", QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

// ---- settings -------------------------------------------------------------------------------

QStringList DetectSettings::defaultResolvers()
{
    return {QStringLiteral("223.5.5.5"),     QStringLiteral("223.6.6.6"),       QStringLiteral("119.29.29.29"),
            QStringLiteral("180.76.76.76"),  QStringLiteral("114.114.114.114"), QStringLiteral("114.114.115.115"),
            QStringLiteral("1.1.1.1"),       QStringLiteral("8.8.8.8"),         QStringLiteral("9.9.9.9")};
}

DetectSettings DetectSettings::load()
{
    DetectSettings s;
    const QString text = ReadIniFile(GetOptionDir() + QStringLiteral("Mail.ini"), QStringLiteral("AddMailbox"),
                                     QStringLiteral("Resolvers"));
    // Any run of commas, semicolons or whitespace separates entries, so "a, b;;c" gives three;
    // timeoutMs and useResolvers keep their built-in values.
    s.resolvers = text.split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts);
    if (s.resolvers.isEmpty())
        s.resolvers = defaultResolvers();
    return s;
}

// ---- detection ------------------------------------------------------------------------------

QStringList ServerDetector::RankResolvers(const QStringList &entries)
{
    // An entry needs a positive integer before the first "#" and non-empty text after it; text
    // past a second "#" is dropped. The stable sort keeps input order on equal times: "40#a",
    // "12#b", "40#c" gives b, a, c.
    QList<QPair<int, QString>> table;
    for (const QString &e : entries) {
        const QStringList parts = e.split(QLatin1Char('#'));
        if (parts.size() < 2)
            continue;
        bool ok = false;
        const int rtt = parts[0].toInt(&ok);
        if (!ok || rtt <= 0 || parts[1].isEmpty())
            continue;
        table.append({rtt, parts[1]});
    }
    std::stable_sort(table.begin(), table.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList out;
    for (const auto &row : table)
        out << row.second;
    return out;
}

QStringList ServerDetector::Guesses(const QString &domain)
{
    static const struct { int rank; const char *kind; const char *prefix; } table[] = {
        {1, "imap", "imap."}, {2, "imap", "mail."}, {3, "imap", "email."},
        {1, "pop", "pop."},   {2, "pop", "pop3."},  {3, "pop", "mail."},   {4, "pop", "email."},
        {1, "smtp", "smtp."}, {2, "smtp", "mail."}, {3, "smtp", "email."}};
    QStringList out;
    for (const auto &g : table)
        out << QStringLiteral("%1#%2#%3%4").arg(g.rank).arg(QLatin1String(g.kind), QLatin1String(g.prefix), domain);
    return out;
}

void ServerDetector::ApplyGuesses(const QStringList &entries, EMailServerList &sl, int *kindsFound)
{
    // Per kind the lowest rank wins, and the first of equal ranks, since the comparison is strict.
    // The host is everything after the second "#", cut to 200 characters. Example:
    // "2#imap#mail.x", "1#imap#imap.x", "1#smtp#smtp.x" set ImapAdds to imap.x and SmtpAdds to
    // smtp.x, leave PopAdds and all ports as they were, and report 2.
    struct Best { int rank = INT_MAX; QString host; };
    Best imap, pop, smtp;
    for (const QString &e : entries) {
        const QStringList parts = e.split(QLatin1Char('#'));
        if (parts.size() < 3)
            continue;
        bool ok = false;
        const int rank = parts[0].toInt(&ok);
        if (!ok)
            continue;
        Best *b = parts[1] == QLatin1String("imap") ? &imap : parts[1] == QLatin1String("pop") ? &pop
                : parts[1] == QLatin1String("smtp") ? &smtp : nullptr;
        if (b && rank < b->rank)
            *b = Best{rank, parts.mid(2).join(QLatin1Char('#')).left(200)};
    }
    int found = 0;
    for (auto [best, field] : {std::pair{&imap, &sl.ImapAdds}, std::pair{&pop, &sl.PopAdds}, std::pair{&smtp, &sl.SmtpAdds}}) {
        if (best->host.isEmpty())
            continue;
        *field = best->host;
        ++found;
    }
    if (kindsFound)
        *kindsFound = found;
}

QStringList ServerDetector::GetDnsList(const std::atomic<bool> *cancel) const
{
    try {
        // Each resolver is asked once and, when that brings nothing, once more.
        const QList<int> rtts = mt::reception::ProbeResolvers(m_settings.resolvers, m_settings.timeoutMs, 2, cancel);
        // Resolvers with no positive time are left out; the rows go through RankResolvers as
        // "rtt#ip" so ranking has one implementation.
        QStringList entries;
        for (int i = 0; i < rtts.size(); ++i)
            if (rtts[i] > 0)
                entries << QStringLiteral("%1#%2").arg(rtts[i]).arg(m_settings.resolvers[i]);
        return RankResolvers(entries);
    } catch (const std::exception &e) {
        logFailure("TFUserAdd.GetDnsList --", QString::fromUtf8(e.what()));
        return {};
    }
}

QStringList ServerDetector::GetDoMainMx(const QString &domain, const QString &resolver, const std::atomic<bool> *cancel) const
{
    try {
        QStringList hosts = mt::reception::QueryMxHosts(domain, resolver, m_settings.timeoutMs, cancel);
        if (hosts.isEmpty() && !cancelled(cancel))
            hosts = mt::reception::QueryMxHosts(domain, resolver, m_settings.timeoutMs, cancel);
        return hosts;
    } catch (const std::exception &e) {
        logFailure("TFUserAdd.GetDoMainMx --", QString::fromUtf8(e.what()));
        return {};
    }
}

QStringList ServerDetector::GetThLetterRoll(const QString &domain, const QString &resolver, const std::atomic<bool> *cancel) const
{
    try {
        const QStringList guesses = Guesses(domain);
        QStringList names;
        for (const QString &g : guesses)
            names << g.section(QLatin1Char('#'), 2);
        const std::vector<bool> known = mt::reception::ResolveHosts(names, resolver, m_settings.timeoutMs, 3, cancel);
        QStringList found;
        for (int i = 0; i < guesses.size(); ++i)
            if (known[size_t(i)])
                found << guesses[i];
        return found;
    } catch (const std::exception &e) {
        logFailure("TFUserAdd.GetThLetterRoll --", QString::fromUtf8(e.what()));
        return {};
    }
}

EMailServerList ServerDetector::GetMailServer(const QString &address, const std::atomic<bool> *cancel, DetectTrace *trace) const
{
    // sl starts from the struct defaults, which the caller gets when nothing is found; t is filled
    // as the search goes and copied out at the end, even after an exception.
    EMailServerList sl;
    DetectTrace t;
    t.source = QStringLiteral("none");
    try {
        const QString domain = GetEmailDomain(TrimText(address));
        if (!domain.isEmpty()) {
            if (auto known = m_known.ByDomain(domain)) {
                sl = *known;
                t.source = QStringLiteral("known");
            } else if (!cancelled(cancel)) {
                t.resolvers = GetDnsList(cancel);
                // mid clips when fewer resolvers answered than useResolvers; with none answering,
                // the loop does not run and the source stays "none".
                const QStringList use = t.resolvers.mid(0, m_settings.useResolvers);
                for (const QString &resolver : use) {
                    if (cancelled(cancel))
                        break;
                    const QStringList mx = GetDoMainMx(domain, resolver, cancel);
                    if (!mx.isEmpty()) {
                        // An MX match replaces sl whole, discarding hosts guessed with earlier
                        // resolvers, and ends the search.
                        if (auto byMx = m_known.ByMx(mx)) {
                            sl = *byMx;
                            t.source = QStringLiteral("mx");
                            break;
                        }
                    }
                    if (cancelled(cancel))
                        break;
                    int kinds = 0;
                    ApplyGuesses(GetThLetterRoll(domain, resolver, cancel), sl, &kinds);
                    if (kinds > 0)
                        t.source = QStringLiteral("guess");
                    // kinds counts only this call's entries, so stopping needs one resolver to
                    // resolve all three kinds; kinds gathered over several resolvers keep the loop
                    // going.
                    if (kinds == 3)
                        break;
                }
            }
        }
    } catch (const std::exception &e) {
        logFailure("TFUserAdd.GetMailServer --", QString::fromUtf8(e.what()));
    }
    if (trace)
        *trace = t;
    return sl;
}
