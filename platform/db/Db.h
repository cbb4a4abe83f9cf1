#pragma once
// The database layer: libpq under a small process-wide pool. Every value is a bound
// parameter ($1, $2, ...); results are fetched whole; columns are found by exact name
// (quoted mixed-case names such as "MailID" are case-exact). A connection goes back to
// the pool after every operation, also a failed one, never with a transaction open.
//
// The connection definition "Mail": port 5433, database mailtarvo (MAILTARVO_DBNAME
// overrides it for tests), user postgres, application name MailTarvo, client encoding
// UTF8, no host (libpq's default socket or PGHOST). Pool: at most 500 connections, idle
// ones closed after 240 s, any connection retired after 300 s.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace mt::db {

class DbError : public std::runtime_error
{
public:
    DbError(const std::string &message, const QString &sqlState = {})
        : std::runtime_error(message), m_sqlState(sqlState) {}
    const QString &sqlState() const { return m_sqlState; }

private:
    QString m_sqlState;
};

// All rows of one statement, as text with NULL flags.
class Result
{
public:
    int rowCount() const;
    int columnCount() const;
    QStringList columnNames() const;
    // Index of the column with exactly this name, -1 when absent.
    int columnIndex(const QString &name) const;

    bool isNull(int row, const QString &column) const;
    // Throw DbError when the column does not exist.
    QString text(int row, const QString &column) const;
    qint64 toInt(int row, const QString &column, qint64 def = 0) const;
    double toDouble(int row, const QString &column, double def = 0) const;
    QDateTime toDateTime(int row, const QString &column) const;
    QString text(int row, int column) const;
    bool isNull(int row, int column) const;
    // The value's UTF-8 bytes ("" for NULL), valid while any copy of the result lives: for
    // reading numbers of many rows without a QString each.
    const char *raw(int row, int column) const;
    // Rows changed by INSERT/UPDATE/DELETE.
    int affectedRows() const;

    struct Data;
    std::shared_ptr<const Data> d;
};

// One statement of a pipeline (Connection::pipeline).
struct Statement
{
    QString sql;
    QVariantList params = {};
    // Ends a pipeline segment here (a sync point): a failure before it does not skip the
    // statements after it. Outside an explicit transaction each segment is one implicit one.
    bool syncAfter = false;
};

// What one statement of a pipeline gave: its rows, or the error it ended with (its own,
// or the earlier failure of its segment that made the server skip it).
struct PipelineResult
{
    Result result;
    bool ok = false;
    QString error;
    QString sqlState;
    // The rows; throws DbError when the statement failed or was skipped.
    const Result &get() const;
};

// A pooled connection on a named definition ("Mail"). Borrowed from the pool on first
// use, given back (rolled back if a transaction is open or aborted) when released or
// destroyed. Never shared between threads.
class Connection
{
public:
    explicit Connection(const QString &defName = QStringLiteral("Mail"));
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Runs one statement with bound parameters. QVariant() / null QVariant binds NULL;
    // QDateTime binds "yyyy-MM-dd HH:mm:ss"; bool binds 1/0 as integers do.
    Result exec(const QString &sql, const QVariantList &params = {});

    // Sends all statements at once and then reads all results (libpq pipeline mode): one
    // round trip instead of one per statement. Each distinct SQL text is prepared once per
    // server connection and reused. BEGIN/COMMIT may be part of the batch; afterwards
    // inTransaction() follows the server's transaction state, so rollback() works as usual.
    // Throws DbError only when the batch could not be sent or read (connection lost).
    std::vector<PipelineResult> pipeline(const std::vector<Statement> &statements);

    // Explicit transaction at snapshot (repeatable read) isolation.
    void begin();
    void commit();
    void rollback();
    bool inTransaction() const;

    // Gives the connection back to the pool now.
    void release();
    PGconn *handle();
    // The next result of a statement sent on handle() (nullptr after its last, or when the
    // connection was given back), waited for as every statement is: throws DbError when
    // the server went silent, and the connection is given up.
    PGresult *nextResult();

private:
    friend class RowStream;
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The rows of one statement as the server sends them (libpq single-row mode): each row is
// read, handed over and freed before the next, so a large result is never held whole and
// the caller works while the rest is still arriving. The connection is busy until the
// stream ends; a stream left before its end cancels the statement.
class RowStream
{
public:
    // Sends the statement. Throws DbError when it cannot be sent.
    RowStream(Connection &conn, const QString &sql, const QVariantList &params = {});
    ~RowStream();
    RowStream(const RowStream &) = delete;
    RowStream &operator=(const RowStream &) = delete;

    // Moves to the next row; false after the last. Throws DbError when the statement
    // fails, also after rows were already handed over.
    bool next();
    // Known once next() has returned true (or the stream has ended).
    const QStringList &columnNames() const { return m_names; }
    int columnCount() const { return int(m_names.size()); }
    // The index of the column of that name. Throws DbError when there is none.
    int column(const char *name) const;
    // Of the current row.
    bool isNull(int column) const;
    QString text(int column) const; // empty for NULL
    // The value's UTF-8 bytes, valid until next().
    const char *raw(int column) const;
    int length(int column) const;

private:
    void finish();
    Connection &m_conn;
    PGresult *m_row = nullptr;
    int m_at = 0;
    QStringList m_names;
    bool m_done = false;
};

// Rolls back on destruction unless committed.
class Transaction
{
public:
    explicit Transaction(Connection &conn);
    ~Transaction();
    void commit();

private:
    Connection &m_conn;
    bool m_done = false;
};

// A statement bound to a connection: SQL text, parameters and, once opened, the rows
// with a cursor (the shape the forms' code was written against).
class Query
{
public:
    explicit Query(Connection *conn);
    void setSql(const QString &sql);
    QString sql() const { return m_sql; }
    void setParams(const QVariantList &params) { m_params = params; }
    void addParam(const QVariant &value) { m_params << value; }

    void open();     // runs the SQL and keeps the rows; cursor on the first row
    void execSql();  // runs the SQL, keeps nothing
    void close();
    bool isOpen() const { return m_open; }

    bool eof() const;
    void next();
    void first();
    int recordCount() const;
    int recNo() const { return m_row; }

    QString value(const QString &column) const;
    qint64 intValue(const QString &column, qint64 def = 0) const;
    bool isNull(const QString &column) const;
    const Result &result() const { return m_result; }

private:
    Connection *m_conn;
    QString m_sql;
    QVariantList m_params;
    Result m_result;
    bool m_open = false;
    int m_row = 0;
};

// Runs one statement on a connection of "Mail". Throws DbError on failure.
Result execSql(const QString &sql, const QVariantList &params = {});
// True when an error with this SQLSTATE says the database cannot serve us right now (no
// connection, lost connection, server shutting down or starting, out of resources, a
// transient conflict), as opposed to refusing the statement for its own content. Such a
// failure is worth retrying later unchanged.
bool isUnavailable(const QString &sqlState);
// The same for a caught exception: a DbError whose SQLSTATE says so.
bool isUnavailable(const std::exception &e);
// Escapes '\', '%' and '_' for a LIKE/ILIKE pattern used with ESCAPE '\'.
QString escapeLike(const QString &text);
// Shard suffix of a per-mail table: mailId % 10 (mailId must be positive).
int shardOf(qint64 mailId);
// "maction" + shard of mailId, for a validated id only.
QString shardTable(const QString &base, qint64 mailId);

// Pool figures and knobs (tests and benchmarks).
struct PoolStats { int open = 0; int idle = 0; int inUse = 0; };
PoolStats poolStats();
void closeAllPooled();
// Shortens the idle clean-up and expiry of every pool; values <= 0 restore the definitions' own.
void setPoolTimeoutsForTesting(int cleanupMs, int expireMs);

// A connection definition of the process-wide registry. params are libpq keywords in
// order; the database name is replaced by MAILTARVO_DBNAME when that is set.
struct ConnectionDef
{
    QString name;
    std::vector<std::pair<QString, QString>> params;
    bool pooled = true;
    int poolMax = 500;
    int cleanupMs = 240000;
    int expireMs = 300000;

    QString param(const QString &key) const;
    bool operator==(const ConnectionDef &) const = default;
};
// The fixed definition "Mail".
ConnectionDef mailConnectionDef();
bool hasConnectionDef(const QString &name);
// Throws DbError when the name is not defined. "Mail" is defined on first use if missing.
ConnectionDef connectionDef(const QString &name);
// Adds the definition or replaces the one of the same name (idle connections of a
// replaced definition are closed).
void setConnectionDef(const ConnectionDef &def);
void setConnectionPooled(const QString &name, bool pooled);

} // namespace mt::db
