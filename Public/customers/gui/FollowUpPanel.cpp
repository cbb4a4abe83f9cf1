/*
 * Shows one customer's follow-up records in a grid with add, edit, delete and done buttons;
 * FollowUpTexts::Card or List supplies the texts for each place it is used. FollowUpModel holds
 * the rows of the last load and colours each row from TrackDueState at the current or injected
 * time. TFollowUpPanel loads the rows for m_custId through LoadCustomerTracks and runs each
 * button's action inside Guarded, which emits tracksChanged after a change. After every change it
 * reloads the rows and sets the focus again.
 */
#include "Public/customers/gui/FollowUpPanel.h"

#include "Public/core/LogGuard.h"
#include "Public/customers/gui/TFTrackInfo.h"
#include "Public/gui/Prompts.h"
#include "Public/gui/RowNumberHeader.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace mt::customers {

QColor TrackDueColor(TrackDue due)
{
    // Normal returns an invalid QColor, which data turns into an empty QVariant so the view keeps
    // its default background.
    switch (due) {
    case TrackDue::Overdue:
        return QColor(242, 80, 45);
    case TrackDue::Soon:
        return QColor(238, 205, 49);
    case TrackDue::Normal:
        break;
    }
    return {};
}

FollowUpTexts FollowUpTexts::Card()
{
    return {QStringLiteral("1004"), QStringLiteral("TFClientCard"), 301, 302, 303, 304, 305, 501, 502, 511, 512, 500};
}

FollowUpTexts FollowUpTexts::List()
{
    return {QStringLiteral("1003"), QStringLiteral("TFClientRoll"), 201, 202, 203, 204, 205, 507, 503, 508, 509, 506};
}

QString FollowUpTexts::Text(int key, const QString &def) const
{
    // The numeric key is passed to LangText as its decimal text, together with the section and
    // def.
    return LangText(section, QString::number(key), def);
}

// ---- model ------------------------------------------------------------------------------

FollowUpModel::FollowUpModel(const FollowUpTexts &texts, QObject *parent) : QAbstractTableModel(parent), m_texts(texts) {}

void FollowUpModel::SetRows(std::vector<TrackListRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    // Clearing m_logged together with the rows lets an unreadable date be logged again after each
    // load.
    m_logged.clear();
    endResetModel();
}

const TrackListRow *FollowUpModel::Row(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? &m_rows[size_t(row)] : nullptr;
}

int FollowUpModel::RowOfTrack(qint64 trackId) const
{
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].trackId == trackId)
            return int(i);
    return -1;
}

int FollowUpModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int FollowUpModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FollowUpModel::data(const QModelIndex &index, int role) const
{
    const TrackListRow *r = index.isValid() ? Row(index.row()) : nullptr;
    if (!r)
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case Situation:
            // The display shows the situation on one line, with newlines as spaces; the tooltip
            // keeps the full text.
            return role == Qt::DisplayRole ? QString(r->situation).replace(QLatin1Char('\n'), QLatin1Char(' ')) : r->situation;
        case LinkName:
            return r->linkName;
        case Tools:
            return r->toolsName;
        case Stage:
            return r->stageName;
        case Label:
            return r->labelName;
        case Memo:
            return r->memo;
        case RemindDate:
            // The first 19 characters of the server's text, which cuts off anything after the
            // seconds.
            return r->remindDate.left(19);
        case CreateDate:
            return r->createDate.left(19);
        case Status:
            return TrackStatusText(r->status);
        default:
            return {};
        }
    }
    // Computed on every paint, so the colour follows the clock without a reload; m_clock, when
    // set, takes the place of the current time.
    if (role == Qt::BackgroundRole) {
        bool unreadable = false;
        const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
        const QColor c = TrackDueColor(TrackDueState(r->remindDate, r->status, now, &unreadable));
        // Each record's unreadable date is logged once per load rather than on every repaint.
        if (unreadable && !m_logged.contains(r->trackId)) {
            m_logged.insert(r->trackId);
            wLog(m_texts.cls + QStringLiteral(".cxGridTrackCustomDrawCell --\"") + r->remindDate
                 + QStringLiteral("\" is not a valid date and time (follow-up ") + QString::number(r->trackId)
                 + QLatin1Char(')'));
        }
        return c.isValid() ? QVariant(c) : QVariant();
    }
    return {};
}

QVariant FollowUpModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char *const defaults[ColumnCount] = {"跟进内容", "联系人", "跟进方式", "跟进阶段", "跟进标签",
                                                      "感兴趣产品", "下次跟进日期", "创建时间", "跟进状态"};
    // The header texts use consecutive keys starting at firstColumn, one per column, in the order
    // of defaults.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return m_texts.Text(m_texts.firstColumn + section, QString::fromUtf8(defaults[section]));
    return QAbstractTableModel::headerData(section, orientation, role);
}

// ---- panel ------------------------------------------------------------------------------

TFollowUpPanel::TFollowUpPanel(const FollowUpTexts &texts, QWidget *parent) : QWidget(parent), m_texts(texts)
{
    setObjectName(QStringLiteral("FollowUpPanel"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    const auto button = [this, bar](const char *name, int key, const char *def) {
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setText(m_texts.Text(key, QString::fromUtf8(def)));
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        bar->addWidget(b);
        return b;
    };
    QToolButton *add = button("BtnTrackAdd", m_texts.add, "添加");
    QToolButton *edit = button("BtnTrackEdit", m_texts.edit, "修改");
    QToolButton *del = button("BtnTrackDelete", m_texts.del, "删除");
    QToolButton *done = button("BtnTrackDone", m_texts.done, "跟进完成");
    bar->addStretch(1);
    lay->addLayout(bar);

    m_model = new FollowUpModel(m_texts, this);
    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("TrackGrid"));
    m_grid->setModel(m_model);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSortingEnabled(false);
    m_grid->setWordWrap(false);
    TRowNumberHeader::Install(m_grid, 32);
    // The widths follow FollowUpModel's column order; the last column also stretches to fill the
    // grid.
    const int widths[FollowUpModel::ColumnCount] = {160, 70, 70, 70, 70, 100, 125, 125, 70};
    for (int c = 0; c < FollowUpModel::ColumnCount; ++c)
        m_grid->setColumnWidth(c, widths[c]);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    lay->addWidget(m_grid, 1);

    connect(add, &QToolButton::clicked, this, [this] { AddTrack(); });
    connect(edit, &QToolButton::clicked, this, [this] { EditTrack(); });
    connect(del, &QToolButton::clicked, this, [this] { DeleteTrack(); });
    connect(done, &QToolButton::clicked, this, [this] { MarkDone(); });
    connect(m_grid, &QTableView::doubleClicked, this, [this] { EditTrack(); });
}

template <class Fn>
bool TFollowUpPanel::Guarded(const char *where, Fn &&fn)
{
    bool changed = false;
    const QByteArray cls = m_texts.cls.toLatin1();
    // changed is set only when fn returns, so tracksChanged is emitted only for an action that ran
    // to its end and reported a change.
    LogGuarded(cls.constData(), where, [&] { changed = fn(); });
    if (changed)
        emit tracksChanged();
    return changed;
}

void TFollowUpPanel::SetClock(std::function<QDateTime()> clock)
{
    m_model->SetClock(std::move(clock));
    // The background colour depends on the clock, so the visible rows are repainted at once.
    m_grid->viewport()->update();
}

void TFollowUpPanel::SetCustomer(qint64 custId)
{
    m_custId = custId;
    Refresh();
}

void TFollowUpPanel::ShowCustomer(qint64 custId, std::vector<TrackListRow> rows)
{
    const TrackListRow *f = Focused();
    // The focused record is kept only when the same customer is shown again. For another customer
    // keep is 0, and Focus falls back to the first row when no row has that id.
    const qint64 keep = f && custId == m_custId ? f->trackId : 0;
    m_custId = custId;
    m_model->SetRows(std::move(rows));
    Focus(keep);
}

void TFollowUpPanel::Refresh()
{
    const QByteArray cls = m_texts.cls.toLatin1();
    LogGuarded(cls.constData(), "fqTrackRefresh", [this] {
        std::vector<TrackListRow> rows;
        // With no customer (id 0 or below) the grid shows no rows and the database is not queried.
        if (m_custId > 0) {
            mt::db::Connection conn;
            rows = LoadCustomerTracks(conn, m_custId);
        }
        ShowCustomer(m_custId, std::move(rows));
    });
}

const TrackListRow *TFollowUpPanel::Focused() const
{
    return m_model->Row(m_grid->currentIndex().row());
}

void TFollowUpPanel::Focus(qint64 trackId)
{
    const int row = m_model->RowOfTrack(trackId);
    if (row >= 0)
        m_grid->setCurrentIndex(m_model->index(row, 0));
    else if (m_model->rowCount() > 0)
        m_grid->setCurrentIndex(m_model->index(0, 0));
}

QString TFollowUpPanel::DialogCaption() const
{
    return m_texts.Text(m_texts.dialogCaption, QStringLiteral("客户跟进情况")) + QStringLiteral(" - ")
        + (m_captionSource ? m_captionSource() : QString());
}

bool TFollowUpPanel::AddTrack()
{
    return Guarded("BtnTrackAddClick", [this] {
        if (m_custId <= 0)
            return false;
        // Run gets 1 and the customer's id here, and 2 and the record's id in EditTrack; a false
        // result ends the action without a reload or tracksChanged.
        if (!TFTrackInfo::Run(this, 1, m_custId, DialogCaption()))
            return false;
        Refresh();
        // The new record is the newest: the list's first row.
        Focus(m_model->Row(0) ? m_model->Row(0)->trackId : 0);
        return true;
    });
}

bool TFollowUpPanel::EditTrack()
{
    return Guarded("BtnTrackEditClick", [this] {
        const TrackListRow *r = Focused();
        if (!r)
            return false;
        // The id is copied before Refresh, because SetRows replaces the vector r points into.
        const qint64 id = r->trackId;
        if (!TFTrackInfo::Run(this, 2, id, DialogCaption()))
            return false;
        Refresh();
        Focus(id);
        return true;
    });
}

bool TFollowUpPanel::DeleteTrack()
{
    return Guarded("BtnTrackDeleteClick", [this] {
        const TrackListRow *r = Focused();
        if (!r)
            return false;
        const qint64 id = r->trackId;
        // The question shows the record's memo in brackets. It is read before the delete, while r
        // is still valid.
        const QString question = m_texts.Text(m_texts.askDelete, QStringLiteral("是否删除")) + QStringLiteral("【") + r->memo
            + QStringLiteral("】？");
        if (!mt::gui::AskOkCancel(this, m_texts.Text(m_texts.deleteCaption, QStringLiteral("删除")), question))
            return false;
        mt::db::Connection conn;
        mt::customers::DeleteTrack(conn, id);
        // The deleted record is no longer listed to keep the focus, so ShowCustomer moves the
        // focus to the first row.
        Refresh();
        return true;
    });
}

bool TFollowUpPanel::MarkDone()
{
    return Guarded("BtnTrackDoneClick", [this] {
        const TrackListRow *r = Focused();
        if (!r)
            return false;
        const qint64 id = r->trackId;
        const QString question = m_texts.Text(m_texts.askDone, QStringLiteral("跟进完成")) + QStringLiteral("【") + r->memo
            + QStringLiteral("】？");
        if (!mt::gui::AskOkCancel(this, m_texts.Text(m_texts.doneCaption, QStringLiteral("完成")), question))
            return false;
        mt::db::Connection conn;
        MarkTrackDone(conn, id);
        // The record is still listed after the reload, so the focus stays on it; its row loses any
        // highlighting, since done records are never highlighted.
        Refresh();
        return true;
    });
}

} // namespace mt::customers
