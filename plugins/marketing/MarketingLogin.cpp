/*
 * Builds the marketing site's signed sign-in address, and reads and sets which mail account signs
 * in with it. SiteRoot and LanguageSetting read the layout ini file. SignInUrl puts the root
 * together with SignDate and SignOf, and every hash goes through Md5Hex over the GBK bytes of its
 * text. Accounts reads the emailuser rows behind UsableAccounts and WebAccounts, and SetWebAccount
 * rewrites the isweb flags.
 */
#include "plugins/marketing/MarketingLogin.h"

#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/Charsets.h"

#include <QCryptographicHash>

namespace mt::marketing {

namespace {

// The site checks the sign over the Chinese ANSI code page's bytes of the text (GBK, of
// which GB18030 is the superset that can also carry any other character).
QString Md5Hex(const QString &text)
{
    // When encode gives no value, the text's UTF-8 bytes are hashed instead, so a hash is always
    // produced.
    const QByteArray bytes = mt::Charsets::encode(text, QStringLiteral("GBK")).value_or(text.toUtf8());
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QString LayoutFile()
{
    return GetOptionDir() + QStringLiteral("Listlayout.ini");
}

std::vector<WebAccount> Accounts(mt::db::Connection &conn, bool webOnly)
{
    // webOnly only appends the isweb filter, so both lists otherwise hold the same rows in the
    // same order.
    const mt::db::Result r = conn.exec(QStringLiteral("SELECT \"Userid\", \"EmailAddr\", isweb FROM emailuser "
                                                      "WHERE \"IsUse\" = 0 AND \"Status\" = 0")
                                       + (webOnly ? QStringLiteral(" AND isweb = 1") : QString())
                                       + QStringLiteral(" ORDER BY \"Userid\""));
    std::vector<WebAccount> out;
    for (int i = 0; i < r.rowCount(); ++i)
        out.push_back({r.toInt(i, QStringLiteral("Userid")), r.text(i, QStringLiteral("EmailAddr")),
                       r.toInt(i, QStringLiteral("isweb")) == 1});
    return out;
}

} // namespace

QString SignDate(const QDateTime &utcNow)
{
    // The time is converted with toUTC first, so a local time passed in gives the same text. For
    // example, 16:30:00 UTC comes out as 00:30:00 of the next day.
    return utcNow.toUTC().addSecs(8 * 3600).toString(QStringLiteral("yyyyMMddHHmmss"));
}

QString SignOf(const QString &uid, const QString &date)
{
    // Each inner hash is 32 hex characters, so the outer hash is taken over 64.
    return Md5Hex(Md5Hex(uid) + Md5Hex(date));
}

QUrl SignInUrl(const QUrl &root, int language, const QString &address, const QDateTime &utcNow)
{
    // The sign is computed over the same lower-cased uid that is sent.
    const QString uid = address.toLower();
    const QString date = SignDate(utcNow);
    QByteArray text = root.toEncoded();
    // Trailing slashes are cut so that the address never contains "//?".
    while (text.endsWith('/'))
        text.chop(1);
    text += "/?";
    if (language == 1)
        text += "language=en&";
    // "@" is kept as it is; the address's other reserved characters are percent-encoded.
    text += "uid=" + QUrl::toPercentEncoding(uid, "@") + "&sign=" + SignOf(uid, date).toLatin1() + "&date=" + date.toLatin1() + "&ver=1001";
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

QUrl SiteRoot(QString *configured)
{
    const QString text = ReadIniFile(LayoutFile(), QStringLiteral("OthSet"), QStringLiteral("MarketingSite")).trimmed();
    // configured is filled even when the value is rejected, so the caller can name the bad
    // setting.
    if (configured)
        *configured = text;
    const QUrl url(text, QUrl::StrictMode);
    // A query or fragment is rejected because SignInUrl appends its own "/?" query.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || url.hasQuery() || url.hasFragment())
        return {};
    return url;
}

int LanguageSetting()
{
    bool ok = false;
    const int v = ReadIniFile(LayoutFile(), QStringLiteral("OthSet"), QStringLiteral("Languages"), QStringLiteral("0")).trimmed().toInt(&ok);
    // For example, "en" gives 0 and " 1 " gives 1 after trimming.
    return ok ? v : 0;
}

std::vector<WebAccount> UsableAccounts(mt::db::Connection &conn)
{
    return Accounts(conn, false);
}

std::vector<WebAccount> WebAccounts(mt::db::Connection &conn)
{
    return Accounts(conn, true);
}

void SetWebAccount(mt::db::Connection &conn, qint64 userId)
{
    mt::db::Transaction tx(conn);
    // Only rows whose flag differs from the target are written, and a NULL isweb counts as
    // differing. If userId matches no row, every flag becomes 0.
    conn.exec(QStringLiteral("UPDATE emailuser SET isweb = CASE WHEN \"Userid\" = $1 THEN 1 ELSE 0 END "
                             "WHERE isweb IS DISTINCT FROM CASE WHEN \"Userid\" = $1 THEN 1 ELSE 0 END"),
              {userId});
    tx.commit();
}

} // namespace mt::marketing
