/*
 * Sends the tracking queries and turns their answers into rows for the two tracking dialogs.
 * TTrackQuery builds a form POST against the configured service address and emits one finished()
 * per request it keeps. TFTrackView owns such a query and starts it through the subclass's
 * GetMailTrack on its first non-spontaneous show. It routes finished() to the subclass's QueryDone
 * after clearing the busy state. Subclasses call Answer to get the parsed opens or an already
 * reported failure, and on every path they must end with Loaded, including after they fill the
 * grid.
 */
#include "plugins/glance/TrackService.h"

#include "plugins/glance/CappedDownload.h"

#include "Public/gui/RowNumberHeader.h"
#include "Public/gui/TFBasefrom.h"
#include "Public/reading/DisplayCache.h"
#include "Public/core/uQvunit.h"

#include <QApplication>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Answers are a few hundred opens; a body far beyond that is not an answer.
constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;
// Larger than any time of the years 1..9999 in milliseconds.
constexpr double kMaxTimeMs = 253402300800000.0;

} // namespace

// ---- Query ------------------------------------------------------------------------------

TTrackQuery::TTrackQuery(QObject *parent)
    : QObject(parent)
    , m_nam(new QNetworkAccessManager(this))
{
}

bool TTrackQuery::Post(const QString &path, const QString &field, const QString &value)
{
    // An empty service address means nothing is sent; the caller shows the not-configured text
    // instead.
    QUrl url = mt::reading::TrackingServiceUrl();
    if (url.isEmpty())
        return false;
    // The path is appended to the address's own path, so a base of "/track" becomes
    // "/track/query-list" rather than being replaced.
    QString base = url.path();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    url.setPath(base + path);

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded; charset=UTF-8"));
    // The body is a single field=value pair; both sides are percent-encoded, so a value containing
    // "&" or "=" stays one field.
    const QByteArray form = QUrl::toPercentEncoding(field) + '=' + QUrl::toPercentEncoding(value);

    // A newer request replaces a running one. The old reply is disconnected first, so its aborted
    // finished() never reaches listeners as an answer.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    QNetworkReply *reply = glance::StartCapped(m_nam, request, kMaxBodyBytes, mt::reading::TrackingTimeoutMs(), &form);
    m_reply = reply;
    // Either way the reply is deleted later. m_reply is cleared only if no newer request has
    // replaced it, and the body is read only when CappedError reports nothing.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (m_reply == reply)
            m_reply = nullptr;
        const QString error = glance::CappedError(reply);
        const QByteArray body = error.isEmpty() ? reply->readAll() : QByteArray();
        emit finished(body, error);
    });
    return true;
}

// ---- Answer texts -----------------------------------------------------------------------

std::vector<TrackOpen> ParseTrackData(const QByteArray &body, QString *error)
{
    // On any failure out holds what was parsed so far, which is empty for the two whole-body
    // checks.
    std::vector<TrackOpen> out;
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = QStringLiteral("answer is not a JSON object: %1").arg(perr.error != QJsonParseError::NoError ? perr.errorString() : QStringLiteral("not an object"));
        return out;
    }
    const QJsonValue data = doc.object().value(QStringLiteral("data"));
    if (!data.isArray()) {
        *error = QStringLiteral("answer has no \"data\" array");
        return out;
    }
    const QJsonArray items = data.toArray();
    out.reserve(size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QJsonObject o = items.at(i).toObject();
        const QJsonValue t = o.value(QStringLiteral("createTime"));
        // NaN is the fallback for a missing or non-number value, so isnan catches it along with
        // the type check. 1.5 fails the trunc test, and 1e300 fails the bound.
        const double ms = t.toDouble(std::nan(""));
        // Stopping at the first bad element keeps the elements before it in out, and Answer passes
        // those on when keepPartial is set.
        if (!items.at(i).isObject() || !t.isDouble() || std::isnan(ms) || std::trunc(ms) != ms || std::fabs(ms) >= kMaxTimeMs) {
            *error = QStringLiteral("element %1 has no integer \"createTime\"").arg(i);
            return out;
        }
        TrackOpen open;
        open.createTimeMs = qint64(ms);
        const QJsonValue ip = o.value(QStringLiteral("ip"));
        // hasIp tells an absent or non-string "ip" apart from an empty string, since toString
        // gives "" for both.
        open.hasIp = ip.isString();
        open.ip = ip.toString();
        // A missing "guid" becomes an empty string, and the group view skips such opens when
        // counting.
        open.guid = o.value(QStringLiteral("guid")).toString();
        out.push_back(std::move(open));
    }
    return out;
}

QString MaskedIp(const QString &ip)
{
    const qsizetype dot = ip.lastIndexOf(QLatin1Char('.'));
    return (dot < 0 ? ip : ip.left(dot)) + QStringLiteral(".***");
}

QString TrackTimeText(qint64 createTimeMs)
{
    // Whole seconds, cut toward zero as the service's milliseconds are meant.
    return DateTimeToText(QDateTime::fromSecsSinceEpoch(createTimeMs / 1000, Qt::UTC).toLocalTime());
}

// ---- Common view ------------------------------------------------------------------------

TFTrackView::TFTrackView(QWidget *parent, const char *objectName, const QSize &size)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_query(new TTrackQuery(this))
{
    setObjectName(QString::fromLatin1(objectName));
    setFont(TFBasefrom::FormFont());
    setFixedSize(size);
    setModal(true);

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    // The model starts with no rows or columns; each subclass sets its own header labels and
    // widths.
    m_model = new QStandardItemModel(0, 0, this);
    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("cxGrid1"));
    m_grid->setModel(m_model);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setAlternatingRowColors(true);
    m_grid->setWordWrap(false);
    m_grid->horizontalHeader()->setHighlightSections(false);
    m_grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    TRowNumberHeader::Install(m_grid);
    // Rows are sized from the font rather than the style default: eight pixels above the text
    // height.
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 8);
    v->addWidget(m_grid, 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("TrackStatus"));
    m_status->setContentsMargins(8, 4, 8, 4);
    m_status->setWordWrap(true);
    // The label stays hidden until SetStatus gets a non-empty text.
    m_status->hide();
    v->addWidget(m_status);
    // SetBusy(false) runs before QueryDone, so a status that QueryDone sets, such as a failure, is
    // not wiped when the busy text is cleared.
    connect(m_query, &TTrackQuery::finished, this, [this](const QByteArray &body, const QString &error) {
        SetBusy(false);
        QueryDone(body, error);
    });
}

QString TFTrackView::Text(const char *key, const char *def)
{
    // def is passed to LangText together with the key, as the text's default.
    return LangText(QStringLiteral("2004"), QString::fromLatin1(key), QString::fromUtf8(def));
}

QString TFTrackView::StatusText() const
{
    // isVisibleTo(this) asks whether the label would show within the dialog. So the text is
    // reported even while the dialog itself is hidden, and an empty string comes back when the
    // label is hidden.
    return m_status->isVisibleTo(this) ? m_status->text() : QString();
}

void TFTrackView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only the first show caused by the program starts the query; shows from the window system,
    // such as restoring a minimized window, do nothing.
    if (m_started || event->spontaneous())
        return;
    m_started = true;
    // After the first paint, so the window is up while the service is asked.
    QTimer::singleShot(0, this, [this] { GetMailTrack(); });
}

bool TFTrackView::Query(const QString &path, const QString &field, const QString &value)
{
    // With no request sent, no finished() will come. So the view is marked loaded here and the
    // busy state is never set.
    if (!m_query->Post(path, field, value)) {
        SetStatus(QStringLiteral("未设置邮件跟踪服务地址（Option/Tracking.ini [Track] ServiceUrl），没有查询。"));
        Loaded();
        return false;
    }
    // The busy text replaces any earlier status.
    SetBusy(true);
    return true;
}

void TFTrackView::SetBusy(bool on)
{
    if (on) {
        SetStatus(QStringLiteral("正在查询邮件跟踪记录……"));
        // The busy cursor is set on the grid's viewport only, so the rest of the dialog keeps its
        // own cursor.
        m_grid->viewport()->setCursor(Qt::BusyCursor);
    } else {
        SetStatus({});
        m_grid->viewport()->unsetCursor();
    }
}

void TFTrackView::SetStatus(const QString &text)
{
    m_status->setText(text);
    m_status->setVisible(!text.isEmpty());
}

void TFTrackView::Loaded()
{
    emit trackLoaded();
}

std::optional<std::vector<TrackOpen>> TFTrackView::Answer(const QByteArray &body, const QString &error,
                                                          const char *logPrefix, bool keepPartial)
{
    // Logs the cause under logPrefix and shows the user only a generic failure text.
    const auto fail = [&](const QString &why) {
        wLog(QLatin1String(logPrefix) + QStringLiteral(".GetMailTrack -- ") + why);
        SetStatus(QStringLiteral("查询邮件跟踪记录失败。"));
    };
    // A transport failure always ends the view here with no rows.
    if (!error.isEmpty()) {
        fail(error);
        Loaded();
        return std::nullopt;
    }
    QString parseError;
    std::vector<TrackOpen> opens = ParseTrackData(body, &parseError);
    if (!parseError.isEmpty()) {
        fail(parseError);
        // Without keepPartial a damaged answer ends the view. With it, the partial list is
        // returned and the status keeps the failure text while those rows are shown.
        if (!keepPartial) {
            Loaded();
            return std::nullopt;
        }
    }
    // Loaded is not called on success: the caller emits it once its rows are in the grid.
    return opens;
}
