/*
 * Runs the two-page add-mailbox wizard. Page 1 takes an address and password and hands server
 * detection to the worker pool; page 2 holds the found or typed servers and hands a login check to
 * the pool. Each job carries its own cancel switch (m_detectCancel or m_check) and reports back
 * through postToMainThread with a QPointer. It drops its result if the wizard is gone or the job
 * was cancelled or replaced. While a job runs, setBusy locks both pages and every click handler
 * returns at once.
 */
#include "plugins/prefs/PrefsUi.h"
#include "plugins/prefs/uUserAdd.h"

#include "Public/core/LogGuard.h"
#include "Public/gui/TFBasefrom.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/mail/TlsPolicy.h"
#include "platform/win/WorkerPool.h"
#include "plugins/prefs/uMailServerErrorList.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Plain-text format, so translated strings are always shown literally and never read as rich text.
QLabel *NewLabel(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

QPushButton *NewButton(const QString &name, const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    // Enter is handled by the boxes (and page 2's default button), never by whichever
    // button had the focus last.
    b->setAutoDefault(false);
    b->setMinimumWidth(88);
    return b;
}

QLineEdit *NewEdit(const QString &name, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setMinimumWidth(220);
    return e;
}

QLineEdit *NewPortEdit(const QString &name, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    // Digits only (and Backspace, which a validator never blocks).
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
    // Five digits are enough for any port number up to 65535.
    e->setMaxLength(5);
    e->setFixedWidth(64);
    return e;
}

// A button row: one button at the left, OK and Cancel at the right.
QHBoxLayout *ButtonRow(QPushButton *left, QPushButton *ok, QPushButton *cancel)
{
    auto *row = new QHBoxLayout;
    row->addWidget(left);
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

QProgressBar *NewBusy(const QString &name, QWidget *parent)
{
    auto *p = new QProgressBar(parent);
    p->setObjectName(name);
    p->setRange(0, 0);  // a moving bar: busy, length unknown
    p->setTextVisible(false);
    p->setFixedHeight(12);
    // Hidden until setBusy or StartCheck shows it.
    p->hide();
    return p;
}

using mt::prefs::NameButtons;

// The box takes the parent's window title and blocks in exec until OK is pressed.
void Message(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, parent->windowTitle(), text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("WizardMessage"));
    NameButtons(box);
    box.exec();
}

} // namespace

TFUserAdd::TFUserAdd(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFUserAdd"));
    setFont(TFBasefrom::FormFont());
    setWindowTitle(Text(600, "新增邮箱账号"));
    setModal(true);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(16, 16, 16, 12);
    // Page 1 is added first and page 2 second, so index 0 is page 1 and index 1 is page 2.
    // showPage and setBusy rely on this order.
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("Pages"));
    lay->addWidget(m_pages);
    auto *page1 = new QWidget(m_pages);
    page1->setObjectName(QStringLiteral("Page1"));
    auto *page2 = new QWidget(m_pages);
    page2->setObjectName(QStringLiteral("Page2"));
    buildPage1(page1);
    buildPage2(page2);
    m_pages->addWidget(page1);
    m_pages->addWidget(page2);

    // The timer drives TimerBlinkTimer, which swaps LabError's colour on each 500 ms tick while
    // the check panel is visible.
    m_blink = new QTimer(this);
    m_blink->setObjectName(QStringLiteral("TimerBlink"));
    m_blink->setInterval(500);
    connect(m_blink, &QTimer::timeout, this, &TFUserAdd::TimerBlinkTimer);

    // Room for page 2 with its check panel, at the form font's size.
    setMinimumSize(sizeHint().expandedTo(QSize(540, 330)));
    // This runs last because showPage touches Button2 and EdtPOP on page 2, so both pages must
    // exist first.
    showPage(0);
}

TFUserAdd::~TFUserAdd()
{
    // Setting the cancel switches here makes any job still running in the pool throw away its
    // result. Its QPointer to the wizard is null by then anyway.
    CancelWork();
}

QString TFUserAdd::Text(int key, const char *def)
{
    return LangText(QStringLiteral("3003"), QString::number(key), QString::fromUtf8(def));
}

void TFUserAdd::buildPage1(QWidget *page)
{
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    EdtEmail = NewEdit(QStringLiteral("EdtEmail"), page);
    EdtEmail->setPlaceholderText(QStringLiteral("name@example.com"));
    EdtPassword = NewEdit(QStringLiteral("EdtPassword"), page);
    EdtPassword->setEchoMode(QLineEdit::Password);
    auto *l1 = NewLabel(Text(601, "E-Mail地址"), page);
    auto *l2 = NewLabel(Text(602, "密码/授权码"), page);
    l1->setBuddy(EdtEmail);
    l2->setBuddy(EdtPassword);
    grid->addWidget(l1, 0, 0);
    grid->addWidget(EdtEmail, 0, 1);
    grid->addWidget(l2, 1, 0);
    grid->addWidget(EdtPassword, 1, 1);
    grid->setColumnStretch(1, 1);
    v->addLayout(grid);

    auto *busy = new QHBoxLayout;
    BusyDetect = NewBusy(QStringLiteral("BusyDetect"), page);
    LabDetect = NewLabel(Text(640, "正在查找邮件服务器……"), page);
    LabDetect->setObjectName(QStringLiteral("LabDetect"));
    LabDetect->hide();
    busy->addWidget(LabDetect);
    busy->addWidget(BusyDetect, 1);
    v->addSpacing(8);
    v->addLayout(busy);
    v->addStretch(1);

    BtnManual = NewButton(QStringLiteral("BtnManual"), Text(603, "手动设置"), page);
    BtnOK = NewButton(QStringLiteral("BtnOK"), Text(604, "确定"), page);
    BtnCancel = NewButton(QStringLiteral("BtnCancel"), Text(605, "取消"), page);
    v->addLayout(ButtonRow(BtnManual, BtnOK, BtnCancel));

    // Enter in the address field moves on to the password instead of pressing a button.
    connect(EdtEmail, &QLineEdit::returnPressed, this, [this] { EdtPassword->setFocus(); });
    connect(EdtPassword, &QLineEdit::returnPressed, this, [this] {
        // Enter in the password field presses OK only when it is enabled, so no second detection
        // starts while one is busy.
        BtnOK->setFocus();
        if (BtnOK->isEnabled())
            BtnOK->click();
    });
    connect(BtnOK, &QPushButton::clicked, this, [this] { LogGuarded("TFUserAdd", "BtnOKClick", [this] { BtnOKClick(); }); });
    connect(BtnManual, &QPushButton::clicked, this,
            [this] { LogGuarded("TFUserAdd", "BtnManualClick", [this] { BtnManualClick(); }); });
    // Both Cancel buttons go through reject, and therefore through done, which cancels running
    // work.
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFUserAdd::buildPage2(QWidget *page)
{
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);

    EmailTypeBox = new QComboBox(page);
    EmailTypeBox->setObjectName(QStringLiteral("EmailTypeBox"));
    // The item data are TypePop (1) and TypeImap (0), so index 0 is POP. EmailType reads the data,
    // not the index.
    EmailTypeBox->addItem(QStringLiteral("POP"), TypePop);
    EmailTypeBox->addItem(QStringLiteral("IMAP"), TypeImap);
    EmailTypeBox->setCurrentIndex(0);
    EdtUser = NewEdit(QStringLiteral("EdtUser"), page);
    EdtPwd = NewEdit(QStringLiteral("EdtPwd"), page);
    EdtPwd->setEchoMode(QLineEdit::Password);
    EdtPOP = NewEdit(QStringLiteral("EdtPOP"), page);
    EdtSmtp = NewEdit(QStringLiteral("EdtSmtp"), page);
    chkPopSSL = new QCheckBox(QStringLiteral("SSL"), page);
    chkPopSSL->setObjectName(QStringLiteral("chkPopSSL"));
    chkSmtpSSL = new QCheckBox(QStringLiteral("SSL"), page);
    chkSmtpSSL->setObjectName(QStringLiteral("chkSmtpSSL"));
    EdtpopPort = NewPortEdit(QStringLiteral("EdtpopPort"), page);
    EdtSmtpPort = NewPortEdit(QStringLiteral("EdtSmtpPort"), page);
    LabPOP = NewLabel(Text(609, "POP收件服务器"), page);
    LabPOP->setObjectName(QStringLiteral("LabPOP"));
    LabPOP->setBuddy(EdtPOP);

    int row = 0;
    auto *typeLabel = NewLabel(Text(606, "接收服务器类型"), page);
    typeLabel->setBuddy(EmailTypeBox);
    grid->addWidget(typeLabel, row, 0);
    grid->addWidget(EmailTypeBox, row++, 1, Qt::AlignLeft);
    grid->addWidget(NewLabel(Text(607, "邮件账号"), page), row, 0);
    grid->addWidget(EdtUser, row++, 1, 1, 4);
    grid->addWidget(NewLabel(Text(608, "密码或授权码"), page), row, 0);
    grid->addWidget(EdtPwd, row++, 1, 1, 4);
    grid->addWidget(LabPOP, row, 0);
    grid->addWidget(EdtPOP, row, 1);
    grid->addWidget(chkPopSSL, row, 2);
    grid->addWidget(NewLabel(Text(612, "端口"), page), row, 3);
    grid->addWidget(EdtpopPort, row++, 4);
    auto *smtpLabel = NewLabel(Text(611, "SMTP发件服务器"), page);
    smtpLabel->setBuddy(EdtSmtp);
    grid->addWidget(smtpLabel, row, 0);
    grid->addWidget(EdtSmtp, row, 1);
    grid->addWidget(chkSmtpSSL, row, 2);
    grid->addWidget(NewLabel(Text(612, "端口"), page), row, 3);
    grid->addWidget(EdtSmtpPort, row++, 4);
    chkPlainAuth = new QCheckBox(Text(645, "允许不加密发送密码"), page);
    chkPlainAuth->setObjectName(QStringLiteral("chkPlainAuth"));
    chkPlainAuth->setToolTip(Text(646, "只对不提供加密连接（SSL/STARTTLS）的服务器有效：密码将以明文发送，可能被他人截获"));
    grid->addWidget(chkPlainAuth, row++, 1, 1, 4);
    grid->setColumnStretch(1, 1);
    v->addLayout(grid);

    PanelCheck = new QWidget(page);
    PanelCheck->setObjectName(QStringLiteral("PanelCheck"));
    auto *panel = new QHBoxLayout(PanelCheck);
    panel->setContentsMargins(0, 6, 0, 0);
    BusyCheck = NewBusy(QStringLiteral("BusyCheck"), PanelCheck);
    BusyCheck->setFixedWidth(120);
    LabCheck = NewLabel(QString(), PanelCheck);
    LabCheck->setObjectName(QStringLiteral("LabCheck"));
    LabCheck->setWordWrap(true);
    LabError = new QLabel(Text(614, "请点击查看详情"), PanelCheck);
    LabError->setObjectName(QStringLiteral("LabError"));
    LabError->setTextFormat(Qt::PlainText);
    LabError->setCursor(Qt::PointingHandCursor);
    // A QLabel has no click signal, so eventFilter turns a mouse release on LabError into
    // LabErrorClick.
    LabError->installEventFilter(this);
    panel->addWidget(BusyCheck);
    panel->addWidget(LabCheck, 1);
    panel->addWidget(LabError);
    // The panel stays hidden until the first check starts.
    PanelCheck->hide();
    v->addWidget(PanelCheck);
    v->addStretch(1);
    v->addSpacing(8);

    BtnBack = NewButton(QStringLiteral("BtnBack"), Text(615, "返回"), page);
    Button2 = NewButton(QStringLiteral("Button2"), Text(604, "确定"), page);
    BtnCancel2 = NewButton(QStringLiteral("BtnCancel2"), Text(605, "取消"), page);
    v->addLayout(ButtonRow(BtnBack, Button2, BtnCancel2));

    // activated fires only on a user choice, not on setCurrentIndex calls such as the one in
    // BtnManualClick.
    connect(EmailTypeBox, &QComboBox::activated, this,
            [this] { LogGuarded("TFUserAdd", "EmailTypeBoxChange", [this] { EmailTypeBoxChange(); }); });
    connect(chkPopSSL, &QCheckBox::clicked, this, [this] { LogGuarded("TFUserAdd", "chkPopSSLClick", [this] { chkPopSSLClick(); }); });
    connect(chkSmtpSSL, &QCheckBox::clicked, this,
            [this] { LogGuarded("TFUserAdd", "chkSmtpSSLClick", [this] { chkSmtpSSLClick(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { LogGuarded("TFUserAdd", "Button2Click", [this] { Button2Click(); }); });
    connect(BtnBack, &QPushButton::clicked, this, [this] { LogGuarded("TFUserAdd", "BtnBackClick", [this] { BtnBackClick(); }); });
    connect(BtnCancel2, &QPushButton::clicked, this, &QDialog::reject);
}

void TFUserAdd::setTag(int tag)
{
    m_tag = tag;
    // As with any setWindowFlag call, changing the flag on a shown dialog hides it, so the tag is
    // meant to be set before showing.
    setWindowFlag(Qt::WindowStaysOnTopHint, tag == 1);
}

int TFUserAdd::EmailType() const
{
    return EmailTypeBox->currentData().toInt();
}

void TFUserAdd::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    LogGuarded("TFUserAdd", "FormShow", [this] {
        // The missing file is only logged; the wizard still opens, and detection then runs without
        // it.
        if (!QFile::exists(GetExePath() + QStringLiteral("local.db")))
            wLog(QStringLiteral("TFUserAdd.FormShow --the known-server file local.db is missing"));
    });
}

void TFUserAdd::showPage(int page)
{
    m_pages->setCurrentIndex(page);
    // Button2 is the default only on page 2, so Enter there presses it. Page 1 has no default
    // button and handles Enter through returnPressed.
    Button2->setDefault(page == 1);
    if (page == 0)
        EdtEmail->setFocus();
    else
        EdtPOP->setFocus();
}

void TFUserAdd::setBusy(bool busy)
{
    m_busy = busy;
    // The page-1 busy row shows only while page 1 is current, so a check on page 2 never shows it.
    // The Cancel buttons are never disabled, so the user can always close the wizard and end the
    // work.
    BusyDetect->setVisible(busy && m_pages->currentIndex() == 0);
    LabDetect->setVisible(busy && m_pages->currentIndex() == 0);
    BtnOK->setEnabled(!busy);
    BtnManual->setEnabled(!busy);
    EdtEmail->setReadOnly(busy);
    EdtPassword->setReadOnly(busy);
    for (QWidget *w : {static_cast<QWidget *>(Button2), static_cast<QWidget *>(BtnBack), static_cast<QWidget *>(EmailTypeBox),
                       static_cast<QWidget *>(chkPopSSL), static_cast<QWidget *>(chkSmtpSSL),
                       static_cast<QWidget *>(chkPlainAuth)})
        w->setEnabled(!busy);
    for (QLineEdit *e : {EdtUser, EdtPwd, EdtPOP, EdtpopPort, EdtSmtp, EdtSmtpPort})
        e->setReadOnly(busy);
}

// ---- page 1 ---------------------------------------------------------------------------------

void TFUserAdd::BtnOKClick()
{
    // A second press while detection or a check runs is ignored.
    if (m_busy)
        return;
    const QString address = TrimText(EdtEmail->text());
    if (address.isEmpty()) {
        Message(this, Text(620, "帐号不能为空"));
        return;
    }
    if (TrimText(EdtPassword->text()).isEmpty()) {
        Message(this, Text(621, "密码不能为空"));
        return;
    }
    // The detector is built once, on first use, unless setDetector supplied one. The job holds its
    // own shared_ptr, so the detector outlives the wizard if needed.
    if (!m_detector)
        m_detector = std::make_shared<const ServerDetector>(KnownServerList::ofProgramFolder(), DetectSettings::load());
    setBusy(true);
    // Each run gets a fresh flag, so cancelling one run never affects a later one.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_detectCancel = cancel;
    QPointer<TFUserAdd> self(this);
    std::shared_ptr<const ServerDetector> detector = m_detector;
    // The job is posted with this as its owner, which CancelWork passes to WorkerPool::cancel.
    mt::WorkerPool::instance().post([self, cancel, detector, address] {
        EMailServerList found;
        bool ok = false;
        try {
            found = detector->GetMailServer(address, cancel.get());
            ok = true;
        } catch (const std::exception &e) {
            // After an exception ok stays false. The wizard only leaves its busy state and stays
            // on page 1.
            wLog(QStringLiteral("TFUserAdd.GetMailServer --") + QString::fromUtf8(e.what()));
        }
        // The flag is checked here in the worker and again on the main thread, because CancelWork
        // can run between the two.
        if (cancel->load())
            return;
        mt::WorkerPool::instance().postToMainThread([self, cancel, found, ok] {
            if (!self || cancel->load())
                return;
            LogGuarded("TFUserAdd", "BtnOKClick", [&] {
                self->m_detectCancel.reset();
                // On failure page 2 is not filled and the page does not change. detectionFinished
                // is emitted in both cases, after the busy state has ended.
                if (ok) {
                    self->sl = found;
                    self->FillPage2();
                }
                self->setBusy(false);
                if (ok)
                    self->showPage(1);
            });
            emit self->detectionFinished();
        });
    }, this);
}

void TFUserAdd::FillPage2()
{
    // The account comes trimmed from page 1; the password is copied untrimmed.
    EdtUser->setText(TrimText(EdtEmail->text()));
    EdtPwd->setText(EdtPassword->text());
    EdtSmtp->setText(sl.SmtpAdds);
    const bool imap = EmailType() == TypeImap;
    LabPOP->setText(imap ? Text(610, "IMAP收件服务器") : Text(609, "POP收件服务器"));
    EdtPOP->setText(imap ? sl.ImapAdds : sl.PopAdds);
    // The plain port where there is one (a checked box then means STARTTLS on it), else the
    // TLS port with the box checked.
    auto showPort = [](int plain, int tls, QCheckBox *box, QLineEdit *edit) {
        if (plain <= 0)
            box->setChecked(true);
        edit->setText(QString::number(plain > 0 ? plain : tls));
    };
    // For example, with SmtpPort 0 and SmtpSSLPort 465, the SMTP box is checked and the field
    // shows 465. With PopPort 110, the field shows 110 and the box keeps its state.
    showPort(imap ? sl.ImapPort : sl.PopPort, imap ? sl.ImapSSLPort : sl.PopSSLPort, chkPopSSL, EdtpopPort);
    showPort(sl.SmtpPort, sl.SmtpSSLPort, chkSmtpSSL, EdtSmtpPort);
}

void TFUserAdd::EmailTypeBoxChange()
{
    const bool imap = EmailType() == TypeImap;
    LabPOP->setText(imap ? Text(610, "IMAP收件服务器") : Text(609, "POP收件服务器"));
    EdtPOP->setText(imap ? sl.ImapAdds : sl.PopAdds);
    const int plain = imap ? sl.ImapPort : sl.PopPort;
    const int tls = imap ? sl.ImapSSLPort : sl.PopSSLPort;
    if (plain <= 0)
        chkPopSSL->setChecked(true);
    // Unlike FillPage2, the field follows the box here. With IMAP ports 143 and 993 and the box
    // checked, the field shows 993.
    EdtpopPort->setText(QString::number(chkPopSSL->isChecked() ? tls : plain));
}

void TFUserAdd::BtnManualClick()
{
    if (m_busy)
        return;
    // The manual path resets the type to POP and copies only the account and password. The server
    // fields keep whatever they held before, whether empty or from an earlier detection.
    EmailTypeBox->setCurrentIndex(0);
    LabPOP->setText(Text(609, "POP收件服务器"));
    EdtUser->setText(TrimText(EdtEmail->text()));
    EdtPwd->setText(EdtPassword->text());
    showPage(1);
}

// ---- page 2 ---------------------------------------------------------------------------------

void TFUserAdd::BtnBackClick()
{
    if (m_busy)
        return;
    // Page-2 edits to the account and password carry back to page 1, so a new detection uses them.
    EdtEmail->setText(EdtUser->text());
    EdtPassword->setText(EdtPwd->text());
    PanelCheck->hide();
    m_blink->stop();
    showPage(0);
}

void TFUserAdd::chkPopSSLClick()
{
    const bool imap = EmailType() == TypeImap;
    // Ticking the box overwrites the port field, including a typed port, with the port from the
    // detection result sl for the chosen type.
    const int port = chkPopSSL->isChecked() ? (imap ? sl.ImapSSLPort : sl.PopSSLPort) : (imap ? sl.ImapPort : sl.PopPort);
    EdtpopPort->setText(QString::number(port));
}

void TFUserAdd::chkSmtpSSLClick()
{
    EdtSmtpPort->setText(QString::number(chkSmtpSSL->isChecked() ? sl.SmtpSSLPort : sl.SmtpPort));
}

// Takes a new database connection on each call.
bool TFUserAdd::IsDuplicate(const QString &address)
{
    try {
        // Accounts still being added (Status 3) count too, and case never makes two addresses.
        mt::db::Connection conn;
        const mt::db::Result r = conn.exec(
            QStringLiteral("SELECT count(*) AS ct FROM emailuser WHERE \"Status\" IN (0, 3) AND lower(\"EmailAddr\") = lower($1)"),
            {address});
        // count(*) always yields one row, and any value above zero means the address already
        // exists.
        return r.rowCount() > 0 && r.text(0, 0).toLongLong() > 0;
    } catch (const std::exception &e) {
        // A database error is logged and counts as no duplicate, so adding the account can still
        // go ahead.
        wLog(QStringLiteral("TFUserAdd.Button2Click --") + QString::fromUtf8(e.what()));
        return false;
    }
}

void TFUserAdd::Button2Click()
{
    if (m_busy)
        return;
    const QString address = TrimText(EdtUser->text());
    // An empty account skips the query; the required-field loop below then reports it.
    if (!address.isEmpty() && IsDuplicate(address)) {
        QMessageBox box(QMessageBox::Question, Text(619, "帐号重复"), address + QLatin1Char(' ') + Text(618, "帐号已经存在是否继续添加"),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setObjectName(QStringLiteral("DuplicateQuestion"));
        NameButtons(box);
        // No is the default, so pressing Enter never adds a duplicate by accident.
        box.setDefaultButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes)
            return;
    }
    // Fields are checked in this order. The first empty one gets its message and the focus, and
    // nothing is started.
    const struct { QLineEdit *edit; int key; const char *text; } required[] = {
        {EdtUser, 620, "帐号不能为空"},       {EdtPwd, 621, "密码不能为空"},
        {EdtPOP, 622, "收件服务器不能为空"},  {EdtSmtp, 623, "发件服务器不能为空"},
        {EdtpopPort, 624, "收件服务器端口不能为空"}, {EdtSmtpPort, 625, "发件服务器端口不能为空"}};
    for (const auto &r : required) {
        if (TrimText(r.edit->text()).isEmpty()) {
            Message(this, Text(r.key, r.text));
            r.edit->setFocus();
            return;
        }
    }
    StartCheck();
}

void TFUserAdd::StartCheck()
{
    // All field values are copied on the main thread into e. The job works on this copy and never
    // touches a widget.
    AccountEntries e;
    e.imap = EmailType() == TypeImap;
    e.user = TrimText(EdtUser->text());
    // Only the account is trimmed; the password is taken exactly as typed.
    e.password = EdtPwd->text();
    e.recvHost = EdtPOP->text();
    e.recvPort = EdtpopPort->text();
    e.recvTls = chkPopSSL->isChecked();
    e.smtpHost = EdtSmtp->text();
    e.smtpPort = EdtSmtpPort->text();
    e.smtpTls = chkSmtpSSL->isChecked();
    e.plainAuth = chkPlainAuth->isChecked();

    PanelCheck->show();
    LabError->hide();
    LabCheck->setText(Text(626, "验证中........"));
    BusyCheck->show();
    m_blink->start();
    setBusy(true);

    // Each run gets a new AccountCheck. m_check points at the current one, so a result from a
    // replaced or cancelled check is dropped.
    auto check = std::make_shared<AccountCheck>();
    m_check = check;
    QPointer<TFUserAdd> self(this);
    // The observer is copied now, so a later setTryObserver does not reach a check that is already
    // running.
    const std::function<void(int)> observer = m_tryObserver;
    mt::WorkerPool::instance().post([self, check, e, observer] {
        const CheckResult r = check->Run(e, observer);
        if (check->isCancelled())
            return;
        mt::WorkerPool::instance().postToMainThread([self, check, r] {
            if (!self || check->isCancelled() || self->m_check != check)
                return;
            // m_check is reset before CheckDone, because CheckDone may start a new check through
            // StartCheck.
            self->m_check.reset();
            LogGuarded("TFUserAdd", "Button2Click", [&] { self->CheckDone(r); });
        });
    }, this);
}

void TFUserAdd::CheckDone(const CheckResult &r)
{
    // On success the error text is cleared and checkFinished(true) is emitted before accept closes
    // the wizard with Accepted.
    if (r.ok()) {
        PanelCheck->hide();
        LabError->hide();
        BusyCheck->hide();
        m_blink->stop();
        setBusy(false);
        ChkEMailString.clear();
        emit checkFinished(true);
        accept();
        return;
    }
    // A failure that carries a certificate fingerprint first asks the user whether to trust that
    // server's certificate.
    if (!r.certFingerprint.isEmpty()) {
        if (mt::prefs::AskTrustCertificate(this, r.certServer, r.certPort, r.certFingerprint)) {
            // Once the certificate is accepted and stored for this account, the same check runs
            // again. If the user refuses, or storing fails, the failure is shown.
            if (mt::mail::trustCertificate(TrimText(EdtUser->text()), r.certServer, r.certPort, r.certFingerprint)) {
                setBusy(false);
                StartCheck();
                return;
            }
            wLog(QStringLiteral("TFUserAdd.Button2Click --cannot store the accepted certificate of ") + r.certServer);
        }
    }
    FailCheck(r);
}

void TFUserAdd::FailCheck(const CheckResult &r)
{
    // The full text is kept for the error list that LabErrorClick opens, while LabCheck shows only
    // the summary.
    ChkEMailString = r.text;
    LabError->show();
    // What failed, where it is known; the details behind the link.
    LabCheck->setText(r.summary.isEmpty() ? Text(627, "邮箱地址或密码错误或服务器地址设置错误") : r.summary);
    BusyCheck->hide();
    setBusy(false);
    emit checkFinished(false);
}

void TFUserAdd::TimerBlinkTimer()
{
    // The timer stops itself once the panel is hidden, for example after Back. Otherwise each tick
    // alternates LabError between red and blue.
    if (!PanelCheck->isVisible()) {
        m_blink->stop();
        return;
    }
    m_blinkRed = !m_blinkRed;
    LabError->setStyleSheet(m_blinkRed ? QStringLiteral("color: red; text-decoration: underline;")
                                       : QStringLiteral("color: blue; text-decoration: underline;"));
}

void TFUserAdd::LabErrorClick()
{
    // The error list runs modal on top of the wizard and is destroyed when it closes.
    TFMailServerErrorList dlg(this);
    dlg.SetText(ChkEMailString);
    dlg.exec();
}

bool TFUserAdd::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == LabError && event->type() == QEvent::MouseButtonRelease) {
        LogGuarded("TFUserAdd", "LabErrorClick", [this] { LabErrorClick(); });
        // Returning true stops any further handling of that release by the label.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The switches are set before they are dropped, so a job still running sees the cancellation
// through its own shared copy.
void TFUserAdd::CancelWork()
{
    if (m_detectCancel)
        m_detectCancel->store(true);
    if (m_check)
        m_check->cancel();
    m_detectCancel.reset();
    m_check.reset();
    // This asks the pool to drop jobs still queued under this owner.
    mt::WorkerPool::instance().cancel(this);
}

void TFUserAdd::done(int r)
{
    // Closing, by any way, ends the work that runs for the wizard.
    if (r != QDialog::Accepted)
        CancelWork();
    // The blink timer stops on every close, including Accepted.
    m_blink->stop();
    QDialog::done(r);
}
