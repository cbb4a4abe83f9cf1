#pragma once
// The real Host of a program folder, run offscreen as the end-to-end tests drive it: its
// modules registered once, then started with a state file it rewrites every second and a
// control file whose lines it carries out (click-node N, click-customer N, click-row N, click-button NAME,
// trigger NAME, type NAME TEXT, press NAME, choose NAME TEXT, close-window NAME, close).
#include "tests/support/ProgramFolder.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <string>

namespace mt::test {

class HostRun
{
public:
    // runtimeDir: the session's runtime folder (where the host channel lives); by default
    // one of its own. Two runs given the same one reach each other's channel.
    explicit HostRun(const ProgramFolder &pf, const QString &runtimeDir = {});
    ~HostRun();   // kills a Host still running

    // --install-all; false when it failed.
    bool install();
    // Starts the Host with the state and control files and the given further arguments.
    bool start(const QStringList &arguments);
    // Waits until the state file satisfies cond; last() is what it read last.
    bool waitState(const std::function<bool(const QJsonObject &)> &cond, int ms);
    // Waits until the main window's workspace shows its folder tree.
    bool waitWorkspace(int ms);
    void tell(const QString &line);
    const QJsonObject &last() const { return m_last; }
    std::string dump() const;
    QProcess &process() { return m_host; }
    const QString &stateFile() const { return m_state; }
    const QString &runtimeDir() const { return m_runtimeDir; }

private:
    const ProgramFolder &m_pf;
    QTemporaryDir m_runtime;
    QProcess m_host;
    QString m_runtimeDir, m_state, m_control;
    QJsonObject m_last;
};

// The customer tree's node (in the state file) whose caption is text, -1 when not (yet) there.
inline int CustomerNode(const QJsonObject &s, const QString &text)
{
    const QJsonArray nodes = s[QStringLiteral("customers")].toArray();
    for (int i = 0; i < nodes.size(); ++i)
        if (nodes[i][QStringLiteral("caption")].toString() == text)
            return i;
    return -1;
}

} // namespace mt::test
