#pragma once
// DNS questions to a resolver of our choosing (address and port) with a time-out of our
// choosing, over c-ares: the MX query of the enterprise-mailbox check and the server
// detection of the add-mailbox wizard. Many questions run at once in the calling thread.
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <vector>

namespace mt::reception {

// MX host names of domain from one resolver ("ip" or "ip:port"; empty = the system's
// resolvers), one query over UDP with timeoutMs. Empty on any failure.
QStringList QueryMxHosts(const QString &domain, const QString &resolver, int timeoutMs = 1500,
                         const std::atomic<bool> *cancel = nullptr);

// 0 when the query fails or finds no MX host, 1 when one of the host names contains brand
// (DNS names compare without regard to case), 2 otherwise. address is the whole mail address.
int GetDoMainMx(const QString &address, const QString &resolver, const QString &brand, int timeoutMs = 1500);

// How fast each resolver answers: one small query (the root's name servers) per resolver,
// all at once, asked again up to tries times in all while no reply comes. The time of the
// reply in ms, at least 1 (a sub-millisecond answer still counts); 0 when none came.
QList<int> ProbeResolvers(const QStringList &resolvers, int timeoutMs, int tries,
                          const std::atomic<bool> *cancel = nullptr);

// Which of names have an IPv4 address at resolver: all asked at once, each up to tries
// times while no reply comes. One flag per name.
std::vector<bool> ResolveHosts(const QStringList &names, const QString &resolver, int timeoutMs, int tries,
                               const std::atomic<bool> *cancel = nullptr);

} // namespace mt::reception
