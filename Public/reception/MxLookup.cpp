#include "Public/reception/MxLookup.h"

#include "Public/uQvunit.h"

#include <QElapsedTimer>
#include <QUrl>
#include <ares.h>
#include <arpa/nameser.h>
#include <mutex>
#include <poll.h>
#include <vector>

namespace mt::reception {

namespace {

struct MxState
{
    bool done = false;
    QStringList hosts;
};

void onMx(void *arg, int status, int, unsigned char *abuf, int alen)
{
    auto *st = static_cast<MxState *>(arg);
    st->done = true;
    if (status != ARES_SUCCESS)
        return;
    ares_mx_reply *mx = nullptr;
    if (ares_parse_mx_reply(abuf, alen, &mx) != ARES_SUCCESS)
        return;
    for (ares_mx_reply *p = mx; p; p = p->next)
        if (p->host && *p->host)
            st->hosts << QString::fromLatin1(p->host);
    ares_free_data(mx);
}

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

} // namespace

QStringList QueryMxHosts(const QString &domain, const QString &resolver, int timeoutMs)
{
    if (domain.isEmpty())
        return {};
    initLibrary();
    ares_options opts{};
    opts.timeout = timeoutMs;
    opts.tries = 1;
    opts.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
    ares_channel channel = nullptr;
    if (ares_init_options(&channel, &opts, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS) != ARES_SUCCESS)
        return {};
    MxState st;
    const QString server = TrimText(resolver);
    if (!server.isEmpty() && ares_set_servers_ports_csv(channel, server.toLatin1().constData()) != ARES_SUCCESS) {
        ares_destroy(channel);
        return {};
    }
    const QByteArray ace = QUrl::toAce(domain);
    if (ace.isEmpty()) {
        ares_destroy(channel);
        return {};
    }
    ares_query(channel, ace.constData(), ns_c_in, ns_t_mx, onMx, &st);
    QElapsedTimer clock;
    clock.start();
    // The channel's own time-out ends the query; the clock only guards against a stuck loop.
    // poll(), not select(): a process with many files open gets descriptors above
    // FD_SETSIZE, which an fd_set cannot hold.
    while (!st.done && clock.elapsed() < timeoutMs + 1000) {
        ares_socket_t socks[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
        std::vector<pollfd> fds;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, i))
                events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i))
                events |= POLLOUT;
            if (events)
                fds.push_back(pollfd{socks[i], events, 0});
        }
        if (fds.empty())
            break;
        timeval maxTv{0, 100000};
        timeval tv{};
        const timeval *tvp = ares_timeout(channel, &maxTv, &tv);
        const int waitMs = int(tvp->tv_sec * 1000 + (tvp->tv_usec + 999) / 1000);
        const int ready = ::poll(fds.data(), nfds_t(fds.size()), waitMs);
        if (ready <= 0) {
            // Nothing to read: the channel looks at its time-outs.
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            continue;
        }
        for (const pollfd &p : fds) {
            const bool readable = p.revents & (POLLIN | POLLERR | POLLHUP);
            const bool writable = p.revents & POLLOUT;
            if (readable || writable)
                ares_process_fd(channel, readable ? p.fd : ARES_SOCKET_BAD, writable ? p.fd : ARES_SOCKET_BAD);
        }
    }
    ares_destroy(channel);
    return st.hosts;
}

int GetDoMainMx(const QString &address, const QString &resolver, const QString &brand, int timeoutMs)
{
    const QString hosts = QueryMxHosts(GetMailDomain(address), resolver, timeoutMs).join(QLatin1Char('\n'));
    if (hosts.isEmpty())
        return 0;
    return !brand.isEmpty() && hosts.contains(brand, Qt::CaseInsensitive) ? 1 : 2;
}

} // namespace mt::reception
