// The real Host program in a copy of the program folder: module registration from the
// command line, a full offscreen start with its state and a screenshot, status texts
// over the host channel.
#include "tests/frame/FrameTestUtil.h"
#include "tests/support/TestDb.h"
#include "tests/support/TimeScale.h"

#include "platform/win/HostChannel.h"
#include "platform/win/IniFile.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <gtest/gtest.h>

using namespace frametest;

namespace {

// Drives the built Host executable as a child process inside a throwaway copy of the program
// folder and checks its effects from outside: the registry file it writes, the JSON state file it
// dumps, a screenshot and its status texts. Each test makes its own ProgramFolder and registers
// modules with an install run first. It then starts Host again with flags that make it write
// state.json, which ReadJson and WaitFor poll while the process keeps running. Tests that leave
// Host running kill it at their end.
const QString Key = "SYSTEM\\LOADMODULE\\USER";

// The registry file lives inside the copied folder, so a test's registrations vanish with its
// temporary directory.
QString RegistryOf(const QString &dir)
{
    return QDir(dir).filePath("Plexor.reg");
}

// Returns an empty object when the file is missing, unreadable or not valid JSON, so a poll made
// before Host has written its state just sees empty values.
QJsonObject ReadJson(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Polls cond every 50 ms for up to ms milliseconds.
template <class F>
bool WaitFor(F cond, int ms)
{
    // cond is tested before the first sleep, so a condition that already holds returns at once.
    ms = mt::test::scaledMs(ms);
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

struct ProgramFolder
{
    QTemporaryDir tmp;
    QString dir;
    // A failed copy is only a non-fatal expectation, so the test still continues.
    ProgramFolder()
    {
        dir = tmp.path();
        EXPECT_TRUE(CopyProgramFolder(dir));
    }
};

} // namespace

TEST(HostProgram, InstallAllWritesOneValuePerModuleAndUninstallRemovesOne)
{
    ProgramFolder pf;
    QString out;
    ASSERT_EQ(RunHost(pf.dir, {"--install-all"}, &out), 0) << out.toStdString();
    const mt::IniFile ini(RegistryOf(pf.dir));
    QStringList expected;
    // Keys must list one value per catalogue module in catalogue order, e.g. Workbench.so first
    // and ClientHelm.so last.
    for (const auto &m : Catalogue())
        expected << m.module + ".so";
    EXPECT_EQ(ini.keys(Key), expected);
    for (const QString &name : expected)
        EXPECT_EQ(ini.readString(Key, name), "Module=" + QDir(pf.dir).filePath(name) + ";load=True");

    // Uninstall takes the file name with its suffix and must remove only that value, keeping the
    // order of the rest.
    ASSERT_EQ(RunHost(pf.dir, {"--uninstall", "Helm.so"}, &out), 0) << out.toStdString();
    QStringList rest = expected;
    rest.removeAll("Helm.so");
    EXPECT_EQ(ini.keys(Key), rest);
    for (const QString &name : rest)
        EXPECT_EQ(ini.readString(Key, name), "Module=" + QDir(pf.dir).filePath(name) + ";load=True");

    // Install also accepts the bare module name. The value comes back at the end rather than at
    // its catalogue place, and an unknown module must give a non-zero exit code.
    ASSERT_EQ(RunHost(pf.dir, {"--install", "Helm"}, &out), 0) << out.toStdString();
    EXPECT_EQ(ini.keys(Key), rest + QStringList{"Helm.so"});
    EXPECT_NE(RunHost(pf.dir, {"--install", "NoSuchModule.so"}), 0);
}

TEST(HostProgram, StartsOffscreenLoadsEverythingWritesItsStateAndExits)
{
    ProgramFolder pf;
    // A stand-in decoder program that notes how it was started.
    const QString decoder = QDir(pf.dir).filePath("LetterLens");
    {
        QFile f(decoder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script writes its argument count and first argument joined by '|', e.g. "1|<path>"
        // when Host passes exactly one argument.
        f.write("#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$(dirname \"$0\")/decoder-args.txt\"\n");
    }
    // Without the owner execute bit Host could not start the script.
    QFile::setPermissions(decoder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_EQ(RunHost(pf.dir, {"--install-all"}), 0);

    // The screenshot goes to the build's artefact folder so it outlives the temporary folder.
    // Removing it first keeps an older image from passing the checks below.
    const QString artefacts = QStringLiteral(MT_BUILD_DIR) + "/tests/artifacts";
    QDir().mkpath(artefacts);
    const QString shot = artefacts + "/host_main_window.png";
    QFile::remove(shot);
    const QString state = QDir(pf.dir).filePath("state.json");
    QString out;
    // --quit-after-load makes Host exit by itself, so RunHost returns its exit code rather than
    // -1.
    ASSERT_EQ(RunHost(pf.dir, {"--state-file", state, "--screenshot", shot, "--quit-after-load"}, &out), 0)
        << out.toStdString();

    const QJsonObject s = ReadJson(state);
    EXPECT_EQ(s["windowTitle"].toString(), "TarvoVelmora");
    const QJsonArray modules = s["modules"].toArray();
    ASSERT_EQ(modules.size(), int(Catalogue().size()));
    for (int i = 0; i < modules.size(); ++i) {
        const QJsonObject m = modules[i].toObject();
        EXPECT_EQ(m["file"].toString(), Catalogue()[size_t(i)].module + ".so");
        EXPECT_TRUE(m["loaded"].toBool()) << m["error"].toString().toStdString();
    }
    QStringList forms;
    for (const auto &v : s["forms"].toArray())
        forms << v.toString();
    EXPECT_EQ(forms, AllFormNames());
    const QJsonObject factories = s["factories"].toObject();
    // The count includes the wizard entry that has no catalogue counterpart, so it is nine.
    EXPECT_EQ(factories.size(), int(FactoryGuids().size()));
    for (const auto &[guid, module] : FactoryGuids())
        EXPECT_TRUE(factories[guid].toBool()) << guid.toStdString();
    EXPECT_EQ(s["hiddenForms"].toArray().size(), 3);
    EXPECT_EQ(s["decoder"].toString(), "started");
    const QString args = QDir(pf.dir).filePath("decoder-args.txt");
    // Host reports the decoder as started before the script has necessarily written its file, so
    // the file is polled until it has content.
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(args).size() > 0; }, 10000));
    QFile a(args);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    const QStringList parts = QString::fromUtf8(a.readAll()).split('|');
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0], "1");
    EXPECT_FALSE(parts[1].isEmpty());

    const QImage image(shot);
    ASSERT_FALSE(image.isNull()) << shot.toStdString();
    EXPECT_GT(image.width(), 600);
    EXPECT_GT(image.height(), 400);
}

TEST(HostProgram, StatusTextSentOverTheHostChannelAppearsInTheStatusBar)
{
    ProgramFolder pf;
    ASSERT_EQ(RunHost(pf.dir, {"--install", "Helm"}), 0);
    const QString state = QDir(pf.dir).filePath("state.json");
    QProcess host;
    host.setProgram(QDir(pf.dir).filePath("Host"));
    // --quit-after-ms bounds the run if the test stops before the kill below.
    host.setArguments({"--state-file", state, "--no-decoder", "--quit-after-ms", "120000"});
    host.setProcessChannelMode(QProcess::ForwardedChannels);
    host.start();
    ASSERT_TRUE(host.waitForStarted(mt::test::scaledMs(30000)));
    // The state file appearing is taken as the sign that Host is up and can receive messages.
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(state); }, 60000));

    auto status = [&] { return ReadJson(state)["status0"].toString(); };
    // Code 300 is the one the state's status0 field follows.
    EXPECT_TRUE(mt::sendToHost(pf.dir, 300, "测试"));
    EXPECT_TRUE(WaitFor([&] { return status() == "测试"; }, 10000)) << status().toStdString();
    // Other codes are not status texts; an empty text clears the section.
    mt::sendToHost(pf.dir, 301, "其他");
    EXPECT_TRUE(mt::sendToHost(pf.dir, 300, ""));
    EXPECT_TRUE(WaitFor([&] { return status().isEmpty(); }, 10000)) << status().toStdString();
    EXPECT_TRUE(mt::sendToHost(pf.dir, 300, "第二"));
    EXPECT_TRUE(WaitFor([&] { return status() == "第二"; }, 10000)) << status().toStdString();

    host.kill();
    host.waitForFinished(mt::test::scaledMs(30000));
}

TEST(HostProgram, LanguageFileOfTheProgramFolderReplacesCaptions)
{
    ProgramFolder pf;
    ASSERT_EQ(RunHost(pf.dir, {"--install", "Intake"}), 0);
    QDir(pf.dir).mkpath("Languages");
    {
        QFile f(QDir(pf.dir).filePath("Languages/Language.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The entry under [2005], key 114, is the exact text the test later expects in status0.
        f.write("[2005]\n114=Reception finished\n");
    }
    // A database without accounts: the run ends at once, with its closing status text.
    mt::test::TestDb db;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The database name reaches only the child's environment, not the test process.
    env.insert("MAILTARVO_DBNAME", db.name());
    const QString state = QDir(pf.dir).filePath("state.json");
    QProcess host;
    host.setProcessEnvironment(env);
    host.setProgram(QDir(pf.dir).filePath("Host"));
    host.setArguments({"--state-file", state, "--no-decoder", "--receive", "all", "--quit-after-ms", "120000"});
    host.setProcessChannelMode(QProcess::ForwardedChannels);
    host.start();
    ASSERT_TRUE(host.waitForStarted(mt::test::scaledMs(30000)));

    auto status = [&] { return ReadJson(state)["status0"].toString(); };
    EXPECT_TRUE(WaitFor([&] { return status() == "Reception finished"; }, 60000)) << status().toStdString();

    host.kill();
    host.waitForFinished(mt::test::scaledMs(30000));
}

TEST(HostProgram, SenderReturnsAtOnceWhenNoHostListens)
{
    QTemporaryDir nobody;
    QElapsedTimer t;
    t.start();
    const int timeoutMs = 120000;
    // No Host listens in a fresh empty folder, so the call must fail quickly instead of using its
    // full two-minute time-out.
    EXPECT_FALSE(mt::sendToHost(nobody.path(), 300, "测试", timeoutMs));
    EXPECT_LT(t.elapsed(), timeoutMs) << "it must not wait for the time-out";
}
