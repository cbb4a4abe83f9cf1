/*
 * Loads plug-in modules into one process the way the host does, once per process. The first call
 * installs each named module file into an INI registry in a temporary folder, registers the
 * host-services object, loads every module and sends the register-forms notification. Later calls
 * return that same host. The other helpers create live forms into FCurrFrom, find or wait out
 * top-level windows by object name, and free the forms between tests.
 */
#include "tests/support/ModuleHost.h"

#include "Public/core/Globals.h"
#include "Public/gui/HostServices.h"
#include "platform/plexor/IniRegistry.h"
#include "platform/plexor/ModuleLoader.h"
#include "platform/plexor/Plexor.h"
#include "tests/support/Paths.h"
#include "tests/support/TimeScale.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace mt::test {

THostServices *ModuleHost(const QStringList &modules)
{
    static THostServices *host = nullptr;
    // A later call returns the first host and ignores its modules list.
    if (host)
        return host;
    static QTemporaryDir regDir;
    TIniRegistry reg(TIniRegistry::DefaultPath(regDir.path()));
    for (const QString &m : modules) {
        const QString so = QDir(builtProgramDir()).filePath(m + QStringLiteral(".so"));
        // EXPECT rather than ASSERT, so a module that fails to install marks the test failed while
        // the rest still load.
        EXPECT_TRUE(InstallModuleFile(so, reg)) << m.toStdString();
    }
    host = new THostServices();
    // The host is registered before LoadAll, in time for modules that look it up while loading.
    SysService()->SetHost(host);
    static TModuleManager manager;
    manager.LoadAll(reg);
    manager.NotifyAll(NotifyRegisterForms, host, 0);
    return host;
}

bool StartLiveForm(THostServices *host, const QString &name)
{
    const int i = host->GetFormIndex(name);
    if (i < 0)
        return false;
    // The new form is stored at its form index in FCurrFrom.
    FCurrFrom[size_t(i)] = host->CreateForm(i, nullptr);
    return true;
}

QWidget *ShownWindow(const QString &objectName)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == objectName && w->isVisible())
            return w;
    return nullptr;
}

bool WaitWindowsGone(const QString &objectName, int ms)
{
    // qWaitFor keeps serving events while it polls, so windows closing through deleteLater can
    // actually go.
    return mt::test::qWaitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == objectName)
                return false;
        return true;
    }, ms, qPrintable(QStringLiteral("windows named %1 to close").arg(objectName)));
}

void FreeLiveForms()
{
    for (auto &f : FCurrFrom) {
        delete f.data();
        f.clear();
    }
    // Delivers pending deleteLater requests now instead of leaving them for a later test's event
    // loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace mt::test
