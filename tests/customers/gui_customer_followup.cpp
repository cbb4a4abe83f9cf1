// Follow-up records against real PostgreSQL: when a record is due (a fixed clock), the
// dialog adding, editing, marking done and deleting custtrack rows from the customer card's
// tab, and a store the database refuses that keeps the dialog and its edits.
#include "Public/customers/FollowUps.h"
#include "Public/customers/gui/FollowUpPanel.h"
#include "Public/customers/gui/TFTrackInfo.h"
#include "Public/core/uQvunit.h"
#include "plugins/clientcard/TFClientCard.h"
#include "tests/customers/CustomerSeed.h"
#include "tests/support/Modal.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/Shots.h"
#include "tests/support/TestFiles.h"

#include <QAbstractButton>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace mt::customers;
using namespace mt::test;
using namespace mt::test::customers;

namespace {

// The fixed clock the due tests and the dialog read; it stands at 14:00 of its day, so every case
// below is measured from that moment.
const QDateTime Now(QDate(2026, 5, 10), QTime(14, 0, 0));

TEST(FollowUpDue, RedYellowAndNormalEdges)
{
    // Each case gives the remind date text, the status text, the expected due state, and whether
    // the date should be reported as unreadable.
    const struct
    {
        const char *what, *remind, *status;
        TrackDue due;
        bool unreadable;
    } cases[] = {
        {"due yesterday, in progress", "2026-05-09 10:00:00", "3", TrackDue::Overdue, false},
        {"due earlier today", "2026-05-10 08:00:00", "3", TrackDue::Overdue, false},
        {"due at the end of today", "2026-05-10 23:59:59", "3", TrackDue::Overdue, false},
        {"one second after today", "2026-05-11 00:00:00", "3", TrackDue::Soon, false},
        {"in two days", "2026-05-12 14:00:00", "3", TrackDue::Soon, false},
        {"exactly three days after today", "2026-05-13 23:59:59", "3", TrackDue::Soon, false},
        {"three days and one second", "2026-05-14 00:00:00", "3", TrackDue::Normal, false},
        {"a week away", "2026-05-17 09:00:00", "3", TrackDue::Normal, false},
        {"done is never coloured", "2026-05-09 10:00:00", "2", TrackDue::Normal, false},
        {"done, due soon", "2026-05-12 10:00:00", "2", TrackDue::Normal, false},
        {"empty status counts as done", "2026-05-09 10:00:00", "", TrackDue::Normal, false},
        {"non-numeric status counts as done", "2026-05-09 10:00:00", "x", TrackDue::Normal, false},
        {"another number is not done", "2026-05-09 10:00:00", "7", TrackDue::Overdue, false},
        {"no date", "", "3", TrackDue::Normal, false},
        {"date only", "2026-05-09", "3", TrackDue::Overdue, false},
        {"fractions of a second", "2026-05-12 10:00:00.250", "3", TrackDue::Soon, false},
        {"a date that cannot be read", "infinity", "3", TrackDue::Normal, true},
    };
    for (const auto &c : cases) {
        // Starts the flag at the opposite of the expected value, so the check below proves
        // TrackDueState wrote it in every case instead of leaving it alone.
        bool unreadable = !c.unreadable;
        EXPECT_EQ(TrackDueState(QString::fromUtf8(c.remind), QString::fromUtf8(c.status), Now, &unreadable), c.due) << c.what;
        EXPECT_EQ(unreadable, c.unreadable) << c.what;
    }
    // The overdue and soon colours are fixed RGB values; Normal gives an invalid colour, which
    // means no highlight.
    EXPECT_EQ(TrackDueColor(TrackDue::Overdue), QColor(242, 80, 45));
    EXPECT_EQ(TrackDueColor(TrackDue::Soon), QColor(238, 205, 49));
    EXPECT_FALSE(TrackDueColor(TrackDue::Normal).isValid());
}

struct FollowUpTest : CustomerTest
{
    void SetUp() override
    {
        CustomerTest::SetUp();
        // Stops here when the base SetUp failed fatally, so no rows are seeded into a database
        // that is not there.
        if (HasFatalFailure())
            return;
        // Seeds dictionary rows by dtype: 0 gives the labels 重点 and 一般, 1 the stages 报价 and 成交, 3
        // the ways 电话 and 拜访; 优质 under dtype 2 shows up in none of the dialog's lists, and the
        // sequence set to 10 keeps new keys above the seeded ones.
        db->exec("INSERT INTO dictionaries (did, dname, dtype) VALUES (1, '重点', 0), (2, '一般', 0), (3, '报价', 1), "
                 "(4, '成交', 1), (5, '优质', 2), (6, '电话', 3), (7, '拜访', 3); "
                 "SELECT setval('dictionaries_did_seq', 10)");
        // The dialog's clock is pinned so its creation time and the month its calendar opens on
        // can be predicted; TearDown puts back an empty clock.
        TFTrackInfo::SetClock([] { return Now; });
    }
    void TearDown() override
    {
        TFTrackInfo::SetClock({});
        CustomerTest::TearDown();
    }

    QString Tracks(const QString &where = QStringLiteral("true")) const
    {
        return db->column(QStringLiteral("SELECT concat_ws('|', custid, tracklinkerid, tracklinkertools, trackstage, tracklabel, "
                                         "tracksituation, trackmemo, trackremarks, reminddate, remind, createdate, trackstatus) "
                                         "FROM custtrack WHERE %1 ORDER BY trackid")
                              .arg(where))
            .join(QLatin1Char('\n'));
    }

    // Runs a dialog step: act fills the dialog once it shows and presses a button.
    static bool WithDialog(const std::function<bool()> &open, const std::function<void(TFTrackInfo *)> &act)
    {
        bool acted = false;
        const QPointer<QTimer> watch = OnNextModal([&](QWidget *w) {
            auto *d = qobject_cast<TFTrackInfo *>(w);
            // True only when the modal was a follow-up dialog; any other window is closed so
            // open() cannot block.
            acted = d != nullptr;
            if (d)
                act(d);
            else
                w->close();
        });
        // The value open() returns, from the panel's AddTrack or EditTrack, is passed straight
        // back to the caller.
        const bool result = open();
        delete watch.data();
        EXPECT_TRUE(acted) << "no follow-up dialog showed";
        return result;
    }
    static void Choose(QComboBox *box, const QString &text)
    {
        const int i = box->findText(text);
        // A failed assert here only returns from Choose; the caller carries on with the combo box
        // unchanged.
        ASSERT_GE(i, 0) << text.toStdString();
        box->setCurrentIndex(i);
    }
    static QStringList Items(QComboBox *box)
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    }
    static QString Cell(TFollowUpPanel *p, int row, int col)
    {
        return p->Model()->index(row, col).data().toString();
    }
};

} // namespace

TEST_F(FollowUpTest, DialogAddsEditsMarksDoneAndDeletesFromTheCard)
{
    TFClientCard card;
    card.show();
    card.ShowCust(QStringLiteral("12"));
    TFollowUpPanel *panel = card.TrackPanel();
    ASSERT_TRUE(panel);
    auto *tabs = card.findChild<QTabWidget *>("PageControl");
    // The card has three tabs; 1 is follow-ups and 2 is files.
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(1), "商机跟进");
    EXPECT_EQ(tabs->tabText(2), "相关文件");
    tabs->setCurrentIndex(1);
    EXPECT_EQ(panel->Model()->rowCount(), 0);

    // A new record: the defaults, the drop-downs, the caption after the customer number.
    QString title, created;
    QStringList contacts, ways, stages, labels;
    const bool added = WithDialog([&] { return panel->AddTrack(); }, [&](TFTrackInfo *d) {
        title = d->windowTitle();
        created = d->findChild<QLineEdit *>("createdate")->text();
        contacts = Items(d->findChild<QComboBox *>("tracklinkerid"));
        ways = Items(d->findChild<QComboBox *>("tracklinkertools"));
        stages = Items(d->findChild<QComboBox *>("trackstage"));
        labels = Items(d->findChild<QComboBox *>("tracklabel"));
        auto *remind = d->findChild<QDateTimeEdit *>("reminddate");
        EXPECT_EQ(remind->text().trimmed(), "") << "no date until one is chosen";
        EXPECT_EQ(d->focusWidget(), d->findChild<QPlainTextEdit *>("tracksituation")) << "what was said is typed first";
        // The calendar of an empty date opens on this month, and opening it chooses nothing.
        QTest::mouseClick(remind, Qt::LeftButton, {}, QPoint(remind->width() - 6, remind->height() / 2));
        QCalendarWidget *calendar = remind->calendarWidget();
        EXPECT_TRUE(mt::test::qWaitFor([calendar] { return calendar->isVisible(); }, 2000));
        EXPECT_EQ(calendar->yearShown(), 2026);
        EXPECT_EQ(calendar->monthShown(), 5);
        calendar->window()->close();
        // Opening and closing the calendar leaves the date blank.
        EXPECT_EQ(remind->text().trimmed(), "");
        d->findChild<QPlainTextEdit *>("tracksituation")->setPlainText("电话沟通报价\n下周回复");
        Choose(d->findChild<QComboBox *>("tracklinkerid"), "李四");
        Choose(d->findChild<QComboBox *>("tracklinkertools"), "电话");
        Choose(d->findChild<QComboBox *>("trackstage"), "报价");
        Choose(d->findChild<QComboBox *>("tracklabel"), "重点");
        d->findChild<QLineEdit *>("trackmemo")->setText("不锈钢管");
        d->findChild<QPlainTextEdit *>("trackremarks")->setPlainText("备注一");
        d->findChild<QDateTimeEdit *>("reminddate")->setDateTime(QDateTime(QDate(2026, 5, 12), QTime(9, 30)));
        d->findChild<QPushButton *>("BtnOK")->click();
    });
    EXPECT_TRUE(added);
    EXPECT_EQ(title, "客户跟进情况 - C012");
    EXPECT_EQ(created, "2026-05-10 14:00:00");
    // Each list begins with an empty item, so a field can be left without a choice.
    EXPECT_EQ(contacts, QStringList({"", "张三", "李四"}));
    EXPECT_EQ(ways, QStringList({"", "电话", "拜访"}));
    EXPECT_EQ(stages, QStringList({"", "报价", "成交"}));
    EXPECT_EQ(labels, QStringList({"", "重点", "一般"}));
    // Fields in order: customer, contact 102 (李四), way 6 (电话), stage 3 (报价), label 1 (重点),
    // situation, memo, remarks, remind date, the remind flag false, creation time from the fixed
    // clock, and status 3.
    EXPECT_EQ(Tracks(), "12|102|6|3|1|电话沟通报价\n下周回复|不锈钢管|备注一|2026-05-12 09:30:00|f|2026-05-10 14:00:00|3");
    ASSERT_EQ(panel->Model()->rowCount(), 1);
    EXPECT_EQ(Cell(panel, 0, FollowUpModel::LinkName), "李四");
    EXPECT_EQ(Cell(panel, 0, FollowUpModel::Tools), "电话");
    EXPECT_EQ(Cell(panel, 0, FollowUpModel::Stage), "报价");
    EXPECT_EQ(Cell(panel, 0, FollowUpModel::Label), "重点");
    EXPECT_EQ(Cell(panel, 0, FollowUpModel::Status), "正在跟进");
    EXPECT_EQ(panel->Model()->headerData(FollowUpModel::RemindDate, Qt::Horizontal).toString(), "下次跟进日期");

    // Edit: the stored values come back; the change is stored, the creation time kept.
    const bool edited = WithDialog([&] { return panel->EditTrack(); }, [&](TFTrackInfo *d) {
        EXPECT_EQ(d->findChild<QComboBox *>("tracklinkerid")->currentText(), "李四");
        EXPECT_EQ(d->findChild<QLineEdit *>("trackmemo")->text(), "不锈钢管");
        EXPECT_EQ(d->findChild<QDateTimeEdit *>("reminddate")->dateTime(), QDateTime(QDate(2026, 5, 12), QTime(9, 30)));
        d->findChild<QLineEdit *>("trackmemo")->setText("不锈钢板");
        // Choosing the empty item and clearing the date store NULL in both fields, so both vanish
        // from the line compared below.
        Choose(d->findChild<QComboBox *>("tracklinkerid"), "");
        d->findChild<QAbstractButton *>("BtnClearRemind")->click();
        d->findChild<QPushButton *>("BtnOK")->click();
    });
    EXPECT_TRUE(edited);
    EXPECT_EQ(Tracks(), "12|6|3|1|电话沟通报价\n下周回复|不锈钢板|备注一|f|2026-05-10 14:00:00|3");

    // "取消" stores nothing.
    const bool cancelled = WithDialog([&] { return panel->EditTrack(); }, [&](TFTrackInfo *d) {
        d->findChild<QLineEdit *>("trackmemo")->setText("不要");
        d->findChild<QPushButton *>("BtnCancel")->click();
    });
    // Cancel makes EditTrack return false, and the memo keeps its stored value.
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(Tracks().contains("不锈钢板"));

    // Done and delete ask first; Cancel keeps the record.
    {
        // Every box is answered Cancel, so both actions return false, and seen holds each question
        // as caption|text.
        ModalBoxes boxes(QMessageBox::Cancel);
        EXPECT_FALSE(panel->MarkDone());
        EXPECT_FALSE(panel->DeleteTrack());
        EXPECT_EQ(boxes.seen, QStringList({"完成|跟进完成【不锈钢板】？", "删除|是否删除【不锈钢板】？"}));
        // Status 3 is still stored after both refusals.
        EXPECT_TRUE(Tracks().endsWith("|3"));
    }
    {
        ModalBoxes boxes(QMessageBox::Ok);
        EXPECT_TRUE(panel->MarkDone());
        // Marking done stores status 2, which the grid shows as 跟进完成.
        EXPECT_TRUE(Tracks().endsWith("|2"));
        EXPECT_EQ(Cell(panel, 0, FollowUpModel::Status), "跟进完成");
        EXPECT_TRUE(panel->DeleteTrack());
        EXPECT_EQ(Tracks(), "");
        EXPECT_EQ(panel->Model()->rowCount(), 0);
    }
    // Nothing focused: the buttons do nothing.
    EXPECT_FALSE(panel->EditTrack());
    EXPECT_FALSE(panel->MarkDone());
}

TEST_F(FollowUpTest, RefusedStoreKeepsTheDialogAndItsEdits)
{
    // The CHECK constraint makes the database refuse a memo of 拒绝, so the first save fails at the
    // store, not in the dialog.
    db->exec("ALTER TABLE custtrack ADD CONSTRAINT memo_not_refused CHECK (trackmemo <> '拒绝')");
    TFollowUpPanel panel(FollowUpTexts::Card());
    panel.SetCustomer(12);
    panel.show();

    QStringList said;
    bool stillOpen = false;
    QString memoAfter, situationAfter;
    const bool added = WithDialog([&] { return panel.AddTrack(); }, [&](TFTrackInfo *d) {
        d->findChild<QPlainTextEdit *>("tracksituation")->setPlainText("第一次");
        d->findChild<QLineEdit *>("trackmemo")->setText("拒绝");
        {
            ModalBoxes boxes;
            d->findChild<QPushButton *>("BtnOK")->click();
            said = boxes.seen;
        }
        // The dialog has to stay visible and not be accepted after a failed store, so the user's
        // edits can be retried.
        stillOpen = d->isVisible() && d->result() != QDialog::Accepted;
        memoAfter = d->findChild<QLineEdit *>("trackmemo")->text();
        situationAfter = d->findChild<QPlainTextEdit *>("tracksituation")->toPlainText();
        EXPECT_EQ(db->scalar("SELECT count(*) FROM custtrack"), "0") << "nothing stored";
        // Another try with an accepted value stores the one record.
        d->findChild<QLineEdit *>("trackmemo")->setText("接受");
        d->findChild<QPushButton *>("BtnOK")->click();
    });
    EXPECT_EQ(said, QStringList({"保存|保存失败，关闭后重试"}));
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(memoAfter, "拒绝");
    EXPECT_EQ(situationAfter, "第一次");
    EXPECT_TRUE(added);
    EXPECT_EQ(db->column("SELECT trackmemo || '|' || tracksituation FROM custtrack"), QStringList({"接受|第一次"}));
    // The failed store also writes a line to the monthly log.
    EXPECT_TRUE(readFile(MonthlyLogPath()).contains("TFTrackInfo.BtnOKClick --"));

    // A record deleted elsewhere while its dialog is open: no "saved" without a row.
    said.clear();
    const bool edited = WithDialog([&] { return panel.EditTrack(); }, [&](TFTrackInfo *d) {
        // The row is deleted after the dialog has loaded it, so the save finds no row to write;
        // that is reported as a failure and the dialog stays open.
        db->exec("DELETE FROM custtrack");
        d->findChild<QLineEdit *>("trackmemo")->setText("改了");
        {
            ModalBoxes boxes;
            d->findChild<QPushButton *>("BtnOK")->click();
            said = boxes.seen;
        }
        EXPECT_TRUE(d->isVisible());
        d->findChild<QPushButton *>("BtnCancel")->click();
    });
    // Leaving through Cancel makes EditTrack return false, and nothing is stored again.
    EXPECT_FALSE(edited);
    EXPECT_EQ(said, QStringList({"保存|保存失败，关闭后重试"}));
    EXPECT_EQ(db->scalar("SELECT count(*) FROM custtrack"), "0");
}

TEST_F(FollowUpTest, GridHighlightsDueRowsAndLogsAnUnreadableDateOnce)
{
    // Rows A to F belong to customer 12 and show each due case; row 7 belongs to customer 13 and
    // must not appear, and the sequence set to 10 keeps new keys clear of them.
    db->exec("INSERT INTO custtrack (trackid, custid, tracklinkerid, tracklinkertools, trackstage, tracklabel, tracksituation, "
             "trackmemo, reminddate, createdate, trackstatus) VALUES "
             "(1, 12, 101, 6, 3, 1, '逾期', 'A', '2026-05-09 10:00', '2026-05-01 09:00', 3),"
             "(2, 12, 102, 7, 4, 2, '三天内', 'B', '2026-05-13 23:59:59', '2026-05-01 09:00', 3),"
             "(3, 12, 101, 6, 3, 1, '三天多一秒', 'C', '2026-05-14 00:00:00', '2026-05-01 09:00', 3),"
             "(4, 12, 101, 6, 3, 1, '已完成', 'D', '2026-05-09 10:00', '2026-05-01 09:00', 2),"
             "(5, 12, 101, 6, 3, 1, '没有日期', 'E', NULL, '2026-05-01 09:00', 3),"
             "(6, 12, 101, 6, 3, 1, '无法读取', 'F', 'infinity', '2026-05-01 09:00', 3),"
             "(7, 13, NULL, NULL, NULL, NULL, '别的客户', 'G', '2026-05-09 10:00', '2026-05-01 09:00', 3);"
             "SELECT setval('custtrack_trackid_seq', 10)");
    TFClientCard card;
    card.resize(900, 620);
    card.show();
    card.ShowCust(QStringLiteral("12"));
    TFollowUpPanel *panel = card.TrackPanel();
    // The panel's own clock is pinned so the row colours are worked out from the fixed moment.
    panel->SetClock([] { return Now; });
    FollowUpModel *m = panel->Model();
    // All rows share one creation time, and they come back F to A, the reverse of trackid order.
    ASSERT_EQ(m->rowCount(), 6) << "only this customer's records, newest first";
    QStringList memos, colours;
    for (int r = 0; r < m->rowCount(); ++r) {
        memos << m->index(r, FollowUpModel::Memo).data().toString();
        const QVariant bg = m->index(r, FollowUpModel::Situation).data(Qt::BackgroundRole);
        const QVariant bgLast = m->index(r, FollowUpModel::Status).data(Qt::BackgroundRole);
        // The colour is the same on the first and the last column, so the whole row is
        // highlighted.
        EXPECT_EQ(bg, bgLast) << "every cell of the row";
        colours << (bg.isValid() ? bg.value<QColor>().name() : QStringLiteral("-"));
    }
    EXPECT_EQ(memos, QStringList({"F", "E", "D", "C", "B", "A"}));
    // F (unreadable date), E (no date), D (done) and C (three days and one second) get none; B is
    // due soon, #eecd31 = (238, 205, 49), and A is overdue, #f2502d = (242, 80, 45).
    EXPECT_EQ(colours, QStringList({"-", "-", "-", "-", "#eecd31", "#f2502d"}));
    // Painting asks again and again; the log gets one line for the row.
    for (int i = 0; i < 3; ++i)
        m->index(0, 0).data(Qt::BackgroundRole);
    const QByteArray log = readFile(MonthlyLogPath());
    // Although the background of row F was asked for four times in all, the log holds exactly one
    // line for its unreadable date.
    EXPECT_EQ(log.count("TFClientCard.cxGridTrackCustomDrawCell --\"infinity\""), 1) << log.toStdString();

    auto *tabs = card.findChild<QTabWidget *>("PageControl");
    tabs->setCurrentIndex(1);
    panel->Grid()->setCurrentIndex(m->index(2, 0));
    EXPECT_TRUE(shoot(&card, "customer-card-followups"));
    WithDialog([&] { return panel->EditTrack(); }, [&](TFTrackInfo *d) {
        EXPECT_EQ(d->findChild<QLineEdit *>("trackmemo")->text(), "D");
        EXPECT_TRUE(shoot(d, "followup-dialog"));
        d->reject();
    });
}
