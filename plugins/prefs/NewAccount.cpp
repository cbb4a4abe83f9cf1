#include "plugins/prefs/NewAccount.h"

#include "Public/uDesStr.h"
#include "Public/uQvunit.h"
#include "platform/db/Db.h"
#include "plugins/prefs/uUserAdd.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QVariant>

QString NewAccountDispname(const QString &address)
{
    const int at = address.indexOf(QLatin1Char('@'));
    QString local, domain;
    if (at > 0) {
        local = address.left(at);
        domain = address.mid(at + 1);
    }
    bool removed = false;
    for (const char *suffix : {".com.cn", ".net.cn", ".org.cn", ".gov.cn", ".edu.cn"}) {
        const QString s = QString::fromLatin1(suffix);
        if (domain.contains(s, Qt::CaseInsensitive)) {
            domain.remove(s, Qt::CaseInsensitive);
            removed = true;
        }
    }
    if (!removed) {
        const int dot = domain.lastIndexOf(QLatin1Char('.'));
        domain = dot < 0 ? QString() : domain.left(dot);
    }
    return domain + QLatin1Char('(') + local + QLatin1Char(')');
}

qint64 NewAccountId(mt::db::Connection &conn)
{
    const mt::db::Result r = conn.exec(QStringLiteral("SELECT nextval('mtid_mailuser_seq'::regclass) as mailuserid;"));
    return r.rowCount() > 0 ? r.toInt(0, QStringLiteral("mailuserid")) : 0;
}

void AppendWizardAccount(mt::db::Connection &conn, const TFUserAdd &w, qint64 userid, int status)
{
    const QString address = TrimText(w.EdtUser->text());
    const bool pop = w.EmailType() == TFUserAdd::TypePop;
    const bool recvTls = w.chkPopSSL->isChecked();
    const bool smtpTls = w.chkSmtpSSL->isChecked();
    auto port = [](const QLineEdit *e) {
        bool ok = false;
        const int p = TrimText(e->text()).toInt(&ok);
        return ok ? p : 0;
    };
    const QVariant none;
    const QVariant recvPort = port(w.EdtpopPort);
    const QVariant recvHost = TrimText(w.EdtPOP->text());
    // The host and ports of the receiving type not chosen, and the port column of the TLS
    // mode not chosen, stay NULL.
    conn.exec(QStringLiteral(
                  "INSERT INTO emailuser (\"Userid\", \"SortID\", \"EmailAddr\", \"PassWord\", \"Dispname\", \"Ispop\", "
                  "\"Popadd\", \"Popssl\", \"popPort\", \"popsslPort\", \"Imapadd\", \"Imapssl\", \"ImapPort\", \"ImapsslPort\", "
                  "\"Smtpadd\", \"Smtpssl\", \"SmtpPort\", \"SmtpsslPort\", \"RecGB\", \"SendGB\", \"IsRecauot\", \"RcvTime\", "
                  "\"DelMailDay\", \"IsUse\", \"Status\", \"Timeout\") "
                  "VALUES ($1, $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, 0, 0, 1, 15, -1, 0, $18, 60)"),
              {userid, address, EncryptStr(w.EdtPwd->text()), NewAccountDispname(address), pop ? 1 : 0,
               pop ? recvHost : none, pop && recvTls ? 1 : 0, pop && !recvTls ? recvPort : none,
               pop && recvTls ? recvPort : none,
               !pop ? recvHost : none, !pop && recvTls ? 1 : 0, !pop && !recvTls ? recvPort : none,
               !pop && recvTls ? recvPort : none,
               TrimText(w.EdtSmtp->text()), smtpTls ? 1 : 0, !smtpTls ? QVariant(port(w.EdtSmtpPort)) : none,
               smtpTls ? QVariant(port(w.EdtSmtpPort)) : none, status});
}
