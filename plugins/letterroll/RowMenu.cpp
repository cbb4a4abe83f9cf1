/*
 * Builds the list form's row menu once and ties each item to a command that works on the focused
 * row or on the selected rows of the list's model. Every item carries its caption key both as data
 * and as the object name "RowMenu<key>", which is how action() finds it later. Commands that
 * change a flag write the database first through UpdateActions, then patch the in-memory row and
 * tell the model the mail changed, so the view repaints without a reload. Most failures reach the
 * user through shown(). Cell clicks, read state, junk and reading the label list only log theirs.
 * The label submenu is filled again each time it is about to show.
 */
#include "plugins/letterroll/RowMenu.h"

#include "Public/core/Globals.h"
#include "Public/gui/MailListCtl.h"
#include "Public/reading/DisplayCache.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "plugins/letterroll/MailDialogs.h"
#include "plugins/letterroll/RowCommands.h"
#include "plugins/letterroll/TFLetterRoll.h"
#include "plugins/letterroll/TFShowMailText.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QHash>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTreeView>

namespace letterroll {

namespace {

// Same caption section as the list form. T(key, def) looks the key up in this section and falls
// back to the built-in default text.
const QString kSection = QStringLiteral("2003");

QString T(int key, const char *def) { return LangText(kSection, QString::number(key), QString::fromUtf8(def)); }

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

// Handlers whose failure the user sees: a message box and the log line.
template <class Fn>
void shown(QWidget *parent, const char *where, Fn &&fn)
{
    // A throw stops fn where it happened, so the steps after the failing statement do not run. In
    // the flag commands those steps patch the in-memory row, so the list keeps showing the old
    // state when the database write fails.
    try {
        fn();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFLetterRoll.") + QLatin1String(where) + QStringLiteral(" --") + errorText(e));
        // The box is titled with the top-level window's title, not the list's.
        QMessageBox::warning(parent, parent->window()->windowTitle(), errorText(e));
    }
}

} // namespace

// The menu object is the list's QObject child and dies with it. Building here means action() and
// popupAt() work as soon as the constructor returns.
RowMenu::RowMenu(TFLetterRoll *list) : QObject(list), m_list(list)
{
    build();
}

// The menu is the list's child and goes with it.
RowMenu::~RowMenu() = default;

// The shared tagging for plain items: a translated caption, the key as data, and the object name
// RowMenu<key>. The slot must be a RowMenu member that takes no arguments; items needing an
// argument are built by hand below with a lambda.
QAction *RowMenu::add(QMenu *menu, int key, const char *caption, void (RowMenu::*slot)())
{
    QAction *a = menu->addAction(T(key, caption));
    a->setData(key);
    a->setObjectName(QStringLiteral("RowMenu%1").arg(key));
    connect(a, &QAction::triggered, this, slot);
    return a;
}

void RowMenu::build()
{
    m_menu = new QMenu(m_list);
    m_menu->setObjectName(QStringLiteral("ListPopMenu"));
    // Tags 0 to 2 index both this table and reply()'s mode table. "Edit again" uses tag 3 but is
    // built apart because it sits after forward-as-attachment in the menu.
    static const struct { int key; const char *caption; } replies[] = {
        {105, "回复"}, {106, "回复全部"}, {107, "转发"}};
    for (int tag = 0; tag < 3; ++tag) {
        QAction *a = m_menu->addAction(T(replies[tag].key, replies[tag].caption));
        a->setData(replies[tag].key);
        a->setObjectName(QStringLiteral("RowMenu%1").arg(replies[tag].key));
        connect(a, &QAction::triggered, this, [this, tag] { reply(tag); });
    }
    add(m_menu, 108, "作为附件转发", &RowMenu::forwardAsAttachment);
    {
        QAction *a = m_menu->addAction(T(109, "再次编辑"));
        a->setData(109);
        a->setObjectName(QStringLiteral("RowMenu109"));
        connect(a, &QAction::triggered, this, [this] { reply(3); });
    }
    m_menu->addSeparator();
    add(m_menu, 110, "添加备注", &RowMenu::memo);
    // A submenu's own menu action gets the key and object name too, so action(111) and action(117)
    // find the submenu entry itself.
    QMenu *follow = m_menu->addMenu(T(111, "设置跟进"));
    follow->menuAction()->setData(111);
    follow->menuAction()->setObjectName(QStringLiteral("RowMenu111"));
    add(follow, 112, "跟进设置", &RowMenu::remind);
    add(follow, 113, "取消跟进", &RowMenu::remindOff);
    m_menu->addSeparator();
    {
        QAction *unread = m_menu->addAction(T(114, "标为未读"));
        unread->setData(114);
        unread->setObjectName(QStringLiteral("RowMenu114"));
        // setRead's argument is the value written to "MRead": 0 marks unread, 1 marks read.
        connect(unread, &QAction::triggered, this, [this] { setRead(0); });
        QAction *read = m_menu->addAction(T(115, "标为已读"));
        read->setData(115);
        read->setObjectName(QStringLiteral("RowMenu115"));
        connect(read, &QAction::triggered, this, [this] { setRead(1); });
    }
    {
        QAction *pin = m_menu->addAction(T(116, "星标置顶"));
        pin->setData(116);
        pin->setObjectName(QStringLiteral("RowMenu116"));
        // Pin works on the current row only, never on the whole selection.
        connect(pin, &QAction::triggered, this, [this] { togglePin(m_list->view()->currentIndex()); });
    }
    QMenu *colour = m_menu->addMenu(T(117, "标记颜色"));
    colour->menuAction()->setData(117);
    colour->menuAction()->setObjectName(QStringLiteral("RowMenu117"));
    add(colour, 118, "设置颜色", &RowMenu::setColour);
    add(colour, 119, "取消", &RowMenu::clearColour);
    m_labels = m_menu->addMenu(T(120, "标签设置"));
    m_labels->setObjectName(QStringLiteral("LabelMenu"));
    m_labels->menuAction()->setData(120);
    m_labels->menuAction()->setObjectName(QStringLiteral("RowMenu120"));
    // The labels may have changed since the last time: read them on every show.
    connect(m_labels, &QMenu::aboutToShow, this, [this] { rebuildLabels(); });
    add(m_menu, 122, "标为垃圾邮件", &RowMenu::junk);
    add(m_menu, 123, "移动到", &RowMenu::moveTo);
    QAction *del = add(m_menu, 124, "删除", &RowMenu::remove);
    // Shown as a hint: the list itself handles the key.
    del->setShortcut(QKeySequence::Delete);
    del->setShortcutContext(Qt::WidgetShortcut);
    m_menu->addSeparator();
    add(m_menu, 125, "导出邮件", &RowMenu::exportMail);
    add(m_menu, 126, "打印", &RowMenu::print);
    QMenu *more = m_menu->addMenu(T(127, "更多操作"));
    more->menuAction()->setData(127);
    more->menuAction()->setObjectName(QStringLiteral("RowMenu127"));
    // Kept in a member because popupAt rewrites this caption with the focused mail's sender every
    // time the menu shows.
    m_alwaysMove = add(more, 151, "总是把", &RowMenu::alwaysMove);
    add(more, 128, "修改主题", &RowMenu::editSubject);
    add(more, 129, "查看邮件源码", &RowMenu::showSource);
}

QAction *RowMenu::action(int key) const
{
    // findChildren searches recursively, so items inside submenus are found as well. value(0)
    // gives null when no item carries that key.
    const QList<QAction *> all = m_menu->findChildren<QAction *>(QStringLiteral("RowMenu%1").arg(key));
    return all.value(0);
}

void RowMenu::rebuildLabels()
{
    // clear() deletes the actions the menu owns, and their connections with them, so each show
    // starts again from the labels now in the database.
    m_labels->clear();
    try {
        for (const auto &[id, name] : ActiveLabels()) {
            QAction *a = m_labels->addAction(name);
            a->setData(id);
            const int labelId = id;
            connect(a, &QAction::triggered, this, [this, labelId] { setLabel(labelId); });
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFLetterRoll.PopupLabPopup --") + errorText(e));
    }
    // Added even when reading the labels failed, so a label can always be taken off. Its LID 0
    // makes setLabel write NULL.
    QAction *none = m_labels->addAction(T(121, "取消标签"));
    none->setData(0);
    connect(none, &QAction::triggered, this, [this] { setLabel(0); });
}

EMailDisp *RowMenu::focusedMail() const
{
    EMailDisp *m = m_list->model()->mail(m_list->view()->currentIndex());
    // Date-group rows have no mail record, and ids of 0 or below are not real mails; both cases
    // give null, and every command then does nothing.
    return m && m->MailID > 0 ? m : nullptr;
}

void RowMenu::popupAt(const QPoint &pos, bool fromList)
{
    EMailDisp *m = focusedMail();
    if (!m)
        return;
    m_alwaysMove->setText(T(151, "总是把") + QLatin1Char(' ') + m->FromMail.left(50) + QLatin1Char(' ')
                          + T(152, "的邮件转移到..."));
    // Pin (116) and junk (122) show only when the menu comes from a right click or the menu key on
    // the list.
    action(116)->setVisible(fromList);
    action(122)->setVisible(fromList);
    m_menu->popup(pos);
}

void RowMenu::cellClicked(const QModelIndex &index)
{
    // The mail record hangs on column 0, so a click in any cell looks it up through its column-0
    // sibling.
    EMailDisp *m = m_list->model()->mail(index.siblingAtColumn(0));
    if (!m || m->MailID <= 0)
        return;
    if (index.column() == ColTop) {
        togglePin(index);
        return;
    }
    // Rows with MStatus 10 or 30 keep their read state when the read cell is clicked. Every other
    // column ends here too.
    if (index.column() != ColRead || m->MStatus == 10 || m->MStatus == 30)
        return;
    try {
        // A toggle, not a set: hasRead 0 becomes 1, and any other value becomes 0.
        const int read = m->hasRead == 0 ? 1 : 0;
        // The database is written before the record. If the statement throws, hasRead, the repaint
        // and the recount are all skipped.
        UpdateActions(QStringLiteral("\"MRead\" = $1"), {read}, {m->MailID});
        m->hasRead = read;
        m_list->model()->mailChanged(m->MailID);
        RecountAfterRead();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFLetterRoll.vMailListClick --") + errorText(e));
    }
}

// ---- compose ----------------------------------------------------------------------------------

void RowMenu::reply(int tag)
{
    // Maps the tag to the compose mode. For example, tag 2 (forward) opens the new mail with mode
    // 4, and tag 3 (edit again) with mode 5.
    static const quint8 modes[] = {1, 2, 4, 5};
    EMailDisp *m = focusedMail();
    if (!m || tag < 0 || tag > 3)
        return;
    const QString id = QString::number(m->MailID);
    shown(m_list, "BtnRepClick", [&] {
        // If a compose form for this mail id is already open, nothing new is opened. The search
        // uses the id as text.
        if (HostRegister()->FindOpenForm(id, OpenFormCompose))
            return;
        CurrHtml.clear();
        FetchDisplayHtml();
        OpenNewMail(modes[tag], id, nullptr);
    });
}

void RowMenu::forwardAsAttachment()
{
    // Cleared before any check, so a path from an earlier forward is never attached when this one
    // stops early.
    MailForwardToAttaPath.clear();
    EMailDisp *m = focusedMail();
    if (!m)
        return;
    const qint64 id = m->MailID;
    shown(m_list, "BtnSendAttaClick", [&] {
        StoredMail stored;
        // A mail without a stored row, or whose message file is missing (copy ""), quietly opens
        // nothing.
        if (!LoadStoredMail(id, stored))
            return;
        const QString copy = CopyForForwarding(stored);
        if (copy.isEmpty())
            return;
        MailForwardToAttaPath << copy;
        // The new mail is opened with id "-1" rather than the mail's own, and it picks up the
        // copied file through MailForwardToAttaPath.
        OpenNewMail(0, QStringLiteral("-1"), nullptr);
    });
}

// ---- memo and follow-up -----------------------------------------------------------------------

void RowMenu::memo()
{
    EMailDisp *m = focusedMail();
    if (!m)
        return;
    // Modal. The dialog gets only the mail id, and this list's row is not changed here.
    TFMailMemo dialog(m->MailID, m_list);
    dialog.exec();
}

void RowMenu::remind()
{
    EMailDisp *m = focusedMail();
    if (!m)
        return;
    TFRemind dialog(m->MailID, m_list);
    dialog.exec();
}

void RowMenu::remindOff()
{
    EMailDisp *m = focusedMail();
    if (!m)
        return;
    const qint64 id = m->MailID;
    // The id is copied so the lambda does not depend on the row. ClearRemind's false result,
    // meaning no action row, is not reported; only a thrown error is shown.
    shown(m_list, "BtnCancelRemindClick", [id] { ClearRemind(id); });
}

// ---- flags ------------------------------------------------------------------------------------

void RowMenu::setRead(int read)
{
    // Keyed by id so the per-shard callback can find each record again and patch it. Statuses 10,
    // 20 and 30 are left out of both the map and the id list.
    QHash<qint64, EMailDisp *> rows;
    QList<qint64> ids;
    for (const QModelIndex &i : m_list->view()->selectionModel()->selectedRows(0)) {
        EMailDisp *m = m_list->model()->mail(i);
        // Drafts, sent mail and group mail keep their state.
        if (!m || m->MailID <= 0 || m->MStatus == 10 || m->MStatus == 20 || m->MStatus == 30)
            continue;
        rows.insert(m->MailID, m);
        ids << m->MailID;
    }
    try {
        // The callback runs once per shard that succeeded. If the second of three shards throws,
        // the first shard's records are patched and the rest keep their old state.
        UpdateActions(QStringLiteral("\"MRead\" = $1"), {read}, ids, [&](const QList<qint64> &done) {
            for (qint64 id : done) {
                rows.value(id)->hasRead = read;
                m_list->model()->mailChanged(int(id));
            }
        });
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFLetterRoll.BtnNotReadClick --") + errorText(e));
    }
    // The recount runs after a failure too, because shards written before the failure did change.
    if (!ids.isEmpty())
        RecountAfterRead();
}

void RowMenu::togglePin(const QModelIndex &index)
{
    LetterRollModel *model = m_list->model();
    EMailDisp *m = model->mail(index.siblingAtColumn(0));
    if (!m || m->MailID <= 0)
        return;
    const int id = m->MailID;
    // A toggle: any non-zero MailTop unpins the row (0), and 0 pins it (1).
    const int top = m->MailTop != 0 ? 0 : 1;
    shown(m_list, "BtnTopClick", [&] {
        UpdateActions(QStringLiteral("\"MTop\" = $1"), {top}, {id});
        m->MailTop = top;
        // A pinned row goes to the pinned group. An unpinned row goes back to its date group,
        // which is worked out from its send date against the model's "now".
        const int group = top ? int(GroupPinned) : DateBounds(model->now()).groupOf(m->SendDate.date());
        // Checked before moveMail, because the move creates the group row when it is missing.
        const bool wasEmpty = !model->groupIndex(group).isValid();
        const QModelIndex moved = model->moveMail(id, group);
        model->mailChanged(id);
        // Tells every group row its caption changed, so group captions are drawn again after the
        // move.
        m_list->ShowListHeader();
        if (wasEmpty)
            m_list->view()->setExpanded(model->groupIndex(group), true);
        if (moved.isValid())
            m_list->view()->scrollTo(moved);
    });
}

void RowMenu::setColour()
{
    EMailDisp *m = focusedMail();
    if (!m)
        return;
    // Id and colour are copied before the modal dialog, because the row may be gone by the time it
    // closes.
    const int id = m->MailID;
    const int v = m->RowColor;
    // RowColor holds R | G << 8 | B << 16. For example, 0x0080FF gives red 0xFF, green 0x80 and
    // blue 0. A value of 0 or below starts the picker at white.
    const QColor initial = v > 0 ? QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF) : QColor(Qt::white);
    const QColor c = QColorDialog::getColor(initial, m_list, T(118, "设置颜色"), QColorDialog::DontUseNativeDialog);
    // Cancel gives an invalid colour, and nothing is written.
    if (!c.isValid())
        return;
    const int value = ColorValue(c.red(), c.green(), c.blue());
    shown(m_list, "BtnSetColorClick", [&] {
        UpdateActions(QStringLiteral("\"MColor\" = $1"), {value}, {id});
        // The list may have been reloaded while the dialog was open.
        if (EMailDisp *row = m_list->model()->mail(m_list->model()->indexOfMail(id))) {
            row->RowColor = value;
            m_list->model()->mailChanged(id);
        }
    });
}

void RowMenu::clearColour()
{
    EMailDisp *m = focusedMail();
    if (!m)
        return;
    shown(m_list, "BtnCancelColorClick", [&] {
        // With no values bound, the id list becomes $1 of the statement.
        UpdateActions(QStringLiteral("\"MColor\" = 0"), {}, {m->MailID});
        m->RowColor = 0;
        m_list->model()->mailChanged(m->MailID);
    });
}

void RowMenu::setLabel(int labelId)
{
    // The label goes to the rows selected in the list that is current now, which may be another
    // list control; this form is the fallback.
    auto *ctl = qobject_cast<IMailListCtl *>(vCurrList.data());
    if (!ctl)
        ctl = m_list;
    QList<qint64> ids;
    // SelectedRows also returns date groups, as MailID 0 or -1; the filter keeps real mails only.
    for (const EMailDisp &r : ctl->SelectedRows())
        if (r.MailID > 0)
            ids << r.MailID;
    shown(m_list, "LabItemClick", [&] {
        // A positive LID is written as is. The clear item's 0 writes NULL. The in-memory rows are
        // not changed here.
        if (labelId > 0)
            UpdateActions(QStringLiteral("\"MLabID\" = $1"), {labelId}, ids);
        else
            UpdateActions(QStringLiteral("\"MLabID\" = NULL"), {}, ids);
    });
}

void RowMenu::junk()
{
    QList<qint64> ids;
    for (const QModelIndex &i : m_list->view()->selectionModel()->selectedRows(0))
        if (EMailDisp *m = m_list->model()->mail(i); m && m->MailID > 0)
            ids << m->MailID;
    try {
        // Each shard that succeeded has its mails removed from the list at once. A later failing
        // shard leaves its rows in place.
        UpdateActions(QStringLiteral("\"MStatus\" = 40"), {}, ids, [this](const QList<qint64> &done) { m_list->RemoveMails(done); });
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFLetterRoll.BtnSetMailtrashClick --") + errorText(e));
    }
    // Group captions are redrawn once after the removals, whether or not all shards succeeded.
    if (!ids.isEmpty())
        m_list->ShowListHeader();
}

// ---- other modules ----------------------------------------------------------------------------

void RowMenu::moveTo()
{
    // Modal host form. The selection is not passed here.
    shown(m_list, "BtnMoveClick", [] { HostRegister()->ShowForm(QStringLiteral("movemailbox"), ShowFormModal, -1); });
}

void RowMenu::alwaysMove()
{
    shown(m_list, "BtnGuizeMoveClick", [] { HostRegister()->ShowForm(QStringLiteral("GuizeMoveFolder"), ShowFormModal, -1); });
}

// The same deletion the Delete key triggers through the list's event filter.
void RowMenu::remove() { DeleteSelectedMails(); }

void RowMenu::print()
{
    EMailDisp *m = focusedMail();
    if (!m)
        return;
    const QString id = QString::number(m->MailID);
    shown(m_list, "BtnPrintClick", [&] {
        // The display HTML is fetched again only when isDisplayex is false. The flag is reset
        // after every print, including one that failed.
        if (!isDisplayex) {
            CurrHtml.clear();
            FetchDisplayHtml();
        }
        QWidget *w = HostRegister()->ShowForm(QStringLiteral("mailprint"), ShowFormWindow, -1);
        // If the shown form does not implement IMailPrint, no mail is handed to it.
        if (auto *p = qobject_cast<IMailPrint *>(w))
            p->GetPrintMail(id);
    });
    isDisplayex = false;
}

// ---- files ------------------------------------------------------------------------------------

void RowMenu::exportMail()
{
    EMailDisp *m = focusedMail();
    if (!m)
        return;
    // Worked out before the dialog opens. It is "" when the row's names are not plain file names,
    // and then nothing is copied even after a file is chosen.
    const QString source = StoredFilePath(m->RecpopID, m->FileDate, m->FileGuid);
    QFileDialog dialog(m_list, T(125, "导出邮件"));
    dialog.setObjectName(QStringLiteral("ExportMailDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(QStringLiteral("*.eml"));
    dialog.setDefaultSuffix(QStringLiteral("eml"));
    // The suggested name comes from the subject. For example, "a/b?" becomes "a_b_.eml".
    dialog.selectFile(EmlFileName(m->Subject));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // The dialog asked before an existing file is replaced.
    if (!source.isEmpty())
        mt::reading::CopyOut(source, dialog.selectedFiles().constFirst(), true);
}

void RowMenu::editSubject()
{
    EMailDisp *m = focusedMail();
    if (!m)
        return;
    const int id = m->MailID;
    // The dialog starts with the current subject. The id is copied because the row may be gone
    // after exec().
    TFEditSubject dialog(m->Subject, m_list);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString text = dialog.subject();
    shown(m_list, "BtnEditSubjectClick", [&] {
        // The row is looked up again by id after the write, and it is patched only if it is still
        // in the list.
        UpdateSubject(id, text);
        if (EMailDisp *row = m_list->model()->mail(m_list->model()->indexOfMail(id))) {
            row->Subject = text;
            m_list->model()->mailChanged(id);
        }
    });
}

void RowMenu::showSource()
{
    EMailDisp *m = focusedMail();
    if (!m)
        return;
    // The QPointer becomes null if the viewer is destroyed during exec(), so the deleteLater below
    // is then skipped.
    QPointer<TFShowMailText> viewer = new TFShowMailText(m_list);
    viewer->popId = m->RecpopID;
    viewer->FolderData = m->FileDate;
    viewer->MailID = m->MailID;
    viewer->MailSubject = m->Subject;
    // The same path rule as export: "" when a name is not a plain file name.
    viewer->MailFilePath = StoredFilePath(m->RecpopID, m->FileDate, m->FileGuid);
    viewer->ShowMail();
    viewer->exec();
    // Closed by its buttons or by Esc alike, it goes.
    if (viewer)
        viewer->deleteLater();
}

} // namespace letterroll
