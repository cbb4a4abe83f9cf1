// The classification service over the real mail list and PostgreSQL: which mails each mode
// proposes for which contact, filing the checked ones (read back from maction), the rows
// leaving the list that was walked, the alerts, cancelling, a list that grows during the
// walk, and a shard that refuses the filing.
#include "plugins/letterroll/DateGroups.h"
#include "plugins/letterroll/TFLetterRoll.h"
#include "plugins/sorter/TClassifyMode.h"
#include "plugins/sorter/TFMailClassify.h"
#include "plugins/sorter/TFSplashDlg.h"

#include "Public/core/Globals.h"
#include "Public/gui/HostServices.h"
#include "Public/core/uQvunit.h"
#include "Public/reading/ListRows.h"
#include "platform/db/Db.h"
#include "platform/plexor/Plexor.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/ProgramDb.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"

#include <QApplication>
#include <QDir>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>
#include <gtest/gtest.h>
#include <map>
#include <memory>

using namespace letterroll;
using mt::test::TestDb;
using sorter::ClassifyRun;

namespace {

// Runs each classification mode of TClassifyMode against a TFLetterRoll loaded from a seeded
// database, and checks the proposals of the result form, what filing writes to the maction rows,
// and what the user is shown. The fixture seeds customers, contacts and 40 mails, shows the list
// and makes it current through the globals. Each test starts a run and waits in waitWalked until
// the run has its result form or has ended, then presses a form button and waits in ended until
// ClassifyRun::current() is gone. kNow pins the list's clock, so the today group always holds the
// same mails.
const QDateTime kNow = QDateTime(QDate(2026, 12, 17), QTime(10, 0));

// Customers 1 and 2 are active, 3 is not. Contact 13 is written before 12 and shares its
// address (in another case): the lower LinkID must win whatever order rows come back in.
// Contact 15 is inactive. Customer 2 has no short name, as the card saves them. mfrom holds the lower-case search copies; ReplyMail keeps its case.
const char *kSeed = R"SQL(
INSERT INTO clientcard ("CustID", "ShortName", "CustName", "Status") VALUES
  (1, '华新', '华新贸易', 0), (2, NULL, '北方钢铁', 0), (3, '停用', '停用客户', 1);
INSERT INTO custlinker ("LinkID", "CustID", "LinkNAME", "LinkEMAIL", "Status") VALUES
  (10, 1, '张三', 'Zhang@HX.example', 0),
  (11, 1, '李四', 'Li Si <li@hx.example>; li.si@hx.example', 0),
  (13, 2, '共享乙', 'shared@x.example', 0),
  (12, 2, '共享甲', 'Shared@X.example', 0),
  (14, 3, '停用客户的联系人', 'inactive-cust@x.example', 0),
  (15, 1, '停用联系人', 'gone@hx.example', 1);
CREATE FUNCTION pg_temp.m(id int, frm text, too text, reply text, rd int, sent timestamp) RETURNS void LANGUAGE plpgsql AS $f$
DECLARE d text := (id % 10)::text;
BEGIN
  EXECUTE format('INSERT INTO mail%s ("MailID","MSubject","DispFromMail","DispToMail","SendDate","FileGuid","RecpopID") VALUES ($1,$2,$3,$4,$5,$6,1)', d)
    USING id, '邮件 ' || id, frm, too, sent, md5(id::text);
  EXECUTE format('INSERT INTO maction%s ("MailID","MRead","MStatus","MPopID") VALUES ($1,$2,0,1)', d) USING id, rd;
  EXECUTE format('INSERT INTO mfrom%s ("MailID","FromMail","ToMail","ReplyMail") VALUES ($1,$2,$3,$4)', d)
    USING id, lower(frm), lower(too), reply;
END $f$;
SELECT pg_temp.m(101, 'Zhang San <ZHANG@hx.example>', 'me@pop.example', '', 1, '2026-12-17 08:00');
SELECT pg_temp.m(112, 'li@hx.example', 'me@pop.example', '', 0, '2026-12-16 09:00');
SELECT pg_temp.m(123, 'Li Si <li.si@hx.example>', 'me@pop.example', '', 1, '2026-12-15 09:00');
SELECT pg_temp.m(134, 'shared@x.example', 'me@pop.example', '', 0, '2026-12-10 09:00');
SELECT pg_temp.m(145, 'nobody@x.example, zhang@hx.example', 'me@pop.example', '', 1, '2026-12-09 09:00');
SELECT pg_temp.m(156, 'inactive-cust@x.example', 'me@pop.example', '', 1, '2026-12-08 09:00');
SELECT pg_temp.m(167, 'gone@hx.example', 'me@pop.example', '', 1, '2026-12-07 09:00');
SELECT pg_temp.m(178, 'stranger@x.example', 'me@pop.example', '', 1, '2026-12-06 09:00');
SELECT pg_temp.m(189, 'stranger@x.example', 'me@pop.example', 'Li Si <Li@HX.Example>', 1, '2026-11-30 09:00');
SELECT pg_temp.m(190, 'stranger@x.example', 'zhang@hx.example, li@hx.example', '', 1, '2026-11-20 09:00');
SELECT pg_temp.m(200 + k, CASE WHEN k % 3 = 0 THEN 'zhang@hx.example' ELSE 'other' || k || '@y.example' END, 'me@pop.example', '',
                 k % 2, TIMESTAMP '2026-12-17 09:00' - k * INTERVAL '41 hours')
  FROM generate_series(1, 30) AS k;
)SQL";

// Filter handed to GetList: mails of account 1 with MStatus 0. This covers all 40 seeded mails,
// because the seeding function writes MStatus 0 and MPopID 1 for each one.
const QString kInbox = QStringLiteral("where aa.\"MPopID\"=1 and aa.\"MStatus\"=0");

// What mode 1 proposes: mail -> LinkID.
std::map<qint64, qint64> AllMatches()
{
    // Of the first ten mails, only these four match in mode 1. 145 has a contact's address only
    // second in its From; 156 and 167 belong to an inactive customer or contact; 178 to 190 come
    // from an unknown sender. 134 goes to LinkID 12, the lower of the two contacts sharing its
    // address.
    std::map<qint64, qint64> m{{101, 10}, {112, 11}, {123, 11}, {134, 12}};
    // Generated mails 201 to 230 come from contact 10 only when k is a multiple of 3: the ten ids
    // 203, 206, ..., 230. With the four above, that makes 14 proposals in all.
    for (int k = 3; k <= 30; k += 3)
        m[200 + k] = 10;
    return m;
}

// Fixture on a pooled program database. Each test gets the seed, a host that records alerts, and a
// shown, loaded list that the globals vMList and vCurrList point to.
struct ClassifyTest : mt::test::PooledProgramDbTest
{
    std::unique_ptr<THostServices> host;
    std::unique_ptr<TFLetterRoll> list;

    void SetUp() override
    {
        PooledProgramDbTest::SetUp();
        // A failed base set-up leaves no database to seed, so nothing below may run.
        if (HasFatalFailure())
            return;
        // Pinned before the list is created and loaded, so anything the list dates by this clock
        // sees kNow from the start.
        SetListClockForTesting([] { return kNow; });
        db->exec(QString::fromUtf8(kSeed));
        host = std::make_unique<THostServices>();
        SysService()->SetHost(host.get());
        // These globals are reset so every test starts the list from the same state.
        isBoxTree_Draft_sent = 0;
        MailPageIndex = 0;
        list = std::make_unique<TFLetterRoll>();
        list->resize(1000, 600);
        list->show();
        // Both globals name this list before the first load. The apply test sets them again after
        // showing a second list, because showing that list changed them.
        vMList = vCurrList = list.get();
        load(*list);
    }
    void TearDown() override
    {
        // A run still alive, for instance after a failed assertion, is deleted before the list it
        // walked is destroyed.
        if (ClassifyRun *run = ClassifyRun::current())
            delete run;
        list.reset();
        // The host is unset before it is destroyed, so the service is left holding no pointer to
        // it.
        SysService()->SetHost(nullptr);
        host.reset();
        SetListClockForTesting({});
        PooledProgramDbTest::TearDown();
    }

    static void load(TFLetterRoll &l)
    {
        // The spy exists before GetList, so a loadFinished emitted during the call is still
        // counted. When loading() is already false, the load finished synchronously and no wait is
        // needed.
        QSignalSpy done(&l, &TFLetterRoll::loadFinished);
        l.GetList(kInbox, QStringLiteral("List"));
        // scaledMs stretches the 20 s wait. A failing ASSERT here returns from load only, not from
        // the calling test, but still marks that test failed.
        ASSERT_TRUE(!l.loading() || done.wait(mt::test::scaledMs(20000)));
    }

    void select(const QList<int> &ids, bool withTodayGroup)
    {
        auto *sel = list->view()->selectionModel();
        // Cleared first, so each case of a loop starts from exactly the given rows; an empty ids
        // list leaves nothing selected.
        sel->clear();
        for (int id : ids)
            sel->select(list->model()->indexOfMail(id), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Adds the today group's own row, so selection-based modes meet a group row. ModeTable
        // expects that row counted in the progress maximum (5 mails + 1 = 6) but yielding no
        // proposal.
        if (withTodayGroup)
            sel->select(list->model()->groupIndex(GroupToday), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Starts a run; true once it shows its result form or has ended.
    bool start(int mode)
    {
        // A temporary TClassifyMode starts the run. The run then lives on as
        // ClassifyRun::current() until it ends.
        TClassifyMode().MailClassif(mode);
        return waitWalked();
    }
    static bool waitWalked()
    {
        // Done when no run exists or the current run has its result form. A run ends without a
        // form when nothing matched or it was cancelled. pumpUntil returns false after 20000 ms.
        return mt::test::pumpUntil([] { return !ClassifyRun::current() || ClassifyRun::current()->resultForm(); }, 20000);
    }
    static TFMailClassify *result() { return ClassifyRun::current() ? ClassifyRun::current()->resultForm() : nullptr; }
    // The proposals of the result form: mail -> LinkID; empty when there is none.
    static std::map<qint64, qint64> proposed()
    {
        // Keyed by mail id, so the map compares with AllMatches whatever the form's row order; a
        // mail proposed in two rows would keep only its last.
        std::map<qint64, qint64> out;
        if (TFMailClassify *r = result())
            for (int i = 0; i < r->model()->rowCount(); ++i)
                out[r->model()->proposal(i).mailId] = r->model()->proposal(i).contact.linkId;
        return out;
    }
    static void press(const char *button)
    {
        // The ASSERT returns from press only, so callers go on with their own checks after it
        // fails.
        ASSERT_TRUE(result());
        // Buttons are looked up by object name, such as btnCancel or BtnOK.
        result()->findChild<QPushButton *>(QLatin1String(button))->click();
    }
    static bool ended()
    {
        const bool done = mt::test::pumpUntil([] { return !ClassifyRun::current(); }, 20000);
        // Posted deferred deletes are run now, so objects queued with deleteLater while the run
        // ended are gone before the test continues or the next loop case starts a run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return done;
    }
    QString lastAlert() const
    {
        const auto alerts = host->Alerts();
        // Joins the caption and subject of the newest alert with a bar, the form the tests compare
        // against; empty when the host recorded none.
        return alerts.isEmpty() ? QString() : alerts.last().caption + QLatin1Char('|') + alerts.last().subject;
    }
    // Every mail's "id:cust:link:folder".
    QStringList filing() const
    {
        // concat_ws skips NULL columns, so a mail never filed may give fewer than four fields.
        // Tests only compare these strings with an earlier call, or rebuild the filed ones.
        return db->column(QStringLiteral("SELECT concat_ws(':', \"MailID\", \"CustID\", \"CustLinkID\", \"CustFolderID\") FROM vmaction ORDER BY \"MailID\""));
    }
};

} // namespace

TEST_F(ClassifyTest, MatchingTableOverAllRowsIncludingAFoldedGroup)
{
    // The group of today folded: its mails are walked all the same.
    const QModelIndex today = list->model()->groupIndex(GroupToday);
    // Mail 101 is dated on the pinned day, so the today group exists and can be folded.
    ASSERT_TRUE(today.isValid());
    list->view()->setExpanded(today, false);
    const qsizetype rows = list->AllRows(false).size();
    // Folding hides no rows from AllRows(false): it still yields one row per mail plus one per
    // top-level group row.
    EXPECT_EQ(rows, list->model()->mailCount() + list->model()->rowCount());

    ASSERT_TRUE(start(1));
    // Mode 1 walks every row, so the proposals must equal AllMatches exactly.
    EXPECT_EQ(proposed(), AllMatches()) << "case-only difference, either address of a contact, a shared address to the lower "
                                           "LinkID, the first address only, nothing for inactive customers or contacts";
    EXPECT_FALSE(ClassifyRun::current()->splash()->isVisible()) << "the progress window is gone";
    // Row 0 of the form is 101, at 08:00 on the pinned day, the newest mail and the first one the
    // list shows.
    const sorter::Proposal p = result()->model()->proposal(0);
    EXPECT_EQ(p.mailId, 101) << "list order: newest first";
    EXPECT_EQ(p.contact.linkName, QStringLiteral("张三"));
    EXPECT_EQ(p.contact.shortName, QStringLiteral("华新"));
    int withoutShortName = 0;
    for (int i = 0; i < result()->model()->rowCount(); ++i)
        if (const sorter::Proposal q = result()->model()->proposal(i); q.contact.custId == 2) {
            EXPECT_EQ(q.contact.shortName, QStringLiteral("北方钢铁")) << "the 客户 column falls back to the full name";
            ++withoutShortName;
        }
    EXPECT_GT(withoutShortName, 0);
    EXPECT_EQ(p.contact.custId, 1);
    // fromMail is the lower-case search copy from mfrom, even though the stored display address
    // keeps its capitals.
    EXPECT_EQ(p.fromMail, QStringLiteral("zhang san <zhang@hx.example>"));
    EXPECT_EQ(p.subject, QStringLiteral("邮件 101")) << "subject and date as the list shows them";
    EXPECT_EQ(DateTimeToText(p.sendDate), DateTimeToText(QDateTime(QDate(2026, 12, 17), QTime(8, 0))));
    press("btnCancel");
    ASSERT_TRUE(ended());
    // 10 seeded mails plus 30 generated ones; cancelling removes none of them.
    EXPECT_EQ(list->model()->mailCount(), 40) << "cancel changes nothing";
}

TEST_F(ClassifyTest, ModeTable)
{
    // Chosen so each selection mode finds one kind of match. 101 and 112 match by sender, 145 by
    // nothing (its contact address is second), 189 by reply-to, and 190 by first recipient.
    const QList<int> chosen{101, 112, 145, 189, 190};
    std::map<qint64, qint64> allRead;
    // Of the 14 mode-1 matches, the read ones are 101, 123 and the generated mails with odd k
    // (203, 209, 215, 221, 227): 7 in all.
    for (const auto &[id, link] : AllMatches())
        if (db->scalar(QStringLiteral("SELECT \"MRead\" FROM vmaction WHERE \"MailID\" = %1").arg(id)) == QLatin1String("1"))
            allRead[id] = link;
    ASSERT_EQ(allRead.size(), 7u);
    // Each case holds the mode, the proposals it must give, and the progress maximum. A maximum of
    // -1 means the bar spans AllRows(false), every mail row plus every group row.
    const struct
    {
        int mode;
        std::map<qint64, qint64> expected;
        int progressMax;
    } cases[] = {
        {0, {{101, 10}, {112, 11}}, 6},      // selected rows (the group row counts, is skipped), sender
        {3, {{190, 10}}, 6},                 // selected rows, first recipient
        {4, {{189, 11}}, 6},                 // selected rows, reply-to kept in its case
        {2, allRead, -1},                    // every read row
        {1, AllMatches(), -1},               // every row
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // The same selection, today group row included, is set before every case, so the walking
        // modes 2 and 1 are shown to disregard it.
        select(chosen, true);
        TClassifyMode().MailClassif(c.mode);
        ASSERT_TRUE(ClassifyRun::current());
        // Read right after MailClassif returns and before any pumping, so the maximum is the one
        // set when the walk began.
        auto *bar = ClassifyRun::current()->splash()->findChild<QProgressBar *>();
        EXPECT_EQ(bar->maximum(), c.progressMax > 0 ? c.progressMax : int(list->AllRows(false).size()));
        ASSERT_TRUE(waitWalked());
        EXPECT_EQ(proposed(), c.expected);
        press("btnCancel");
        ASSERT_TRUE(ended());
    }
}

TEST_F(ClassifyTest, ApplyFilesExactlyTheCheckedMailsAndTheirRowsLeaveTheWalkedList)
{
    // Mail 101 lives in shard 1 (101 % 10). Giving it folder 9 shows that filing sets the folder
    // back to 0, as the expected rows below state.
    db->exec(QStringLiteral("UPDATE maction1 SET \"CustFolderID\" = 9 WHERE \"MailID\" = 101"));
    const QStringList before = filing();
    // Another list becomes current during the run: the walked one is the one that changes.
    TFLetterRoll other;
    other.show();
    load(other);
    vMList = vCurrList = list.get(); // showing it made the other one current

    ASSERT_TRUE(start(1));
    // Made current only after the walk has its rows, so applying must act on the list the run
    // began with.
    vCurrList = &other;
    TFMailClassify *r = result();
    ASSERT_TRUE(r);
    r->show();
    // 134 is the only proposal for LinkID 12. Unchecking it through the model's CheckStateRole
    // leaves 13 filings.
    int uncheck = -1;
    for (int i = 0; i < r->model()->rowCount(); ++i)
        if (r->model()->proposal(i).mailId == 134)
            uncheck = i;
    ASSERT_GE(uncheck, 0);
    r->model()->setData(r->model()->index(uncheck, 0), Qt::Unchecked, Qt::CheckStateRole);
    r->grab().save(QDir::temp().filePath(QStringLiteral("classify-result.png"))); // looked at by eye once
    press("BtnOK");
    ASSERT_TRUE(ended());

    // The expected column is rebuilt from before: unfiled mails keep their row, and filed ones
    // become id:cust:link:0. For example, 101 becomes 101:1:10:0, its folder 9 cleared.
    std::map<qint64, qint64> filed = AllMatches();
    filed.erase(134);
    QStringList expected;
    for (const QString &row : before) {
        const qint64 id = row.section(QLatin1Char(':'), 0, 0).toLongLong();
        const auto it = filed.find(id);
        if (it == filed.end()) {
            expected << row;
            continue;
        }
        const int cust = it->second == 12 ? 2 : 1;
        expected << QStringLiteral("%1:%2:%3:0").arg(id).arg(cust).arg(it->second);
    }
    EXPECT_EQ(filing(), expected);
    // The alert counts the filed mails: 14 proposals less the unchecked one.
    EXPECT_EQ(lastAlert(), QStringLiteral("提示|归并了【13】封邮件"));
    for (const auto &[id, link] : filed)
        EXPECT_FALSE(list->model()->indexOfMail(int(id)).isValid()) << id;
    EXPECT_TRUE(list->model()->indexOfMail(134).isValid());
    // 40 seeded rows less the 13 filed ones.
    EXPECT_EQ(list->model()->mailCount(), 40 - 13);
    EXPECT_EQ(other.model()->mailCount(), 40);
}

TEST_F(ClassifyTest, ToggleAndUncheckedApplyFilesNothing)
{
    const QStringList before = filing();
    ASSERT_TRUE(start(1));
    // The caption names the action the next click takes: 全不选 while every row is checked, 全选 after
    // they were all unchecked.
    auto *toggle = result()->findChild<QPushButton *>(QStringLiteral("btnSelectGb"));
    EXPECT_EQ(toggle->text(), QStringLiteral("全不选"));
    toggle->click();
    EXPECT_EQ(toggle->text(), QStringLiteral("全选"));
    EXPECT_TRUE(result()->model()->checkedFilings().isEmpty());
    toggle->click();
    EXPECT_EQ(toggle->text(), QStringLiteral("全不选"));
    EXPECT_EQ(result()->model()->checkedFilings().size(), result()->model()->rowCount());
    // The third click leaves every row unchecked, so OK files nothing yet still reports a count of
    // 0.
    toggle->click();
    press("BtnOK");
    ASSERT_TRUE(ended());
    EXPECT_EQ(lastAlert(), QStringLiteral("提示|归并了【0】封邮件"));
    EXPECT_EQ(filing(), before);
    EXPECT_EQ(list->model()->mailCount(), 40);
}

// Nothing selected, or nothing that matches: said in a box on the list's window, not in a
// toast in the screen's corner.
TEST_F(ClassifyTest, NothingToMergeSaysSoOnTheListsWindowWithoutAResultForm)
{
    // First an empty selection, then 178 (unknown sender) and 156 (inactive customer's contact),
    // which mode 0 matches to no contact.
    for (const QList<int> &ids : {QList<int>{}, QList<int>{178, 156}}) {
        SCOPED_TRACE(ids.size());
        select(ids, false);
        // Made anew per case, so seen and owners hold only this case's boxes.
        mt::test::ModalBoxes boxes;
        // start still returns true here, because the run ends without ever showing a result form.
        ASSERT_TRUE(start(0));
        ASSERT_TRUE(ended());
        EXPECT_EQ(boxes.seen, QStringList{QStringLiteral("归并|没有可归并的数据")});
        EXPECT_EQ(boxes.owners, QList<QWidget *>{list->window()});
        // No toast through the host: the message reaches the user only in the modal box.
        EXPECT_TRUE(host->Alerts().isEmpty());
    }
}

TEST_F(ClassifyTest, RowsArrivingDuringTheWalkChangeNothingAndCancelIsReported)
{
    // The walk waits on a locked address table meanwhile.
    const QString json = QStringLiteral("{\"MailID\":\"301\",\"FromMail\":\"zhang@hx.example\",\"SendDate\":\"2026-12-17 09:30:00\","
                                        "\"hasRead\":\"1\",\"Subject\":\"新邮件\",\"Status\":\"0\"}");
    // Runs twice, each time with a fresh lock: first a mail arrives mid-walk, then the walk is
    // cancelled from the progress window.
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        mt::db::Connection locker;
        locker.begin();
        // Mail 112 is in shard 2, so the walk stalls on mfrom2 until the rollback below, keeping
        // the run open while the test acts.
        locker.exec(QStringLiteral("LOCK TABLE mfrom2 IN ACCESS EXCLUSIVE MODE"));
        TClassifyMode().MailClassif(1);
        ASSERT_TRUE(ClassifyRun::current());
        TFSplashDlg *splash = ClassifyRun::current()->splash();
        // The progress window must be showing while the walk is stalled; this is the moment the
        // test acts in.
        ASSERT_TRUE(mt::test::pumpUntil([&] { return splash->isVisible(); }, 5000));
        if (!cancel) {
            splash->grab().save(QDir::temp().filePath(QStringLiteral("classify-progress.png"))); // looked at by eye once
            // A new mail matching a contact reaches the open list, its rows stored too.
            db->exec(QStringLiteral("INSERT INTO mail1 (\"MailID\",\"MSubject\",\"SendDate\") VALUES (301, 'n', '2026-12-17 09:30');"
                                    "INSERT INTO maction1 (\"MailID\",\"MRead\",\"MPopID\") VALUES (301, 1, 1);"
                                    "INSERT INTO mfrom1 (\"MailID\",\"FromMail\") VALUES (301, 'zhang@hx.example');"));
            // Mail 301 comes from contact 10 and lands in shard 1. SetReceiveData adds it to the
            // open list while the walk is still blocked.
            list->SetReceiveData(json);
            ASSERT_TRUE(list->model()->indexOfMail(301).isValid());
        } else {
            splash->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
        }
        // Releasing the lock lets the walk finish, or lets the cancelled run end.
        locker.rollback();
        ASSERT_TRUE(waitWalked());
        // A cancelled run never gets a result form: waitWalked returned because the run ended, and
        // the cancel shows as a host alert.
        if (cancel) {
            ASSERT_TRUE(ended());
            EXPECT_EQ(lastAlert(), QStringLiteral("归并|取消归并"));
            continue;
        }
        EXPECT_EQ(proposed(), AllMatches()) << "the walk keeps to the rows it began with";
        press("btnCancel");
        ASSERT_TRUE(ended());
    }
}

TEST_F(ClassifyTest, ReadMarksCountAsTheListShowedThemAtTheClick)
{
    // 112 (unread) and 101 (read) flip in the list while the walk waits on a locked table.
    mt::db::Connection locker;
    locker.begin();
    locker.exec(QStringLiteral("LOCK TABLE mfrom2 IN ACCESS EXCLUSIVE MODE"));
    // In the seed, 112 is unread and 101 read (MRead 0 and 1).
    const QModelIndex unread = list->model()->indexOfMail(112), read = list->model()->indexOfMail(101);
    ASSERT_EQ(unread.data(mt::reading::HasReadRole).toInt(), 0);
    ASSERT_EQ(read.data(mt::reading::HasReadRole).toInt(), 1);
    // Marked read only in the model before the click; MRead in the database stays 0.
    list->model()->setData(unread, 1, mt::reading::HasReadRole);
    TClassifyMode().MailClassif(2);
    ASSERT_TRUE(ClassifyRun::current());
    // Both are flipped to unread after the click while the walk is stalled. Mode 2 must still
    // count them as read, so the marks in force when MailClassif was called are the ones used.
    list->model()->setData(unread, 0, mt::reading::HasReadRole);
    list->model()->setData(read, 0, mt::reading::HasReadRole);
    locker.rollback();
    ASSERT_TRUE(waitWalked());
    const std::map<qint64, qint64> got = proposed();
    EXPECT_EQ(got.count(112), 1u) << "read at the click";
    EXPECT_EQ(got.count(101), 1u) << "read at the click";
    EXPECT_EQ(got.count(134), 0u) << "unread all along";
    press("btnCancel");
    ASSERT_TRUE(ended());
}

TEST_F(ClassifyTest, AShardRefusingTheFilingFilesNothingAndSaysSo)
{
    // The trigger makes every update of maction3 fail, so filing mail 123 (shard 3) fails even
    // though the other shards would accept their updates.
    db->exec(QStringLiteral("CREATE FUNCTION refuse_filing() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'filing refused'; END $$;"
                            "CREATE TRIGGER refuse BEFORE UPDATE ON maction3 FOR EACH ROW EXECUTE FUNCTION refuse_filing();"));
    const QStringList before = filing();
    ASSERT_TRUE(start(1));
    ASSERT_TRUE(proposed().count(123)) << "shard 3 has proposals";
    mt::test::ModalBoxes boxes;
    press("BtnOK");
    // Waits for the box rather than for the run to end, because the run stays open after a failed
    // filing.
    ASSERT_TRUE(mt::test::pumpUntil([&] { return !boxes.seen.isEmpty(); }, 20000));
    EXPECT_EQ(boxes.seen, QStringList{QStringLiteral("归并|归并失败，没有邮件被归并。")});
    EXPECT_EQ(filing(), before) << "one transaction: no shard keeps its rows";
    EXPECT_EQ(list->model()->mailCount(), 40);
    ASSERT_TRUE(result()) << "the form stays for another try or a cancel";
    EXPECT_TRUE(result()->findChild<QPushButton *>(QStringLiteral("BtnOK"))->isEnabled());
    // The failure is also written to the monthly log under the form's OK handler name.
    QFile log(MonthlyLogPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(QStringLiteral("TFMailClassify.btnOKClick --")));
    press("btnCancel");
    ASSERT_TRUE(ended());
    // Neither the failure nor the later cancel produced a host alert.
    EXPECT_TRUE(host->Alerts().isEmpty());
}
