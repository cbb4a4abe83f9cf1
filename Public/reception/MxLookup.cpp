#include "Public/reception/MxLookup.h"

#include "Public/uQvunit.h"

#include <QElapsedTimer>
#include <QUrl>
#include <ares.h>
#include <arpa/nameser.h>
#include <mutex>
#include <sys/select.h>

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
    while (!st.done && clock.elapsed() < timeoutMs + 1000) {
        fd_set readers, writers;
        FD_ZERO(&readers);
        FD_ZERO(&writers);
        const int nfds = ares_fds(channel, &readers, &writers);
        if (nfds == 0)
            break;
        timeval maxTv{0, 100000};
        timeval tv{};
        timeval *tvp = ares_timeout(channel, &maxTv, &tv);
        ::select(nfds, &readers, &writers, nullptr, tvp);
        ares_process(channel, &readers, &writers);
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
