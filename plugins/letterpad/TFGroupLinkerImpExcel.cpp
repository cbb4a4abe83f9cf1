/*
 * Loads a spreadsheet or CSV file on a worker thread, shows it in a read-only preview grid through
 * SheetModel, and keeps one row of column fields for the dialog's use (group, Foxmail or Outlook).
 * The open path is BtnOpenClick, then openFile (ReadSheet off the main thread), then m_sheet, then
 * showSheet, which rebuilds the model and spans, then markAddresses, which marks rows with bad
 * addresses and writes the summary line. Each field edit is saved with WriteImportField; edits to
 * the start-row or address field also re-mark the rows. After the dialog is accepted, the caller
 * takes rows with getExcelToList or runs FoxLinkToDB or OutlookLinkToDB, which import on a worker
 * thread behind a cancelable progress dialog.
 */
#include "plugins/letterpad/TFGroupLinkerImpExcel.h"
#include "Public/gui/Prompts.h"

#include "Public/core/LogGuard.h"
#include "Public/gui/TFBasefrom.h"
#include "plugins/letterpad/ComposeFill.h"
#include "plugins/letterpad/GroupSend.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QColor>
#include <QSet>
#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QTableView>
#include <QThread>
#include <QToolBar>
#include <QVBoxLayout>

#include <atomic>

using namespace mt::compose;

namespace {

// Looks up the text for key, with the UTF-8 literal as its default.
QString T(int key, const char *def) { return LetterPadText(key, QString::fromUtf8(def)); }

template <class Fn>
void guarded(const char *method, Fn &&fn)
{
    // Supplies the dialog's class name, so each call site only names its method.
    LogGuarded("TFGroupLinkerImpExcel", method, std::forward<Fn>(fn));
}

// Runs job on a thread of its own while the main thread keeps the window alive; user
// input only where a window modal to the job (its progress with a cancel) takes it.
template <class Fn>
void offMainThread(Fn &&job, bool userInput = false)
{
    // A local loop, so the window keeps painting while the caller waits here for the job to end.
    QEventLoop loop;
    std::unique_ptr<QThread> t(QThread::create(std::forward<Fn>(job)));
    // Connected before start, so the quit cannot be missed: the cross-thread connection queues it,
    // and it is delivered once exec runs.
    QObject::connect(t.get(), &QThread::finished, &loop, &QEventLoop::quit);
    t->start();
    // Without userInput, clicks and keys are held back, so nothing can act on the state the job is
    // still writing.
    loop.exec(userInput ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    // The thread has finished, but the wait makes sure it has fully ended before the unique_ptr
    // deletes it; job's captured references stay valid until this returns.
    t->wait();
}

} // namespace

// The sheet as the preview shows it: column letters and row numbers as headers.
class SheetModel : public QAbstractTableModel
{
public:
    // Does not own the sheet; the dialog's m_sheet must outlive the model.
    explicit SheetModel(const Sheet *sheet) : m_sheet(sheet) {}
    // A valid parent gets no rows, which keeps the model a flat table.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_sheet->rowCount; }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_sheet->columnCount; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // View rows count from 0 and sheet rows from 1, so view row 4 is sheet row 5.
        const bool bad = m_badRows.contains(index.row() + 1);
        if (role == Qt::DisplayRole)
            return m_sheet->own(index.row() + 1, index.column() + 1);
        if (role == Qt::ToolTipRole)
            return bad ? QStringLiteral("第%1行邮箱地址有误").arg(index.row() + 1) : m_sheet->own(index.row() + 1, index.column() + 1);
        if (role == Qt::BackgroundRole && bad)
            return QColor(255, 214, 214);
        // The whole row gets the pink background, but red text only in the address column.
        if (role == Qt::ForegroundRole && bad && index.column() + 1 == m_addressColumn)
            return QColor(180, 0, 0);
        return {};
    }
    // Rows (from 1) whose address is not one, marked as the group window marks them.
    void setBadRows(const QSet<int> &rows, int addressColumn)
    {
        // A full reset, so the view repaints every row after the marks change.
        beginResetModel();
        m_badRows = rows;
        m_addressColumn = addressColumn;
        endResetModel();
    }
    bool isBad(int row) const { return m_badRows.contains(row); }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        // Section 0 becomes "A" across the top and "1" down the side.
        return o == Qt::Horizontal ? ColumnLetters(section + 1) : QString::number(section + 1);
    }

private:
    const Sheet *m_sheet;
    QSet<int> m_badRows;
    int m_addressColumn = 0;
};

TFGroupLinkerImpExcel::TFGroupLinkerImpExcel(int tag, QWidget *parent) : QDialog(parent), m_tag(tag)
{
    setObjectName(QStringLiteral("TFGroupLinkerImpExcel"));
    guarded("FormCreate", [&] {
        setFont(TFBasefrom::FormFont());
        // Any tag other than the two exports gets the Excel title.
        setWindowTitle(tag == FoxmailUse   ? QStringLiteral("FoxMail通讯录导入")
                       : tag == OutlookUse ? QStringLiteral("outlook通讯录导入")
                                           : T(100, "Excel联系人导入"));
        buildUi();
    });
}

TFGroupLinkerImpExcel::~TFGroupLinkerImpExcel() = default;

// Builds a label and an edit for each pair (objectName, caption); tags must be at least as long as
// fields, because each edit is saved under tags[i]. Each edit is registered in m_fields under its
// objectName, which every later lookup uses.
QWidget *TFGroupLinkerImpExcel::fieldRow(const QString &name, const QList<std::pair<QString, QString>> &fields, const QList<int> &tags)
{
    auto *row = new QWidget(this);
    row->setObjectName(name);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    // The patterns accept empty text, so a field can be cleared; any length up to 3 letters or 7
    // digits can be typed.
    static const QRegularExpression letters(QStringLiteral("[A-Za-z]{0,3}"));
    static const QRegularExpression digits(QStringLiteral("[0-9]{0,7}"));
    for (int i = 0; i < fields.size(); ++i) {
        auto *label = new QLabel(fields[i].second, row);
        auto *edit = new QLineEdit(row);
        edit->setObjectName(fields[i].first);
        // Wide enough for five digits plus padding.
        edit->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 16);
        edit->setAlignment(Qt::AlignCenter);
        // The first field is a row number, the others column letters.
        edit->setValidator(new QRegularExpressionValidator(i == 0 ? digits : letters, edit));
        label->setBuddy(edit);
        h->addWidget(label);
        h->addWidget(edit);
        h->addSpacing(8);
        // Copied into the lambda by value, since the loop's tags list is gone by the time the edit
        // changes.
        const int tag = tags[i];
        connect(edit, &QLineEdit::textChanged, this, [this, tag](const QString &text) {
            // Every change is kept, also one made by the header detection.
            LogGuarded("TFGroupLinkerImpExcel", "EdtChange", [&] { WriteImportField(tag, text); });
            // Tags 1 and 4 are the start row and the address column, the only two fields that
            // change which rows are marked.
            if (tag == 1 || tag == 4)
                markAddresses();
        });
        m_fields.insert(fields[i].first, edit);
    }
    h->addStretch(1);
    return row;
}

void TFGroupLinkerImpExcel::buildUi()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(6);

    auto *bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("BarImport"));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QAction *open = bar->addAction(style()->standardIcon(QStyle::SP_DialogOpenButton), T(101, "打开文件"));
    open->setObjectName(QStringLiteral("BtnOpen"));
    open->setShortcut(QKeySequence::Open);
    connect(open, &QAction::triggered, this, [this] { guarded("BtnOpenClick", [&] { BtnOpenClick(); }); });
    m_import = bar->addAction(style()->standardIcon(QStyle::SP_DialogApplyButton), T(102, "确认导入"));
    m_import->setObjectName(QStringLiteral("BtnImport"));
    m_import->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    // Enabled by showSheet once a sheet with rows is loaded.
    m_import->setEnabled(false);
    // Only accepts; the caller reads the fields and the sheet afterwards.
    connect(m_import, &QAction::triggered, this, [this] { accept(); });
    root->addWidget(bar);

    QWidget *group = fieldRow(QStringLiteral("PanelGroup"),
                              {{QStringLiteral("EdtGroup1"), T(103, "数据起始行")},
                               {QStringLiteral("EdtGroup2"), T(104, "联系人名称")},
                               {QStringLiteral("EdtGroup3"), T(105, "职务")},
                               {QStringLiteral("EdtGroup4"), T(106, "邮箱地址")},
                               {QStringLiteral("EdtGroup5"), T(107, "公司名称")},
                               {QStringLiteral("EdtGroup6"), T(108, "公司简称")}},
                              {1, 2, 3, 4, 5, 6});
    QWidget *fox = fieldRow(QStringLiteral("PanelFoxmail"),
                            {{QStringLiteral("EdtFox1"), T(109, "数据起始行")},
                             {QStringLiteral("EdtFoxName"), T(110, "姓名")},
                             {QStringLiteral("EdtFoxMail"), T(111, "电子邮件地址")}},
                            {1, 2, 4});
    // The three Outlook name fields all save under tag 2.
    QWidget *outlook = fieldRow(QStringLiteral("PanelOutlook"),
                                {{QStringLiteral("EdtOutlook1"), T(112, "数据起始行")},
                                 {QStringLiteral("EdtOutlookFamily"), T(113, "姓")},
                                 {QStringLiteral("EdtOutlookMiddle"), T(114, "中间名")},
                                 {QStringLiteral("EdtOutlookGiven"), T(115, "名")},
                                 {QStringLiteral("EdtOutlookMail"), T(116, "电子邮件地址")}},
                                {1, 2, 2, 2, 4});
    // All three rows are built and only the one for m_tag is shown, so field() finds any of them
    // by name.
    group->setVisible(m_tag == GroupUse);
    fox->setVisible(m_tag == FoxmailUse);
    outlook->setVisible(m_tag == OutlookUse);
    root->addWidget(group);
    root->addWidget(fox);
    root->addWidget(outlook);

    // The group row starts from the saved fields (defaults on a fresh program folder).
    static const char *const defaults[] = {"2", "A", "B", "C", "D", "E"};
    for (int t = 1; t <= 6; ++t) {
        QLineEdit *e = m_fields.value(QStringLiteral("EdtGroup%1").arg(t));
        // Blocked so that the loaded value is not written straight back through textChanged; the
        // Foxmail and Outlook fields start empty until detectHeader fills them.
        const QSignalBlocker quiet(e);
        e->setText(ReadImportField(t, QString::fromLatin1(defaults[t - 1])));
    }

    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("SheetGrid"));
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionMode(QAbstractItemView::ContiguousSelection);
    m_grid->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    m_grid->horizontalHeader()->setDefaultSectionSize(110);
    m_grid->setAlternatingRowColors(true);
    // A model over the still-empty sheet, so the grid starts at 0 × 0.
    m_model = std::make_unique<SheetModel>(&m_sheet);
    m_grid->setModel(m_model.get());
    root->addWidget(m_grid, 1);

    auto *bottom = new QHBoxLayout;
    m_info = new QLabel(QStringLiteral("请点击“打开文件”选择 Excel（.xlsx/.xls）或 CSV 文件。"), this);
    m_info->setObjectName(QStringLiteral("LblInfo"));
    bottom->addWidget(m_info, 1);
    m_busy = new QProgressBar(this);
    // A 0–0 range makes the bar an indeterminate busy indicator.
    m_busy->setRange(0, 0);
    m_busy->setMaximumWidth(160);
    m_busy->hide();
    bottom->addWidget(m_busy);
    root->addLayout(bottom);
    resize(820, 540);
}

QLineEdit *TFGroupLinkerImpExcel::field(const QString &name) const { return m_fields.value(name); }

void TFGroupLinkerImpExcel::BtnOpenClick()
{
    // No filter: spreadsheets and CSV files are told apart by their content. The first time
    // the documents folder, never the working directory (the program folder).
    const QString path =
        QFileDialog::getOpenFileName(this, T(101, "打开文件"), m_file.isEmpty() ? mt::gui::DocumentsFolder() : QFileInfo(m_file).path());
    // An empty path means the file dialog was cancelled.
    if (!path.isEmpty())
        openFile(path);
}

bool TFGroupLinkerImpExcel::openFile(const QString &path)
{
    // Read into a local, so a failed read leaves the previous sheet and its preview untouched.
    Sheet loaded;
    QString error;
    m_busy->show();
    m_info->setText(QStringLiteral("正在读取 %1 ……").arg(QFileInfo(path).fileName()));
    // Disabled as well as input-filtered, so the dialog looks inactive for the whole read.
    setEnabled(false);
    offMainThread([&] {
        try {
            loaded = ReadSheet(path);
        } catch (const std::exception &e) {
            // The exception becomes text inside the job, so the main thread can report it once the
            // thread has ended.
            error = QString::fromUtf8(e.what());
        }
    });
    setEnabled(true);
    m_busy->hide();
    if (!error.isEmpty()) {
        m_info->setText(QStringLiteral("未能读取文件。"));
        QMessageBox box(QMessageBox::Warning, QStringLiteral("提示"), QStringLiteral("无法读取文件 %1：\n%2").arg(QFileInfo(path).fileName(), error),
                        QMessageBox::Ok, this);
        box.exec();
        return false;
    }
    m_file = path;
    // Detached first: the model points into m_sheet, and the view must not read it while it is
    // being replaced.
    m_grid->setModel(nullptr);
    m_sheet = std::move(loaded);
    showSheet();
    // Only the exports have known header titles; the group use keeps its saved fields.
    if (m_tag == FoxmailUse || m_tag == OutlookUse)
        detectHeader();
    return true;
}

void TFGroupLinkerImpExcel::showSheet()
{
    // The view is detached before the old model is destroyed, and a fresh model is made, because
    // the sheet's size has changed.
    m_grid->setModel(nullptr);
    m_model = std::make_unique<SheetModel>(&m_sheet);
    m_grid->setModel(m_model.get());
    m_grid->clearSpans();
    int spans = 0;
    for (const Sheet::Range &m : m_sheet.merges) {
        // At most 2000 spans are set; with 2500 merges, the last 500 show unspanned.
        if (++spans > 2000)
            break;
        // Converts 1-based inclusive bounds to a 0-based start and a count: top 2, bottom 4 gives
        // row 1 with 3 rows.
        m_grid->setSpan(m.top - 1, m.left - 1, m.bottom - m.top + 1, m.right - m.left + 1);
    }
    m_import->setEnabled(m_sheet.rowCount > 0);
    markAddresses();
}

void TFGroupLinkerImpExcel::markAddresses()
{
    // textChanged can reach this while the UI is still being built, before the model exists.
    if (!m_model)
        return;
    const QString firstField = m_tag == FoxmailUse ? QStringLiteral("EdtFox1") : m_tag == OutlookUse ? QStringLiteral("EdtOutlook1") : QStringLiteral("EdtGroup1");
    const QString mailField = m_tag == FoxmailUse ? QStringLiteral("EdtFoxMail") : m_tag == OutlookUse ? QStringLiteral("EdtOutlookMail") : QStringLiteral("EdtGroup4");
    bool ok = false;
    // Text that is not a number starts at row 2; "0" or a negative number is raised to 1.
    const int first = m_fields.value(firstField)->text().trimmed().toInt(&ok);
    // ColumnNumber gives 0 for empty or invalid letters; then no row is checked and every mark is
    // cleared.
    const int column = ColumnNumber(m_fields.value(mailField)->text());
    QSet<int> bad;
    if (column > 0) {
        for (int r = ok ? qMax(1, first) : 2; r <= m_sheet.rowCount; ++r) {
            // cell, not own, so an address in a merged range is read from the range's top-left
            // cell.
            const QString cell = m_sheet.cell(r, column);
            // Empty address cells are not counted as errors.
            if (cell.trimmed().isEmpty())
                continue;
            // The group's rows go through the sending check, contacts through the import's.
            if (m_tag == GroupUse ? !IsGroupAddress(cell) : !IsImportAddress(cell))
                bad.insert(r);
        }
    }
    m_model->setBadRows(bad, column);
    m_badCount = int(bad.size());
    // Before any file is loaded, the counts are kept but the prompt text stays.
    if (m_file.isEmpty())
        return;
    QString info = QStringLiteral("%1：%2 行，%3 列").arg(QFileInfo(m_file).fileName()).arg(m_sheet.rowCount).arg(m_sheet.columnCount);
    if (!bad.isEmpty())
        info += m_tag == GroupUse ? QStringLiteral("；%1 行邮箱地址有误（已标红），发送前请改正").arg(bad.size())
                                  : QStringLiteral("；%1 行邮箱地址有误（已标红），不会导入").arg(bad.size());
    if (m_sheet.formulasWithoutValue > 0)
        info += QStringLiteral("；%1 个公式单元格没有保存的计算结果，读作空白（请在表格程序中打开并保存后再导入）")
                    .arg(m_sheet.formulasWithoutValue);
    m_info->setText(info);
}

bool TFGroupLinkerImpExcel::isMarked(int row) const { return m_model && m_model->isBad(row); }

void TFGroupLinkerImpExcel::detectHeader()
{
    // Whole cell texts: "名" must not match "姓名" or "中间名".
    const auto put = [&](const char *fieldName, const char *title) {
        const int col = FindHeaderColumn(m_sheet, QString::fromUtf8(title));
        // A title that is not found leaves the field as it was. Each setText fires textChanged,
        // which saves the field and may re-mark the rows.
        if (col > 0)
            m_fields.value(QString::fromLatin1(fieldName))->setText(ColumnLetters(col));
    };
    if (m_tag == FoxmailUse) {
        // Both exports are taken to have their titles in row 1, so the data starts at row 2.
        m_fields.value(QStringLiteral("EdtFox1"))->setText(QStringLiteral("2"));
        put("EdtFoxName", "姓名");
        put("EdtFoxMail", "电子邮件地址");
    } else {
        m_fields.value(QStringLiteral("EdtOutlook1"))->setText(QStringLiteral("2"));
        put("EdtOutlookGiven", "名");
        put("EdtOutlookMiddle", "中间名");
        put("EdtOutlookFamily", "姓");
        put("EdtOutlookMail", "电子邮件地址");
    }
}

QList<MailGroupAdds> TFGroupLinkerImpExcel::getExcelToList() const
{
    QList<MailGroupAdds> rows;
    LogGuarded("TFGroupLinkerImpExcel", "getExcelToList", [&] {
        // The six group fields in tag order: start row, name, title, address, company, short name.
        const auto f = [&](int t) { return m_fields.value(QStringLiteral("EdtGroup%1").arg(t))->text(); };
        rows = mt::compose::getExcelToList(m_sheet, {f(1), f(2), f(3), f(4), f(5), f(6)});
    });
    return rows;
}

ContactImportResult TFGroupLinkerImpExcel::runContactImport(
    const std::function<ContactImportResult(const std::function<void(int, int)> &, const std::function<bool()> &)> &job)
{
    // The maximum is at least 1, because a 0–0 range would turn the dialog into a busy indicator;
    // the job's reports replace it.
    QProgressDialog progress(QStringLiteral("正在导入联系人……"), QStringLiteral("取消"), 0, qMax(1, m_sheet.rowCount),
                             parentWidget() ? parentWidget() : this);
    progress.setObjectName(QStringLiteral("ImportProgress"));
    progress.setWindowTitle(windowTitle());
    progress.setWindowModality(Qt::ApplicationModal);
    // Shown only if the import takes longer than 300 ms.
    progress.setMinimumDuration(300);
    // Neither closes nor resets on reaching the maximum; it is closed explicitly below.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    // Atomic because it is set on the main thread and polled by the worker.
    std::atomic<bool> cancel{false};
    connect(&progress, &QProgressDialog::canceled, this, [&cancel, &progress] {
        cancel = true;
        progress.setLabelText(QStringLiteral("正在取消……"));
    });
    ContactImportResult result;
    // User input stays on here so the Cancel button works; application modality keeps the other
    // windows from taking input.
    offMainThread(
        [&] {
            result = job([&](int done, int total) {
                // Each report is queued to the main thread, which owns the widget. Done is capped
                // at the maximum: done 120 with total 0 sets maximum 1 and value 1.
                QMetaObject::invokeMethod(&progress, [&progress, done, total] {
                    progress.setMaximum(qMax(1, total));
                    progress.setValue(qMin(done, qMax(1, total)));
                }, Qt::QueuedConnection);
            }, [&cancel] { return cancel.load(); });
        },
        true);
    // Delivers updates that are still queued, because they hold a reference to progress, which
    // goes out of scope at return.
    QCoreApplication::sendPostedEvents(&progress);
    progress.close();
    // A warning icon whenever there is an error or a refusal, otherwise information.
    QMessageBox box(result.error.isEmpty() && result.refused.isEmpty() ? QMessageBox::Information : QMessageBox::Warning, QStringLiteral("提示"), ReportText(result),
                    QMessageBox::Ok, parentWidget() ? parentWidget() : this);
    box.exec();
    return result;
}

QString TFGroupLinkerImpExcel::ReportText(const ContactImportResult &r)
{
    // A refusal takes precedence: nothing was imported, so no counts are shown.
    if (!r.refused.isEmpty())
        return QStringLiteral("未导入任何联系人：%1。").arg(r.refused);
    if (r.cancelled)
        return QStringLiteral("导入已取消：已新增 %1 个联系人，其余行未导入。").arg(r.inserted);
    // For example, "新增 3 个联系人，已存在 1 个，地址无效 2 行", with an interruption note added when error is
    // set.
    QString text = QStringLiteral("导入完成：新增 %1 个联系人，已存在 %2 个，地址无效 %3 行。").arg(r.inserted).arg(r.existing).arg(r.invalid);
    if (!r.error.isEmpty())
        text += QStringLiteral("\n导入在%1中断，其余行未导入。").arg(r.error);
    return text;
}

ContactImportResult TFGroupLinkerImpExcel::FoxLinkToDB()
{
    // The fields are read here on the main thread, because widgets must not be touched from the
    // worker; the job captures these copies by reference, and they live until runContactImport
    // returns.
    const QString first = field(QStringLiteral("EdtFox1"))->text(), name = field(QStringLiteral("EdtFoxName"))->text(),
                  mail = field(QStringLiteral("EdtFoxMail"))->text();
    return runContactImport([&](const std::function<void(int, int)> &p, const std::function<bool()> &c) {
        return mt::compose::FoxLinkToDB(m_sheet, first, name, mail, p, c);
    });
}

ContactImportResult TFGroupLinkerImpExcel::OutlookLinkToDB()
{
    const QString first = field(QStringLiteral("EdtOutlook1"))->text(), family = field(QStringLiteral("EdtOutlookFamily"))->text(),
                  middle = field(QStringLiteral("EdtOutlookMiddle"))->text(), given = field(QStringLiteral("EdtOutlookGiven"))->text(),
                  mail = field(QStringLiteral("EdtOutlookMail"))->text();
    return runContactImport([&](const std::function<void(int, int)> &p, const std::function<bool()> &c) {
        return mt::compose::OutlookLinkToDB(m_sheet, first, family, middle, given, mail, p, c);
    });
}

QString TFGroupLinkerImpExcel::infoText() const { return m_info->text(); }
