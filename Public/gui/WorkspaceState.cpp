/*
 * Drives the workspace as a user would and reports what it shows, as JSON. WorkspaceCommand parses
 * a one-line command (a verb, then its argument) and acts on the live forms: it clicks tree nodes
 * and mail rows with mouse events, types with key events, chooses list entries, presses buttons,
 * triggers commands and closes windows. WorkspaceState reads the folder and customer trees, the
 * mail list, the reading pane, the alerts and the program's windows. DialogsState reads the
 * fields, checks, lists and labels of every other named window. Forms are found by name through
 * the host's form index into FCurrFrom, so a form that does not exist yields empty parts, not an
 * error.
 */
#include "Public/gui/WorkspaceState.h"

#include "Public/core/Globals.h"
#include "Public/frame/MailRecords.h"
#include "Public/gui/HostServices.h"
#include "Public/gui/MailListCtl.h"
#include "Public/tree/TreeRoles.h"
#include "platform/db/Db.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QMouseEvent>
#include <QHeaderView>
#include <QJsonArray>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTreeView>
#include <QUrl>
#include <QWindow>
#include <vector>

namespace {

// Caps only the "subjects" array; "rows" still counts every mail row.
constexpr int ListedRows = 10;

// Gives null when the name has no index or the index lies past the end of FCurrFrom.
QObject *LiveForm(THostServices &services, const QString &name)
{
    const int i = services.GetFormIndex(name);
    return i >= 0 && size_t(i) < FCurrFrom.size() ? FCurrFrom[size_t(i)].data() : nullptr;
}

// The first item view among the form's descendants, or null for a null form; when a form holds
// several views, findChild decides which one is used.
QAbstractItemView *FirstView(QObject *form)
{
    return form ? form->findChild<QAbstractItemView *>() : nullptr;
}

// Walks the tree depth first, appending each node before its children, with depth 0 at the top.
// The count comes from CountRole, else from a MailTree's MsgCount, else from a trailing "(n)"
// split off the caption. For example, "Inbox (12)" with no count becomes caption "Inbox" and count
// "(12)", parentheses kept.
void TreeNodes(const QAbstractItemModel *m, const QModelIndex &parent, int depth, QJsonArray &out)
{
    // Static, so the pattern is compiled once; the lazy first group and the \s* keep the space
    // before the count out of the caption.
    static const QRegularExpression countSuffix(QStringLiteral("^(.*?)\\s*(\\(\\d+\\))$"));
    for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex ix = m->index(r, 0, parent);
        QString caption = ix.data(Qt::DisplayRole).toString();
        QString count = ix.data(mt::tree::CountRole).toString();
        const QVariant node = ix.data(Qt::UserRole);
        if (count.isEmpty() && node.canConvert<MailTree>())
            count = node.value<MailTree>().MsgCount;
        if (count.isEmpty()) {
            const QRegularExpressionMatch mt = countSuffix.match(caption);
            if (mt.hasMatch()) {
                caption = mt.captured(1);
                count = mt.captured(2);
            }
        }
        out.append(QJsonObject{{QStringLiteral("caption"), caption},
                               {QStringLiteral("count"), count},
                               {QStringLiteral("depth"), depth}});
        TreeNodes(m, ix, depth + 1, out);
    }
}

// Looks for the column by its header text. Without a match it falls back to column 3, or to the
// last column when there are fewer than four: 3 columns give 2, and 0 columns give 0.
int SubjectColumn(const QAbstractItemModel *m)
{
    for (int c = 0; c < m->columnCount(); ++c)
        if (m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == QStringLiteral("主题"))
            return c;
    return std::min(3, std::max(0, m->columnCount() - 1));
}

// Returns an empty object when there is no view or model, so "rows" is then absent rather than 0.
QJsonObject ListState(QAbstractItemView *view)
{
    QJsonObject o;
    if (!view || !view->model())
        return o;
    const QAbstractItemModel *m = view->model();
    const int col = SubjectColumn(m);
    bool nested = false;
    // The list counts as grouped as soon as one top row has children, and the scan stops at that
    // row.
    for (int r = 0; r < m->rowCount() && !nested; ++r)
        nested = m->rowCount(m->index(r, 0)) > 0;
    int rows = 0;
    QJsonArray subjects, groups;
    // Flat: every top row is a mail. Grouped: top rows with children are groups and only their
    // children count, and childless top rows are skipped. Groups A(3), B(0) and C(9) give rows 12,
    // groups ["A","C"], and subjects that are A's 3 then the first 7 of C.
    for (int r = 0; r < m->rowCount(); ++r) {
        const QModelIndex top = m->index(r, 0);
        if (!nested) {
            ++rows;
            if (subjects.size() < ListedRows)
                subjects.append(m->index(r, col).data().toString());
            continue;
        }
        const int children = m->rowCount(top);
        if (children == 0)
            continue;
        groups.append(top.data().toString());
        rows += children;
        for (int c = 0; c < children && subjects.size() < ListedRows; ++c)
            subjects.append(m->index(c, col, top).data().toString());
    }
    o.insert(QStringLiteral("rows"), rows);
    o.insert(QStringLiteral("groups"), groups);
    o.insert(QStringLiteral("subjects"), subjects);
    return o;
}

// Only a positive integer id is looked up. The table is picked by shardTable from the id, and the
// id is bound as $1. A missing row or any exception gives an empty string.
QString MailSubject(const QString &mailId)
{
    bool ok = false;
    const qint64 id = mailId.toLongLong(&ok);
    if (!ok || id <= 0)
        return {};
    try {
        mt::db::Connection conn;
        const mt::db::Result r = conn.exec(
            QStringLiteral("SELECT \"MSubject\" FROM ") + mt::db::shardTable(QStringLiteral("mail"), id) + QStringLiteral(" WHERE \"MailID\"=$1"),
            {id});
        return r.rowCount() ? r.text(0, QStringLiteral("MSubject")) : QString();
    } catch (...) {
        return {};
    }
}

// What the marketing console says in place of its page, when it says something.
QString MarketingNotice(QObject *form)
{
    // A form without a child named "Notice", or with that label hidden, gives an empty string.
    auto *notice = form ? form->findChild<QLabel *>(QStringLiteral("Notice")) : nullptr;
    return notice && notice->isVisible() ? notice->text() : QString();
}

// The tree's rows in the order of the state's "nodes".
void TreeIndexes(const QAbstractItemModel *m, const QModelIndex &parent, std::vector<QModelIndex> &out)
{
    // Same preorder as TreeNodes, so "click-node n" hits the nth entry of the state's "nodes".
    for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex ix = m->index(r, 0, parent);
        out.push_back(ix);
        TreeIndexes(m, ix, out);
    }
}

// The list's mail rows in shown order (a date group's mails after it).
QModelIndex MailRow(const QAbstractItemModel *m, int n)
{
    // A childless top row counts as one mail, while a group row itself is not counted. With rows
    // [X, G(2 children)], n=0 gives X, n=1 and n=2 give G's two children, and n=3 runs out and
    // returns an invalid index.
    for (int r = 0; r < m->rowCount(); ++r) {
        const QModelIndex top = m->index(r, 0);
        const int children = m->rowCount(top);
        if (children == 0) {
            if (n-- == 0)
                return top;
            continue;
        }
        if (n < children)
            return m->index(n, 0, top);
        n -= children;
    }
    return {};
}

// A left click as the mouse makes it: press and release on the row's middle.
bool Click(QAbstractItemView *view, const QModelIndex &ix)
{
    if (!ix.isValid())
        return false;
    // A collapsed parent would leave the child without a visual rectangle, so it is expanded
    // first.
    if (ix.parent().isValid())
        if (auto *tree = qobject_cast<QTreeView *>(view))
            tree->expand(ix.parent());
    // Scrolls first, so the centre point lies inside the viewport when the events arrive.
    view->scrollTo(ix);
    const QRect r = view->visualRect(ix);
    if (!r.isValid())
        return false;
    QWidget *vp = view->viewport();
    const QPointF p = r.center();
    const QPointF g = vp->mapToGlobal(p);
    // The events are sent synchronously to the viewport, as a view expects them. The press reports
    // the left button held; the release reports no buttons held, as a real release does.
    QMouseEvent press(QEvent::MouseButtonPress, p, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, p, g, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &release);
    return true;
}

// The windows a user can reach now: a modal one alone when there is one, else every
// visible top-level window.
QList<QWidget *> InputWindows()
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return {modal};
    QList<QWidget *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            out << w;
    return out;
}

template <class W>
W *VisibleChild(const QString &name)
{
    // Windows are searched in topLevelWidgets order, and the first match wins. A top-level window
    // matches itself by class and name; below it, only visible descendants count. While a modal
    // dialog is up, only that dialog's widgets are searched.
    for (QWidget *top : InputWindows()) {
        if (auto *self = qobject_cast<W *>(top); self && top->objectName() == name)
            return self;
        for (W *w : top->findChildren<W *>(name))
            if (w->isVisible())
                return w;
    }
    return nullptr;
}

// Typing as the keyboard does it: everything selected, then one key per character.
bool TypeInto(QWidget *w, const QString &text)
{
    // Focus and select-all make the first typed character replace the old text. For empty text, a
    // Delete key clears the selection instead.
    w->setFocus(Qt::OtherFocusReason);
    if (auto *e = qobject_cast<QLineEdit *>(w))
        e->selectAll();
    else if (auto *p = qobject_cast<QPlainTextEdit *>(w))
        p->selectAll();
    if (text.isEmpty()) {
        QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(w, &del);
    }
    // Each event carries key 0 and the character as its text, so the editor inserts the character
    // as typed, and any character can be sent without a key code.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
    return true;
}

} // namespace

// The verb is the first space-separated word and the argument is the rest, trimmed. "type Subject
// Hello world" gives verb "type", name "Subject" and text "Hello world". Every failure returns
// false and, when error is given, sets the reason there; an unknown verb fails too.
bool WorkspaceCommand(THostServices &services, QWidget *window, const QString &command, QString *error)
{
    const QString verb = command.section(QLatin1Char(' '), 0, 0);
    const QString arg = command.section(QLatin1Char(' '), 1).trimmed();
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    bool ok = false;
    // Parsed for every verb, but used only by the click verbs, which fail on a non-number or a
    // negative number.
    const int n = arg.toInt(&ok);
    if (verb == QLatin1String("click-node") || verb == QLatin1String("click-customer") || verb == QLatin1String("click-row")) {
        // Both tree verbs number nodes in preorder; only "click-row" numbers mail rows.
        const bool node = verb != QLatin1String("click-row");
        const QString form = verb == QLatin1String("click-node")       ? QStringLiteral("FolderGrove")
                             : verb == QLatin1String("click-customer") ? QStringLiteral("ClientGrove")
                                                                       : QStringLiteral("LetterRoll");
        QAbstractItemView *v = FirstView(LiveForm(services, form));
        if (!v || !v->model() || !ok || n < 0)
            return fail(QStringLiteral("no view or no number"));
        QModelIndex ix;
        if (node) {
            std::vector<QModelIndex> all;
            TreeIndexes(v->model(), QModelIndex(), all);
            // A number past the last node leaves ix invalid, so Click fails and the reason names
            // the row.
            if (size_t(n) < all.size())
                ix = all[size_t(n)];
        } else {
            ix = MailRow(v->model(), n);
            // A person clicks the subject; the icon columns before it toggle read state.
            if (ix.isValid() && v->model()->columnCount(ix.parent()) > 3)
                ix = ix.siblingAtColumn(3);
        }
        // fail returns false, so a failed click still gives false, now with its reason set.
        return Click(v, ix) || fail(QStringLiteral("no row %1").arg(n));
    }
    if (verb == QLatin1String("type") || verb == QLatin1String("choose")) {
        const QString name = arg.section(QLatin1Char(' '), 0, 0);
        const QString text = arg.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("choose")) {
            auto *box = VisibleChild<QComboBox>(name);
            // findText matches the whole text exactly, case included. A box that is missing,
            // disabled or lacks the entry fails without changing anything.
            const int i = box ? box->findText(text) : -1;
            if (!box || !box->isEnabled() || i < 0)
                return fail(QStringLiteral("no list box %1 with %2").arg(name, text));
            box->setCurrentIndex(i);
            // The signal of a choice made by the user, which programmatic changes lack.
            QMetaObject::invokeMethod(box, "activated", Q_ARG(int, i));
            return true;
        }
        // Line edits are tried before plain text editors of the same name. Only the first visible
        // match of each kind is checked, so a disabled first match fails even when a later one
        // would take text.
        if (auto *e = VisibleChild<QLineEdit>(name); e && e->isEnabled() && !e->isReadOnly())
            return TypeInto(e, text);
        if (auto *p = VisibleChild<QPlainTextEdit>(name); p && p->isEnabled() && !p->isReadOnly())
            return TypeInto(p, text);
        return fail(QStringLiteral("no box for typing ") + name);
    }
    if (verb == QLatin1String("press")) {
        // Found among the windows that take input now, so a modal dialog's buttons are reachable.
        auto *b = VisibleChild<QAbstractButton>(arg);
        if (!b || !b->isEnabled())
            return fail(QStringLiteral("no button ") + arg);
        // Pressed from the event loop, not from here: a dialog the button opens runs its
        // own loop, in which the next lines are done.
        QMetaObject::invokeMethod(b, &QAbstractButton::click, Qt::QueuedConnection);
        return true;
    }
    if (verb == QLatin1String("click-button")) {
        // Unlike "press", this searches only under the given window, hidden buttons included. It
        // clicks synchronously, so a dialog the button opens runs before this returns.
        auto *b = window ? window->findChild<QAbstractButton *>(arg) : nullptr;
        if (!b || !b->isEnabled())
            return fail(QStringLiteral("no button ") + arg);
        b->click();
        return true;
    }
    if (verb == QLatin1String("trigger")) {
        // "trigger NAME": a menu command of the main window, as the user picks it.
        auto *a = window ? window->findChild<QAction *>(arg) : nullptr;
        if (!a || !a->isEnabled())
            return fail(QStringLiteral("no command ") + arg);
        a->trigger();
        return true;
    }
    // The given window is never closed, and the command succeeds even when no window has that
    // name.
    if (verb == QLatin1String("close-window")) {
        // Closes the shown windows of that name, as their close box does.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w != window && w->isVisible() && w->objectName() == arg)
                w->close();
        return true;
    }
    return fail(QStringLiteral("unknown command ") + verb);
}

// Builds the workspace snapshot. A form that does not exist leaves its part empty, or its flag
// false, so the same keys can be read after any layout.
QJsonObject WorkspaceState(THostServices &services)
{
    QJsonObject tree;
    if (QAbstractItemView *v = FirstView(LiveForm(services, QStringLiteral("FolderGrove"))); v && v->model()) {
        QJsonArray nodes;
        TreeNodes(v->model(), QModelIndex(), 0, nodes);
        tree.insert(QStringLiteral("nodes"), nodes);
        // The display text of the current index, or an empty string when nothing is current.
        tree.insert(QStringLiteral("focused"), v->currentIndex().data().toString());
    }
    QJsonArray customers;
    if (QAbstractItemView *v = FirstView(LiveForm(services, QStringLiteral("ClientGrove"))); v && v->model())
        TreeNodes(v->model(), QModelIndex(), 0, customers);

    QJsonObject list = ListState(FirstView(LiveForm(services, QStringLiteral("LetterRoll"))));
    // The focused mail comes from the current list only when it implements IMailListCtl and
    // reports a focused row; otherwise "focused" is absent.
    if (auto *ctl = qobject_cast<IMailListCtl *>(vCurrList.data())) {
        EMailDisp row;
        if (ctl->FocusedRow(row))
            list.insert(QStringLiteral("focused"), QJsonObject{{QStringLiteral("mailId"), QString::number(row.MailID)},
                                                               {QStringLiteral("subject"), row.Subject}});
    }

    // The pane's header shows the subject; a pane without one (a stand-in) has it read
    // from the store, once per mail.
    QObject *glance = LiveForm(services, QStringLiteral("Glance"));
    // "docked" says only that the form exists, not that it is visible; visibility is in
    // workspace.pane.
    QJsonObject pane{{QStringLiteral("docked"), glance != nullptr}, {QStringLiteral("mailId"), CurrMailID}};
    if (auto *subject = glance ? glance->findChild<QLabel *>(QStringLiteral("Subject")) : nullptr) {
        pane.insert(QStringLiteral("subject"), subject->text());
    } else {
        // Static and shared by all calls, so the store is read only when CurrMailID differs from
        // the last id read.
        static QString lastId, lastSubject;
        if (CurrMailID != lastId) {
            lastId = CurrMailID;
            lastSubject = MailSubject(lastId);
        }
        pane.insert(QStringLiteral("subject"), lastSubject);
    }
    // The page the browser shows, whether it is still loading, and whether the engine's
    // render widget has arrived in the view (it becomes the view's focus proxy).
    if (QObject *browser = glance ? glance->findChild<QObject *>(QStringLiteral("Browser")) : nullptr) {
        const auto *view = qobject_cast<QWidget *>(browser);
        // "drawn" is true once the view has a focus proxy. "loading" comes from the first child
        // that inherits QWebEnginePage and is absent when there is none.
        QJsonObject page{{QStringLiteral("url"), browser->property("url").toUrl().toString()},
                         {QStringLiteral("drawn"), view && view->focusProxy() != nullptr}};
        for (QObject *child : browser->findChildren<QObject *>())
            if (child->inherits("QWebEnginePage")) {
                page.insert(QStringLiteral("loading"), child->property("loading").toBool());
                break;
            }
        pane.insert(QStringLiteral("page"), page);
    }

    QJsonArray alerts;
    for (const THostServices::Alert &a : services.Alerts())
        alerts.append(QJsonObject{{QStringLiteral("caption"), a.caption}, {QStringLiteral("subject"), a.subject}});

    // What of the workspace a person sees: the docked tree, list and pane.
    const auto shown = [&services](const char *name) {
        auto *w = qobject_cast<QWidget *>(LiveForm(services, QLatin1String(name)));
        return w && w->isVisible();
    };
    // The mail search box, whole inside the main window.
    const auto searchShown = [&services] {
        // False when the form or its "PanelQueryTools" child is missing or hidden.
        auto *helm = qobject_cast<QWidget *>(LiveForm(services, QStringLiteral("Helm")));
        QWidget *box = helm ? helm->findChild<QWidget *>(QStringLiteral("PanelQueryTools")) : nullptr;
        if (!box || !box->isVisible())
            return false;
        // The box's rectangle, mapped into its window, must lie wholly inside the window. A box
        // 200 wide at x 700 in a window 800 wide reaches 900 and gives false.
        return box->window()->rect().contains(QRect(box->mapTo(box->window(), QPoint(0, 0)), box->size()));
    };
    // "customerCard" holds the card's window title only while the card is shown, else an empty
    // string.
    const QJsonObject workspace{{QStringLiteral("helm"), shown("Helm")},
                                {QStringLiteral("search"), searchShown()},
                                {QStringLiteral("tree"), shown("FolderGrove")},
                                {QStringLiteral("list"), shown("LetterRoll")},
                                {QStringLiteral("pane"), shown("Glance")},
                                {QStringLiteral("customerTree"), shown("ClientGrove")},
                                {QStringLiteral("customerList"), shown("MailClientRoll")},
                                {QStringLiteral("customerPage"), shown("clienthelm")},
                                {QStringLiteral("attachmentPage"), shown("satchel")},
                                {QStringLiteral("marketingPage"), shown("Marketing")},
                                {QStringLiteral("marketingNotice"), MarketingNotice(LiveForm(services, QStringLiteral("Marketing")))},
                                {QStringLiteral("customerCard"), shown("ClientCard") ? qobject_cast<QWidget *>(LiveForm(services, QStringLiteral("ClientCard")))->windowTitle() : QString()}};
    // The program's windows besides the main one, hidden ones too: a window left behind
    // shows here.
    QJsonArray windows;
    // Only windows derived from TFBasefrom are listed, the main window excepted.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("TFBasefrom") && w->objectName() != QLatin1String("TFrmMain"))
        {
            const QRect frame = w->frameGeometry();
            // A window with no screen gets an empty area, which contains no frame, so "onScreen"
            // is false.
            const QRect area = w->screen() ? w->screen()->availableGeometry() : QRect();
            windows.append(QJsonObject{{QStringLiteral("name"), w->objectName()},
                                       {QStringLiteral("title"), w->windowTitle()},
                                       {QStringLiteral("visible"), w->isVisible()},
                                       {QStringLiteral("frame"), QJsonArray{frame.x(), frame.y(), frame.width(), frame.height()}},
                                       {QStringLiteral("onScreen"), area.contains(frame)}});
        }

    return QJsonObject{{QStringLiteral("workspace"), workspace},
                       {QStringLiteral("windows"), windows},
                       {QStringLiteral("tree"), tree},
                       {QStringLiteral("customers"), customers},
                       {QStringLiteral("list"), list},
                       {QStringLiteral("pane"), pane},
                       {QStringLiteral("alerts"), alerts}};
}

// Lists each visible top-level window with a name, except main. Within one window a later widget
// with a name already used replaces the earlier entry.
QJsonArray DialogsState(QWidget *main)
{
    QJsonArray out;
    QWidget *modal = QApplication::activeModalWidget();
    for (QWidget *top : QApplication::topLevelWidgets()) {
        // Unnamed windows are skipped, so menus and tips without a name never appear.
        if (top == main || !top->isVisible() || top->objectName().isEmpty())
            continue;
        QJsonObject fields, checks, lists, labels;
        for (QLineEdit *e : top->findChildren<QLineEdit *>()) {
            if (e->objectName().isEmpty() || !e->isVisible())
                continue;
            // What a password box holds never leaves it.
            fields.insert(e->objectName(), e->echoMode() == QLineEdit::Normal ? QJsonValue(e->text())
                                                                              : QJsonValue(!e->text().isEmpty()));
        }
        // Only named, visible widgets are read; unnamed ones cannot be addressed by "type",
        // "choose" or "press".
        for (QCheckBox *c : top->findChildren<QCheckBox *>())
            if (!c->objectName().isEmpty() && c->isVisible())
                checks.insert(c->objectName(), c->isChecked());
        for (QComboBox *c : top->findChildren<QComboBox *>())
            if (!c->objectName().isEmpty() && c->isVisible())
                lists.insert(c->objectName(), c->currentText());
        // Names starting with "qt_" belong to Qt's own parts of a window and are left out.
        for (QLabel *l : top->findChildren<QLabel *>())
            if (!l->objectName().isEmpty() && !l->objectName().startsWith(QLatin1String("qt_")) && l->isVisible())
                labels.insert(l->objectName(), l->text());
        // Where each named box lies in its window, to click it on a real display; a text
        // editor of its own (the compose body) says its text through "shownText".
        QJsonObject places;
        // Runs after the line edits are read, since a place is recorded only for a widget already
        // in "fields" or for one with "shownText". A "shownText" value replaces a line edit's
        // entry of the same name.
        for (QWidget *w : top->findChildren<QWidget *>()) {
            if (w->objectName().isEmpty() || !w->isVisible())
                continue;
            const QVariant shown = w->property("shownText");
            if (shown.isValid())
                fields.insert(w->objectName(), shown.toString());
            if (shown.isValid() || fields.contains(w->objectName())) {
                // The origin is relative to the window's own top left, not to the screen.
                const QPoint at = w->mapTo(top, QPoint(0, 0));
                places.insert(w->objectName(), QJsonArray{at.x(), at.y(), w->width(), w->height()});
            }
        }
        bool busy = false;
        // A visible bar with a maximum of 0 is Qt's busy indicator; one is enough to make the
        // window busy.
        for (QProgressBar *p : top->findChildren<QProgressBar *>())
            busy = busy || (p->isVisible() && p->maximum() == 0);
        // "modal" is true only for the window Qt names as the active modal widget, not for every
        // modal window shown.
        out.append(QJsonObject{{QStringLiteral("name"), top->objectName()},
                               {QStringLiteral("title"), top->windowTitle()},
                               {QStringLiteral("modal"), top == modal},
                               // Owned by the main window (kept over it) and the window with the focus.
                               {QStringLiteral("ownedByMain"), top->parentWidget() == main},
                               {QStringLiteral("active"), top->isActiveWindow()},
                               {QStringLiteral("fields"), fields},
                               {QStringLiteral("places"), places},
                               // The native window: the same id a desktop's tools name it by.
                               {QStringLiteral("windowId"), top->windowHandle() ? QString::number(top->windowHandle()->winId()) : QString()},
                               {QStringLiteral("checks"), checks},
                               {QStringLiteral("lists"), lists},
                               {QStringLiteral("labels"), labels},
                               {QStringLiteral("busy"), busy}});
    }
    return out;
}
