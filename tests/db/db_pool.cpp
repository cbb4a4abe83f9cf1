// The database layer against a real server: pool hygiene under load, parameters,
// column lookup, rows streamed one by one, isolation, the connection constants and the data module's helpers.
#include "Public/db/TDM.h"
#include "platform/db/Db.h"
#include "platform/db/SessionClaims.h"
#include "tests/support/TestDb.h"
#include "tests/support/TimeScale.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <functional>
#include <thread>

using namespace mt::db;
using mt::test::TestDb;

namespace {

// Every test shares one TestDb made for the whole suite. Each test starts with the pool emptied,
// and both SetUp and TearDown reset the pool timeouts. TearDown also restores the mail connection
// definition, because some tests shrink the pool or change the definition, and those changes would
// otherwise carry into the next test.
class DbPool : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // An ASSERT here fails the whole suite at once, instead of failing every test on its first
        // connection.
        ASSERT_TRUE(mt::test::serverAvailable()) << "no PostgreSQL server on port 5433 (PGHOST?)";
        db = new TestDb;
    }
    static void TearDownTestSuite()
    {
        closeAllPooled();
        delete db;
        db = nullptr;
    }
    void SetUp() override
    {
        setPoolTimeoutsForTesting(0, 0);
        // Emptying the pool lets tests count open connections and compare backend pids knowing no
        // connection is left over from an earlier test.
        closeAllPooled();
    }
    void TearDown() override
    {
        setPoolTimeoutsForTesting(0, 0);
        setConnectionDef(mailConnectionDef());
    }

    // The server process id identifies the physical connection, so equal pids across two borrows
    // show the pool handed back the same connection.
    static qint64 backendPid(Connection &c)
    {
        return c.exec(QStringLiteral("SELECT pg_backend_pid() AS pid")).toInt(0, QStringLiteral("pid"));
    }
    // Server-side view of our backends (the test helper's own connections are named differently).
    static QStringList ourBackendStates()
    {
        // Backends are filtered by the application name the pool's connections report and by the
        // test database's name.
        return db->column(QStringLiteral("SELECT state FROM pg_stat_activity WHERE application_name = 'MailTarvo' "
                                         "AND datname = '%1'").arg(db->name()));
    }
    // The tests read an empty result as the backend having ended.
    static QString stateOf(qint64 pid)
    {
        return db->scalar(QStringLiteral("SELECT state FROM pg_stat_activity WHERE pid = %1").arg(pid));
    }
    // Polls every 20 ms until cond holds and returns false once the scaled timeout passes; with
    // the default 20000 ms the limit is whatever scaledMs makes of that.
    static bool waitFor(const std::function<bool()> &cond, int ms = 20000)
    {
        ms = mt::test::scaledMs(ms);
        QElapsedTimer t;
        t.start();
        while (!cond()) {
            if (t.elapsed() > ms)
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    static TestDb *db;
};
TestDb *DbPool::db = nullptr;

// 16 threads each run 50 operations. Operations with i % 7 == 3 (i = 3, 10, 17, 24, 31, 38, 45:
// seven per thread) fail on purpose and insert nothing. That gives 16 × 7 = 112 expected errors
// and 16 × 43 = 688 rows.
TEST_F(DbPool, ManyThreadsShareTheSamePoolAndLeaveItIdle)
{
    db->exec(QStringLiteral("CREATE TABLE load_t (n int)"));
    constexpr int threads = 16, ops = 50;
    std::atomic<int> failures{0}, expectedErrors{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < ops; ++i) {
                try {
                    Connection c;
                    // Among the failing operations, the odd ones (3, 17, 31, 45) open a
                    // transaction first. Both an aborted transaction and a failed auto-commit
                    // statement are therefore returned to the pool.
                    if (i % 7 == 3) {
                        // A failing operation must still give its connection back clean.
                        if (i % 2)
                            c.begin();
                        try {
                            c.exec(QStringLiteral("SELECT 1 / 0"));
                        } catch (const DbError &e) {
                            // 22012 is PostgreSQL's division_by_zero state. Any other error leaves
                            // expectedErrors short, and the count check below then fails.
                            if (e.sqlState() == QLatin1String("22012"))
                                ++expectedErrors;
                        }
                        // Skips the insert, so failing operations add no rows to the count checked
                        // below.
                        continue;
                    }
                    c.exec(QStringLiteral("INSERT INTO load_t VALUES ($1)"), {t * 1000 + i});
                    const Result r = c.exec(QStringLiteral("SELECT $1::int + 1 AS v"), {i});
                    if (r.toInt(0, QStringLiteral("v")) != i + 1)
                        ++failures;
                } catch (const std::exception &) {
                    ++failures;
                }
            }
        });
    }
    for (auto &w : workers)
        w.join();

    EXPECT_EQ(failures.load(), 0);
    int failingOps = 0;
    for (int i = 0; i < ops; ++i)
        failingOps += (i % 7 == 3);
    EXPECT_EQ(expectedErrors.load(), threads * failingOps);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM load_t")).toInt(), threads * (ops - failingOps));

    // After every thread has joined, no connection is borrowed and every open one is idle. The
    // number open is at least one and never more than the thread count.
    const PoolStats s = poolStats();
    EXPECT_EQ(s.inUse, 0);
    EXPECT_EQ(s.open, s.idle);
    EXPECT_GE(s.open, 1);
    EXPECT_LE(s.open, threads);
    const QStringList states = ourBackendStates();
    // The server sees as many of our backends as the pool says are open, and each reports plain
    // 'idle', not 'idle in transaction'.
    EXPECT_EQ(states.size(), s.open);
    for (const QString &st : states)
        EXPECT_EQ(st, QStringLiteral("idle"));
}

// Each case leaves the connection in a different state before it goes back to the pool: an aborted
// transaction, a failed auto-commit statement, an open transaction, or an aborted transaction
// started through libpq directly. The next borrower must get the same backend, out of any
// transaction and able to run a statement.
TEST_F(DbPool, ReturnedConnectionNeverCarriesATransaction)
{
    db->exec(QStringLiteral("CREATE TABLE tx_t (n int)"));
    struct Case
    {
        const char *name;
        std::function<void(Connection &)> run;
    };
    const std::vector<Case> cases = {
        {"error inside an explicit transaction",
         [](Connection &c) {
             c.begin();
             c.exec(QStringLiteral("INSERT INTO tx_t VALUES (1)"));
             EXPECT_THROW(c.exec(QStringLiteral("SELECT 1 / 0")), DbError);
         }},
        {"error in auto-commit", [](Connection &c) { EXPECT_THROW(c.exec(QStringLiteral("SELEC 1")), DbError); }},
        {"transaction left open",
         [](Connection &c) {
             c.begin();
             c.exec(QStringLiteral("INSERT INTO tx_t VALUES (2)"));
         }},
        {"transaction opened through the raw handle",
         [](Connection &c) {
             // These calls bypass Connection's own begin() and exec(), so the outcome shows the
             // cleanup on return does not depend on the transaction having been opened through
             // Connection.
             PQclear(PQexec(c.handle(), "BEGIN"));
             PQclear(PQexec(c.handle(), "INSERT INTO tx_t VALUES (3)"));
             PQclear(PQexec(c.handle(), "SELECT 1 / 0"));
         }},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        // Emptying the pool per case leaves this connection as the only pooled one, so the next
        // borrow can only be it or a new one.
        closeAllPooled();
        qint64 pid = 0;
        {
            Connection c;
            pid = backendPid(c);
            tc.run(c);
        }
        // Read before the next borrow, so it is the state the connection was left in when it was
        // returned.
        EXPECT_EQ(stateOf(pid), QStringLiteral("idle"));
        Connection next;
        EXPECT_EQ(backendPid(next), pid) << "the same pooled connection is handed out again";
        EXPECT_NO_THROW(next.exec(QStringLiteral("SELECT 1")));
        EXPECT_FALSE(next.inTransaction());
    }
    // Cases one, three and four each inserted a row inside a transaction; a count of 0 shows every
    // one of them was rolled back.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM tx_t")), QStringLiteral("0"));
}

// The guard rolls back when its scope is left by an exception and keeps the work after commit(). A
// commit after a failed statement throws 25P02, PostgreSQL's in_failed_sql_transaction. Of the
// three inserts only row 2 survives, and a begin() inside a transaction throws.
TEST_F(DbPool, TransactionGuardAndAbortedCommit)
{
    db->exec(QStringLiteral("CREATE TABLE guard_t (n int)"));
    Connection c;
    try {
        Transaction t(c);
        c.exec(QStringLiteral("INSERT INTO guard_t VALUES (1)"));
        // Leaving the scope without commit() leaves the Transaction to roll back, so row 1 never
        // reaches the table.
        throw std::runtime_error("unwind");
    } catch (const std::runtime_error &) {
    }
    EXPECT_FALSE(c.inTransaction());

    {
        Transaction t(c);
        c.exec(QStringLiteral("INSERT INTO guard_t VALUES (2)"));
        t.commit();
    }

    // COMMIT after a failed statement is a silent rollback on the server; it must not pass for success.
    c.begin();
    c.exec(QStringLiteral("INSERT INTO guard_t VALUES (3)"));
    EXPECT_THROW(c.exec(QStringLiteral("SELECT 1 / 0")), DbError);
    try {
        c.commit();
        ADD_FAILURE() << "commit of an aborted transaction reported success";
    } catch (const DbError &e) {
        EXPECT_EQ(e.sqlState(), QStringLiteral("25P02"));
    }
    // Even after the failed commit, the connection is out of the transaction and runs the next
    // statement.
    EXPECT_FALSE(c.inTransaction());
    EXPECT_EQ(c.exec(QStringLiteral("SELECT 1 AS one")).text(0, 0), QStringLiteral("1"));
    EXPECT_EQ(db->column(QStringLiteral("SELECT n FROM guard_t")), QStringList{QStringLiteral("2")});
    c.begin();
    EXPECT_THROW(c.begin(), DbError) << "transactions do not nest";
    c.rollback();
}

// The pooled connection's backend is killed while the connection sits idle in the pool. The wait
// until the server no longer lists it makes sure the socket really is dead before the next borrow.
// The new borrow gets a fresh backend, and the pool counts one open connection, not the dead one
// as well.
TEST_F(DbPool, DeadPooledConnectionIsReplaced)
{
    qint64 pid = 0;
    {
        Connection c;
        pid = backendPid(c);
    }
    db->exec(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid));
    ASSERT_TRUE(waitFor([&] { return stateOf(pid).isEmpty(); }));
    Connection c;
    qint64 again = 0;
    ASSERT_NO_THROW(again = backendPid(c));
    EXPECT_NE(again, pid);
    c.release();
    EXPECT_EQ(poolStats().open, 1);
}

// A claim can go while its connection stays open (unlocked on it by a statement run there):
// the claims are lost then, given up whole, and another session can take every one of them.
TEST_F(DbPool, ClaimsUnlockedOnTheirOwnOpenConnectionAreLost)
{
    const struct
    {
        const char *name;
        const char *sql;
    } cases[] = {
        {"one of two unlocked", "SELECT pg_advisory_unlock(hashtextextended('mailtarvo.lostclaim.2', 0))"},
        {"all unlocked", "SELECT pg_advisory_unlock_all()"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SessionClaims claims;
        // Two claims under one name, numbers 1 and 2, held on the claims object's own connection.
        ASSERT_TRUE(claims.tryTake(QStringLiteral("lostclaim"), 1));
        ASSERT_TRUE(claims.tryTake(QStringLiteral("lostclaim"), 2));
        ASSERT_TRUE(claims.stillHeld());
        SessionClaims other;
        // While the claim is held, a second SessionClaims cannot take the same name and number.
        EXPECT_FALSE(other.tryTake(QStringLiteral("lostclaim"), 1));
        // execHeld runs the unlock on the very connection that holds the claims, so the connection
        // stays open while a lock disappears.
        claims.execHeld(QString::fromLatin1(c.sql));
        EXPECT_FALSE(claims.stillHeld());
        EXPECT_TRUE(claims.empty());
        EXPECT_FALSE(claims.holds(QStringLiteral("lostclaim"), 1));
        EXPECT_THROW(claims.execHeld(QStringLiteral("SELECT 1")), DbError) << "nothing runs as if held";
        // Given up by closing its connection: the server lets go once that backend has ended.
        EXPECT_TRUE(waitFor([&] { return other.tryTake(QStringLiteral("lostclaim"), 1); }))
            << "the claim still kept was given up too";
        // Claim 2 is free as well, even in the case that unlocked only claim 1.
        EXPECT_TRUE(other.tryTake(QStringLiteral("lostclaim"), 2));
    }
}

// Repeated 20 times because the gap between the FATAL message and the socket closing is a matter
// of timing.
TEST_F(DbPool, ConnectionWhoseServerSaidFatalIsNotHandedOut)
{
    // A terminated backend sends its FATAL message some time before it closes the socket:
    // a connection borrowed in between must not be taken for a sound one.
    for (int round = 0; round < 20; ++round) {
        Connection c;
        const qint64 pid = backendPid(c);
        // The socket is polled for input before the termination is sent, so poll returns once the
        // server's message (or the close) has arrived.
        pollfd pfd{PQsocket(c.handle()), POLLIN, 0};
        db->exec(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid));
        // poll returns the number of ready descriptors, so 1 means the socket became readable
        // within 20 s; this wait is not scaled.
        ASSERT_EQ(::poll(&pfd, 1, 20000), 1);
        // Released back to the pool while the FATAL message sits unread; the next borrower must
        // still get a working backend.
        c.release();
        Connection again;
        qint64 now = 0;
        ASSERT_NO_THROW(now = backendPid(again)) << "round " << round;
        EXPECT_NE(now, pid);
    }
}

// Every value travels as a bound parameter ($n), never spliced into the statement text. Text
// containing NUL characters comes back with them removed, since PostgreSQL text cannot hold NUL. A
// null QVariant stores SQL NULL. The empty string stays an empty non-null value.
TEST_F(DbPool, AwkwardParametersRoundTrip)
{
    db->exec(QStringLiteral("CREATE TABLE rt (id int PRIMARY KEY, v text, ts timestamp, n bigint)"));
    // 24 characters repeated 40000 times: 960000 characters, mixing three-byte Chinese characters
    // with quote, backslash and LIKE wildcard characters.
    const QString longText = QString(QStringLiteral("长文本 with 'quotes' \\ % _ ")).repeated(40000);
    struct Case
    {
        const char *name;
        QVariant in;
        bool null;
        QString stored;
    };
    const std::vector<Case> cases = {
        {"quote", QStringLiteral("O'Brien ''x''"), false, QStringLiteral("O'Brien ''x''")},
        {"backslash", QStringLiteral("C:\\temp\\x"), false, QStringLiteral("C:\\temp\\x")},
        {"percent and underscore", QStringLiteral("100%_done"), false, QStringLiteral("100%_done")},
        {"chinese", QStringLiteral("你好，世界 續 镕"), false, QStringLiteral("你好，世界 續 镕")},
        {"empty", QStringLiteral(""), false, QStringLiteral("")},
        {"null", QVariant(), true, {}},
        {"nul removed", QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b") + QChar(0)), false, QStringLiteral("ab")},
        {"nul in bytes", QByteArray("x\0y", 3), false, QStringLiteral("xy")},
        {"statement text", QStringLiteral("'); DROP TABLE rt; --"), false, QStringLiteral("'); DROP TABLE rt; --")},
        {"long", longText, false, longText},
    };
    int id = 0;
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        // Ids run 1 to 10 in case order, so "percent and underscore" is id 3 and "backslash" is id
        // 2; the LIKE checks below rely on that.
        ++id;
        execSql(QStringLiteral("INSERT INTO rt (id, v) VALUES ($1, $2)"), {id, tc.in});
        const Result r = execSql(QStringLiteral("SELECT v FROM rt WHERE id = $1"), {id});
        ASSERT_EQ(r.rowCount(), 1);
        EXPECT_EQ(r.isNull(0, QStringLiteral("v")), tc.null);
        if (!tc.null) {
            EXPECT_EQ(r.text(0, QStringLiteral("v")), tc.stored);
        }
    }

    const QDateTime when(QDate(2026, 12, 13), QTime(8, 9, 10, 456));
    const qint64 big = 9007199254740993LL;
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so reading it back equal
    // shows the value passed through as a 64-bit integer. The 456 ms of the date-time do not reach
    // the column: its text reads whole seconds.
    execSql(QStringLiteral("INSERT INTO rt (id, ts, n) VALUES ($1, $2, $3)"), {100, when, big});
    // An invalid QDateTime binds NULL, and a bool bound to a bigint column reads back as 1.
    execSql(QStringLiteral("INSERT INTO rt (id, ts, n) VALUES ($1, $2, $3)"), {101, QDateTime(), true});
    Result r = execSql(QStringLiteral("SELECT id, ts, n FROM rt WHERE id >= 100 ORDER BY id"));
    EXPECT_EQ(r.text(0, QStringLiteral("ts")), QStringLiteral("2026-12-13 08:09:10"));
    EXPECT_EQ(r.toDateTime(0, QStringLiteral("ts")), QDateTime(QDate(2026, 12, 13), QTime(8, 9, 10)));
    EXPECT_EQ(r.toInt(0, QStringLiteral("n")), big);
    EXPECT_TRUE(r.isNull(1, QStringLiteral("ts"))) << "an invalid date-time binds NULL";
    EXPECT_EQ(r.toInt(1, QStringLiteral("n")), 1);
    r = execSql(QStringLiteral("SELECT '2026-01-02 03:04:05.678901'::timestamp AS a, '2026-01-02'::date AS b"));
    // Reading keeps milliseconds and drops finer digits: .678901 becomes 678 ms. A date column
    // reads as midnight of that day.
    EXPECT_EQ(r.toDateTime(0, QStringLiteral("a")), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678)));
    EXPECT_EQ(r.toDateTime(0, QStringLiteral("b")), QDateTime(QDate(2026, 1, 2), QTime(0, 0)));

    // A LIKE pattern built from outside text matches it literally.
    const Result like = execSql(QStringLiteral("SELECT id FROM rt WHERE v LIKE '%' || $1 || '%' ESCAPE '\\' ORDER BY id"),
                                {escapeLike(QStringLiteral("0%_d"))});
    ASSERT_EQ(like.rowCount(), 1);
    EXPECT_EQ(like.text(0, 0), QStringLiteral("3"));
    // Backslashes are doubled as well, so "C:\temp\x" matches only itself (id 2), with no
    // backslash read as an escape.
    EXPECT_EQ(execSql(QStringLiteral("SELECT count(*) AS c FROM rt WHERE v LIKE $1 ESCAPE '\\'"),
                      {escapeLike(QStringLiteral("C:\\temp\\x"))}).toInt(0, QStringLiteral("c")), 1);
}

// Column lookup is exact and case-sensitive: "MailID" is found at 0, while "mailid" gives -1 and
// "MAILID" throws. The Query cursor walks rows with eof() and next(). execSql() leaves the query
// closed. GetQueryFree and GetConnFree accept null.
TEST_F(DbPool, QueryCursorAndExactColumnNames)
{
    db->exec(QStringLiteral("CREATE TABLE cols (\"MailID\" int, mstatus int, note text)"));
    db->exec(QStringLiteral("INSERT INTO cols VALUES (7, 1, 'a'), (9, 0, NULL)"));
    // A connection from GetNewConn stays borrowed until GetConnFree. The inUse count of 0 at the
    // end shows both frees returned it.
    Connection *conn = GetNewConn(QStringLiteral("Mail"));
    Query *q = GetNewQuery(conn);
    q->setSql(QStringLiteral("SELECT \"MailID\", mstatus, note FROM cols WHERE \"MailID\" > $1 ORDER BY 1"));
    // $1 = 0, so both rows (MailID 7 and 9) qualify.
    q->addParam(0);
    q->open();
    EXPECT_EQ(q->recordCount(), 2);
    EXPECT_EQ(q->result().columnIndex(QStringLiteral("MailID")), 0);
    EXPECT_EQ(q->result().columnIndex(QStringLiteral("mailid")), -1);
    EXPECT_THROW(q->value(QStringLiteral("mailid")), DbError);
    EXPECT_THROW(q->result().text(0, QStringLiteral("MAILID")), DbError);
    QStringList seen;
    for (; !q->eof(); q->next())
        seen << q->value(QStringLiteral("MailID")) + u':' + QString::number(q->intValue(QStringLiteral("mstatus")))
                    + u':' + (q->isNull(QStringLiteral("note")) ? QStringLiteral("null") : q->value(QStringLiteral("note")));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("7:1:a"), QStringLiteral("9:0:null")}));
    // Once the cursor is past the end, value() returns a null string rather than throwing.
    EXPECT_EQ(q->value(QStringLiteral("MailID")), QString()) << "no current row past the end";

    q->setSql(QStringLiteral("UPDATE cols SET mstatus = 5 WHERE \"MailID\" = $1"));
    q->setParams({9});
    q->execSql();
    EXPECT_FALSE(q->isOpen());
    // Only MailID 9 got mstatus 5 from the execSql() update, so exactly one row matching it shows
    // that statement ran.
    EXPECT_EQ(conn->exec(QStringLiteral("UPDATE cols SET note = 'b' WHERE mstatus = 5")).affectedRows(), 1);

    GetQueryFree(q);
    GetConnFree(conn);
    GetQueryFree(nullptr);
    GetConnFree(nullptr);
    EXPECT_EQ(poolStats().inUse, 0);
}

// Rows arrive one call to next() at a time. Column names are known even when no row comes. next()
// keeps returning false after the end. The connection serves plain statements once the stream is
// gone.
TEST_F(DbPool, RowStreamHandsRowsOverOneByOne)
{
    Connection c;
    {
        RowStream rows(c, QStringLiteral("SELECT g AS n, CASE WHEN g = 2 THEN NULL ELSE 'v' || g END AS note "
                                         "FROM generate_series(1, $1::int) g"), {3});
        QStringList seen;
        while (rows.next())
            seen << rows.text(0) + u':' + (rows.isNull(1) ? QStringLiteral("null") : rows.text(1));
        EXPECT_EQ(seen, (QStringList{QStringLiteral("1:v1"), QStringLiteral("2:null"), QStringLiteral("3:v3")}));
        EXPECT_EQ(rows.columnNames(), (QStringList{QStringLiteral("n"), QStringLiteral("note")}));
        EXPECT_FALSE(rows.next());
    }
    {
        RowStream none(c, QStringLiteral("SELECT 1 AS one WHERE false"));
        EXPECT_FALSE(none.next());
        EXPECT_EQ(none.columnNames(), QStringList{QStringLiteral("one")});
    }
    // The same connection serves plain statements afterwards.
    EXPECT_EQ(c.exec(QStringLiteral("SELECT 5 AS five")).text(0, 0), QStringLiteral("5"));
}

TEST_F(DbPool, RowStreamFailingMidwayAndLeftEarlyLeaveTheConnectionSound)
{
    Connection c;
    const qint64 pid = backendPid(c);
    {
        // The server fails at the third row, after two were handed over.
        RowStream rows(c, QStringLiteral("SELECT 10 / (3 - g) AS q FROM generate_series(1, 5) g"));
        QStringList seen;
        QString state;
        try {
            while (rows.next())
                seen << rows.text(0);
        } catch (const DbError &e) {
            state = e.sqlState();
        }
        EXPECT_EQ(state, QStringLiteral("22012"));
        EXPECT_EQ(seen, (QStringList{QStringLiteral("5"), QStringLiteral("10")}));
    }
    // A statement error does not cost the connection: the same backend answers afterwards.
    EXPECT_EQ(backendPid(c), pid) << "a statement error keeps the connection";

    QElapsedTimer t;
    t.start();
    {
        // Left after one row of a statement that would run for ten minutes: it is cancelled.
        // (The rows before the pause fill the server's send buffer, so they arrive early.)
        RowStream rows(c, QStringLiteral("SELECT g, CASE WHEN g = 50000 THEN pg_sleep(600)::text ELSE repeat('x', 100) END "
                                         "FROM generate_series(1, 50000) g"));
        // One row is read, then the stream is destroyed with 49999 rows and a 600-second sleep
        // still ahead.
        ASSERT_TRUE(rows.next());
    }
    // 600000 ms is the length of pg_sleep(600), so finishing sooner shows the stream did not wait
    // for the statement to end.
    EXPECT_LT(t.elapsed(), 600000) << "the statement did not run to its end";
    EXPECT_EQ(c.exec(QStringLiteral("SELECT 1")).text(0, 0), QStringLiteral("1"));
    EXPECT_EQ(backendPid(c), pid);
    c.release();
    EXPECT_EQ(poolStats().inUse, 0);
    // After the cancelled stream, the backend is back to plain idle, with no statement or
    // transaction left on it.
    EXPECT_EQ(stateOf(pid), QStringLiteral("idle"));
}

// Plain statements run under read committed, but begin() switches to repeatable read. A row
// committed by another session during the transaction stays invisible until commit.
TEST_F(DbPool, ExplicitTransactionReadsOneSnapshot)
{
    db->exec(QStringLiteral("CREATE TABLE snap (n int)"));
    Connection c;
    EXPECT_EQ(c.exec(QStringLiteral("SHOW transaction_isolation")).text(0, 0), QStringLiteral("read committed"));
    c.begin();
    EXPECT_EQ(c.exec(QStringLiteral("SHOW transaction_isolation")).text(0, 0), QStringLiteral("repeatable read"));
    EXPECT_EQ(c.exec(QStringLiteral("SELECT count(*) FROM snap")).text(0, 0), QStringLiteral("0"));
    db->exec(QStringLiteral("INSERT INTO snap VALUES (1)"));
    EXPECT_EQ(c.exec(QStringLiteral("SELECT count(*) FROM snap")).text(0, 0), QStringLiteral("0"));
    c.commit();
    EXPECT_EQ(c.exec(QStringLiteral("SELECT count(*) FROM snap")).text(0, 0), QStringLiteral("1"));
}

// The holder's open transaction locks the row, so Exec_SQL in another thread must block on it. The
// wait checks that exactly one of our backends waits on a Lock. After the holder commits, the
// update goes ahead without error, and n ends at 2 from both increments. A repeatable-read
// transaction would instead fail on a row changed by a concurrent committed transaction, so the
// empty error also shows the single statement does not run inside one.
TEST_F(DbPool, SingleUpdateWaitsForALockAndProceeds)
{
    db->exec(QStringLiteral("CREATE TABLE lockt (id int PRIMARY KEY, n int); INSERT INTO lockt VALUES (1, 0)"));
    Connection holder;
    holder.begin();
    holder.exec(QStringLiteral("UPDATE lockt SET n = n + 1 WHERE id = 1"));

    std::atomic<bool> done{false};
    QString error;
    std::thread other([&] {
        try {
            Exec_SQL(QStringLiteral("UPDATE lockt SET n = n + 1 WHERE id = $1"), {1});
        } catch (const DbError &e) {
            error = QString::fromStdString(e.what()) + u' ' + e.sqlState();
        }
        done = true;
    });
    const bool waiting = waitFor([&] {
        return db->scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'MailTarvo' "
                                         "AND datname = '%1' AND wait_event_type = 'Lock'").arg(db->name()))
            == QLatin1String("1");
    });
    EXPECT_TRUE(waiting);
    EXPECT_FALSE(done.load());
    holder.commit();
    other.join();
    EXPECT_EQ(error, QString());
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT n FROM lockt")), QStringLiteral("2"));
}

TEST_F(DbPool, FullPoolMakesTheBorrowerWait)
{
    ConnectionDef small = mailConnectionDef();
    // With at most two connections, a and b, each running a statement, use up the pool.
    small.poolMax = 2;
    setConnectionDef(small);
    Connection a, b;
    a.exec(QStringLiteral("SELECT 1"));
    b.exec(QStringLiteral("SELECT 1"));
    std::atomic<bool> done{false};
    std::thread third([&] {
        Connection c;
        c.exec(QStringLiteral("SELECT 1"));
        done = true;
    });
    // A fixed 300 ms pause, not scaled: long enough for a third connection to have been opened if
    // the limit were not kept.
    QThread::msleep(300);
    EXPECT_FALSE(done.load()) << "a third connection was opened beyond the maximum";
    EXPECT_EQ(poolStats().open, 2);
    a.release();
    // Releasing a frees a slot, so the waiting thread can finish and join.
    third.join();
    EXPECT_TRUE(done.load());
    EXPECT_LE(poolStats().open, 2);
}

TEST_F(DbPool, IdleAndExpiredConnectionsAreClosed)
{
    // Idle clean-up: nothing borrows again, the connection still goes.
    setPoolTimeoutsForTesting(1000, 60000);
    qint64 pid = 0;
    {
        Connection c;
        pid = backendPid(c);
    }
    EXPECT_EQ(poolStats().idle, 1);
    // The pool closes the idle connection on its own, with no borrow to trigger it, and the server
    // then drops the backend.
    EXPECT_TRUE(waitFor([] { return poolStats().open == 0; }));
    EXPECT_TRUE(waitFor([&] { return stateOf(pid).isEmpty(); })) << "the server still has the backend";

    // Expiry: a connection older than the limit is retired when it comes back.
    setPoolTimeoutsForTesting(60000, 300);
    {
        Connection c;
        pid = backendPid(c);
        QThread::msleep(400);
    }
    EXPECT_EQ(poolStats().open, 0);
    Connection c;
    EXPECT_NE(backendPid(c), pid);
}

TEST_F(DbPool, MailDefinitionConstants)
{
    const ConnectionDef def = mailConnectionDef();
    EXPECT_EQ(def.param(QStringLiteral("host")), QString()) << "libpq defaults and PGHOST decide the server";
    EXPECT_EQ(def.param(QStringLiteral("dbname")), QStringLiteral("mailtarvo"));
    // 240000 ms is four minutes of idle time and 300000 ms five minutes of age.
    EXPECT_EQ(def.poolMax, 500);
    EXPECT_EQ(def.cleanupMs, 240000);
    EXPECT_EQ(def.expireMs, 300000);

    Connection c;
    auto show = [&](const char *what) { return c.exec(QStringLiteral("SHOW %1").arg(QLatin1String(what))).text(0, 0); };
    EXPECT_EQ(show("port"), QStringLiteral("5433"));
    EXPECT_EQ(show("application_name"), QStringLiteral("MailTarvo"));
    EXPECT_EQ(show("client_encoding"), QStringLiteral("UTF8"));
    EXPECT_EQ(c.exec(QStringLiteral("SELECT current_database(), current_user")).text(0, 0), db->name());
    EXPECT_EQ(c.exec(QStringLiteral("SELECT current_user AS u")).text(0, QStringLiteral("u")), QStringLiteral("postgres"));

    // A connection definition name other than "Mail" is unknown, and the statement throws instead
    // of running somewhere else.
    EXPECT_THROW(Connection(QStringLiteral("Other")).exec(QStringLiteral("SELECT 1")), DbError);
}

TEST_F(DbPool, SecondDataModuleCreateKeepsTheDefinition)
{
    TDM::DataModuleCreate();
    EXPECT_TRUE(TDM::created());
    EXPECT_NE(TDM::orderedGroup(), nullptr);
    EXPECT_NE(TDM::unorderedGroup(), nullptr);
    mt::JobGroup *ordered = TDM::orderedGroup();

    ConnectionDef changed = connectionDef(QStringLiteral("Mail"));
    // Changes one connection parameter and turns pooling off, to see which of the two a second
    // DataModuleCreate puts back.
    for (auto &[k, v] : changed.params)
        if (k == QLatin1String("application_name"))
            v = QStringLiteral("Changed");
    changed.pooled = false;
    setConnectionDef(changed);

    TDM::DataModuleCreate();
    ConnectionDef after = connectionDef(QStringLiteral("Mail"));
    EXPECT_TRUE(after.pooled);
    after.pooled = false;
    EXPECT_EQ(after, changed) << "only pooling may change";
    // The second create keeps the existing ordered job group rather than making a new one.
    EXPECT_EQ(TDM::orderedGroup(), ordered);

    Exec_SQL(QStringLiteral("SELECT $1::text"), {QStringLiteral("x")});
    EXPECT_THROW(Exec_SQL(QStringLiteral("SELECT * FROM no_such_table")), DbError);
    // Exec_SQL returns its connection even when its statement throws.
    EXPECT_EQ(poolStats().inUse, 0);

    TDM::DataModuleDestroy();
    EXPECT_FALSE(TDM::created());
    EXPECT_EQ(TDM::orderedGroup(), nullptr);
    // Destroying the data module clears the job groups and closes every pooled connection.
    EXPECT_EQ(poolStats().open, 0);
}

// The shard is the last decimal digit of a positive id: 1234 gives 4, 10 gives 0, 9 gives 9. Zero
// and negative ids throw. shardTable appends the digit to the base name and throws for a base that
// is not a plain name. escapeLike puts a backslash before each backslash, % and _.
TEST(DbShard, ShardRuleNeedsAPositiveId)
{
    EXPECT_EQ(shardOf(1234), 4);
    EXPECT_EQ(shardOf(10), 0);
    EXPECT_EQ(shardOf(9), 9);
    EXPECT_EQ(shardTable(QStringLiteral("maction"), 7), QStringLiteral("maction7"));
    EXPECT_THROW(shardOf(0), DbError);
    EXPECT_THROW(shardOf(-15), DbError);
    EXPECT_THROW(shardTable(QStringLiteral("mail; DROP TABLE x"), 1), DbError);
    EXPECT_EQ(escapeLike(QStringLiteral("a\\b%c_d")), QStringLiteral("a\\\\b\\%c\\_d"));
}

} // namespace
