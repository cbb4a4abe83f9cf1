#pragma once
// The built plug-ins named, loaded into one process under a host-services stand-in, as
// the host loads them: installed into a registry of the test's own, loaded, and told to
// register their forms. Once per process; later calls return the same host.
#include <QStringList>

class QWidget;
class THostServices;

namespace mt::test {

THostServices *ModuleHost(const QStringList &modules);

// Creates the named form as a hidden live form, as the host keeps the filing service
// ("unwrap"); false when no module registered the name.
bool StartLiveForm(THostServices *host, const QString &name);

// The shown top-level window of that object name (one the host opened), or null.
QWidget *ShownWindow(const QString &objectName);

// Waits, serving events, until no top-level window of that object name is left (the
// sending window closes itself when done); false when one still is after ms.
bool WaitWindowsGone(const QString &objectName, int ms = 20000);

// Frees every live form (and what waits for deferred deletion), as between two tests.
void FreeLiveForms();

} // namespace mt::test
