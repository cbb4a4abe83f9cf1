// The customer export and the follow-up summary export, read back with openpyxl: one row
// per contact with the customer's cells merged over them (by customer, not by equal
// text), a customer without contacts on one row, Chinese text, an over-long cell cut with
// a mark, the status as text, and a folder that cannot be written reported as a failure
// with nothing left behind.
#include "Public/customers/CustomerExport.h"
#include "Public/customers/Spreadsheet.h"
#include "Public/gui/HostServices.h"
#include "Public/core/uQvunit.h"
#include "plugins/clientroll/TFClientRoll.h"
#include "plugins/clientroll/TFCustExcelExp.h"
#include "tests/customers/CustomerSeed.h"
#include "tests/support/HeldLock.h"
#include "tests/support/Modal.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/Paths.h"
#include "tests/support/Peers.h"
#include "tests/support/Shots.h"
#include "tests/support/TimeScale.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

using namespace mt::customers;
using namespace mt::test;

namespace {

struct Sheet
{
    QString title;
    QList<QStringList> rows;  // cell texts
    QList<QStringList> types; // openpyxl data types
    QStringList merged;
};

Sheet ReadBack(const QString &path)
{
    QProcess p;
    p.start(systemPython(), {sourceDir() + QStringLiteral("/tests/customers/xlsx_dump.py"), path});
    EXPECT_TRUE(p.waitForFinished(mt::test::scaledMs(60000)));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    Sheet s;
    s.title = o.value("title").toString();
    for (const QJsonValue &row : o.value("rows").toArray()) {
        QStringList texts, types;
        for (const QJsonValue &c : row.toArray()) {
            texts << c.toObject().value("v").toString();
            types << c.toObject().value("t").toString();
        }
        s.rows << texts;
        s.types << types;
    }
    for (const QJsonValue &m : o.value("merged").toArray())
        s.merged << m.toString();
    return s;
}

struct ExportTest : customers::CustomerTest
{
    QTemporaryDir out;

    void SetUp() override
    {
        CustomerTest::SetUp();
        if (HasFatalFailure())
            return;
        // Sort order: 华新贸易 (three contacts), two customers named alike (one contact
        // each), one without contacts.
        db->exec("DELETE FROM clientcard; DELETE FROM custlinker;"
                 "INSERT INTO dictionaries (did, dname, dtype) VALUES (5, '优质', 2);"
                 "INSERT INTO clientcard (\"CustID\",\"CustNo\",\"CustName\",\"GroupType\",\"CustGrade\",custsortid,\"Country\",\"CreateDate\") VALUES "
                 "(12, 'C012', '华新贸易', 1, 5, 1, '中国', '2026-01-02 03:04:05'),"
                 "(50, 'C050', '同名公司', 2, NULL, 2, '', '2026-02-01 00:00:00'),"
                 "(51, 'C051', '同名公司', 2, NULL, 3, '', '2026-02-01 00:00:00'),"
                 "(17, 'C017', '无联系人', NULL, NULL, 4, '', NULL);"
                 "INSERT INTO custlinker (\"LinkID\",\"CustID\",\"LinkNAME\",\"LinkEMAIL\",\"HeadShip\",\"SortID\") VALUES "
                 "(201, 12, '张三', 'zhang@hx.example', '经理', 1), (202, 12, '李四', 'li@hx.example', '', 2),"
                 "(203, 12, '王五', 'wang@hx.example', '', 3), (204, 50, '甲', 'a@50.example', '', 1), (205, 51, '乙', 'b@51.example', '', 1)");
        db->exec(QStringLiteral("UPDATE custlinker SET \"LinkMEMO\" = repeat('长', 40000) WHERE \"LinkID\" = 205"));
        ModuleHost({});
    }
    void TearDown() override
    {
        // FreeLiveForms runs before the base TearDown.
        FreeLiveForms();
        CustomerTest::TearDown();
    }
};

TEST_F(ExportTest, CustomersWithTheirContactsMergedByCustomer)
{
    TFCustExcelExp dialog;
    dialog.Load();
    dialog.show();
    // Six rows: three for 华新贸易's contacts, one each for the two 同名公司 customers, and one for the
    // customer without contacts.
    ASSERT_EQ(dialog.Model()->rowCount(), 6);
    // On screen too, the customer's cells stand once over its contacts.
    EXPECT_EQ(dialog.Model()->index(0, 0).data().toString(), QStringLiteral("华新贸易"));
    // Row 1 is 李四's line, so the customer's cell is left blank under the first row of its group.
    EXPECT_EQ(dialog.Model()->index(1, 0).data().toString(), QString());
    // Row 4 is customer 51's contact 乙. Its name shows again even though row 3 (customer 50) has
    // the same text, because grouping goes by customer and not by equal text.
    EXPECT_EQ(dialog.Model()->index(4, 0).data().toString(), QStringLiteral("同名公司"));
    shoot(&dialog, QStringLiteral("customer_export"));

    // boxes.seen collects each message box shown while it is in scope, as "title|text", as the
    // comparisons below read it.
    ModalBoxes boxes;
    // The path has no extension. The export adds ".xlsx", and no ".xlsx.part" file may remain once
    // it succeeds.
    const QString path = out.filePath(QStringLiteral("客户"));
    ASSERT_TRUE(dialog.Export(path));
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_EQ(boxes.seen[0], QStringLiteral("导出|已导出到 ") + path + QStringLiteral(".xlsx"));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".xlsx.part")));

    const Sheet s = ReadBack(path + QStringLiteral(".xlsx"));
    // Seven rows: the caption row plus the six data rows seen on screen.
    ASSERT_EQ(s.rows.size(), 7);
    EXPECT_EQ(s.rows[0], CustomerExportCaptions());
    EXPECT_EQ(s.rows[0].mid(0, 4), (QStringList{"全称", "姓名", "邮箱", "职位"}));
    // Three contacts: three rows, the customer's cells merged over them.
    EXPECT_EQ(s.rows[1].mid(0, 4), (QStringList{"华新贸易", "张三", "zhang@hx.example", "经理"}));
    EXPECT_EQ(s.rows[2].mid(0, 3), (QStringList{"", "李四", "li@hx.example"}));
    EXPECT_EQ(s.rows[3].mid(0, 3), (QStringList{"", "王五", "wang@hx.example"}));
    EXPECT_EQ(s.rows[1].mid(8, 3), (QStringList{"C012", "优质", "外贸客户"}));
    EXPECT_EQ(s.rows[1][12], QStringLiteral("中国"));
    EXPECT_EQ(s.rows[1][17], QStringLiteral("2026-01-02 03:04:05"));
    // CreateDate is written as a date cell (openpyxl type "d"), not as text.
    EXPECT_EQ(s.types[1][17], QStringLiteral("d"));
    // Sheet rows are 1-based with the captions on row 1, so A2:A4 spans s.rows[1] to s.rows[3],
    // the three contacts of 华新贸易.
    EXPECT_TRUE(s.merged.contains("A2:A4")) << s.merged.join(' ').toStdString();
    EXPECT_TRUE(s.merged.contains("I2:I4"));
    EXPECT_TRUE(s.merged.contains("R2:R4"));
    // Two customers of one name stay apart.
    EXPECT_EQ(s.rows[4][0], QStringLiteral("同名公司"));
    EXPECT_EQ(s.rows[5][0], QStringLiteral("同名公司"));
    EXPECT_EQ(s.rows[4][8], QStringLiteral("C050"));
    EXPECT_EQ(s.rows[5][8], QStringLiteral("C051"));
    // Merged ranges are all 华新贸易's: rows 2 to 4.
    for (const QString &m : s.merged)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-R]2:[A-R]4$")).match(m).hasMatch()) << m.toStdString();
    // Columns A to R are 18 columns. The seven contact columns B to H are never merged, leaving 18
    // - 7 = 11 merged ranges. Single-contact customers get none, and the two 同名公司 rows are not
    // merged with each other.
    EXPECT_EQ(s.merged.size(), 11);
    // An over-long cell is cut, and says so.
    EXPECT_EQ(s.rows[5][7].size(), SheetWriter::MaxCellChars);
    EXPECT_TRUE(s.rows[5][7].endsWith(QStringLiteral("长…")));
    // No contacts: one row, contact cells empty.
    EXPECT_EQ(s.rows[6][0], QStringLiteral("无联系人"));
    // Contact columns B to H (indices 1 to 7) stay empty for a customer without contacts.
    EXPECT_EQ(s.rows[6].mid(1, 7), QStringList(7, QString()));
    EXPECT_EQ(s.rows[6][8], QStringLiteral("C017"));
}

TEST_F(ExportTest, AFileThatCannotBeWrittenIsReportedAsFailed)
{
    TFCustExcelExp dialog;
    dialog.Load();
    ModalBoxes boxes;
    // A folder without write permission (root writes there anyway), and a read-only file
    // system that refuses root too.
    QStringList targets;
    const QString folder = out.filePath(QStringLiteral("只读"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Owner may read and enter the folder but not create files in it.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Root ignores permission bits, so the folder target is tried only for other users; /proc
    // refuses every user.
    if (geteuid() != 0)
        targets << folder + QStringLiteral("/客户.xlsx");
    targets << QStringLiteral("/proc/客户.xlsx");
    for (const QString &target : targets) {
        boxes.seen.clear();
        EXPECT_FALSE(dialog.Export(target)) << target.toStdString();
        ASSERT_EQ(boxes.seen.size(), 1);
        EXPECT_TRUE(boxes.seen[0].startsWith(QStringLiteral("导出|导出失败："))) << boxes.seen[0].toStdString();
        // Neither the target nor its ".part" file may be left behind after a failed export.
        EXPECT_FALSE(QFile::exists(target));
        EXPECT_FALSE(QFile::exists(target + QStringLiteral(".part")));
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Hidden files are listed too, so any stray temporary file left in the folder would fail this
    // check.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
    QFile log(MonthlyLogPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The failure is also written to the monthly log with this prefix.
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(QStringLiteral("TFCustExcelExp.BtnExportClick --")));
}

TEST_F(ExportTest, TheListOpensTheExportOnScreenAndReadsItsRowsOffTheMainThread)
{
    TFClientRoll roll;
    roll.show();
    // The rows' statement waits on a lock the test holds. Should the read run on the main
    // thread, nothing below gets to run until the server ends the locking session.
    bool onScreenWhileReading = false, closed = false;
    // While the rows' statement is blocked on the held lock, this callback finds the export dialog
    // as the active modal widget. It records whether the dialog is already visible with an empty
    // model, which can only happen if the read is off the main thread.
    mt::test::LockUntilWaited lock(QStringLiteral("custlinker"), [&] {
        auto *dialog = qobject_cast<TFCustExcelExp *>(QApplication::activeModalWidget());
        if (!dialog)
            return false;
        onScreenWhileReading = dialog->isVisible() && dialog->Model()->rowCount() == 0;
        return true;
    });
    int rows = -1;
    QString count;
    // Every 10 ms the timer checks for the dialog. Once the lock is released and rows have
    // arrived, it records the row count and the GroupCount label, then rejects the dialog. closed
    // keeps this from running twice.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<TFCustExcelExp *>(QApplication::activeModalWidget());
        if (!dialog || closed || lock.held() || dialog->Model()->rowCount() == 0)
            return;
        rows = dialog->Model()->rowCount();
        count = dialog->findChild<QLabel *>(QStringLiteral("GroupCount"))->text();
        closed = true;
        dialog->reject();
    });
    poll.start();
    // click() stays inside the dialog's modal loop until the timer rejects it, so the checks below
    // see the values recorded there.
    roll.findChild<QAbstractButton *>(QStringLiteral("BtnExport"))->click();
    EXPECT_TRUE(onScreenWhileReading) << "the dialog shows while its rows are read, the main thread free";
    EXPECT_EQ(rows, 6);
    // Four customers are counted, although the export shows six rows.
    EXPECT_EQ(count, QStringLiteral("共计 4"));
}

TEST_F(ExportTest, QuitWhileTheRowsAreReadWaitsForTheRead)
{
    TFClientRoll roll;
    roll.show();
    // Quit while the rows' statement waits: the dialog must not go on before the read has
    // ended, nor may the read write into what the dialog has freed meanwhile.
    int rows = -1;
    // The first callback opens the export from the list. The second hooks modelReset on each
    // top-level export dialog to capture its row count. rows ends at 6 only if the read finished
    // and reset the model before the dialog was gone.
    QuitWhileWaitingOn(
        QStringLiteral("custlinker"), [&] { roll.findChild<QAbstractButton *>(QStringLiteral("BtnExport"))->click(); },
        [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<TFCustExcelExp *>(w))
                    QObject::connect(dialog->Model(), &QAbstractItemModel::modelReset, dialog,
                                     [&rows, dialog] { rows = dialog->Model()->rowCount(); });
        });
    EXPECT_EQ(rows, 6);
}

TEST_F(ExportTest, AnExistingFileIsReplacedOnlyByAWholeOne)
{
    // A target that is a folder cannot be replaced: the failure is reported, the folder stays.
    const QString path = out.filePath(QStringLiteral("taken.xlsx"));
    // The "inside" subfolder makes the target a non-empty folder.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    TFCustExcelExp dialog;
    dialog.Load();
    ModalBoxes boxes;
    EXPECT_FALSE(dialog.Export(path));
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_TRUE(boxes.seen[0].startsWith(QStringLiteral("导出|导出失败：")));
    // The folder and its contents must survive the failed export.
    EXPECT_TRUE(QDir(path + QStringLiteral("/inside")).exists());
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".part")));
}

TEST_F(ExportTest, SummaryExportHasTheStatusAsText)
{
    // Two follow-ups: trackstatus 3 is expected back as 正在跟进 and trackstatus 2 as 跟进完成.
    db->exec("INSERT INTO custtrack (custid, tracklinkerid, trackmemo, tracksituation, trackstatus, reminddate, createdate) VALUES "
             "(12, 201, '钢板', '电话询价', 3, '2026-05-09 10:00:00', '2026-05-01 09:00:00'),"
             "(50, 204, '阀门', '拜访', 2, '2026-05-11 00:00:00', '2026-05-02 00:00:00')");
    TFClientRoll roll;
    roll.show();
    ASSERT_TRUE(roll.RunSummary());
    ModalBoxes boxes;
    // The upper-case extension is kept as given (see XlsxFileName below), so the file is read back
    // under this same path.
    const QString path = out.filePath(QStringLiteral("汇总.XLSX"));
    ASSERT_TRUE(roll.ExportSummary(path));
    const Sheet s = ReadBack(path);
    EXPECT_EQ(s.title, QStringLiteral("跟进汇总"));
    // Two rows: the captions plus one per follow-up.
    ASSERT_EQ(s.rows.size(), 3);
    EXPECT_EQ(s.rows[0], SummaryCaptions());
    EXPECT_EQ(s.rows[1], (QStringList{"华新贸易", "电话询价", "张三", "", "", "", "钢板", "2026-05-09 10:00:00", "2026-05-01 09:00:00", "正在跟进"}));
    EXPECT_EQ(s.rows[2][0], QStringLiteral("同名公司"));
    EXPECT_EQ(s.rows[2][9], QStringLiteral("跟进完成"));
    // The status cells are strings (openpyxl type "s"), not the stored numbers.
    EXPECT_EQ(s.types[1][9], QStringLiteral("s"));
    EXPECT_EQ(s.types[2][9], QStringLiteral("s"));
}

TEST_F(ExportTest, TheSaveDialogsStartInTheDocumentsFolderNotTheProgramFolder)
{
    // HOME is pointed at a fresh home that holds a Documents folder, and it is restored after the
    // loop.
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Documents")));
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    const QString docs = QDir(home.path()).filePath(QStringLiteral("Documents"));
    TFCustExcelExp dialog;
    dialog.Load();
    dialog.show();
    TFClientRoll roll;
    roll.show();
    // Each case pairs a form with the button that opens its save dialog and the file name that
    // dialog is expected to propose.
    const struct
    {
        QWidget *form;
        const char *button, *file;
    } cases[] = {{&dialog, "BtnExport", "客户信息.xlsx"}, {&roll, "BtnSummaryExport", "跟进汇总.xlsx"}};
    for (const auto &c : cases) {
        QString seen;
        // The next modal widget must be a file dialog. Its starting folder and first selected file
        // are recorded as "dir|file", and the dialog is rejected so click() returns.
        auto watch = OnNextModal([&](QWidget *w) {
            auto *files = qobject_cast<QFileDialog *>(w);
            ASSERT_TRUE(files) << w->metaObject()->className();
            seen = files->directory().absolutePath() + QLatin1Char('|') + files->selectedFiles().value(0);
            files->reject();
        });
        auto *button = c.form->findChild<QAbstractButton *>(QLatin1String(c.button));
        ASSERT_TRUE(button) << c.button;
        button->click();
        // For example, "<home>/Documents|<home>/Documents/客户信息.xlsx".
        EXPECT_EQ(seen, docs + QLatin1Char('|') + QDir(docs).filePath(QString::fromUtf8(c.file)));
    }
    qputenv("HOME", oldHome);
}

TEST(SheetText, LongCellsAreCutWithAMark)
{
    EXPECT_EQ(SheetWriter::CellText(QStringLiteral("短")), QStringLiteral("短"));
    // Text of exactly MaxCellChars is kept whole. One more character makes it cut to MaxCellChars
    // in total: MaxCellChars - 1 original characters followed by "…".
    const QString exact(SheetWriter::MaxCellChars, QLatin1Char('x'));
    EXPECT_EQ(SheetWriter::CellText(exact), exact);
    const QString cut = SheetWriter::CellText(exact + QLatin1Char('y'));
    EXPECT_EQ(cut.size(), SheetWriter::MaxCellChars);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("x…")));
    // A character outside the basic plane is never split in half.
    QString wide(SheetWriter::MaxCellChars - 2, QLatin1Char('x'));
    wide += QString::fromUcs4(U"\U0001F600\U0001F600");
    const QString cutWide = SheetWriter::CellText(wide);
    EXPECT_FALSE(cutWide.at(cutWide.size() - 2).isHighSurrogate());
    EXPECT_LE(cutWide.size(), SheetWriter::MaxCellChars);
    // ".xlsx" is appended unless the name already ends in .xlsx in any letter case. ".xls" does
    // not count, so it gains ".xlsx".
    EXPECT_EQ(XlsxFileName(QStringLiteral("/tmp/a")), QStringLiteral("/tmp/a.xlsx"));
    EXPECT_EQ(XlsxFileName(QStringLiteral("/tmp/a.XLSX")), QStringLiteral("/tmp/a.XLSX"));
    EXPECT_EQ(XlsxFileName(QStringLiteral("/tmp/a.xls")), QStringLiteral("/tmp/a.xls.xlsx"));
}

} // namespace
