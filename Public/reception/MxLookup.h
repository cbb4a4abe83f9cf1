#pragma once
// The MX query of the enterprise-mailbox check, over c-ares so the resolver (address and
// port) and the time-out are ours to choose.
#include <QString>
#include <QStringList>

namespace mt::reception {

// MX host names of domain from one resolver ("ip" or "ip:port"; empty = the system's
// resolvers), one query over UDP with timeoutMs. Empty on any failure.
QStringList QueryMxHosts(const QString &domain, const QString &resolver, int timeoutMs = 1500);

// 0 when the query fails or finds no MX host, 1 when one of the host names contains brand
// (DNS names compare without regard to case), 2 otherwise. address is the whole mail address.
int GetDoMainMx(const QString &address, const QString &resolver, const QString &brand, int timeoutMs = 1500);

} // namespace mt::reception
