/*
 * Builds and runs the modal follow-up dialog for one custtrack record. The constructor lays out
 * the controls and fills the label, stage and tools lookups. Load, called from Run or on the first
 * show, reads the record or makes a new one, fills the contact list for that record's customer and
 * puts the record into the controls. Record reads the controls back over the loaded record, and
 * Apply stores the result with SaveTrack, closing the dialog with OK only when the store succeeds.
 * Each combo box keeps an empty first item for "no value", and the date edit's lowest value stands
 * for "no remind date".
 */
#include "Public/customers/gui/TFTrackInfo.h"

#include "Public/core/LogGuard.h"
#include "Public/gui/Prompts.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace mt::customers;

namespace {

// Captions come from language section "1004" under the numeric key, with def as the fallback text.
QString T(int key, const char *def)
{
    return LangText(QStringLiteral("1004"), QString::number(key), QString::fromUtf8(def));
}

// A function-local static shared by every dialog: SetClock replaces it for all later dialogs, and
// an empty function means the system clock.
std::function<QDateTime()> &Clock()
{
    static std::function<QDateTime()> clock;
    return clock;
}

QDateTime Now()
{
    const QDateTime t = Clock() ? Clock()() : QDateTime::currentDateTime();
    // Drops the milliseconds so a new record's creation time holds whole seconds only, e.g.
    // 10:15:30.742 becomes 10:15:30.000.
    return t.addMSecs(-t.time().msec());
}

// The date edit's lowest value stands for "no date" and shows as blank.
const QDateTime NoDate(QDate(1900, 1, 1), QTime(0, 0));

void Fill(QComboBox *box, const std::vector<Choice> &choices)
{
    // The empty first item carries an invalid QVariant, which is how Chosen tells "nothing chosen"
    // from a real id; every other item carries its choice's id.
    box->clear();
    box->addItem(QString(), QVariant());
    for (const Choice &c : choices)
        box->addItem(c.text, c.id);
}

void Select(QComboBox *box, const std::optional<qint64> &id)
{
    // A missing id selects index 0, the empty item. An id that is not offered gets an item of its
    // own: id 7 with no matching choice adds "(7)" carrying 7, so Record returns 7 unchanged.
    int i = id ? box->findData(*id) : 0;
    if (i < 0) {
        // A value no longer offered (its row was deleted) stays as it is.
        box->addItem(QStringLiteral("(%1)").arg(*id), *id);
        i = box->count() - 1;
    }
    box->setCurrentIndex(i);
}

std::optional<qint64> Chosen(const QComboBox *box)
{
    const QVariant v = box->currentData();
    // Only the empty first item (Fill's) has invalid data, so only it yields nullopt.
    return v.isValid() ? std::optional<qint64>(v.toLongLong()) : std::nullopt;
}

} // namespace

TFTrackInfo::TFTrackInfo(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFTrackInfo"));
    BuildUi();
    setWindowTitle(T(300, "商机跟进"));
    // Only the lookups that do not depend on the record are filled here; the contact list waits
    // for Load, because it needs the record's customer.
    LogGuarded("TFTrackInfo", "FormCreate", [this] { FillLookups(); });
}

void TFTrackInfo::SetClock(std::function<QDateTime()> clock)
{
    Clock() = std::move(clock);
}

void TFTrackInfo::BuildUi()
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);
    auto *lay = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    const auto label = [this](int key, const char *def, QWidget *buddy) {
        auto *l = new QLabel(T(key, def), this);
        l->setBuddy(buddy);
        return l;
    };
    const auto combo = [this](const char *name) {
        auto *c = new QComboBox(this);
        c->setObjectName(QLatin1String(name));
        c->setMinimumWidth(170);
        return c;
    };
    m_contact = combo("tracklinkerid");
    m_tools = combo("tracklinkertools");
    m_stage = combo("trackstage");
    m_label = combo("tracklabel");
    m_memo = new QLineEdit(this);
    m_memo->setObjectName(QStringLiteral("trackmemo"));
    m_situation = new QPlainTextEdit(this);
    m_situation->setObjectName(QStringLiteral("tracksituation"));
    m_remarks = new QPlainTextEdit(this);
    m_remarks->setObjectName(QStringLiteral("trackremarks"));
    for (QPlainTextEdit *t : {m_situation, m_remarks})
        t->setTabChangesFocus(true);
    m_situation->setMinimumHeight(96);
    m_remarks->setFixedHeight(60);
    m_remindDate = new QDateTimeEdit(this);
    m_remindDate->setObjectName(QStringLiteral("reminddate"));
    m_remindDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    m_remindDate->setCalendarPopup(true);
    m_remindDate->setMinimumDateTime(NoDate);
    m_remindDate->setSpecialValueText(QStringLiteral(" "));
    m_remindDate->setMinimumWidth(170);
    // Without a date the calendar would open on the empty value's year; it opens on today's month.
    m_remindDate->calendarWidget()->installEventFilter(this);
    auto *clearDate = new QToolButton(this);
    clearDate->setObjectName(QStringLiteral("BtnClearRemind"));
    clearDate->setText(QStringLiteral("×"));
    clearDate->setToolTip(QStringLiteral("清除日期"));
    clearDate->setFocusPolicy(Qt::NoFocus);
    // Setting the minimum value shows the field blank, and Record turns it back into an invalid
    // date.
    connect(clearDate, &QToolButton::clicked, this, [this] { m_remindDate->setDateTime(NoDate); });
    m_created = new QLineEdit(this);
    m_created->setObjectName(QStringLiteral("createdate"));
    m_created->setReadOnly(true);

    grid->addWidget(label(306, "联系人", m_contact), 0, 0);
    grid->addWidget(m_contact, 0, 1);
    grid->addWidget(label(307, "跟进方式", m_tools), 0, 2);
    grid->addWidget(m_tools, 0, 3);
    grid->addWidget(label(308, "跟进阶段", m_stage), 1, 0);
    grid->addWidget(m_stage, 1, 1);
    grid->addWidget(label(309, "跟进标签", m_label), 1, 2);
    grid->addWidget(m_label, 1, 3);
    grid->addWidget(label(310, "感兴趣产品", m_memo), 2, 0);
    grid->addWidget(m_memo, 2, 1, 1, 3);
    grid->addWidget(label(305, "跟进内容", m_situation), 3, 0, Qt::AlignTop);
    grid->addWidget(m_situation, 3, 1, 1, 3);
    auto *dateRow = new QHBoxLayout;
    dateRow->setSpacing(2);
    dateRow->addWidget(m_remindDate, 1);
    dateRow->addWidget(clearDate);
    grid->addWidget(label(311, "下次跟进日期", m_remindDate), 4, 0);
    grid->addLayout(dateRow, 4, 1);
    grid->addWidget(label(312, "创建时间", m_created), 4, 2);
    grid->addWidget(m_created, 4, 3);
    grid->addWidget(label(314, "备注", m_remarks), 5, 0, Qt::AlignTop);
    grid->addWidget(m_remarks, 5, 1, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(3, 1);
    lay->addLayout(grid, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_ok = new QPushButton(T(315, "确定"), this);
    m_ok->setObjectName(QStringLiteral("BtnOK"));
    m_cancel = new QPushButton(T(316, "取消"), this);
    m_cancel->setObjectName(QStringLiteral("BtnCancel"));
    // With no default or auto-default button, Enter in a field presses neither 确定 nor 取消.
    m_ok->setDefault(false);
    m_ok->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    lay->addLayout(buttons);
    // Apply calls accept itself, and only after a successful store.
    connect(m_ok, &QPushButton::clicked, this, [this] { Apply(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(620, 440);
}

void TFTrackInfo::FillLookups()
{
    mt::db::Connection conn;
    Fill(m_label, DictionaryChoices(conn, 0));
    Fill(m_stage, DictionaryChoices(conn, 1));
    Fill(m_tools, DictionaryChoices(conn, 3));
}

void TFTrackInfo::Load()
{
    mt::db::Connection conn;
    // Status 2 reads the record whose trackid is in CustId; any other value makes a new record for
    // customer CustId stamped with Now.
    TrackRecord rec = Status == 2 ? LoadTrack(conn, CustId) : NewTrack(CustId, Now());
    // Filled from rec.custId rather than CustId, so an edit lists the contacts of the record's own
    // customer.
    Fill(m_contact, ContactChoices(conn, rec.custId));
    // m_rec keeps the fields that have no control, which Record copies through.
    m_rec = rec;
    Show(rec);
    // Set only after everything above succeeded: if Load throws, m_loaded stays false.
    m_loaded = true;
}

void TFTrackInfo::Show(const TrackRecord &rec)
{
    Select(m_contact, rec.linkerId);
    Select(m_tools, rec.tools);
    Select(m_stage, rec.stage);
    Select(m_label, rec.label);
    m_memo->setText(rec.memo);
    m_situation->setPlainText(rec.situation);
    m_remarks->setPlainText(rec.remarks);
    // An invalid remind date maps to NoDate, which the edit shows blank.
    m_remindDate->setDateTime(rec.remindDate.isValid() ? rec.remindDate : NoDate);
    m_created->setText(DateTimeToText(rec.createDate));
}

TrackRecord TFTrackInfo::Record()
{
    // Starting from the loaded record keeps ids and the creation time that no control edits.
    TrackRecord rec = m_rec;
    rec.linkerId = Chosen(m_contact);
    rec.tools = Chosen(m_tools);
    rec.stage = Chosen(m_stage);
    rec.label = Chosen(m_label);
    rec.memo = m_memo->text();
    rec.situation = m_situation->toPlainText();
    rec.remarks = m_remarks->toPlainText();
    const QDateTime when = m_remindDate->dateTime();
    // The inverse of Show's mapping: NoDate becomes an invalid QDateTime, any other value is kept
    // as it is.
    rec.remindDate = when == NoDate ? QDateTime() : when;
    return rec;
}

void TFTrackInfo::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Run has already loaded by this point; a dialog shown in any other way loads here, once.
    if (!m_loaded)
        LogGuarded("TFTrackInfo", "FormShow", [this] { Load(); });
    // What was said is typed first.
    m_situation->setFocus(Qt::OtherFocusReason);
}

bool TFTrackInfo::eventFilter(QObject *watched, QEvent *event)
{
    // Acts only on the calendar popup's show event and only while the field is blank; a set date
    // already opens the calendar on its own month. For example, a blank field would open on
    // January 1900 but is moved to today's year and month.
    if (event->type() == QEvent::Show && watched == m_remindDate->calendarWidget() && m_remindDate->dateTime() == NoDate) {
        const QDate today = Now().date();
        m_remindDate->calendarWidget()->setCurrentPage(today.year(), today.month());
    }
    // The event is still passed on, so the calendar shows normally.
    return QDialog::eventFilter(watched, event);
}

bool TFTrackInfo::Apply()
{
    bool stored = false;
    LogGuarded("TFTrackInfo", "BtnOKClick", [&] {
        // Read before the store, so a failed store loses none of the edits in the controls.
        TrackRecord rec = Record();
        try {
            mt::db::Connection conn;
            SaveTrack(conn, rec);
        } catch (const std::exception &e) {
            // Nothing stored: the dialog stays with every edit for another try.
            wLog(QStringLiteral("TFTrackInfo.BtnOKClick --") + QString::fromUtf8(e.what()));
            mt::gui::ShowMessage(this, QMessageBox::Information, T(318, "保存"), T(317, "保存失败，关闭后重试"));
            return;
        }
        // m_rec now holds what was stored.
        m_rec = rec;
        stored = true;
        accept();
    });
    return stored;
}

bool TFTrackInfo::Run(QWidget *parent, int status, qint64 id, const QString &caption)
{
    // The record is loaded before the dialog is shown: a failure is logged and returns false
    // without opening it, and a success sets m_loaded, so showEvent does not load a second time.
    TFTrackInfo dialog(parent);
    dialog.Status = status;
    dialog.CustId = id;
    try {
        dialog.Load();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFTrackInfo.FormShow --") + QString::fromUtf8(e.what()));
        return false;
    }
    // Replaces the title set in the constructor.
    dialog.setWindowTitle(caption);
    return dialog.exec() == QDialog::Accepted;
}
