#pragma once
// Queries of the open-tracking service and the texts the tracking views make of its
// answers. The service's base address is a setting; without it nothing is sent.
#include <QByteArray>
#include <QDialog>
#include <QObject>
#include <QString>
#include <optional>
#include <vector>

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QStandardItemModel;
class QTableView;

// One POST of a form field to <base>/<path>, answered through finished().
class TTrackQuery : public QObject
{
    Q_OBJECT
public:
    explicit TTrackQuery(QObject *parent = nullptr);
    // Starts the request; false (nothing sent) when the service address is not set.
    bool Post(const QString &path, const QString &field, const QString &value);
    bool Busy() const { return m_reply != nullptr; }

signals:
    // The body on success; otherwise error says what failed (HTTP status, network, time-out).
    void finished(const QByteArray &body, const QString &error);

private:
    QNetworkAccessManager *m_nam = nullptr;
    QNetworkReply *m_reply = nullptr;
};

// One element of the answer's "data" array.
struct TrackOpen
{
    qint64 createTimeMs = 0;
    QString ip;      // "" when the element has none
    bool hasIp = false;
    QString guid;
};

// The "data" elements in answer order. A body that is not a JSON object with a "data"
// array sets error and gives nothing; an element without an integer "createTime" sets
// error and ends the list there (the elements before it are kept).
std::vector<TrackOpen> ParseTrackData(const QByteArray &body, QString *error);
// "a.b.c.***": everything from the last "." replaced.
QString MaskedIp(const QString &ip);
// Milliseconds since the epoch (UTC) as local "yyyy-MM-dd HH:mm:ss".
QString TrackTimeText(qint64 createTimeMs);

// What both tracking views share: the read-only grid with row numbers, the status line
// under it, the query and its busy state. The query starts when the view is first shown.
class TFTrackView : public QDialog
{
    Q_OBJECT
public:
    QTableView *Grid() const { return m_grid; }
    QStandardItemModel *Model() const { return m_model; }
    QString StatusText() const;

signals:
    // The view has its rows (or knows it gets none).
    void trackLoaded();

protected:
    TFTrackView(QWidget *parent, const char *objectName, const QSize &size);
    void showEvent(QShowEvent *event) override;
    virtual void GetMailTrack() = 0;
    // Sends the query; shows "not configured" and returns false when nothing was sent.
    bool Query(const QString &path, const QString &field, const QString &value);
    virtual void QueryDone(const QByteArray &body, const QString &error) = 0;
    // The answer's opens, or none after a failure (logged under logPrefix, the status line
    // set, the view loaded). A damaged answer keeps the opens before the damage only when
    // keepPartial is set.
    std::optional<std::vector<TrackOpen>> Answer(const QByteArray &body, const QString &error, const char *logPrefix,
                                                 bool keepPartial);
    void SetBusy(bool on);
    void SetStatus(const QString &text);
    void Loaded();
    static QString Text(const char *key, const char *def);

    TTrackQuery *m_query = nullptr;

private:
    QTableView *m_grid = nullptr;
    QStandardItemModel *m_model = nullptr;
    QLabel *m_status = nullptr;
    bool m_started = false;
};
