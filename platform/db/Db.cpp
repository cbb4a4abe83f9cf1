#include "platform/db/Db.h"

#include "platform/win/IniFile.h"
#include "platform/win/System.h"

#include <cerrno>
#include <cstring>
#include <libpq-fe.h>

#include <QByteArray>
#include <QDate>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include <poll.h>
#include <unistd.h>

namespace mt::db {

// ---- Result -------------------------------------------------------------------

struct Result::Data
{
    PGresult *res = nullptr;
    QStringList names;
    QHash<QString, int> index;
    int rows = 0;
    int cols = 0;
    int affected = 0;

    Data() = default;
    Data(const Data &) = delete;
    Data &operator=(const Data &) = delete;
    ~Data()
    {
        if (res)
            PQclear(res);
    }
};

namespace {

// Owns the PGresult: it lives on its own, independent of the connection it came from.
std::shared_ptr<const Result::Data> makeData(PGresult *res)
{
    auto d = std::make_shared<Result::Data>();
    d->res = res;
    d->rows = PQntuples(res);
    d->cols = PQnfields(res);
    for (int c = 0; c < d->cols; ++c) {
        const QString name = QString::fromUtf8(PQfname(res, c));
        d->names << name;
        // The first of equally named columns wins, as with a field lookup by name.
        if (!d->index.contains(name))
            d->index.insert(name, c);
    }
    d->affected = QByteArray(PQcmdTuples(res)).toInt();
    return d;
}

[[noreturn]] void noColumn(const QString &name)
{
    throw DbError("column not found: " + name.toStdString());
}

} // namespace

int Result::rowCount() const { return d ? d->rows : 0; }
int Result::columnCount() const { return d ? d->cols : 0; }
QStringList Result::columnNames() const { return d ? d->names : QStringList(); }
int Result::affectedRows() const { return d ? d->affected : 0; }

int Result::columnIndex(const QString &name) const
{
    return d ? d->index.value(name, -1) : -1;
}

bool Result::isNull(int row, int column) const
{
    if (!d || row < 0 || row >= d->rows || column < 0 || column >= d->cols)
        throw DbError("row or column out of range");
    return PQgetisnull(d->res, row, column) != 0;
}

QString Result::text(int row, int column) const
{
    if (isNull(row, column))
        return {};
    return QString::fromUtf8(PQgetvalue(d->res, row, column), PQgetlength(d->res, row, column));
}

const char *Result::raw(int row, int column) const
{
    if (isNull(row, column))
        return "";
    return PQgetvalue(d->res, row, column);
}

bool Result::isNull(int row, const QString &column) const
{
    const int c = columnIndex(column);
    if (c < 0)
        noColumn(column);
    return isNull(row, c);
}

QString Result::text(int row, const QString &column) const
{
    const int c = columnIndex(column);
    if (c < 0)
        noColumn(column);
    return text(row, c);
}

qint64 Result::toInt(int row, const QString &column, qint64 def) const
{
    const QString t = text(row, column);
    if (t == QLatin1String("t"))
        return 1;
    if (t == QLatin1String("f"))
        return 0;
    bool ok = false;
    const qint64 v = t.toLongLong(&ok);
    return ok ? v : def;
}

double Result::toDouble(int row, const QString &column, double def) const
{
    bool ok = false;
    const double v = text(row, column).toDouble(&ok);
    return ok ? v : def;
}

QDateTime Result::toDateTime(int row, const QString &column) const
{
    // Server text: "yyyy-MM-dd", "yyyy-MM-dd HH:mm:ss", optionally ".ffffff" and a zone.
    const QString t = text(row, column);
    const QDate date = QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        return {};
    if (t.size() < 19)
        return QDateTime(date, QTime(0, 0));
    QTime time = QTime::fromString(t.mid(11, 8), QStringLiteral("HH:mm:ss"));
    if (!time.isValid())
        return {};
    if (t.size() > 20 && t.at(19) == QLatin1Char('.')) {
        QString frac;
        for (int i = 20; i < t.size() && t.at(i).isDigit() && frac.size() < 3; ++i)
            frac += t.at(i);
        while (frac.size() < 3)
            frac += QLatin1Char('0');
        time = time.addMSecs(frac.toInt());
    }
    return QDateTime(date, time);
}

// ---- Definitions and pool ------------------------------------------------------

QString ConnectionDef::param(const QString &key) const
{
    for (const auto &[k, v] : params)
        if (k == key)
            return v;
    return {};
}

namespace {

constexpr int kDefaultConnectTimeout = 10; // seconds

// Option/Mail.ini [Database] ConnectTimeout of the running program's folder.
int configuredConnectTimeout()
{
    const QString exe = mt::processExePath(::getpid());
    if (exe.isEmpty())
        return kDefaultConnectTimeout;
    const int seconds = mt::IniFile(QFileInfo(exe).absolutePath() + QStringLiteral("/Option/Mail.ini"))
                            .readInt(QStringLiteral("Database"), QStringLiteral("ConnectTimeout"), kDefaultConnectTimeout);
    // libpq takes whole seconds and turns 1 into 2.
    return std::clamp(seconds, 2, 600);
}

} // namespace

ConnectionDef mailConnectionDef()
{
    ConnectionDef def;
    def.name = QStringLiteral("Mail");
    // No host: libpq's default socket, or PGHOST, decides where the local server is.
    // A server that stops answering (gone from the network, stopped) must not hold a
    // program forever: the connect is bounded, and over TCP the kernel gives an idle or
    // unacknowledged connection up; a statement waiting on a silent server is bounded in
    // Connection itself, which also covers the local socket, where keepalives do nothing.
    def.params = {
        {QStringLiteral("port"), QStringLiteral("5433")},
        {QStringLiteral("dbname"), QStringLiteral("mailtarvo")},
        {QStringLiteral("user"), QStringLiteral("postgres")},
        {QStringLiteral("application_name"), QStringLiteral("MailTarvo")},
        {QStringLiteral("client_encoding"), QStringLiteral("UTF8")},
        {QStringLiteral("connect_timeout"), QString::number(configuredConnectTimeout())},
        {QStringLiteral("keepalives"), QStringLiteral("1")},
        {QStringLiteral("keepalives_idle"), QStringLiteral("30")},
        {QStringLiteral("keepalives_interval"), QStringLiteral("10")},
        {QStringLiteral("keepalives_count"), QStringLiteral("3")},
        {QStringLiteral("tcp_user_timeout"), QStringLiteral("60000")},
    };
    return def;
}

namespace {

using Clock = std::chrono::steady_clock;

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// The keywords a connection is opened with; also the identity of a pooled connection,
// so that a changed database name never hands out a connection to the old one.
using Resolved = std::vector<std::pair<std::string, std::string>>;

// The keyword and value arrays libpq's connect calls take, pointing into params.
struct ConnectArgs
{
    std::vector<const char *> keys, values;
    explicit ConnectArgs(const Resolved &params)
    {
        for (const auto &[k, v] : params) {
            keys.push_back(k.c_str());
            values.push_back(v.c_str());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
    }
};

Resolved resolve(const ConnectionDef &def)
{
    const QByteArray dbOverride = qgetenv("MAILTARVO_DBNAME");
    Resolved out;
    for (const auto &[k, v] : def.params) {
        if (k == QLatin1String("dbname") && !dbOverride.isEmpty())
            out.emplace_back(k.toStdString(), dbOverride.toStdString());
        else
            out.emplace_back(k.toStdString(), v.toStdString());
    }
    return out;
}

std::string keyOf(const Resolved &r)
{
    std::string key;
    for (const auto &[k, v] : r) {
        key += k;
        key += '=';
        key += v;
        key += '\x1f';
    }
    return key;
}

// Names of the statements prepared on one server connection, by SQL text; travels with
// the connection through the pool.
struct PreparedSet
{
    std::unordered_map<std::string, std::string> names;
    int next = 0;
};

struct IdleConn
{
    PGconn *conn;
    std::string key;
    qint64 created;
    qint64 lastUsed;
    std::shared_ptr<PreparedSet> prepared = {};
};

struct Pool
{
    ConnectionDef def;
    std::vector<IdleConn> idle; // most recently returned last
    int inUse = 0;
    int open() const { return int(idle.size()) + inUse; }
};

struct Lease
{
    PGconn *conn = nullptr;
    std::string key;
    qint64 created = 0;
    std::shared_ptr<PreparedSet> prepared = {};
    bool discard = false; // left in a state no later borrower may inherit
    std::shared_ptr<const Resolved> params = {}; // what a probe of its server connects with
};

// How long a connection may take, and how long a server may stay silent before it is
// asked whether it is still there: the definition's connect_timeout.
int quietMsOf(const Resolved &params)
{
    for (const auto &[k, v] : params)
        if (k == "connect_timeout") {
            const int s = std::atoi(v.c_str());
            return std::max(s, 2) * 1000;
        }
    return kDefaultConnectTimeout * 1000;
}

// Whether the server fails to take a new connection within ms: true only for no answer at
// all. A refusal is an answer, and a connection that got one is closed by its own kernel.
bool serverSilent(const Resolved &params, int ms)
{
    const ConnectArgs args(params);
    PGconn *c = PQconnectStartParams(args.keys.data(), args.values.data(), 0);
    if (!c)
        return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    bool silent = true;
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    while (PQstatus(c) != CONNECTION_BAD) {
        if (st == PGRES_POLLING_OK || st == PGRES_POLLING_FAILED)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd pfd{PQsocket(c), short(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const int n = ::poll(&pfd, 1, int(left));
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0)
            st = PQconnectPoll(c);
    }
    if (PQstatus(c) == CONNECTION_OK || st == PGRES_POLLING_FAILED || PQstatus(c) == CONNECTION_BAD)
        silent = false;
    PQfinish(c);
    return silent;
}

// Waits until the connection's next result can be taken without blocking, sending what is
// still queued meanwhile. False when the server went silent: nothing came for the quiet
// time and a new connection to it got no answer either. A busy server (a long statement,
// a lock wait) still takes connections, so its statement is waited for as long as it runs.
bool waitReady(PGconn *c, const Lease &lease)
{
    const int quietMs = lease.params ? quietMsOf(*lease.params) : kDefaultConnectTimeout * 1000;
    qint64 heard = nowMs();
    for (;;) {
        const int flushed = PQflush(c);
        if (flushed < 0 || (flushed == 0 && !PQisBusy(c)))
            return true; // a failure shows in the next result
        pollfd pfd{PQsocket(c), short(POLLIN | (flushed > 0 ? POLLOUT : 0)), 0};
        if (pfd.fd < 0)
            return true;
        const int n = ::poll(&pfd, 1, 200);
        if (n < 0 && errno != EINTR)
            return true;
        if (n > 0) {
            if ((pfd.revents & ~POLLOUT) && !PQconsumeInput(c))
                return true;
            heard = nowMs();
            continue;
        }
        if (nowMs() - heard < quietMs)
            continue;
        if (lease.params && serverSilent(*lease.params, quietMs))
            return false;
        heard = nowMs();
    }
}

// Cancels the running statement; false when the server took no cancel request in time.
bool cancelWithin(PGconn *c, int ms)
{
    PGcancel *cancel = PQgetCancel(c);
    if (!cancel)
        return false;
    // PQcancel waits for the server without a bound: a silent server would hold the caller.
    struct State
    {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    std::thread([state, cancel] {
        char err[256];
        PQcancel(cancel, err, int(sizeof err));
        PQfreeCancel(cancel);
        std::lock_guard lk(state->m);
        state->done = true;
        state->cv.notify_all();
    }).detach();
    std::unique_lock lk(state->m);
    return state->cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return state->done; });
}

void finishAll(std::vector<PGconn *> &conns)
{
    for (PGconn *c : conns)
        PQfinish(c);
    conns.clear();
}

class Manager
{
public:
    ~Manager()
    {
        std::vector<PGconn *> toClose;
        {
            std::lock_guard lk(m);
            stopping = true;
            sweepCv.notify_all();
        }
        if (sweeper.joinable())
            sweeper.join();
        std::lock_guard lk(m);
        for (auto &[name, pool] : pools)
            for (auto &ic : pool.idle)
                toClose.push_back(ic.conn);
        finishAll(toClose);
    }

    Lease borrow(const QString &defName);
    void giveBack(const QString &defName, Lease &lease);

    ConnectionDef definition(const QString &name)
    {
        std::lock_guard lk(m);
        return poolLocked(name).def;
    }
    bool has(const QString &name)
    {
        std::lock_guard lk(m);
        return pools.count(name) != 0;
    }
    void setDefinition(const ConnectionDef &def)
    {
        std::vector<PGconn *> toClose;
        {
            std::lock_guard lk(m);
            Pool &p = pools[def.name];
            p.def = def;
            for (auto &ic : p.idle)
                toClose.push_back(ic.conn);
            p.idle.clear();
            cv.notify_all();
        }
        finishAll(toClose);
    }
    void setPooled(const QString &name, bool pooled)
    {
        std::vector<PGconn *> toClose;
        {
            std::lock_guard lk(m);
            Pool &p = poolLocked(name);
            p.def.pooled = pooled;
            if (!pooled) {
                for (auto &ic : p.idle)
                    toClose.push_back(ic.conn);
                p.idle.clear();
                cv.notify_all();
            }
        }
        finishAll(toClose);
    }
    void closeIdle()
    {
        std::vector<PGconn *> toClose;
        {
            std::lock_guard lk(m);
            for (auto &[name, pool] : pools) {
                for (auto &ic : pool.idle)
                    toClose.push_back(ic.conn);
                pool.idle.clear();
            }
            cv.notify_all();
        }
        finishAll(toClose);
    }
    PoolStats stats()
    {
        std::lock_guard lk(m);
        PoolStats s;
        for (auto &[name, pool] : pools) {
            s.idle += int(pool.idle.size());
            s.inUse += pool.inUse;
        }
        s.open = s.idle + s.inUse;
        return s;
    }
    void setTestTimeouts(int cleanupMs, int expireMs)
    {
        std::lock_guard lk(m);
        testCleanupMs = cleanupMs;
        testExpireMs = expireMs;
        sweepCv.notify_all();
    }

private:
    Pool &poolLocked(const QString &name)
    {
        auto it = pools.find(name);
        if (it == pools.end()) {
            // "Mail" is the system's one definition; code that runs before the data
            // module is created (tools, tests) still finds it.
            if (name != QLatin1String("Mail"))
                throw DbError("connection definition not found: " + name.toStdString());
            it = pools.emplace(name, Pool{mailConnectionDef(), {}, 0}).first;
        }
        return it->second;
    }
    int cleanupMs(const Pool &p) const { return testCleanupMs > 0 ? testCleanupMs : p.def.cleanupMs; }
    int expireMs(const Pool &p) const { return testExpireMs > 0 ? testExpireMs : p.def.expireMs; }

    // Moves idle connections past their clean-up or expiry time to toClose.
    void sweepLocked(std::vector<PGconn *> &toClose)
    {
        const qint64 now = nowMs();
        for (auto &[name, pool] : pools) {
            const int cleanup = cleanupMs(pool), expire = expireMs(pool);
            std::erase_if(pool.idle, [&](const IdleConn &ic) {
                if (now - ic.lastUsed >= cleanup || now - ic.created >= expire) {
                    toClose.push_back(ic.conn);
                    return true;
                }
                return false;
            });
        }
        if (!toClose.empty())
            cv.notify_all();
    }

    bool anyIdleLocked() const
    {
        for (auto &[name, pool] : pools)
            if (!pool.idle.empty())
                return true;
        return false;
    }

    // A cheap sweeper that lives only while idle connections exist, so an idle
    // program does not keep server connections open past the clean-up time.
    void ensureSweeperLocked()
    {
        if (sweeperRunning || stopping)
            return;
        if (sweeper.joinable())
            sweeper.join(); // it has left its loop already
        sweeperRunning = true;
        sweeper = std::thread([this] { sweepLoop(); });
    }

    void sweepLoop()
    {
        std::unique_lock lk(m);
        std::vector<PGconn *> toClose;
        while (!stopping) {
            int interval = 5000;
            for (auto &[name, pool] : pools)
                interval = std::min(interval, std::min(cleanupMs(pool), expireMs(pool)) / 4);
            interval = std::max(interval, 10);
            sweepCv.wait_for(lk, std::chrono::milliseconds(interval));
            if (stopping)
                break;
            sweepLocked(toClose);
            if (!toClose.empty()) {
                lk.unlock();
                finishAll(toClose);
                lk.lock();
            }
            if (!anyIdleLocked())
                break;
        }
        sweeperRunning = false;
    }

    std::mutex m;
    std::condition_variable cv;      // borrowers waiting for room in a full pool
    std::condition_variable sweepCv; // wakes the sweeper early
    std::map<QString, Pool> pools;
    int testCleanupMs = 0;
    int testExpireMs = 0;
    std::thread sweeper;
    bool sweeperRunning = false;
    bool stopping = false;

};

Manager &manager()
{
    static Manager m;
    return m;
}

// A pooled connection may have been ended by the server since it was returned
// (restart, terminated backend); that shows only once its socket is read.
bool healthy(PGconn *c)
{
    // A terminated backend sends its FATAL message and closes the socket only a while
    // later: libpq hands an error arriving on an idle connection to the notice receiver,
    // so that is where the end of the session shows before the close does.
    bool ending = false;
    const auto watch = [](void *arg, const PGresult *r) {
        const char *severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
        if (severity && (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0))
            *static_cast<bool *>(arg) = true;
    };
    // Nothing else sets a receiver: the default one takes no argument.
    const PQnoticeReceiver previous = PQsetNoticeReceiver(c, watch, &ending);
    bool readable = true;
    for (int i = 0; i < 4 && !ending && PQstatus(c) == CONNECTION_OK; ++i) {
        pollfd pfd{PQsocket(c), POLLIN, 0};
        if (pfd.fd < 0 || ::poll(&pfd, 1, 0) <= 0)
            break;
        if (!PQconsumeInput(c)) {
            readable = false;
            break;
        }
        PQisBusy(c); // parses what came in, handing the error to the receiver
    }
    PQsetNoticeReceiver(c, previous, nullptr);
    return readable && !ending && PQsocket(c) >= 0 && PQstatus(c) == CONNECTION_OK
           && PQtransactionStatus(c) == PQTRANS_IDLE && !PQisBusy(c);
}

QString trimmedError(const char *msg)
{
    return QString::fromUtf8(msg).trimmed();
}

Lease Manager::borrow(const QString &defName)
{
    std::vector<PGconn *> toClose;
    std::unique_lock lk(m);
    for (;;) {
        Pool &p = poolLocked(defName);
        // Shared with the lease: a probe of a silent server connects with the same values.
        const auto params = std::make_shared<const Resolved>(resolve(p.def));
        const Resolved &resolved = *params;
        const std::string key = keyOf(resolved);
        sweepLocked(toClose);

        // Most recently used first; connections made for another database are useless now.
        IdleConn found{nullptr, {}, 0, 0};
        while (!p.idle.empty()) {
            IdleConn ic = p.idle.back();
            p.idle.pop_back();
            if (ic.key == key) {
                found = ic;
                break;
            }
            toClose.push_back(ic.conn);
        }
        if (found.conn) {
            ++p.inUse;
            lk.unlock();
            finishAll(toClose);
            if (healthy(found.conn))
                return Lease{found.conn, found.key, found.created, found.prepared, false,
                             params};
            PQfinish(found.conn);
            lk.lock();
            --p.inUse;
            cv.notify_all();
            continue;
        }
        if (p.open() < p.def.poolMax) {
            ++p.inUse;
            lk.unlock();
            finishAll(toClose);
            const ConnectArgs args(resolved);
            // expand_dbname = 0: a database name is only ever a name.
            const qint64 started = nowMs();
            PGconn *c = PQconnectdbParams(args.keys.data(), args.values.data(), 0);
            if (!c || PQstatus(c) != CONNECTION_OK) {
                QString msg = c ? trimmedError(PQerrorMessage(c)) : QStringLiteral("out of memory");
                // libpq counts its time-out in whole seconds, so it may end up to one early.
                const int timeoutMs = quietMsOf(resolved);
                if (c && nowMs() - started >= timeoutMs - 1000)
                    msg = QStringLiteral("the database server did not answer within %1 s (%2)").arg(timeoutMs / 1000).arg(msg);
                if (c)
                    PQfinish(c);
                lk.lock();
                --p.inUse;
                cv.notify_all();
                throw DbError("cannot connect to the database: " + msg.toStdString(), QStringLiteral("08001"));
            }
            // Sending never blocks: waitReady bounds every wait on the server.
            PQsetnonblocking(c, 1);
            return Lease{c, key, nowMs(), {}, false, params};
        }
        if (!toClose.empty()) {
            lk.unlock();
            finishAll(toClose);
            lk.lock();
            continue;
        }
        cv.wait(lk);
    }
}

void Manager::giveBack(const QString &defName, Lease &lease)
{
    PGconn *c = lease.conn;
    if (!c)
        return;
    lease.conn = nullptr;
    const auto discardFlag = lease.discard;
    lease.discard = false;

    // Never pool a connection with a transaction open or aborted: the next borrower
    // would inherit it ("current transaction is aborted").
    bool keep = !discardFlag && PQstatus(c) == CONNECTION_OK;
    if (keep) {
        const auto ts = PQtransactionStatus(c);
        if (ts == PQTRANS_INTRANS || ts == PQTRANS_INERROR) {
            keep = PQsendQuery(c, "ROLLBACK") != 0;
            while (keep) {
                if (!waitReady(c, lease)) {
                    keep = false;
                    break;
                }
                PGresult *r = PQgetResult(c);
                if (!r)
                    break;
                keep = PQresultStatus(r) == PGRES_COMMAND_OK;
                PQclear(r);
            }
            keep = keep && PQtransactionStatus(c) == PQTRANS_IDLE;
        } else if (ts != PQTRANS_IDLE) {
            keep = false;
        }
    }

    std::vector<PGconn *> toClose;
    {
        std::lock_guard lk(m);
        auto it = pools.find(defName);
        if (it == pools.end()) {
            toClose.push_back(c);
        } else {
            Pool &p = it->second;
            --p.inUse;
            const qint64 now = nowMs();
            if (keep && !stopping && p.def.pooled && lease.key == keyOf(resolve(p.def))
                && now - lease.created < expireMs(p)) {
                p.idle.push_back(IdleConn{c, lease.key, lease.created, now, std::move(lease.prepared)});
                ensureSweeperLocked();
            } else {
                toClose.push_back(c);
            }
        }
        cv.notify_all();
    }
    finishAll(toClose);
}

// Text form of a bound value; false for NULL. PostgreSQL text cannot hold U+0000, so
// NUL characters are dropped rather than failing the whole statement.
bool paramText(const QVariant &v, QByteArray &out)
{
    if (!v.isValid() || v.isNull())
        return false;
    switch (v.typeId()) {
    case QMetaType::Nullptr:
        return false;
    case QMetaType::Bool:
        out = v.toBool() ? "1" : "0";
        return true;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
        out = QByteArray::number(v.toLongLong());
        return true;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        out = QByteArray::number(v.toULongLong());
        return true;
    case QMetaType::Double:
    case QMetaType::Float:
        out = QByteArray::number(v.toDouble(), 'g', 17);
        return true;
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        if (!dt.isValid())
            return false;
        out = dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
        return true;
    }
    case QMetaType::QDate: {
        const QDate d = v.toDate();
        if (!d.isValid())
            return false;
        out = d.toString(QStringLiteral("yyyy-MM-dd")).toUtf8();
        return true;
    }
    case QMetaType::QTime: {
        const QTime t = v.toTime();
        if (!t.isValid())
            return false;
        out = t.toString(QStringLiteral("HH:mm:ss")).toUtf8();
        return true;
    }
    case QMetaType::QByteArray:
        out = v.toByteArray();
        break;
    case QMetaType::QString:
        out = v.toString().toUtf8();
        break;
    default:
        if (!v.canConvert<QString>())
            throw DbError(std::string("unsupported parameter type: ") + v.typeName());
        out = v.toString().toUtf8();
        break;
    }
    out.removeIf([](char ch) { return ch == '\0'; });
    return true;
}

// The text forms of a statement's parameters, NULL as a null pointer.
struct BoundParams
{
    explicit BoundParams(const QVariantList &params) : texts(size_t(params.size())), values(size_t(params.size()), nullptr)
    {
        for (int i = 0; i < params.size(); ++i)
            if (paramText(params.at(i), texts[size_t(i)]))
                values[size_t(i)] = texts[size_t(i)].constData();
    }
    std::vector<QByteArray> texts;
    std::vector<const char *> values;
};

} // namespace

PoolStats poolStats() { return manager().stats(); }
void closeAllPooled() { manager().closeIdle(); }
void setPoolTimeoutsForTesting(int cleanupMs, int expireMs) { manager().setTestTimeouts(cleanupMs, expireMs); }
bool hasConnectionDef(const QString &name) { return manager().has(name); }
ConnectionDef connectionDef(const QString &name) { return manager().definition(name); }
void setConnectionDef(const ConnectionDef &def) { manager().setDefinition(def); }
void setConnectionPooled(const QString &name, bool pooled) { manager().setPooled(name, pooled); }

// ---- Connection ----------------------------------------------------------------

struct Connection::Impl
{
    QString defName;
    Lease lease;
    bool inTx = false;
    bool txLost = false; // the connection broke inside the open transaction

    void ensure()
    {
        if (!lease.conn)
            lease = manager().borrow(defName);
    }
    void giveBack()
    {
        if (lease.conn)
            manager().giveBack(defName, lease);
    }
    // Throws the failure that r (null: the connection's own error) reports. A broken
    // connection goes back now; the next statement borrows a sound one.
    [[noreturn]] void fail(PGresult *r)
    {
        PGconn *c = lease.conn;
        QString msg, state;
        if (r) {
            msg = QString::fromUtf8(PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY));
            state = QString::fromUtf8(PQresultErrorField(r, PG_DIAG_SQLSTATE));
            if (msg.isEmpty())
                msg = trimmedError(PQresultErrorMessage(r));
            PQclear(r);
        }
        if (msg.isEmpty())
            msg = trimmedError(PQerrorMessage(c));
        if (PQstatus(c) != CONNECTION_OK) {
            giveBack();
            if (inTx)
                txLost = true;
            if (state.isEmpty())
                state = QStringLiteral("08006");
        }
        throw DbError(msg.toStdString(), state);
    }
    // The server stopped answering: what it still holds for this connection is unknown,
    // and the connection is never used again.
    [[noreturn]] void silent()
    {
        lease.discard = true;
        giveBack();
        if (inTx)
            txLost = true;
        throw DbError("the database server stopped answering", QStringLiteral("08006"));
    }
    // Waits for the next result; throws when the server went silent.
    PGresult *nextResult()
    {
        if (!waitReady(lease.conn, lease))
            silent();
        return PQgetResult(lease.conn);
    }
};

Connection::Connection(const QString &defName) : d(std::make_unique<Impl>())
{
    d->defName = defName;
}

Connection::~Connection()
{
    try {
        release();
    } catch (...) {
    }
}

PGconn *Connection::handle()
{
    d->ensure();
    return d->lease.conn;
}

PGresult *Connection::nextResult()
{
    return d->lease.conn ? d->nextResult() : nullptr;
}

Result Connection::exec(const QString &sql, const QVariantList &params)
{
    if (d->inTx && d->txLost)
        throw DbError("the connection was lost inside the transaction", QStringLiteral("08006"));
    d->ensure();
    PGconn *c = d->lease.conn;

    const BoundParams bound(params);
    const QByteArray sqlText = sql.toUtf8();
    if (!PQsendQueryParams(c, sqlText.constData(), int(params.size()), nullptr,
                           bound.values.empty() ? nullptr : bound.values.data(), nullptr, nullptr, 0))
        d->fail(nullptr);
    // One statement gives one result; the first failure is the one reported.
    PGresult *r = nullptr;
    while (PGresult *next = d->nextResult()) {
        const auto st = PQresultStatus(next);
        const bool failed = st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY;
        if (r && (!failed || PQresultStatus(r) == PGRES_FATAL_ERROR)) {
            PQclear(next);
            continue;
        }
        PQclear(r);
        r = next;
    }
    const auto st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY)
        return Result{makeData(r)};
    d->fail(r);
}

// ---- RowStream ----------------------------------------------------------------

RowStream::RowStream(Connection &conn, const QString &sql, const QVariantList &params) : m_conn(conn)
{
    Connection::Impl &d = *conn.d;
    if (d.inTx && d.txLost)
        throw DbError("the connection was lost inside the transaction", QStringLiteral("08006"));
    d.ensure();
    PGconn *c = d.lease.conn;
    const BoundParams bound(params);
    const QByteArray sqlText = sql.toUtf8();
    if (!PQsendQueryParams(c, sqlText.constData(), int(params.size()), nullptr,
                           bound.values.empty() ? nullptr : bound.values.data(), nullptr, nullptr, 0)) {
        m_done = true;
        d.fail(nullptr);
    }
    // Without single-row mode the rows still come, only all at once at the end.
    PQsetSingleRowMode(c);
}

RowStream::~RowStream()
{
    if (m_row)
        PQclear(m_row);
    if (m_done)
        return;
    // Left early: stop the server and read what it still sends, so the connection goes
    // back to the pool idle; one that does not settle is not pooled.
    Connection::Impl &d = *m_conn.d;
    PGconn *c = d.lease.conn;
    if (!c)
        return;
    const int quietMs = d.lease.params ? quietMsOf(*d.lease.params) : kDefaultConnectTimeout * 1000;
    if (!cancelWithin(c, quietMs)) {
        d.lease.discard = true;
        return;
    }
    for (;;) {
        if (!waitReady(c, d.lease)) {
            d.lease.discard = true;
            if (d.inTx)
                d.txLost = true;
            return;
        }
        PGresult *r = PQgetResult(c);
        if (!r)
            break;
        PQclear(r);
    }
    if (PQtransactionStatus(c) != PQTRANS_IDLE && !d.inTx)
        d.lease.discard = true;
}

int RowStream::column(const char *name) const
{
    const int i = int(m_names.indexOf(QLatin1String(name)));
    if (i < 0)
        throw DbError(std::string("column missing: ") + name);
    return i;
}

bool RowStream::next()
{
    if (m_row && ++m_at < PQntuples(m_row))
        return true;
    if (m_row) {
        PQclear(m_row);
        m_row = nullptr;
    }
    if (m_done)
        return false;
    PGresult *r = nullptr;
    try {
        r = m_conn.d->nextResult();
    } catch (...) {
        m_done = true;
        throw;
    }
    const auto st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK || st == PGRES_EMPTY_QUERY) {
        if (m_names.isEmpty())
            for (int i = 0; i < PQnfields(r); ++i)
                m_names << QString::fromUtf8(PQfname(r, i));
        // TUPLES_OK ends the statement: empty in single-row mode, the whole result where
        // the mode did not take.
        if (st != PGRES_SINGLE_TUPLE)
            finish();
        if (PQntuples(r) == 0) {
            PQclear(r);
            return false;
        }
        m_row = r;
        m_at = 0;
        return true;
    }
    // The statement failed, possibly after some rows: what follows is read off first so
    // the failure path finds the connection settled.
    finish();
    m_conn.d->fail(r);
}

void RowStream::finish()
{
    m_done = true;
    Connection::Impl &d = *m_conn.d;
    while (d.lease.conn) {
        if (!waitReady(d.lease.conn, d.lease)) {
            d.lease.discard = true;
            if (d.inTx)
                d.txLost = true;
            d.giveBack();
            return;
        }
        PGresult *r = PQgetResult(d.lease.conn);
        if (!r)
            break;
        PQclear(r);
    }
}

bool RowStream::isNull(int column) const
{
    if (!m_row || column < 0 || column >= PQnfields(m_row))
        throw DbError("row or column out of range");
    return PQgetisnull(m_row, m_at, column) != 0;
}

QString RowStream::text(int column) const
{
    if (isNull(column))
        return {};
    return QString::fromUtf8(PQgetvalue(m_row, m_at, column), PQgetlength(m_row, m_at, column));
}

const char *RowStream::raw(int column) const
{
    return isNull(column) ? "" : PQgetvalue(m_row, m_at, column);
}

int RowStream::length(int column) const
{
    return isNull(column) ? 0 : PQgetlength(m_row, m_at, column);
}

const Result &PipelineResult::get() const
{
    if (!ok)
        throw DbError(error.toStdString(), sqlState);
    return result;
}

namespace {

// Beyond this many distinct texts a connection runs further statements unprepared, so
// statement texts built at run time cannot grow a server session without bound.
constexpr size_t kMaxPrepared = 500;

void takeError(PGresult *r, PGconn *c, PipelineResult &out)
{
    out.ok = false;
    if (r) {
        out.error = QString::fromUtf8(PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY));
        out.sqlState = QString::fromUtf8(PQresultErrorField(r, PG_DIAG_SQLSTATE));
        if (out.error.isEmpty())
            out.error = trimmedError(PQresultErrorMessage(r));
    }
    if (out.error.isEmpty())
        out.error = trimmedError(PQerrorMessage(c));
}

} // namespace

std::vector<PipelineResult> Connection::pipeline(const std::vector<Statement> &statements)
{
    if (d->inTx && d->txLost)
        throw DbError("the connection was lost inside the transaction", QStringLiteral("08006"));
    std::vector<PipelineResult> out(statements.size());
    if (statements.empty())
        return out;
    d->ensure();
    PGconn *c = d->lease.conn;
    if (!d->lease.prepared)
        d->lease.prepared = std::make_shared<PreparedSet>();
    PreparedSet &prepared = *d->lease.prepared;

    const auto lost = [&](const QString &what) {
        const std::string msg = (what + QStringLiteral(": ") + trimmedError(PQerrorMessage(c))).toStdString();
        // Whatever the server still holds for this connection is unknown: never pool it.
        d->lease.discard = true;
        d->giveBack();
        if (d->inTx)
            d->txLost = true;
        throw DbError(msg, QStringLiteral("08006"));
    };
    // Parameters first: a value that cannot be bound must fail before anything is sent.
    std::vector<BoundParams> bound;
    bound.reserve(statements.size());
    for (const Statement &st : statements)
        bound.emplace_back(st.params);
    if (!PQenterPipelineMode(c))
        lost(QStringLiteral("cannot enter pipeline mode"));

    // What the server answers, in order: a prepare (not a statement of the caller) or the
    // statement with this index.
    struct Expect
    {
        int index;
        std::string prepareText; // non-empty for a prepare
        std::string name;
    };
    std::vector<Expect> expect;
    expect.reserve(statements.size() * 2);
    // Prepared in this batch and not yet confirmed: usable only inside the same segment,
    // since a failure skips the rest of the segment, the prepare included.
    std::unordered_map<std::string, std::string> tentative;
    int syncs = 0;
    for (size_t i = 0; i < statements.size(); ++i) {
        const Statement &st = statements[i];
        const std::string sql = st.sql.toStdString();
        const int nParams = int(bound[i].values.size());
        const char *const *vals = bound[i].values.empty() ? nullptr : bound[i].values.data();

        std::string name;
        if (auto it = prepared.names.find(sql); it != prepared.names.end()) {
            name = it->second;
        } else if (auto t = tentative.find(sql); t != tentative.end()) {
            name = t->second;
        } else if (prepared.names.size() + tentative.size() < kMaxPrepared) {
            name = "mt_s" + std::to_string(prepared.next++);
            if (!PQsendPrepare(c, name.c_str(), sql.c_str(), 0, nullptr))
                lost(QStringLiteral("cannot send a statement"));
            expect.push_back({-1, sql, name});
            tentative.emplace(sql, name);
        }
        const int sent = name.empty()
            ? PQsendQueryParams(c, sql.c_str(), nParams, nullptr, vals, nullptr, nullptr, 0)
            : PQsendQueryPrepared(c, name.c_str(), nParams, vals, nullptr, nullptr, 0);
        if (!sent)
            lost(QStringLiteral("cannot send a statement"));
        expect.push_back({int(i), {}, {}});
        if (st.syncAfter || i + 1 == statements.size()) {
            if (!PQpipelineSync(c))
                lost(QStringLiteral("cannot send a statement"));
            ++syncs;
            tentative.clear();
        }
    }

    // Results come in the order sent: one per prepare or statement, a NULL after each, and
    // one sync marker per segment.
    size_t next = 0;
    int nulls = 0;
    QString segmentError, segmentState;
    while (syncs > 0) {
        if (!waitReady(c, d->lease))
            lost(QStringLiteral("the database server stopped answering"));
        PGresult *r = PQgetResult(c);
        if (!r) {
            if (PQstatus(c) != CONNECTION_OK || ++nulls > 1)
                lost(QStringLiteral("the pipeline was cut short"));
            continue;
        }
        nulls = 0;
        const auto st = PQresultStatus(r);
        if (st == PGRES_PIPELINE_SYNC) {
            PQclear(r);
            --syncs;
            segmentError.clear();
            segmentState.clear();
            continue;
        }
        if (next >= expect.size()) {
            PQclear(r);
            lost(QStringLiteral("unexpected result in the pipeline"));
        }
        const Expect &e = expect[next++];
        if (e.index < 0) {
            if (st == PGRES_COMMAND_OK)
                prepared.names.emplace(e.prepareText, e.name);
            else if (st != PGRES_PIPELINE_ABORTED && segmentError.isEmpty()) {
                PipelineResult tmp;
                takeError(r, c, tmp);
                segmentError = tmp.error;
                segmentState = tmp.sqlState;
            }
            PQclear(r);
            continue;
        }
        PipelineResult &res = out[size_t(e.index)];
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY) {
            res.ok = true;
            res.result = Result{makeData(r)};
            continue;
        }
        if (st == PGRES_PIPELINE_ABORTED && !segmentError.isEmpty()) {
            res.error = segmentError;
            res.sqlState = segmentState;
        } else {
            takeError(r, c, res);
            if (segmentError.isEmpty()) {
                segmentError = res.error;
                segmentState = res.sqlState;
            }
        }
        PQclear(r);
    }
    if (!PQexitPipelineMode(c))
        lost(QStringLiteral("cannot leave pipeline mode"));

    const auto ts = PQtransactionStatus(c);
    d->inTx = ts == PQTRANS_INTRANS || ts == PQTRANS_INERROR;
    d->txLost = false;
    return out;
}

void Connection::begin()
{
    if (d->inTx)
        throw DbError("a transaction is already open on this connection", QStringLiteral("25001"));
    exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ"));
    d->inTx = true;
    d->txLost = false;
}

void Connection::commit()
{
    if (!d->inTx)
        throw DbError("no transaction is open", QStringLiteral("25P01"));
    d->inTx = false;
    if (d->txLost || !d->lease.conn) {
        d->txLost = false;
        throw DbError("the connection was lost; the transaction was rolled back", QStringLiteral("08006"));
    }
    // COMMIT of an aborted transaction "succeeds" as a rollback; say what happened.
    if (PQtransactionStatus(d->lease.conn) == PQTRANS_INERROR) {
        try {
            exec(QStringLiteral("ROLLBACK"));
        } catch (const DbError &) {
        }
        throw DbError("the transaction was aborted by an earlier error and rolled back", QStringLiteral("25P02"));
    }
    exec(QStringLiteral("COMMIT"));
}

void Connection::rollback()
{
    if (!d->inTx)
        return;
    d->inTx = false;
    const bool lost = d->txLost;
    d->txLost = false;
    if (!lost && d->lease.conn)
        exec(QStringLiteral("ROLLBACK"));
}

bool Connection::inTransaction() const { return d->inTx; }

void Connection::release()
{
    d->inTx = false;
    d->txLost = false;
    d->giveBack();
}

// ---- Transaction ----------------------------------------------------------------

Transaction::Transaction(Connection &conn) : m_conn(conn)
{
    m_conn.begin();
}

Transaction::~Transaction()
{
    if (m_done)
        return;
    try {
        m_conn.rollback();
    } catch (...) {
    }
}

void Transaction::commit()
{
    m_done = true;
    m_conn.commit();
}

// ---- Query ----------------------------------------------------------------------

Query::Query(Connection *conn) : m_conn(conn) {}

void Query::setSql(const QString &sql)
{
    m_sql = sql;
}

void Query::open()
{
    if (!m_conn)
        throw DbError("query has no connection");
    close();
    m_result = m_conn->exec(m_sql, m_params);
    m_open = true;
    m_row = 0;
}

void Query::execSql()
{
    if (!m_conn)
        throw DbError("query has no connection");
    close();
    m_conn->exec(m_sql, m_params);
}

void Query::close()
{
    m_open = false;
    m_result = Result();
    m_row = 0;
}

bool Query::eof() const { return !m_open || m_row >= m_result.rowCount(); }
void Query::next()
{
    if (!eof())
        ++m_row;
}
void Query::first() { m_row = 0; }
int Query::recordCount() const { return m_open ? m_result.rowCount() : 0; }

QString Query::value(const QString &column) const
{
    if (!m_open)
        throw DbError("query is not open");
    const int c = m_result.columnIndex(column);
    if (c < 0)
        noColumn(column);
    return eof() ? QString() : m_result.text(m_row, c);
}

qint64 Query::intValue(const QString &column, qint64 def) const
{
    if (!m_open)
        throw DbError("query is not open");
    if (m_result.columnIndex(column) < 0)
        noColumn(column);
    return eof() ? def : m_result.toInt(m_row, column, def);
}

bool Query::isNull(const QString &column) const
{
    if (!m_open)
        throw DbError("query is not open");
    if (m_result.columnIndex(column) < 0)
        noColumn(column);
    return eof() ? true : m_result.isNull(m_row, column);
}

// ---- Helpers --------------------------------------------------------------------

Result execSql(const QString &sql, const QVariantList &params)
{
    Connection conn;
    return conn.exec(sql, params);
}

bool isUnavailable(const QString &sqlState)
{
    if (sqlState.size() != 5)
        return false;
    const QStringView cls = QStringView(sqlState).left(2);
    // 08 connection, 28 authorization, 3D no such database, 53 resources (disk, memory,
    // too many connections), 57 operator intervention (admin or crash shutdown, cannot
    // connect now, statement cancelled), 58 system (I/O); 40001/40P01 transient conflicts.
    for (const char *c : {"08", "28", "3D", "53", "57", "58"})
        if (cls == QLatin1String(c))
            return true;
    return sqlState == QLatin1String("40001") || sqlState == QLatin1String("40P01");
}

bool isUnavailable(const std::exception &e)
{
    const auto *db = dynamic_cast<const DbError *>(&e);
    return db && isUnavailable(db->sqlState());
}

QString escapeLike(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        if (ch == QLatin1Char('\\') || ch == QLatin1Char('%') || ch == QLatin1Char('_'))
            out += QLatin1Char('\\');
        out += ch;
    }
    return out;
}

int shardOf(qint64 mailId)
{
    if (mailId <= 0)
        throw DbError("invalid mail id: " + std::to_string(mailId));
    return int(mailId % 10);
}

QString shardTable(const QString &base, qint64 mailId)
{
    // The base is a table name of our own, never outside text.
    static const QRegularExpression plain(QStringLiteral("^[a-z]+$"));
    if (!plain.match(base).hasMatch())
        throw DbError("invalid table name: " + base.toStdString());
    return base + QString::number(shardOf(mailId));
}

} // namespace mt::db
