#include "Public/reception/MxLookup.h"

#include "Public/core/uQvunit.h"

#include <QElapsedTimer>
#include <QHash>
#include <QUrl>
#include <algorithm>
#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <vector>

namespace mt::reception {

namespace {

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

// One question, asked again while it brings no reply and tries are left.
struct Question
{
    ares_channel channel = nullptr;
    QByteArray name;
    int type = ns_t_a;
    int triesLeft = 1;
    QElapsedTimer clock;   // since the current attempt went out
    bool done = false;
    bool replied = false;  // a server answered (also "no such name" or a refusal)
    int rttMs = 0;
    QStringList values;    // MX host names or IPv4 addresses
};

// The server spoke, whatever it said; a time-out or a closed port is no reply.
bool isReply(int status)
{
    switch (status) {
    case ARES_SUCCESS:
    case ARES_ENODATA:
    case ARES_ENOTFOUND:
    case ARES_EREFUSED:
    case ARES_ESERVFAIL:
    case ARES_ENOTIMP:
    case ARES_EFORMERR:
    case ARES_EBADRESP:
        return true;
    default:
        return false;
    }
}

void ask(Question *q);

void onReply(void *arg, int status, int, unsigned char *abuf, int alen)
{
    auto *q = static_cast<Question *>(arg);
    if (status == ARES_EDESTRUCTION || status == ARES_ECANCELLED) {
        q->done = true;
        return;
    }
    if (!isReply(status)) {
        if (--q->triesLeft > 0)
            ask(q);
        else
            q->done = true;
        return;
    }
    q->done = true;
    q->replied = true;
    q->rttMs = int(std::max<qint64>(1, (q->clock.nsecsElapsed() + 999999) / 1000000));
    if (status != ARES_SUCCESS)
        return;
    if (q->type == ns_t_mx) {
        ares_mx_reply *mx = nullptr;
        if (ares_parse_mx_reply(abuf, alen, &mx) != ARES_SUCCESS)
            return;
        for (ares_mx_reply *p = mx; p; p = p->next)
            if (p->host && *p->host)
                q->values << QString::fromLatin1(p->host);
        ares_free_data(mx);
    } else if (q->type == ns_t_a) {
        ares_addrttl addrs[16];
        int count = 16;
        if (ares_parse_a_reply(abuf, alen, nullptr, addrs, &count) != ARES_SUCCESS)
            return;
        for (int i = 0; i < count; ++i) {
            char text[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, &addrs[i].ipaddr, text, sizeof text))
                q->values << QString::fromLatin1(text);
        }
    }
}

void ask(Question *q)
{
    q->clock.start();
    ares_query(q->channel, q->name.constData(), ns_c_in, q->type, onReply, q);
}

// c-ares channels, one per resolver, destroyed together (pending questions end then).
class Channels
{
public:
    explicit Channels(int timeoutMs) : m_timeoutMs(timeoutMs) { initLibrary(); }
    ~Channels()
    {
        for (ares_channel c : m_list)
            ares_destroy(c);
    }
    Channels(const Channels &) = delete;
    Channels &operator=(const Channels &) = delete;

    // The channel of resolver ("" = the system's resolvers); null when it cannot be made.
    ares_channel of(const QString &resolver)
    {
        const QString server = TrimText(resolver);
        if (auto it = m_byName.constFind(server); it != m_byName.constEnd())
            return *it;
        ares_options opts{};
        opts.timeout = m_timeoutMs;
        opts.tries = 1;
        opts.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
        // One chosen server: its refusal is its answer (c-ares would report it as a server
        // it could not reach). The system's list keeps trying the next server instead.
        if (!server.isEmpty())
            opts.flags |= ARES_FLAG_NOCHECKRESP;
        ares_channel channel = nullptr;
        if (ares_init_options(&channel, &opts, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS) != ARES_SUCCESS)
            return nullptr;
        if (!server.isEmpty() && ares_set_servers_ports_csv(channel, server.toLatin1().constData()) != ARES_SUCCESS) {
            ares_destroy(channel);
            return nullptr;
        }
        m_list.push_back(channel);
        m_byName.insert(server, channel);
        return channel;
    }
    const std::vector<ares_channel> &all() const { return m_list; }

private:
    int m_timeoutMs;
    std::vector<ares_channel> m_list;
    QHash<QString, ares_channel> m_byName;
};

// Serves every channel's sockets until all questions are done or cancel is set; poll()
// (not select()) so descriptor numbers of a busy process do not matter.
void runUntilDone(Channels &channels, std::vector<Question> &questions, int timeoutMs, int tries,
                  const std::atomic<bool> *cancel)
{
    QElapsedTimer guard;
    guard.start();
    // The channels' own time-outs end every question; the guard only stops a stuck loop.
    const qint64 limit = qint64(timeoutMs) * std::max(tries, 1) + 2000;
    auto pending = [&] {
        return std::any_of(questions.begin(), questions.end(), [](const Question &q) { return !q.done; });
    };
    while (pending() && guard.elapsed() < limit) {
        if (cancel && cancel->load())
            return;
        std::vector<pollfd> fds;
        std::vector<ares_channel> owners;
        int waitMs = 100;
        for (ares_channel ch : channels.all()) {
            ares_socket_t socks[ARES_GETSOCK_MAXNUM];
            const int bits = ares_getsock(ch, socks, ARES_GETSOCK_MAXNUM);
            for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
                short events = 0;
                if (ARES_GETSOCK_READABLE(bits, i))
                    events |= POLLIN;
                if (ARES_GETSOCK_WRITABLE(bits, i))
                    events |= POLLOUT;
                if (events) {
                    fds.push_back(pollfd{socks[i], events, 0});
                    owners.push_back(ch);
                }
            }
            timeval maxTv{0, 100000};
            timeval tv{};
            if (const timeval *t = ares_timeout(ch, &maxTv, &tv))
                waitMs = std::min<int>(waitMs, int(t->tv_sec * 1000 + (t->tv_usec + 999) / 1000));
        }
        ::poll(fds.data(), nfds_t(fds.size()), std::max(waitMs, 1));
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            const bool readable = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
            const bool writable = fds[i].revents & POLLOUT;
            ares_process_fd(owners[i], readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
        }
        // Time-outs of questions whose sockets stayed quiet.
        for (ares_channel ch : channels.all())
            ares_process_fd(ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }
}

// Adds a question (not yet asked); false when its resolver or name cannot be used.
bool addQuestion(std::vector<Question> &questions, Channels &channels, const QString &resolver, const QByteArray &name,
                 int type, int tries)
{
    Question q;
    q.channel = channels.of(resolver);
    q.name = name;
    q.type = type;
    q.triesLeft = std::max(tries, 1);
    if (!q.channel || name.isEmpty()) {
        q.done = true;
        questions.push_back(std::move(q));
        return false;
    }
    questions.push_back(std::move(q));
    return true;
}

void askAll(std::vector<Question> &questions)
{
    // Asked only once the vector no longer grows: the callbacks hold the questions' addresses.
    for (Question &q : questions)
        if (!q.done)
            ask(&q);
}

} // namespace

QStringList QueryMxHosts(const QString &domain, const QString &resolver, int timeoutMs, const std::atomic<bool> *cancel)
{
    if (domain.isEmpty())
        return {};
    Channels channels(timeoutMs);
    std::vector<Question> questions;
    if (!addQuestion(questions, channels, resolver, QUrl::toAce(domain), ns_t_mx, 1))
        return {};
    askAll(questions);
    runUntilDone(channels, questions, timeoutMs, 1, cancel);
    return questions.front().values;
}

int GetDoMainMx(const QString &address, const QString &resolver, const QString &brand, int timeoutMs)
{
    const QString hosts = QueryMxHosts(GetMailDomain(address), resolver, timeoutMs).join(QLatin1Char('\n'));
    if (hosts.isEmpty())
        return 0;
    return !brand.isEmpty() && hosts.contains(brand, Qt::CaseInsensitive) ? 1 : 2;
}

QList<int> ProbeResolvers(const QStringList &resolvers, int timeoutMs, int tries, const std::atomic<bool> *cancel)
{
    Channels channels(timeoutMs);
    std::vector<Question> questions;
    questions.reserve(size_t(resolvers.size()));
    for (const QString &r : resolvers) {
        // "" would mean the system's resolvers: never what a probe of a listed one asks.
        if (TrimText(r).isEmpty())
            addQuestion(questions, channels, r, QByteArray(), ns_t_ns, tries);
        else
            addQuestion(questions, channels, r, QByteArrayLiteral("."), ns_t_ns, tries);
    }
    askAll(questions);
    runUntilDone(channels, questions, timeoutMs, tries, cancel);
    QList<int> out;
    for (const Question &q : questions)
        out << (q.replied ? q.rttMs : 0);
    return out;
}

std::vector<bool> ResolveHosts(const QStringList &names, const QString &resolver, int timeoutMs, int tries,
                               const std::atomic<bool> *cancel)
{
    Channels channels(timeoutMs);
    std::vector<Question> questions;
    questions.reserve(size_t(names.size()));
    for (const QString &n : names)
        addQuestion(questions, channels, resolver, QUrl::toAce(n), ns_t_a, tries);
    askAll(questions);
    runUntilDone(channels, questions, timeoutMs, tries, cancel);
    std::vector<bool> out;
    for (const Question &q : questions)
        out.push_back(!q.values.isEmpty());
    return out;
}

} // namespace mt::reception
