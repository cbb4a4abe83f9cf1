/*
 * Group-send compose window built on top of the single compose window. It hides the address
 * fields, adds a macro menu, and splits the edit area into two tabs: the body and a recipient
 * grid. Each grid row holds the visible cells, plus a four-string list (SendOK, KGuid, MailID,
 * ImgGuid) stored on its column-0 item. markRow colours rows whose address is blank or already
 * sent, and m_marking stops those writes from re-triggering the itemChanged handler. Saving stores
 * the mail through the base class and then the rows under the draft's numeric id. Sending also
 * copies the attachments, writes a master file, files one mail per recipient and hands the id to
 * the host.
 */
#include "plugins/letterpad/TFLetterPadGroup.h"
#include "Public/core/LogGuard.h"

#include "Public/core/Globals.h"
#include "Public/compose/GroupSendQueue.h"
#include "Public/htmledit/HtmlEdit.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "plugins/letterpad/ComposeFill.h"
#include "plugins/letterpad/TFGroupLinkerImpExcel.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineView>

using namespace mt::compose;

namespace {

// Looks up the caption of key through LetterPadText, passing def, decoded as UTF-8, as the default
// text.
QString T(int key, const char *def) { return LetterPadText(key, QString::fromUtf8(def)); }

template <class Fn>
void guarded(const char *method, Fn &&fn)
{
    // Each handler's log entries are tagged with this class name and the handler's method name.
    LogGuarded("TFLetterPadGroup", method, std::forward<Fn>(fn));
}

void box(QWidget *parent, QMessageBox::Icon icon, const QString &caption, const QString &text)
{
    // Modal box with only an OK button; exec blocks until the user closes it.
    QMessageBox b(icon, caption, text, QMessageBox::Ok, parent);
    b.exec();
}

// The row's own data beside its cells: SendOK, KGuid, MailID, ImgGuid.
constexpr int RowDataRole = Qt::UserRole + 1;

// Background markRow gives rows whose address is blank; SentMark is for rows whose SendOK is "1".
const QColor BlankMark(0xfd, 0xe2, 0xe2);
const QColor SentMark(0xe2, 0xf5, 0xe2);

} // namespace

// The base constructor has already built the shared widgets that buildGroupUi hides and
// rearranges.
TFLetterPadGroup::TFLetterPadGroup(QWidget *parent) : TFLetterPad(parent)
{
    setObjectName(QStringLiteral("TFLetterPadGroup"));
    SetFormTag(this, OpenFormGroupCompose);
    guarded("FormCreate", [&] { buildGroupUi(); });
    // Called again here because a virtual call made during the base constructor runs the base
    // captionKind; only now does the group's override apply.
    updateCaption();
}

QString TFLetterPadGroup::captionKind() const { return T(530, "写群发邮件"); }

QWidget *TFLetterPadGroup::settledFocus() const
{
    // The editor has the focus from the start; the settling step leaves it where it is.
    return nullptr;
}

void TFLetterPadGroup::buildGroupUi()
{
    // No address fields: every recipient is a grid row.
    for (QWidget *w : {static_cast<QWidget *>(m_to), static_cast<QWidget *>(m_cc), static_cast<QWidget *>(m_bccButton)})
        w->hide();
    // Buttons are looked up by object name; any that does not exist is skipped.
    for (const char *name : {"EdtToBtn", "EdtCcBtn"})
        if (auto *b = findChild<QPushButton *>(QString::fromLatin1(name)))
            b->hide();
    setBccVisible(false);
    // Hiding the action as well keeps the options menu from showing the Bcc row again.
    m_actBcc->setVisible(false);

    // Macro menu on the main toolbar.
    m_macroButton = new QToolButton(m_bar);
    m_macroButton->setObjectName(QStringLiteral("BtnHong"));
    m_macroButton->setText(T(600, "宏定义"));
    m_macroButton->setIcon(QIcon::fromTheme(QStringLiteral("insert-text")));
    m_macroButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_macroButton->setPopupMode(QToolButton::InstantPopup);
    // NoFocus leaves the keyboard focus where it was, so BtnHong1Click can still see whether the
    // subject field had it.
    m_macroButton->setFocusPolicy(Qt::NoFocus);
    auto *macros = new QMenu(m_macroButton);
    macros->setObjectName(QStringLiteral("MenuHong"));
    // One action per macro entry, captioned with the macro followed by its text. The object name
    // carries key minus 600, so key 601 gives BtnHong1. Hidden entries are added but not shown.
    for (const GroupMacro &m : GroupMacros()) {
        QAction *a = macros->addAction(m.macro + T(m.key, m.text.toUtf8().constData()));
        a->setObjectName(QStringLiteral("BtnHong") + QString::number(m.key - 600));
        a->setVisible(!m.hidden);
        // The action's caption is passed on, and BtnHong1Click maps it back to the macro through
        // MacroOfCaption.
        connect(a, &QAction::triggered, this, [this, a] { BtnHong1Click(a->text()); });
    }
    m_macroButton->setMenu(macros);
    m_bar->addWidget(m_macroButton);

    // The edit area becomes two tabs: the body and the recipient grid.
    auto *root = qobject_cast<QVBoxLayout *>(layout());
    // The tab widget takes the splitter's place at the same index in the root layout (inserted
    // with stretch 1 further down).
    const int at = root->indexOf(m_split);
    root->removeWidget(m_split);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("PageMail"));
    m_tabs->addTab(m_split, T(606, "邮件正文"));

    auto *page = new QWidget(m_tabs);
    page->setObjectName(QStringLiteral("PageLinks"));
    auto *pageLay = new QVBoxLayout(page);
    pageLay->setContentsMargins(2, 2, 2, 2);
    pageLay->setSpacing(2);
    auto *gridBar = new QToolBar(page);
    gridBar->setObjectName(QStringLiteral("BarLinks"));
    gridBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    gridBar->setMovable(false);
    // Binds gridBar, so every grid action goes onto the grid's own toolbar; each slot runs inside
    // guarded.
    const auto add = [&](const char *name, const char *theme, int key, const char *def, auto slot) {
        return AddBarAction(gridBar, name, theme, key, def, slot);
    };
    add("BtnLinks", "x-office-address-book", 608, "选择联系人", [this] { guarded("BtnLinksClick", [&] { BtnLinksClick(); }); });
    add("BtnListAdd", "list-add", 609, "添加行", [this] { guarded("BtnListAddClick", [&] { BtnListAddClick(); }); });
    add("BtnListDel", "list-remove", 610, "删除行", [this] { guarded("BtnListDelClick", [&] { BtnListDelClick(); }); });
    add("BtnImpexcel", "x-office-spreadsheet", 611, "Excel导入", [this] { guarded("BtnImpexcelClick", [&] { BtnImpexcelClick(); }); });
    add("BtnClearList", "edit-clear", 612, "删除所有", [this] { guarded("BtnClearListClick", [&] { BtnClearListClick(); }); });
    pageLay->addWidget(gridBar);

    m_grid = new QTableWidget(0, GroupColumns, page);
    m_grid->setObjectName(QStringLiteral("MailAddsList"));
    // Labels follow the logical column order, which is also the order setRow writes its cells in.
    m_grid->setHorizontalHeaderLabels({T(613, "联系人名称"), T(615, "邮件地址"), T(605, "公司简称"), T(614, "职务"), T(616, "公司名称")});
    m_grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setShowGrid(true);
    m_grid->setSortingEnabled(false);
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed
                            | QAbstractItemView::SelectedClicked);
    // Display order: name, position, address, company; the short name stays hidden.
    QHeaderView *h = m_grid->horizontalHeader();
    // Only visual positions move; logical indexes stay, so gridRows still reads by the Col
    // constants. Trace: name, mail, short, position, company becomes name, position, mail, short,
    // company, and then name, position, mail, company, short.
    h->moveSection(h->visualIndex(ColHeadShip), 1);
    h->moveSection(h->visualIndex(ColLinkerMail), 2);
    h->moveSection(h->visualIndex(ColCustName), 3);
    m_grid->setColumnHidden(ColShortName, true);
    const QFontMetrics fm(m_grid->font());
    // Widths come from sample text measured in the grid's font plus 16 pixels of padding; the last
    // section stretches to fill the rest.
    m_grid->setColumnWidth(ColLinkerName, fm.horizontalAdvance(QStringLiteral("联系人名称联系人")) + 16);
    m_grid->setColumnWidth(ColHeadShip, fm.horizontalAdvance(QStringLiteral("职务职务职务")) + 16);
    m_grid->setColumnWidth(ColLinkerMail, fm.horizontalAdvance(QStringLiteral("someone.long@example.com.cn")) + 16);
    h->setStretchLastSection(true);
    // Row numbers from 1 in the indicator column.
    m_grid->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // Wide enough for four-digit row numbers.
    m_grid->verticalHeader()->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("0000")) + 8);
    m_grid->installEventFilter(this);
    // Writes made by setRow and markRow are skipped. A user edit recolours its row and, once the
    // window is filled, counts as a change to the mail.
    connect(m_grid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (m_marking)
            return;
        markRow(item->row());
        if (m_filled)
            m_isEmailEdit = true;
    });
    pageLay->addWidget(m_grid, 1);
    m_tabs->addTab(page, T(607, "群发联系人"));
    m_tabs->setCurrentIndex(0);
    root->insertWidget(at, m_tabs, 1);

    // Keyboard: Ctrl+Shift+1 / Ctrl+Shift+2 switch between the body and the grid.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_1), this), &QShortcut::activated, this, [this] {
        m_tabs->setCurrentIndex(0);
        m_edit->focusEditor();
    });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_2), this), &QShortcut::activated, this, [this] {
        m_tabs->setCurrentIndex(1);
        m_grid->setFocus();
    });
    // Keeps the window at least 900 by 640 while leaving a larger size as it is.
    resize(qMax(width(), 900), qMax(height(), 640));
}

void TFLetterPadGroup::showEvent(QShowEvent *event)
{
    TFLetterPad::showEvent(event);
    // Deferred to the next event-loop pass so the focus is set after the show has been processed;
    // nothing happens if the grid tab is current.
    QTimer::singleShot(0, this, [this] {
        if (m_tabs->currentIndex() == 0)
            m_edit->focusEditor();
    });
}

bool TFLetterPadGroup::eventFilter(QObject *watched, QEvent *event)
{
    // Keys reach the grid itself only while no cell editor is open.
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Insert appends a row and Delete removes the selected rows; both keys are consumed. Every
        // other event goes to the base filter.
        if (key->key() == Qt::Key_Insert) {
            guarded("BtnListAddClick", [&] { BtnListAddClick(); });
            return true;
        }
        if (key->key() == Qt::Key_Delete) {
            guarded("BtnListDelClick", [&] { BtnListDelClick(); });
            return true;
        }
    }
    return TFLetterPad::eventFilter(watched, event);
}

// ---- Grid ----------------------------------------------------------------------------------------

void TFLetterPadGroup::setRow(int row, const MailGroupAdds &rec)
{
    // Stops the itemChanged handler from running once per cell while the row is written.
    m_marking = true;
    const QString cells[GroupColumns] = {rec.LinkerName, rec.LinkerMail, rec.shortName, rec.HeadShip, rec.GSName};
    for (int c = 0; c < GroupColumns; ++c) {
        auto *item = new QTableWidgetItem(cells[c]);
        m_grid->setItem(row, c, item);
    }
    // The row's own data lives only on the column-0 item, as a four-string list; an empty record
    // stores four empty strings.
    m_grid->item(row, 0)->setData(RowDataRole, QStringList{rec.SendOK, rec.KGuid, rec.MailID, rec.ImgGuid});
    m_marking = false;
    // Run after the flag is cleared; markRow sets the flag itself around its own writes.
    markRow(row);
}

QList<MailGroupAdds> TFLetterPadGroup::gridRows() const
{
    QList<MailGroupAdds> out;
    for (int r = 0; r < m_grid->rowCount(); ++r) {
        const auto cell = [&](int c) {
            const QTableWidgetItem *it = m_grid->item(r, c);
            // A cell that has no item reads as an empty string.
            return it ? it->text() : QString();
        };
        MailGroupAdds a;
        a.LinkerName = cell(ColLinkerName);
        a.LinkerMail = cell(ColLinkerMail);
        a.shortName = cell(ColShortName);
        a.HeadShip = cell(ColHeadShip);
        a.GSName = cell(ColCustName);
        if (const QTableWidgetItem *it = m_grid->item(r, 0)) {
            const QStringList extra = it->data(RowDataRole).toStringList();
            // Any other size leaves those four fields at their defaults.
            if (extra.size() == 4) {
                a.SendOK = extra[0];
                a.KGuid = extra[1];
                a.MailID = extra[2];
                a.ImgGuid = extra[3];
            }
        }
        out << a;
    }
    return out;
}

void TFLetterPadGroup::setGridRows(const QList<MailGroupAdds> &rows)
{
    // Clearing first drops every old item before the grid is resized and refilled.
    m_grid->setRowCount(0);
    m_grid->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r)
        setRow(r, rows[r]);
}

void TFLetterPadGroup::markRow(int row)
{
    // Out-of-range rows are ignored.
    if (row < 0 || row >= m_grid->rowCount())
        return;
    const QTableWidgetItem *mail = m_grid->item(row, ColLinkerMail);
    const QTableWidgetItem *first = m_grid->item(row, 0);
    const bool blank = !mail || IsBlankAddress(mail->text());
    const QStringList extra = first ? first->data(RowDataRole).toStringList() : QStringList();
    // A blank address takes precedence over sent. For example, an empty address with SendOK "1"
    // gets BlankMark and the blank tip.
    const bool sent = extra.size() == 4 && extra[0] == QLatin1String("1");
    const QString tip = blank ? QStringLiteral("邮件地址为空：此行不发送") : sent ? QStringLiteral("已发送") : QString();
    m_marking = true;
    for (int c = 0; c < GroupColumns; ++c) {
        QTableWidgetItem *it = m_grid->item(row, c);
        // Missing cells get an item, so every column of the row carries the colour and the tip.
        if (!it) {
            it = new QTableWidgetItem;
            m_grid->setItem(row, c, it);
        }
        it->setBackground(blank ? QBrush(BlankMark) : sent ? QBrush(SentMark) : QBrush());
        it->setToolTip(tip);
    }
    m_marking = false;
}

void TFLetterPadGroup::commitGridEdit()
{
    // A cell still being typed into counts as written.
    for (QLineEdit *editor : m_grid->viewport()->findChildren<QLineEdit *>()) {
        // Only a visible line editor is an open cell editor.
        if (!editor->isVisible())
            continue;
        // Pushes the typed text into the item and closes the editor, so the rows read afterwards
        // include it.
        emit m_grid->itemDelegate()->commitData(editor);
        emit m_grid->itemDelegate()->closeEditor(editor);
    }
}

void TFLetterPadGroup::BtnListAddClick()
{
    const int row = m_grid->rowCount();
    m_grid->insertRow(row);
    // An empty record; the row is not counted as an edit until the user types into it.
    setRow(row, {});
    m_tabs->setCurrentIndex(1);
    m_grid->setCurrentCell(row, ColLinkerName);
    m_grid->setFocus();
}

void TFLetterPadGroup::BtnListDelClick()
{
    QList<int> rows;
    for (const QModelIndex &i : m_grid->selectionModel()->selectedRows())
        rows << i.row();
    // Removed from the highest index down, so each removal leaves the lower indexes valid. For
    // example, rows 2 and 5 are removed as 5, then 2.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int r : rows)
        m_grid->removeRow(r);
    if (!rows.isEmpty() && m_filled)
        m_isEmailEdit = true;
}

void TFLetterPadGroup::BtnClearListClick()
{
    // Clearing counts as an edit only when there were rows to clear.
    if (m_grid->rowCount() > 0 && m_filled)
        m_isEmailEdit = true;
    m_grid->setRowCount(0);
}

void TFLetterPadGroup::BtnImpexcelClick()
{
    commitGridEdit();
    TFGroupLinkerImpExcel dlg(TFGroupLinkerImpExcel::GroupUse, this);
    if (dlg.exec() != QDialog::Accepted)
        return;
    // The imported rows are appended after the existing ones; an empty import changes nothing.
    const QList<MailGroupAdds> rows = dlg.getExcelToList();
    if (rows.isEmpty())
        return;
    appendGridRows(rows);
    m_tabs->setCurrentIndex(1);
    if (m_filled)
        m_isEmailEdit = true;
    HostRegister()->ShowStatusMsg(1, QStringLiteral("已导入 %1 行联系人").arg(rows.size()));
}

void TFLetterPadGroup::appendGridRows(const QList<MailGroupAdds> &rows)
{
    const int start = m_grid->rowCount();
    // The count is raised first, so setRow writes into rows that already exist.
    m_grid->setRowCount(start + int(rows.size()));
    for (int r = 0; r < rows.size(); ++r)
        setRow(start + r, rows[r]);
}

void TFLetterPadGroup::BtnLinksClick()
{
    commitGridEdit();
    ChooserLists lists;
    // The chooser starts from the current rows as its To list. On OK its result replaces the whole
    // grid; on cancel the grid stays as it was.
    lists.to = ChooserEntriesFromRows(gridRows());
    if (!ChooseAddresses(this, true, lists))
        return;
    setGridRows(RowsFromChooser(lists.to));
    if (m_filled)
        m_isEmailEdit = true;
}

void TFLetterPadGroup::GetLinkerList()
{
    bool ok = false;
    // Only a numeric id above zero is loaded; otherwise the grid is left alone.
    const qint64 id = m_draft.dataMGuid.toLongLong(&ok);
    if (!ok || id <= 0)
        return;
    setGridRows(LoadGroupLinks(id));
}

void TFLetterPadGroup::afterFill()
{
    // The recipients are the rows: default copies of the sender account do not apply.
    m_cc->clear();
    m_bcc->clear();
    setBccVisible(false);
    // Editing the master copy again (mode 3) and editing a sent group again (mode 5) both
    // start from its recipients.
    if (m_mode == MDraft || m_mode == MtowEdit)
        QTimer::singleShot(100, this, [this] { guarded("TimerGetGroupLinkerListTimer", [&] { GetLinkerList(); }); });
}

// ---- Macros --------------------------------------------------------------------------------------

void TFLetterPadGroup::BtnHong1Click(const QString &caption)
{
    guarded("BtnHong1Click", [&] {
        const QString macro = MacroOfCaption(caption);
        if (focusWidget() == m_subject) {
            const QString text = m_subject->text();
            const int caret = m_subject->cursorPosition();
            m_subject->setText(text.left(caret) + macro + text.mid(caret));
            m_subject->setCursorPosition(caret + int(macro.size()));
            return;
        }
        m_tabs->setCurrentIndex(0);
        m_edit->focusEditor();
        m_edit->insertHtml(macro);
    });
}

// ---- Saving and sending --------------------------------------------------------------------------

bool TFLetterPadGroup::checkGridAddresses()
{
    try {
        const QList<MailGroupAdds> rows = gridRows();
        // A negative result means every row passed; otherwise the grid jumps to that row's address
        // cell and a warning is shown.
        const int bad = FirstBadAddressRow(rows);
        if (bad < 0)
            return true;
        m_tabs->setCurrentIndex(1);
        m_grid->setCurrentCell(bad, ColLinkerMail);
        box(this, QMessageBox::Warning, QStringLiteral("群发地址有误"), BadAddressMessage(bad, rows[bad].LinkerMail));
    } catch (const std::exception &e) {
        // A check that could not run lets nothing through.
        wLog(QStringLiteral("TFLetterPadGroup.MailAddsListCheck --") + QString::fromUtf8(e.what()));
    }
    // Reached both after the warning and after a failed check, so the send stops in both cases.
    return false;
}

bool TFLetterPadGroup::saveGroup(bool forSend)
{
    // The open cell edit is committed before anything is saved.
    commitGridEdit();
    m_subject->setFocus();
    if (!saveMail(forSend))
        return false;
    bool ok = false;
    const qint64 id = m_draft.dataMGuid.toLongLong(&ok);
    // The recipients can only be stored under a positive numeric draft id that the draft marks as
    // valid.
    if (!ok || id <= 0 || !m_draft.isIdOk) {
        box(this, QMessageBox::Critical, T(536, "错误"), QStringLiteral("群发邮件保存失败：没有得到邮件编号。"));
        return false;
    }
    try {
        // Stores the current rows under that id; any exception becomes an error box and a false
        // result.
        SaveGroupLinks(id, gridRows());
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFLetterPadGroup.barSaveMailClick --") + QString::fromUtf8(e.what()));
        box(this, QMessageBox::Critical, T(536, "错误"), QStringLiteral("群发联系人保存失败：") + QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

bool TFLetterPadGroup::barSaveMailClick()
{
    // Ignored while a send is running.
    if (m_sending)
        return false;
    bool ok = false;
    guarded("barSaveMailClick", [&] { ok = saveGroup(false); });
    // The edited flag is cleared only after both the mail and its recipients were stored.
    if (ok)
        m_isEmailEdit = false;
    return ok;
}

void TFLetterPadGroup::showWait(const QString &text)
{
    if (auto *w = SysHostIntf<IWaitMessage>())
        w->ShowWait(text);
    // Let the text paint; the user's input waits until the send is through.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TFLetterPadGroup::closeWait()
{
    if (auto *w = SysHostIntf<IWaitMessage>())
        w->CloseWait();
}

void TFLetterPadGroup::BarMailSendClick()
{
    // Ignored while a send is running or while the toolbar is hidden.
    if (m_sending || m_bar->isHidden())
        return;
    commitGridEdit();
    m_subject->setFocus();
    // An empty grid and bad addresses are caught before anything is saved or shown as waiting.
    if (m_grid->rowCount() == 0) {
        box(this, QMessageBox::Information, T(527, "提示"), QStringLiteral("不能发送一封没有收件人的邮件！"));
        return;
    }
    if (!checkGridAddresses())
        return;
    m_sending = true;
    // Runs on every way out of this method (early returns, the catch, and after close) and resets
    // the flag and the wait box.
    const auto done = qScopeGuard([this] {
        m_sending = false;
        closeWait();
    });
    qint64 sendId = 0;
    try {
        showWait(QStringLiteral("正在群发请稍等............"));
        if (!saveGroup(true))
            return;
        // Set only after a successful save, so the catch removes the work folder only when a send
        // id exists.
        sendId = m_draft.dataMGuid.toLongLong();
        const ComposedMail mail = collect();

        showWait(QStringLiteral("正在群发生成邮件............"));
        // Yes skips the file and keeps sending; No, the default, makes CopyAttachments return
        // false and stops the send.
        const AskSkipAttachment ask = [this](AttachmentProblem problem, const QString &path) {
            const bool missing = problem == AttachmentProblem::Missing;
            const QString text = missing ? T(542, "文件") + QLatin1Char('(') + path + QStringLiteral(") ")
                                               + T(543, "不存在，点是将不发送此附件，点否取消发送")
                                         : T(544, "附件文件添加失败") + QLatin1Char('[') + path + QLatin1Char(']')
                                               + T(545, "请检查是否被占用, 点是将不发送此附件，点否取消发送");
            QMessageBox b(QMessageBox::Question, missing ? T(527, "提示") : T(546, "附件文件"), text,
                          QMessageBox::Yes | QMessageBox::No, this);
            b.setDefaultButton(QMessageBox::No);
            return b.exec() == QMessageBox::Yes;
        };
        // The attachments are copied once for all recipients (one question per file).
        AttachmentCopies copies;
        if (!CopyAttachments(mail.attachments, ask, copies))
            return;
        GroupMaster master;
        master.sendId = sendId;
        master.senderId = mail.senderId;
        master.fromCaption = mail.fromCaption;
        master.subject = mail.subject;
        master.html = mail.html;
        master.attachmentCopies = copies.copies;
        master.priority = mail.priority;
        master.readReceipt = mail.readReceipt;
        master.tracking = mail.tracking;
        master.listGuid = m_draft.imageGuid;
        // Passed to the long generation steps so the window keeps painting while user input is
        // held back.
        const auto paint = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
        SaveMailFile(master, paint);

        showWait(QStringLiteral("正在群发生成邮件完成............"));
        const int filed = SaveGroupMailFileToDB(sendId, mail.senderId, paint);
        // The work folder is removed whether or not any mail was filed; zero filed mails go to the
        // catch as an error.
        QDir(GroupWorkDir(sendId)).removeRecursively();
        if (filed == 0)
            throw std::runtime_error("没有生成任何收件人邮件");

        // Marked before the hand-over: a program that ends mid-group goes on at its next start.
        MarkGroupPending(sendId);
        closeWait();
        // Hidden before the hand-over. m_closeSend is set before close(), so it is already true
        // when closeEvent runs.
        hide();
        HostRegister()->SendSavedMail(QString::number(sendId), 1);
        m_closeSend = true;
        close();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFMnewGroupMessage.BarMailSendClick --") + QString::fromUtf8(e.what()));
        // Removes whatever the generation left behind, if a send id was reached.
        if (sendId > 0)
            QDir(GroupWorkDir(sendId)).removeRecursively();
        closeWait();
        // The mail and its recipients stay in the window: nothing is lost.
        show();
        box(this, QMessageBox::Critical, T(536, "错误"), QStringLiteral("群发失败：") + QString::fromUtf8(e.what()));
    }
}
