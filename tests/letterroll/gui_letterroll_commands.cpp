// The list's row menu against real PostgreSQL, real stored messages and the real list and
// reading pane offscreen: the flag commands (read state, pin, colour, label, junk, memo,
// follow-up, subject), the file names of exported and forwarded mail, the source viewer,
// and the calls into other modules.
#include "plugins/letterroll/MailDialogs.h"
#include "plugins/letterroll/RowCommands.h"
#include "plugins/letterroll/RowMenu.h"
#include "plugins/letterroll/TFLetterRoll.h"
#include "plugins/letterroll/TFShowMailText.h"

#include "Public/core/Globals.h"
#include "tests/reading/ReadingGui.h"
#include "tests/support/HelmRecorder.h"
#include "tests/support/Modal.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WorkspaceRecorders.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <gtest/gtest.h>

using namespace letterroll;
using namespace mt::test::reading;
using mt::test::OnNextModal;
using mt::test::readFile;

namespace {

// The list reads this fixed moment through SetListClockForTesting, so the date groups that the 7
// to 17 December mails fall into do not depend on the real date.
const QDateTime kNow(QDate(2026, 12, 17), QTime(10, 0)); // a Thursday

// A plain UTF-8 message with this subject and date.
QByteArray plainMail(const QString &subject, const QByteArray &date, const QByteArray &from = "alice@example.com")
{
    // Headers end with CRLF; the sender may be a display name with an address.
    QByteArray raw = "From: " + from + "\r\nTo: me@pop.example\r\n";
    // A non-empty subject goes in as one UTF-8 base64 encoded word; an empty one leaves a bare
    // Subject: header, which the empty mail uses.
    raw += subject.isEmpty() ? QByteArray("Subject:\r\n") : "Subject: =?UTF-8?B?" + subject.toUtf8().toBase64() + "?=\r\n";
    // A fresh Message-ID on each call keeps the two mails with the same subject distinct messages.
    raw += "Date: " + date + "\r\nMessage-ID: <" + GuidNoBraces().toLatin1() + "@example.com>\r\n";
    raw += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    raw += "正文 body\r\n";
    return raw;
}

// Replaces the registration of name by cls and makes a live instance of it.
QWidget *LiveRecorder(const char *name, const QMetaObject *cls)
{
    // Every registration whose name matches gets the recorder class. This has to happen before
    // OpenForm, so that the form built is the recorder.
    for (TFormRegistration &r : obj)
        if (r.name == QLatin1String(name))
            r.formClass = cls;
    return OpenForm(QString::fromLatin1(name));
}

class CommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The host application is set up before any form is opened.
        GuiHost();
        SetListClockForTesting([] { return kNow; });
        env = std::make_unique<Env>();
        pane = OpenForm(QStringLiteral("Glance"));
        ASSERT_TRUE(pane);
        tree = LiveRecorder("FolderGrove", &mt::test::TTreeRecorder::staticMetaObject);
        helm = LiveRecorder("Helm", &mt::test::THelmRecorder::staticMetaObject);
        // These globals may have been left changed by an earlier test, so they are set back each
        // time.
        MailPageIndex = 0;
        isBoxTree_Draft_sent = 0;

        // The first mail lands in shard 9, the next in shard 0.
        env->db().exec(QStringLiteral("SELECT setval('mtid_mailid_seq', 108)"));
        // With the sequence at 108, a gets id 109 and lands in table suffix 9 (109 % 10), and b
        // gets 110, suffix 0. The display name of a is over 50 characters for the menu caption
        // test.
        a = store(plainMail(QStringLiteral("周报 weekly"), "Mon, 7 Dec 2026 10:00:00 +0800", "Alice Very-Long-Name-That-Goes-On-And-On-Past-Fifty-Characters-Of-Text <alice@example.com>"));
        b = store(plainMail(QStringLiteral("周报 second"), "Mon, 7 Dec 2026 11:00:00 +0800"));
        // The second argument is the stored status. Draft, sent and group get 10, 20 and 30, and
        // the read-state test relies on these three rows being skipped.
        draft = store(plainMail(QStringLiteral("draft"), "Wed, 16 Dec 2026 10:00:00 +0800"), 10);
        sent = store(plainMail(QStringLiteral("sent"), "Wed, 16 Dec 2026 11:00:00 +0800"), 20);
        group = store(plainMail(QStringLiteral("group"), "Wed, 16 Dec 2026 12:00:00 +0800"), 30);
        // quote1 and quote2 share a subject full of characters a file name cannot hold; empty has
        // no subject at all.
        quote1 = store(plainMail(QStringLiteral("报价: Q1/Q2?"), "Thu, 17 Dec 2026 08:00:00 +0800"));
        quote2 = store(plainMail(QStringLiteral("报价: Q1/Q2?"), "Thu, 17 Dec 2026 09:00:00 +0800"));
        empty = store(plainMail(QString(), "Thu, 17 Dec 2026 07:00:00 +0800"));
        // All read: focusing a row then changes nothing by itself.
        for (int d = 0; d < 10; ++d)
            env->db().exec(QStringLiteral("UPDATE maction%1 SET \"MRead\" = 1").arg(d));

        // A real size and a shown window give each row a visual rectangle, which clickCell and the
        // right click need.
        list = std::make_unique<TFLetterRoll>();
        list->resize(1000, 500);
        list->show();
        // The commands reach the list through this global, so it is set before loading and cleared
        // in TearDown before the list goes.
        vCurrList = list.get();
        // The spy is made before GetList so that a loadFinished emitted during the call is still
        // caught.
        QSignalSpy spy(list.get(), &TFLetterRoll::loadFinished);
        list->GetList(QStringLiteral("where 1=1"), QStringLiteral("List"));
        ASSERT_TRUE(spy.wait(mt::test::scaledMs(20000)));
        ASSERT_EQ(list->model()->mailCount(), 8);
        menu = list->rowMenu();
        // Loading may already have called the recorders; each test starts with empty call lists.
        clearCalls();
    }
    void TearDown() override
    {
        // Compose windows are closed and the global pointer cleared before the list is destroyed,
        // so no command finds a pointer to a destroyed list.
        CloseComposeWindows();
        vCurrList = nullptr;
        list.reset();
        mt::test::FreeLiveForms();
        MailForwardToAttaPath.clear();
        env.reset();
        // An empty function returns the list to the real clock.
        SetListClockForTesting({});
    }

    qint64 store(const QByteArray &raw, int status = 0) { return storeMail(*env, raw, status); }
    QString sql(const QString &q) { return env->db().scalar(q); }
    // Reads one column of the mail's action row from its shard table, maction plus the id's last
    // digit; for example, id 110 is read from maction0.
    QString action(qint64 id, const char *column)
    {
        return sql(QStringLiteral("SELECT \"%1\" FROM maction%2 WHERE \"MailID\" = %3").arg(QLatin1String(column)).arg(id % 10).arg(id));
    }
    // The model indexes mails by int, so the 64-bit id is narrowed.
    QModelIndex at(qint64 id) const { return list->model()->indexOfMail(int(id)); }
    EMailDisp *row(qint64 id) const { return list->model()->mail(at(id)); }
    void focus(qint64 id)
    {
        // ClearAndSelect makes this row current and the only one selected.
        list->view()->selectionModel()->setCurrentIndex(at(id), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    void select(const QList<qint64> &ids)
    {
        // Focusing the first mail drops any earlier selection; the rest are then added without
        // clearing it.
        focus(ids.first());
        for (qint64 id : ids)
            list->view()->selectionModel()->select(at(id), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    void clickCell(qint64 id, int column)
    {
        // An invalid rectangle means the row is not laid out on screen, so a click there would
        // miss it.
        const QRect r = list->view()->visualRect(at(id).siblingAtColumn(column));
        ASSERT_TRUE(r.isValid());
        QTest::mouseClick(list->view()->viewport(), Qt::LeftButton, {}, r.center());
    }
    // Each recorder exposes the calls it received, in order, as its Calls property.
    static QStringList calls(QWidget *w) { return w->property("Calls").toStringList(); }
    void clearCalls()
    {
        for (QWidget *w : {tree, helm})
            QMetaObject::invokeMethod(w, "ClearCalls");
    }
    // Runs a command that opens a modal dialog; act works on the dialog while it shows.
    template <class Dialog>
    void withDialog(const std::function<void()> &command, const std::function<void(Dialog *)> &act)
    {
        bool seen = false;
        // The watcher fires when the next modal dialog shows, while command is still blocked
        // inside it. The dialog is closed if act left it open, so that command returns.
        QPointer<QTimer> watch = OnNextModal([&](QWidget *w) {
            auto *d = qobject_cast<Dialog *>(w);
            EXPECT_TRUE(d) << w->metaObject()->className();
            seen = true;
            if (d)
                act(d);
            if (w->isVisible())
                w->close();
        });
        command();
        // Fails when the command opened no modal dialog at all.
        EXPECT_TRUE(seen);
        // The QPointer is null if the watcher already removed itself, and deleting null does
        // nothing.
        delete watch.data();
    }
    // The memo label of the reading pane opened in SetUp.
    QString paneMemo() const { return pane->findChild<QLabel *>(QStringLiteral("Memo"))->text(); }

    std::unique_ptr<Env> env;
    std::unique_ptr<TFLetterRoll> list;
    RowMenu *menu = nullptr;
    QWidget *pane = nullptr, *tree = nullptr, *helm = nullptr;
    qint64 a = 0, b = 0, draft = 0, sent = 0, group = 0, quote1 = 0, quote2 = 0, empty = 0;
};

} // namespace

TEST(RowCommandNames, FileNameOfASavedMail)
{
    const struct { const char *subject; const char *name; } cases[] = {
        {"", "_.eml"},
        {"   ", "_.eml"},
        {"Quarterly report", "Quarterly report.eml"},
        {"报价: Q1/Q2?", "报价_ Q1_Q2_.eml"},
        {"a\\b/c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j.eml"},
        {"ends with a dot.", "ends with a dot.eml"},
        {"dots and blanks . . ", "dots and blanks.eml"},
        {"tab\there\r\nfolded", "tab here  folded.eml"},
        {"..", "_.eml"},
        {"/", "_.eml"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EmlFileName(QString::fromUtf8(c.subject)), QString::fromUtf8(c.name)) << c.subject;
    // A long Chinese subject still fits a file name (255 bytes), cut between characters.
    const QString longName = EmlFileName(QString(200, QChar(0x4E2D)));
    // 200 copies of U+4E2D take 600 UTF-8 bytes. At 3 bytes per character, plus 4 for .eml, at
    // most 83 characters fit in 255 bytes, and at least 80 must be kept.
    EXPECT_LE(longName.toUtf8().size(), 255);
    EXPECT_TRUE(longName.startsWith(QString(80, QChar(0x4E2D))));
    EXPECT_TRUE(longName.endsWith(QStringLiteral(".eml")));
    // 70 emoji take 280 UTF-8 bytes and 140 UTF-16 units in pairs. A cut inside a pair would leave
    // a lone high surrogate or a replacement character.
    const QString emoji = EmlFileName(QString::fromUtf8("😀").repeated(70));
    EXPECT_FALSE(emoji.contains(QChar(QChar::ReplacementCharacter)));
    // chopped(4) removes .eml, so back() is the last character of the kept name.
    EXPECT_FALSE(QString(emoji).chopped(4).back().isHighSurrogate());
}

TEST_F(CommandTest, ReadStateSkipsDraftsSentAndGroupMailAndTheCellClickTogglesOneRow)
{
    // One ordinary mail alongside the three stored with statuses 10, 20 and 30.
    const QList<qint64> all{a, draft, sent, group};
    select(all);
    // setRead(0) marks the selection unread; only a changes, both in the database and in its list
    // row.
    menu->setRead(0);
    EXPECT_EQ(action(a, "MRead"), QStringLiteral("0"));
    EXPECT_EQ(row(a)->hasRead, 0);
    for (qint64 id : {draft, sent, group}) {
        EXPECT_EQ(action(id, "MRead"), QStringLiteral("1")) << id;
        EXPECT_EQ(row(id)->hasRead, 1) << id;
    }
    EXPECT_TRUE(calls(tree).contains(QStringLiteral("GetTreeCount(1)")));
    menu->setRead(1);
    EXPECT_EQ(action(a, "MRead"), QStringLiteral("1"));

    // Nothing selected: nothing runs, nothing is recounted.
    list->view()->selectionModel()->clearSelection();
    clearCalls();
    // With nothing selected, setRead must not reach the tree recorder.
    menu->setRead(0);
    EXPECT_TRUE(calls(tree).isEmpty());

    // Column 0: a sent mail toggles there (only drafts and group mail are skipped).
    focus(sent);
    // Each click on the read column flips the value, from 1 to 0 and then back to 1.
    clickCell(sent, ColRead);
    EXPECT_EQ(action(sent, "MRead"), QStringLiteral("0"));
    EXPECT_EQ(row(sent)->hasRead, 0);
    clickCell(sent, ColRead);
    EXPECT_EQ(action(sent, "MRead"), QStringLiteral("1"));
    // Clicks on draft and group leave their read state at 1.
    for (qint64 id : {draft, group}) {
        focus(id);
        clickCell(id, ColRead);
        EXPECT_EQ(action(id, "MRead"), QStringLiteral("1")) << id;
    }
    // The customer view recounts its own trees, not the mail view's.
    MailPageIndex = 1;
    clearCalls();
    focus(a);
    clickCell(a, ColRead);
    EXPECT_TRUE(calls(tree).isEmpty());
    MailPageIndex = 0;
}

TEST_F(CommandTest, PinMovesTheRowBetweenItsDateGroupAndThePinnedGroupAtOnce)
{
    LetterRollModel *m = list->model();
    // Index of the date group that holds 7 December as seen from the fixed Thursday; a and b both
    // sit in it.
    const int week = DateBounds(kNow).groupOf(QDate(2026, 12, 7));
    // No mail is pinned at the start, so the pinned group does not exist yet.
    ASSERT_FALSE(m->groupIndex(GroupPinned).isValid());
    ASSERT_EQ(m->groupOf(at(a)), week);

    // Click in the pin column: the row moves under a new, open "置顶" and stays focused.
    focus(a);
    clickCell(a, ColTop);
    EXPECT_EQ(action(a, "MTop"), QStringLiteral("1"));
    EXPECT_EQ(m->groupOf(at(a)), int(GroupPinned));
    EXPECT_TRUE(list->view()->isExpanded(m->groupIndex(GroupPinned)));
    EXPECT_EQ(m->groupCaption(GroupPinned), QStringLiteral("置顶(1 封)"));
    EXPECT_EQ(list->view()->currentIndex().siblingAtColumn(0), at(a));
    // b alone is left in the date group.
    EXPECT_EQ(m->groupRows(week).size(), 1u);

    // The second row of that day too: its date group empties and goes.
    focus(b);
    // The menu action keyed 116 toggles the pin of the focused row, as the column click does.
    menu->action(116)->trigger();
    // With b gone as well, the emptied date group is removed.
    EXPECT_FALSE(m->groupIndex(week).isValid());
    EXPECT_EQ(m->groupRows(GroupPinned).size(), 2u);
    // b (11:00) sorts before a (10:00) in the pinned group.
    EXPECT_EQ(m->groupRows(GroupPinned)[0].MailID, b) << "newest first";

    // Unpinning puts it back under its date, a group shown and opened again.
    menu->action(116)->trigger();
    EXPECT_EQ(action(b, "MTop"), QStringLiteral("0"));
    EXPECT_EQ(m->groupOf(at(b)), week);
    EXPECT_TRUE(list->view()->isExpanded(m->groupIndex(week)));
    EXPECT_EQ(list->view()->currentIndex().siblingAtColumn(0), at(b));
    focus(a);
    clickCell(a, ColTop);
    // Unpinning the last pinned mail removes the pinned group, and the date group holds both mails
    // again.
    EXPECT_FALSE(m->groupIndex(GroupPinned).isValid());
    EXPECT_EQ(m->groupRows(week).size(), 2u);
    EXPECT_EQ(action(a, "MTop"), QStringLiteral("0"));
}

TEST_F(CommandTest, ColourIsStoredAsAWindowsValueAndShownAsChosen)
{
    focus(a);
    withDialog<QColorDialog>([&] { menu->action(118)->trigger(); }, [](QColorDialog *d) {
        d->setCurrentColor(QColor(0x12, 0x34, 0x56));
        d->accept();
    });
    // The stored value keeps red in the low byte: the chosen 0x12, 0x34, 0x56 is stored as
    // 0x563412.
    EXPECT_EQ(action(a, "MColor"), QString::number(0x563412));
    // The subject cell's background gives back the colour as chosen, not in the stored byte order.
    EXPECT_EQ(list->model()->data(at(a).siblingAtColumn(ColSubject), Qt::BackgroundRole).value<QBrush>().color(), QColor(0x12, 0x34, 0x56));
    // A dialog closed without a choice changes nothing.
    withDialog<QColorDialog>([&] { menu->setColour(); }, [](QColorDialog *d) { d->reject(); });
    EXPECT_EQ(action(a, "MColor"), QString::number(0x563412));
    // "取消" stores no colour and the row is painted plainly.
    menu->action(119)->trigger();
    EXPECT_EQ(action(a, "MColor"), QStringLiteral("0"));
    // An invalid BackgroundRole value means no brush at all, so the view paints its default.
    EXPECT_FALSE(list->model()->data(at(a).siblingAtColumn(ColSubject), Qt::BackgroundRole).isValid());
}

TEST_F(CommandTest, LabelMenuFollowsTheLabelTableAndActsOnTheSelection)
{
    // ' VIP ' has blanks around it and SortID 2, '客户' has SortID 1, and 'old' has Status 1.
    env->db().exec(QStringLiteral("INSERT INTO emaillabel (\"LID\", \"LabName\", \"SortID\", \"Status\") VALUES "
                                  "(10, ' VIP ', 2, 0), (20, '客户', 1, 0), (30, 'old', 0, 1)"));
    // Popping up the menu rebuilds it from the table, so each call shows the table as it is now;
    // the menu is hidden again before returning.
    auto captions = [this] {
        menu->labelMenu()->popup(QPoint(10, 10));
        QStringList out;
        for (QAction *x : menu->labelMenu()->actions())
            out << x->text() + QLatin1Char('=') + x->data().toString();
        menu->labelMenu()->hide();
        return out;
    };
    // Entries are ordered by SortID, with 客户 before VIP. The name is trimmed, 'old' is left out
    // for its status, and 取消标签 with data 0 comes last.
    EXPECT_EQ(captions(), (QStringList{QStringLiteral("客户=20"), QStringLiteral("VIP=10"), QStringLiteral("取消标签=0")}));
    env->db().exec(QStringLiteral("INSERT INTO emaillabel (\"LID\", \"LabName\", \"SortID\", \"Status\") VALUES (40, '新标签', 3, 0)"));
    // The row added with SortID 3 appears on the next popup, just before 取消标签.
    const QStringList again = captions();
    ASSERT_EQ(again.size(), 4);
    EXPECT_EQ(again[2], QStringLiteral("新标签=40"));

    select({a, b});
    // After the last rebuild the entries are 客户, VIP, 新标签 and 取消标签, so index 1 is VIP.
    menu->labelMenu()->actions()[1]->trigger(); // VIP
    EXPECT_EQ(action(a, "MLabID"), QStringLiteral("10"));
    EXPECT_EQ(action(b, "MLabID"), QStringLiteral("10"));
    // quote1 was not selected, so its label stays 0.
    EXPECT_EQ(action(quote1, "MLabID"), QStringLiteral("0"));
    menu->labelMenu()->actions().last()->trigger(); // 取消标签
    // 取消标签 leaves the column NULL rather than 0.
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM maction%1 WHERE \"MailID\" = %2 AND \"MLabID\" IS NULL").arg(a % 10).arg(a)), QStringLiteral("1"));
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM maction%1 WHERE \"MailID\" = %2 AND \"MLabID\" IS NULL").arg(b % 10).arg(b)), QStringLiteral("1"));
}

TEST_F(CommandTest, JunkRemovesTheRowsWithoutARecount)
{
    select({quote1, quote2});
    // The action keyed 122 sets MStatus to 40 for each selected mail and drops its row from the
    // model.
    menu->action(122)->trigger();
    for (qint64 id : {quote1, quote2}) {
        EXPECT_EQ(action(id, "MStatus"), QStringLiteral("40")) << id;
        EXPECT_FALSE(at(id).isValid()) << id;
    }
    EXPECT_EQ(action(a, "MStatus"), QStringLiteral("0"));
    // Eight rows less the two junked ones leaves six.
    EXPECT_EQ(list->model()->mailCount(), 6);
    // No GetTreeCount call in any form reached the tree recorder.
    EXPECT_FALSE(calls(tree).join(QLatin1Char(' ')).contains(QStringLiteral("GetTreeCount")));
}

// A selection over several shards, the last and the first among them: every command
// reaches every mail of it.
TEST_F(CommandTest, CommandsOnASelectionReachEveryShardOfIt)
{
    // These two ids put the selection in table 9 and table 0, the two ends of the range the
    // fixture's read-state loop covers.
    ASSERT_EQ(a % 10, 9);
    ASSERT_EQ(b % 10, 0);
    const QList<qint64> mails{a, b, quote1, quote2, empty};
    select(mails);
    menu->setRead(0);
    for (qint64 id : mails) {
        EXPECT_EQ(action(id, "MRead"), QStringLiteral("0")) << id;
        EXPECT_EQ(row(id)->hasRead, 0) << id;
    }
    // SortID 1 makes VIP the first entry of the rebuilt menu.
    env->db().exec(QStringLiteral("INSERT INTO emaillabel (\"LID\", \"LabName\", \"SortID\", \"Status\") VALUES (10, 'VIP', 1, 0)"));
    menu->labelMenu()->popup(QPoint(10, 10));
    // value(0) gives null instead of failing when the menu is empty, and the next assertion
    // catches that.
    QAction *vip = menu->labelMenu()->actions().value(0);
    ASSERT_TRUE(vip);
    vip->trigger();
    menu->labelMenu()->hide();
    for (qint64 id : mails)
        EXPECT_EQ(action(id, "MLabID"), QStringLiteral("10")) << id;
    // The same five rows are selected again before the junk command.
    select(mails);
    menu->action(122)->trigger(); // junk
    for (qint64 id : mails) {
        EXPECT_EQ(action(id, "MStatus"), QStringLiteral("40")) << id;
        EXPECT_FALSE(at(id).isValid()) << id;
    }
    // The draft lies outside the selection and keeps its status 10.
    EXPECT_EQ(action(draft, "MStatus"), QStringLiteral("10"));
}

TEST_F(CommandTest, MemoInsertsUpdatesOrWritesNothingAndThePaneFollows)
{
    focus(a);
    // Single and double quotes check that the text is stored verbatim.
    const QString first = QStringLiteral("记得回复 O'Brien \"周五\"");
    // The action keyed 110 opens the memo dialog, which is empty for a mail without a memo.
    withDialog<TFMailMemo>([&] { menu->action(110)->trigger(); }, [&](TFMailMemo *d) {
        EXPECT_TRUE(d->memoBox()->toPlainText().isEmpty());
        d->memoBox()->setPlainText(first);
        d->findChild<QPushButton *>(QStringLiteral("OkButton"))->click();
    });
    // The memo is written to mmemo under the MailID, and the pane's label shows it at once.
    EXPECT_EQ(sql(QStringLiteral("SELECT \"Memo\" FROM mmemo WHERE \"MailID\" = %1").arg(a)), first);
    EXPECT_EQ(paneMemo(), first);

    // Confirmed unchanged: no write at all (the row version stays).
    const QString version = sql(QStringLiteral("SELECT xmin::text FROM mmemo WHERE \"MailID\" = %1").arg(a));
    // xmin changes whenever a PostgreSQL row is updated, so the same value later proves no UPDATE
    // ran. The label is overwritten so that any refresh of the pane would show.
    pane->findChild<QLabel *>(QStringLiteral("Memo"))->setText(QStringLiteral("untouched"));
    withDialog<TFMailMemo>([&] { menu->memo(); }, [&](TFMailMemo *d) {
        EXPECT_EQ(d->memoBox()->toPlainText(), first);
        d->findChild<QPushButton *>(QStringLiteral("OkButton"))->click();
    });
    EXPECT_EQ(sql(QStringLiteral("SELECT xmin::text FROM mmemo WHERE \"MailID\" = %1").arg(a)), version);
    EXPECT_EQ(paneMemo(), QStringLiteral("untouched"));

    // Changed: the one row is updated.
    withDialog<TFMailMemo>([&] { menu->memo(); }, [&](TFMailMemo *d) {
        d->memoBox()->setPlainText(QStringLiteral("已回复"));
        d->findChild<QPushButton *>(QStringLiteral("OkButton"))->click();
    });
    // A count of 1 shows the existing row was updated rather than a second row inserted.
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) || ':' || max(\"Memo\") FROM mmemo")), QStringLiteral("1:已回复"));
    EXPECT_EQ(paneMemo(), QStringLiteral("已回复"));
    // Cancel writes nothing.
    withDialog<TFMailMemo>([&] { menu->memo(); }, [&](TFMailMemo *d) {
        d->memoBox()->setPlainText(QStringLiteral("not kept"));
        // Rejecting the dialog drops the typed text.
        d->reject();
    });
    EXPECT_EQ(sql(QStringLiteral("SELECT \"Memo\" FROM mmemo WHERE \"MailID\" = %1").arg(a)), QStringLiteral("已回复"));
}

TEST_F(CommandTest, ReminderOnWithItsDateAndOff)
{
    focus(b);
    const QDateTime when(QDate(2027, 1, 2), QTime(3, 4, 5));
    // The action keyed 112 opens the reminder dialog for the focused mail, b here.
    withDialog<TFRemind>([&] { menu->action(112)->trigger(); }, [&](TFRemind *d) {
        EXPECT_FALSE(d->remindBox()->isChecked());
        // No date stored: the editor offers now.
        EXPECT_LT(std::abs(d->dateEdit()->dateTime().secsTo(QDateTime::currentDateTime())), 120);
        d->remindBox()->setChecked(true);
        d->dateEdit()->setDateTime(when);
        d->findChild<QPushButton *>(QStringLiteral("OkButton"))->click();
    });
    EXPECT_EQ(action(b, "Remind"), QStringLiteral("1"));
    // The date is stored to the second and reads back in ISO form.
    EXPECT_EQ(action(b, "RemindDate"), QStringLiteral("2027-01-02 03:04:05"));
    // Reopened, the dialog shows the stored state; it is then rejected.
    withDialog<TFRemind>([&] { menu->remind(); }, [&](TFRemind *d) {
        EXPECT_TRUE(d->remindBox()->isChecked());
        EXPECT_EQ(d->dateEdit()->dateTime(), when);
        d->reject();
    });
    // The action keyed 113 switches the reminder off but leaves the date in place.
    menu->action(113)->trigger();
    EXPECT_EQ(action(b, "Remind"), QStringLiteral("0"));
    EXPECT_EQ(action(b, "RemindDate"), QStringLiteral("2027-01-02 03:04:05"));
}

TEST_F(CommandTest, SubjectEditUpdatesTheMailItsSearchCopyAndTheSearch)
{
    focus(quote1);
    // Quotes, a dash and SQL-like text must all arrive unchanged.
    const QString text = QStringLiteral("他说 \"你好\" — O'Brien's NEW Subject; DROP TABLE mmemo;--");
    withDialog<TFEditSubject>([&] { menu->action(128)->trigger(); }, [&](TFEditSubject *d) {
        EXPECT_EQ(d->subjectEdit()->text(), QStringLiteral("报价: Q1/Q2?"));
        d->subjectEdit()->setText(text);
        d->findChild<QPushButton *>(QStringLiteral("OkButton"))->click();
    });
    // MSubject in the mail shard table keeps the text exactly, while mfrom keeps the lowercase
    // copy that searches run against.
    EXPECT_EQ(sql(QStringLiteral("SELECT \"MSubject\" FROM mail%1 WHERE \"MailID\" = %2").arg(quote1 % 10).arg(quote1)), text);
    EXPECT_EQ(sql(QStringLiteral("SELECT \"QSubject\" FROM mfrom%1 WHERE \"MailID\" = %2").arg(quote1 % 10).arg(quote1)), text.toLower());
    EXPECT_EQ(row(quote1)->Subject, text);
    // mmemo still exists and is empty, so the SQL-like text was stored as data.
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM mmemo")), QStringLiteral("0"));
    // The other mail with the old subject keeps it.
    EXPECT_EQ(sql(QStringLiteral("SELECT \"MSubject\" FROM mail%1 WHERE \"MailID\" = %2").arg(quote2 % 10).arg(quote2)), QStringLiteral("报价: Q1/Q2?"));

    // Runs a workspace query and returns the ids of every listed mail, group by group.
    auto search = [this](const QString &s) {
        QSignalSpy spy(list.get(), &TFLetterRoll::loadFinished);
        // The search text goes straight into the JSON; none of the three searches holds a double
        // quote or a backslash.
        list->HelmQuery(QStringLiteral("{\"QueryList\":[{\"ITAG\":4,\"QueryStr\":\"%1\"}]}").arg(s));
        EXPECT_TRUE(spy.wait(mt::test::scaledMs(20000)));
        QList<qint64> ids;
        for (int g = 0; g < GroupCount; ++g)
            for (const EMailDisp &m : list->model()->groupRows(g))
                ids << m.MailID;
        return ids;
    };
    // The searches are lowercase, matching the QSubject copy.
    EXPECT_EQ(search(QStringLiteral("o'brien's new")), QList<qint64>{quote1});
    EXPECT_EQ(search(QStringLiteral("你好")), QList<qint64>{quote1}) << "two characters: the bigram index";
    // quote1 no longer contains q1/q2, so only quote2 matches.
    EXPECT_EQ(search(QStringLiteral("q1/q2")), QList<qint64>{quote2});
}

TEST_F(CommandTest, ForwardAsAttachmentCopiesEachMailIntoItsOwnFolder)
{
    // Each mail is copied under Temp/Edit into a folder named by its id.
    const QString edit = env->prog() + QStringLiteral("Temp/Edit/");
    QStringList paths;
    for (qint64 id : {quote1, quote2, empty}) {
        focus(id);
        // Each call leaves exactly one path in the list, the file for the mail focused then.
        list->AttaToSend();
        ASSERT_EQ(MailForwardToAttaPath.size(), 1) << id;
        paths << MailForwardToAttaPath.first();
        mt::reading::DisplayRequest r;
        ASSERT_TRUE(mt::reading::RequestFromDb(id, r));
        // The attachment is a byte-for-byte copy of the stored message file.
        EXPECT_EQ(readFile(paths.last()), readFile(GetMailFilePath(r.RecpopID, r.FileDate, r.FileGuid)));
    }
    // The two mails with the same subject share a file name but not a folder, and the empty
    // subject gives _.eml.
    EXPECT_EQ(paths, (QStringList{edit + QString::number(quote1) + QStringLiteral("/报价_ Q1_Q2_.eml"),
                                  edit + QString::number(quote2) + QStringLiteral("/报价_ Q1_Q2_.eml"),
                                  edit + QString::number(empty) + QStringLiteral("/_.eml")}));
    // Each forward opened its own compose window.
    EXPECT_EQ(ComposeCalls(), (QStringList{QStringLiteral("setMailMode(0,-1,null)"), QStringLiteral("setMailMode(0,-1,null)"),
                                           QStringLiteral("setMailMode(0,-1,null)")}));

    // A missing stored message: nothing attached, no window.
    CloseComposeWindows();
    mt::reading::DisplayRequest r;
    ASSERT_TRUE(mt::reading::RequestFromDb(a, r));
    // Only a's stored file is removed; its database rows stay in place.
    ASSERT_TRUE(QFile::remove(GetMailFilePath(r.RecpopID, r.FileDate, r.FileGuid)));
    focus(a);
    // The action keyed 108 is the same forward, taken from the menu.
    menu->action(108)->trigger();
    EXPECT_TRUE(MailForwardToAttaPath.isEmpty());
    EXPECT_TRUE(ComposeWindows().isEmpty());
}

TEST_F(CommandTest, ExportProposesTheSafeNameAndReplacesAfterAsking)
{
    focus(quote1);
    mt::reading::DisplayRequest r;
    ASSERT_TRUE(mt::reading::RequestFromDb(quote1, r));
    const QByteArray raw = readFile(GetMailFilePath(r.RecpopID, r.FileDate, r.FileGuid));
    const QString target = env->prog() + QStringLiteral("exported.eml");
    // The target already exists, so replacing it needs a confirmation.
    ASSERT_TRUE(mt::test::writeFile(target, "old content"));
    // Message boxes are answered Yes and recorded.
    mt::test::ModalBoxes boxes(QMessageBox::Yes);
    withDialog<QFileDialog>([&] { menu->action(125)->trigger(); }, [&](QFileDialog *d) {
        // The proposed name is the one EmlFileName gives the subject.
        EXPECT_TRUE(d->selectedFiles().value(0).endsWith(QStringLiteral("/报价_ Q1_Q2_.eml"))) << d->selectedFiles().value(0).toStdString();
        EXPECT_EQ(d->nameFilters(), QStringList{QStringLiteral("*.eml")});
        // Typed as a user types it: selectFile() of a path while the dialog still reads its
        // first folder can leave the name box as it was.
        auto *name = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        name->setText(target);
        static_cast<QDialog *>(d)->accept();
    });
    // Exactly one box asked before the file was replaced.
    EXPECT_EQ(boxes.seen.size(), 1) << "asked before replacing";
    // The target now holds the stored message instead of the old content.
    EXPECT_EQ(readFile(target), raw);
}

TEST_F(CommandTest, SourceViewerShowsTheRawFileAndThePartRows)
{
    MailParts p;
    p.html = defaultHtml();
    p.attachments = twoAttachments();
    // A mail with an HTML body and two attachments, so the parts grid has several rows.
    const qint64 id = store(composeMail(p));
    // The mail is marked read and the list reloaded, so the new mail has a row to focus.
    env->db().exec(QStringLiteral("UPDATE maction%1 SET \"MRead\" = 1").arg(id % 10));
    QSignalSpy spy(list.get(), &TFLetterRoll::loadFinished);
    list->GetList(QStringLiteral("where 1=1"), QStringLiteral("List"));
    ASSERT_TRUE(spy.wait(mt::test::scaledMs(20000)));
    mt::reading::DisplayRequest r;
    ASSERT_TRUE(mt::reading::RequestFromDb(id, r));
    const QString file = GetMailFilePath(r.RecpopID, r.FileDate, r.FileGuid);
    // Part rows in AttaID order, the order the grid must show them in.
    const QStringList guids = env->db().column(QStringLiteral("SELECT \"AttaGuid\" FROM matta%1 WHERE \"MailID\" = %2 ORDER BY \"AttaID\"").arg(id % 10).arg(id));
    // guids[1] is used next, and the grid must hold the notes.txt row as well.
    ASSERT_GE(guids.size(), 3);
    const QString fileName = env->db().scalar(QStringLiteral("SELECT \"FileName\" FROM matta%1 WHERE \"AttaGuid\" = '%2'").arg(id % 10).arg(guids[1]));

    focus(id);
    const QString exported = env->prog() + QStringLiteral("src.eml");
    const QString existing = env->prog() + QStringLiteral("exists.eml");
    ASSERT_TRUE(mt::test::writeFile(existing, "keep me"));
    withDialog<TFShowMailText>([&] { menu->action(129)->trigger(); }, [&](TFShowMailText *v) {
        // The title is the subject, six blanks and the id.
        EXPECT_EQ(v->windowTitle(), kSubject + QStringLiteral("      ") + QString::number(id));
        // The viewer shows the file with its CRLF line ends turned into LF.
        EXPECT_EQ(v->sourceView()->toPlainText().toUtf8(), readFile(file).replace("\r\n", "\n"));
        EXPECT_TRUE(v->sourceView()->isReadOnly());
        QAbstractItemModel *grid = v->partsView()->model();
        ASSERT_EQ(grid->rowCount(), guids.size());
        // Column 0 holds AttaGuid, column 2 the file name and column 4 FileSize.
        EXPECT_EQ(grid->headerData(0, Qt::Horizontal).toString(), QStringLiteral("AttaGuid"));
        EXPECT_EQ(grid->headerData(4, Qt::Horizontal).toString(), QStringLiteral("FileSize"));
        for (int i = 0; i < guids.size(); ++i)
            EXPECT_EQ(grid->index(i, 0).data().toString(), guids[i]);
        EXPECT_EQ(grid->index(1, 2).data().toString(), fileName);

        // "导出" on the source tab: the message, never over an existing file.
        EXPECT_FALSE(v->ExportTo(existing));
        // The refused export left the existing file as it was.
        EXPECT_EQ(readFile(existing), QByteArray("keep me"));
        EXPECT_TRUE(v->ExportTo(exported));
        EXPECT_EQ(readFile(exported), readFile(file));

        // A double click shows the part's file; "导出" then saves that part.
        int notes = -1;
        // Finds the row whose file name is notes.txt, wherever it falls in AttaID order.
        for (int i = 0; i < grid->rowCount(); ++i)
            if (grid->index(i, 2).data().toString() == QLatin1String("notes.txt"))
                notes = i;
        ASSERT_GE(notes, 0);
        v->tabs()->setCurrentIndex(1);
        // A short wait lets the newly shown tab lay out the grid before its cell rectangle is
        // taken.
        QTest::qWait(20);
        const QRect cell = v->partsView()->visualRect(grid->index(notes, 2));
        ASSERT_TRUE(cell.isValid());
        // As a user's double click arrives: a click, then the double-click event.
        QTest::mouseClick(v->partsView()->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(v->partsView()->viewport(), Qt::LeftButton, {}, cell.center());
        // The double click switched back to the source tab.
        EXPECT_EQ(v->tabs()->currentWidget(), v->sourceView());
        // The part's file is found by the row's AttaGuid in place of the message's own guid.
        const QString part = GetMailFilePath(r.RecpopID, r.FileDate, grid->index(notes, 0).data().toString());
        EXPECT_EQ(v->sourceView()->toPlainText(), QStringLiteral("plain notes\n"));
        v->tabs()->setCurrentIndex(1);
        // With the parts tab current and the notes row selected, ExportTo saves that part rather
        // than the message.
        v->partsView()->setCurrentIndex(grid->index(notes, 0));
        const QString partOut = env->prog() + QStringLiteral("part.out");
        EXPECT_TRUE(v->ExportTo(partOut));
        EXPECT_EQ(readFile(partOut), readFile(part));
    });

    // A missing stored message: the viewer opens with an empty source.
    ASSERT_TRUE(QFile::remove(file));
    withDialog<TFShowMailText>([&] { menu->showSource(); }, [&](TFShowMailText *v) {
        EXPECT_TRUE(v->sourceView()->toPlainText().isEmpty());
        // The parts rows come from the database, so they stay when the file is gone.
        EXPECT_EQ(v->partsView()->model()->rowCount(), guids.size());
    });
}

TEST_F(CommandTest, MenuAndTheCommandsThatCallOtherModules)
{
    // Right click over a row: pin and junk offered, the sender cut to 50 characters.
    focus(quote1);
    // The right click lands on a's row although quote1 is focused, and the click makes a current.
    const QRect r = list->view()->visualRect(at(a).siblingAtColumn(ColSubject));
    QTest::mouseClick(list->view()->viewport(), Qt::RightButton, {}, r.center());
    ASSERT_TRUE(menu->menu()->isVisible());
    EXPECT_EQ(list->view()->currentIndex().siblingAtColumn(0), at(a));
    EXPECT_TRUE(menu->action(116)->isVisible());
    EXPECT_TRUE(menu->action(122)->isVisible());
    // a's sender is the long display name given in SetUp.
    const QString from = row(a)->FromMail;
    ASSERT_GT(from.size(), 50);
    // The caption cuts the sender to its first 50 characters.
    EXPECT_EQ(menu->action(151)->text(), QStringLiteral("总是把 ") + from.left(50) + QStringLiteral(" 的邮件转移到..."));
    QStringList order;
    for (QAction *x : menu->menu()->actions())
        order << (x->isSeparator() ? QStringLiteral("-") : x->text());
    EXPECT_EQ(order, (QStringList{QStringLiteral("回复"), QStringLiteral("回复全部"), QStringLiteral("转发"), QStringLiteral("作为附件转发"),
                                  QStringLiteral("再次编辑"), QStringLiteral("-"), QStringLiteral("添加备注"), QStringLiteral("设置跟进"),
                                  QStringLiteral("-"), QStringLiteral("标为未读"), QStringLiteral("标为已读"), QStringLiteral("星标置顶"),
                                  QStringLiteral("标记颜色"), QStringLiteral("标签设置"), QStringLiteral("标为垃圾邮件"),
                                  QStringLiteral("移动到"), QStringLiteral("删除"), QStringLiteral("-"), QStringLiteral("导出邮件"),
                                  QStringLiteral("打印"), QStringLiteral("更多操作")}));
    menu->menu()->hide();
    // From the workspace: no pin, no junk.
    list->ShowListPopMenu();
    EXPECT_TRUE(menu->menu()->isVisible());
    EXPECT_FALSE(menu->action(116)->isVisible());
    EXPECT_FALSE(menu->action(122)->isVisible());
    menu->menu()->hide();

    // Reply, reply all, forward, edit again: compose modes 1, 2, 4, 5; while a compose
    // window shows the mail, no second one opens.
    const QString id = QString::number(a);
    // Each key is triggered twice while the first compose window is open, yet only one setMailMode
    // call is recorded.
    for (const auto &[key, mode] : {std::pair(105, 1), std::pair(106, 2), std::pair(107, 4), std::pair(109, 5)}) {
        menu->action(key)->trigger();
        menu->action(key)->trigger();
        EXPECT_EQ(ComposeCalls(), (QStringList{QStringLiteral("setMailMode(%1,%2,null)").arg(mode).arg(id)})) << key;
        CloseComposeWindows();
    }
    // Move, always move: the host's forms, modally.
    withDialog<QWidget>([&] { menu->action(123)->trigger(); }, [](QWidget *w) { EXPECT_EQ(w->objectName(), QStringLiteral("TFMoveMailBox")); });
    withDialog<QWidget>([&] { menu->action(151)->trigger(); }, [](QWidget *w) { EXPECT_EQ(w->objectName(), QStringLiteral("TFGuizeMoveFolder")); });
    // Delete goes to the workspace.
    menu->action(124)->trigger();
    // Delete reaches the workspace recorder as a single DeleteMail call.
    EXPECT_EQ(calls(helm), QStringList{QStringLiteral("DeleteMail()")});
    // Print: the print window gets the mail.
    isDisplayex = true;
    list->MailPrint();
    EXPECT_FALSE(isDisplayex);
    QWidget *print = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("TFMailPrint") && w->isVisible())
            print = w;
    ASSERT_TRUE(print);
    // The title names a, the current row since the right click.
    EXPECT_EQ(print->windowTitle(), QStringLiteral("邮件打印:周报 weekly"));
    // The print window is deleted so that it does not remain among the top-level widgets.
    delete print;
}

TEST_F(CommandTest, Screenshots)
{
    focus(quote1);
    menu->popupAt(list->mapToGlobal(QPoint(100, 100)), true);
    QTest::qWait(50);
    // Pictures go to fixed files under /tmp, and each save must succeed.
    EXPECT_TRUE(menu->menu()->grab().save(QStringLiteral("/tmp/flg_rowmenu.png")));
    menu->menu()->hide();

    TFMailMemo memo(quote1);
    memo.memoBox()->setPlainText(QStringLiteral("记得周五前回复客户的报价问题"));
    TFRemind remind(quote1);
    TFEditSubject subject(QStringLiteral("报价: Q1/Q2? 季度报告"));
    for (QDialog *d : std::initializer_list<QDialog *>{&memo, &remind, &subject}) {
        d->show();
        QTest::qWait(30);
        // Each file name is built from the dialog's object name.
        EXPECT_TRUE(d->grab().save(QStringLiteral("/tmp/flg_%1.png").arg(d->objectName())));
        d->hide();
    }

    MailParts p;
    p.html = defaultHtml();
    p.attachments = twoAttachments();
    const qint64 id = store(composeMail(p));
    mt::reading::DisplayRequest r;
    ASSERT_TRUE(mt::reading::RequestFromDb(id, r));
    // The viewer is filled in by hand with the stored mail's fields, and ShowMail then loads it.
    QPointer<TFShowMailText> v = new TFShowMailText;
    v->MailID = id;
    v->popId = r.RecpopID;
    v->FolderData = r.FileDate;
    v->MailSubject = r.Subject;
    v->MailFilePath = GetMailFilePath(r.RecpopID, r.FileDate, r.FileGuid);
    v->ShowMail();
    v->show();
    QTest::qWait(30);
    EXPECT_TRUE(v->grab().save(QStringLiteral("/tmp/flg_TFShowMailText.png")));
    v->tabs()->setCurrentIndex(1);
    QTest::qWait(30);
    // The second picture shows the parts tab.
    EXPECT_TRUE(v->grab().save(QStringLiteral("/tmp/flg_TFShowMailText_parts.png")));
    delete v.data();
}

namespace {
// The same list in a cluster of the test's own, which it stops and starts again.
class CommandFaultTest : public CommandTest
{
protected:
    mt::test::PrivateCluster cluster; // made before SetUp: the test's database lives in it
};
} // namespace

TEST_F(CommandFaultTest, FlagsChangeNothingOnScreenWhileTheDatabaseIsAway)
{
    ASSERT_TRUE(cluster.ok());
    const int week = DateBounds(kNow).groupOf(QDate(2026, 12, 7));
    select({a, b});
    // The database is stopped while a and b are selected.
    ASSERT_TRUE(cluster.stop());
    menu->setRead(0);
    menu->junk();
    // Neither the read state nor the row count changes when the write fails.
    EXPECT_EQ(row(a)->hasRead, 1);
    EXPECT_EQ(row(b)->hasRead, 1);
    EXPECT_EQ(list->model()->mailCount(), 8) << "junk rows stay while they are not stored";
    {
        mt::test::ModalBoxes boxes;
        // Pinning shows one message box for the failure and leaves the row in its date group.
        menu->togglePin(at(a));
        EXPECT_EQ(boxes.seen.size(), 1) << "the failure is shown";
    }
    EXPECT_EQ(row(a)->MailTop, 0);
    EXPECT_EQ(list->model()->groupOf(at(a)), week);
    // The failures of the read and junk commands are written to the monthly log.
    const QString log = QString::fromUtf8(readFile(MonthlyLogPath()));
    EXPECT_TRUE(log.contains(QStringLiteral("TFLetterRoll.BtnNotReadClick --")));
    EXPECT_TRUE(log.contains(QStringLiteral("TFLetterRoll.BtnSetMailtrashClick --")));

    // Back again: the same commands go through.
    ASSERT_TRUE(cluster.resume());
    // After resume, the same commands write to the database and the rows follow.
    menu->setRead(0);
    EXPECT_EQ(action(a, "MRead"), QStringLiteral("0"));
    EXPECT_EQ(row(b)->hasRead, 0);
    menu->togglePin(at(a));
    EXPECT_EQ(action(a, "MTop"), QStringLiteral("1"));
    EXPECT_EQ(list->model()->groupOf(at(a)), int(GroupPinned));
}
