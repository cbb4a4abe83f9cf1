/*
 * A stand-alone reading window built on the reading pane, with a tool bar for reply, reply all,
 * forward, prior and next. Prior and next walk the rows of the current mail list, starting from
 * one persistent anchor index. GetDispMail and showListRow move that anchor. showListRow marks an
 * unread row as read in the model and in the database before it shows the mail. The window
 * restores its placement from layout.ini when it is created and saves it there on every close.
 * OpenMessageFile builds the same window without the tool bar, over an extracted message folder,
 * and the window is deleted together with its owner.
 */
#include "plugins/glance/GlanceEx.h"

#include "Public/core/Globals.h"
#include "Public/gui/WindowPlacement.h"
#include "Public/reading/ListRows.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <QCloseEvent>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

using namespace mt::reading;

namespace {

QString layoutIni() { return GetOptionDir() + QStringLiteral("layout.ini"); }

} // namespace

TFGlanceEx::TFGlanceEx(QWidget *parent) : TFGlance(parent)
{
    setObjectName(QStringLiteral("TFGlanceEx"));
    try {
        SetFormTag(this, OpenFormReading);
        setWindowFlag(Qt::Window, true);
        // Closing the window also deletes it, so nothing may keep its pointer past a close.
        setAttribute(Qt::WA_DeleteOnClose);
        setMinimumSize(800, 600);
        resize(1048, 650);
        m_bar = new QToolBar(this);
        m_bar->setObjectName(QStringLiteral("MainCust"));
        m_bar->setMovable(false);
        m_bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        const auto text = [](const char *key, const char *def) {
            return LangText(QStringLiteral("2004"), QString::fromLatin1(key), QString::fromUtf8(def));
        };
        m_bar->addAction(QIcon::fromTheme(QStringLiteral("mail-reply-sender")), text("300", "回复"), this, [this] { Answer(0); })
            ->setObjectName(QStringLiteral("Reply"));
        m_bar->addAction(QIcon::fromTheme(QStringLiteral("mail-reply-all")), text("301", "全部回复"), this, [this] { Answer(1); })
            ->setObjectName(QStringLiteral("ReplyAll"));
        m_bar->addAction(QIcon::fromTheme(QStringLiteral("mail-forward")), text("302", "转发"), this, [this] { Answer(2); })
            ->setObjectName(QStringLiteral("Forward"));
        auto *spacer = new QWidget(m_bar);
        spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        m_bar->addWidget(spacer);
        m_prior = m_bar->addAction(QIcon::fromTheme(QStringLiteral("go-up")), QStringLiteral("上一封"), this, [this] { ShowPrior(); });
        m_prior->setObjectName(QStringLiteral("BtnPrior"));
        m_next = m_bar->addAction(QIcon::fromTheme(QStringLiteral("go-down")), QStringLiteral("下一封"), this, [this] { ShowNext(); });
        m_next->setObjectName(QStringLiteral("BtnNext"));
        // The cast relies on the pane's own layout being a QVBoxLayout; index 0 puts the tool bar
        // above the quick reply box and the header.
        static_cast<QVBoxLayout *>(layout())->insertWidget(0, m_bar);

        // The geometry is stored as base64 text. A missing entry decodes to an empty array and
        // keeps the size set above.
        const QByteArray geo = QByteArray::fromBase64(ReadIniFile(layoutIni(), QStringLiteral("FGlanceEx"), QStringLiteral("Geometry")).toLatin1());
        if (!geo.isEmpty())
            restoreGeometry(geo);
        // On top for its first second, then an ordinary window.
        StayOnTopAtFirst(this, 1000);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFGlanceEx.FormCreate -- ") + QString::fromUtf8(e.what()));
    }
}

TFGlanceEx::~TFGlanceEx() = default;

void TFGlanceEx::closeEvent(QCloseEvent *event)
{
    // The placement is written on every close, before the pane's own close handling runs.
    WriteIniFile(layoutIni(), QStringLiteral("FGlanceEx"), QStringLiteral("Geometry"), QString::fromLatin1(saveGeometry().toBase64()));
    TFGlance::closeEvent(event);
}

void TFGlanceEx::ShowDispExMenu(int DispShow)
{
    // Only DispShow 1 hides prior and next; any other value leaves both buttons as they are.
    if (DispShow == 1) {
        m_prior->setVisible(false);
        m_next->setVisible(false);
    }
}

void TFGlanceEx::GetDispMail(const QModelIndex &Node)
{
    // Rows without a mail id (id not above 0) leave the anchor where it was but are still handed
    // to the pane.
    if (RowMailId(Node) > 0)
        m_anchor = Node.siblingAtColumn(0);
    TFGlance::GetDispMail(Node);
}

QModelIndex TFGlanceEx::shownRow(const QAbstractItemModel *model, qint64 mailId) const
{
    return FindMailRow(model, mailId, m_anchor);
}

bool TFGlanceEx::showListRow(const QModelIndex &row)
{
    QAbstractItemView *view = ListView(vCurrList.data());
    const qint64 id = RowMailId(row);
    // A row without a mail id changes nothing, so ShowNext and ShowPrior report false and go on to
    // no other row.
    if (id <= 0)
        return false;
    ListCurrNode = id;
    m_anchor = row.siblingAtColumn(0);
    const QModelIndex cell = row.siblingAtColumn(0);
    if (cell.data(HasReadRole).toInt() == 0) {
        // The index only gives a const model, so the cast is needed to flag the row as read in the
        // view at once.
        const_cast<QAbstractItemModel *>(cell.model())->setData(cell, 1, HasReadRole);
        // The table is picked by the last digit of the id: mail 1234 is updated in maction4.
        mt::db::execSql(QStringLiteral("UPDATE maction%1 SET \"MRead\" = 1 WHERE \"MailID\" = $1").arg(id % 10), {id});
        RecountAfterRead();
        if (view)
            view->viewport()->update();
    }
    // The pane's version is called directly, since the anchor has already been set above.
    TFGlance::GetDispMail(cell);
    return true;
}

bool TFGlanceEx::ShowNext()
{
    bool moved = false;
    try {
        QAbstractItemView *view = ListView(vCurrList.data());
        if (!view || !view->model())
            return false;
        const qint64 shown = dispMailId.toLongLong();
        // From the anchor itself onwards: the first mail that is not the one shown.
        for (QModelIndex i = shownRow(view->model(), ListCurrNode); i.isValid(); i = NextRowInOrder(i)) {
            const qint64 id = RowMailId(i);
            if (id > 0 && id != shown) {
                moved = showListRow(i);
                break;
            }
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFGlanceEx.GetNextNode -- ") + QString::fromUtf8(e.what()));
    }
    return moved;
}

bool TFGlanceEx::ShowPrior()
{
    bool moved = false;
    try {
        QAbstractItemView *view = ListView(vCurrList.data());
        if (!view || !view->model())
            return false;
        const qint64 shown = dispMailId.toLongLong();
        // The last mail before the shown one; the list's last mail when it no longer holds it.
        const QModelIndex at = shownRow(view->model(), shown);
        // When the list no longer holds the shown mail, the walk starts at the list's last row
        // itself, not the one before it.
        QModelIndex i = at.isValid() ? PriorRowInOrder(at) : LastRowInOrder(view->model());
        for (; i.isValid(); i = PriorRowInOrder(i))
            if (RowMailId(i) > 0) {
                moved = showListRow(i);
                break;
            }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFGlanceEx.GetPriorNode -- ") + QString::fromUtf8(e.what()));
    }
    return moved;
}

void TFGlanceEx::Answer(int tag)
{
    try {
        // Nothing is answered before a list row has been shown.
        if (ListCurrNode <= 0)
            return;
        const QString id = QString::number(ListCurrNode);
        // A compose form already open for this mail id stops a second one from opening.
        if (HostRegister()->FindOpenForm(id, OpenFormCompose))
            return;
        // The compose form quotes from CurrMailID and CurrHtml, so both are set for this mail
        // before the form opens.
        CurrMailID = dispMailId;
        CurrHtml.clear();
        GetDisplayHtml();
        // tag 1 gives mode 2, tag 2 gives mode 4, and any other value gives mode 1.
        const quint8 mode = tag == 1 ? 2 : tag == 2 ? 4 : 1;
        NewFormIntf<INewMail>(QStringLiteral("newmail"))->setMailMode(mode, id, this);
        hide();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFGlanceEx.dxBarLargeButton1Click -- ") + QString::fromUtf8(e.what()));
    }
}

TFGlanceEx *TFGlanceEx::OpenMessageFile(QWidget *owner, const QString &folder)
{
    // The window has no parent and lives on its own; the connection below only ends it together
    // with owner.
    auto *w = new TFGlanceEx(nullptr);
    if (owner)
        QObject::connect(owner, &QObject::destroyed, w, &QObject::deleteLater);
    // The tool bar and the extra menu items are hidden because they act on a list row or a stored
    // mail.
    w->m_bar->hide();
    w->SetFunctionMenuVisible(false);
    w->SetQuickReplyIconVisible(false);
    w->SetTrackingVisible(false);
    w->SetSaveAllVisible(false);
    // When the folder cannot be read, GetDispJson leaves the page blank. The subject for the title
    // is read from the same folder.
    w->GetDispJson(folder);
    const DispJson js = ReadDispJson(folder);
    w->setWindowTitle(js.subject);
    w->show();
    return w;
}

void TFGlance::OpenMessageFileWindow(const QString &folder)
{
    // This pane is the owner, so the window goes when the pane is destroyed.
    TFGlanceEx::OpenMessageFile(this, folder);
}
