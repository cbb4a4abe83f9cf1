#pragma once
// Claims that hold across processes and machines sharing one database: session-level
// advisory locks on a connection of their own, never pooled. They go with that connection:
// released here, or the holder ended, killed or cut off, or the server restarted. Nothing
// waits: a claim another session holds is refused at once.
#include <QSet>
#include <QString>
#include <QVariantList>
#include <memory>

namespace mt::db {

class Connection;
class Result;

class SessionClaims
{
public:
    SessionClaims();
    ~SessionClaims();
    SessionClaims(const SessionClaims &) = delete;
    SessionClaims &operator=(const SessionClaims &) = delete;

    // Claims (kind, id), e.g. ("groupsend", 42): true when this object holds it now (also
    // when it held it already), false when another session holds it. Throws DbError when
    // the database cannot be asked; a claim held before stays held then only if the
    // connection survived (stillHeld tells).
    bool tryTake(const QString &kind, qint64 id);
    bool holds(const QString &kind, qint64 id) const;
    bool empty() const { return m_keys.isEmpty(); }
    // True while every claim taken is still held: the connection answers and the server
    // lists the locks for it. Once it did not, all claims are dropped (another session may
    // hold them by now) and false.
    bool stillHeld();
    // Runs one statement on the claims' own connection, so that it takes effect only while
    // the claims are held: committed there, it was committed before any other session
    // could take them over. Throws DbError when it fails; every claim is given up then
    // (the caller cannot tell a lost connection from a refused statement).
    Result execHeld(const QString &sql, const QVariantList &params = {});
    // Gives every claim up and closes the connection.
    void releaseAll();

private:
    static QString key(const QString &kind, qint64 id);
    std::unique_ptr<Connection> m_conn;
    QSet<QString> m_keys;
};

} // namespace mt::db
