#pragma once
// The marketing site's sign-in address and the web account it signs in with, without
// widgets. The site root is a setting and must be an https address: the sign-in carries
// the account's address.
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <vector>

namespace mt::db { class Connection; }

namespace mt::marketing {

// "yyyyMMddHHmmss" of utcNow in UTC+8 (no daylight saving there).
QString SignDate(const QDateTime &utcNow);
// md5hex(md5hex(uid) + md5hex(date)), lower-case hex throughout.
QString SignOf(const QString &uid, const QString &date);
// The sign-in address: root + "/?" [+ "language=en&"] + "uid=" + the lower-cased address
// (percent-encoded) + "&sign=" + sign + "&date=" + date + "&ver=1001". language 1 is the
// English page; any other value the Chinese one.
QUrl SignInUrl(const QUrl &root, int language, const QString &address, const QDateTime &utcNow);

// The site root from Option/Listlayout.ini [OthSet] MarketingSite; invalid when it is not
// set or not an https address.
QUrl SiteRoot(QString *configured = nullptr);
// [OthSet] Languages as a number (0 when not one).
int LanguageSetting();

struct WebAccount
{
    qint64 userId = 0;
    QString address;
    bool isWeb = false;
};
// Accounts in use ("IsUse" 0, "Status" 0) by "Userid"; no stored password is read.
std::vector<WebAccount> UsableAccounts(mt::db::Connection &conn);
// The usable accounts marked as the web account.
std::vector<WebAccount> WebAccounts(mt::db::Connection &conn);
// Makes userId the only web account, in one transaction.
void SetWebAccount(mt::db::Connection &conn, qint64 userId);

} // namespace mt::marketing
