// The host program: loads the registered modules, gives them the host services, shows
// the module pages and the status texts the decoder program sends.
#include "host/TFrmMain.h"
#include "Public/gui/WindowPlacement.h"
#include "Public/gui/WorkspaceState.h"

#include "Public/reception/DecoderNotices.h"
#include "Public/core/Globals.h"
#include "Public/db/TDM.h"
#include "Public/compose/GroupSendQueue.h"
#include "Public/gui/HostServices.h"
#include "Public/gui/QtTranslations.h"
#include "Public/core/uQvunit.h"
#include "Public/frame/uHotIntf.h"
#include "platform/db/Db.h"
#include "platform/plexor/IniRegistry.h"
#include "platform/plexor/ModuleLoader.h"
#include "platform/plexor/Plexor.h"
#include "platform/win/HostChannel.h"
#include "platform/win/System.h"
#include "platform/win/WorkerPool.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QMessageBox>
#include <QProcess>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <cstdio>
#include <unistd.h>

namespace {

// Status-text code of the host channel.
constexpr int StatusTextCode = 300;
// A second start of the same program folder asks the running Host to come to the front.
constexpr int RaiseWindowCode = 302;

// The catalogue order of the modules; --install-all writes them in this order (others
// after, by name), and the registry's order is the loading order.
const QStringList CatalogueOrder = {
    QStringLiteral("Workbench"), QStringLiteral("LetterPad"), QStringLiteral("Unwrap"),
    QStringLiteral("Intake"), QStringLiteral("Prefs"), QStringLiteral("FolderGrove"),
    QStringLiteral("Glance"), QStringLiteral("LetterRoll"), QStringLiteral("ClientCard"),
    QStringLiteral("Helm"), QStringLiteral("Courier"), QStringLiteral("Sorter"),
    QStringLiteral("Marketing"), QStringLiteral("ClientRoll"), QStringLiteral("Satchel"),
    QStringLiteral("ClientGrove"), QStringLiteral("ClientHelm")};

const QStringList FactoryIids = {
    QStringLiteral(IMailInputAddList_iid), QStringLiteral(IEmlFileMime_iid), QStringLiteral(IDelMailFiles_iid),
    QStringLiteral(IRecEaLinker_iid), QStringLiteral(IMailOptions_iid), QStringLiteral(ISignedDecode_iid),
    QStringLiteral(IReadReceiptTo_iid), QStringLiteral(IClassify_iid), QStringLiteral(IMailUserAdd_iid)};

// Forms the host keeps hidden for the services they give.
const QStringList HiddenForms = {QStringLiteral("unwrap"), QStringLiteral("popreceive"), QStringLiteral("imapsynmail")};

void err(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

bool hasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// The browser engine refuses to run as root with its sandbox and takes the whole program
// down a few seconds later, with a line on stderr nobody sees. As root it runs without the
// sandbox; for everyone else the sandbox stays. Set before any module loads: the engine reads
// the setting once, when it starts.
void webEngineSandboxForRoot()
{
    // The engine asks the real user, a set-uid start has root as the effective one.
    if ((::getuid() != 0 && ::geteuid() != 0) || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        return;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    wLog(QStringLiteral("Host -- running as root: the browser engine runs without its sandbox"));
}

// A Host that cannot run says why where its user looks: a box on a desktop (started from a
// menu or by the updater, stderr goes nowhere), and the log. Offscreen nobody could close
// a box, so it only prints.
int refuseStart(const QString &text)
{
    err(text);
    wLog(QStringLiteral("Host -- cannot start: ") + text);
    if (hasDisplay())
        QMessageBox::critical(nullptr, QStringLiteral("无法启动"), text);
    return 1;
}

// Runs fn once w is exposed on the screen (at once when it is), or after 5 s at the latest.
void WhenExposed(QWidget *w, std::function<void()> fn, int triesLeft = 100)
{
    QWindow *handle = w->windowHandle();
    if (triesLeft <= 0 || (handle && handle->isExposed() && w->isVisible())) {
        fn();
        return;
    }
    QTimer::singleShot(50, w, [w, fn = std::move(fn), triesLeft]() mutable { WhenExposed(w, std::move(fn), triesLeft - 1); });
}

// A first start: no account in use or being added (and a database that answers).
bool noMailAccount()
{
    try {
        mt::db::Connection conn;
        const mt::db::Result r = conn.exec(QStringLiteral("SELECT count(*) AS ct FROM emailuser WHERE \"Status\" IN (0, 3)"));
        return r.rowCount() > 0 && r.toInt(0, QStringLiteral("ct")) == 0;
    } catch (const std::exception &e) {
        err(QStringLiteral("first start: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

// Module files of the program folder: shared objects exporting InstallModule.
QStringList moduleFiles(const QString &programDir)
{
    QStringList files = QDir(programDir).entryList({QStringLiteral("*.so")}, QDir::Files, QDir::Name);
    std::stable_sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
        auto rank = [](const QString &f) {
            const int i = CatalogueOrder.indexOf(QFileInfo(f).completeBaseName());
            return i < 0 ? int(CatalogueOrder.size()) : i;
        };
        return rank(a) < rank(b);
    });
    QStringList out;
    for (const QString &f : files) {
        const QString path = QDir(programDir).absoluteFilePath(f);
        QLibrary probe(path);
        // Libraries of the program (Common, Plexor, ...) are no modules.
        if (probe.load() && probe.resolve("InstallModule") && probe.resolve("GetModuleClass"))
            out.append(path);
    }
    return out;
}

QString resolveModuleArg(const QString &programDir, const QString &arg)
{
    QFileInfo fi(arg);
    if (fi.isAbsolute())
        return fi.absoluteFilePath();
    QString name = arg;
    if (!name.endsWith(QLatin1String(".so")))
        name += QLatin1String(".so");
    if (QFileInfo::exists(name) && name.contains(QLatin1Char('/')))
        return QFileInfo(name).absoluteFilePath();
    return QDir(programDir).absoluteFilePath(name);
}

int runInstallCommands(const QCommandLineParser &p, const QString &programDir, TIniRegistry &reg)
{
    int rc = 0;
    QStringList installs = p.values(QStringLiteral("install"));
    QStringList paths;
    if (p.isSet(QStringLiteral("install-all")))
        paths = moduleFiles(programDir);
    for (const QString &a : installs)
        paths.append(resolveModuleArg(programDir, a));
    for (const QString &path : paths) {
        QString e;
        if (!InstallModuleFile(path, reg, &e)) {
            err(QStringLiteral("install %1: %2").arg(path, e));
            rc = 1;
        }
    }
    for (const QString &a : p.values(QStringLiteral("uninstall"))) {
        const QString path = resolveModuleArg(programDir, a);
        QString e;
        if (!UnInstallModuleFile(path, reg, &e)) {
            // A module file that is gone cannot remove its own value: remove it here.
            if (!QFileInfo::exists(path) && reg.OpenKey(LoadModuleKey, false)) {
                reg.DeleteValue(QFileInfo(path).fileName());
                reg.CloseKey();
            } else {
                err(QStringLiteral("uninstall %1: %2").arg(path, e));
                rc = 1;
            }
        }
    }
    return rc;
}

class QuitWithWindow : public QObject
{
public:
    explicit QuitWithWindow(QWidget *window) : m_window(window) { window->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Looked at once the window had its say: a close it refused ends nothing.
        if (watched == m_window && event->type() == QEvent::Close)
            QTimer::singleShot(0, this, [this] {
                if (!m_window->isVisible())
                    QCoreApplication::quit();
            });
        return false;
    }

private:
    QWidget *m_window;
};

} // namespace

int main(int argc, char **argv)
{
    mt::tuneMalloc();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TarvoVelmora"));
    mt::gui::LoadQtTranslations(&app);
    HandActivationToModalDialogs();
    PlaceNewWindows();

    QCommandLineParser p;
    p.addHelpOption();
    p.addOption({QStringLiteral("install-all"), QStringLiteral("Register every module of the program folder and exit.")});
    p.addOption({QStringLiteral("install"), QStringLiteral("Register one module and exit."), QStringLiteral("module")});
    p.addOption({QStringLiteral("uninstall"), QStringLiteral("Remove one module's registration and exit."), QStringLiteral("module")});
    p.addOption({QStringLiteral("state-file"), QStringLiteral("Write the loaded state as JSON (again on each status text)."), QStringLiteral("file")});
    p.addOption({QStringLiteral("screenshot"), QStringLiteral("Save a picture of the main window once loaded, and with every state write."), QStringLiteral("file")});
    p.addOption({QStringLiteral("quit-after-load"), QStringLiteral("Exit once loaded (after the state and the screenshot).")});
    p.addOption({QStringLiteral("quit-after-ms"), QStringLiteral("Exit after this many milliseconds."), QStringLiteral("ms")});
    p.addOption({QStringLiteral("control-file"),
                 QStringLiteral("Do what this file's lines say, in order, as they are added (click-node N, click-customer N, click-row N, "
                                "click-button NAME, trigger NAME, type NAME TEXT, press NAME, choose NAME TEXT, close-window NAME, close); "
                                "the state file counts those done."),
                 QStringLiteral("file")});
    p.addOption({QStringLiteral("no-decoder"), QStringLiteral("Do not start the decoder program.")});
    p.addOption({QStringLiteral("receive"), QStringLiteral("Start a reception run for this account (\"all\": every account) once loaded."),
                 QStringLiteral("account")});
    p.process(app);

    const QString programDir = QCoreApplication::applicationDirPath();
    TIniRegistry reg(TIniRegistry::DefaultPath(programDir));

    // Registering modules loads no module, sends and receives nothing, and each registry
    // write is whole under the file's own lock: it runs beside a Host, whose modules are
    // read at its next start.
    if (p.isSet(QStringLiteral("install-all")) || p.isSet(QStringLiteral("install")) || p.isSet(QStringLiteral("uninstall")))
        return runInstallCommands(p, programDir, reg);

    // One Host per program folder, as a mail profile is locked: a second one would resume
    // the same group mailings, receive the same accounts and split the decoder's notices.
    // The flock ends with the process, a killed one too, so a stale file never blocks.
    const QString lockPath = QDir(programDir).filePath(QStringLiteral("host_tarvovelmora.lock"));
    mt::SingleInstance instance(lockPath);
    if (!instance.tryLock()) {
        if (instance.refused()) {
            // Unguarded, a second Host would run on the same folder unnoticed.
            return refuseStart(QStringLiteral("无法使用程序文件夹的锁文件，程序不能确认没有另一个主程序在运行，因此不启动。\n%1")
                                   .arg(instance.error()));
        }
        if (mt::sendToHost(programDir, RaiseWindowCode, QString())) {
            err(QStringLiteral("程序已在运行，已切换到正在运行的窗口。"));
            return 0;
        }
        const QString text = QStringLiteral("程序已在运行：同一个程序文件夹只能打开一个主窗口。");
        err(text);
        if (hasDisplay())
            QMessageBox::information(nullptr, QStringLiteral("提示"), text);
        return 1;
    }

    webEngineSandboxForRoot();
    InitLanguagesInIPath();
    TDM::DataModuleCreate();
    // Every page lives on the database: without it the window would open empty and stay so.
    try {
        mt::db::Connection conn;
        conn.exec(QStringLiteral("SELECT 1"));
    } catch (const std::exception &e) {
        TDM::DataModuleDestroy();
        return refuseStart(QStringLiteral("无法连接数据库，程序不能启动。请确认数据库已启动后再打开程序。\n%1")
                               .arg(QString::fromUtf8(e.what()).trimmed()));
    }

    THostServices services;
    services.SetServiceQuery([](const QString &iid) { return SysService()->QueryService(iid); });
    SysService()->SetHost(&services);

    TFrmMain window(&services);

    TModuleManager modules;
    modules.LoadAll(reg);
    modules.NotifyAll(NotifyRegisterForms, &services, 0);

    QList<QWidget *> hidden;
    for (const QString &name : HiddenForms) {
        const int i = services.GetFormIndex(name);
        if (QWidget *form = services.CreateForm(i, nullptr)) {
            FCurrFrom[size_t(i)] = form;
            hidden.append(form);
        }
    }
    // The mail page first: it is the page a customer chosen at start-up drives.
    window.AddModulePage(QStringLiteral("Helm"));
    window.AddModulePage(QStringLiteral("clienthelm"));
    window.AddModulePage(QStringLiteral("satchel"));
    window.AddLazyModulePage(QStringLiteral("Marketing"), QStringLiteral("搜索AI推荐买家"));
    window.DockCustomerTree(QStringLiteral("ClientGrove"));
    // Its pages hold browser views: the native window is made once, with their surface.
    ReserveBrowserSurface(&window);
    // A small screen gets the whole window. The offscreen platform's screen is a fixed
    // stand-in no one looks at: there the window keeps its size for the state file's pictures.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        FitOnScreen(&window);
    window.show();
    // Closing the main window ends the program, other windows open or not (a sending
    // window, say): their work is wound up as at every end.
    QuitWithWindow quitWithWindow(&window);

    mt::HostChannelServer channel;
    QObject::connect(&channel, &mt::HostChannelServer::messageReceived, &services, [&services](int code, const QString &text) {
        if (code == StatusTextCode) {
            services.ShowStatusMsg(0, text);
        } else if (code == mt::notices::kSendMailCode) {
            // A draft the decoder filed for a rule (forward, answer): sent as composed mail is,
            // but nobody waits at its window, so a failure goes to the log, not into a box.
            bool ok = false;
            const qint64 id = text.trimmed().toLongLong(&ok);
            QWidget *form = ok && id > 0 ? services.ShowForm(QStringLiteral("courier"), ShowFormWindow) : nullptr;
            if (form && !QMetaObject::invokeMethod(form, "SetSendUnattended", Q_ARG(QString, QString::number(id))))
                wLog(QStringLiteral("Host.SendMail -- mail %1 not handed to sending; it stays in the drafts box").arg(id));
        }
    });
    if (!channel.listen(programDir))
        err(QStringLiteral("host channel: another host runs for %1").arg(programDir));

    QString decoderState = QStringLiteral("absent");
    const QString decoder = QDir(programDir).filePath(QStringLiteral("LetterLens"));
    if (p.isSet(QStringLiteral("no-decoder"))) {
        decoderState = QStringLiteral("skipped");
    } else if (QFileInfo(decoder).isExecutable()) {
        // The decoder needs one non-empty argument; its value is not read.
        decoderState = QProcess::startDetached(decoder, {QStringLiteral("host")}, programDir) ? QStringLiteral("started")
                                                                                             : QStringLiteral("failed");
    }

    const QString stateFile = p.value(QStringLiteral("state-file"));
    // Views that work out what they show only for the state file ask for it here.
    qApp->setProperty("mtStateFile", !stateFile.isEmpty());
    const QString screenshot = p.value(QStringLiteral("screenshot"));
    // Written under another name first: a reader never sees half a picture.
    auto saveScreenshot = [&] {
        if (screenshot.isEmpty())
            return;
        const QString tmp = screenshot + QStringLiteral(".tmp.png");
        // The window as a screen shows it: with the dialogs it owns over it.
        QPixmap picture = window.grab();
        {
            QPainter painter(&picture);
            for (QWidget *top : QApplication::topLevelWidgets())
                if (top != &window && top->isVisible() && top->parentWidget() == &window)
                    painter.drawPixmap(top->geometry().topLeft() - window.geometry().topLeft(), top->grab());
        }
        if (picture.save(tmp)) {
            QFile::remove(screenshot);
            QFile::rename(tmp, screenshot);
        }
    };
    // Lines of the control file done so far, and why the next one is not done yet.
    int commandsDone = 0;
    QString commandError;
    int raisedByOtherStart = 0;
    auto writeState = [&] {
        if (stateFile.isEmpty())
            return;
        QJsonArray mods;
        for (const TLoadedModule &m : modules.Modules())
            mods.append(QJsonObject{{QStringLiteral("file"), m.valueName}, {QStringLiteral("path"), m.path},
                                    {QStringLiteral("loaded"), m.module != nullptr}, {QStringLiteral("error"), m.error}});
        QJsonObject factories;
        for (const QString &iid : FactoryIids)
            factories.insert(iid, SysService()->QueryService(iid) != nullptr);
        QJsonArray hiddenNames;
        for (const QString &name : HiddenForms) {
            const int i = services.GetFormIndex(name);
            if (i >= 0 && FCurrFrom[size_t(i)])
                hiddenNames.append(name);
        }
        QJsonObject o{{QStringLiteral("programDir"), programDir},
                            {QStringLiteral("windowTitle"), window.windowTitle()},
                            {QStringLiteral("modules"), mods},
                            {QStringLiteral("forms"), QJsonArray::fromStringList(services.RegisteredNames())},
                            {QStringLiteral("factories"), factories},
                            {QStringLiteral("hiddenForms"), hiddenNames},
                            {QStringLiteral("decoder"), decoderState},
                            {QStringLiteral("channel"), channel.serverName()},
                            {QStringLiteral("status0"), window.StatusText(0)},
                            {QStringLiteral("status1"), window.StatusText(1)},
                            {QStringLiteral("commandsDone"), commandsDone},
                            {QStringLiteral("commandError"), commandError},
                            {QStringLiteral("raisedByOtherStart"), raisedByOtherStart}};
        o.insert(QStringLiteral("dialogs"), DialogsState(&window));
        const QJsonObject workspace = WorkspaceState(services);
        for (auto it = workspace.begin(); it != workspace.end(); ++it)
            o.insert(it.key(), it.value());
        // The picture follows the state, so it shows what the state file says.
        saveScreenshot();
        QFile f(stateFile + QStringLiteral(".tmp"));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            f.write(QJsonDocument(o).toJson());
            f.close();
            QFile::remove(stateFile);
            f.rename(stateFile);
        }
    };
    QObject::connect(&window, &TFrmMain::statusShown, &window, writeState);
    QObject::connect(&channel, &mt::HostChannelServer::messageReceived, &window, [&](int code, const QString &) {
        if (code != RaiseWindowCode)
            return;
        ++raisedByOtherStart;
        if (window.isMinimized())
            window.showNormal();
        window.raise();
        window.activateWindow();
        writeState();
    });
    QObject::connect(&services, &THostServices::alertShown, &window, writeState);
    // The tree counts, list rows and pane change without a status text: keep the file current.
    QTimer stateTimer;
    if (!stateFile.isEmpty()) {
        QObject::connect(&stateTimer, &QTimer::timeout, &window, writeState);
        stateTimer.start(1000);
    }

    // A line whose target is not there yet is tried again on the next round.
    const QString controlFile = p.value(QStringLiteral("control-file"));
    QTimer controlTimer;
    if (!controlFile.isEmpty()) {
        QObject::connect(&controlTimer, &QTimer::timeout, &window, [&] {
            QFile f(controlFile);
            if (!f.open(QIODevice::ReadOnly))
                return;
            const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
            // Only whole lines: the last piece may still be being written.
            while (commandsDone < lines.size() - 1) {
                const QString line = lines[commandsDone].trimmed();
                if (line == QLatin1String("close")) {
                    ++commandsDone;
                    writeState();
                    window.close();
                    return;
                }
                if (!line.isEmpty() && !WorkspaceCommand(services, &window, line, &commandError))
                    return;
                commandError.clear();
                ++commandsDone;
            }
        });
        controlTimer.start(200);
    }

    const bool quitAfterLoad = p.isSet(QStringLiteral("quit-after-load"));
    const bool receive = p.isSet(QStringLiteral("receive"));
    const QString receiveAccount = p.value(QStringLiteral("receive"));
    QTimer::singleShot(300, &window, [&] {
        // Group mailings the last run did not finish go on with their unsent rows.
        if (!quitAfterLoad)
            for (qint64 id : mt::compose::ResumableGroupSends())
                services.SendSavedMail(QString::number(id), 1);
        // Without any account the user is taken straight to adding one, in a wizard over
        // the main window: asked for once that window is on the screen, since a window
        // manager stacks a window mapped after its dialog over the dialog.
        if (!quitAfterLoad && noMailAccount())
            if (const auto wizard = SysQuery<IMailUserAdd>())
                WhenExposed(&window, [wizard, &window] { wizard->AddMailUser(&window); });
        if (receive)
            services.ReceiveMail(receiveAccount == QLatin1String("all") ? QString() : receiveAccount);
        saveScreenshot();
        writeState();
        if (quitAfterLoad)
            QCoreApplication::exit(0);
    });
    bool okMs = false;
    const int quitMs = p.value(QStringLiteral("quit-after-ms")).toInt(&okMs);
    if (okMs && quitMs > 0)
        QTimer::singleShot(quitMs, &app, [] { QCoreApplication::exit(0); });

    const int rc = app.exec();

    // Shutdown: stop queued work, free the forms, then end the modules.
    channel.close();
    mt::WorkerPool::instance().beginShutdown();
    mt::WorkerPool::instance().cancel(nullptr);
    mt::WorkerPool::instance().waitIdle(nullptr, 5000);
    qDeleteAll(hidden);
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != &window)
            w->deleteLater();
    window.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SysService()->SetHost(nullptr);
    modules.Finalize();
    TDM::DataModuleDestroy();
    return rc;
}
