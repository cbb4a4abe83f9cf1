// The tracking views against a tracking service on loopback (plain HTTP and HTTPS with the
// test CA): what the grids show, what is posted, and how failures and a missing service
// setting end. Local times are checked under a fixed time zone (UTC+8).
#include "Public/gui/RowNumberHeader.h"
#include "Public/core/uQvunit.h"
#include "platform/mail/TlsPolicy.h"
#include "plugins/glance/CappedDownload.h"
#include "plugins/glance/uShowGroupMailTrack.h"
#include "plugins/glance/uShowOneMailTrack.h"
#include "tests/reading/IpDbWriter.h"
#include "tests/support/HttpStub.h"
#include "tests/support/Modal.h"
#include "tests/support/Paths.h"
#include "tests/support/TestDb.h"
#include "tests/support/TimeScale.h"

#include <QFile>
#include <QHeaderView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using mt::test::IpDbWriter;

// PrintTo sits in Qt's namespace so gtest finds it by argument lookup and shows QString values as
// quoted UTF-8 in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// Before any date is converted: the expected texts below are UTC+8.
const bool g_tz = [] {
    // Runs during static initialisation, before any test. In POSIX notation "CST-8" means 8 hours
    // east of UTC, so time 0 shows as 1970-01-01 08:00:00.
    setenv("TZ", "CST-8", 1);
    tzset();
    return true;
}();

using TrackServer = mt::test::HttpStub;

class TrackViews : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        SetExePathForTesting(m_dir.path() + QLatin1Char('/'));
        ASSERT_TRUE(m_server.start());
        // The stub picks its port in start(), so the service URL can only be built afterwards.
        // Every test starts against "/api" on that port.
        setService(QStringLiteral("http://127.0.0.1:%1/api").arg(m_server.serverPort()));
        // A one-second time-out lets the "time-out" case finish well inside the 10-second wait in
        // load.
        WriteIniFile(GetOptionDir() + QStringLiteral("Tracking.ini"), QStringLiteral("Track"), QStringLiteral("TimeoutSeconds"),
                     QStringLiteral("1"));
        // Two neighbouring ranges: the lookup must use the whole address, not the shown one.
        IpDbWriter w;
        // Ranges .0–.14 and .15–.255 both show masked as "192.0.2.***", so only the location tells
        // which one was looked up. .15 gives 乙段 and .7 gives 甲段. The expected rows also show the "
        // CZ88.NET" tail left out of the location.
        w.record(IpDbWriter::ip(192, 0, 2, 0), IpDbWriter::ip(192, 0, 2, 14));
        w.str(QStringLiteral("测试网"));
        w.str(QStringLiteral("甲段"));
        w.record(IpDbWriter::ip(192, 0, 2, 15), IpDbWriter::ip(192, 0, 2, 255));
        w.str(QStringLiteral("测试网"));
        w.str(QStringLiteral("乙段 CZ88.NET"));
        QFile f(m_dir.filePath(QStringLiteral("IPAdd.Dat")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(w.finish());
    }

    void setService(const QString &url)
    {
        WriteIniFile(GetOptionDir() + QStringLiteral("Tracking.ini"), QStringLiteral("Track"), QStringLiteral("ServiceUrl"), url);
    }
    QString log() const
    {
        QFile f(MonthlyLogPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Shows the view and waits until it has its rows (or knows it gets none).
    static bool load(TFTrackView &view)
    {
        // The handler is connected before show(), so a trackLoaded sent while showing is not
        // missed. Returns false if the signal has not come within 10 seconds.
        bool loaded = false;
        QObject::connect(&view, &TFTrackView::trackLoaded, [&] { loaded = true; });
        view.show();
        return mt::test::qWaitFor([&] { return loaded; }, 10000);
    }
    // Reads the first `columns` columns of every row as display text, in model order.
    static QList<QStringList> rows(const TFTrackView &view, int columns)
    {
        QList<QStringList> out;
        for (int r = 0; r < view.Model()->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < columns; ++c)
                row << view.Model()->index(r, c).data().toString();
            out << row;
        }
        return out;
    }
    // Does nothing unless MT_SCREENSHOT_DIR is set. The picture is then saved there under `name`.
    static void screenshot(QWidget *w, const char *name)
    {
        const QByteArray dir = qgetenv("MT_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            w->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name));
    }

    QTemporaryDir m_dir;
    TrackServer m_server;
};

} // namespace

TEST_F(TrackViews, SingleViewShowsTimesMaskedAddressesAndLocations)
{
    // The answer covers time 0, a time with milliseconds, a host name instead of an address, and a
    // record with no "ip" at all.
    m_server.answer = R"({"code":0,"data":[
        {"createTime":0,"ip":"192.0.2.15"},
        {"createTime":1700000000999,"ip":"192.0.2.7"},
        {"createTime":1700003600000,"ip":"localhost"},
        {"createTime":1700007200000}]})";
    TFShowOneMailTrack view;
    view.ImageGuid = QStringLiteral("6f1c2d3e-aaaa-4bbb-8ccc-000000000001");
    view.setWindowTitle(QStringLiteral("邮件跟踪 - 季度报价"));
    ASSERT_TRUE(load(view));

    ASSERT_EQ(m_server.requests.size(), 1);
    EXPECT_EQ(m_server.requests[0].method, "POST");
    EXPECT_EQ(m_server.requests[0].path, "/api/query-guid");
    EXPECT_EQ(m_server.requests[0].body, "guid=6f1c2d3e-aaaa-4bbb-8ccc-000000000001");
    EXPECT_TRUE(m_server.requests[0].contentType.startsWith("application/x-www-form-urlencoded"));

    // Times are milliseconds since the epoch, shown in UTC+8. For example 1700000000999 is
    // 2023-11-14 22:13:20.999 UTC, which shows as 06:13:20 on the 15th, and 1700003600000 is one
    // hour later, at 07:13:20.
    const QList<QStringList> expected = {
        {"1970-01-01 08:00:00", "192.0.2.***", "测试网 乙段"},  // looked up with .15, not the shown .0
        {"2023-11-15 06:13:20", "192.0.2.***", "测试网 甲段"},  // milliseconds cut, not rounded
        {"2023-11-15 07:13:20", "localhost.***", ""},
        {"2023-11-15 08:13:20", "127.0.0.1", ""},               // no address in the answer
    };
    EXPECT_EQ(rows(view, 3), expected);
    // The single view has a fixed size of 741 by 352, and loading leaves the status text empty.
    EXPECT_EQ(view.size(), QSize(741, 352));
    EXPECT_EQ(view.Model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("打开时间"));
    EXPECT_EQ(view.Model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("位置"));
    EXPECT_EQ(view.StatusText(), QString());

    // Row numbers: 25 pixels, the current row is the red one.
    auto *numbers = qobject_cast<TRowNumberHeader *>(view.Grid()->verticalHeader());
    ASSERT_TRUE(numbers);
    EXPECT_EQ(numbers->width(), 25);
    EXPECT_EQ(numbers->HighlightedRow(), -1);
    // Nothing is highlighted until a current index exists. Selecting a cell in row 2 moves the
    // highlight to row 2, whatever the column.
    view.Grid()->setCurrentIndex(view.Model()->index(2, 1));
    EXPECT_EQ(numbers->HighlightedRow(), 2);
    EXPECT_EQ(view.Grid()->editTriggers(), QAbstractItemView::NoEditTriggers);
    screenshot(&view, "trk-single.png");
}

// Every case gets a fresh view. Only log text added while that view loaded is checked, and the
// line must name the view class that failed.
TEST_F(TrackViews, FailedQueriesLeaveAnEmptyGridAndALogLine)
{
    struct Case
    {
        const char *name;
        TrackServer::Mode mode;
        int status;
        QByteArray answer;
        bool group;
    };
    // Each group case goes through the list query. In "group bad element" the first element is
    // valid, yet one element whose createTime is a string still leaves the grid empty.
    const Case cases[] = {
        {"HTTP 500", TrackServer::Mode::Answer, 500, R"({"data":[{"createTime":0,"ip":"1.2.3.4"}]})", false},
        {"malformed JSON", TrackServer::Mode::Answer, 200, R"({"data":[{"createTime":0,"ip":"1.2.3.4"})", false},
        {"no data array", TrackServer::Mode::Answer, 200, R"({"data":{"createTime":0}})", false},
        {"time-out", TrackServer::Mode::Silent, 200, {}, false},
        {"closed mid-answer", TrackServer::Mode::Close, 200, {}, false},
        {"group HTTP 500", TrackServer::Mode::Answer, 500, {}, true},
        {"group malformed JSON", TrackServer::Mode::Answer, 200, "[1,", true},
        {"group bad element", TrackServer::Mode::Answer, 200, R"({"data":[{"createTime":0,"guid":"g"},{"createTime":"x"}]})", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_server.mode = c.mode;
        m_server.status = c.status;
        m_server.answer = c.answer;
        // The log only grows, so the characters beyond the earlier length are exactly what this
        // case added.
        const qsizetype before = log().size();
        std::unique_ptr<TFTrackView> view;
        if (c.group) {
            auto *g = new TFShowGroupMailTrack;
            g->MailsId = 1;
            g->ImageGuid = QStringLiteral("list-guid");
            view.reset(g);
        } else {
            auto *s = new TFShowOneMailTrack;
            s->ImageGuid = QStringLiteral("mail-guid");
            view.reset(s);
        }
        ASSERT_TRUE(load(*view));
        EXPECT_EQ(view->Model()->rowCount(), 0);
        EXPECT_EQ(view->StatusText(), QStringLiteral("查询邮件跟踪记录失败。"));
        const QString added = log().mid(before);
        EXPECT_TRUE(added.contains(c.group ? QStringLiteral("TFShowGroupMailTrack.GetMailTrack -- ")
                                           : QStringLiteral("TFShowOneMailTrack.GetMailTrack -- ")))
            << added.toStdString();
    }

    // Nobody listening.
    const quint16 port = m_server.serverPort();
    // The port is kept but nothing listens on it any more, so the connection is refused outright
    // instead of timing out.
    m_server.close();
    setService(QStringLiteral("http://127.0.0.1:%1").arg(port));
    TFShowOneMailTrack view;
    view.ImageGuid = QStringLiteral("mail-guid");
    ASSERT_TRUE(load(view));
    EXPECT_EQ(view.Model()->rowCount(), 0);
    // Qt words the error in the interface's language once its translations are loaded.
    EXPECT_TRUE(log().contains(QStringLiteral("TFShowOneMailTrack.GetMailTrack -- Connection refused"))
                || log().contains(QStringLiteral("TFShowOneMailTrack.GetMailTrack -- 连接被拒绝")))
        << log().toStdString();
}

TEST_F(TrackViews, WithoutServiceAddressNothingIsSent)
{
    // Empty, a non-HTTP scheme, and an address without a scheme are each treated as no service:
    // both views show the notice, and the group grid stays empty.
    for (const QString &setting : {QString(), QStringLiteral("ftp://127.0.0.1:%1/").arg(m_server.serverPort()),
                                   QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort())}) {
        SCOPED_TRACE(setting.toStdString());
        setService(setting);
        TFShowOneMailTrack one;
        one.ImageGuid = QStringLiteral("mail-guid");
        ASSERT_TRUE(load(one));
        EXPECT_TRUE(one.StatusText().startsWith(QStringLiteral("未设置邮件跟踪服务地址")));
        TFShowGroupMailTrack group;
        group.MailsId = 1;
        group.ImageGuid = QStringLiteral("list-guid");
        ASSERT_TRUE(load(group));
        EXPECT_TRUE(group.StatusText().startsWith(QStringLiteral("未设置邮件跟踪服务地址")));
        EXPECT_EQ(group.Model()->rowCount(), 0);
        screenshot(&group, "trk-not-configured.png");
    }
    // The 200 ms pause leaves time for any late connection to reach the stub before the count of
    // zero is checked across all six views.
    QTest::qWait(200);
    EXPECT_EQ(m_server.connections, 0);
}

TEST_F(TrackViews, GroupViewCountsOpensPerRecipient)
{
    // This test needs a reachable database server and fails, rather than being skipped, when there
    // is none.
    ASSERT_TRUE(mt::test::serverAvailable());
    mt::test::TestDb db;
    qputenv("MAILTARVO_DBNAME", db.name().toUtf8());
    // 'O''Brien' is the SQL-quoted form of O'Brien. The row under sendid 7002 shares g-zhang but
    // belongs to another sending, so it is not listed.
    db.exec(QStringLiteral(
        "INSERT INTO groupsendlink (sendid, linker_name, linker_mail, imgguid) VALUES "
        "(7001, '张三', 'zhang@example.com', 'g-zhang'),"
        "(7001, 'O''Brien', 'ob@example.com', 'g-ob'),"
        "(7001, '李四', 'li@example.com', NULL),"
        "(7002, '别的群发', 'other@example.com', 'g-zhang')"));
    // g-zhang has three opens: 1700000000000 (06:13:20), 1700009000000 (08:43:20) and
    // 1700005000000 (07:36:40). The count is 3, and the time shown is the last one listed,
    // 07:36:40. The unknown, empty and missing GUIDs match no recipient.
    m_server.answer = R"({"data":[
        {"createTime":1700000000000,"ip":"192.0.2.15","guid":"g-zhang"},
        {"createTime":1700009000000,"ip":"192.0.2.16","guid":"g-zhang"},
        {"createTime":1700005000000,"ip":"192.0.2.17","guid":"g-zhang"},
        {"createTime":1700000000000,"ip":"192.0.2.18","guid":"g-unknown"},
        {"createTime":1700000000000,"ip":"192.0.2.19","guid":""},
        {"createTime":1700000000000,"ip":"192.0.2.20"}]})";

    TFShowGroupMailTrack view;
    view.MailsId = 7001;
    view.ImageGuid = QStringLiteral("list-guid-1");
    view.setWindowTitle(QStringLiteral("邮件跟踪 - 新品发布"));
    ASSERT_TRUE(load(view));
    ASSERT_EQ(m_server.requests.size(), 1);
    EXPECT_EQ(m_server.requests[0].path, "/api/query-list");
    EXPECT_EQ(m_server.requests[0].body, "list=list-guid-1");

    const QList<QStringList> expected = {
        {"张三", "zhang@example.com", "2023-11-15 07:36:40", "3", "g-zhang"},  // the last in answer order, not the latest
        {"O'Brien", "ob@example.com", "", "0", "g-ob"},
        {"李四", "li@example.com", "", "0", ""},                                // no GUID: the empty ones are not his
    };
    EXPECT_EQ(rows(view, 5), expected);
    // The recipient's GUID is kept in the hidden fifth column, and the row count reads 0 for
    // recipients with no opens.
    EXPECT_TRUE(view.Grid()->isColumnHidden(4));
    EXPECT_EQ(view.size(), QSize(718, 448));
    EXPECT_EQ(view.Model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("最后被打开时间"));
    screenshot(&view, "trk-group.png");

    // A double click on a recipient opens the single view for that recipient, owned by the group view.
    m_server.answer = R"({"data":[{"createTime":1700000000000,"ip":"192.0.2.15"}]})";
    QString caption;
    QList<QStringList> single;
    QWidget *owner = nullptr;
    // The single view is reached through singleViewOpening and watched until it has loaded. Its
    // results are taken before it is accepted.
    QObject::connect(&view, &TFShowGroupMailTrack::singleViewOpening, &view, [&](TFShowOneMailTrack *one) {
        QObject::connect(one, &TFTrackView::trackLoaded, one, [&, one] {
            caption = one->windowTitle();
            single = rows(*one, 3);
            owner = one->parentWidget();
            screenshot(one, "trk-single-from-group.png");
            // accept is queued to the event loop, so it runs only after this handler has returned.
            QTimer::singleShot(0, one, &QDialog::accept);
        });
    });
    const QRect cell = view.Grid()->visualRect(view.Model()->index(0, 1));
    // A real double click: press and release, then the second press arrives as a double click.
    QTest::mouseClick(view.Grid()->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(view.Grid()->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_TRUE(mt::test::qWaitFor([&] { return !caption.isEmpty(); }, 10000));
    // The caption is the group title, then the recipient name, then the address, joined by " - ".
    EXPECT_EQ(caption, QStringLiteral("邮件跟踪 - 新品发布 - 张三 - zhang@example.com"));
    EXPECT_EQ(owner, &view);
    // The single view asks with the recipient's GUID, g-zhang. Its one record, 1700000000000 at
    // .15, shows as 06:13:20 and 乙段.
    EXPECT_EQ(single, (QList<QStringList>{{"2023-11-15 06:13:20", "192.0.2.***", "测试网 乙段"}}));
    ASSERT_EQ(m_server.requests.size(), 2);
    EXPECT_EQ(m_server.requests[1].path, "/api/query-guid");
    EXPECT_EQ(m_server.requests[1].body, "guid=g-zhang");

    // The database away: the recipients cannot be read, the grid stays empty.
    qputenv("MAILTARVO_DBNAME", "mailtarvo_no_such_db");
    // With a database name that does not exist, the recipients cannot be read. The failure is
    // logged under GetGroupLink and no rows appear.
    TFShowGroupMailTrack broken;
    broken.MailsId = 7001;
    broken.ImageGuid = QStringLiteral("list-guid-1");
    ASSERT_TRUE(load(broken));
    EXPECT_EQ(broken.Model()->rowCount(), 0);
    EXPECT_TRUE(log().contains(QStringLiteral("TFShowGroupMailTrack.GetGroupLink -- ")));
    qunsetenv("MAILTARVO_DBNAME");
}

TEST_F(TrackViews, HttpsServiceIsVerified)
{
    QTemporaryDir ca;
    ASSERT_TRUE(ca.isValid());
    // The script writes ca.crt, server.crt and server.key into the folder. The key is read as an
    // elliptic-curve key.
    ASSERT_EQ(QProcess::execute(QStringLiteral("bash"), {mt::test::sourceDir() + QStringLiteral("/tests/peers/test_ca.sh"), ca.path()}), 0);
    QFile certFile(ca.filePath(QStringLiteral("server.crt"))), keyFile(ca.filePath(QStringLiteral("server.key")));
    ASSERT_TRUE(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    m_server.cert = QSslCertificate(certFile.readAll());
    m_server.key = QSslKey(keyFile.readAll(), QSsl::Ec);
    m_server.answer = R"({"data":[{"createTime":0,"ip":"192.0.2.1"}]})";
    setService(QStringLiteral("https://localhost:%1").arg(m_server.serverPort()));

    // Not trusted: the query fails and nothing is shown.
    mt::mail::setExtraCaFile({});
    {
        // With no extra CA, verification fails before any request reaches the stub, so it records
        // none.
        TFShowOneMailTrack view;
        view.ImageGuid = QStringLiteral("tls-guid");
        ASSERT_TRUE(load(view));
        EXPECT_EQ(view.Model()->rowCount(), 0);
        EXPECT_TRUE(m_server.requests.isEmpty());
    }
    // With the test CA trusted.
    mt::mail::setExtraCaFile(ca.filePath(QStringLiteral("ca.crt")));
    // With the test CA set the query goes through. The setting is cleared again right after
    // loading, so the views that follow use the default trust.
    TFShowOneMailTrack view;
    view.ImageGuid = QStringLiteral("tls-guid");
    ASSERT_TRUE(load(view));
    mt::mail::setExtraCaFile({});
    // Time 0 shows as 08:00:00 in UTC+8, and .1 falls in the 甲段 range.
    EXPECT_EQ(rows(view, 3), (QList<QStringList>{{"1970-01-01 08:00:00", "192.0.2.***", "测试网 甲段"}}));
    ASSERT_EQ(m_server.requests.size(), 1);
    EXPECT_EQ(m_server.requests[0].body, "guid=tls-guid");
}

// Every download of the pane and the views is cut off above its cap and ends at its
// time-out; a picture of the page the same way.
TEST_F(TrackViews, DownloadsAreCappedAndTimedOut)
{
    // StartCapped is called directly here, with 1000 as the cap (900 bytes pass, 5000 do not). A
    // body of 10 bytes with an announced length of 2^31 is refused on the announced length alone.
    QNetworkAccessManager nam;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/picture.png").arg(m_server.serverPort()));
    struct Case
    {
        const char *name;
        TrackServer::Mode mode;
        int status;
        QByteArray answer;
        qint64 announced;
        QString error;
    };
    const Case cases[] = {
        {"within the cap", TrackServer::Mode::Answer, 200, QByteArray(900, 'p'), -1, QString()},
        {"longer than the cap", TrackServer::Mode::Answer, 200, QByteArray(5000, 'p'), -1, QStringLiteral("answer too large")},
        {"announcing more than the cap", TrackServer::Mode::Answer, 200, QByteArray(10, 'p'), 1LL << 31, QStringLiteral("answer too large")},
        {"silent", TrackServer::Mode::Silent, 200, {}, -1, QStringLiteral("time-out or cancelled (%1)").arg(url.toString())},
        {"not found", TrackServer::Mode::Answer, 404, "x", -1, QStringLiteral("HTTP 404 (%1)").arg(url.toString())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_server.mode = c.mode;
        m_server.status = c.status;
        m_server.answer = c.answer;
        m_server.announcedLength = c.announced;
        // The error text names the URL for a time-out and for an HTTP status, but not for an
        // answer that is too large.
        std::unique_ptr<QNetworkReply> reply(glance::StartCapped(&nam, QNetworkRequest(url), 1000, 500));
        ASSERT_TRUE(mt::test::qWaitFor([&] { return reply->isFinished(); }, 5000));
        // CappedError is empty only on success, and only then must the body arrive whole.
        EXPECT_EQ(glance::CappedError(reply.get()), c.error);
        if (c.error.isEmpty()) {
            EXPECT_EQ(reply->readAll(), c.answer);
        }
    }
}
