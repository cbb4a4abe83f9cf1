#pragma once
// The built plug-ins named, loaded into one process under a host-services stand-in, as
// the host loads them: installed into a registry of the test's own, loaded, and told to
// register their forms. Once per process; later calls return the same host.
#include <QStringList>

class THostServices;

namespace mt::test {

THostServices *ModuleHost(const QStringList &modules);

// Frees every live form (and what waits for deferred deletion), as between two tests.
void FreeLiveForms();

} // namespace mt::test
