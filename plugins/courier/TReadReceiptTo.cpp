#include "plugins/courier/TReadReceiptTo.h"

#include "Public/mime/AddressList.h"
#include "Public/accounts/MailServers.h"
#include "Public/compose/MimeBuilder.h"
#include "Public/store/Rules.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/mail/SmtpClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <optional>

namespace mt::courier {

namespace {

// A JSON id: decimal digits as a string or an integral number; nothing else.
std::optional<qint64> jsonId(const QJsonValue &v)
{
    qint64 id = 0;
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d < 0 || d != double(qint64(d)))
            return std::nullopt;
        return qint64(d);
    }
    const QString text = v.toString().trimmed();
    if (!v.isString() || text.isEmpty() || !mt::store::parseId(text, &id) || id < 0)
        return std::nullopt;
    return id;
}

QString oneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

} // namespace

QString ReceiptHtml(const QString &account, const QString &subject, const QDateTime &now)
{
    const QString a = account.toHtmlEscaped(), s = oneLine(subject).toHtmlEscaped();
    const QString at = DateTimeToText(now);
    const QStringList lines{
        QStringLiteral(" <html> "),
        QStringLiteral(" <head> "),
        QStringLiteral(" <meta charset=\"UTF-8\"> "),
        QStringLiteral(" <title></title> "),
        QStringLiteral(" </head> "),
        QStringLiteral(" <body> "),
        QStringLiteral(" This is a receipt for the mail you sent to:  ") + a,
        QStringLiteral(" <br> "),
        QStringLiteral(" The original subject is:  ") + s,
        QStringLiteral(" <br> "),
        QStringLiteral(" This receipt verifies that the message has been displayed on the recipient's computer at  ") + at,
        QStringLiteral(" <br><br><br> "),
        QStringLiteral(" 这是邮件回执，收件人: ") + a,
        QStringLiteral(" <br> "),
        QStringLiteral(" 原邮件主题:  ") + s,
        QStringLiteral(" <br> "),
        QStringLiteral(" 此回执表明收件人的电脑上曾显示过此邮件，显示时间:  ") + at,
        QStringLiteral(" </body> "),
        QStringLiteral(" </html> "),
    };
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

QByteArray ReceiptMessage(const QString &from, const QString &to, const QString &subject, const QString &html)
{
    mt::compose::MimeFields f;
    f.from = from;
    f.to = to;
    f.subject = QStringLiteral("Read: ") + oneLine(subject);
    f.html = html;
    f.extraHeaders = {{QByteArrayLiteral("X-Mailer"), QStringLiteral("TarvoVelmora")}};
    const mt::compose::MimeBuilt built = mt::compose::BuildMimeMessage(f);
    if (!built.ok)
        throw std::runtime_error(("the receipt could not be built: " + built.error).toStdString());
    return built.bytes;
}

} // namespace mt::courier

TReadReceiptTo::TReadReceiptTo()
{
    setObjectName(QStringLiteral("TReadReceiptTo"));
}

bool TReadReceiptTo::SendReadReceiptTo(const QString &Json)
{
    try {
        const QJsonObject o = QJsonDocument::fromJson(Json.toUtf8()).object();
        const QString to = o.value(QStringLiteral("to")).toString().trimmed();
        const QString subject = o.value(QStringLiteral("subject")).toString();
        const std::optional<qint64> popid = mt::courier::jsonId(o.value(QStringLiteral("popid")));
        const std::optional<qint64> mid = mt::courier::jsonId(o.value(QStringLiteral("mid")));
        if (!popid || !mid || to.isEmpty())
            throw std::runtime_error("the request lacks a valid to, popid or mid");
        MailServer server;
        if (!ReadMailServerById(*popid, server))
            return false;
        QStringList rcpts;
        for (const MailAddress &a : ParseAddressList(to))
            if (a.email.contains(QLatin1Char('@')))
                rcpts << a.email;
        if (rcpts.isEmpty())
            throw std::runtime_error("no address to send the receipt to");

        mt::mail::SmtpClient smtp;
        mt::mail::ServerSettings settings = SmtpSettings(server);
        // The caller waits: no single wait longer than the account's command limit.
        settings.timeoutMs = std::min(settings.timeoutMs, settings.deadlineMs > 0 ? settings.deadlineMs : 60000);
        smtp.setSettings(settings);
        smtp.open();
        const QString html = mt::courier::ReceiptHtml(server.EmailAddr, subject, QDateTime::currentDateTime());
        smtp.sendMail(server.EmailAddr, rcpts, mt::courier::ReceiptMessage(server.EmailAddr, to, subject, html));
        smtp.close();

        mt::db::Connection conn;
        conn.exec(QStringLiteral("UPDATE %1 SET mrepi = 0 WHERE \"MailID\" = $1").arg(mt::db::shardTable(QStringLiteral("maction"), *mid)),
                  {*mid});
        return true;
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TReadReceiptTo.SendReadReceiptTo -- ") + Json + QStringLiteral(" -- ") + QString::fromUtf8(e.what()));
    }
    return false;
}
