// The host services with every built plug-in loaded in this process: form registration,
// docking and windows, module calls by name across plug-ins, FindOpenForm, alerts.
#include "tests/frame/FrameTestUtil.h"

#include "Public/core/Globals.h"
#include "Public/gui/HostServices.h"
#include "Public/frame/uIntFunct.h"
#include "platform/plexor/IniRegistry.h"
#include "platform/plexor/ModuleLoader.h"
#include "platform/plexor/Plexor.h"
#include "tests/support/ComposeRecorder.h"

#include <QApplication>
#include <QToolButton>
#include <QLayout>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace frametest;

namespace {

THostServices *gHost = nullptr;
TModuleManager *gModules = nullptr;

// Fixture whose suite setup loads every plug-in once; all tests share the same host, modules and
// form registrations, and only the live form instances are reset between tests.
class HostServicesTest : public ::testing::Test
{
protected:
    // The order matters: every catalogue module is installed into a throwaway registry, and the
    // host is handed to SysService before any module is loaded or notified. Then every module is
    // loaded and told to register its forms with gHost, and finally compose windows start being
    // recorded for the whole suite.
    static void SetUpTestSuite()
    {
        // Static so the registry directory lasts for the whole run rather than being removed when
        // this function returns.
        static QTemporaryDir regDir;
        TIniRegistry reg(TIniRegistry::DefaultPath(regDir.path()));
        // A module that fails to install aborts the suite setup, because the later tests rely on
        // the full catalogue being present.
        for (const auto &m : Catalogue())
            ASSERT_TRUE(InstallModuleFile(BuiltModule(m.module), reg));
        gHost = new THostServices();
        SysService()->SetHost(gHost);
        gModules = new TModuleManager();
        gModules->LoadAll(reg);
        gModules->NotifyAll(NotifyRegisterForms, gHost, 0);
        mt::test::RecordComposeWindows();
    }

    // Deletes every top-level window a test left open and empties each FCurrFrom entry, so the
    // next test starts with no live forms and no form index entry still pointing at an instance.
    void TearDown() override
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            delete w;
        for (auto &f : FCurrFrom)
            f.clear();
    }

    // Returns the instance that the host's form index currently reaches, or nullptr when the name
    // is not registered or its entry is empty; after a docked FolderGrove is deleted,
    // Live("FolderGrove") reads nullptr.
    static QObject *Live(const QString &name)
    {
        const int i = gHost->GetFormIndex(name);
        return i < 0 ? nullptr : FCurrFrom[size_t(i)].data();
    }

    static QStringList CallsOf(QObject *o) { return o ? o->property("Calls").toStringList() : QStringList{"<none>"}; }

    // Runs one of the workspace call helpers the way a module does: the helpers are
    // compiled into their caller (here the test program), the forms live in the plug-ins.
    static QString RunHelper(QObject *from, const QString &helper, int arg = 0)
    {
        // An exception from a helper is turned into "raised: <what>" so a test can assert on it;
        // an unrecognised name gives "unknown helper". For OpenNewMail, arg serves both as the
        // mode byte and as the text id, so 7 opens mode 7 with id "7".
        try {
            if (helper == QLatin1String("ClearDisplay"))
                ClearDisplay();
            else if (helper == QLatin1String("FetchDisplayHtml"))
                FetchDisplayHtml();
            else if (helper == QLatin1String("RefreshListHeader"))
                RefreshListHeader(arg);
            else if (helper == QLatin1String("RecountBoxTree"))
                RecountBoxTree(arg);
            else if (helper == QLatin1String("GetFocusedBoxNode"))
                GetFocusedBoxNode();
            else if (helper == QLatin1String("OpenNewMail"))
                OpenNewMail(static_cast<quint8>(arg), QString::number(arg), qobject_cast<QWidget *>(from));
            else if (helper == QLatin1String("OpenNewMailGroup"))
                OpenNewMailGroup();
            else if (helper == QLatin1String("GetShowAlert"))
                GetShowAlert(QStringLiteral("caption"), QStringLiteral("subject"), arg, QStringLiteral("hints"), 4);
            else
                return QStringLiteral("unknown helper");
        } catch (const std::exception &ex) {
            return QStringLiteral("raised: ") + QString::fromUtf8(ex.what());
        }
        return QStringLiteral("ok");
    }
};

} // namespace

TEST_F(HostServicesTest, EveryModuleLoadsAndRegistersItsFormsInCatalogueOrder)
{
    // Each catalogue entry must have loaded, and the registered names must equal AllFormNames in
    // the same order.
    ASSERT_EQ(gModules->LoadedModules().size(), int(Catalogue().size()));
    EXPECT_EQ(gHost->RegisteredNames(), AllFormNames());
    // One class under three names.
    for (const char *name : {"FolderGrove", "MailBoxClientGrove", "FolderGroveMoveBox"})
        EXPECT_STREQ(obj[size_t(gHost->GetFormIndex(name))].formClass->className(), "TFFolderGrove");
    // Lookup is case-sensitive: a name differing only in one letter's case is not found.
    EXPECT_EQ(gHost->GetFormIndex("folderGrove"), -1) << "names match exactly";
    // Loading the modules also makes every factory GUID resolvable through the system service.
    for (const auto &[guid, module] : FactoryGuids())
        EXPECT_TRUE(SysService()->QueryService(guid)) << guid.toStdString();
}

TEST_F(HostServicesTest, HelpersDropOrRaiseWhenTheTargetIsMissing)
{
    QWidget panel;
    QObject *helm = gHost->EmbedForm("Helm", &panel, "");
    ASSERT_NE(helm, nullptr);
    // With only Helm docked, the display, list and tree helpers return quietly when their form is
    // absent, while GetFocusedBoxNode throws.
    for (const char *dropped : {"ClearDisplay", "FetchDisplayHtml", "RefreshListHeader", "RecountBoxTree"})
        EXPECT_EQ(RunHelper(helm, dropped), "ok") << dropped;
    EXPECT_TRUE(RunHelper(helm, "GetFocusedBoxNode").startsWith("raised:"));

    // A docked form that was freed leaves an empty entry, not a dangling one.
    QWidget treePanel;
    // The form is docked and deleted at once, so its index entry becomes empty rather than left
    // pointing at freed memory.
    delete gHost->EmbedForm("FolderGrove", &treePanel, "");
    EXPECT_EQ(Live("FolderGrove"), nullptr);
    EXPECT_EQ(RunHelper(helm, "RecountBoxTree", 0), "ok");
    EXPECT_TRUE(RunHelper(helm, "GetFocusedBoxNode").startsWith("raised:"));
}

TEST_F(HostServicesTest, FormOfOneModuleIsReachedFromAnotherByName)
{
    QWidget main, tree, custTree, list, custList, display;
    QObject *helm = gHost->EmbedForm("Helm", &main, "");
    QObject *boxTree = gHost->EmbedForm("FolderGrove", &tree, "");
    QObject *custBoxTree = gHost->EmbedForm("MailBoxClientGrove", &custTree, "1");
    QObject *roll = gHost->EmbedForm("LetterRoll", &list, "");
    QObject *custRoll = gHost->EmbedForm("MailClientRoll", &custList, "1");
    QObject *glance = gHost->EmbedForm("Glance", &display, "");
    ASSERT_TRUE(helm && boxTree && custBoxTree && roll && custRoll && glance);

    // The helpers run in this program; the forms live in FolderGrove.so, LetterRoll.so, Glance.so.
    struct Case
    {
        // The helper that is run, the form that should record the call, and the exact text of that
        // record.
        const char *helper;
        int arg;
        QObject *target;
        QString call;
    } cases[] = {
        {"RecountBoxTree", 0, boxTree, "GetTreeCount(0)"},
        {"RecountBoxTree", 1, custBoxTree, "GetTreeCount(0)"},
        {"GetFocusedBoxNode", 0, boxTree, "GetNode()"},
    };
    // Before each case the records of all four tree and list forms are cleared, so only the calls
    // from this helper remain. Arg 0 routes to the main tree and arg 1 to the customer tree docked
    // with tag "1".
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.helper) + " " + std::to_string(c.arg));
        for (QObject *o : {boxTree, custBoxTree, roll, custRoll})
            QMetaObject::invokeMethod(o, "ClearCalls");
        EXPECT_EQ(RunHelper(helm, c.helper, c.arg), "ok");
        EXPECT_EQ(CallsOf(c.target), QStringList{c.call});
        // Every form other than the target must stay silent, which shows the helper reached
        // exactly one form.
        for (QObject *o : {boxTree, custBoxTree, roll, custRoll})
            if (o != c.target) {
                EXPECT_TRUE(CallsOf(o).isEmpty()) << o->metaObject()->className();
            }
    }
    // The reading pane is the real one: its helpers show in what it shows.
    glance->setProperty("dispMailId", QStringLiteral("42"));
    // ClearDisplay empties the reading pane's dispMailId, which was set to "42" just before.
    EXPECT_EQ(RunHelper(helm, "ClearDisplay", 0), "ok");
    EXPECT_EQ(glance->property("dispMailId").toString(), QString());
    // The shared CurrHtml is seeded with a marker so the fetch can be seen to replace it.
    CurrHtml = QStringLiteral("stale");
    EXPECT_EQ(RunHelper(helm, "FetchDisplayHtml", 0), "ok");
    EXPECT_FALSE(CurrHtml.contains(QStringLiteral("stale")));

    // The two lists are the real list form now, which records no calls: reach them by name.
    for (QObject *o : {roll, custRoll})
        EXPECT_NE(qobject_cast<IGetLetterRoll *>(o), nullptr);
    // The real list forms record nothing, so only the return of "ok" for tag 0 and tag 1 is
    // checked here.
    EXPECT_EQ(RunHelper(helm, "RefreshListHeader", 0), "ok");
    EXPECT_EQ(RunHelper(helm, "RefreshListHeader", 1), "ok");

    // And straight from here, a third module: cast by interface id.
    auto *tree2 = qobject_cast<IBoxTree *>(FCurrFrom[size_t(gHost->GetFormIndex("MailBoxClientGrove"))].data());
    ASSERT_NE(tree2, nullptr);
    EXPECT_EQ(qobject_cast<IGlance *>(boxTree), nullptr);
    QWidget cardPanel;
    QObject *card = gHost->EmbedForm("ClientCard", &cardPanel, "");
    auto *curr = qobject_cast<ICustCurrData *>(card);
    ASSERT_NE(curr, nullptr);
    // A null argument is recorded as "null".
    curr->GetCurrData(nullptr);
    EXPECT_EQ(CallsOf(card), QStringList{"GetCurrData(null)"});
}

TEST_F(HostServicesTest, EmbedFormDocksANewInstanceWithItsTagSetBeforeTheFirstShow)
{
    QWidget panel;
    panel.show(); // docking panels are on screen, so the form's first show happens at once
    QWidget *first = gHost->EmbedForm("ClientGroveMoveBox", &panel, "1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->parentWidget(), &panel);
    // The form is added as the first item of the panel's layout, with zero margins.
    EXPECT_EQ(panel.layout()->indexOf(first), 0);
    EXPECT_EQ(panel.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(FormTag(first), 1);
    // Only the main tree (tag 0) offers the search: the form saw its tag when first shown.
    EXPECT_FALSE(first->findChild<QToolButton *>("SearchButton")->isVisibleTo(first));

    QWidget other;
    // Embedding the same name again creates a second instance and moves the index to it, while the
    // first stays docked in its own panel.
    QWidget *second = gHost->EmbedForm("ClientGroveMoveBox", &other, "20");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(FormTag(second), 20);
    EXPECT_EQ(Live("ClientGroveMoveBox"), second) << "the index reaches the newest instance";

    QWidget plain;
    // An empty tag text gives tag 0.
    EXPECT_EQ(FormTag(gHost->EmbedForm("FolderGrove", &plain, "")), 0);
    // An unknown name and a null parent both return nullptr.
    EXPECT_EQ(gHost->EmbedForm("NoSuchForm", &plain, ""), nullptr);
    EXPECT_EQ(gHost->EmbedForm("FolderGrove", nullptr, ""), nullptr);
}

TEST_F(HostServicesTest, ComposeWindowsAreNewEachTimeAndFoundByFindOpenForm)
{
    QWidget main;
    QObject *helm = gHost->EmbedForm("Helm", &main, "");
    ASSERT_EQ(RunHelper(helm, "OpenNewMail", 7), "ok");
    ASSERT_EQ(RunHelper(helm, "OpenNewMail", 7), "ok");
    ASSERT_EQ(RunHelper(helm, "OpenNewMailGroup"), "ok");
    QList<QWidget *> compose, group;
    // Top-level windows are sorted by FormTag, which for these windows holds the open-form kind.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (FormTag(w) == OpenFormCompose)
            compose << w;
        if (FormTag(w) == OpenFormGroupCompose)
            group << w;
    }
    ASSERT_EQ(compose.size(), 2) << "every call opens its own window";
    // Mode 7 and id "7" from OpenNewMail(7); "ptr" shows that the calling widget was passed on,
    // while the group window gets mode 0, id -1 and no caller.
    EXPECT_EQ(CallsOf(compose[0]), QStringList{"setMailMode(7,7,ptr)"});
    ASSERT_EQ(group.size(), 1);
    EXPECT_EQ(CallsOf(group[0]), QStringList{"setMailMode(0,-1,null)"});

    QWidget *reading = gHost->ShowForm("GlanceEx", ShowFormWindow);
    ASSERT_NE(reading, nullptr);
    // The hint "42" is the id that FindOpenForm matches for the reading kind.
    SetFormHint(reading, "42");
    EXPECT_EQ(Live("GlanceEx"), reading);

    struct Case
    {
        QString id;
        int kind;
        bool found;
    } cases[] = {
        {"7", OpenFormCompose, true},   {"7", OpenFormReading, false}, {"8", OpenFormCompose, false},
        {"-1", OpenFormGroupCompose, true}, {"42", OpenFormReading, true}, {"42", OpenFormCompose, false},
    };
    // A match needs both the id and the kind: "7" is an open compose window but not a reading one,
    // and "42" is a reading window but not a compose one.
    for (const Case &c : cases)
        EXPECT_EQ(gHost->FindOpenForm(c.id, c.kind), c.found) << c.id.toStdString() << " " << c.kind;

    // A hidden reading window does not count; a closed one frees itself and its entry.
    reading->hide();
    EXPECT_FALSE(gHost->FindOpenForm("42", OpenFormReading));
    reading->show();
    reading->close();
    // Runs pending deferred deletions now, so the closed window is freed before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(Live("GlanceEx"), nullptr);
    EXPECT_FALSE(gHost->FindOpenForm("42", OpenFormReading));
}

TEST_F(HostServicesTest, ModalShowFormReturnsAfterTheDialogClosed)
{
    // Fires from inside the modal loop that ShowForm runs, closing the dialog so ShowForm can
    // return; 50 ms gives the dialog time to appear.
    QTimer::singleShot(50, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isModal())
                w->close();
    });
    // Held in a QPointer so the later deletion of the dialog can be observed.
    QPointer<QWidget> dlg = gHost->ShowForm("mailguize", ShowFormModal);
    ASSERT_TRUE(dlg);
    EXPECT_FALSE(dlg->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dlg) << "freed after the caller had it";
    EXPECT_EQ(gHost->ShowForm("NoSuchForm", ShowFormWindow), nullptr);
}

TEST_F(HostServicesTest, HostOperationsReachTheirModules)
{
    gHost->SendSavedMail("15", 1);
    gHost->SendSavedMail("16", 0);
    QStringList sent;
    // Each SendSavedMail call opens its own send window; its id and group flag are collected, and
    // the list is sorted so the check does not depend on window order.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<IMailSend *>(w)) {
            sent += w->property("SendMessageID").toString() + "," + w->property("GroupMails").toString();
            w->close();
        }
    sent.sort();
    EXPECT_EQ(sent, QStringList({"15,1", "16,0"}));

    gHost->ReceiveMail("3"); // nothing there yet: nothing happens
    // The receive form is created by hand and placed in the index, which is the entry ReceiveMail
    // reaches; an empty id is recorded as "RecMail()".
    QWidget *receive = gHost->CreateForm(gHost->GetFormIndex("popreceive"), nullptr);
    FCurrFrom[size_t(gHost->GetFormIndex("popreceive"))] = receive;
    gHost->ReceiveMail("3");
    gHost->ReceiveMail("");
    EXPECT_EQ(CallsOf(receive), QStringList({"RecMail(3)", "RecMail()"}));
    delete receive;

    // The host's wait interface: WaitText shows the text given to ShowWait and is empty again
    // after CloseWait.
    auto *wait = SysHostIntf<IWaitMessage>();
    ASSERT_NE(wait, nullptr);
    wait->ShowWait("正在处理");
    EXPECT_EQ(gHost->WaitText(), "正在处理");
    wait->CloseWait();
    EXPECT_TRUE(gHost->WaitText().isEmpty());
}

TEST_F(HostServicesTest, AlertFromAWorkerRunsInTheMainThreadBeforeTheHelperReturns)
{
    QWidget main;
    QObject *helm = gHost->EmbedForm("Helm", &main, "");
    QThread *alertThread = nullptr;
    // Records the thread in which the host handles alertShown.
    QObject::connect(gHost, &THostServices::alertShown, gHost,
                     [&](const THostServices::Alert &) { alertThread = QThread::currentThread(); });
    const int before = gHost->Alerts().size();
    std::atomic<bool> done{false};
    int seenAtReturn = -1;
    // seenAtReturn is sampled just after the helper returns, so a count of before + 1 shows the
    // alert was stored before the worker went on.
    std::thread worker([&] {
        RunHelper(helm, "GetShowAlert", 5);
        seenAtReturn = gHost->Alerts().size();
        done = true;
    });
    // The main thread pumps events in 20 ms slices until the worker finishes, which lets the alert
    // be handled in the main thread while the worker waits for it.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    EXPECT_EQ(seenAtReturn, before + 1);
    EXPECT_EQ(alertThread, QCoreApplication::instance()->thread());
    const THostServices::Alert a = gHost->Alerts().last();
    EXPECT_EQ(a.caption, "caption");
    EXPECT_EQ(a.subject, "subject");
    EXPECT_EQ(a.hints, "hints");
    EXPECT_EQ(a.imgIndex, 4);
    // tg carries the helper's argument 5; the image index is fixed at 4 by RunHelper.
    EXPECT_EQ(a.tg, 5);
}

TEST(HostServicesAlerts, OnlyTheNewestAlertsAreKept)
{
    THostServices host;
    const int shown = THostServices::MaxAlerts + 25;
    // With MaxAlerts + 25 alerts shown, the oldest 25 are dropped: the first one kept has subject
    // "25" and the last has shown - 1.
    for (int i = 0; i < shown; ++i)
        host.ShowAlert("caption", QString::number(i), "", 0, 0);
    const QList<THostServices::Alert> kept = host.Alerts();
    ASSERT_EQ(kept.size(), THostServices::MaxAlerts);
    EXPECT_EQ(kept.first().subject, QString::number(shown - THostServices::MaxAlerts));
    EXPECT_EQ(kept.last().subject, QString::number(shown - 1));
}
