/*
 * Builds SQL text and row values for the emailuser account table: the account filter for each kind
 * of reader, a display name derived from an address, port parsing, drawing the next Userid and
 * inserting the row of a new account.
 */
#include "Public/accounts/AccountTables.h"

#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

namespace mt::accounts {

QString ReaderCondition(Reader reader)
{
    switch (reader) {
    case Reader::Reception:
    case Reader::Sending:
        // Reception and sending take only IsUse 0; the tree and the rule manager also take IsUse
        // 1.
        return QStringLiteral("\"Status\" = 0 AND \"IsUse\" = 0");
    case Reader::Tree:
    case Reader::RuleManager:
        return QStringLiteral("\"Status\" = 0 AND \"IsUse\" IN (0,1)");
    }
    // Reached only for a value outside the enum; "false" then selects no rows.
    return QStringLiteral("false");
}

QString ReaderSql(Reader reader)
{
    return QStringLiteral("SELECT * FROM emailuser WHERE ") + ReaderCondition(reader)
        + QStringLiteral(" ORDER BY \"SortID\"");
}

QString DispNameFromAddress(const QString &address)
{
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    QString local, domain;
    // An address without '@', or one that starts with it, leaves both the local part and the
    // domain empty, giving "()".
    if (at > 0) {
        local = address.left(at);
        domain = address.mid(at + 1);
    }
    bool removed = false;
    for (const QLatin1String suffix : {QLatin1String(".com.cn"), QLatin1String(".net.cn"), QLatin1String(".org.cn"),
                                       QLatin1String(".gov.cn"), QLatin1String(".edu.cn")}) {
        if (domain.contains(suffix, Qt::CaseInsensitive)) {
            domain.remove(suffix, Qt::CaseInsensitive);
            removed = true;
        }
    }
    if (!removed) {
        const qsizetype dot = domain.lastIndexOf(QLatin1Char('.'));
        // Otherwise the domain is cut before its last '.'; a domain without a dot becomes empty.
        domain = dot < 0 ? QString() : domain.left(dot);
    }
    return domain + QLatin1Char('(') + local + QLatin1Char(')');
}

int PortFromText(const QString &text)
{
    bool ok = false;
    const int port = TrimText(text).toInt(&ok);
    // Text that is not an integer gives 0; the range is not checked here.
    return ok ? port : 0;
}

qint64 NextUserid(mt::db::Connection &conn)
{
    const mt::db::Result r = conn.exec(QStringLiteral("SELECT nextval('mtid_mailuser_seq'::regclass) as mailuserid"));
    // Any result other than exactly one row gives 0.
    return r.rowCount() == 1 ? r.toInt(0, QStringLiteral("mailuserid"), 0) : 0;
}

void InsertNewAccount(mt::db::Connection &conn, qint64 userid, const NewAccount &a, int status)
{
    const QString address = TrimText(a.address);
    const QVariant nullInt{QMetaType(QMetaType::Int)};
    const QVariant nullText{QMetaType(QMetaType::QString)};
    const int recvPort = PortFromText(a.recvPort);
    const int smtpPort = PortFromText(a.smtpPort);
    // The single receiving host goes into either the POP3 or the IMAP columns; the other
    // protocol's columns get typed NULLs, or 0 for its SSL flag.
    const QVariant host = a.recvHost;
    const int tls = a.recvTls ? 1 : 0;
    // $1 fills both Userid and SortID; parameters follow the VALUES order, with status as $18 and
    // PlainAuth as $19.
    conn.exec(
        QStringLiteral(
            "INSERT INTO emailuser (\"Userid\", \"SortID\", \"EmailAddr\", \"PassWord\", \"Dispname\", \"Sendname\", "
            "\"IsUse\", \"Status\", \"Ispop\", \"Popadd\", \"Popssl\", \"popPort\", \"popsslPort\", "
            "\"Imapadd\", \"Imapssl\", \"ImapPort\", \"ImapsslPort\", \"Smtpadd\", \"Smtpssl\", \"SmtpPort\", "
            "\"SmtpsslPort\", \"RecGB\", \"SendGB\", \"IsRecauot\", \"RcvTime\", \"DelMailDay\", \"Timeout\", \"PlainAuth\") "
            "VALUES ($1, $1, $2, $3, $4, NULL, 0, $18, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, "
            "0, 0, 1, 15, -1, 60, $19)"),
        {userid, address, EncryptStr(a.password), address.isEmpty() ? QString() : DispNameFromAddress(address), a.pop ? 1 : 0,
         // POP3 columns
         a.pop ? host : nullText, a.pop ? QVariant(tls) : QVariant(0),
         a.pop && !a.recvTls ? QVariant(recvPort) : nullInt, a.pop && a.recvTls ? QVariant(recvPort) : nullInt,
         // IMAP columns
         a.pop ? nullText : host, a.pop ? QVariant(0) : QVariant(tls),
         !a.pop && !a.recvTls ? QVariant(recvPort) : nullInt, !a.pop && a.recvTls ? QVariant(recvPort) : nullInt,
         // SMTP
         a.smtpHost, a.smtpTls ? 1 : 0, a.smtpTls ? nullInt : QVariant(smtpPort), a.smtpTls ? QVariant(smtpPort) : nullInt, status, a.plainAuth ? 1 : 0});
}

} // namespace mt::accounts
