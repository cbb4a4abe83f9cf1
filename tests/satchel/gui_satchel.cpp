// The attachment manager against real PostgreSQL and real files: the date ranges of a fixed
// day, the ten shards (one of them broken), the search, the customer page, and opening,
// saving and opening the mail of a row, with hostile and duplicate names.
#include "plugins/satchel/AttaFiles.h"
#include "plugins/satchel/TFAttaList.h"
#include "plugins/satchel/TFSatchel.h"

#include "Public/core/Globals.h"
#include "Public/gui/HostServices.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/plexor/Plexor.h"
#include "tests/support/DesktopRecorder.h"
#include "tests/support/Modal.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/ProgramDb.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WorkspaceRecorders.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>
#include <memory>

using namespace satchel;
using mt::test::TestDb;

namespace {

// The date nodes are measured from this day. For example, three days back gives 14 December at
// 00:00:01. That places mail 109, sent on 14 December at 00:00:00, just outside the three-day node
// but inside the one-week node.
const QDate kToday(2026, 12, 17);

// Attachments (FileType 4) over the shards; a mail also has parts that are no attachments.
// Columns: mail, account, send date, subject, customer, contact; then the mail's parts.
const char *kSeed = R"SQL(
INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop") VALUES (7, 1, 'me@pop.example', 1), (8, 2, 'you@imap.example', 0);
INSERT INTO clientcard ("CustID", "ShortName", "Status") VALUES (50, '华新', 0);
INSERT INTO custlinker ("LinkID", "CustID", "LinkNAME", "LinkEMAIL", "SortID", "Status") VALUES
  (501, 50, '张三', 'zhang@hx.example', 1, 0), (502, 50, '李四', 'li@hx.example', 2, 0), (503, 50, '旧联系人', 'old@hx.example', 3, 1);
INSERT INTO emaildir ("DirID", "ParentID", "DirName", "Status", typeid, "CustID") VALUES
  (601, -2, '合同', 0, 0, 50), (602, 601, '2026', 0, 0, 50), (603, 999, '孤儿', 0, 0, 50), (604, -2, '已删除', 1, 0, 50);
CREATE FUNCTION pg_temp.m(id int, pop int, sent timestamp, subj text, cust int, link int) RETURNS void LANGUAGE plpgsql AS $f$
DECLARE d text := (id % 10)::text;
BEGIN
  EXECUTE format('INSERT INTO mail%s ("MailID","MSubject","DispFromMail","DispToMail","SendDate","FileGuid","FileDate","RecpopID") VALUES ($1,$2,$3,$4,$5,$6,$7,$8)', d)
    USING id, subj, 'Sender ' || id || ' <s' || id || '@example.com>', 'me@pop.example', sent, md5(id::text), '202612', pop;
  EXECUTE format('INSERT INTO maction%s ("MailID","MStatus","MPopID","CustID","CustLinkID") VALUES ($1,$2,$3,$4,$5)', d)
    USING id, CASE WHEN id = 109 THEN 50 ELSE 0 END, pop, cust, link;
END $f$;
CREATE FUNCTION pg_temp.a(id int, guid text, disp text, size int, ftype int DEFAULT 4) RETURNS void LANGUAGE plpgsql AS $f$
BEGIN
  EXECUTE format('INSERT INTO matta%s ("MailID","AttaGuid","FileType","FileName","DispFileName","FileSize") VALUES ($1,$2,$3,$4,$5,$6)', id % 10)
    USING id, guid, ftype, lower(disp), disp, size;
END $f$;
SELECT pg_temp.m(100, 7, '2026-12-16 10:00', '季度报告', 0, 0);
SELECT pg_temp.a(100, 'G100', 'Q3-Report.PDF', 1048577);
SELECT pg_temp.a(100, 'G100H', '', 0, 1);
SELECT pg_temp.a(100, 'G100I', 'logo.png', 10, 3);
SELECT pg_temp.m(103, 7, '2026-12-14 00:00:01', 'o''neil', 0, 0);
SELECT pg_temp.a(103, 'G103', 'o''neil.txt', 0);
SELECT pg_temp.m(109, 7, '2026-12-14 00:00:00', '已删除的邮件', 0, 0);
SELECT pg_temp.a(109, 'G109', '100%.txt', 1024);
SELECT pg_temp.m(111, 7, '2025-12-17 23:59:59', 'old', 0, 0);
SELECT pg_temp.a(111, 'G111', '1000.txt', 1025);
SELECT pg_temp.m(112, 7, '2025-12-18 00:00:00', 'not so old', 0, 0);
SELECT pg_temp.a(112, 'G112', 'a_b.doc', 2048);
SELECT pg_temp.m(115, 8, '2026-12-17 09:00', '客户来信', 50, 501);
SELECT pg_temp.a(115, 'G115', 'axb.doc', 100);
SELECT pg_temp.m(116, 8, '2026-10-01 09:00', '', 50, 502);
SELECT pg_temp.a(116, 'G116', '../../evil.sh', 30);
SELECT pg_temp.m(117, 8, '2026-09-01 09:00', 'forwarded mail', 50, 601);
SELECT pg_temp.a(117, 'G117', 'Message.EML', 300);
SELECT pg_temp.m(118, 7, '2026-12-15 12:00', 'pictures', 0, 0);
SELECT pg_temp.a(118, 'G118A', 'image.png', 5);
SELECT pg_temp.a(118, 'G118B', 'image.png', 5);
SELECT pg_temp.m(120, 7, '2026-12-15 11:00', 'lost part', 0, 0);
SELECT pg_temp.a(120, 'G120', 'lost.pdf', 5);
)SQL";

// Part files as the store leaves them; G120 is missing.
const struct
{
    // The account folder under Storage. It equals the RecpopID the seed gives the part's mail.
    const char *pop;
    // The file name of the part, equal to its AttaGuid in the seed. G120 has no entry, so lost.pdf
    // is listed from the database but has no file.
    const char *guid;
    // G103 is empty to cover a zero-length part. G118A and G118B differ so that the two image.png
    // copies can be told apart after saving or forwarding.
    const char *content;
} kParts[] = {{"7", "G100", "report"}, {"7", "G103", ""},       {"7", "G109", "pct"},    {"7", "G111", "old"},
              {"7", "G112", "ab"},     {"8", "G115", "axb"},    {"8", "G116", "#!/bin/sh\necho pwned\n"},
              {"8", "G117", "From: a@b.c\r\nSubject: x\r\n\r\nbody\r\n"}, {"7", "G118A", "first"}, {"7", "G118B", "second"}};

// Reads the display name of every model row in model order. Duplicates are kept, so the two
// image.png rows count twice.
QStringList Names(TFAttaList *list)
{
    QStringList out;
    for (int i = 0; i < list->model()->size(); ++i)
        out << list->model()->row(i).name;
    return out;
}

// Takes the list by value and sorts it, so comparisons ignore row order but still count
// duplicates.
QStringList Sorted(QStringList l)
{
    l.sort();
    return l;
}

// Before each test the fixture gives a pooled program database with the seed applied, the part
// files on disk, a host whose reading panes record calls, and a shown form fixed to kToday.
struct SatchelTest : mt::test::PooledProgramDbTest
{
    // Installed with SetHost and outlives the form. TearDown unregisters it before destroying it,
    // so SysService never keeps a pointer to a freed host.
    std::unique_ptr<THostServices> host;
    std::unique_ptr<TFSatchel> form;

    void SetUp() override
    {
        PooledProgramDbTest::SetUp();
        // A fatal failure in the base set-up means there is no usable database, so the seed and
        // files are skipped.
        if (HasFatalFailure())
            return;
        db->exec(QString::fromUtf8(kSeed));
        // Each part goes to Storage/<pop>/Mails/202612/<guid>. The 202612 matches the FileDate
        // every seeded mail carries.
        for (const auto &p : kParts)
            ASSERT_TRUE(mt::test::writeFile(programDir.path() + QStringLiteral("/Storage/%1/Mails/202612/%2").arg(p.pop, p.guid), p.content));
        host = std::make_unique<THostServices>();
        SysService()->SetHost(host.get());
        // Both names map to the recording pane, so what the form asks of a reading window comes
        // back as strings in its Calls property instead of being shown.
        host->RegisterForm(QStringLiteral("Glance"), &mt::test::TPaneRecorder::staticMetaObject);
        host->RegisterForm(QStringLiteral("GlanceEx"), &mt::test::TPaneRecorder::staticMetaObject);
        const int glance = host->GetFormIndex(QStringLiteral("Glance"));
        // Only the Glance slot is filled here, so that opening an .eml finds an existing pane. The
        // GlanceEx slot is left empty, so an entry there later comes from the form.
        FCurrFrom[size_t(glance)] = host->CreateForm(glance, nullptr);
        form = std::make_unique<TFSatchel>();
        // Set before show, so the expected name sets, which assume 17 December 2026, do not depend
        // on the system clock.
        form->setToday(kToday);
        form->resize(1200, 620);
        form->show();
    }
    void TearDown() override
    {
        // The form goes first because it holds onto the panes and the host. Each pane slot is
        // deleted and cleared so the next test starts with empty slots.
        form.reset();
        for (auto &f : FCurrFrom) {
            delete f.data();
            f.clear();
        }
        host->ClearRegistrations();
        SysService()->SetHost(nullptr);
        host.reset();
        PooledProgramDbTest::TearDown();
    }

    // Pumps events until the list stops loading or 20000 ms pass. It returns false on timeout, so
    // callers assert on it.
    static bool waitLoaded(TFAttaList *list)
    {
        return mt::test::pumpUntil([list] { return !list->loading(); }, 20000);
    }
    // Focuses the main tree's node reached by captions.
    void choose(const QStringList &path)
    {
        QTreeView *tree = form->mainTree();
        QModelIndex at;
        for (const QString &caption : path) {
            QModelIndex next;
            for (int r = 0; r < tree->model()->rowCount(at); ++r)
                if (tree->model()->index(r, 0, at).data().toString() == caption)
                    next = tree->model()->index(r, 0, at);
            ASSERT_TRUE(next.isValid()) << caption.toStdString();
            at = next;
        }
        // Making the node current starts its load. Waiting ensures the names read afterwards
        // belong to this node.
        tree->setCurrentIndex(at);
        ASSERT_TRUE(waitLoaded(form->mainList()));
    }
    void chooseAll() { choose({QStringLiteral("按收发日期"), QStringLiteral("所有的")}); }
    void searchFor(const QString &text)
    {
        form->searchBox()->setText(text);
        QTest::keyClick(form->searchBox(), Qt::Key_Return);
        // Waits on the current list, not the main one, because Return searches whichever page is
        // showing.
        ASSERT_TRUE(waitLoaded(form->currentList()));
    }
    // Selects the rows of these names on the current page (focus on the first).
    void selectRows(const QStringList &names)
    {
        TFAttaList *list = form->currentList();
        auto *sel = list->view()->selectionModel();
        sel->clear();
        bool first = true;
        for (int i = 0; i < list->model()->size(); ++i)
            if (names.contains(list->model()->row(i).name)) {
                const QModelIndex idx = list->model()->index(i, 0);
                if (first)
                    sel->setCurrentIndex(idx, QItemSelectionModel::Select | QItemSelectionModel::Rows);
                else
                    sel->select(idx, QItemSelectionModel::Select | QItemSelectionModel::Rows);
                first = false;
            }
    }
    // The monthly log is read as UTF-8 so a test can look for the line a failed shard query
    // leaves.
    QString logText() const { return QString::fromUtf8(mt::test::readFile(MonthlyLogPath())); }
};

} // namespace

// Each path is chosen in turn on the same form and its listed names compared sorted. Root nodes
// list nothing.
TEST_F(SatchelTest, DateRangesOfAFixedDayAndTheRootNodes)
{
    // Eleven rows: only FileType 4 parts count, so mail 100's type 1 and type 3 parts stay out.
    // lost.pdf is in because listing comes from the database, not the disk.
    const QStringList all{QStringLiteral("Q3-Report.PDF"), QStringLiteral("o'neil.txt"), QStringLiteral("100%.txt"),
                          QStringLiteral("1000.txt"),      QStringLiteral("a_b.doc"),    QStringLiteral("axb.doc"),
                          QStringLiteral("../../evil.sh"), QStringLiteral("Message.EML"), QStringLiteral("image.png"),
                          QStringLiteral("image.png"),     QStringLiteral("lost.pdf")};
    const struct
    {
        QStringList path;
        QStringList names;
    } cases[] = {
        {{QStringLiteral("按收发日期")}, {}},
        {{QStringLiteral("按收发日期"), QStringLiteral("所有的")}, all},
        // From 14 December 00:00:01: a mail of 00:00:00 that day is out.
        {{QStringLiteral("按收发日期"), QStringLiteral("最近3天")},
         {QStringLiteral("Q3-Report.PDF"), QStringLiteral("o'neil.txt"), QStringLiteral("axb.doc"), QStringLiteral("image.png"),
          QStringLiteral("image.png"), QStringLiteral("lost.pdf")}},
        {{QStringLiteral("按收发日期"), QStringLiteral("最近1周")},
         {QStringLiteral("Q3-Report.PDF"), QStringLiteral("o'neil.txt"), QStringLiteral("100%.txt"), QStringLiteral("axb.doc"),
          QStringLiteral("image.png"), QStringLiteral("image.png"), QStringLiteral("lost.pdf")}},
        {{QStringLiteral("按收发日期"), QStringLiteral("最近3个月")},
         {QStringLiteral("Q3-Report.PDF"), QStringLiteral("o'neil.txt"), QStringLiteral("100%.txt"), QStringLiteral("axb.doc"),
          QStringLiteral("../../evil.sh"), QStringLiteral("image.png"), QStringLiteral("image.png"), QStringLiteral("lost.pdf")}},
        // From 17 December of the year before, 00:00:01: the last day of "其他的" is in both.
        {{QStringLiteral("按收发日期"), QStringLiteral("一年以内的")},
         {QStringLiteral("Q3-Report.PDF"), QStringLiteral("o'neil.txt"), QStringLiteral("100%.txt"), QStringLiteral("1000.txt"), QStringLiteral("a_b.doc"),
          QStringLiteral("axb.doc"), QStringLiteral("../../evil.sh"), QStringLiteral("Message.EML"), QStringLiteral("image.png"),
          QStringLiteral("image.png"), QStringLiteral("lost.pdf")}},
        // Up to 17 December of the year before, 23:59:59 included.
        {{QStringLiteral("按收发日期"), QStringLiteral("其他的")}, {QStringLiteral("1000.txt")}},
        {{QStringLiteral("按邮箱账号")}, {}},
        {{QStringLiteral("按邮箱账号"), QStringLiteral("you@imap.example")},
         {QStringLiteral("axb.doc"), QStringLiteral("../../evil.sh"), QStringLiteral("Message.EML")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.join('/').toStdString());
        choose(c.path);
        EXPECT_EQ(Sorted(Names(form->mainList())), Sorted(c.names));
    }
}

// The main list gathers rows from all ten shards. A shard whose query fails is logged and skipped
// rather than emptying the list.
TEST_F(SatchelTest, EveryShardOnceNewestFirstAndABrokenShardLeavesTheOthers)
{
    chooseAll();
    TFAttaList *list = form->mainList();
    QList<qint64> mails;
    QStringList dates;
    // Mail ids and send-date texts are taken in row order.
    for (int i = 0; i < list->model()->size(); ++i) {
        mails << list->model()->row(i).mailId;
        dates << list->model()->row(i).sendDate;
    }
    // Mails 100, 103 and 109 live in shards 0, 3 and 9 (id % 10). Exactly one row each shows that
    // no shard is read twice. Mail 100 counts once because its other two parts are not
    // attachments.
    for (qint64 id : {100, 103, 109})
        EXPECT_EQ(mails.count(id), 1) << id;
    // The send-date texts share one fixed layout, so sorting the strings descending gives the same
    // order as newest first by time.
    QStringList newestFirst = dates;
    std::sort(newestFirst.begin(), newestFirst.end(), std::greater<>());
    EXPECT_EQ(dates, newestFirst);
    // Mail 115, sent on the day itself at 09:00, is the newest.
    EXPECT_EQ(dates.first(), QStringLiteral("2026-12-17 09:00:00"));
    // Texts of one row as the list shows them.
    const QModelIndex first = list->model()->index(mails.indexOf(100), 0);
    auto cell = [&](int column) { return first.siblingAtColumn(column).data().toString(); };
    EXPECT_EQ(cell(AttaListModel::ColName), QStringLiteral("Q3-Report.PDF"));
    EXPECT_EQ(cell(AttaListModel::ColType), QStringLiteral(".PDF"));
    // 1048577 bytes is one byte over 1 MiB, and the size text rounds up, giving 2 MB.
    EXPECT_EQ(cell(AttaListModel::ColSize), QStringLiteral("2 MB"));
    EXPECT_EQ(cell(AttaListModel::ColSubject), QStringLiteral("季度报告"));
    EXPECT_EQ(cell(AttaListModel::ColSender), QStringLiteral("Sender 100 <s100@example.com>"));
    EXPECT_EQ(cell(AttaListModel::ColDate), QStringLiteral("2026-12-16 10:00:00"));
    EXPECT_FALSE(first.data(Qt::DecorationRole).value<QIcon>().isNull());
    // The screenshot is only written to the temp folder and is not compared.
    form->grab().save(QDir::temp().filePath(QStringLiteral("satchel-main.png"))); // looked at by eye once

    // Renaming shard 5's table makes its query fail. That shard holds mail 115, the only row with
    // axb.doc.
    db->exec(QStringLiteral("ALTER TABLE matta5 RENAME TO matta5_gone"));
    // Clearing the current node first makes choosing the same node again a change, so the list
    // reloads.
    form->mainTree()->setCurrentIndex({});
    chooseAll();
    // Eleven rows minus the one in the broken shard leaves 10.
    EXPECT_EQ(list->model()->size(), 10) << "all but the broken shard's one attachment";
    EXPECT_FALSE(Names(list).contains(QStringLiteral("axb.doc")));
    EXPECT_TRUE(logText().contains(QStringLiteral("TFSatchel.DoList --")));
}

// The search text is matched case-insensitively against the file name as a bound parameter.
// Quotes, percent signs and underscores match only themselves.
TEST_F(SatchelTest, SearchByFileNameTakesQuotesAndWildcardsLiterally)
{
    chooseAll();
    const struct
    {
        QString text;
        QStringList names;
    } cases[] = {
        {QStringLiteral("report"), {QStringLiteral("Q3-Report.PDF")}},
        {QStringLiteral("REPORT"), {QStringLiteral("Q3-Report.PDF")}},
        {QStringLiteral("o'neil"), {QStringLiteral("o'neil.txt")}},
        {QStringLiteral("%"), {QStringLiteral("100%.txt")}},
        {QStringLiteral("_"), {QStringLiteral("a_b.doc")}},
        {QStringLiteral("x'); DROP TABLE matta1; --"), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        searchFor(c.text);
        EXPECT_EQ(Sorted(Names(form->mainList())), Sorted(c.names));
    }
    // matta1 holds only mail 111's attachment. A count of 1 after the SQL-looking search shows the
    // table is intact.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM matta1")), QStringLiteral("1"));
    // The search keeps to the chosen node.
    choose({QStringLiteral("按邮箱账号"), QStringLiteral("you@imap.example")});
    searchFor(QStringLiteral("."));
    EXPECT_EQ(Sorted(Names(form->mainList())), Sorted({QStringLiteral("axb.doc"), QStringLiteral("../../evil.sh"), QStringLiteral("Message.EML")}));
}

// A card of type CUST switches the form to page 1 and builds a tree of the customer's contacts and
// folders. Choosing a node there fills the customer list.
TEST_F(SatchelTest, CustomerPageFollowsTheCustomerTree)
{
    ClientGrove cust;
    cust.CustType = QStringLiteral("CUST");
    cust.CustID = QStringLiteral("50");
    form->GetClientCard(&cust);
    EXPECT_EQ(form->pageIndex(), 1);
    QAbstractItemModel *m = form->customerTree()->model();
    ASSERT_EQ(m->rowCount(), 2);
    const QModelIndex contacts = m->index(0, 0), box = m->index(1, 0);
    EXPECT_EQ(contacts.data().toString(), QStringLiteral("联系人"));
    EXPECT_EQ(box.data().toString(), QStringLiteral("客户箱"));
    // Contact 503 has Status 1.
    ASSERT_EQ(m->rowCount(contacts), 2) << "inactive contacts are left out";
    // The second child is contact 502.
    EXPECT_EQ(m->index(1, 0, contacts).data().toString(), QStringLiteral("李四"));
    // Folder 603 points to parent 999, which does not exist, and folder 604 has Status 1. Only 601
    // stays at the top, with 602 beneath it.
    ASSERT_EQ(m->rowCount(box), 1) << "folders without a parent node and deleted ones are left out";
    const QModelIndex folder = m->index(0, 0, box);
    EXPECT_EQ(folder.data().toString(), QStringLiteral("合同"));
    EXPECT_EQ(m->index(0, 0, folder).data().toString(), QStringLiteral("2026"));

    const struct
    {
        QModelIndex node;
        QStringList names;
    } cases[] = {
        {contacts, {QStringLiteral("axb.doc"), QStringLiteral("../../evil.sh"), QStringLiteral("Message.EML")}},
        {m->index(0, 0, contacts), {QStringLiteral("axb.doc")}},
        {m->index(1, 0, contacts), {QStringLiteral("../../evil.sh")}},
        {box, {}},
        {folder, {QStringLiteral("Message.EML")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.node.data().toString().toStdString());
        form->customerTree()->setCurrentIndex(c.node);
        ASSERT_TRUE(waitLoaded(form->customerList()));
        EXPECT_EQ(Sorted(Names(form->customerList())), Sorted(c.names));
    }
    // Back on the contacts node to read the subject column of all three rows.
    form->customerTree()->setCurrentIndex(contacts);
    ASSERT_TRUE(waitLoaded(form->customerList()));
    QStringList subjects;
    for (int i = 0; i < form->customerList()->model()->size(); ++i)
        subjects << form->customerList()->model()->index(i, AttaListModel::ColSubject).data().toString();
    // Mail 116 has an empty subject, which the list shows as this placeholder.
    EXPECT_TRUE(subjects.contains(QStringLiteral("(无标题)")));
    form->grab().save(QDir::temp().filePath(QStringLiteral("satchel-customer.png"))); // looked at by eye once

    // The same customer again keeps the tree and the list; a group shows the main page.
    form->GetClientCard(&cust);
    // Three rows are those of the contacts node chosen before the second call.
    EXPECT_EQ(form->customerList()->model()->size(), 3);
    ClientGrove group;
    group.CustType = QStringLiteral("LIST");
    // A card of type LIST sends the form back to the main page.
    form->GetClientCard(&group);
    EXPECT_EQ(form->pageIndex(), 0);
}

TEST_F(SatchelTest, OpeningAHostileNameStaysInsideTempAndAnEmlGoesToTheReadingWindow)
{
    chooseAll();
    // Records the URLs the form asks the desktop to open instead of launching anything.
    mt::test::DesktopRecorder desktop;
    selectRows({QStringLiteral("../../evil.sh")});
    form->openFile();
    ASSERT_EQ(desktop.urls.size(), 1);
    const QString opened = desktop.urls.first().toLocalFile();
    // The root is built from the canonical program path, so it compares equal to canonicalFilePath
    // even when the temp folder sits behind a symlink.
    const QString root = QDir(programDir.path()).canonicalPath() + QStringLiteral("/Temp/AttaList/");
    EXPECT_TRUE(QFileInfo(opened).canonicalFilePath().startsWith(root)) << opened.toStdString();
    // The leading ../../ is dropped from the name, leaving evil.sh inside the operation folder.
    EXPECT_EQ(QFileInfo(opened).fileName(), QStringLiteral("evil.sh"));
    EXPECT_EQ(mt::test::readFile(opened), QByteArray("#!/bin/sh\necho pwned\n"));
    EXPECT_FALSE(QFileInfo(opened).isExecutable());
    // Nothing lands where the ../../ segments would have led.
    EXPECT_FALSE(QFileInfo::exists(programDir.path() + QStringLiteral("/evil.sh")));
    EXPECT_FALSE(QFileInfo::exists(programDir.path() + QStringLiteral("/Temp/evil.sh")));

    // Opening it twice makes a second copy beside the first, not over it.
    form->openFile();
    ASSERT_EQ(desktop.urls.size(), 2);
    // Each open copies into its own place, so the two URLs differ.
    EXPECT_NE(desktop.urls[0], desktop.urls[1]);

    // ClearCalls empties the pane's record before the .eml open, so exactly one call is expected
    // after it.
    QObject *pane = FCurrFrom[size_t(host->GetFormIndex(QStringLiteral("Glance")))];
    QMetaObject::invokeMethod(pane, "ClearCalls");
    selectRows({QStringLiteral("Message.EML")});
    form->openFile();
    EXPECT_EQ(desktop.urls.size(), 2) << "a message file is not handed to the desktop";
    const QStringList calls = pane->property("Calls").toStringList();
    ASSERT_EQ(calls.size(), 1);
    // The copy of the .eml, under Temp/AttaList, goes to the reading pane instead of the desktop.
    EXPECT_TRUE(calls.first().startsWith(QStringLiteral("ShowEmailFile(") + root)) << calls.first().toStdString();

    // The mail of a row opens in a reading window of its own.
    selectRows({QStringLiteral("axb.doc")});
    form->openMail();
    QObject *window = FCurrFrom[size_t(host->GetFormIndex(QStringLiteral("GlanceEx")))];
    ASSERT_TRUE(window);
    // The new reading window is asked for mail 115, then shows its menu. Its FormHint carries the
    // mail id.
    EXPECT_EQ(window->property("Calls").toStringList(), QStringList({QStringLiteral("GetDispMail(115,false)"), QStringLiteral("ShowDispExMenu(1)")}));
    EXPECT_EQ(FormHint(window), QStringLiteral("115"));
}

// Saving several rows asks for a folder. Names already taken get numbered, the user's files stay
// as they are, and a part without a file is skipped and reported.
TEST_F(SatchelTest, SavingSeveralKeepsTheUsersFilesAndNamesTheMissingOne)
{
    chooseAll();
    QTemporaryDir target;
    // A file of the user's named image.png is already in the target folder.
    ASSERT_TRUE(mt::test::writeFile(target.filePath(QStringLiteral("image.png")), "mine"));
    // Both image.png rows, lost.pdf (no file on disk) and Q3-Report.PDF are selected.
    selectRows({QStringLiteral("image.png"), QStringLiteral("lost.pdf"), QStringLiteral("Q3-Report.PDF")});
    // The handler answers the next modal dialog. An ASSERT inside it leaves only the lambda, not
    // the test.
    mt::test::OnNextModal([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        ASSERT_TRUE(dialog) << w->metaObject()->className();
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("请选择要保存的文件夹:"));
        EXPECT_TRUE(mt::test::AcceptFileDialogWith(dialog, target.path()));
    });
    // Records each message box as "title|text" instead of showing it.
    mt::test::ModalBoxes boxes;
    form->saveAs();
    EXPECT_EQ(boxes.seen, QStringList{QStringLiteral("提示|以下附件的文件已不存在，已跳过：\nlost.pdf")});
    EXPECT_EQ(mt::test::readFile(target.filePath(QStringLiteral("image.png"))), QByteArray("mine"));
    // image.png is taken, so the two copies become (2) and (3). Which copy gets which number is
    // not fixed, so contents are compared as a set.
    const QByteArray a = mt::test::readFile(target.filePath(QStringLiteral("image (2).png")));
    const QByteArray b = mt::test::readFile(target.filePath(QStringLiteral("image (3).png")));
    EXPECT_EQ(QSet<QByteArray>({a, b}), QSet<QByteArray>({"first", "second"}));
    EXPECT_EQ(mt::test::readFile(target.filePath(QStringLiteral("Q3-Report.PDF"))), QByteArray("report"));
    // The user's file, two image copies and the report make four. Nothing is written for lost.pdf.
    EXPECT_EQ(QDir(target.path()).entryList(QDir::Files).size(), 4);

    // One row: the name chosen in the save dialog.
    selectRows({QStringLiteral("a_b.doc")});
    // With one row the dialog asks for a file name, and the copy takes that name.
    const QString one = target.filePath(QStringLiteral("copy.doc"));
    mt::test::OnNextModal([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(mt::test::AcceptFileDialogWith(dialog, one));
    });
    form->saveAs();
    EXPECT_EQ(mt::test::readFile(one), QByteArray("ab"));
}
