/*
 * Runs the mail list form: a tree view over LetterRollModel, with date groups as top-level rows
 * and their mails beneath them. load() starts a sharded load through m_load. It builds one
 * statement per shard, converts each shard's rows as they stream in, and merges the parts. An
 * early part is shown through firstRows. The merged list is handed over at the end and revealed in
 * timer-driven steps, and completeLoad then brings back the remembered row. Shared globals
 * (WhereSQL, ListMode, SelectID, loadLetterRoll, CurrListUpdate) carry the scope and the loading
 * state for the rest of the program. The remaining methods answer the workspace and the reading
 * forms with rows, ids and navigation.
 */
#include "plugins/letterroll/TFLetterRoll.h"
#include "Public/reading/ReadingWindow.h"

#include "Public/core/Globals.h"
#include "Public/db/TDM.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/plexor/Plexor.h"
#include "platform/win/WorkerPool.h"
#include "plugins/letterroll/ListQuery.h"
#include "plugins/letterroll/RowMenu.h"

#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <unordered_map>

using namespace letterroll;

namespace letterroll {

// Rows in the order the list shows now (the date header may have been clicked while the
// jobs sorted them the other way).
static GroupedRows &&InOrder(GroupedRows &rows, bool sortedAscending, bool listAscending)
{
    // Only the order inside each group changes; the groups keep their order. For example, the jobs
    // sorted descending and the header was then clicked to ascending, so every group vector is
    // reversed.
    if (listAscending != sortedAscending)
        for (auto &g : rows.groups)
            std::reverse(g.begin(), g.end());
    // Returns an rvalue reference to the caller's rows, which replaceAll then moves from.
    return std::move(rows);
}

// Cells draw their text from a cache of laid-out, elided texts. The style's own item
// drawing shapes each text three times a paint (its size, its lines, its elision), which
// made a paint of one screen of Chinese and Latin subjects cost tens of milliseconds on
// the main thread; a reloaded or scrolled-back list finds its texts already shaped.
class CellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // Empty text, icons and wrapped text go to the style's own drawing. Only plain single-line
        // text uses the cache.
        if (opt.text.isEmpty() || (opt.features & (QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::WrapText))) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QWidget *w = opt.widget;
        QStyle *style = w ? w->style() : QApplication::style();
        const QString text = opt.text;
        // With the text and the HasDisplay feature removed, the style draws only the cell's
        // background, selection and focus.
        opt.text.clear();
        opt.features &= ~QStyleOptionViewItem::HasDisplay;
        // Background, selection and focus as the style draws them, without the text.
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, w);

        // The text is inset by the style's focus-frame margin plus 1 pixel on each side. A column
        // too narrow for that gets no text.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w) + 1;
        const QRect r = opt.rect.adjusted(margin, 0, -margin, 0);
        if (r.width() <= 0)
            return;
        // The reference points into the cache. It stays valid until the next laidOut call, which
        // may clear the cache, and it is used before that.
        const QStaticText &st = laidOut(text, opt.font, r.width(), opt.textElideMode);
        const QSizeF size = st.size();
        const Qt::Alignment align = QStyle::visualAlignment(opt.direction, opt.displayAlignment);
        // Centred vertically. For example, a 20-pixel row with 14-pixel text starts at top + 3.
        qreal x = r.left(), y = r.top() + (r.height() - size.height()) / 2;
        if (align & Qt::AlignRight)
            x = r.right() + 1 - size.width();
        else if (align & Qt::AlignHCenter)
            x = r.left() + (r.width() - size.width()) / 2;
        // A disabled view gets the disabled colours, an inactive window the inactive ones, and the
        // rest the normal ones.
        const QPalette::ColorGroup cg = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
            : (opt.state & QStyle::State_Active)                             ? QPalette::Normal
                                                                             : QPalette::Inactive;
        painter->save();
        // Clipped to the inset rectangle, so text never runs into the next cell.
        painter->setClipRect(r, Qt::IntersectClip);
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(cg, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
        painter->drawStaticText(QPointF(x, y), st);
        painter->restore();
    }

private:
    const QStaticText &laidOut(const QString &text, const QFont &font, int width, Qt::TextElideMode mode) const
    {
        // Font and width are part of the key, so a resized column or a new font makes new entries
        // and leaves the old ones unused.
        Key key{text, font.key(), width, int(mode)};
        auto it = m_cache.find(key);
        if (it != m_cache.end())
            return it->second;
        // A screenful or two of cells per paint: a bound far above that keeps every visible
        // text cached without growing with the list.
        if (m_cache.size() >= 4096)
            m_cache.clear();
        // Elision and layout happen once, when an entry is filled. prepare() with the painter's
        // identity transform and font means the first draw lays nothing out.
        QStaticText st(QFontMetrics(font).elidedText(text, mode, width));
        st.setTextFormat(Qt::PlainText);
        st.setPerformanceHint(QStaticText::AggressiveCaching);
        st.prepare(QTransform(), font);
        return m_cache.emplace(std::move(key), std::move(st)).first->second;
    }

    struct Key
    {
        QString text;
        QString font;
        int width;
        int mode;
        bool operator==(const Key &o) const { return width == o.width && mode == o.mode && text == o.text && font == o.font; }
    };
    struct KeyHash
    {
        // Hashes all four key parts, with seed 0.
        size_t operator()(const Key &k) const { return qHashMulti(0, k.text, k.font, k.width, k.mode); }
    };
    mutable std::unordered_map<Key, QStaticText, KeyHash> m_cache;
};

// The list's view. A date-group row is drawn as one cell across the whole row: spanning
// it instead (setFirstColumnSpanned) makes every later layout ask for a persistent index
// of each of 100,000 rows.
class ListView : public QTreeView
{
public:
    using QTreeView::QTreeView;
    // Lays the rows out now rather than at the next paint.
    void layoutNow() { executeDelayedItemsLayout(); }

protected:
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Only top-level rows, the date groups, are drawn here. Mail rows keep the normal
        // per-column drawing.
        if (index.parent().isValid()) {
            QTreeView::drawRow(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt;
        initViewItemOption(&opt);
        // One rectangle across the whole header length, shifted left by the header's scroll offset
        // so it follows horizontal scrolling.
        opt.rect = QRect(-header()->offset(), option.rect.y(), header()->length(), option.rect.height());
        // Selection and focus come from the group's own index, not from the option passed in.
        opt.state = option.state & ~(QStyle::State_Selected | QStyle::State_HasFocus);
        opt.features |= QStyleOptionViewItem::HasDisplay;
        if (selectionModel() && selectionModel()->isSelected(index))
            opt.state |= QStyle::State_Selected;
        if (currentIndex().isValid() && currentIndex().siblingAtColumn(0) == index && hasFocus())
            opt.state |= QStyle::State_HasFocus;
        const QModelIndex cell = index.siblingAtColumn(0);
        // The column-0 delegate draws the group caption across the full width.
        itemDelegateForIndex(cell)->paint(painter, opt, cell);
    }
};

} // namespace letterroll

namespace {

// Stage times of a load on stderr when MT_LIST_TIMING is set, for profiling.
const bool kTiming = qEnvironmentVariableIsSet("MT_LIST_TIMING");
QElapsedTimer &timingClock()
{
    // A function-local static, started at the beginning of each timed load.
    static QElapsedTimer t;
    return t;
}
void stamp(const char *what, qsizetype n = -1)
{
    // One line per stage: milliseconds since the load began, then the stage name, with a row count
    // when one is given.
    if (kTiming)
        std::fprintf(stderr, "  %7.1f ms %s%s\n", timingClock().nsecsElapsed() / 1e6, what,
                     n >= 0 ? qPrintable(QStringLiteral(" (%1 rows)").arg(n)) : "");
}

const QString kSection = QStringLiteral("2003");

QString setNodePath() { return GetOptionDir() + QStringLiteral("SetNode.ini"); }
QString layoutPath() { return GetOptionDir() + QStringLiteral("Listlayout.ini"); }

void callWait(bool show)
{
    // When the host offers no wait interface, no wait message is shown or closed.
    if (auto *w = SysHostIntf<IWaitMessage>()) {
        if (show)
            w->ShowWait(LangText(kSection, QStringLiteral("130"), QStringLiteral("正在加载请稍等............")));
        else
            w->CloseWait();
    }
}

// A node-file value as text, whether it was written as a string or a number.
QString jsonText(const QJsonObject &o, const char *key)
{
    // Numbers are cut to whole values: 12.7 becomes "12". Booleans, null and missing keys give "".
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(qint64(v.toDouble()));
    return {};
}

} // namespace

TFLetterRoll::TFLetterRoll(QWidget *parent) : TFBasefrom(parent)
{
    setObjectName(QStringLiteral("TFLetterRoll"));
    FormCreate();
}

TFLetterRoll::~TFLetterRoll()
{
    // A load stopped here never reaches completeLoad, so the shared loading flags are cleared
    // here.
    if (m_load.running()) {
        m_load.stop();
        loadLetterRoll = false;
        CurrListUpdate = false;
    }
}

void TFLetterRoll::FormCreate()
{
    TFBasefrom::FormCreate();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Shown only while the list holds search results.
    m_banner = new QLabel(LangText(kSection, QStringLiteral("104"), QStringLiteral("以下邮件搜索结果")), this);
    m_banner->setContentsMargins(6, 3, 6, 3);
    m_banner->setStyleSheet(QStringLiteral("background: #fff8d6; color: #6a4a00;"));
    m_banner->hide();
    layout->addWidget(m_banner);

    m_model = new LetterRollModel(this);
    m_view = new ListView(this);
    m_view->setModel(m_model);
    m_view->setItemDelegate(new CellDelegate(m_view));
    // Every row has one height, so the view does not measure rows one by one, which matters with
    // very many rows.
    m_view->setUniformRowHeights(true);
    m_view->setRootIsDecorated(false);
    m_view->setIndentation(0);
    m_view->setItemsExpandable(true);
    m_view->setExpandsOnDoubleClick(false);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setDragEnabled(true);
    m_view->setAllColumnsShowFocus(true);
    m_view->setIconSize(QSize(16, 16));
    QHeaderView *h = m_view->header();
    h->setStretchLastSection(false);
    h->setSectionsMovable(true);
    h->setMinimumSectionSize(20);
    // Widths by logical column. The last column (ColTree) gets 0 and is hidden below.
    const int widths[ColumnCount] = {23, 20, 24, 578, 130, 137, 60, 25, 0};
    for (int c = 0; c < ColumnCount; ++c)
        h->resizeSection(c, widths[c]);
    for (int c : {ColRead, ColPri, ColAtta, ColTop})
        h->setSectionResizeMode(c, QHeaderView::Fixed);
    h->setSectionResizeMode(ColSubject, QHeaderView::Stretch);
    h->setSectionHidden(ColTree, true);
    h->setSortIndicatorShown(true);
    // The list starts sorted by date, newest first. onHeaderClicked flips this.
    h->setSortIndicator(ColDate, Qt::DescendingOrder);
    h->setSectionsClickable(true);
    layout->addWidget(m_view, 1);

    m_timePanel = new QWidget(this);
    auto *tl = new QHBoxLayout(m_timePanel);
    tl->setContentsMargins(6, 2, 6, 2);
    m_timeLabel = new QLabel(QStringLiteral("(ms)="), m_timePanel);
    tl->addWidget(m_timeLabel);
    tl->addStretch();
    m_timePanel->hide();
    layout->addWidget(m_timePanel);

    connect(m_view->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &cur) { onCurrentChanged(cur); });
    connect(m_view, &QTreeView::clicked, this, [this](const QModelIndex &i) { onClicked(i); });
    connect(m_view, &QTreeView::doubleClicked, this, [this] { onDoubleClicked(); });
    connect(h, &QHeaderView::sectionClicked, this, [this](int s) { onHeaderClicked(s); });
    // Keys go to the view and mouse events go to its viewport, so both are filtered.
    m_view->installEventFilter(this);
    m_view->viewport()->installEventFilter(this);
    m_rowMenu = new RowMenu(this);
    // Between steps the queued input and paints run.
    m_revealTimer = new QTimer(this);
    m_revealTimer->setSingleShot(true);
    // A 0 ms single shot makes each reveal step run after the events already queued.
    m_revealTimer->setInterval(0);
    connect(m_revealTimer, &QTimer::timeout, this, [this] { revealStep(); });
}

void TFLetterRoll::FormShow()
{
    TFBasefrom::FormShow();
    // Tag 1 registers this form as vCList, any other tag as vMList. vCurrList is then set to
    // vMList.
    if (FormTag(this) == 1)
        vCList = this;
    else
        vMList = this;
    vCurrList = vMList;
    // The column layout is read back from Listlayout.ini. Any failure leaves the default order.
    try {
        QHeaderView *h = m_view->header();
        for (int c = 0; c < ColumnCount; ++c) {
            bool ok = false;
            // L<c> holds the visual position of logical column c. Values that are not numbers or
            // lie outside 0..ColumnCount-1 are skipped.
            const int pos = ReadIniFile(layoutPath(), QStringLiteral("LIST"), QStringLiteral("L") + QString::number(c)).toInt(&ok);
            if (ok && pos >= 0 && pos < ColumnCount)
                h->moveSection(h->visualIndex(c), pos);
        }
    } catch (...) {
    }
}

QString TFLetterRoll::nodeKey() const
{
    // The key under which the remembered row of the current node is kept: the SELECT value in the
    // [Node] section of SetNode.ini.
    return ReadIniFile(setNodePath(), QStringLiteral("Node"), QStringLiteral("SELECT"));
}

QString TFLetterRoll::elapsedText() const { return m_timeLabel->text(); }
bool TFLetterRoll::bannerShown() const { return !m_banner->isHidden(); }

void TFLetterRoll::GetList(const QString &where, const QString &mode)
{
    load(where, mode, {});
}

void TFLetterRoll::HelmQuery(const QString &Text)
{
    isQueryHtxt = false;
    // A search needs a box to search in. Without a scope, nothing is loaded.
    if (WhereSQL.isEmpty())
        return;
    // A cleared search lists the box as it is, without the search banner.
    const QJsonValue items = QJsonDocument::fromJson(Text.toUtf8()).object().value(QStringLiteral("QueryList"));
    if (items.isArray() && items.toArray().isEmpty()) {
        // Copied first, because load() writes WhereSQL while still reading its where argument.
        const QString scope = WhereSQL;
        load(scope, QStringLiteral("List"), {});
        return;
    }
    SearchCondition c = BuildSearchCondition(Text);
    // Set before load(), which reads it to decide whether to search the text.
    isQueryHtxt = c.needsText;
    load(c.sql, QStringLiteral("Query"), c.params);
}

void TFLetterRoll::load(const QString &where, const QString &mode, const QVariantList &params)
{
    const QString trimmed = TrimText(where);
    // An empty condition only clears the scope. The rows already shown stay.
    if (trimmed.isEmpty()) {
        WhereSQL.clear();
        return;
    }
    if (where.contains(QStringLiteral("/*QUERY*/"))) {
        // A condition carrying the marker only becomes the scope and starts no load.
        WhereSQL = where;
        return;
    }
    // The latest request wins: an older load's jobs are dropped and its answers ignored.
    m_load.stop();
    m_revealTimer->stop();

    // Only "Query" is treated as a search. Any other mode string loads a plain list of the scope.
    const bool query = mode == QStringLiteral("Query");
    const bool draftSent = isBoxTree_Draft_sent == 1;
    m_model->setRecipientsCaption(draftSent);
    // Before the jobs: the old rows are freed (on a worker) while the new ones come, not
    // held beside them.
    m_model->clear();
    ListMode = mode;
    m_banner->setVisible(query);
    ListIsQuery = query;
    loadLetterRoll = true;
    const QDateTime now = ListNow();
    m_bounds = std::make_unique<DateBounds>(now);
    m_model->setNow(now);
    callWait(true);
    CurrListUpdate = true;
    // Plain lists restore the row last focused in this node. Searches restore none.
    SelectID = query ? QString() : ReadIniFile(setNodePath(), QStringLiteral("LIST"), nodeKey());
    m_watch.start();
    if (kTiming)
        timingClock().start();

    QString scope, condition;
    // A search keeps the earlier box scope and adds its own condition. A plain load makes the
    // trimmed where the new scope.
    if (query) {
        scope = WhereSQL;
        condition = where;
    } else {
        WhereSQL = trimmed;
        scope = trimmed;
    }
    const bool withText = query && isQueryHtxt;
    // The direction at the start is captured for the jobs. If the header changes it meanwhile,
    // InOrder turns the rows to match.
    const bool ascending = m_model->ascending();
    // The captures are copies, because the jobs run after this method has returned. m_bounds stays
    // for rows that arrive later through SetReceiveData.
    const DateBounds bounds = *m_bounds;
    const int utcOffset = now.offsetFromUtc();
    mt::lists::ShardLoad<GroupedRows>::Request r;
    r.statement = [=](int d) { return ShardStatement(d, query, scope, condition, withText, draftSent); };
    r.params = params;
    r.convert = [=](mt::db::RowStream &stream, const std::atomic_bool &stop) {
        GroupedRows rows = ConvertRows(stream, draftSent, bounds, ascending, utcOffset, &stop);
        stamp("shard converted", rows.size());
        return rows;
    };
    r.merge = [ascending](GroupedRows &all, GroupedRows &&part, bool firstPart) {
        MergeRows(all, std::move(part), ascending);
        // After the first part, each group reserves eleven times its size. For example, 900 rows
        // leave room for 9,900 before the vector grows again.
        if (firstPart)
            for (auto &g : all.groups) // shards are about the same size
                g.reserve(g.size() * 11);
    };
    r.firstRows = [this, ascending](GroupedRows &&rows) { showFirstRows(std::move(rows), ascending); };
    r.finished = [this, ascending](GroupedRows &&rows) { finishLoad(std::move(rows), ascending); };
    r.logPrefix = QStringLiteral("TFLetterRoll.DoList --");
    m_load.start(std::move(r));
}

void TFLetterRoll::showFirstRows(GroupedRows &&rows, bool ascending)
{
    // The early rows replace the model's contents, in the order the header shows now.
    m_model->replaceAll(InOrder(rows, ascending, m_model->ascending()));
    expandGroups();
    stamp("first rows shown");
    emit firstRowsShown();
}

void TFLetterRoll::expandGroups()
{
    // While the layout is still pending after the reset, expanding only notes the group:
    // the view then lays out all rows once.
    for (int g = 0; g < GroupCount; ++g) {
        const QModelIndex gi = m_model->groupIndex(g);
        if (gi.isValid())
            m_view->setExpanded(gi, true);
    }
}

void TFLetterRoll::finishLoad(GroupedRows &&rows, bool ascending)
{
    stamp("whole list handed over");
    m_lastLayoutMs = 0;
    // The count passed is the larger of the reveal step and the most mails any earlier load
    // showed. For example, a step of 2,000 and an earlier 30,000 give 30,000.
    m_model->replaceAll(InOrder(rows, ascending, m_model->ascending()), std::max(m_revealStep, m_longestShown));
    expandGroups();
    layOut();
    // While rows remain to be revealed, the timer drives them in steps. Otherwise the load
    // completes at once.
    if (m_model->revealing())
        m_revealTimer->start();
    else
        completeLoad();
}

void TFLetterRoll::layOut()
{
    QElapsedTimer layoutWatch;
    layoutWatch.start();
    // The cast holds because FormCreate creates m_view as a ListView. m_lastLayoutMs keeps the
    // longest single layout of this load and is reset in finishLoad.
    static_cast<ListView *>(m_view)->layoutNow();
    m_lastLayoutMs = std::max(m_lastLayoutMs, layoutWatch.nsecsElapsed() / 1e6);
}

void TFLetterRoll::revealStep()
{
    // Anything that changed the rows meanwhile handed the rest over already.
    if (m_model->revealing()) {
        // Each step reveals m_revealStep more mails and lays them out, then reschedules through
        // the 0 ms timer until none are left.
        m_model->revealMore(m_revealStep);
        layOut();
        if (m_model->revealing()) {
            m_revealTimer->start();
            return;
        }
    }
    completeLoad();
}

void TFLetterRoll::completeLoad()
{
    // The whole list is filled once the view has laid it out.
    layOut();
    // Used by the next finishLoad, so a list no longer than one already shown need not be revealed
    // in steps.
    m_longestShown = std::max(m_longestShown, m_model->mailCount());
    stamp("whole list shown");
    m_lastLoadMs = m_watch.elapsed();
    m_timeLabel->setText(QStringLiteral("(ms)=") + QString::number(m_lastLoadMs));
    CurrListUpdate = false;
    callWait(false);
    loadLetterRoll = false;
    // A row the user picked while the list came in stays picked.
    if (!SelectID.isEmpty() && !m_view->currentIndex().isValid()) {
        const QModelIndex i = m_model->indexOfMail(SelectID.toInt());
        if (i.isValid()) {
            // Selects the whole row and makes it current.
            m_view->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            m_view->scrollTo(i);
        }
    }
    emit loadFinished();
}

void TFLetterRoll::onCurrentChanged(const QModelIndex &current)
{
    EMailDisp *m = m_model->mail(current);
    // Group rows and ids of 0 or below change nothing.
    if (!m || m->MailID <= 0)
        return;
    // Only plain lists remember the row. The next plain load of this node reads it back into
    // SelectID.
    if (ListMode == QStringLiteral("List"))
        WriteIniFile(setNodePath(), QStringLiteral("LIST"), nodeKey(), QString::number(m->MailID));
    // The record is marked and the whole row repainted before the database write. A failed write
    // is only logged, and the row stays read in memory.
    if (m->hasRead == 0) {
        m->hasRead = 1;
        const QModelIndex first = current.siblingAtColumn(0), last = current.siblingAtColumn(ColumnCount - 1);
        emit m_model->dataChanged(first, last);
        try {
            // The statement goes to the maction table of the shard that holds this mail id.
            Exec_SQL(QStringLiteral("update %1 set \"MRead\"=1 where \"MailID\"=$1").arg(mt::db::shardTable(QStringLiteral("maction"), m->MailID)),
                     {m->MailID});
        } catch (const std::exception &e) {
            wLog(QStringLiteral("TFLetterRoll.FocusChanged --") + QString::fromUtf8(e.what()));
        }
        RecountAfterRead();
    }
    // The pane reads the row through its index (id, read mark, its place for next/prior).
    CallFormDropped<IGlance>(QStringLiteral("Glance"), [&current](IGlance *g) { g->GetDispMail(current); });
    QPointer<QTreeView> v(m_view);
    // Focus goes back to the view 10 ms later, after the pane has handled the row. The QPointer
    // covers a view destroyed meanwhile.
    QTimer::singleShot(10, this, [v] {
        if (v && v->isVisible())
            v->setFocus();
    });
}

void TFLetterRoll::onClicked(const QModelIndex &index)
{
    // Mail rows pass the click to the row menu. Group rows fold or unfold and become the current
    // row.
    if (!m_model->isGroup(index)) {
        m_rowMenu->cellClicked(index);
        return;
    }
    const QModelIndex g = index.siblingAtColumn(0);
    m_view->setExpanded(g, !m_view->isExpanded(g));
    m_view->selectionModel()->setCurrentIndex(g, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TFLetterRoll::onDoubleClicked()
{
    // Set by the viewport's left-button release: a double click on empty space below the rows
    // opens nothing.
    if (!DblClickList)
        return;
    EMailDisp *m = m_model->mail(m_view->currentIndex());
    if (!m || m->MailID <= 0)
        return;
    const QString id = QString::number(m->MailID);
    try {
        IClsRegister *reg = HostRegister();
        // Statuses 10 and 30 open for editing in mode 3. Status 30 uses the group compose form. A
        // form already open for the id is reused.
        if (m->MStatus == 10 || m->MStatus == 30) {
            const bool group = m->MStatus == 30;
            if (reg->FindOpenForm(id, group ? OpenFormGroupCompose : OpenFormCompose))
                return;
            CurrHtml.clear();
            FetchDisplayHtml();
            if (group)
                NewFormIntf<INewMail>(QStringLiteral("newmailgroup"))->setMailMode(3, id, nullptr);
            else
                OpenNewMail(3, id, nullptr);
            return;
        }
        // Every other mail opens in the reading window, together with its index for moving to the
        // next or previous mail.
        mt::reading::OpenReadingWindow(m->MailID, m_view->currentIndex());
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFLetterRoll.DblClick --") + QString::fromUtf8(e.what()));
    }
}

void TFLetterRoll::onHeaderClicked(int section)
{
    // Only the date column sorts. The model gets the new direction, and the indicator follows.
    if (section != ColDate)
        return;
    const bool asc = !m_model->ascending();
    m_model->setAscending(asc);
    m_view->header()->setSortIndicator(ColDate, asc ? Qt::AscendingOrder : Qt::DescendingOrder);
}

bool TFLetterRoll::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        // Records whether the release landed on a row, for the double click that may follow.
        if (me->button() == Qt::LeftButton)
            DblClickList = m_view->indexAt(me->position().toPoint()).isValid();
        // A right click pops up the menu only over a mail row. fromList true also shows pin and
        // junk.
        if (me->button() == Qt::RightButton) {
            const EMailDisp *m = m_model->mail(m_view->indexAt(me->position().toPoint()).siblingAtColumn(0));
            if (m && m->MailID > 0)
                m_rowMenu->popupAt(me->globalPosition().toPoint(), true);
        }
    }
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        const auto *ke = static_cast<QKeyEvent *>(event);
        // Backspace is swallowed, so the view does nothing with it.
        if (ke->key() == Qt::Key_Backspace)
            return true;
        // The menu key and Shift+F10 open the row menu at the focused row.
        if (ke->key() == Qt::Key_Menu || (ke->key() == Qt::Key_F10 && ke->modifiers() == Qt::ShiftModifier)) {
            // The menu opens under the focused row's subject cell. With no current row the
            // rectangle is invalid, and the key is eaten without a menu.
            const QRect r = m_view->visualRect(m_view->currentIndex().siblingAtColumn(ColSubject));
            if (r.isValid())
                m_rowMenu->popupAt(m_view->viewport()->mapToGlobal(r.bottomLeft()), true);
            return true;
        }
    }
    if (watched == m_view && event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_F12) {
            // F12 shows or hides the load-time panel.
            m_timePanel->setVisible(m_timePanel->isHidden());
            return true;
        }
        if (key == Qt::Key_Delete) {
            // Delete acts on key release and deletes the selected mails.
            DeleteSelectedMails();
            return true;
        }
    }
    return TFBasefrom::eventFilter(watched, event);
}

void TFLetterRoll::SetReceiveData(const QString &Json)
{
    // Rows arriving while a load runs or the list is being updated are dropped.
    if (CurrListUpdate || m_load.running())
        return;
    try {
        const QJsonObject o = QJsonDocument::fromJson(Json.toUtf8()).object();
        // A row whose IsGB is "1" is not added.
        if (jsonText(o, "IsGB") == QStringLiteral("1"))
            return;
        EMailDisp m;
        m.MailID = jsonText(o, "MailID").toInt();
        m.FromMail = jsonText(o, "FromMail");
        m.ToMail = jsonText(o, "ToMail");
        m.SendDate = TextToDateTime(jsonText(o, "SendDate"));
        // A missing or unreadable send date falls back to the current time.
        if (!m.SendDate.isValid())
            m.SendDate = QDateTime::currentDateTime();
        m.DateKey = DateKeyOf(m.SendDate);
        m.hasRead = jsonText(o, "hasRead").toInt();
        m.Subject = jsonText(o, "Subject");
        m.Mailsize = jsonText(o, "Mailsize").toLongLong();
        m.hasAtta = jsonText(o, "hasAtta").toInt();
        m.Pri = jsonText(o, "Pri").toInt();
        m.MailTop = jsonText(o, "MailTop").toInt();
        m.FileGuid = jsonText(o, "FileGuid");
        m.FileNGuid = jsonText(o, "FileNGuid");
        m.FileDate = jsonText(o, "FileDate");
        m.RecpopID = jsonText(o, "RecpopID");
        const QString status = jsonText(o, "Status");
        m.MStatus = status.toInt();
        m.isSend = jsonText(o, "isSend").toInt();
        // The date bounds of the last load, or fresh ones when no load has run yet.
        const DateBounds bounds = m_bounds ? *m_bounds : DateBounds(ListNow());
        const int g = bounds.groupOf(m.SendDate.date());
        const bool wasEmpty = !m_model->groupIndex(g).isValid();
        // Only the exact texts "10" and "30" count here, not other spellings of the same number.
        const bool resaved = status == QStringLiteral("10") || status == QStringLiteral("30");
        m_model->addRow(g, m, resaved);
        // A group this row created is opened, as loads open theirs.
        if (wasEmpty)
            m_view->setExpanded(m_model->groupIndex(g), true);
        ShowListHeader();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFLetterRoll.SetReceiveData --") + QString::fromUtf8(e.what()));
    }
}

int TFLetterRoll::GetSelectCount()
{
    // Selected group rows count as well.
    return int(m_view->selectionModel()->selectedRows().size());
}

void TFLetterRoll::ShowListHeader()
{
    for (int g = 0; g < GroupCount; ++g) {
        const QModelIndex gi = m_model->groupIndex(g);
        // A DisplayRole change on each group row makes the view ask for its caption again.
        if (gi.isValid())
            emit m_model->dataChanged(gi, gi, {Qt::DisplayRole});
    }
}

void TFLetterRoll::ShowListPopMenu()
{
    // Opened from the workspace, so pin and junk stay hidden.
    m_rowMenu->popupAt(QCursor::pos(), false);
}

void TFLetterRoll::SetListClear()
{
    m_model->clear();
}

void TFLetterRoll::SaveListLayout()
{
    try {
        const QHeaderView *h = m_view->header();
        for (int c = 0; c < ColumnCount; ++c)
            WriteIniFile(layoutPath(), QStringLiteral("LIST"), QStringLiteral("L") + QString::number(c), QString::number(h->visualIndex(c)));
    } catch (...) {
    }
}

void TFLetterRoll::Deldraft(const QString &MailID)
{
    // No draft is removed while a load is running.
    if (loadLetterRoll || m_load.running())
        return;
    // Only a draft row goes: the list's own record says what box the row came from.
    m_model->revealAll();
    const QModelIndex i = m_model->indexOfMail(MailID.toInt());
    EMailDisp *m = m_model->mail(i);
    // The text must match exactly. For example, "0012" reads as 12, but "12" differs from "0012",
    // so nothing is removed.
    if (!m || m->MStatus != 10 || QString::number(m->MailID) != MailID)
        return;
    m_model->removeMail(m->MailID);
    ShowListHeader();
}

void TFLetterRoll::MailPrint()
{
    m_rowMenu->print();
}

void TFLetterRoll::AttaToSend()
{
    m_rowMenu->forwardAsAttachment();
}

// ---- what the workspace and the reading forms do with the list ---------------------------------

EMailDisp TFLetterRoll::rowAt(const QModelIndex &index) const
{
    const QModelIndex cell = index.siblingAtColumn(0);
    if (EMailDisp *m = m_model->mail(cell))
        return *m;
    // A date group: its caption, and 0 while open, -1 while folded.
    EMailDisp g;
    // A group row reads as MailID 0 when open and -1 when folded, with its caption as the subject.
    g.MailID = m_view->isExpanded(cell) ? 0 : -1;
    g.Subject = m_model->groupCaption(m_model->groupOf(cell));
    return g;
}

QList<EMailDisp> TFLetterRoll::SelectedRows() const
{
    QModelIndexList sel = m_view->selectionModel()->selectedRows(0);
    // Shown order: a group's row, then its mails.
    const auto key = [this](const QModelIndex &i) {
        // A group sorts as (row, -1) and a mail as (group row, row). Group 1 is (1,-1), so it
        // comes before its first mail (1,0), which comes before group 2's (2,-1).
        return m_model->isGroup(i) ? std::pair(i.row(), -1) : std::pair(i.parent().row(), i.row());
    };
    std::sort(sel.begin(), sel.end(), [&key](const QModelIndex &a, const QModelIndex &b) { return key(a) < key(b); });
    QList<EMailDisp> out;
    out.reserve(sel.size());
    for (const QModelIndex &i : sel)
        out << rowAt(i);
    return out;
}

QList<qint64> TFLetterRoll::AllMailIDs() const
{
    QList<qint64> out;
    for (int r = 0; r < m_model->rowCount(); ++r) {
        const int g = m_model->groupOf(m_model->index(r, 0));
        // Top-level rows that map to no group are skipped.
        if (g < 0)
            continue;
        for (const EMailDisp &m : m_model->groupRows(g))
            if (m.MailID > 0)
                out << m.MailID;
    }
    return out;
}

QList<MailRowBrief> TFLetterRoll::AllRows(bool withRead) const
{
    // The ids come from the group vectors alone; only the read marks need the records,
    // which lie all over the heap.
    QList<MailRowBrief> out;
    // One entry for each mail and one for each group row.
    out.reserve(m_model->mailCount() + m_model->rowCount());
    for (int r = 0; r < m_model->rowCount(); ++r) {
        const QModelIndex group = m_model->index(r, 0);
        // The group's entry: MailID 0 when open, -1 when folded, read mark 0.
        out.append(MailRowBrief{m_view->isExpanded(group) ? 0 : -1, 0});
        const RowsView rows = m_model->groupRows(m_model->groupOf(group));
        const qsizetype first = out.size();
        // The space is made first and then filled through a pointer, one slot per mail of the
        // group.
        out.resize(first + qsizetype(rows.size()));
        MailRowBrief *to = out.data() + first;
        for (size_t i = 0; i < rows.size(); ++i)
            to[i].MailID = rows.id(i);
        if (withRead)
            for (size_t i = 0; i < rows.size(); ++i)
                to[i].hasRead = rows[i].hasRead;
    }
    return out;
}

bool TFLetterRoll::FocusedRow(EMailDisp &row) const
{
    const QModelIndex cur = m_view->currentIndex();
    if (!cur.isValid())
        return false;
    row = rowAt(cur);
    return true;
}

qint64 TFLetterRoll::NextMailID(qint64 MailID) const
{
    // Reveals all pending rows so the mail can be found even when it is not yet revealed.
    m_model->revealAll();
    const QModelIndex at = m_model->indexOfMail(int(MailID));
    if (!at.isValid())
        return 0;
    const int g = m_model->groupOf(at);
    const auto &rows = m_model->groupRows(g);
    // The next mail in the same group, else the first mail of a later group that has any. At the
    // end of the list the result is 0.
    if (at.row() + 1 < int(rows.size()))
        return rows[size_t(at.row() + 1)].MailID;
    // The first mail of the next group that has any (groups keep their order both ways).
    for (int next = g + 1; next < GroupCount; ++next) {
        const auto &more = m_model->groupRows(next);
        if (!more.empty())
            return more.front().MailID;
    }
    return 0;
}

void TFLetterRoll::RemoveMail(qint64 MailID)
{
    // The id is narrowed to int for the model.
    m_model->removeMail(int(MailID));
}

void TFLetterRoll::RemoveMails(const QList<qint64> &MailIDs)
{
    m_model->removeMails(MailIDs);
}

void TFLetterRoll::SetAllRead()
{
    m_model->setAllRead();
}

void TFLetterRoll::SelectMail(qint64 MailID)
{
    // Reveals all pending rows so a mail not yet revealed can still be selected and scrolled to.
    m_model->revealAll();
    const QModelIndex i = m_model->indexOfMail(int(MailID));
    if (!i.isValid())
        return;
    m_view->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_view->scrollTo(i);
}
