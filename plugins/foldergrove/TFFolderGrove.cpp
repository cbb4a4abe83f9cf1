// The form itself: its tree view and count timer, what each variant does when shown, and
// the drag and key events of the tree.
#include "plugins/foldergrove/TFFolderGrove.h"

#include "Public/core/Globals.h"
#include "Public/gui/CountDelegate.h"
#include "Public/gui/MailDrag.h"
#include "Public/core/uQvunit.h"
#include "platform/win/WorkerPool.h"

#include <QDragMoveEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

using namespace mt::tree;

TFFolderGrove::TFFolderGrove(QWidget *parent) : TFBasefrom(parent)
{
    setObjectName(QStringLiteral("TFFolderGrove"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    m_model = new QStandardItemModel(this);
    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("BoxTree"));
    m_tree->setModel(m_model);
    m_tree->setHeaderHidden(true);
    // The delegate draws the count text that each item holds under the count role.
    m_tree->setItemDelegate(new TCountDelegate(m_tree));
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->setUniformRowHeights(true);
    // The tree itself is filtered only for Backspace; drag events are caught on its viewport.
    m_tree->installEventFilter(this);
    // Mail rows dragged from the list are dropped here (the tree itself drags nothing).
    m_tree->setDragDropMode(QAbstractItemView::DropOnly);
    m_tree->setAcceptDrops(true);
    // Item views receive drag events on their viewport, so the viewport must accept drops and is
    // filtered as well.
    m_tree->viewport()->setAcceptDrops(true);
    m_tree->viewport()->installEventFilter(this);
    lay->addWidget(m_tree);
    // currentChanged loads the list for both mouse and keyboard moves; clicked only reloads a box
    // after a query replaced its list.
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this, &TFFolderGrove::NodeChanged);
    connect(m_tree, &QTreeView::clicked, this, &TFFolderGrove::TreeClicked);
    connect(m_tree, &QWidget::customContextMenuRequested, this, &TFFolderGrove::ShowMenu);

    // A whole load asks for dozens of counts at once: they are gathered for 150 ms and
    // answered by one statement.
    m_countTimer = new QTimer(this);
    // Single shot, so one batch of queued requests fires PostCounts once.
    m_countTimer->setSingleShot(true);
    m_countTimer->setInterval(150);
    connect(m_countTimer, &QTimer::timeout, this, &TFFolderGrove::PostCounts);
    FormCreate();
}

TFFolderGrove::~TFFolderGrove()
{
    // Pending jobs of this form are cancelled first; the wait (limited to 10000) then lets running
    // ones end before the form's members go away.
    mt::WorkerPool::instance().cancel(this);
    mt::WorkerPool::instance().waitIdle(this, 10000);
}

void TFFolderGrove::FormCreate()
{
    TFBasefrom::FormCreate();
    // The chooser flag is reset on each create and is not kept from an earlier use.
    m_isMainBoxList = false;
    m_captions = TreeCaptions::FromLanguage();
}

QString TFFolderGrove::Text(int key, const QString &def) const
{
    return LangText(QStringLiteral("2002"), QString::number(key), def);
}

void TFFolderGrove::FormShow()
{
    TFBasefrom::FormShow();
    // Set before any load starts: NodeChanged and TreeClicked return while it is true, so filling
    // the model loads no list. An unknown tag clears it again.
    m_loadTreeOK = true;
    switch (FormTag(this)) {
    case 0:
        vMBox = m_tree;
        vCurrBox = m_tree;
        StartMainLoad();
        break;
    case 1:
        vCustBox = m_tree; // empty until the customer view names a customer
        break;
    case 10: {
        // The global is copied and then cleared, so a later show without a new customer does not
        // reload the old one.
        const QString cust = ClientGroveTag10CustId;
        ClientGroveTag10CustId.clear();
        GetClientGrove(cust);
        break;
    }
    case 20:
        StartMainLoad();
        break;
    default:
        m_loadTreeOK = false;
    }
}

bool TFFolderGrove::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_tree->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter: {
            auto *e = static_cast<QDragEnterEvent *>(event);
            const int tag = FormTag(this);
            // Only the main tree (0) and the customer tree (1) take mail drags; the contact dialog
            // and the chooser ignore them.
            if (e->mimeData()->hasFormat(mt::gui::MailIdsMimeType()) && (tag == 0 || tag == 1))
                e->acceptProposedAction();
            else
                e->ignore();
            // Returning true keeps the view's own drag handling out.
            return true;
        }
        case QEvent::DragMove: {
            auto *e = static_cast<QDragMoveEvent *>(event);
            const QPoint pos = e->position().toPoint();
            const bool take = e->mimeData()->hasFormat(mt::gui::MailIdsMimeType()) && AcceptsDropAt(pos);
            if (take)
                e->acceptProposedAction();
            else
                e->ignore();
            // The node that would take the mails shows selected; the focused node (the box
            // the list shows) stays current.
            m_tree->selectionModel()->select(take ? m_tree->indexAt(pos) : m_tree->currentIndex(), QItemSelectionModel::ClearAndSelect);
            return true;
        }
        case QEvent::DragLeave:
            m_tree->selectionModel()->select(m_tree->currentIndex(), QItemSelectionModel::ClearAndSelect);
            return true;
        case QEvent::Drop:
            // The selection is restored before DropEvent runs, so a refused or failed drop leaves
            // the tree showing the focused box.
            m_tree->selectionModel()->select(m_tree->currentIndex(), QItemSelectionModel::ClearAndSelect);
            return DropEvent(event);
        default:
            break;
        }
    }
    // Backspace is swallowed before the tree view can handle it.
    if (watched == m_tree && event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Backspace)
        return true;
    return TFBasefrom::eventFilter(watched, event);
}

void TFFolderGrove::Warn(int textKey, const QString &textDef, int titleKey, const QString &titleDef)
{
    // Title and text come from language section 2002, with the given defaults.
    QMessageBox::warning(this, Text(titleKey, titleDef), Text(textKey, textDef));
}
