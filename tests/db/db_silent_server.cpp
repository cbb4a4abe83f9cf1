// The database layer against a server that stops answering (its processes stopped, as a
// server gone from the network): connecting and every kind of statement end within the
// connect time-out with an error the callers take for an outage; a server that is merely
// busy is waited for; once the server answers again, the next statement runs.
#include "platform/db/Db.h"
#include "tests/support/TestDb.h"
#include "tests/support/TimeScale.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

using namespace mt::db;

namespace {

constexpr int kTimeoutSeconds = 2;

struct SilentServer : ::testing::Test
{
    mt::test::PrivateCluster cluster; // before the database, which lives in it
    std::unique_ptr<mt::test::TestDb> db;

    void SetUp() override
    {
        ASSERT_TRUE(cluster.ok()) << "the private PostgreSQL cluster did not start";
        db = std::make_unique<mt::test::TestDb>();
        ConnectionDef def = mailConnectionDef();
        for (auto &[k, v] : def.params)
            if (k == QLatin1String("connect_timeout"))
                v = QString::number(kTimeoutSeconds);
        setConnectionDef(def);
    }
    void TearDown() override
    {
        cluster.wake();
        closeAllPooled();
        setConnectionDef(mailConnectionDef());
    }

    // Runs what, which must throw an outage within the bound; how long it took. Should it
    // still wait, the server is woken so that it ends and the test goes on.
    qint64 failsAsOutage(const std::function<void()> &what, QString *message = nullptr)
    {
        QElapsedTimer clock;
        clock.start();
        auto outcome = std::async(std::launch::async, [&]() -> std::optional<DbError> {
            try {
                what();
            } catch (const DbError &e) {
                return e;
            }
            return std::nullopt;
        });
        if (outcome.wait_for(std::chrono::milliseconds(boundMs())) != std::future_status::ready) {
            ADD_FAILURE() << "still waiting on the silent server after " << clock.elapsed() << " ms";
            cluster.wake();
        }
        const std::optional<DbError> e = outcome.get();
        const qint64 ms = clock.elapsed();
        if (!e) {
            ADD_FAILURE() << "no failure";
            return ms;
        }
        EXPECT_TRUE(isUnavailable(*e)) << e->what() << " " << e->sqlState().toStdString();
        if (message)
            *message = QString::fromUtf8(e->what());
        return ms;
    }
    // A connect and a probe each wait the time-out; beyond that only a loaded machine's delay.
    static int boundMs() { return mt::test::scaledMs(2 * kTimeoutSeconds * 1000 + 6000); }
};

} // namespace

TEST_F(SilentServer, ConnectingToAServerThatTakesNoConnectionEndsAtTheTimeOut)
{
    ASSERT_TRUE(cluster.silence(false));
    QString message;
    const qint64 ms = failsAsOutage([] { execSql(QStringLiteral("SELECT 1")); }, &message);
    EXPECT_GE(ms, (kTimeoutSeconds - 1) * 1000) << "the time-out is whole seconds";
    EXPECT_TRUE(message.contains(QLatin1String("cannot connect"))) << message.toStdString();

    ASSERT_TRUE(cluster.wake());
    EXPECT_EQ(execSql(QStringLiteral("SELECT 7 AS n")).toInt(0, QStringLiteral("n")), 7);
}

// The connection was made before the server went silent: each way of running statements
// ends, the connection is never handed out again, and the next statement, once the server
// answers, runs on a new one.
TEST_F(SilentServer, StatementsOnAServerThatWentSilentEnd)
{
    const struct
    {
        const char *name;
        std::function<void(Connection &)> run;
    } cases[] = {
        {"statement", [](Connection &c) { c.exec(QStringLiteral("SELECT count(*) FROM emailuser")); }},
        {"statement inside a transaction",
         [](Connection &c) {
             c.begin();
             c.exec(QStringLiteral("SELECT count(*) FROM emailuser"));
         }},
        {"pipeline",
         [](Connection &c) {
             c.pipeline({{QStringLiteral("SELECT 1")}, {QStringLiteral("SELECT 2"), {}, true}, {QStringLiteral("SELECT 3")}});
         }},
        {"rows streamed",
         [](Connection &c) {
             RowStream rows(c, QStringLiteral("SELECT g FROM generate_series(1, 3) g"));
             while (rows.next()) {
             }
         }},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        Connection conn;
        const qint64 before = conn.exec(QStringLiteral("SELECT pg_backend_pid() AS pid")).toInt(0, QStringLiteral("pid"));
        ASSERT_GT(before, 0);
        ASSERT_TRUE(cluster.silence(true));
        failsAsOutage([&] { row.run(conn); });
        EXPECT_EQ(poolStats().inUse, 0) << "the silent connection was given up";
        ASSERT_TRUE(cluster.wake());
        if (conn.inTransaction())
            conn.rollback();
        const qint64 after = conn.exec(QStringLiteral("SELECT pg_backend_pid() AS pid")).toInt(0, QStringLiteral("pid"));
        EXPECT_NE(after, before) << "a new connection";
    }
}

// A statement that runs far longer than the time-out, on a server that answers new
// connections, is no outage.
TEST_F(SilentServer, ABusyServerIsWaitedFor)
{
    Connection conn;
    QElapsedTimer clock;
    clock.start();
    const Result r = conn.exec(QStringLiteral("SELECT 7 AS n FROM pg_sleep($1)"), {kTimeoutSeconds * 3 + 1});
    EXPECT_EQ(r.toInt(0, QStringLiteral("n")), 7);
    EXPECT_GE(clock.elapsed(), (kTimeoutSeconds * 3 + 1) * 1000 - 100);
}
