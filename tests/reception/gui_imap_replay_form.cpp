// The replay form of the Intake module as the host creates it: its timer hands passes to
// the worker pool, which finish rows, and a stop waits for the pass in progress.
#include "tests/frame/FrameTestUtil.h"
#include "Public/reception/ImapWorkList.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"
#include "Public/core/Globals.h"
#include "Public/gui/HostServices.h"
#include "Public/frame/uHotIntf.h"
#include "platform/plexor/IniRegistry.h"
#include "platform/plexor/ModuleLoader.h"
#include "platform/plexor/Plexor.h"

#include <QApplication>
#include <gtest/gtest.h>

using namespace frametest;

TEST(ImapReplayForm, TimerPostsPassesThatFinishRowsAndStopWaitsForThem)
{
    mt::test::TestDb db;
    QTemporaryDir regDir;
    TIniRegistry reg(TIniRegistry::DefaultPath(regDir.path()));
    ASSERT_TRUE(InstallModuleFile(BuiltModule("Intake"), reg));
    THostServices host;
    SysService()->SetHost(&host);
    TModuleManager modules;
    modules.LoadAll(reg);
    modules.NotifyAll(NotifyRegisterForms, &host, 0);
    const int index = host.GetFormIndex("imapsynmail");
    ASSERT_GE(index, 0);
    std::unique_ptr<QObject> form(obj[size_t(index)].formClass->newInstance());
    ASSERT_TRUE(form);
    auto *syn = qobject_cast<IImapSynMail *>(form.get());
    ASSERT_TRUE(syn);
    EXPECT_EQ(form->property("SynInterval").toInt(), 30000);
    form->setProperty("SynInterval", 50);

    // A row whose active account has no mirrored folder: a pass marks it and removes it.
    db.exec(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop", "IsUse", "Status") VALUES (3, 1, 'dan', 0, 0, 0))");
    mt::reception::ImapWork w;
    w.listtype = 1;
    w.mailid = 7;
    w.oldpop = 3;
    w.oldpoptype = 0;
    w.oldboxid = -5;
    w.uidl = "12";
    mt::reception::queueImapWork(w);
    ASSERT_TRUE(mt::test::waitFor([&] {
        QCoreApplication::processEvents();
        return db.scalar("SELECT count(*) FROM imapworklist") == "0";
    }, 10000));
    EXPECT_GE(form->property("PassesPosted").toInt(), 1);
    syn->SynMailStop();
    form.reset();
    SysService()->SetHost(nullptr);
}
