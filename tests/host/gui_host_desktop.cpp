// The programs on a real X display (Xvfb with a window manager), as a desktop runs them:
// the real Host under the xcb platform, started as root the way ./run starts it, with no
// setting for the browser engine's sandbox; and the Host that cannot start, which says so in
// a box instead of a line on stderr.
#include "platform/win/System.h"
#include "tests/support/HostRun.h"
#include "tests/support/Paths.h"
#include "tests/support/Peers.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TimeScale.h"
#include "tests/support/XServer.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace mt::test;

namespace {

const QString MainTitle = QStringLiteral("^TarvoVelmora$");
const QString RefusalTitle = QStringLiteral("^无法启动$");
constexpr int Nobody = 65534;

// The parent of a process, from /proc (0 when it is gone).
qint64 parentOf(qint64 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : 0;
}

// Processes of the browser engine that pid started.
int engineProcessesOf(qint64 pid)
{
    int n = 0;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 child = entry.toLongLong(&isPid);
        if (isPid && parentOf(child) == pid && QFileInfo(mt::processExePath(child)).fileName() == QLatin1String("QtWebEngineProcess"))
            ++n;
    }
    return n;
}

struct HostDesktop : ::testing::Test
{
    XServer x;
    TestDb db;
    ProgramFolder pf;
    QTemporaryDir runtime;
    QTemporaryDir files;
    std::vector<std::unique_ptr<QProcess>> hosts;

    void SetUp() override
    {
        MT_REQUIRE_XSERVER(x);
        HostRun admin(pf);
        ASSERT_TRUE(admin.install());
    }
    void TearDown() override
    {
        for (auto &h : hosts)
            if (h->state() != QProcess::NotRunning) {
                h->kill();
                h->waitForFinished(scaledMs(10000));
            }
    }

    // The environment a desktop session gives a program started from a menu: the display,
    // nothing about the engine's sandbox, no offscreen platform.
    QProcessEnvironment desktopEnvironment() const
    {
        QProcessEnvironment env = x.environment();
        env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
        env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("MAILTARVO_DBNAME"), db.name());
        return env;
    }

    // The folder's Host as a user starts it (no arguments); asUser: under another uid.
    QProcess &startHost(const QProcessEnvironment &env, int asUser = -1)
    {
        hosts.push_back(std::make_unique<QProcess>());
        QProcess &h = *hosts.back();
        h.setProcessEnvironment(env);
        h.setWorkingDirectory(pf.path());
        h.setProcessChannelMode(QProcess::MergedChannels);
        if (asUser >= 0)
            h.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=%1").arg(asUser), QStringLiteral("--regid=%1").arg(asUser),
                                                QStringLiteral("--clear-groups"), pf.file(QStringLiteral("Host"))});
        else
            h.start(pf.file(QStringLiteral("Host")), {});
        EXPECT_TRUE(h.waitForStarted(scaledMs(10000)));
        return h;
    }

    // A window of that title belonging to that process.
    bool waitForWindowOf(const QString &title, const QProcess &p, int ms, qulonglong *id = nullptr) const
    {
        return waitFor([&] {
            for (qulonglong w : x.windows(title))
                if (x.windowPid(w) == p.processId()) {
                    if (id)
                        *id = w;
                    return true;
                }
            return p.state() == QProcess::NotRunning;
        }, ms) && p.state() != QProcess::NotRunning;
    }

    QString monthLog() const
    {
        return QString::fromUtf8(readFile(pf.file(QStringLiteral("log/%1.log").arg(QDate::currentDate().toString(QStringLiteral("yyyyMM"))))));
    }
};

} // namespace

// The display the other tests stand on: a client's window is managed, found by its title,
// tied to its process, and the screen can be shot.
TEST(XDisplay, FindsAManagedWindowByTitle)
{
    XServer x;
    MT_REQUIRE_XSERVER(x);
    QProcess client;
    client.setProcessEnvironment(x.environment());
    client.start(QStringLiteral("xmessage"), {QStringLiteral("-title"), QStringLiteral("mt probe"), QStringLiteral("hello")});
    ASSERT_TRUE(client.waitForStarted(scaledMs(10000)));
    qulonglong id = 0;
    ASSERT_TRUE(x.waitForWindow(QStringLiteral("^mt probe$"), 20000, &id));
    EXPECT_EQ(x.windowTitle(id), QStringLiteral("mt probe"));
    EXPECT_TRUE(x.windows(QStringLiteral("^no such window$")).isEmpty());
    // The window manager frames what it manages: the client's window sits in a frame, not on the root.
    const QByteArray tree = x.run(QStringLiteral("xwininfo"), {QStringLiteral("-children"), QStringLiteral("-id"), QString::number(id)});
    const qsizetype parent = tree.indexOf("Parent window id:");
    ASSERT_GE(parent, 0) << tree.toStdString();
    EXPECT_FALSE(tree.mid(parent, tree.indexOf('\n', parent) - parent).contains("(the root window)")) << tree.toStdString();
    QTemporaryDir dir;
    const QString shot = dir.filePath(QStringLiteral("screen.png"));
    ASSERT_TRUE(x.screenshot(shot));
    EXPECT_EQ(QImage(shot).size(), QSize(1280, 800));
    client.kill();
    client.waitForFinished(scaledMs(5000));
}

// As root the browser engine refuses its sandbox and took the Host down a moment after start.
TEST_F(HostDesktop, StartsAsRootWithoutTheSandboxSetting)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the engine's refusal concerns root only";
    QProcess &host = startHost(desktopEnvironment());
    qulonglong main = 0;
    ASSERT_TRUE(waitForWindowOf(MainTitle, host, 60000, &main)) << "exit code " << host.exitCode();
    EXPECT_EQ(x.windowTitle(main), QStringLiteral("TarvoVelmora"));
    // A fresh database: the first-start wizard comes over the main window, the engine runs.
    EXPECT_TRUE(waitForWindowOf(QStringLiteral("^新增邮箱账号$"), host, 60000));
    EXPECT_TRUE(waitFor([&] { return engineProcessesOf(host.processId()) > 0 || host.state() == QProcess::NotRunning; },
                        60000));
    EXPECT_GT(engineProcessesOf(host.processId()), 0);
    EXPECT_EQ(host.state(), QProcess::Running);
    EXPECT_EQ(monthLog().count(QStringLiteral("the browser engine runs without its sandbox")), 1) << monthLog().toStdString();
}

// A Host that cannot start says so in a box on the display, opens no main window, and ends
// once the box is closed; a file a lock-file link points at stays as it was.
TEST_F(HostDesktop, AHostThatCannotStartSaysSoInABox)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "starts Hosts as another user";
    const QString victim = files.filePath(QStringLiteral("victim.txt"));
    const QString lock = pf.file(QStringLiteral("host_tarvovelmora.lock"));
    struct Case
    {
        const char *name;
        std::function<void(QProcessEnvironment &)> prepare;
        int hosts;
        int asUser;
        const char *saying;
        int withinMs = 0; // the box shows within this (test-scaled) time when set
    };
    // A server that takes no connection and says nothing, as one gone from the network.
    std::unique_ptr<PrivateCluster> silentServer;
    constexpr int kConnectTimeoutSeconds = 2;
    const Case cases[] = {
        {"lock file a link to a file of the test", [&](QProcessEnvironment &) { ASSERT_TRUE(QFile::link(victim, lock)); }, 1, -1,
         "锁文件"},
        {"lock file a dangling link",
         [&](QProcessEnvironment &) { ASSERT_TRUE(QFile::link(files.filePath(QStringLiteral("made-by-host")), lock)); }, 1, -1,
         "锁文件"},
        // Each of two Hosts used to run unguarded beside the other.
        {"program folder read-only to its user",
         [&](QProcessEnvironment &) {
             ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(QDir::cleanPath(pf.path() + QStringLiteral("/.."))).absoluteFilePath()).constData(), 0755), 0);
             ASSERT_EQ(::chmod(QFile::encodeName(pf.path()).constData(), 0555), 0);
         },
         2, Nobody, "锁文件"},
        {"database unreachable",
         [&](QProcessEnvironment &env) { env.insert(QStringLiteral("PGHOST"), files.filePath(QStringLiteral("no-server"))); }, 1, -1,
         "无法连接数据库"},
        {"database silent",
         [&](QProcessEnvironment &env) {
             silentServer = std::make_unique<PrivateCluster>();
             ASSERT_TRUE(silentServer->ok());
             ASSERT_TRUE(silentServer->silence(false));
             env.insert(QStringLiteral("PGHOST"), qEnvironmentVariable("PGHOST"));
             ASSERT_TRUE(writeFile(pf.file(QStringLiteral("Option/Mail.ini")),
                                   QStringLiteral("[Database]\nConnectTimeout=%1\n").arg(kConnectTimeoutSeconds).toUtf8()));
         },
         1, -1, "无法连接数据库", kConnectTimeoutSeconds * 1000 + 20000},
    };
    ASSERT_TRUE(writeFile(victim, "precious\n"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(lock);
        QProcessEnvironment env = desktopEnvironment();
        c.prepare(env);
        std::vector<QProcess *> started;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < c.hosts; ++i)
            started.push_back(&startHost(env, c.asUser));
        for (QProcess *h : started) {
            qulonglong box = 0;
            ASSERT_TRUE(waitForWindowOf(RefusalTitle, *h, 60000, &box)) << h->readAll().toStdString();
        }
        if (c.withinMs > 0) {
            EXPECT_LT(clock.elapsed(), scaledMs(c.withinMs));
        }
        EXPECT_TRUE(x.windows(MainTitle).isEmpty());
        for (QProcess *h : started) {
            qulonglong box = 0;
            ASSERT_TRUE(waitForWindowOf(RefusalTitle, *h, 10000, &box));
            // Pressed again until it goes: a key sent while the box is still being mapped is lost.
            // Only while it is there: a key for a box already gone lands in the next Host's box.
            ASSERT_TRUE(waitFor([&] {
                if (x.windows(RefusalTitle).contains(box)) {
                    x.run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QString::number(box)});
                    x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"), QString::number(box), QStringLiteral("Return")});
                    // xdotool presses a focused window's key on the server itself; when the box
                    // goes between press and release it stops with the key held, and the
                    // repeating key closes the next Host's box before anyone sees it.
                    x.run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("Return")});
                }
                return h->waitForFinished(scaledMs(1500));
            }, 30000));
            EXPECT_EQ(h->exitCode(), 1);
            // The same text on stderr, for a start from a terminal.
            EXPECT_TRUE(QString::fromUtf8(h->readAll()).contains(QString::fromUtf8(c.saying)));
        }
        EXPECT_EQ(readFile(victim), "precious\n");
        EXPECT_FALSE(QFileInfo::exists(files.filePath(QStringLiteral("made-by-host"))));
        ::chmod(QFile::encodeName(pf.path()).constData(), 0755);
    }
}

// After an update the updater starts the client again with its own environment: the same
// start as root, and it used to leave the user with no program at all.
TEST_F(HostDesktop, UpkeepsRestartOfTheClientStartsAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the engine's refusal concerns root only";
    // The published version: one changed file, its package and the list, on a local HTTPS server.
    const QByteArray key = "3F2A9C1B7E6D5A4B3C2D1E0F9A8B7C6D";
    const QString pub = files.filePath(QStringLiteral("pub"));
    const QString www = files.filePath(QStringLiteral("www"));
    ASSERT_TRUE(writeFile(pub + QStringLiteral("/notes.txt"), "notes v2\n"));
    ASSERT_TRUE(writeFile(pf.file(QStringLiteral("notes.txt")), "notes v1\n"));
    const QByteArray fileMd5 = QCryptographicHash::hash("notes v2\n", QCryptographicHash::Md5).toHex();
    const QString package = www + QLatin1Char('/') + QString::fromLatin1(fileMd5) + QStringLiteral(".7z");
    ASSERT_TRUE(QDir().mkpath(www + QStringLiteral("/update")));
    QProcess zip;
    zip.setWorkingDirectory(pub);
    zip.start(QStringLiteral("7zz"), {QStringLiteral("a"), QStringLiteral("-p") + QString::fromLatin1(key), QStringLiteral("-mhe=on"),
                                      package, QStringLiteral("notes.txt")});
    ASSERT_TRUE(zip.waitForFinished(scaledMs(60000)) && zip.exitCode() == 0) << zip.readAll().toStdString();
    const QByteArray packageMd5 = QCryptographicHash::hash(readFile(package), QCryptographicHash::Md5).toHex();
    ASSERT_TRUE(writeFile(www + QStringLiteral("/update/updatelist.xml"),
                          "<?xml version=\"1.0\" standalone=\"yes\"?>\n<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                          "<FIELD attrname=\"FType\" fieldtype=\"string\" WIDTH=\"255\"/><FIELD attrname=\"FilePath\" fieldtype=\"string\" WIDTH=\"255\"/>"
                          "<FIELD attrname=\"FileName\" fieldtype=\"string\" WIDTH=\"255\"/><FIELD attrname=\"FileMD5\" fieldtype=\"string\" WIDTH=\"255\"/>"
                          "<FIELD attrname=\"MD5FileMD5\" fieldtype=\"string\" WIDTH=\"255\"/><FIELD attrname=\"upMode\" fieldtype=\"string\" WIDTH=\"255\"/>"
                          "</FIELDS><PARAMS/></METADATA><ROWDATA>\n<ROW FType=\"File\" FilePath=\"\\notes.txt\" FileName=\"notes.txt\" FileMD5=\""
                              + fileMd5 + "\" MD5FileMD5=\"" + packageMd5 + "\" upMode=\"0\"/>\n</ROWDATA></DATAPACKET>\n"));
    TestCa ca(files.filePath(QStringLiteral("ca")));
    ASSERT_TRUE(ca.ok());
    const QString portFile = files.filePath(QStringLiteral("port"));
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedChannels);
    server.start(systemPython(), {sourceDir() + QStringLiteral("/tests/updater/update_server.py"), QStringLiteral("--root"), www,
                                  QStringLiteral("--log"), files.filePath(QStringLiteral("server.log")), QStringLiteral("--port-file"),
                                  portFile, QStringLiteral("--cert"), ca.certFile(), QStringLiteral("--key"), ca.keyFile()});
    struct StopServer
    {
        QProcess &p;
        ~StopServer()
        {
            p.kill();
            p.waitForFinished(scaledMs(5000));
        }
    } stopServer{server};
    ASSERT_TRUE(waitFor([&] { return !readFile(portFile).trimmed().isEmpty(); }, 30000));
    const QString base = QStringLiteral("https://127.0.0.1:") + QString::fromLatin1(readFile(portFile).trimmed());
    ASSERT_TRUE(writeFile(pf.file(QStringLiteral("package.key")), key + '\n'));
    ASSERT_TRUE(QFile::setPermissions(pf.file(QStringLiteral("package.key")), QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(writeFile(pf.file(QStringLiteral("Option/Upkeep.ini")),
                          ("[Update]\nUpdateUrl=" + base + "\nDownloadUrl=" + base + "\nCaFile=" + ca.caFile() + "\n").toUtf8()));

    QProcess &first = startHost(desktopEnvironment());
    ASSERT_TRUE(waitForWindowOf(MainTitle, first, 60000)) << first.readAll().toStdString();

    // Started the way the running client's user starts it: same session, same environment.
    QProcess upkeep;
    upkeep.setProcessEnvironment(desktopEnvironment());
    // A file, not a pipe: the client it starts inherits these and outlives the test's reading end.
    const QString upkeepOut = files.filePath(QStringLiteral("upkeep.out"));
    upkeep.setStandardOutputFile(upkeepOut);
    upkeep.setStandardErrorFile(upkeepOut, QIODevice::Append);
    upkeep.setWorkingDirectory(pf.path());
    upkeep.start(pf.file(QStringLiteral("Upkeep")), {QStringLiteral("/updatelist.xml"), QStringLiteral("1.0.0"),
                                                      QStringLiteral("--unattended")});
    ASSERT_TRUE(upkeep.waitForFinished(scaledMs(180000)));
    const std::string said = readFile(upkeepOut).toStdString() + monthLog().toStdString();
    ASSERT_EQ(upkeep.exitCode(), 0) << said;
    EXPECT_EQ(readFile(pf.file(QStringLiteral("notes.txt"))), QByteArray("notes v2\n"));
    EXPECT_TRUE(first.waitForFinished(scaledMs(30000))) << "the updater closes the running client";

    // The client it started again: not a child of the test, found by its program file.
    const QString hostExe = pf.file(QStringLiteral("Host"));
    struct EndRestarted
    {
        QString exe;
        ~EndRestarted()
        {
            for (qint64 pid : mt::findProcessesByExe(exe))
                mt::endProcess(pid, 5000);
        }
    } endRestarted{hostExe};
    qint64 restarted = 0;
    ASSERT_TRUE(waitFor([&] {
        for (qulonglong w : x.windows(MainTitle))
            if (mt::findProcessesByExe(hostExe).contains(x.windowPid(w)))
                restarted = x.windowPid(w);
        return restarted > 0;
    }, 60000)) << monthLog().toStdString();
    EXPECT_NE(restarted, first.processId());
    EXPECT_TRUE(waitFor([&] { return engineProcessesOf(restarted) > 0 || ::kill(pid_t(restarted), 0) != 0; }, 60000));
    EXPECT_GT(engineProcessesOf(restarted), 0);
    EXPECT_TRUE(mt::findProcessesByExe(hostExe).contains(restarted)) << "the restarted client runs on";
}
