/*
 * The customer card: a details page with text fields, three drop-downs filled from the database, a
 * contacts grid, a colour and a 常用 choice, plus a follow-up tab and a files tab. The interface
 * calls all lead to LoadCard, which reads a CardData into m_card; FillForm then copies m_card into
 * the widgets. GatherForm copies the widgets back into m_card, and every action that changes
 * contacts or saves calls it first, because FillGrid rebuilds the grid from m_card alone.
 * m_loaddata marks filling done by code, so GroupingChanged flags only user edits, and Save uses
 * that flag to reload the ClientGrove tree. TFClientCardEx is the same card as a window of its own
 * with form tag 1, so its Cancel closes it.
 */
#include "plugins/clientcard/TFClientCard.h"

#include "Public/core/Globals.h"
#include "Public/core/LogGuard.h"
#include "Public/frame/MailRecords.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "Public/customers/gui/FollowUpPanel.h"
#include "Public/gui/TFELetterRoll.h"
#include "plugins/clientcard/CustomerFiles.h"
#include "plugins/clientcard/CustomerFilesTab.h"
#include "platform/db/Db.h"

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QStyle>
#include <QStyleOption>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

using namespace mt::customers;

namespace {

// Each contact row keeps its hidden values on the name cell under these roles, so GatherForm can
// rebuild a ContactRow from the model alone. ColCount matches the seven header labels and the
// seven texts FillGrid puts in each row.
constexpr int RoleLinkId = Qt::UserRole + 1;
constexpr int RoleSortId = Qt::UserRole + 2;
constexpr int RoleColor = Qt::UserRole + 3;
constexpr int RoleStatus = Qt::UserRole + 4;
constexpr int ColName = 0, ColEmail = 1, ColCount = 7;

// A customer without a name yet (a new card) has a title without a dangling dash.
QString CardTitle(const QString &name)
{
    // With the default texts, name "  Acme " gives "Acme - 客户信息", and a blank name gives "新建客户 -
    // 客户信息".
    const QString caption = CardText(510, QStringLiteral("客户信息"));
    return name.trimmed().isEmpty() ? CardText(511, QStringLiteral("新建客户")) + QStringLiteral(" - ") + caption
                                    : name.trimmed() + QStringLiteral(" - ") + caption;
}

// A drop-down that re-reads its rows whenever it opens, so new base data is offered at once.
class LookupCombo : public QComboBox
{
public:
    using Loader = std::function<std::vector<std::pair<qint64, QString>>()>;
    // The loader returns (id, text) pairs. It runs on every Reload, so each opening of the list
    // queries again.
    LookupCombo(const QString &name, Loader loader, QWidget *parent) : QComboBox(parent), m_loader(std::move(loader))
    {
        setObjectName(name);
    }
    // The chosen id survives a reload. If the loader throws, the error is logged and the old rows
    // and choice stay. Row 0 is always a blank entry with no data, and it means "no value".
    // Signals are blocked, so clearing and refilling never emits currentIndexChanged and so never
    // counts as a grouping edit.
    void Reload()
    {
        const QVariant keep = currentData();
        std::vector<std::pair<qint64, QString>> rows;
        try {
            rows = m_loader();
        } catch (const std::exception &e) {
            wLog(QStringLiteral("TFClientCard.") + objectName() + QStringLiteral(" --") + QString::fromUtf8(e.what()));
            return;
        }
        const QSignalBlocker block(this);
        clear();
        addItem(QString(), QVariant());
        for (const auto &[id, text] : rows)
            addItem(text, id);
        SetId(keep.isValid() ? std::optional<qint64>(keep.toLongLong()) : std::nullopt);
    }
    void SetId(std::optional<qint64> id)
    {
        // An empty id selects the blank row. An id missing from the rows makes findData return -1,
        // which also falls to row 0. For example, SetId(5) when no row has id 5 gives the blank
        // entry.
        const int i = id ? findData(*id) : 0;
        setCurrentIndex(i < 0 ? 0 : i);
    }
    std::optional<qint64> Id() const
    {
        const QVariant v = currentData();
        // The blank row's data is an invalid QVariant, so choosing it yields nullopt.
        return v.isValid() ? std::optional<qint64>(v.toLongLong()) : std::nullopt;
    }
    void showPopup() override
    {
        Reload();
        QComboBox::showPopup();
    }

private:
    Loader m_loader;
};

// Each loader call opens its own Connection, runs the fixed SQL and reads the two named columns of
// every row. The id is read with toInt and then widened to qint64.
LookupCombo::Loader Lookup(const QString &sql, const QString &idCol, const QString &textCol)
{
    return [sql, idCol, textCol] {
        mt::db::Connection conn;
        const mt::db::Result r = conn.exec(sql);
        std::vector<std::pair<qint64, QString>> out;
        for (int i = 0; i < r.rowCount(); ++i)
            out.emplace_back(r.toInt(i, idCol), r.text(i, textCol));
        return out;
    };
}

// The 邮箱 cell: its text and an edit button at the right end that opens the address list editor.
class AddressCellDelegate : public QStyledItemDelegate
{
public:
    // edit receives the model row whose button was clicked.
    AddressCellDelegate(std::function<void(int row)> edit, QObject *parent) : QStyledItemDelegate(parent), m_edit(std::move(edit)) {}

    static QRect ButtonRect(const QRect &cell)
    {
        // The button is as wide as the cell is high plus 4, but never wider than the cell, and it
        // sits flush right. For a cell at x 0 that is 200 wide and 22 high, w is 26 and the button
        // spans x 174 to 199.
        const int w = std::min(cell.height() + 4, cell.width());
        return QRect(cell.right() - w + 1, cell.top(), w, cell.height());
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem text = option;
        // The text is clipped to end just left of the button, so long addresses never run under
        // it.
        text.rect.setRight(ButtonRect(option.rect).left() - 1);
        QStyledItemDelegate::paint(painter, text, index);
        QStyleOptionButton button;
        button.rect = ButtonRect(option.rect).adjusted(1, 1, -1, -1);
        button.text = QStringLiteral("…");
        button.state = QStyle::State_Enabled | QStyle::State_Raised;
        const QWidget *w = option.widget;
        (w ? w->style() : QApplication::style())->drawControl(QStyle::CE_PushButton, &button, painter, w);
    }
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index) override
    {
        // Only a left-button release inside the button counts. Anything else goes to the default
        // handling.
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto *e = static_cast<QMouseEvent *>(event);
            if (e->button() == Qt::LeftButton && ButtonRect(option.rect).contains(e->position().toPoint())) {
                const int row = index.row();
                // After the click is done with: the editor is a modal dialog.
                QMetaObject::invokeMethod(parent(), [edit = m_edit, row] { edit(row); }, Qt::QueuedConnection);
                return true;
            }
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

private:
    std::function<void(int row)> m_edit;
};

// This cast holds only for m_type, m_grade and m_from, which BuildUi creates as LookupCombo.
// m_frequent is a plain QComboBox and must never be passed here.
LookupCombo *AsLookup(QComboBox *c)
{
    return static_cast<LookupCombo *>(c);
}

// Colours are stored as red + green * 256 + blue * 65536.
QColor ColorOf(int v)
{
    // For example, v = 3·65536 + 2·256 + 1 = 197121 gives QColor(1, 2, 3), and ValueOf turns that
    // colour back into 197121. Alpha is not stored.
    return QColor(v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff);
}

int ValueOf(const QColor &c)
{
    return c.red() | (c.green() << 8) | (c.blue() << 16);
}

} // namespace

template <class Fn>
void TFClientCard::Guarded(const char *where, Fn &&fn)
{
    // Every handler below runs through LogGuarded under the class name and a step name such as
    // "BtnSaveClick".
    LogGuarded("TFClientCard", where, std::forward<Fn>(fn));
}

// BuildUi must run first, because FormCreate selects a page of m_tabs, which BuildUi creates.
TFClientCard::TFClientCard(QWidget *parent) : TFBasefrom(parent)
{
    setObjectName(QStringLiteral("TFClientCard"));
    BuildUi();
    FormCreate();
}

TFClientCard::~TFClientCard()
{
    // A card shown as a window is closed by QWidget's destructor, after this part is gone:
    // the hidden grid's header then reports its sections resized.
    disconnect(m_bandSync);
}

// Builds three tabs: the details page (field grid, contacts box, footer), the follow-up panel and
// the files tab. It then wires the buttons and the change signals. Widgets get object names so
// they can be found by name.
void TFClientCard::BuildUi()
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(4, 4, 4, 4);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("PageControl"));
    lay->addWidget(m_tabs);

    // ---- details page
    auto *page = new QWidget(m_tabs);
    auto *pageLay = new QVBoxLayout(page);
    auto *fields = new QGridLayout;
    const auto edit = [page](const char *name) {
        auto *e = new QLineEdit(page);
        e->setObjectName(QLatin1String(name));
        return e;
    };
    m_name = edit("CustName");
    m_no = edit("CustNo");
    m_country = edit("Country");
    m_url = edit("CustUrl");
    m_tel = edit("TelNo");
    m_fax = edit("FaxNo");
    m_type = new LookupCombo(QStringLiteral("GroupType"),
                             Lookup(QStringLiteral("SELECT * FROM custtype WHERE \"Status\" = 0 ORDER BY \"SortID\""),
                                    QStringLiteral("CtypeID"), QStringLiteral("TypeName")),
                             page);
    m_grade = new LookupCombo(QStringLiteral("CustGrade"),
                              Lookup(QStringLiteral("SELECT * FROM dictionaries WHERE dtype = 2 ORDER BY did"), QStringLiteral("did"),
                                     QStringLiteral("dname")),
                              page);
    m_from = new LookupCombo(QStringLiteral("CustFrom"),
                             Lookup(QStringLiteral("SELECT custfromid, custfromname FROM custfrom ORDER BY custfromid"),
                                    QStringLiteral("custfromid"), QStringLiteral("custfromname")),
                             page);
    m_address = new QPlainTextEdit(page);
    m_address->setObjectName(QStringLiteral("Address"));
    m_memo = new QPlainTextEdit(page);
    m_memo->setObjectName(QStringLiteral("Memo"));
    // Tab moves focus instead of inserting a tab character, so keyboard travel through the form
    // passes through these boxes.
    for (QPlainTextEdit *t : {m_address, m_memo}) {
        t->setTabChangesFocus(true);
        t->setFixedHeight(48);
    }
    // Required fields get the form font and a blue label. The caller appends the "*" to the text.
    const auto label = [page](const QString &text, QWidget *buddy, bool required = false) {
        auto *l = new QLabel(text, page);
        l->setBuddy(buddy);
        if (required) {
            l->setFont(TFBasefrom::FormFont());
            l->setStyleSheet(QStringLiteral("color: blue;"));
        }
        return l;
    };
    fields->addWidget(label(CardText(101, QStringLiteral("客户名称")) + "*", m_name, true), 0, 0);
    fields->addWidget(m_name, 0, 1);
    fields->addWidget(label(CardText(102, QStringLiteral("客户编号")), m_no), 0, 2);
    fields->addWidget(m_no, 0, 3);
    fields->addWidget(label(CardText(103, QStringLiteral("客户类型")) + "*", m_type, true), 1, 0);
    fields->addWidget(m_type, 1, 1);
    fields->addWidget(label(CardText(104, QStringLiteral("客户等级")), m_grade), 1, 2);
    fields->addWidget(m_grade, 1, 3);
    fields->addWidget(label(CardText(105, QStringLiteral("客户来源")), m_from), 2, 0);
    fields->addWidget(m_from, 2, 1);
    fields->addWidget(label(CardText(106, QStringLiteral("国家")), m_country), 2, 2);
    fields->addWidget(m_country, 2, 3);
    fields->addWidget(label(CardText(107, QStringLiteral("网站")), m_url), 3, 0);
    fields->addWidget(m_url, 3, 1);
    fields->addWidget(label(CardText(108, QStringLiteral("电话")), m_tel), 3, 2);
    fields->addWidget(m_tel, 3, 3);
    fields->addWidget(label(CardText(109, QStringLiteral("传真")), m_fax), 4, 0);
    fields->addWidget(m_fax, 4, 1);
    fields->addWidget(label(CardText(110, QStringLiteral("客户地址")), m_address), 5, 0);
    fields->addWidget(m_address, 5, 1, 1, 3);
    fields->addWidget(label(CardText(111, QStringLiteral("备注")), m_memo), 6, 0);
    fields->addWidget(m_memo, 6, 1, 1, 3);
    fields->setColumnStretch(1, 1);
    fields->setColumnStretch(3, 1);
    pageLay->addLayout(fields);

    // ---- contacts
    auto *box = new QGroupBox(CardText(200, QStringLiteral("联系人")), page);
    box->setObjectName(QStringLiteral("LinkBox"));
    auto *boxLay = new QVBoxLayout(box);
    auto *bar = new QHBoxLayout;
    auto *add = new QToolButton(box);
    add->setObjectName(QStringLiteral("BtnAddLink"));
    add->setText(CardText(201, QStringLiteral("添加联系人")));
    auto *del = new QToolButton(box);
    del->setObjectName(QStringLiteral("BtnDelLink"));
    del->setText(CardText(202, QStringLiteral("删除联系人")));
    bar->addWidget(add);
    bar->addWidget(del);
    bar->addStretch();
    boxLay->addLayout(bar);
    // Two headings over the grid's column groups. SyncBands fixes the first heading to the width
    // of the row numbers plus the name and email columns, and the second stretches over the rest.
    auto *bands = new QHBoxLayout;
    bands->setSpacing(0);
    m_band1 = new QLabel(CardText(203, QStringLiteral("基本信息")), box);
    m_band2 = new QLabel(CardText(204, QStringLiteral("辅助信息")), box);
    for (QLabel *b : {m_band1, m_band2}) {
        b->setAlignment(Qt::AlignCenter);
        b->setFrameShape(QFrame::StyledPanel);
    }
    bands->addWidget(m_band1);
    bands->addWidget(m_band2, 1);
    boxLay->addLayout(bands);
    m_model = new QStandardItemModel(0, ColCount, this);
    m_model->setHorizontalHeaderLabels({CardText(205, QStringLiteral("姓名")), CardText(206, QStringLiteral("邮箱")),
                                        CardText(207, QStringLiteral("职位")), CardText(208, QStringLiteral("电话")),
                                        CardText(209, QStringLiteral("手机")), CardText(210, QStringLiteral("快递地址")),
                                        CardText(211, QStringLiteral("备注"))});
    m_grid = new QTableView(box);
    m_grid->setObjectName(QStringLiteral("LinkGrid"));
    m_grid->setModel(m_model);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    // Row order must stay the order of m_card.contacts, because DeleteContact and MoveContact
    // index m_card.contacts by grid row.
    m_grid->setSortingEnabled(false);
    m_grid->setDragEnabled(true);
    m_grid->setAcceptDrops(true);
    m_grid->setDragDropMode(QAbstractItemView::DragDrop);
    // Drag events reach the viewport, and eventFilter takes them over. The model's own drop
    // handling therefore never moves items; MoveContact reorders through m_card instead.
    m_grid->viewport()->installEventFilter(this);
    m_grid->setColumnWidth(ColName, 90);
    m_grid->setColumnWidth(ColEmail, 200);
    // The delegate's parent is m_grid, the object the delegate queues its edit call on.
    m_grid->setItemDelegateForColumn(ColEmail, new AddressCellDelegate([this](int row) { EditAddresses(row); }, m_grid));
    m_grid->horizontalHeader()->setStretchLastSection(true);
    boxLay->addWidget(m_grid, 1);
    // The connection is kept so the destructor can cut it before the grid outlives this part of
    // the object.
    m_bandSync = connect(m_grid->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { SyncBands(); });
    // Email cells are not editable inline (FillGrid sets this), so a double-click or the cell
    // button is the way to change addresses.
    connect(m_grid, &QTableView::doubleClicked, this, [this](const QModelIndex &i) {
        if (i.column() == ColEmail)
            EditAddresses(i.row());
    });
    pageLay->addWidget(box, 1);

    auto *foot = new QHBoxLayout;
    foot->addWidget(new QLabel(CardText(212, QStringLiteral("颜色")), page));
    m_color = new QPushButton(page);
    m_color->setObjectName(QStringLiteral("CustColor"));
    m_color->setFixedWidth(60);
    foot->addWidget(m_color);
    m_frequent = new QComboBox(page);
    m_frequent->setObjectName(QStringLiteral("ClientRollType"));
    // The item data is the stored clientRollType. FillForm maps 1 to the first entry and any other
    // value to the second.
    m_frequent->addItem(CardText(213, QStringLiteral("设为常用")), 1);
    m_frequent->addItem(CardText(214, QStringLiteral("不设为常用")), 0);
    foot->addWidget(m_frequent);
    foot->addStretch();
    m_save = new QPushButton(CardText(215, QStringLiteral("保存")), page);
    m_save->setObjectName(QStringLiteral("BtnSave"));
    m_save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    m_cancel = new QPushButton(CardText(216, QStringLiteral("取消")), page);
    m_cancel->setObjectName(QStringLiteral("BtnCancel"));
    foot->addWidget(m_save);
    foot->addWidget(m_cancel);
    pageLay->addLayout(foot);
    m_tabs->addTab(page, CardText(100, QStringLiteral("客户基本信息")));

    // The follow-up panel reads the customer number from m_no each time it asks, so it always sees
    // the current text.
    m_track = new mt::customers::TFollowUpPanel(mt::customers::FollowUpTexts::Card(), m_tabs);
    m_track->setObjectName(QStringLiteral("TrackPage"));
    m_track->SetCaptionSource([this] { return m_no->text(); });
    m_tabs->addTab(m_track, CardText(300, QStringLiteral("商机跟进")));
    m_files = new TCustomerFilesTab(m_tabs);
    m_tabs->addTab(m_files, CardText(400, QStringLiteral("相关文件")));

    connect(add, &QToolButton::clicked, this, [this] { AddContact(); });
    connect(del, &QToolButton::clicked, this, [this] { DeleteContact(); });
    connect(m_save, &QPushButton::clicked, this, [this] { Save(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { Cancel(); });
    // The dialog opens on the current colour. Cancelling returns an invalid colour, which leaves
    // everything unchanged.
    connect(m_color, &QPushButton::clicked, this, [this] {
        const QColor c = QColorDialog::getColor(ColorOf(m_custColor), this);
        if (c.isValid()) {
            SetColor(ValueOf(c));
            GroupingChanged();
        }
    });
    connect(m_name, &QLineEdit::textChanged, this, [this](const QString &t) {
        setWindowTitle(CardTitle(t));
        GroupingChanged();
    });
    // m_frequent counts as a grouping edit too. The lookup combos emit nothing while Reload
    // refills them, because their signals are blocked then.
    for (QComboBox *c : {m_type, m_grade, m_from, m_frequent})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { GroupingChanged(); });
    setMinimumSize(640, 520);
}

void TFClientCard::FormCreate()
{
    TFBasefrom::FormCreate();
    m_tabs->setCurrentIndex(0);
}

void TFClientCard::FormShow()
{
    // The lookups are reread on each show, and the bands are then refitted to the current column
    // widths.
    TFBasefrom::FormShow();
    Guarded("FormShow", [this] { LoadLookups(); });
    SyncBands();
}

void TFClientCard::LoadLookups()
{
    // The previous mark is restored rather than cleared, so when LoadCard calls this, the mark
    // stays set for the rest of the load.
    const bool was = m_loaddata;
    m_loaddata = true;
    for (QComboBox *c : {m_type, m_grade, m_from})
        AsLookup(c)->Reload();
    m_loaddata = was;
}

void TFClientCard::SyncBands()
{
    // For example, a row-number header 30 wide plus columns of 90 and 200 gives 320. With a frame
    // width of 1, the band becomes 321 wide.
    const int first = m_grid->verticalHeader()->width() + m_grid->columnWidth(ColName) + m_grid->columnWidth(ColEmail);
    m_band1->setFixedWidth(first + m_grid->frameWidth());
}

void TFClientCard::GroupingChanged()
{
    // Fills done by code set m_loaddata, so only user edits raise the flag. Save reads the flag to
    // decide whether the ClientGrove tree is reloaded.
    if (!m_loaddata)
        m_isGetClientGroveList = true;
}

void TFClientCard::SetColor(int color)
{
    m_custColor = color;
    // name() gives "#rrggbb", so the button shows the stored colour as its background.
    m_color->setStyleSheet(QStringLiteral("background-color: %1;").arg(ColorOf(color).name()));
}

// ---- loading ---------------------------------------------------------------------------

void TFClientCard::LoadCard(qint64 id, bool newCustomer)
{
    // Steps in order: mark loading, read or create the card (NewCustomer uses m_custGroupID), fill
    // the lookups once, fill the form, then point the files tab and the follow-up panel at the
    // customer id. The Clear guard sets the mark to false, not to its earlier value, so every load
    // ends with edits counting.
    m_loaddata = true;
    // The mark is cleared however the load ends, so later edits still count.
    struct Clear { bool &flag; ~Clear() { flag = false; } } clear{m_loaddata};
    mt::db::Connection conn;
    CardData card = newCustomer ? NewCustomer(conn, m_custGroupID) : LoadCustomer(conn, id);
    m_card = std::move(card);
    // Only an existing customer shown in the embedded card (form tag 0) updates
    // CurrClientRollCount, to its number of contacts.
    if (!newCustomer && FormTag(this) == 0)
        CurrClientRollCount = int(m_card.contacts.size());
    if (!m_loaded) {
        LoadLookups();
        m_loaded = true;
    }
    // The lookups are filled before FillForm, so SetId can find the stored ids among their rows.
    FillForm();
    // The customer's folder exists from the first load on, also before a new customer is saved.
    m_files->GetFilePathList(CustomerFolder(m_card.cust.custId));
    m_track->SetCustomer(m_card.cust.custId);
}

void TFClientCard::FillForm()
{
    const bool was = m_loaddata;
    m_loaddata = true;
    const CustomerRow &c = m_card.cust;
    m_name->setText(c.custName);
    setWindowTitle(CardTitle(c.custName));
    m_no->setText(c.custNo);
    m_country->setText(c.country);
    m_url->setText(c.custUrl);
    m_tel->setText(c.telNo);
    m_fax->setText(c.faxNo);
    m_address->setPlainText(c.address);
    m_memo->setPlainText(c.memo);
    // An id not among the lookup's rows shows as the blank entry. GatherForm then reads it back as
    // empty.
    AsLookup(m_type)->SetId(c.groupType);
    AsLookup(m_grade)->SetId(c.custGrade);
    AsLookup(m_from)->SetId(c.custFrom);
    m_frequent->setCurrentIndex(c.clientRollType == 1 ? 0 : 1);
    SetColor(c.custColor);
    // The grid is filled last, while m_loaddata is still set.
    FillGrid();
    m_loaddata = was;
}

void TFClientCard::FillGrid()
{
    // All rows are removed first, so the grid always mirrors m_card.contacts exactly.
    m_model->removeRows(0, m_model->rowCount());
    for (const ContactRow &k : m_card.contacts) {
        QList<QStandardItem *> row;
        // This text order must match the header labels and the fields array in GatherForm, column
        // for column.
        for (const QString &t : {k.name, k.email, k.headShip, k.tel, k.mobile, k.soonAddr, k.memo})
            row << new QStandardItem(t);
        row[ColName]->setData(k.linkId, RoleLinkId);
        row[ColName]->setData(k.sortId, RoleSortId);
        row[ColName]->setData(k.color, RoleColor);
        row[ColName]->setData(k.status, RoleStatus);
        // Addresses change only through the address editor, never by typing in the cell.
        row[ColEmail]->setEditable(false);
        m_model->appendRow(row);
    }
    SyncBands(); // the row numbers' width follows the row count
}

void TFClientCard::GatherForm()
{
    CustomerRow &c = m_card.cust;
    c.custName = m_name->text();
    c.custNo = m_no->text();
    c.country = m_country->text();
    c.custUrl = m_url->text();
    c.telNo = m_tel->text();
    c.faxNo = m_fax->text();
    c.address = m_address->toPlainText();
    c.memo = m_memo->toPlainText();
    // The blank entry becomes an empty optional.
    c.groupType = AsLookup(m_type)->Id();
    c.custGrade = AsLookup(m_grade)->Id();
    c.custFrom = AsLookup(m_from)->Id();
    c.clientRollType = m_frequent->currentData().toInt();
    c.custColor = m_custColor;
    // Contacts are rebuilt in grid row order, with their hidden values taken from the name cell.
    // deletedLinkIds is left as it is.
    m_card.contacts.clear();
    for (int r = 0; r < m_model->rowCount(); ++r) {
        ContactRow k;
        const QStandardItem *first = m_model->item(r, ColName);
        k.linkId = first->data(RoleLinkId).toLongLong();
        k.sortId = first->data(RoleSortId).toInt();
        k.color = first->data(RoleColor).toInt();
        k.status = first->data(RoleStatus).toInt();
        QString *fields[] = {&k.name, &k.email, &k.headShip, &k.tel, &k.mobile, &k.soonAddr, &k.memo};
        for (int col = 0; col < ColCount; ++col)
            *fields[col] = m_model->item(r, col)->text();
        m_card.contacts.push_back(k);
    }
}

CardData TFClientCard::CurrentCard()
{
    // The widgets are gathered first, so the returned copy includes unsaved edits.
    GatherForm();
    return m_card;
}

// ---- the interface ---------------------------------------------------------------------

void TFClientCard::GetCurrData(ClientGrove *Data)
{
    // The call is recorded before any check, including for a null Data.
    m_calls.record(QStringLiteral("GetCurrData"), {QString::fromLatin1(Data ? "ptr" : "null")});
    Guarded("GetCurrData", [&] {
        if (!Data)
            return;
        bool ok = false;
        // " 12 " gives 12. An empty or non-numeric CustID throws inside Guarded, so no card is
        // loaded.
        const qint64 id = Data->CustID.trimmed().toLongLong(&ok);
        if (!ok)
            throw std::runtime_error("customer id is not a number: " + Data->CustID.toStdString());
        m_cMode.clear();
        LoadCard(id, false);
    });
}

void TFClientCard::CustAppend(const QString &Mode, int ID)
{
    m_calls.record(QStringLiteral("CustAppend"), {Mode, QString::number(ID)});
    Guarded("CustAppend", [&] {
        // ID is stored as the group id even in "show" mode, where it is also the customer id to
        // load. Any other Mode opens a new customer, which NewCustomer places in group ID, and
        // m_cMode keeps that Mode.
        m_cMode = Mode;
        m_custGroupID = ID;
        if (Mode == QLatin1String("show")) {
            m_cMode.clear();
            LoadCard(ID, false);
        } else {
            LoadCard(0, true);
        }
    });
}

void TFClientCard::ShowCust(const QString &CustID)
{
    m_calls.record(QStringLiteral("ShowCust"), {CustID});
    Guarded("ShowCust", [&] {
        bool ok = false;
        // Same rule as GetCurrData: the id must be a number after trimming, or nothing is loaded.
        const qint64 id = CustID.trimmed().toLongLong(&ok);
        if (!ok)
            throw std::runtime_error("customer id is not a number: " + CustID.toStdString());
        m_cMode.clear();
        LoadCard(id, false);
    });
}

void TFClientCard::MailAddToCust(const QString &CustID, const QString &Value)
{
    m_calls.record(QStringLiteral("MailAddToCust"), {CustID, Value});
    Guarded("MailAddToCust", [&] {
        // Value is tried as page data first. If it is not page data, it is treated as address text
        // further down.
        const std::optional<PageData> page = ParsePageData(Value);
        // Without an ok check, a non-numeric CustID gives 0, which leads to the new-customer
        // branch unless the page's url finds a customer.
        qint64 id = CustID.trimmed().toLongLong();
        if (page) {
            mt::db::Connection conn;
            // A customer found by the page's url takes precedence over CustID.
            if (const auto hit = CustomerOfUrl(conn, TrimText(page->url)))
                id = *hit;
        }
        // An id of 0 or less starts a new customer in "addCust" mode. Otherwise the stored
        // customer is loaded, and "addlinks" is set after LoadCard.
        if (id <= 0) {
            m_cMode = QStringLiteral("addCust");
            LoadCard(0, true);
        } else {
            m_cMode.clear();
            LoadCard(id, false);
            m_cMode = QStringLiteral("addlinks");
        }
        // m_card is brought up to date with the form before the new contacts are added, and
        // FillForm then shows them without counting as an edit.
        GatherForm();
        if (page)
            AddFromPage(m_card, *page);
        else
            AddFromAddressText(m_card, Value);
        m_loaddata = true;
        FillForm();
        m_loaddata = false;
    });
}

// ---- buttons ---------------------------------------------------------------------------

void TFClientCard::Warn(const QString &caption, const QString &text)
{
    // The text is kept in m_lastMessage as well as shown in a modal box.
    m_lastMessage = text;
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, this);
    box.exec();
}

bool TFClientCard::Save()
{
    // Returns true only when SaveCard has written the card.
    bool saved = false;
    Guarded("BtnSaveClick", [&] {
        GatherForm();
        bool noTypes = false;
        // When no type is chosen, the list is reread to learn whether any type exists at all. A
        // count of 1 means only the blank entry is there.
        if (m_type->currentText().isEmpty()) {
            // Types added meanwhile count; the blank entry is not a type.
            AsLookup(m_type)->Reload();
            noTypes = m_type->count() <= 1;
        }
        // CheckRequired gets the visible type text and the noTypes finding. Any refusal is shown
        // and nothing is written.
        if (const auto refusal = CheckRequired(m_card, m_type->currentText(), noTypes)) {
            Warn(refusal->caption, refusal->text);
            return;
        }
        mt::db::Connection conn;
        const QStringList dup = DuplicateAddresses(conn, m_card);
        if (!dup.isEmpty()) {
            // The duplicate addresses are listed one per line.
            Warn(CardText(524, QStringLiteral("【保存失败】联系人重复")), dup.join(QLatin1Char('\n')));
            return;
        }
        try {
            SaveCard(conn, m_card);
        } catch (const std::exception &e) {
            // Nothing was written: the form keeps every edit for another try.
            wLog(QStringLiteral("TFClientCard.BtnSaveClick --") + QString::fromUtf8(e.what()));
            Warn(CardText(507, QStringLiteral("警告-无法保存")), QString::fromUtf8(e.what()));
            return;
        }
        saved = true;
        m_cMode.clear();
        // While this window is still open: the list's load waits in an event loop.
        RefreshCustomerList();
        // After a save, Cancel either closes the window card or refreshes the embedded one,
        // following its own rules.
        Cancel();
        // The tree is reloaded only when a grouping field was edited by the user.
        if (m_isGetClientGroveList)
            CallFormDropped<IClientGrove>(QStringLiteral("ClientGrove"), [](IClientGrove *g) { g->ReloadTree(); });
        // Linkers are refreshed only when the host offers IClsRegister.
        if (auto *reg = SysHostIntf<IClsRegister>())
            reg->RefreshLinkers();
    });
    return saved;
}

void TFClientCard::Cancel()
{
    Guarded("BtnCancelClick", [&] {
        // The window card closes, and WA_DeleteOnClose then deletes it.
        if (FormTag(this) == 1) {
            close();
            return;
        }
        // A stored customer is reread from the database, which discards every unsaved edit.
        if (m_card.cust.custId > 0 && !m_card.cust.isNew) {
            LoadCard(m_card.cust.custId, false);
            return;
        }
        // A customer not stored yet starts over with the id it already has (its folder
        // exists); a card that never had one stays empty. Neither draws an id or makes a folder.
        CardData fresh;
        if (m_card.cust.isNew) {
            fresh.cust.custId = m_card.cust.custId;
            fresh.cust.custSortId = m_card.cust.custSortId;
            fresh.cust.isNew = true;
            fresh.cust.createDate = m_card.cust.createDate;
            // The new card starts in the group given to CustAppend, if any.
            fresh.cust.groupType = m_custGroupID > 0 ? std::optional<qint64>(m_custGroupID) : std::nullopt;
        }
        m_card = std::move(fresh);
        m_loaddata = true;
        FillForm();
        m_loaddata = false;
    });
}

void TFClientCard::RefreshCustomerList()
{
    // The list docked beside the card shows the customer at once, not after its 刷新.
    try {
        // An index out of range, or a slot that no longer holds a form, leads to no call.
        const int i = RegisteredFormIndex(QStringLiteral("ClientRoll"));
        QObject *list = i < int(FCurrFrom.size()) ? FCurrFrom[size_t(i)].data() : nullptr;
        // The list is called only if it has a RefreshList() method.
        if (list && list->metaObject()->indexOfMethod("RefreshList()") >= 0)
            QMetaObject::invokeMethod(list, "RefreshList");
    } catch (const std::exception &) {
        // No host or no list: nothing shows a count to update.
    }
}

void TFClientCard::AddContact()
{
    Guarded("BtnAddLinkClick", [&] {
        // Grid edits are gathered first, because FillGrid rebuilds the grid from m_card and would
        // otherwise drop them.
        GatherForm();
        m_card.contacts.push_back(NewContact(m_card));
        FillGrid();
        // The new last row becomes current, ready to type in.
        m_grid->setCurrentIndex(m_model->index(m_model->rowCount() - 1, ColName));
        m_grid->setFocus();
    });
}

void TFClientCard::DeleteContact()
{
    Guarded("BtnDelLinkClick", [&] {
        // With no current row, row is -1 and nothing happens.
        const int row = m_grid->currentIndex().row();
        if (row < 0 || row >= m_model->rowCount())
            return;
        GatherForm();
        const ContactRow k = m_card.contacts[size_t(row)];
        // A stored contact (linkId above 0) is refused if it has mails. Otherwise the user is
        // asked, with Cancel as the default, and its id is kept in deletedLinkIds. A contact never
        // stored is removed without asking.
        if (k.linkId > 0) {
            mt::db::Connection conn;
            if (ContactMailCount(conn, m_card.cust.custId, k.linkId) > 0) {
                Warn(CardText(504, QStringLiteral("提示")), CardText(503, QStringLiteral("无法删除联系人名下有邮件!")));
                return;
            }
            QMessageBox ask(QMessageBox::Question, CardText(504, QStringLiteral("提示")),
                            CardText(505, QStringLiteral("是真的要删除联系人")) + QStringLiteral("【") + k.email + QStringLiteral("】？"),
                            QMessageBox::Ok | QMessageBox::Cancel, this);
            ask.setDefaultButton(QMessageBox::Cancel);
            if (ask.exec() != QMessageBox::Ok)
                return;
            m_card.deletedLinkIds.push_back(k.linkId);
        }
        m_card.contacts.erase(m_card.contacts.begin() + row);
        FillGrid();
    });
}

void TFClientCard::MoveContact(int fromRow, int toRow)
{
    Guarded("LinkGridDrop", [&] {
        // A drop on its own row, or any row out of range, changes nothing.
        if (fromRow == toRow || fromRow < 0 || toRow < 0 || fromRow >= m_model->rowCount() || toRow >= m_model->rowCount())
            return;
        GatherForm();
        std::vector<int> ids;
        for (const ContactRow &k : m_card.contacts)
            ids.push_back(k.sortId);
        // MoveSortIds gets the sortIds in row order and returns the new sortId for each original
        // position.
        const std::vector<int> moved = MoveSortIds(ids, {fromRow}, toRow);
        // The linkId is kept together with the new sortId to find the moved row again after
        // sorting, since unsaved contacts may share a linkId.
        const qint64 key = m_card.contacts[size_t(fromRow)].linkId;
        for (size_t i = 0; i < moved.size(); ++i)
            m_card.contacts[i].sortId = moved[i];
        // stable_sort keeps contacts with equal sortIds in their current order.
        std::stable_sort(m_card.contacts.begin(), m_card.contacts.end(),
                         [](const ContactRow &a, const ContactRow &b) { return a.sortId < b.sortId; });
        FillGrid();
        for (int r = 0; r < m_model->rowCount(); ++r)
            if (m_model->item(r, ColName)->data(RoleSortId).toInt() == moved[size_t(fromRow)]
                && m_model->item(r, ColName)->data(RoleLinkId).toLongLong() == key)
                m_grid->setCurrentIndex(m_model->index(r, ColName));
    });
}

void TFClientCard::EditAddresses(int row)
{
    Guarded("LinkEMAILPropertiesButtonClick", [&] {
        // A row out of range gives a null item and nothing opens.
        QStandardItem *item = m_model->item(row, ColEmail);
        if (!item)
            return;
        // The editor is modal and lives on the stack. The customer and contact ids are passed as
        // int.
        TFELetterRoll editor(this);
        editor.CustID = int(m_card.cust.custId);
        editor.LinkerID = int(m_model->item(row, ColName)->data(RoleLinkId).toLongLong());
        editor.EMailAdds = item->text();
        // Only an accepted dialog writes back, into the model; m_card sees the change at the next
        // GatherForm.
        if (editor.exec() == QDialog::Accepted)
            item->setText(editor.EMailAdds);
    });
}

bool TFClientCard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grid->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *e = static_cast<QDropEvent *>(event);
            const QModelIndex at = m_grid->indexAt(e->position().toPoint());
            // A drag is taken only from this grid, over a row, and not over the dragged (current)
            // row. Returning true keeps QTableView's own drag handling out.
            const bool ok = e->source() == m_grid && at.isValid() && at.row() != m_grid->currentIndex().row();
            if (ok)
                e->acceptProposedAction();
            else
                e->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto *e = static_cast<QDropEvent *>(event);
            const QModelIndex at = m_grid->indexAt(e->position().toPoint());
            if (e->source() == m_grid && at.isValid())
                MoveContact(m_grid->currentIndex().row(), at.row());
            // The drop is accepted as IgnoreAction, so the view never treats it as a move and
            // removes the dragged row. MoveContact has already reordered the rows.
            e->setDropAction(Qt::IgnoreAction);
            e->accept();
            return true;
        }
        default:
            break;
        }
    }
    return TFBasefrom::eventFilter(watched, event);
}

// ---- the window variant ----------------------------------------------------------------

TFClientCardEx::TFClientCardEx(QWidget *parent) : TFClientCard(parent)
{
    setObjectName(QStringLiteral("TFClientCardEx"));
    // Tag 1 is what Cancel and LoadCard check to tell the window card from the embedded one.
    SetFormTag(this, 1);
    setWindowFlag(Qt::Window, true);
    // Closing deletes the window, so each opened card is freed when it closes.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(820, 640);
}

void TFClientCardEx::FormShow()
{
    TFClientCard::FormShow();
    // Centred on the main window when there is one.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != this && w->objectName() == QLatin1String("TFrmMain") && w->isVisible()) {
            // The card is centred only on a visible TFrmMain. Otherwise it keeps its position.
            move(w->geometry().center() - rect().center());
            return;
        }
}
