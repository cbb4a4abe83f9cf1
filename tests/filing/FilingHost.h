#pragma once
// The filing tests run the real Unwrap module inside a host-services stand-in, with the
// workspace and the trees recording what they receive.
#include "Public/core/Globals.h"
#include "Public/filing/UnwrapCore.h"
#include "Public/gui/HostServices.h"
#include "Public/frame/uHotIntf.h"
#include "platform/plexor/IniRegistry.h"
#include "platform/plexor/ModuleLoader.h"
#include "platform/plexor/Plexor.h"
#include "tests/support/HelmRecorder.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/Paths.h"
#include "tests/support/TestFiles.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace filingtest {

inline THostServices *Host()
{
    static THostServices *host = [] {
        auto *h = mt::test::ModuleHost({QStringLiteral("Unwrap"), QStringLiteral("FolderGrove"),
                                        QStringLiteral("ClientGrove")});
        // The workspace records the notices it is handed.
        h->RegisterForm(QStringLiteral("Helm"), &mt::test::THelmRecorder::staticMetaObject);
        return h;
    }();
    return host;
}

inline QObject *Live(const QString &name)
{
    const int i = Host()->GetFormIndex(name);
    return i < 0 ? nullptr : FCurrFrom[size_t(i)].data();
}

// A fresh live (hidden) form under name, as the host creates its service forms.
inline QObject *Open(const QString &name)
{
    const int i = Host()->GetFormIndex(name);
    EXPECT_GE(i, 0) << name.toStdString();
    if (i < 0)
        return nullptr;
    delete FCurrFrom[size_t(i)].data();
    QWidget *form = Host()->CreateForm(i, nullptr);
    FCurrFrom[size_t(i)] = form;
    return form;
}

// The workspace and the three trees the service calls.
inline void OpenPeers()
{
    for (const char *n : {"Helm", "FolderGrove", "MailBoxClientGrove", "ClientGrove"})
        Open(QString::fromLatin1(n));
}

inline void CloseAll()
{
    for (auto &f : FCurrFrom) {
        delete f.data();
        f.clear();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline mt::filing::UnwrapCore *CoreOf(QObject *unwrap)
{
    return unwrap ? unwrap->findChild<mt::filing::UnwrapCore *>() : nullptr;
}

inline QStringList Calls(const QString &name)
{
    QObject *o = Live(name);
    return o ? o->property("Calls").toStringList() : QStringList{};
}

// The node texts the placeholder workspace received, in order.
inline QStringList Nodes()
{
    QStringList out;
    for (const QString &c : Calls(QStringLiteral("Helm"))) {
        if (c.startsWith(QLatin1String("MailRcvToNode(")))
            out << c.mid(14, c.size() - 15);
    }
    return out;
}

inline QString NodeValue(const QString &node, const char *key)
{
    const auto j = nlohmann::json::parse(node.toStdString(), nullptr, false);
    if (j.is_discarded() || !j.contains(key))
        return QStringLiteral("<none>");
    return QString::fromStdString(j[key].get<std::string>());
}

inline int Recounts(const QString &tree = QStringLiteral("FolderGrove"))
{
    return int(Calls(tree).count(QStringLiteral("GetTreeCount(0)")));
}

// Waits for cond while serving the main thread's events and hand-overs.
inline bool WaitFor(const std::function<bool()> &cond, int ms)
{
    return mt::test::pumpUntil(cond, ms);
}

inline void Pump(int ms)
{
    mt::test::pumpFor(ms);
}

} // namespace filingtest
