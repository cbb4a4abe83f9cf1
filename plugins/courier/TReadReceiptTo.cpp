#include "plugins/courier/TReadReceiptTo.h"

#include "Public/AddressList.h"
#include "Public/MailServers.h"
#include "Public/mime/MailMessage.h"
#include "Public/store/Rules.h"
#include "Public/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/mail/SmtpClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <gmime/gmime.h>
#include <memory>
#include <optional>

namespace mt::courier {

namespace {

template <class T> struct GUnref
{
    void operator()(T *p) const { if (p) g_object_unref(p); }
};
template <class T> using GPtr = std::unique_ptr<T, GUnref<T>>;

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
    mt::mime::ensureGMime();
    GPtr<GMimeMessage> msg(g_mime_message_new(TRUE));
    g_mime_message_add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_FROM, nullptr, from.toUtf8().constData());
    for (const MailAddress &a : ParseAddressList(to))
        if (a.email.contains(QLatin1Char('@')))
            g_mime_message_add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_TO,
                                       a.name.isEmpty() ? nullptr : a.name.toUtf8().constData(), a.email.toUtf8().constData());
    g_mime_message_set_subject(msg.get(), oneLine(QStringLiteral("Read: ") + subject).toUtf8().constData(), "utf-8");
    GDateTime *now = g_date_time_new_now_local();
    g_mime_message_set_date(msg.get(), now);
    g_date_time_unref(now);
    const QString domain = GetMailDomain(from);
    char *mid = g_mime_utils_generate_message_id(domain.isEmpty() ? "localhost" : domain.toUtf8().constData());
    g_mime_message_set_message_id(msg.get(), mid);
    g_free(mid);
    g_mime_object_set_header(GMIME_OBJECT(msg.get()), "X-Mailer", "TarvoVelmora", nullptr);

    GPtr<GMimeTextPart> part(g_mime_text_part_new_with_subtype("html"));
    g_mime_text_part_set_text(part.get(), html.toUtf8().constData());
    g_mime_text_part_set_charset(part.get(), "UTF-8");
    g_mime_part_set_content_encoding(GMIME_PART(part.get()), GMIME_CONTENT_ENCODING_BASE64);
    g_mime_message_set_mime_part(msg.get(), GMIME_OBJECT(part.get()));

    GMimeFormatOptions *opts = g_mime_format_options_clone(nullptr);
    g_mime_format_options_set_newline_format(opts, GMIME_NEWLINE_FORMAT_DOS);
    char *text = g_mime_object_to_string(GMIME_OBJECT(msg.get()), opts);
    g_mime_format_options_free(opts);
    QByteArray out(text);
    g_free(text);
    return out;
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
        conn.exec(QStringLiteral("UPDATE maction%1 SET mrepi = 0 WHERE \"MailID\" = $1").arg(*mid % 10), {*mid});
        return true;
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TReadReceiptTo.SendReadReceiptTo -- ") + Json + QStringLiteral(" -- ") + QString::fromUtf8(e.what()));
    }
    return false;
}
