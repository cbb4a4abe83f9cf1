/*
 * Edits the emailuser table as a list of accounts beside a form for the current one. AccountRows
 * loads the table ordered by SortID then Userid; changing the current row first posts whatever is
 * pending for the old row, then fills the form from the new one. While the form is being filled,
 * m_filling is set so that the signals raised by filling write nothing. Each control writes its
 * column as soon as the user finishes with it, through Post, which only ever targets m_loadedRow.
 * Adding, deleting and dragging rows reload the model, and closing writes pending edits and, if
 * the account list changed, reloads the main tree and the receive menu.
 */
#include "plugins/prefs/TFUserOption.h"

#include "Public/core/LogGuard.h"
#include "Public/accounts/AccountTables.h"
#include "Public/accounts/MailServers.h"
#include "Public/gui/DbRowModel.h"
#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/mail/TlsPolicy.h"
#include "plugins/prefs/PrefsCalls.h"
#include "plugins/prefs/PrefsUi.h"

#include "plugins/prefs/NewAccount.h"
#include "plugins/prefs/uUserAdd.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFont>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

using mt::prefs::Text;

namespace {

// The class name that every LogGuarded call in this file reports.
constexpr const char *kCls = "TFUserOption";

// Keep-on-server choices in list order: caption key, default caption, days.
struct KeepChoice
{
    int key;
    const char *caption;
    int days;
};
// Each item's data is its days value, and LoadDetails finds the entry by the stored DelMailDay. A
// value that is not in this list leaves the combo with no entry selected.
const KeepChoice kKeep[] = {{721, "永久保留", -1},  {722, "保留1周", 7},     {723, "保留2周", 14},
                            {724, "保留1个月", 30}, {725, "保留2个月", 60},  {726, "保留3个月", 90},
                            {727, "保留6个月", 180}, {728, "保留8个月", 240}, {729, "保留1年", 365},
                            {730, "保留2年", 730},  {731, "保留3年", 1095},  {732, "立即删除", 0}};

// The account rows; a row marked deleted (a deletion that did not finish) shows struck out.
class AccountRows : public TDbRowModel
{
public:
    using TDbRowModel::TDbRowModel;
    // Only the foreground and font roles change, and only for rows whose Status equals
    // StatusDeleted; every other role and row falls through to the base model.
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (index.isValid() && intValue(index.row(), QStringLiteral("Status"), 0) == mt::accounts::StatusDeleted) {
            if (role == Qt::ForegroundRole)
                return QColor(Qt::gray);
            if (role == Qt::FontRole) {
                QFont f;
                f.setStrikeOut(true);
                return f;
            }
        }
        return TDbRowModel::data(index, role);
    }
};

} // namespace

// The account grid: rows dragged onto another row move there.
class TAccountGrid : public QTableView
{
public:
    // Parented to the form at first; buildForm then moves it into the left pane.
    TAccountGrid(TFUserOption *form) : QTableView(form), m_form(form)
    {
        setObjectName(QStringLiteral("UserGrid"));
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setSelectionMode(QAbstractItemView::ExtendedSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setDragEnabled(true);
        setAcceptDrops(true);
        setDropIndicatorShown(true);
        setDragDropMode(QAbstractItemView::DragDrop);
        setDefaultDropAction(Qt::MoveAction);
        horizontalHeader()->setStretchLastSection(true);
        verticalHeader()->hide();
        setShowGrid(false);
    }

protected:
    // Records the keys of the selected rows before the drag starts, in row order.
    void startDrag(Qt::DropActions actions) override
    {
        m_form->AKeys.clear();
        for (int row : selectedRows())
            m_form->AKeys << m_form->Rows()->key(row);
        QTableView::startDrag(actions);
    }
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        // Only a drag from this grid itself is accepted, so nothing from outside can be dropped
        // here.
        if (event->source() == this)
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dragMoveEvent(QDragMoveEvent *event) override
    {
        // The move is offered only over a row, and only over a row other than the current one;
        // over empty space or the current row it shows as refused.
        const int target = indexAt(event->position().toPoint()).row();
        if (event->source() == this && target >= 0 && target != currentIndex().row())
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dropEvent(QDropEvent *event) override
    {
        const int target = indexAt(event->position().toPoint()).row();
        // The move is done by renumbering, never by the view removing dragged rows.
        event->setDropAction(Qt::CopyAction);
        // DropRows returns false for a target inside the dragged rows or off the list, and the
        // drop is then ignored.
        if (event->source() == this && m_form->DropRows(selectedRows(), target))
            event->accept();
        else
            event->ignore();
    }

private:
    QList<int> selectedRows() const
    {
        QList<int> rows;
        for (const QModelIndex &i : selectionModel()->selectedRows())
            rows << i.row();
        // Sorted ascending because the selection model lists rows in the order they were selected.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    TFUserOption *m_form;
};

// A function-local static returned by reference: assigning to it changes the dialog that
// BtnAddUserClick runs. An empty factory makes adding skip the dialog and insert the defaults.
TFUserOption::WizardFactory &TFUserOption::Wizard()
{
    static WizardFactory factory = [](QWidget *parent) -> QDialog * { return new TFUserAdd(parent); };
    return factory;
}

TFUserOption::TFUserOption(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFUserOption"));
    setWindowTitle(Text(700, QStringLiteral("邮箱账号设置")));
    // Userid is the key column that key() and rowOfKey() work on; only the address column is
    // listed in the grid.
    m_rows = new AccountRows(QStringLiteral("emailuser"), QStringLiteral("Userid"), this);
    m_rows->setShown({{QStringLiteral("EmailAddr"), Text(704, QStringLiteral("Email地址"))}});
    buildForm();
    resize(880, 620);
}

TFUserOption::~TFUserOption()
{
    // QDialog's destructor hides the window after this part is gone, and the edit losing its
    // focus then reports its editing finished into a half-destroyed form.
    for (QObject *child : findChildren<QObject *>())
        disconnect(child, nullptr, this, nullptr);
}

void TFUserOption::buildForm()
{
    auto *lay = new QVBoxLayout(this);
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("Splitter"));
    split->setChildrenCollapsible(false);
    lay->addWidget(split, 1);

    // Left: the accounts with the add and delete buttons.
    auto *left = new QWidget(split);
    auto *leftLay = new QVBoxLayout(left);
    leftLay->setContentsMargins(0, 0, 0, 0);
    auto *buttons = new QHBoxLayout;
    m_add = mt::prefs::AddButton(left, buttons, 701, "新增", "BtnAddUser");
    m_del = mt::prefs::AddButton(left, buttons, 702, "删除", "BtnDelUser");
    buttons->addStretch(1);
    leftLay->addLayout(buttons);
    m_grid = new TAccountGrid(this);
    m_grid->setParent(left);
    m_grid->setModel(m_rows);
    leftLay->addWidget(m_grid, 1);
    left->setMinimumWidth(240);
    connect(m_add, &QPushButton::clicked, this, [this] { BtnAddUserClick(); });
    connect(m_del, &QPushButton::clicked, this, [this] { BtnDelUserClick(); });

    // Right: the current account's settings.
    auto *right = new QWidget(split);
    auto *rightLay = new QVBoxLayout(right);
    rightLay->setContentsMargins(0, 0, 0, 0);
    m_details = new QGroupBox(Text(735, QStringLiteral("帐号设置")), right);
    m_details->setObjectName(QStringLiteral("GroupAccount"));
    auto *form = new QFormLayout(m_details);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Every line edit is a child of the form and is found by its object name.
    const auto edit = [this](const char *name) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        return e;
    };
    m_addr = edit("EdtEmailAddr");
    m_pwd = edit("EdtPassWord");
    m_pwd->setEchoMode(QLineEdit::Password);
    m_disp = edit("EdtDispname");
    m_send = edit("EdtSendname");
    m_isUse = new QComboBox(this);
    m_isUse->setObjectName(QStringLiteral("CmbIsUse"));
    m_isUse->addItem(Text(742, QStringLiteral("帐号活动")), 0);
    m_isUse->addItem(Text(743, QStringLiteral("帐号不活动")), 1);
    m_recGb = new QCheckBox(Text(710, QStringLiteral("接收后自动归并到客户目录下")), this);
    m_recGb->setObjectName(QStringLiteral("ChkRecGB"));
    m_sendGb = new QCheckBox(Text(711, QStringLiteral("发送后自动归并到客户目录下")), this);
    m_sendGb->setObjectName(QStringLiteral("ChkSendGB"));
    m_cc = edit("EdtCc");
    m_bcc = edit("EdtBcc");
    m_reply = edit("EdtReplyTo");
    form->addRow(Text(704, QStringLiteral("Email地址")), m_addr);
    form->addRow(Text(705, QStringLiteral("密码/授权码")), m_pwd);
    form->addRow(Text(706, QStringLiteral("显示名称")), m_disp);
    form->addRow(Text(707, QStringLiteral("发信名称")), m_send);
    form->addRow(Text(708, QStringLiteral("账号状态")), m_isUse);
    auto *gb = new QVBoxLayout;
    gb->addWidget(m_recGb);
    gb->addWidget(m_sendGb);
    form->addRow(Text(709, QStringLiteral("自动归并")), gb);
    form->addRow(Text(712, QStringLiteral("自动抄送")), m_cc);
    form->addRow(Text(713, QStringLiteral("自动暗送")), m_bcc);
    form->addRow(Text(714, QStringLiteral("回复地址")), m_reply);
    rightLay->addWidget(m_details);

    m_serverBox = new QGroupBox(Text(715, QStringLiteral("邮件服务器设置")), right);
    m_serverBox->setObjectName(QStringLiteral("GroupServers"));
    auto *grid = new QGridLayout(m_serverBox);
    const auto portEdit = [&edit](const char *name) {
        QLineEdit *e = edit(name);
        // The pattern also matches an empty string, so a port box can be cleared; PostPort then
        // writes a null.
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
        e->setMaximumWidth(80);
        return e;
    };
    m_typeLabel = new QLabel(this);
    m_typeLabel->setObjectName(QStringLiteral("LabType"));
    m_typeLabel->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    grid->addWidget(new QLabel(Text(716, QStringLiteral("接收服务器类型")), this), 0, 0, Qt::AlignRight);
    grid->addWidget(m_typeLabel, 0, 1);
    m_recvLabel = new QLabel(Text(717, QStringLiteral("POP收件服务器")), this);
    m_recvLabel->setObjectName(QStringLiteral("LabRecvHost"));
    m_recvHost = edit("EdtRecvHost");
    m_recvTls = new QCheckBox(QStringLiteral("SSL"), this);
    m_recvTls->setObjectName(QStringLiteral("ChkRecvSSL"));
    m_recvPort = portEdit("EdtRecvPort");
    grid->addWidget(m_recvLabel, 1, 0, Qt::AlignRight);
    grid->addWidget(m_recvHost, 1, 1);
    grid->addWidget(m_recvTls, 1, 2);
    grid->addWidget(new QLabel(Text(719, QStringLiteral("端口:")), this), 1, 3);
    grid->addWidget(m_recvPort, 1, 4);
    m_smtpHost = edit("EdtSmtpHost");
    m_smtpTls = new QCheckBox(QStringLiteral("SSL"), this);
    m_smtpTls->setObjectName(QStringLiteral("ChkSmtpSSL"));
    m_smtpPort = portEdit("EdtSmtpPort");
    grid->addWidget(new QLabel(Text(718, QStringLiteral("SMTP发件服务器")), this), 2, 0, Qt::AlignRight);
    grid->addWidget(m_smtpHost, 2, 1);
    grid->addWidget(m_smtpTls, 2, 2);
    grid->addWidget(new QLabel(Text(719, QStringLiteral("端口:")), this), 2, 3);
    grid->addWidget(m_smtpPort, 2, 4);

    m_keepRow = new QWidget(this);
    auto *keepLay = new QHBoxLayout(m_keepRow);
    keepLay->setContentsMargins(0, 0, 0, 0);
    m_keepLabel = new QLabel(Text(720, QStringLiteral("服务器备份:邮件收取后，在服务器上")), m_keepRow);
    m_keep = new QComboBox(m_keepRow);
    m_keep->setObjectName(QStringLiteral("CmbDelMailDay"));
    for (const KeepChoice &k : kKeep)
        m_keep->addItem(Text(k.key, QString::fromUtf8(k.caption)), k.days);
    keepLay->addWidget(m_keepLabel);
    keepLay->addWidget(m_keep);
    keepLay->addStretch(1);
    grid->addWidget(m_keepRow, 3, 0, 1, 5);

    auto *timed = new QHBoxLayout;
    m_auto = new QCheckBox(Text(733, QStringLiteral("定时收取邮件 每隔")), this);
    m_auto->setObjectName(QStringLiteral("ChkIsRecauot"));
    m_rcvTime = new QSpinBox(this);
    m_rcvTime->setObjectName(QStringLiteral("SpnRcvTime"));
    // QSpinBox clamps setValue, so a stored RcvTime outside 1..1440, such as 0, shows as 1 without
    // being written, because LoadDetails holds m_filling.
    m_rcvTime->setRange(1, 1440);
    timed->addWidget(m_auto);
    timed->addWidget(m_rcvTime);
    timed->addWidget(new QLabel(Text(734, QStringLiteral("分钟")), this));
    timed->addSpacing(24);
    timed->addWidget(new QLabel(Text(744, QStringLiteral("连接超时")), this));
    m_timeout = new QSpinBox(this);
    m_timeout->setObjectName(QStringLiteral("SpnTimeout"));
    // Likewise, a stored Timeout outside 5..3600 is shown clamped.
    m_timeout->setRange(5, 3600);
    timed->addWidget(m_timeout);
    timed->addWidget(new QLabel(Text(745, QStringLiteral("秒")), this));
    timed->addStretch(1);
    grid->addLayout(timed, 4, 0, 1, 5);
    // Off, a server that offers no TLS gets no login: the password never goes in clear.
    m_plainAuth = new QCheckBox(Text(749, QStringLiteral("允许不加密发送密码")), this);
    m_plainAuth->setObjectName(QStringLiteral("ChkPlainAuth"));
    m_plainAuth->setToolTip(Text(750, QStringLiteral("只对不提供加密连接（SSL/STARTTLS）的服务器有效：密码将以明文发送，可能被他人截获")));
    grid->addWidget(m_plainAuth, 5, 0, 1, 5);
    m_certs = new QPushButton(Text(751, QStringLiteral("检查服务器证书")), this);
    m_certs->setObjectName(QStringLiteral("BtnServerCertificate"));
    m_certs->setAutoDefault(false);
    m_certs->setToolTip(Text(752, QStringLiteral("服务器换了证书、收发邮件提示证书无法验证时，在这里查看新证书的指纹并决定是否信任")));
    connect(m_certs, &QPushButton::clicked, this, [this] { LogGuarded(kCls, "BtnServerCertificateClick", [this] { CheckCertificates(); }); });
    grid->addWidget(m_certs, 6, 0, 1, 2, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    rightLay->addWidget(m_serverBox);
    rightLay->addStretch(1);
    split->addWidget(left);
    split->addWidget(right);
    split->setStretchFactor(1, 1);
    split->setSizes({260, 600});
    mt::prefs::AddCloseRow(this, lay);

    // Posting: every change the user makes is written at once.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        LogGuarded(kCls, "UserGridCellClick", [this] {
            if (m_filling)
                return;
            PostPending();
            LoadDetails();
        });
    });
    connect(m_addr, &QLineEdit::editingFinished, this, [this] {
        LogGuarded(kCls, "EdtEmailAddrExit", [this] {
            // A negative m_loadedRow means that no row is loaded, or that a reload or a delete is
            // under way.
            if (m_filling || m_loadedRow < 0)
                return;
            PostLineEdit(m_addr, QStringLiteral("EmailAddr"), true);
            // A row added without the wizard takes its display name from the address.
            if (m_rows->text(m_loadedRow, QStringLiteral("Dispname")).isEmpty()
                && !TrimText(m_addr->text()).isEmpty()) {
                const QString disp = mt::accounts::DispNameFromAddress(TrimText(m_addr->text()));
                // Marks that the main tree and the receive menu must be reloaded when the dialog
                // closes.
                Post({{QStringLiteral("Dispname"), disp}});
                m_disp->setText(disp);
                isGetTreeList = true;
            }
        });
    });
    // textChanged also fires for the setText in LoadDetails; PasswordChanged ignores those calls
    // through pwdedit.
    connect(m_pwd, &QLineEdit::textChanged, this, [this] { LogGuarded(kCls, "EdtPassWordChange", [this] { PasswordChanged(); }); });
    connect(m_disp, &QLineEdit::textEdited, this, [this] {
        // textEdited fires only for user typing; before the first load, loadok is false and
        // nothing is marked.
        if (loadok)
            isGetTreeList = true;
    });
    connect(m_disp, &QLineEdit::editingFinished, this,
            [this] { LogGuarded(kCls, "EdtDispnameExit", [this] { PostLineEdit(m_disp, QStringLiteral("Dispname")); }); });
    connect(m_send, &QLineEdit::editingFinished, this,
            [this] { LogGuarded(kCls, "EdtSendnameExit", [this] { PostLineEdit(m_send, QStringLiteral("Sendname")); }); });
    connect(m_cc, &QLineEdit::editingFinished, this,
            [this] { LogGuarded(kCls, "EdtCcExit", [this] { PostLineEdit(m_cc, QStringLiteral("cc")); }); });
    connect(m_bcc, &QLineEdit::editingFinished, this,
            [this] { LogGuarded(kCls, "EdtBccExit", [this] { PostLineEdit(m_bcc, QStringLiteral("bcc")); }); });
    connect(m_reply, &QLineEdit::editingFinished, this,
            [this] { LogGuarded(kCls, "EdtReplyExit", [this] { PostLineEdit(m_reply, QStringLiteral("reemailadds")); }); });
    connect(m_recvHost, &QLineEdit::editingFinished, this, [this] {
        LogGuarded(kCls, "EdtRecvHostExit",
                   [this] { PostLineEdit(m_recvHost, IsPop() ? QStringLiteral("Popadd") : QStringLiteral("Imapadd")); });
    });
    connect(m_smtpHost, &QLineEdit::editingFinished, this,
            [this] { LogGuarded(kCls, "EdtSmtpHostExit", [this] { PostLineEdit(m_smtpHost, QStringLiteral("Smtpadd")); }); });
    connect(m_recvPort, &QLineEdit::editingFinished, this,
            [this] { LogGuarded(kCls, "EdtRecvPortExit", [this] { PostPort(m_recvPort, RecvPortColumn()); }); });
    connect(m_smtpPort, &QLineEdit::editingFinished, this,
            [this] { LogGuarded(kCls, "EdtSmtpPortExit", [this] { PostPort(m_smtpPort, SmtpPortColumn()); }); });
    // activated fires only when the user picks an item, not for setCurrentIndex in LoadDetails, so
    // no m_filling check is needed.
    connect(m_isUse, &QComboBox::activated, this, [this](int i) {
        LogGuarded(kCls, "CmbIsUseChange", [this, i] {
            Post({{QStringLiteral("IsUse"), m_isUse->itemData(i).toInt()}});
            if (loadok)
                isGetTreeList = true;
        });
    });
    connect(m_keep, &QComboBox::activated, this, [this](int i) {
        LogGuarded(kCls, "CmbDelMailDayChange", [this, i] { Post({{QStringLiteral("DelMailDay"), m_keep->itemData(i).toInt()}}); });
    });
    // clicked fires only on user interaction, not on setChecked, so these handlers need no
    // m_filling check.
    const auto flag = [this](QCheckBox *box, const QString &column, const char *where) {
        connect(box, &QCheckBox::clicked, this, [this, column, where](bool on) {
            LogGuarded(kCls, where, [this, column, on] { Post({{column, on ? 1 : 0}}); });
        });
    };
    flag(m_recGb, QStringLiteral("RecGB"), "ChkRecGBClick");
    flag(m_sendGb, QStringLiteral("SendGB"), "ChkSendGBClick");
    flag(m_auto, QStringLiteral("IsRecauot"), "ChkIsRecauotClick");
    flag(m_plainAuth, QStringLiteral("PlainAuth"), "ChkPlainAuthClick");
    // valueChanged also fires for setValue in LoadDetails, hence the m_filling check.
    connect(m_rcvTime, &QSpinBox::valueChanged, this, [this](int v) {
        LogGuarded(kCls, "SpnRcvTimeChange", [this, v] {
            if (!m_filling)
                Post({{QStringLiteral("RcvTime"), v}});
        });
    });
    connect(m_timeout, &QSpinBox::valueChanged, this, [this](int v) {
        LogGuarded(kCls, "SpnTimeoutChange", [this, v] {
            if (!m_filling)
                Post({{QStringLiteral("Timeout"), v}});
        });
    });
    connect(m_recvTls, &QCheckBox::clicked, this, [this](bool on) {
        LogGuarded(kCls, "ChkRecvSSLClick", [this, on] {
            // The box is already toggled, so RecvTlsChanged(true) then writes the standard port
            // into the column for the new state. Turning SSL on for a POP row, for example, sets
            // popsslPort to 995.
            Post({{IsPop() ? QStringLiteral("Popssl") : QStringLiteral("Imapssl"), on ? 1 : 0}});
            RecvTlsChanged(true);
        });
    });
    connect(m_smtpTls, &QCheckBox::clicked, this, [this](bool on) {
        LogGuarded(kCls, "ChkSmtpSSLClick", [this, on] {
            Post({{QStringLiteral("Smtpssl"), on ? 1 : 0}});
            SmtpTlsChanged(true);
        });
    });
    // Disabled until LoadDetails finds a current row.
    SetDetailsEnabled(false);
}

void TFUserOption::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // done() clears loadok, so each reopening of the dialog reloads the table.
    if (!loadok)
        LogGuarded(kCls, "FormShow", [this] { OpenGrid(); });
}

void TFUserOption::OpenGrid()
{
    // The list-changed mark is reset only on the first load after the dialog was closed.
    if (!loadok)
        isGetTreeList = false;
    // Passes the current row's key so that the same account stays current across the reload.
    Reopen(m_rows->key(CurrentRow()));
    loadok = true;
}

void TFUserOption::Reopen(qint64 currentKey)
{
    // Row numbers change with the reload: nothing may be posted by the old one.
    m_loadedRow = -1;
    m_filling = true;
    try {
        m_rows->open(QStringLiteral("SELECT * from emailuser ORDER BY \"SortID\", \"Userid\""));
    } catch (...) {
        // Cleared before the exception goes on, so a failed reload does not leave the form
        // ignoring every edit.
        m_filling = false;
        throw;
    }
    m_filling = false;
    const int row = m_rows->rowOfKey(currentKey);
    // If the old key has gone, the first row becomes current, or none in an empty table.
    SetCurrentRow(row >= 0 ? row : (m_rows->rowCount() > 0 ? 0 : -1));
    LoadDetails();
}

int TFUserOption::CurrentRow() const
{
    return m_grid->currentIndex().isValid() ? m_grid->currentIndex().row() : -1;
}

void TFUserOption::SetCurrentRow(int row)
{
    // Out of range clears the current index, and LoadDetails then disables the form.
    if (row < 0 || row >= m_rows->rowCount()) {
        m_grid->setCurrentIndex({});
        return;
    }
    m_grid->setCurrentIndex(m_rows->index(row, 0));
    // Replaces any multi-row selection with just this row.
    m_grid->selectionModel()->select(m_rows->index(row, 0),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TFUserOption::SetDetailsEnabled(bool on)
{
    m_details->setEnabled(on);
    m_serverBox->setEnabled(on);
    // The delete button is enabled only while an account is loaded.
    m_del->setEnabled(on);
}

void TFUserOption::CheckCertificates()
{
    if (m_loadedRow < 0)
        return;
    // Pending edits are written first, so that the server read back from the table matches what
    // the form shows.
    PostPending();
    MailServer server;
    if (!ReadMailServerById(m_rows->intValue(m_loadedRow, QStringLiteral("Userid"), 0), server))
        return;
    const bool pop = IsPop();
    LoadMailTlsSetting();
    // The receiving server first, then the sending one: at most one question each.
    for (int round = 0; round < 3; ++round) {
        std::optional<RefusedCertificate> refused;
        mt::prefs::RunWithProgress(this, Text(753, QStringLiteral("正在连接邮件服务器……")),
                                   [&](const mt::prefs::JobProgress &) { refused = RefusedCertificateOf(server, pop); });
        if (!refused) {
            mt::gui::ShowMessage(this, QMessageBox::Information, windowTitle(),
                                 round == 0 ? Text(754, QStringLiteral("没有发现无法验证的服务器证书"))
                                            : Text(755, QStringLiteral("已信任该证书，收发邮件将使用它")));
            return;
        }
        if (!mt::prefs::AskTrustCertificate(this, refused->server, refused->port, refused->fingerprint))
            return;
        if (!mt::mail::trustCertificate(server.EmailAddr, refused->server, refused->port, refused->fingerprint)) {
            wLog(QStringLiteral("TFUserOption.CheckCertificates --cannot store the accepted certificate of ") + refused->server);
            mt::prefs::Warn(this, windowTitle(), Text(756, QStringLiteral("无法保存信任的证书：")) + mt::mail::trustFile());
            return;
        }
    }
}

bool TFUserOption::IsPop() const
{
    // A null Ispop counts as POP, through the default of 1.
    return m_rows->intValue(m_loadedRow, QStringLiteral("Ispop"), 1) == 1;
}

QString TFUserOption::RecvPortColumn() const
{
    // For example, a POP row with SSL ticked reads and writes popsslPort, and an IMAP row without
    // it uses ImapPort.
    if (IsPop())
        return m_recvTls->isChecked() ? QStringLiteral("popsslPort") : QStringLiteral("popPort");
    return m_recvTls->isChecked() ? QStringLiteral("ImapsslPort") : QStringLiteral("ImapPort");
}

QString TFUserOption::SmtpPortColumn() const
{
    return m_smtpTls->isChecked() ? QStringLiteral("SmtpsslPort") : QStringLiteral("SmtpPort");
}

void TFUserOption::LoadDetails()
{
    // The form always shows CurrentRow(); m_loadedRow records which row the controls now belong
    // to, for every later Post.
    const int row = CurrentRow();
    m_loadedRow = row;
    SetDetailsEnabled(row >= 0);
    m_filling = true;
    // Keeps the password setText below from being written back, re-encrypted, as an edit.
    pwdedit = true;
    const auto text = [this, row](const char *c) { return m_rows->text(row, QLatin1String(c)); };
    const auto number = [this, row](const char *c, qint64 def) { return m_rows->intValue(row, QLatin1String(c), def); };
    m_addr->setText(text("EmailAddr"));
    QString password;
    try {
        password = DecryptStr(text("PassWord"));
    } catch (const std::exception &) {
        // Text that does not decrypt shows an empty box.
    }
    m_pwd->setText(password);
    m_disp->setText(text("Dispname"));
    m_send->setText(text("Sendname"));
    // Only 1 shows as inactive; any other value shows the account as active.
    m_isUse->setCurrentIndex(number("IsUse", 0) == 1 ? 1 : 0);
    m_recGb->setChecked(number("RecGB", 0) == 1);
    m_sendGb->setChecked(number("SendGB", 0) == 1);
    m_cc->setText(text("cc"));
    m_bcc->setText(text("bcc"));
    m_reply->setText(text("reemailadds"));
    // With no row, the form shows the POP layout, with empty texts and no type.
    const bool pop = row < 0 || IsPop();
    m_recvLabel->setText(pop ? Text(740, QStringLiteral("POP收件服务器")) : Text(741, QStringLiteral("IMAP收件服务器")));
    m_typeLabel->setText(row < 0 ? QString() : pop ? QStringLiteral("POP3") : QStringLiteral("IMAP"));
    m_recvHost->setText(pop ? text("Popadd") : text("Imapadd"));
    m_recvTls->setChecked(number(pop ? "Popssl" : "Imapssl", 0) == 1);
    m_smtpHost->setText(text("Smtpadd"));
    m_smtpTls->setChecked(number("Smtpssl", 0) == 1);
    m_keepRow->setVisible(pop);
    // findData returns -1 for an unlisted value, and the combo then shows no entry.
    const int keepAt = m_keep->findData(int(number("DelMailDay", -1)));
    m_keep->setCurrentIndex(keepAt);
    m_auto->setChecked(number("IsRecauot", 0) == 1);
    m_plainAuth->setChecked(number("PlainAuth", 0) == 1);
    // A null RcvTime shows 15 and a null Timeout shows 60; neither default is written.
    m_rcvTime->setValue(int(number("RcvTime", 15)));
    m_timeout->setValue(int(number("Timeout", 60)));
    pwdedit = false;
    m_filling = false;
    if (row >= 0) {
        // The TLS boxes changed with the row: rebind, and a port column holding nothing
        // gets the standard port.
        RecvTlsChanged(false);
        SmtpTlsChanged(false);
    } else {
        // The port boxes are cleared here because both TLS methods return at once when no row is
        // loaded.
        m_recvPort->clear();
        m_smtpPort->clear();
    }
}

void TFUserOption::ShowPort(QLineEdit *edit, const QString &column)
{
    // Held while the box is refilled, so that no edit handler writes the shown value back.
    m_filling = true;
    edit->setText(m_rows->text(m_loadedRow, column));
    m_filling = false;
}

void TFUserOption::RecvTlsChanged(bool clicked)
{
    if (m_loadedRow < 0)
        return;
    const QString column = RecvPortColumn();
    const bool tls = m_recvTls->isChecked();
    // Standard ports by type and TLS: for example IMAP with SSL uses ImapsslPort and writes 993.
    const int standard = IsPop() ? (tls ? 995 : 110) : (tls ? 993 : 143);
    // On a click the port is always overwritten; on a load it is written only when the column
    // holds 0 or nothing.
    if (clicked || m_rows->intValue(m_loadedRow, column, 0) == 0)
        Post({{column, standard}});
    ShowPort(m_recvPort, column);
}

void TFUserOption::SmtpTlsChanged(bool clicked)
{
    if (m_loadedRow < 0)
        return;
    const QString column = SmtpPortColumn();
    // Written only on a click into an empty column: ticking SSL with SmtpsslPort empty writes 465,
    // a stored port is kept, and a load never fills the column.
    if (clicked && m_rows->intValue(m_loadedRow, column, 0) == 0)
        Post({{column, m_smtpTls->isChecked() ? 465 : 25}});
    ShowPort(m_smtpPort, column);
}

void TFUserOption::PasswordChanged()
{
    // Ignores the setText done by LoadDetails and any change while no row is loaded.
    if (pwdedit || m_loadedRow < 0)
        return;
    // Stored exactly as typed.
    Post({{QStringLiteral("PassWord"), EncryptStr(m_pwd->text())}});
    // Keeps the cursor at the end, since each keystroke writes the column.
    m_pwd->setCursorPosition(int(m_pwd->text().size()));
}

void TFUserOption::Post(const QVariantMap &values)
{
    // Also guards against a row index left over from before the model shrank.
    if (m_loadedRow < 0 || m_loadedRow >= m_rows->rowCount())
        return;
    m_rows->post(m_loadedRow, values);
}

void TFUserOption::PostLineEdit(QLineEdit *edit, const QString &column, bool trimmed)
{
    if (m_filling || m_loadedRow < 0)
        return;
    // Only the address is trimmed; the other boxes are written exactly as shown.
    const QString value = trimmed ? TrimText(edit->text()) : edit->text();
    const QVariant stored = m_rows->value(m_loadedRow, column);
    // The write is skipped when nothing changed. For equal text that means a non-null stored
    // value, or an empty box against an empty or null column, so an empty box never turns a null
    // into an empty string.
    if (stored.toString() == value && (!stored.isNull() || value.isEmpty()))
        return;
    Post({{column, value}});
    // If the trimmed text was written, the box is updated to show it.
    if (trimmed && edit->text() != value)
        edit->setText(value);
}

void TFUserOption::PostPort(QLineEdit *edit, const QString &column)
{
    if (m_filling || m_loadedRow < 0)
        return;
    const QString text = TrimText(edit->text());
    // An empty box writes a null; otherwise the number that PortFromText returns is written.
    const QVariant value = text.isEmpty() ? QVariant() : QVariant(mt::accounts::PortFromText(text));
    // The write is skipped when the column already shows the same number, or when both the box and
    // the column are empty.
    if (m_rows->text(m_loadedRow, column) == (text.isEmpty() ? QString() : QString::number(value.toInt()))
        && m_rows->isNull(m_loadedRow, column) == text.isEmpty())
        return;
    Post({{column, value}});
}

void TFUserOption::PostPending()
{
    // Called before every row change, reload, add, delete, drag and close, so that text still
    // being typed is not lost.
    if (m_loadedRow < 0 || m_loadedRow >= m_rows->rowCount())
        return;
    PostLineEdit(m_addr, QStringLiteral("EmailAddr"), true);
    PostLineEdit(m_disp, QStringLiteral("Dispname"));
    PostLineEdit(m_send, QStringLiteral("Sendname"));
    PostLineEdit(m_cc, QStringLiteral("cc"));
    PostLineEdit(m_bcc, QStringLiteral("bcc"));
    PostLineEdit(m_reply, QStringLiteral("reemailadds"));
    // The receiving ports and host use the columns for the row's current type and TLS state.
    PostLineEdit(m_recvHost, IsPop() ? QStringLiteral("Popadd") : QStringLiteral("Imapadd"));
    PostLineEdit(m_smtpHost, QStringLiteral("Smtpadd"));
    PostPort(m_recvPort, RecvPortColumn());
    PostPort(m_smtpPort, SmtpPortColumn());
}

void TFUserOption::BtnAddUserClick()
{
    try {
        PostPending();
        mt::db::Connection conn;
        qint64 id = 0;
        try {
            id = mt::accounts::NextUserid(conn);
        } catch (const std::exception &e) {
            wLog(QStringLiteral("TFUserOption.BtnAddUserClick.GetId --") + QString::fromUtf8(e.what()));
        }
        conn.release();
        // No account is inserted without a positive id; the failure has already been logged.
        if (id <= 0) {
            mt::prefs::Warn(this, windowTitle(), QStringLiteral("Get ID Error"));
            return;
        }
        // Without the wizard: the standard plain ports, the rest for the user to fill in.
        mt::accounts::NewAccount account;
        // Used as they stand when there is no wizard; a wizard's account replaces them entirely.
        account.recvPort = QStringLiteral("110");
        account.smtpPort = QStringLiteral("25");
        if (const WizardFactory &factory = Wizard()) {
            // The dialog is owned here and deleted on every return.
            std::unique_ptr<QDialog> wizard(factory(this));
            if (!wizard)
                return;
            // Its controls are read after it closed.
            wizard->setAttribute(Qt::WA_DeleteOnClose, false);
            if (wizard->exec() != QDialog::Accepted)
                return;
            // Only an accepted wizard leads to an insert; cancelling adds nothing.
            account = WizardAccount(*wizard);
        }
        mt::accounts::InsertNewAccount(conn, id, account);
        isGetTreeList = true;
        // The reload makes the new account the current row and loads it into the form.
        Reopen(id);
        // If the account has no address yet, the cursor goes to the address box.
        if (TrimText(account.address).isEmpty())
            m_addr->setFocus();
    } catch (const std::exception &e) {
        // Cleared so that a failure part-way through a reload cannot leave the form ignoring
        // edits.
        m_filling = false;
        wLog(QStringLiteral("TFUserOption.BtnAddUserClick --") + QString::fromUtf8(e.what()));
        mt::prefs::Warn(this, Text(736, QStringLiteral("错误添加用户失败")), QString::fromUtf8(e.what()));
    }
}

QString TFUserOption::DeleteQuestion(const QString &address, const mt::prefs::CrossedMail &crossed)
{
    // The question names the address and gives both counts of mail shared with other accounts, as
    // computed before asking.
    QString q = Text(737, QStringLiteral("确认删除")) + QLatin1Char('[') + address + QLatin1Char(']')
        + Text(739, QStringLiteral("帐号包括已经收取了的和已经归并了的邮件?"));
    q += QLatin1String("\n\n")
        + Text(746, QStringLiteral("由本帐号收取、现显示在其他帐号下的邮件 %1 封，也将一并删除。"))
              .arg(crossed.receivedShownElsewhere);
    q += QLatin1Char('\n')
        + Text(747, QStringLiteral("从其他帐号移入本帐号的邮件 %1 封，删除后将不再显示在任何帐号下。"))
              .arg(crossed.movedInFromOthers);
    return q;
}

void TFUserOption::BtnDelUserClick()
{
    try {
        const int row = CurrentRow();
        if (row < 0)
            return;
        PostPending();
        const qint64 id = m_rows->key(row);
        const QString address = m_rows->text(row, QStringLiteral("EmailAddr"));
        const QString busyText = Text(703, QStringLiteral("正在删除已经收取的文件请稍后"));
        mt::prefs::CrossedMail crossed;
        // The counts are gathered under a progress dialog before the user is asked.
        mt::prefs::RunWithProgress(this, busyText, [&](const mt::prefs::JobProgress &) {
            crossed = mt::prefs::CountCrossedMail(id);
        });
        if (!mt::prefs::AskOkCancel(this, Text(738, QStringLiteral("警告")), DeleteQuestion(address, crossed), true))
            return;

        // The form stays disabled for the whole deletion; the guard object re-enables it on every
        // exit, including an exception.
        setEnabled(false);
        struct Enable
        {
            QWidget *w;
            ~Enable() { w->setEnabled(true); }
        } enable{this};
        // Marked first, in a commit of its own: reception, the decoder and every list stop
        // using the account now (the mark waits for stores of its mail under way).
        mt::prefs::RunWithProgress(this, busyText, [id](const mt::prefs::JobProgress &) { mt::prefs::MarkAccountDeleted(id); });
        isGetTreeList = true;
        // Reception stops only after the mark has been committed.
        mt::prefs::StopReception();
        QString failure;
        const QString programDir = GetExePath();
        mt::prefs::RunWithProgress(this, busyText, [&](const mt::prefs::JobProgress &progress) {
            // An error is kept in failure, because it is raised inside the progress job; it is
            // handled once the job has returned.
            try {
                mt::prefs::DeleteMarkedAccount(id, address, programDir, progress);
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
            }
        });
        if (!failure.isEmpty()) {
            wLog(QStringLiteral("TFUserOption.BtnDelUserClick --") + failure);
            // The rows are all still there and the account stays marked deleted.
            Reopen(id);
            mt::prefs::ReloadMainTree();
            mt::prefs::RefreshReceiveMenu();
            mt::prefs::Warn(this, Text(738, QStringLiteral("警告")),
                            Text(748, QStringLiteral("删除帐号失败：%1\n帐号已停用，其邮件和数据仍全部保留；"
                                                     "再次点击“删除”可完成删除。"))
                                .arg(failure));
            return;
        }
        // Cleared first so that nothing can be posted to the row indexes as they shift when the
        // row is removed.
        m_loadedRow = -1;
        m_filling = true;
        // The row is dropped from the model without querying the table again.
        m_rows->forget(m_rows->rowOfKey(id));
        m_filling = false;
        // The same position, or the new last row: deleting index 4 of five rows makes index 3
        // current, and an empty list gives -1, so there is no row.
        SetCurrentRow(std::min(row, m_rows->rowCount() - 1));
        LoadDetails();
        mt::prefs::ReloadMainTree();
        mt::prefs::RefreshReceiveMenu();
    } catch (const std::exception &e) {
        m_filling = false;
        wLog(QStringLiteral("TFUserOption.BtnDelUserClick --") + QString::fromUtf8(e.what()));
        mt::prefs::Warn(this, Text(738, QStringLiteral("警告")), QString::fromUtf8(e.what()));
    }
}

bool TFUserOption::DropRows(const QList<int> &rows, int target)
{
    bool moved = false;
    LogGuarded(kCls, "UserGridDragDrop", [&] {
        // Refused when there is nothing to move, the target is off the list, the target is the
        // current row, or the target is one of the dragged rows.
        if (rows.isEmpty() || target < 0 || target >= m_rows->rowCount() || target == CurrentRow() || rows.contains(target))
            return;
        PostPending();
        // The dragged rows in their order on screen.
        QList<int> dragged = rows;
        std::sort(dragged.begin(), dragged.end());
        AKeys.clear();
        for (int r : dragged)
            AKeys << m_rows->key(r);
        // The keys of all rows that are not dragged, in display order.
        QList<qint64> order;
        for (int r = 0; r < m_rows->rowCount(); ++r)
            if (!dragged.contains(r))
                order << m_rows->key(r);
        const qint64 targetKey = m_rows->key(target);
        // The direction comes from SortID, not from the row index, comparing the target with the
        // first dragged row.
        const bool up = m_rows->intValue(target, QStringLiteral("SortID"), 0)
            < m_rows->intValue(dragged.first(), QStringLiteral("SortID"), 0);
        // Moving up puts the rows before the target, moving down after it.
        qsizetype at = order.indexOf(targetKey) + (up ? 0 : 1);
        for (qint64 k : std::as_const(AKeys))
            order.insert(at++, k);
        // Renumbered 1..N in the new order, in one transaction.
        std::vector<mt::db::Statement> tx{{QStringLiteral("BEGIN")}};
        // Only the rows whose SortID differs from their new position get an UPDATE; BEGIN and
        // COMMIT are always sent.
        for (int i = 0; i < order.size(); ++i) {
            const int r = m_rows->rowOfKey(order[i]);
            if (m_rows->intValue(r, QStringLiteral("SortID"), -1) != i + 1)
                tx.push_back({QStringLiteral("UPDATE emailuser SET \"SortID\" = $1 WHERE \"Userid\" = $2"), {i + 1, order[i]}});
        }
        tx.push_back({QStringLiteral("COMMIT")});
        mt::db::Connection conn;
        // Every result of the pipeline is fetched before the connection is released.
        for (const auto &r : conn.pipeline(tx))
            r.get();
        conn.release();
        isGetTreeList = true;
        // The first dragged row becomes current, and then every dragged row is selected again.
        Reopen(AKeys.first());
        for (qint64 k : std::as_const(AKeys))
            m_grid->selectionModel()->select(m_rows->index(m_rows->rowOfKey(k), 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        moved = true;
    });
    // Cleared in every case, including when the guarded block stopped part-way.
    m_filling = false;
    return moved;
}

void TFUserOption::done(int r)
{
    LogGuarded(kCls, "FormCloseQuery ", [this] {
        try {
            // A pending edit that cannot be written is dropped, and the close goes on.
            PostPending();
        } catch (const std::exception &) {
            // A pending edit that cannot be written is dropped, as on close it always was.
        }
        // On every close, each row with Status 3 is set back to 0.
        mt::db::execSql(QStringLiteral("UPDATE emailuser SET \"Status\" = 0 WHERE \"Status\" = 3;"));
        if (isGetTreeList) {
            mt::prefs::ReloadMainTree();
            mt::prefs::RefreshReceiveMenu();
        }
    });
    // Clearing loadok makes the next show reload the table; m_loadedRow -1 keeps late signals from
    // posting into the closed model.
    m_rows->close();
    loadok = false;
    m_loadedRow = -1;
    QDialog::done(r);
}
