#pragma once
// A private database per test program, copied from the template that `./run test`
// loads with db/schema.sql. The data module connects to it through MAILTARVO_DBNAME.
#include <QList>
#include <QString>
#include <QStringList>
#include <string>

namespace mt::test {

class TestDb
{
public:
    TestDb();
    ~TestDb();
    TestDb(const TestDb &) = delete;
    TestDb &operator=(const TestDb &) = delete;

    const QString &name() const { return m_name; }
    // Runs SQL on this database with libpq directly (independent of the code under test).
    // Throws std::runtime_error on failure.
    void exec(const QString &sql) const;
    // First column of every row of a query.
    QStringList column(const QString &sql) const;
    // The single value of a one-row, one-column query ("" when NULL or no row).
    QString scalar(const QString &sql) const;

private:
    QString m_name;
};

// A PostgreSQL cluster of a test's own (tests/peers/pg.sh), for tests that stop and start
// the server without disturbing the shared one. While it lives PGHOST points at it, so
// TestDb, the code under test and the programs the test starts all use it.
class PrivateCluster
{
public:
    // initdb, start, schema; check ok(). settings: more server settings ("name=value"),
    // kept for resume().
    explicit PrivateCluster(const QStringList &settings = {});
    ~PrivateCluster();  // stops it; PGHOST as before
    PrivateCluster(const PrivateCluster &) = delete;
    PrivateCluster &operator=(const PrivateCluster &) = delete;

    bool ok() const { return m_ok; }
    bool stop();    // fast shutdown: sessions are ended by the server
    bool crash();   // immediate shutdown: commits not yet written out are lost
    bool resume();  // the same cluster again
    // Stops (SIGSTOP) the server's main process, which takes new connections, and with
    // sessions also every session's process: a server gone from the network.
    // wake() lets them all go on.
    bool silence(bool sessions);
    bool wake();

private:
    bool run(const QString &command);
    qint64 postmasterPid() const;
    QString m_dir;
    QList<qint64> m_stopped;
    QStringList m_settings;
    QByteArray m_oldHost;
    bool m_hadHost = false;
    bool m_ok = false;
};

// The connection string for a database on the test cluster (PGHOST decides the socket).
std::string conninfo(const QString &dbname);
// True when a PostgreSQL server answers (tests that need it fail loudly when not).
bool serverAvailable();

} // namespace mt::test
