#include "platform/db/SessionClaims.h"

#include "platform/db/Db.h"

namespace mt::db {

namespace {

// The "Mail" definition, unpooled: a claim's connection is closed with it, never handed
// on to a borrower who would inherit its locks.
QString claimsDefinition()
{
    ConnectionDef def = connectionDef(QStringLiteral("Mail"));
    def.name = QStringLiteral("MailClaims");
    def.pooled = false;
    for (auto &[k, v] : def.params)
        if (k == QLatin1String("application_name"))
            v = QStringLiteral("MailTarvo claims");
    if (!hasConnectionDef(def.name) || connectionDef(def.name) != def)
        setConnectionDef(def);
    return def.name;
}

} // namespace

SessionClaims::SessionClaims() = default;

SessionClaims::~SessionClaims()
{
    releaseAll();
}

QString SessionClaims::key(const QString &kind, qint64 id)
{
    return QStringLiteral("mailtarvo.%1.%2").arg(kind).arg(id);
}

bool SessionClaims::tryTake(const QString &kind, qint64 id)
{
    const QString k = key(kind, id);
    if (m_keys.contains(k))
        return true;
    if (!m_conn)
        m_conn = std::make_unique<Connection>(claimsDefinition());
    // The one-number form: the two-number locks of the store (account, UID hash) are a
    // space of their own and never meet these.
    Result r;
    try {
        r = m_conn->exec(QStringLiteral("SELECT pg_try_advisory_lock(hashtextextended($1, 0)) AS got"), {k});
    } catch (...) {
        // A failed statement may have cost the connection and the claims on it; the next
        // statement would run on a new one. Everything is given up, so nothing is believed
        // held that is not.
        m_keys.clear();
        m_conn.reset();
        throw;
    }
    if (r.text(0, QStringLiteral("got")) != QLatin1String("t"))
        return false;
    m_keys.insert(k);
    return true;
}

bool SessionClaims::holds(const QString &kind, qint64 id) const
{
    return m_keys.contains(key(kind, id));
}

bool SessionClaims::stillHeld()
{
    if (m_keys.isEmpty())
        return false;
    try {
        // A failure gives the connection up (see tryTake): final.
        const Result r = m_conn->exec(QStringLiteral("SELECT count(*) AS n FROM pg_locks WHERE locktype = 'advisory' "
                                                     "AND pid = pg_backend_pid() AND granted"));
        if (r.toInt(0, QStringLiteral("n"), 0) >= m_keys.size())
            return true;
    } catch (...) {
    }
    m_keys.clear();
    m_conn.reset();
    return false;
}

Result SessionClaims::execHeld(const QString &sql, const QVariantList &params)
{
    if (m_keys.isEmpty() || !m_conn)
        throw DbError("no claim is held", QStringLiteral("55P03"));
    try {
        return m_conn->exec(sql, params);
    } catch (...) {
        m_keys.clear();
        m_conn.reset();
        throw;
    }
}

void SessionClaims::releaseAll()
{
    m_keys.clear();
    // Closing the connection ends its locks; an unlock first would only cost a round trip.
    m_conn.reset();
}

} // namespace mt::db
