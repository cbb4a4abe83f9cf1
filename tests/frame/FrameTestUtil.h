#pragma once
// Shared bits of the frame tests: the module catalogue and a copy of the program folder.
#include "tests/support/Paths.h"
#include "tests/support/TimeScale.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <utility>
#include <vector>

namespace frametest {

struct ModuleForms
{
    QString module;
    QStringList forms;
};

// Modules and their registered form names in catalogue order.
inline const std::vector<ModuleForms> &Catalogue()
{
    static const std::vector<ModuleForms> c = {
        {"Workbench", {"systemlog", "movemailbox", "mailprint", "mailguize", "GuizeMoveFolder"}},
        {"LetterPad", {"newmail", "newmailgroup", "mailaddstow"}},
        {"Unwrap", {"unwrap"}},
        {"Intake", {"popreceive", "imapsynmail"}},
        {"Prefs", {}},
        {"FolderGrove", {"FolderGrove", "MailBoxClientGrove", "MailBoxClientGroveEx", "FolderGroveMoveBox"}},
        {"Glance", {"Glance", "GlanceEx"}},
        {"LetterRoll", {"LetterRoll", "MailClientRoll"}},
        {"ClientCard", {"ClientCard", "ClientCardEx"}},
        {"Helm", {"Helm"}},
        {"Courier", {"courier"}},
        {"Sorter", {}},
        {"Marketing", {"Marketing"}},
        {"ClientRoll", {"ClientRoll"}},
        {"Satchel", {"satchel"}},
        {"ClientGrove", {"ClientGrove", "ClientGroveEx", "ClientGroveMoveBox"}},
        {"ClientHelm", {"clienthelm"}},
    };
    return c;
}

inline QStringList AllFormNames()
{
    QStringList out;
    for (const auto &m : Catalogue())
        out += m.forms;
    return out;
}

// The factory services: interface GUID and the module offering it.
inline const std::vector<std::pair<QString, QString>> &FactoryGuids()
{
    static const std::vector<std::pair<QString, QString>> f = {
        {"{9C141128-1F19-43A3-91AB-0EFD464D5370}", "Workbench"},
        {"{E050A250-A8FE-4CE8-9335-F91ABE42E9E7}", "Workbench"},
        {"{B6196952-C9FB-4005-9027-2FE55EFE4DFA}", "Workbench"},
        {"{7F6F63ED-8EF7-4DC3-8313-69FA56A62B02}", "Intake"},
        {"{D28FCDF9-83E3-44EA-B6CA-EFAE16EDCE9F}", "Prefs"},
        {"{32ECE88D-2ADA-4709-BCD6-1CA157C8FB62}", "Prefs"},
        {"{1481F0B3-C2F1-4CBF-97BE-C37A780547A9}", "Courier"},
        {"{DEE19158-A58A-47CF-A282-F4787092F382}", "Sorter"},
        // The first-start wizard of the options module (no counterpart in the catalogue).
        {"{D1F966FA-7FE3-4EB3-A237-C0DCA8205FBE}", "Prefs"},
    };
    return f;
}

inline QString BuiltModule(const QString &module)
{
    return QDir(mt::test::builtProgramDir()).filePath(module + ".so");
}

// Copies Host and the libraries of the built program folder into dir, so the registry
// file and the folders made at run time stay out of the build.
inline bool CopyProgramFolder(const QString &dir)
{
    const QDir src(mt::test::builtProgramDir());
    const QStringList files = src.entryList(QDir::Files);
    for (const QString &f : files) {
        if (f != "Host" && !f.endsWith(".so") && !f.contains(".so."))
            continue;
        if (!QFile::copy(src.filePath(f), QDir(dir).filePath(f)))
            return false;
    }
    return true;
}

// Runs the Host of dir with args; returns the exit code (-1 when it did not end in time).
inline int RunHost(const QString &dir, const QStringList &args, QString *output = nullptr, int timeoutMs = 60000)
{
    QProcess p;
    p.setProgram(QDir(dir).filePath("Host"));
    p.setArguments(args);
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    if (!p.waitForFinished(mt::test::scaledMs(timeoutMs))) {
        p.kill();
        p.waitForFinished(mt::test::scaledMs(30000));
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace frametest
