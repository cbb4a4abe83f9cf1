/*
 * Gives each test its own PostgreSQL database on port 5433 through libpq, copied from
 * mailtarvo_template. ensureTemplate builds that template from db/schema.sql when it is missing.
 * TestDb names each copy from the process id and a counter, publishes the name in
 * MAILTARVO_DBNAME, and opens a new connection for every exec, column or scalar call.
 * PrivateCluster runs a separate server through tests/peers/pg.sh in its own folder and points
 * PGHOST at its socket while it lives. It can also freeze and thaw the server's processes with
 * SIGSTOP and SIGCONT.
 */
#include "tests/support/TestDb.h"
#include "tests/support/Paths.h"
#include "tests/support/TimeScale.h"

#include <libpq-fe.h>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace mt::test {

namespace {
struct PgConnDeleter { void operator()(PGconn *c) const { PQfinish(c); } };
struct PgResDeleter { void operator()(PGresult *r) const { PQclear(r); } };
using ConnPtr = std::unique_ptr<PGconn, PgConnDeleter>;
using ResPtr = std::unique_ptr<PGresult, PgResDeleter>;

ConnPtr connect(const QString &db)
{
    // A failed PQconnectdb still returns an object to free, so the ConnPtr owns it before the
    // status check and PQfinish runs when the exception unwinds.
    ConnPtr c(PQconnectdb(conninfo(db).c_str()));
    if (PQstatus(c.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("test cluster: ") + PQerrorMessage(c.get()));
    return c;
}

ResPtr run(PGconn *c, const QString &sql)
{
    ResPtr r(PQexec(c, sql.toUtf8().constData()));
    const auto st = PQresultStatus(r.get());
    // Both command results and row results count as success; anything else throws with the
    // statement text.
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw std::runtime_error(std::string("SQL failed: ") + PQerrorMessage(c) + " in: " + sql.toStdString());
    return r;
}
} // namespace

std::string conninfo(const QString &dbname)
{
    return "port=5433 user=postgres dbname=" + dbname.toStdString() + " application_name=MailTarvoTest";
}

bool serverAvailable()
{
    ConnPtr c(PQconnectdb(conninfo("postgres").c_str()));
    return PQstatus(c.get()) == CONNECTION_OK;
}

namespace {
// The template every test database is copied from: `./run test` loads it; a cluster made
// elsewhere (an anchor script's) gets it here from db/schema.sql.
void ensureTemplate(PGconn *admin)
{
    if (PQntuples(run(admin, QStringLiteral("SELECT 1 FROM pg_database WHERE datname = 'mailtarvo_template'")).get()) > 0)
        return;
    // The schema is opened before the database is created, so a missing file leaves no empty
    // template behind.
    QFile schema(sourceDir() + QStringLiteral("/db/schema.sql"));
    if (!schema.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read db/schema.sql");
    try {
        run(admin, QStringLiteral("CREATE DATABASE mailtarvo_template"));
    } catch (const std::exception &) {
        return; // another program makes it; the copy below waits for it
    }
    auto t = connect(QStringLiteral("mailtarvo_template"));
    // The whole schema file is sent in a single PQexec.
    run(t.get(), QString::fromUtf8(schema.readAll()));
    t.reset();
    run(admin, QStringLiteral("ALTER DATABASE mailtarvo_template WITH IS_TEMPLATE true"));
}
} // namespace

TestDb::TestDb()
{
    static std::atomic<int> counter{0};
    // For example, process 4242's third database is t_4242_2; the static atomic counter keeps
    // names apart within one process.
    m_name = QStringLiteral("t_%1_%2").arg(::getpid()).arg(counter++);
    auto admin = connect("postgres");
    ensureTemplate(admin.get());
    // A leftover database of the same name, from an earlier process with the same pid, is dropped
    // first.
    run(admin.get(), QStringLiteral("DROP DATABASE IF EXISTS %1").arg(m_name));
    // Copies of one template made at the same moment can collide; retry briefly.
    for (int attempt = 0;; ++attempt) {
        try {
            run(admin.get(), QStringLiteral("CREATE DATABASE %1 TEMPLATE mailtarvo_template").arg(m_name));
            break;
        } catch (const std::exception &) {
            // After 51 attempts about 100 ms apart, roughly 5 s in all, the last error is
            // rethrown.
            if (attempt >= 50)
                throw;
            QThread::msleep(100);
        }
    }
    // The name is set for this process and for children started afterwards; the next TestDb
    // overwrites it.
    qputenv("MAILTARVO_DBNAME", m_name.toUtf8());
}

TestDb::~TestDb()
{
    // Errors are swallowed, since a destructor must not throw; FORCE drops the database even while
    // sessions are still connected.
    try {
        auto admin = connect("postgres");
        run(admin.get(), QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name));
    } catch (...) {
    }
}

void TestDb::exec(const QString &sql) const
{
    // Each call uses a new connection, so no session state carries from one call to the next.
    auto c = connect(m_name);
    run(c.get(), sql);
}

QStringList TestDb::column(const QString &sql) const
{
    auto c = connect(m_name);
    auto r = run(c.get(), sql);
    QStringList out;
    for (int i = 0; i < PQntuples(r.get()); ++i)
        out << QString::fromUtf8(PQgetvalue(r.get(), i, 0));
    return out;
}

QString TestDb::scalar(const QString &sql) const
{
    const auto col = column(sql);
    // No rows give a null QString; a NULL value comes back from PQgetvalue as empty text.
    return col.isEmpty() ? QString() : col.first();
}

PrivateCluster::PrivateCluster(const QStringList &settings) : m_settings(settings)
{
    // Not a QTemporaryDir: the server's files belong to another user when tests run as root.
    m_dir = QDir::tempPath() + QStringLiteral("/mt-pg-%1-%2").arg(::getpid()).arg(quintptr(this), 0, 16);
    // The address of this object, in hex, keeps two clusters of the same process apart.
    QDir().mkpath(m_dir);
    // The old PGHOST is remembered so the destructor can restore it or unset it.
    m_hadHost = qEnvironmentVariableIsSet("PGHOST");
    m_oldHost = qgetenv("PGHOST");
    m_ok = run(QStringLiteral("start"));
    // PGHOST changes only when the server has started, so connections made afterwards reach this
    // cluster's socket.
    if (m_ok)
        qputenv("PGHOST", (m_dir + QStringLiteral("/sock")).toUtf8());
}

PrivateCluster::~PrivateCluster()
{
    // Frozen processes are continued first, so the server can act on the stop.
    wake();
    run(QStringLiteral("stop"));
    if (m_hadHost)
        qputenv("PGHOST", m_oldHost);
    else
        qunsetenv("PGHOST");
    QDir(m_dir).removeRecursively();
}

bool PrivateCluster::stop() { return run(QStringLiteral("stop")); }
bool PrivateCluster::crash() { return run(QStringLiteral("crash")); }
bool PrivateCluster::resume() { return run(QStringLiteral("resume")); }

qint64 PrivateCluster::postmasterPid() const
{
    QFile f(m_dir + QStringLiteral("/data/postmaster.pid"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The first line of postmaster.pid is read; the result is 0 when the file is absent.
    return f.readLine().trimmed().toLongLong();
}

bool PrivateCluster::silence(bool sessions)
{
    const qint64 main = postmasterPid();
    // The main process is frozen first, so it forks no new sessions while its children are looked
    // up.
    if (main <= 0 || ::kill(pid_t(main), SIGSTOP) != 0)
        return false;
    m_stopped << main;
    if (!sessions)
        return true;
    // Its children, once it can start no more of them.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The fields after the last ')' are the state and then the parent pid; searching from the
        // last ')' keeps a command name with blanks or parentheses from shifting them.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // Only direct children of the main process are frozen.
        if (fields.size() > 1 && fields[1].toLongLong() == main && ::kill(pid_t(pid), SIGSTOP) == 0)
            m_stopped << pid;
    }
    return true;
}

bool PrivateCluster::wake()
{
    bool ok = true;
    // Sessions first, the main process last: nothing new starts before the old ones run.
    for (auto it = m_stopped.crbegin(); it != m_stopped.crend(); ++it)
        ok = ::kill(pid_t(*it), SIGCONT) == 0 && ok;
    m_stopped.clear();
    return ok;
}

bool PrivateCluster::run(const QString &command)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    if (!m_settings.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The settings are joined with blanks into PG_SETTINGS for pg.sh.
        env.insert(QStringLiteral("PG_SETTINGS"), m_settings.join(QLatin1Char(' ')));
        p.setProcessEnvironment(env);
    }
    p.start(QStringLiteral("bash"), {sourceDir() + QStringLiteral("/tests/peers/pg.sh"), command, m_dir});
    // A hang, a crash or a non-zero exit all count as failure; the wait is up to 120 s, scaled.
    return p.waitForFinished(scaledMs(120000)) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace mt::test
