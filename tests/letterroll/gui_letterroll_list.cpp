// The mail list form against real PostgreSQL: ten-shard loads compared with one UNION
// query, the remembered row, the latest request winning, a broken shard, marking read,
// new-mail rows, and the quick search table.
#include "plugins/letterroll/ListQuery.h"
#include "plugins/letterroll/TFLetterRoll.h"

#include "Public/core/Globals.h"
#include "Public/gui/MailListCtl.h"
#include "Public/reading/ListRows.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "tests/support/ProgramDb.h"
#include "tests/support/TestDb.h"
#include "tests/support/TimeScale.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFile>
#include <QBrush>
#include <QFont>
#include <QHeaderView>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>
#include <memory>

using namespace letterroll;
using mt::test::TestDb;

namespace {

const QDateTime kNow = QDateTime(QDate(2026, 12, 17), QTime(10, 0)); // a Thursday

// Mails spread over all ten shards (the last digit of the id). Texts are dollar-quoted so
// quotes inside them stay plain characters.
const char *kSeed = R"SQL(
INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop") VALUES (1, 1, 'me@pop.example', 1), (2, 2, 'two@pop.example', 1);
CREATE FUNCTION pg_temp.m(id int, pop int, st int, subj text, frm text, too text, cc text, sent timestamp,
                          rd int, top int, body text, cust int DEFAULT 0) RETURNS void LANGUAGE plpgsql AS $f$
DECLARE d text := (id % 10)::text;
BEGIN
  EXECUTE format('INSERT INTO mail%s ("MailID","MSubject","DispFromMail","DispToMail","SendDate","MSize","FileGuid","RecpopID","Pri","Atta")'
                 ' VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10)', d)
    USING id, subj, frm, too, sent, id * 100, md5(id::text), pop, CASE WHEN id % 2 = 0 THEN 3 ELSE 1 END, (id % 3 = 0)::int;
  EXECUTE format('INSERT INTO maction%s ("MailID","MRead","MStatus","MPopID","MTop","CustID","MColor") VALUES ($1,$2,$3,$4,$5,$6,$7)', d)
    USING id, rd, st, pop, top, cust, CASE WHEN id = 112 THEN 255 ELSE 0 END;
  EXECUTE format('INSERT INTO mfrom%s ("MailID","FromMail","ToMail","CC","QSubject") VALUES ($1,$2,$3,$4,$5)', d)
    USING id, lower(frm), lower(too), lower(cc), lower(subj);
  EXECUTE format('INSERT INTO mtext%s ("MailID","HText") VALUES ($1,$2)', d)
    USING id, lower(regexp_replace(body, '[ \t\u00a0\u3000\r\n]', '', 'g'));
END $f$;
SELECT pg_temp.m(101, 1, 0, $t$项目报价单 Quote for Q1$t$, 'Alice <alice@example.com>', 'me@pop.example', '', '2026-12-17 08:00', 0, 0, $t$请查看 附件 中的报价$t$);
SELECT pg_temp.m(112, 1, 0, $t$Weekly report 100% done$t$, 'bob@example.com', 'team@example.com', 'carol@example.com', '2026-12-16 09:30', 1, 0, 'Hello World');
SELECT pg_temp.m(123, 1, 0, $t$a_b test$t$, $t$o'brien@example.com$t$, 'team@example.com', '', '2026-12-01 10:00', 1, 0, 'plain');
SELECT pg_temp.m(134, 1, 0, $t$axb test 1000 items$t$, 'dave@example.com', 'team@example.com', '', '2026-11-20 10:00', 1, 0, 'plain');
SELECT pg_temp.m(145, 1, 0, $t$明天的安排$t$, 'erin@example.com', 'team@example.com', '', '2026-12-10 10:00', 0, 0, $t$会议　通知 明天$t$);
SELECT pg_temp.m(156, 1, 0, $t$置顶的邮件$t$, 'frank@example.com', 'team@example.com', '', '2025-05-05 10:00', 1, 1, 'x');
SELECT pg_temp.m(167, 1, 20, $t$sent test$t$, 'me@pop.example', 'client@example.com', '', '2026-12-15 10:00', 1, 0, 'x');
SELECT pg_temp.m(178, 1, 0, $t$customer test$t$, 'cust@example.com', 'team@example.com', '', '2026-12-14 10:00', 1, 0, 'x', 5);
SELECT pg_temp.m(189, 1, 200, $t$purged test$t$, 'gone@example.com', 'me@pop.example', '', '2026-12-14 10:00', 1, 0, 'x');
SELECT pg_temp.m(190, 2, 0, $t$报价 second account$t$, 'alice@example.com', 'two@pop.example', '', '2026-12-17 07:00', 0, 0, 'x');
SELECT pg_temp.m(1000 + k, 1, 0, 'bulk ' || k, 'bulk@example.com', 'list@example.com', '', TIMESTAMP '2026-12-17 09:00' - k * INTERVAL '37 hours', k % 2, CASE WHEN k % 50 = 0 THEN 1 ELSE 0 END, 'bulk body')
  FROM generate_series(1, 200) AS k;
INSERT INTO matta1 ("MailID", "FileType", "FileName") VALUES (101, 4, '报价单.xlsx');
-- Account 3: characters beyond the Basic Multilingual Plane in each searched field, and a
-- subject holding a backslash.
INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop") VALUES (3, 3, 'three@pop.example', 1);
SELECT pg_temp.m(301, 3, 0, 'plain', $t$张𠮷 😀 合同 <zj@example.com>$t$, 'me@three.example', '', '2026-12-10 10:00', 1, 0, 'x');
SELECT pg_temp.m(302, 3, 0, 'plain', 'a@example.com', $t$张𠮷 😀 合同 <to@example.com>$t$, '', '2026-12-10 10:00', 1, 0, 'x');
SELECT pg_temp.m(303, 3, 0, 'plain', 'a@example.com', 'me@three.example', $t$张𠮷 😀 合同 <cc@example.com>$t$, '2026-12-10 10:00', 1, 0, 'x');
SELECT pg_temp.m(304, 3, 0, $t$张𠮷 😀 合同$t$, 'a@example.com', 'me@three.example', '', '2026-12-10 10:00', 1, 0, 'x');
SELECT pg_temp.m(305, 3, 0, 'plain', 'a@example.com', 'me@three.example', '', '2026-12-10 10:00', 1, 0, $t$张𠮷 😀 合同$t$);
SELECT pg_temp.m(306, 3, 0, 'plain', 'a@example.com', 'me@three.example', '', '2026-12-10 10:00', 1, 0, 'x');
SELECT pg_temp.m(307, 3, 0, $t$𠮷野家$t$, 'a@example.com', 'me@three.example', '', '2026-12-10 10:00', 1, 0, 'x');
SELECT pg_temp.m(308, 3, 0, $t$C:\temp\报告 吉 合 同$t$, 'a@example.com', 'me@three.example', '', '2026-12-10 10:00', 1, 0, 'x');
INSERT INTO matta6 ("MailID", "FileType", "FileName") VALUES (306, 4, $t$张𠮷😀合同.pdf$t$);
INSERT INTO matta2 ("MailID", "FileType", "FileName") VALUES (112, 1, '报价单-inline.png');
)SQL";

const QString kInbox = QStringLiteral("where aa.\"MPopID\"=1 and aa.\"MStatus\"=0");

struct ListTest : mt::test::PooledProgramDbTest
{
    std::unique_ptr<TFLetterRoll> form;

    void SetUp() override
    {
        PooledProgramDbTest::SetUp();
        if (HasFatalFailure())
            return;
        SetListClockForTesting([] { return kNow; });
        db->exec(QString::fromUtf8(kSeed));
        isBoxTree_Draft_sent = 0;
        form = std::make_unique<TFLetterRoll>();
        form->resize(1000, 500);
        form->show();
    }
    void TearDown() override
    {
        form.reset();
        SetListClockForTesting({});
        PooledProgramDbTest::TearDown();
    }

    bool waitLoad(int ms = 20000)
    {
        if (!form->loading())
            return true;
        QSignalSpy spy(form.get(), &TFLetterRoll::loadFinished);
        return spy.wait(mt::test::scaledMs(ms));
    }
    void load(const QString &where, const QString &mode = QStringLiteral("List"))
    {
        form->GetList(where, mode);
        ASSERT_TRUE(waitLoad());
    }
    void search(const QString &json)
    {
        form->HelmQuery(json);
        ASSERT_TRUE(waitLoad());
    }

    QList<int> listed() const
    {
        QList<int> ids;
        for (int g = 0; g < GroupCount; ++g)
            for (const EMailDisp &m : form->model()->groupRows(g))
                ids << m.MailID;
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // What one UNION ALL over the shards returns for the same clause.
    QList<int> unionQuery(const QString &where, int skipShard = -1) const
    {
        QStringList parts;
        for (int d = 0; d < 10; ++d)
            if (d != skipShard)
                parts << QStringLiteral("SELECT mm.\"MailID\" FROM mail%1 as mm LEFT JOIN maction%1 as aa on mm.\"MailID\" = aa.\"MailID\" %2").arg(d).arg(where);
        QList<int> ids;
        for (const QString &s : db->column(parts.join(QStringLiteral(" UNION ALL "))))
            ids << s.toInt();
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    QString logText() const
    {
        QFile f(MonthlyLogPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    EMailDisp *mailRow(int id) { return form->model()->mail(form->model()->indexOfMail(id)); }
};

QString query(std::initializer_list<std::pair<int, const char *>> items)
{
    QStringList parts;
    for (const auto &[tag, text] : items) {
        QString t = QString::fromUtf8(text);
        t.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        parts << QStringLiteral("{\"ITAG\":%1,\"QueryStr\":\"%2\"}").arg(tag).arg(t);
    }
    return QStringLiteral("{\"QueryList\":[") + parts.join(QLatin1Char(',')) + QStringLiteral("]}");
}

} // namespace

TEST_F(ListTest, LoadEqualsOneUnionQueryForSeveralScopes)
{
    const QString scopes[] = {kInbox, QStringLiteral("where aa.\"MPopID\"=2"), QStringLiteral("where aa.\"MTop\"=1"),
                              QStringLiteral("where aa.\"MPopID\"=1 and aa.\"MStatus\"<>200")};
    for (const QString &where : scopes) {
        load(where);
        const QList<int> ids = listed();
        EXPECT_EQ(ids, unionQuery(where)) << where.toStdString();
        EXPECT_EQ(QSet<int>(ids.begin(), ids.end()).size(), ids.size()) << "duplicates";
        EXPECT_EQ(form->whereSql(), where);
        // Every row sits in its date group; pinned ones only under the pinned group.
        const DateBounds bounds(kNow);
        for (int g = 0; g < GroupCount; ++g) {
            const auto &rows = form->model()->groupRows(g);
            for (size_t i = 0; i < rows.size(); ++i) {
                const int want = rows[i].MailTop ? int(GroupPinned) : bounds.groupOf(rows[i].SendDate.date());
                EXPECT_EQ(g, want) << rows[i].MailID;
                if (i > 0) {
                    EXPECT_GE(rows[i - 1].DateKey, rows[i].DateKey) << "newest first";
                }
            }
        }
    }
    // Pinned mail of another year stays under the pinned group only.
    load(kInbox);
    EXPECT_EQ(form->model()->groupOf(form->model()->indexOfMail(156)), int(GroupPinned));
    EXPECT_EQ(form->model()->groupCaption(GroupToday), QStringLiteral("今天(1 封)"));
    EXPECT_TRUE(form->elapsedText().startsWith(QStringLiteral("(ms)=")));
    EXPECT_FALSE(loadLetterRoll);
    EXPECT_FALSE(CurrListUpdate);
}

TEST_F(ListTest, ColumnTextsAndDraftsShowRecipients)
{
    load(kInbox);
    auto *model = form->model();
    const QModelIndex r = model->indexOfMail(112);
    EXPECT_EQ(model->data(r.siblingAtColumn(ColSubject), Qt::DisplayRole).toString(), QStringLiteral("Weekly report 100% done"));
    EXPECT_EQ(model->data(r.siblingAtColumn(ColDate), Qt::DisplayRole).toString(), QStringLiteral("12-16 (周三) 09:30"));
    EXPECT_EQ(model->data(r.siblingAtColumn(ColSize), Qt::DisplayRole).toString(), QStringLiteral("11 KB"));
    EXPECT_EQ(model->data(r.siblingAtColumn(ColFrom), Qt::DisplayRole).toString(), QStringLiteral("bob@example.com"));
    EXPECT_EQ(model->data(r.siblingAtColumn(ColSubject), Qt::BackgroundRole).value<QBrush>().color(), QColor(255, 0, 0));
    EXPECT_FALSE(model->data(r.siblingAtColumn(ColSubject), Qt::FontRole).value<QFont>().bold());
    EXPECT_TRUE(model->data(model->indexOfMail(101).siblingAtColumn(ColSubject), Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(model->headerData(ColFrom, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("发件人"));

    isBoxTree_Draft_sent = 1;
    load(QStringLiteral("where aa.\"MPopID\"=1 and aa.\"MStatus\"=20"));
    EXPECT_EQ(listed(), QList<int>{167});
    EXPECT_EQ(mailRow(167)->FromMail, QStringLiteral("client@example.com"));
    EXPECT_EQ(model->headerData(ColFrom, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("收件人"));

    // A group mailing's master copy has no To: its column names the rows of its list.
    db->exec(QStringLiteral("UPDATE maction7 SET \"MStatus\" = 30 WHERE \"MailID\" = 167; UPDATE mail7 SET \"DispToMail\" = '' WHERE \"MailID\" = 167;"
                            "INSERT INTO groupsendlink (sendid, linker_name, linker_mail) VALUES (167, '张三', 'zs@example.com'), (167, '', 'ls@example.com')"));
    load(QStringLiteral("where aa.\"MPopID\"=1 and aa.\"MStatus\"=30"));
    EXPECT_EQ(listed(), QList<int>{167});
    EXPECT_EQ(mailRow(167)->FromMail, QStringLiteral("张三;ls@example.com"));
    isBoxTree_Draft_sent = 0;
}

TEST_F(ListTest, EmptyLoadShowsNoGroupsAndHeaderClickFlipsOrder)
{
    load(QStringLiteral("where aa.\"MPopID\"=99"));
    EXPECT_EQ(form->model()->rowCount(), 0);
    load(kInbox);
    const auto newest = form->model()->groupRows(GroupEarlier).front().DateKey;
    form->view()->header()->sectionClicked(ColDate);
    const auto &rows = form->model()->groupRows(GroupEarlier);
    EXPECT_LT(rows.front().DateKey, rows.back().DateKey);
    EXPECT_EQ(rows.back().DateKey, newest);
}

TEST_F(ListTest, ScopeTextsLoadNothing)
{
    load(kInbox);
    const auto before = listed();
    form->GetList(QStringLiteral("   "), QStringLiteral("List"));   // empty: rows stay, scope cleared
    EXPECT_FALSE(form->loading());
    EXPECT_EQ(listed(), before);
    EXPECT_TRUE(form->whereSql().isEmpty());
    form->HelmQuery(query({{4, "test"}}));                             // no scope: no search
    EXPECT_FALSE(form->loading());

    const QString account = QStringLiteral("/*QUERY*/ where aa.\"MPopID\"=1 and aa.\"MStatus\"<>200 and aa.\"CustID\"=0");
    form->SetListClear();
    form->GetList(account, QStringLiteral("List"));
    EXPECT_FALSE(form->loading());
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_EQ(form->whereSql(), account);
}

TEST_F(ListTest, SearchBeforeAnyNodeDoesNothing)
{
    form->HelmQuery(query({{1, "alice"}}));
    EXPECT_FALSE(form->loading());
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_FALSE(form->bannerShown());
}

TEST_F(ListTest, RememberedRowIsRestoredPerNode)
{
    const QString ini = GetOptionDir() + QStringLiteral("SetNode.ini");
    WriteIniFile(ini, QStringLiteral("Node"), QStringLiteral("SELECT"), QStringLiteral("inboxkey"));
    WriteIniFile(ini, QStringLiteral("LIST"), QStringLiteral("inboxkey"), QStringLiteral("1180"));
    load(kInbox);
    EXPECT_EQ(form->view()->currentIndex().data(Qt::UserRole).toInt(), 1180);
    EXPECT_TRUE(form->view()->selectionModel()->isRowSelected(form->view()->currentIndex().row(), form->view()->currentIndex().parent()));
    EXPECT_EQ(form->GetSelectCount(), 1);

    // Focusing another row remembers it under the node.
    form->view()->setCurrentIndex(form->model()->indexOfMail(123));
    EXPECT_EQ(ReadIniFile(ini, QStringLiteral("LIST"), QStringLiteral("inboxkey")), QStringLiteral("123"));

    // A remembered mail that is not in the box selects nothing.
    WriteIniFile(ini, QStringLiteral("Node"), QStringLiteral("SELECT"), QStringLiteral("otherkey"));
    WriteIniFile(ini, QStringLiteral("LIST"), QStringLiteral("otherkey"), QStringLiteral("190"));
    load(kInbox);
    EXPECT_FALSE(form->view()->currentIndex().isValid());
}

TEST_F(ListTest, LatestRequestWins)
{
    // The first load is held up in the database, so its answers come after the second began.
    form->GetList(QStringLiteral("where aa.\"MPopID\"=2 and (select pg_sleep(0.3)) is not null"), QStringLiteral("List"));
    form->GetList(kInbox, QStringLiteral("List"));
    ASSERT_TRUE(waitLoad());
    const auto want = unionQuery(kInbox);
    EXPECT_EQ(listed(), want);
    QTest::qWait(600);
    EXPECT_EQ(listed(), want);
    EXPECT_EQ(form->whereSql(), kInbox);
}

TEST_F(ListTest, OneBrokenShardStillFillsTheOtherNine)
{
    db->exec(QStringLiteral("DROP TABLE mail3"));
    load(kInbox);
    // The expected rows: the UNION over the nine shards that remain.
    const QList<int> want = unionQuery(kInbox, 3);
    EXPECT_FALSE(want.isEmpty());
    EXPECT_EQ(listed(), want);
    EXPECT_TRUE(logText().contains(QStringLiteral("TFLetterRoll.DoList --"))) << logText().toStdString();
}

TEST_F(ListTest, FocusMarksUnreadMailReadOnlyOnce)
{
    load(kInbox);
    form->view()->setCurrentIndex(form->model()->indexOfMail(101));
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT \"MRead\" FROM maction1 WHERE \"MailID\"=101")), QStringLiteral("1"));
    EXPECT_EQ(mailRow(101)->hasRead, 1);
    EXPECT_FALSE(form->model()->data(form->model()->indexOfMail(101).siblingAtColumn(ColSubject), Qt::FontRole).value<QFont>().bold());

    // A row the list shows as read is not written: the change made behind its back stays.
    db->exec(QStringLiteral("UPDATE maction2 SET \"MRead\"=0 WHERE \"MailID\"=112"));
    form->view()->setCurrentIndex(form->model()->indexOfMail(112));
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT \"MRead\" FROM maction2 WHERE \"MailID\"=112")), QStringLiteral("0"));
}

// What the workspace (delete, reply) and the reading forms (next, prior, mark read) see of
// the list: rows in shown order, the next mail across date groups, the two roles.
TEST_F(ListTest, OtherFormsReadAndChangeTheRowsThroughTheListInterface)
{
    load(kInbox);
    auto *ctl = qobject_cast<IMailListCtl *>(static_cast<QObject *>(form.get()));
    ASSERT_TRUE(ctl);
    LetterRollModel *m = form->model();
    const int last = m->groupRows(GroupEarlier).back().MailID;
    struct Case
    {
        int mail, next;
    } cases[] = {{156, 101}, {101, 112}, {last, 0}, {4242, 0}}; // pinned -> today -> yesterday; the end; unknown
    for (const Case &c : cases)
        EXPECT_EQ(ctl->NextMailID(c.mail), c.next) << c.mail;

    // Selected: shown order whatever the order of selecting; a date group row as MailID 0 with its caption.
    auto *sel = form->view()->selectionModel();
    sel->clear();
    for (const QModelIndex &i : {m->indexOfMail(112), m->groupIndex(GroupToday), m->indexOfMail(156)})
        sel->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QStringList rows;
    for (const EMailDisp &r : ctl->SelectedRows())
        rows << QStringLiteral("%1 %2").arg(r.MailID).arg(r.MailID > 0 ? QString() : r.Subject);
    EXPECT_EQ(rows, QStringList({"156 ", "0 今天(1 封)", "112 "}));

    ctl->SelectMail(112);
    EMailDisp focused;
    ASSERT_TRUE(ctl->FocusedRow(focused));
    EXPECT_EQ(focused.MailID, 112);
    EXPECT_EQ(ctl->SelectedRows().size(), 1);
    ctl->RemoveMail(101);
    EXPECT_FALSE(m->indexOfMail(101).isValid());
    EXPECT_FALSE(m->groupIndex(GroupToday).isValid()) << "its only mail gone, the group goes";
    EXPECT_EQ(ctl->NextMailID(156), 112);

    // Roles on column 0; marking read through the role changes only the row.
    using namespace mt::reading;
    const QModelIndex row = m->indexOfMail(145);
    EXPECT_EQ(RowMailId(row.siblingAtColumn(ColSubject)), 145);
    EXPECT_LE(m->groupIndex(GroupPinned).data(MailIdRole).toLongLong(), 0);
    EXPECT_EQ(row.data(HasReadRole).toInt(), 0);
    EXPECT_TRUE(m->setData(row, 1, HasReadRole));
    EXPECT_EQ(mailRow(145)->hasRead, 1);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT \"MRead\" FROM maction5 WHERE \"MailID\"=145")), QStringLiteral("0"));
    qsizetype mails = 0;
    for (const QPersistentModelIndex &i : ListRowsInOrder(m))
        mails += RowMailId(i) > 0;
    EXPECT_EQ(mails, m->mailCount());
}

// Filing many mails takes their rows out in one pass: kept rows stay in order, selected,
// focused and folded as they were; a group left empty goes; rows of gone mails leave the
// selection.
TEST_F(ListTest, RemovingManyRowsKeepsWhatTheViewShowsOfTheRest)
{
    load(kInbox);
    LetterRollModel *m = form->model();
    QAbstractItemModelTester tester(m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto shown = [m] {
        QList<int> ids;
        for (int g = 0; g < GroupCount; ++g)
            for (const EMailDisp &r : m->groupRows(g))
                ids << r.MailID;
        return ids;
    };
    const QList<int> before = shown();
    ASSERT_GT(m->groupRows(GroupEarlier).size(), 100u);
    // Every other bulk mail (filed and kept rows alternate) and the only mail of today.
    QList<qint64> gone{101};
    QList<int> expected;
    for (int id : before)
        if (id == 101 || (id > 1000 && id % 2 == 0))
            gone << id;
        else
            expected << id;
    gone << 4242; // not listed: nothing happens for it
    const int keptA = 1001, keptB = 1199, goneC = 1100;
    auto *sel = form->view()->selectionModel();
    sel->clear();
    for (int id : {keptA, keptB, goneC})
        sel->select(m->indexOfMail(id), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    sel->setCurrentIndex(m->indexOfMail(keptB), QItemSelectionModel::NoUpdate);
    const QModelIndex folded = m->groupIndex(GroupLastMonth);
    ASSERT_TRUE(folded.isValid());
    ASSERT_FALSE(m->groupRows(GroupLastMonth).empty());
    form->view()->setExpanded(folded, false);
    const QPersistentModelIndex goneRow = m->indexOfMail(goneC);

    form->RemoveMails(gone);

    EXPECT_EQ(shown(), expected) << "the rest in the order shown before";
    EXPECT_EQ(m->mailCount(), expected.size());
    EXPECT_FALSE(m->groupIndex(GroupToday).isValid());
    EXPECT_FALSE(goneRow.isValid());
    QList<int> selected;
    for (const EMailDisp &r : form->SelectedRows())
        selected << r.MailID;
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, QList<int>({keptA, keptB}));
    EXPECT_EQ(m->mail(form->view()->currentIndex()) ? m->mail(form->view()->currentIndex())->MailID : 0, keptB);
    for (int g = 0; g < GroupCount; ++g) {
        if (m->groupIndex(g).isValid()) {
            EXPECT_EQ(form->view()->isExpanded(m->groupIndex(g)), g != GroupLastMonth) << g;
        }
    }
    // The view lays the rest out afresh: the top row is the pinned group, the one below it
    // its first mail.
    form->view()->scrollToTop();
    form->view()->viewport()->grab();
    EXPECT_EQ(form->view()->indexAt(QPoint(5, 5)), m->groupIndex(GroupPinned));
    const QRect top = form->view()->visualRect(m->groupIndex(GroupPinned));
    EXPECT_EQ(form->view()->indexAt(QPoint(5, top.bottom() + 3)).siblingAtColumn(0), m->index(0, 0, m->groupIndex(GroupPinned)));
}

TEST_F(ListTest, NewMailRows)
{
    load(kInbox);
    const auto count = form->model()->mailCount();
    form->SetReceiveData(QStringLiteral(R"({"MailID":"5001","Subject":"filed to a customer","SendDate":"2026-12-17 09:00:00","IsGB":"1","Status":"0"})"));
    EXPECT_EQ(form->model()->mailCount(), count);

    // A mail dated Friday of this week opens the group of that day.
    EXPECT_FALSE(form->model()->groupIndex(GroupFriday).isValid());
    form->SetReceiveData(QStringLiteral(R"({"MailID":"5002","Subject":"新邮件","SendDate":"2026-12-18","Status":"0","hasRead":"0"})"));
    const QModelIndex g = form->model()->groupIndex(GroupFriday);
    ASSERT_TRUE(g.isValid());
    EXPECT_TRUE(form->view()->isExpanded(g));
    EXPECT_EQ(g.data().toString(), QStringLiteral("星期五(1 封)"));

    // A re-saved draft replaces its row.
    form->SetReceiveData(QStringLiteral(R"({"MailID":"5003","Subject":"draft 1","SendDate":"2026-12-17 09:10:00","Status":"10"})"));
    form->SetReceiveData(QStringLiteral(R"({"MailID":"5003","Subject":"draft 2","SendDate":"2026-12-17 09:20:00","Status":"10"})"));
    EXPECT_EQ(form->model()->mailCount(), count + 2);
    EXPECT_EQ(mailRow(5003)->Subject, QStringLiteral("draft 2"));
    form->Deldraft(QStringLiteral("5003"));
    EXPECT_FALSE(form->model()->indexOfMail(5003).isValid());
}

// Search: each item kind, two items together, "everything" with blanks, quotes, literal
// wildcard characters; the scope stays the node's.
TEST_F(ListTest, SearchTable)
{
    load(kInbox);
    const struct
    {
        QString json;
        QList<int> want;
    } cases[] = {
        {query({{1, "alice"}}), {101}},
        {query({{1, "ALICE"}}), {101}},
        {query({{2, "me@pop"}}), {101}},
        {query({{3, "carol"}}), {112}},
        {query({{4, "报价"}}), {101}},                 // two Chinese characters
        {query({{4, "quote for"}}), {101}},
        {query({{4, "100%"}}), {112}},                 // not "1000"
        {query({{4, "a_b"}}), {123}},                  // not "axb"
        {query({{1, "o'brien"}}), {123}},
        {query({{6, "报价单"}}), {101}},               // attachments only, not inline parts
        {query({{5, "hello world"}}), {112}},          // body stored without blanks
        {query({{5, "会议　通知"}}), {145}},           // ideographic space
        {query({{5, "alice"}}), {101}},
        {query({{5, "报价"}}), {101}},
        {query({{1, "alice"}, {4, "quote"}}), {101}},
        {query({{1, "alice"}, {4, "weekly"}}), {}},
        {query({{4, "\\"}}), {}},
    };
    for (const auto &c : cases) {
        search(c.json);
        EXPECT_EQ(listed(), c.want) << c.json.toStdString();
        EXPECT_TRUE(form->bannerShown());
        EXPECT_EQ(form->whereSql(), kInbox);
    }
    // Another item kind, or no list at all: the whole scope, as a search.
    for (const QString &json : {query({{9, "x"}}), QStringLiteral("{}")}) {
        search(json);
        EXPECT_EQ(listed(), unionQuery(kInbox)) << json.toStdString();
        EXPECT_TRUE(form->bannerShown());
    }
    // A cleared search (no items): the box again, without the banner.
    search(QStringLiteral("{\"QueryList\":[]}"));
    EXPECT_EQ(listed(), unionQuery(kInbox));
    EXPECT_FALSE(form->bannerShown());
    EXPECT_FALSE(ListIsQuery);
    EXPECT_EQ(form->whereSql(), kInbox);
    load(kInbox);
    EXPECT_FALSE(form->bannerShown());
}

// One character beyond the Basic Multilingual Plane (𠮷, an emoji) is one character, as
// the two-character index counts; "张𠮷" is two. Every field, each text, one table.
TEST_F(ListTest, SearchCountsCharactersAsTheIndexDoes)
{
    const QString scope = QStringLiteral("where aa.\"MPopID\"=3 and aa.\"MStatus\"=0");
    load(scope);
    const QList<int> all{301, 302, 303, 304, 305, 306};
    const struct
    {
        const char *text;
        QList<int> want[6]; // ITAG 1 sender, 2 recipients, 3 copies, 4 subject, 5 everything, 6 attachment
    } cases[] = {
        {"𠮷", {{301}, {302}, {303}, {304, 307}, all + QList<int>{307}, {306}}},
        {"😀", {{301}, {302}, {303}, {304}, all, {306}}},
        {"张𠮷", {{301}, {302}, {303}, {304}, all, {306}}},
        {"合同", {{301}, {302}, {303}, {304}, all, {306}}},
    };
    for (const auto &c : cases)
        for (int tag = 1; tag <= 6; ++tag) {
            search(query({{tag, c.text}}));
            EXPECT_EQ(listed(), c.want[tag - 1]) << c.text << " ITAG " << tag;
        }
    // A backslash is a character like any other, alone or inside a text.
    for (const char *text : {"\\", "c:\\temp", "\\报告"}) {
        search(query({{4, text}}));
        EXPECT_EQ(listed(), QList<int>{308}) << text;
    }
}

TEST_F(ListTest, SearchCoversTheAccountScope)
{
    const QString account = QStringLiteral("/*QUERY*/ where aa.\"MPopID\"=1 and aa.\"MStatus\"<>200 and aa.\"CustID\"=0");
    form->GetList(account, QStringLiteral("List"));
    search(query({{4, "test"}}));
    EXPECT_EQ(listed(), (QList<int>{123, 134, 167}));
    search(query({{4, "sent"}}));
    EXPECT_EQ(listed(), QList<int>{167});
}

TEST_F(ListTest, Screenshot)
{
    form->resize(1100, 460);
    load(kInbox);
    QTest::qWait(50);
    const QString file = QStringLiteral("/tmp/letterroll_list.png");
    ASSERT_TRUE(form->grab().save(file));

    // A date group's caption runs on past its first cell (23 px wide) into the next ones,
    // which hold nothing of their own on a group row.
    QTreeView *v = form->view();
    const QImage shot = v->viewport()->grab().toImage();
    const QRect row = v->visualRect(form->model()->groupIndex(GroupToday));
    ASSERT_TRUE(row.isValid());
    const int from = v->header()->sectionViewportPosition(ColPri);
    const int to = v->header()->sectionViewportPosition(ColAtta) + v->header()->sectionSize(ColAtta);
    int ink = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = from; x < to; ++x)
            ink += qGray(shot.pixel(x, y)) < 128 ? 1 : 0;
    EXPECT_GT(ink, 10);
}

namespace {

// Ids of the mail rows as the model shows them, group by group.
std::vector<std::vector<int>> modelRows(const LetterRollModel &m)
{
    std::vector<std::vector<int>> out(GroupCount);
    for (int g = 0; g < GroupCount; ++g) {
        const QModelIndex gi = m.groupIndex(g);
        for (int r = 0; gi.isValid() && r < m.rowCount(gi); ++r)
            out[size_t(g)].push_back(m.index(r, 0, gi).data(Qt::UserRole).toInt());
    }
    return out;
}

GroupedRows stepRows()
{
    GroupedRows rows;
    auto store = std::make_shared<RowStore>();
    int id = 1;
    for (int g : {int(GroupPinned), int(GroupToday), int(GroupMonday), int(GroupEarlier)})
        for (int k = 0; k < (g == GroupEarlier ? 9 : 3); ++k, ++id) {
            EMailDisp &m = store->add();
            m.MailID = id;
            m.DateKey = 1000 - id;
            rows.add(g, m);
        }
    rows.stores.push_back(store);
    return rows;
}

} // namespace

// A long list comes into the model a step at a time, in list order; whatever changes the rows
// meanwhile hands the rest over first and ends where the same change on the whole list ends.
TEST(LetterRollModelSteps, HeldRowsEndAsTheWholeListWould)
{
    const struct
    {
        const char *name;
        std::function<void(LetterRollModel &)> change;
    } cases[] = {
        {"nothing", [](LetterRollModel &) {}},
        {"rows removed, one of them held", [](LetterRollModel &m) { m.removeMails({2, 10, 17}); }},
        {"a held row pinned", [](LetterRollModel &m) { m.moveMail(16, GroupPinned); }},
        {"order flipped", [](LetterRollModel &m) { m.setAscending(true); }},
        {"a new row", [](LetterRollModel &m) {
             EMailDisp r;
             r.MailID = 99;
             r.DateKey = 5;
             m.addRow(GroupEarlier, r, false);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LetterRollModel whole, stepped;
        QAbstractItemModelTester tester(&stepped, QAbstractItemModelTester::FailureReportingMode::Fatal);
        whole.replaceAll(stepRows());
        stepped.replaceAll(stepRows(), 2);
        ASSERT_TRUE(stepped.revealing());
        // Every group with mails is a row from the start, its caption counting all its mails.
        for (int g = 0; g < GroupCount; ++g)
            EXPECT_EQ(stepped.groupCaption(g), whole.groupCaption(g)) << g;
        EXPECT_EQ(stepped.mailCount(), whole.mailCount());
        EXPECT_EQ(stepped.rowCount(), whole.rowCount());
        EXPECT_FALSE(stepped.indexOfMail(16).isValid()) << "a held row has no index";
        EXPECT_TRUE(stepped.revealMore(3));
        const auto part = modelRows(stepped);
        EXPECT_EQ(part[GroupPinned], std::vector<int>({1, 2, 3}));
        EXPECT_EQ(part[GroupToday], std::vector<int>({4, 5}));
        EXPECT_TRUE(part[GroupEarlier].empty());

        c.change(whole);
        c.change(stepped);
        while (stepped.revealMore(4)) {
        }
        EXPECT_FALSE(stepped.revealing());
        EXPECT_EQ(modelRows(stepped), modelRows(whole));
    }
}

// A list longer than the view ever showed comes in steps: the load ends only when every
// row is in, as one load would; a group folded meanwhile stays folded, the remembered row is
// restored at the end, and a row removed while still held is gone.
TEST_F(ListTest, ALongListComesInStepsAndEndsAsOneLoad)
{
    const QString ini = GetOptionDir() + QStringLiteral("SetNode.ini");
    WriteIniFile(ini, QStringLiteral("Node"), QStringLiteral("SELECT"), QStringLiteral("inboxkey"));
    LetterRollModel *m = form->model();
    QAbstractItemModelTester tester(m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QList<int> all = unionQuery(kInbox);

    for (bool removeHeld : {false, true}) {
        SCOPED_TRACE(removeHeld ? "a held row removed meanwhile" : "left alone");
        WriteIniFile(ini, QStringLiteral("LIST"), QStringLiteral("inboxkey"), QStringLiteral("1190"));
        form->setRevealStep(7);
        int steps = 0, held = 0;
        bool checked = false;
        auto c = QObject::connect(m, &QAbstractItemModel::rowsInserted, form.get(), [&] {
            if (steps++ > 0)
                return;
            QTimer::singleShot(0, form.get(), [&] {
                checked = true;
                ASSERT_TRUE(form->loading());
                ASSERT_TRUE(m->revealing());
                const QModelIndex earlier = m->groupIndex(GroupEarlier);
                ASSERT_TRUE(earlier.isValid());
                EXPECT_LT(m->rowCount(earlier), int(m->groupRows(GroupEarlier).size()));
                EXPECT_EQ(earlier.data().toString(), GroupCaption(GroupEarlier, qsizetype(m->groupRows(GroupEarlier).size())));
                ASSERT_TRUE(m->groupIndex(GroupLastMonth).isValid());
                form->view()->setExpanded(m->groupIndex(GroupLastMonth), false);
                if (removeHeld) {
                    held = m->groupRows(GroupEarlier).back().MailID;
                    ASSERT_FALSE(m->indexOfMail(held).isValid());
                    form->RemoveMail(held);
                }
            });
        });
        load(kInbox);
        QObject::disconnect(c);
        EXPECT_TRUE(checked);
        EXPECT_GT(steps, 3);
        EXPECT_FALSE(form->loading());

        QList<int> want = all;
        if (removeHeld)
            want.removeOne(held);
        EXPECT_EQ(listed(), want);
        for (int id : listed())
            if (!want.contains(id))
                ADD_FAILURE() << "listed, not wanted: " << id;
        for (int id : want)
            if (!listed().contains(id))
                ADD_FAILURE() << "wanted, not listed: " << id;
        for (int g = 0; g < GroupCount; ++g) {
            const QModelIndex gi = m->groupIndex(g);
            if (!gi.isValid())
                continue;
            EXPECT_EQ(m->rowCount(gi), int(m->groupRows(g).size())) << g;
            EXPECT_EQ(form->view()->isExpanded(gi), g != GroupLastMonth) << g;
        }
        EXPECT_EQ(form->view()->currentIndex().data(Qt::UserRole).toInt(), 1190);
        // The view holds every row: the last one is reachable from the keyboard.
        form->view()->setFocus();
        QTest::keyClick(form->view(), Qt::Key_End);
        const auto &earliest = m->groupRows(GroupEarlier);
        EXPECT_EQ(form->view()->currentIndex().siblingAtColumn(0).data(Qt::UserRole).toInt(), earliest.back().MailID);
    }
    // For a look: the folded group among open ones.
    form->resize(1000, 760);
    form->view()->clearSelection();
    form->view()->scrollToTop();
    QCoreApplication::processEvents();
    form->grab().save(QStringLiteral("/tmp/letterroll_steps.png"));
}
