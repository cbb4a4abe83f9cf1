// GMime first: glib headers use "signals" as a name, which Qt defines as a macro.
#include <gmime/gmime.h>
#include <unistd.h>

#include "Public/compose/MimeBuilder.h"

#include "Public/mime/AddressList.h"
#include "Public/mime/MailMessage.h"
#include "Public/core/uQvunit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSysInfo>
#include <QUuid>

namespace mt::compose {

namespace {

// Owns one GObject reference.
template <class T>
struct GRef
{
    T *p = nullptr;
    // Takes over the reference the caller holds. Assigning p later does the same for an empty
    // holder. Copying is deleted, so each reference is dropped once.
    explicit GRef(T *o = nullptr) : p(o) {}
    ~GRef()
    {
        if (p)
            g_object_unref(p);
    }
    GRef(const GRef &) = delete;
    GRef &operator=(const GRef &) = delete;
    T *get() const { return p; }
};

const char *const kUtf8 = "UTF-8";

// Keeps only the ASCII letters, digits, dots and hyphens of the machine name, then trims leading
// dots and hyphens and trailing dots. For example, "my_pc.lan." becomes "mypc.lan". An empty
// result falls back to localhost.localdomain.
QString hostForIds()
{
    QString host;
    for (const QChar c : QSysInfo::machineHostName()) {
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-')
            host += c;
    }
    while (host.startsWith(u'.') || host.startsWith(u'-'))
        host.remove(0, 1);
    while (host.endsWith(u'.'))
        host.chop(1);
    return host.isEmpty() ? QStringLiteral("localhost.localdomain") : host;
}

// Header texts never carry a line break of their own: it would start a new header.
QByteArray headerText(const QString &s)
{
    QString t = s;
    t.replace(u'\r', u' ').replace(u'\n', u' ');
    // Trimmed after the replace, so a break at either end leaves no stray blank.
    return t.trimmed().toUtf8();
}

void addMailbox(InternetAddressList *list, const QString &displayName, const QString &email)
{
    const QByteArray name = headerText(displayName);
    const QByteArray addr = headerText(email);
    // A mailbox without an address is dropped; a name alone adds nothing.
    if (addr.isEmpty())
        return;
    // An empty name is passed as null, so the mailbox is written as a bare address.
    InternetAddress *ia = internet_address_mailbox_new(name.isEmpty() ? nullptr : name.constData(), addr.constData());
    internet_address_set_charset(ia, kUtf8);
    internet_address_list_add(list, ia);
    g_object_unref(ia);
}

void addAddresses(InternetAddressList *list, const QString &text)
{
    for (const MailAddress &a : ParseAddressList(text))
        addMailbox(list, a.name, a.email);
}

// A part holding bytes, base64 encoded.
GMimePart *newPart(const QByteArray &type, const QByteArray &subtype, const QByteArray &bytes)
{
    // The caller owns the returned part. The stream and wrapper holders release their own
    // references when this function returns.
    GMimePart *part = g_mime_part_new_with_type(type.constData(), subtype.constData());
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size())));
    GRef<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, content.get());
    // The content is handed over unencoded; the base64 set here is the encoding used when the part
    // is written.
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    return part;
}

// The page's own charset declarations (<meta charset=...> and the http-equiv content type)
// made to name UTF-8, the charset of the part it goes out in: a quoted mail brings its own,
// and a reader that trusts the page over the part would show the text garbled.
QString declareUtf8(const QString &html)
{
    static const QRegularExpression meta(QStringLiteral("<meta\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    // Group 1 keeps "charset=", the blanks and any opening quote. The value runs up to a quote,
    // blank, ';', '/' or '>', and it is replaced. For example, content="text/html; charset=gb2312"
    // becomes charset=utf-8. Text outside meta elements is never touched.
    static const QRegularExpression charset(QStringLiteral("(\\bcharset\\s*=\\s*[\"']?)[^\"'\\s;/>]*"),
                                            QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype from = 0;
    for (auto it = meta.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(html).mid(from, m.capturedStart() - from);
        out += m.captured(0).replace(charset, QStringLiteral("\\1utf-8"));
        from = m.capturedEnd();
    }
    // With no meta element the input is returned unchanged.
    if (from == 0)
        return html;
    out += QStringView(html).mid(from);
    return out;
}

GMimePart *textPart(const QByteArray &subtype, const QString &text)
{
    // Only HTML has its declarations rewritten. Both subtypes go out as UTF-8 bytes, and the
    // charset parameter says so.
    GMimePart *part = newPart("text", subtype, (subtype == "html" ? declareUtf8(text) : text).toUtf8());
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", kUtf8);
    return part;
}

QByteArray readAll(const QString &path, QString *error)
{
    // Sets *error only on failure and leaves it as it was on success. Callers test it after each
    // call, so error must not be null.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return {};
    }
    return f.readAll();
}

QPair<QByteArray, QByteArray> splitType(const QString &mime)
{
    const qsizetype slash = mime.indexOf(u'/');
    // With no slash, or a slash first (as in "" or "/x"), the type falls back to
    // application/octet-stream; "image/png" gives {"image", "png"}.
    if (slash <= 0)
        return {QByteArrayLiteral("application"), QByteArrayLiteral("octet-stream")};
    return {mime.left(slash).toLatin1(), mime.mid(slash + 1).toLatin1()};
}

// The ids of a References text: separated by blanks, commas, semicolons and line breaks;
// a part in double quotes is one id. Each comes back in angle brackets.
QStringList referenceIds(const QString &text)
{
    QStringList ids;
    // A quoted run is one match even with blanks inside; other runs stop at blanks, commas,
    // semicolons or quotes. For example, a@b, "<c d>" gives <a@b> and <c d>.
    static const QRegularExpression re(QStringLiteral("\"[^\"]*\"|[^\\s,;\"]+"));
    for (auto it = re.globalMatch(text); it.hasNext();) {
        QString id = it.next().captured(0);
        if (id.startsWith(u'"'))
            id = id.mid(1, id.size() - 2).trimmed();
        if (id.isEmpty())
            continue;
        if (!id.startsWith(u'<'))
            id.prepend(u'<');
        if (!id.endsWith(u'>'))
            id.append(u'>');
        ids << id;
    }
    return ids;
}

} // namespace

QString NewMessageID()
{
    // Id128 gives 32 hex digits without braces or hyphens; they are upper-cased here.
    return QUuid::createUuid().toString(QUuid::Id128).toUpper() + u'@' + hostForIds();
}

MimeBuilt BuildMimeMessage(const MimeFields &f)
{
    mt::mime::ensureGMime();
    MimeBuilt out;
    // Any failure below throws into the catch, which returns ok false with no bytes. The GRef
    // holders release whatever was built.
    try {
        QString error;
        QMimeDatabase mimeDb;

        // Pictures: each distinct src gets one part, its references become cid: links.
        QString html = f.html;
        GRef<GMimeMultipart> related;
        if (!f.pictures.isEmpty()) {
            QList<GMimeObject *> pictureParts;
            for (const MimePicture &pic : f.pictures) {
                const QByteArray bytes = readAll(pic.filePath, &error);
                // A picture that cannot be read fails the whole message.
                if (!error.isEmpty())
                    throw std::runtime_error(error.toStdString());
                // The bytes decide: editor pictures carry ".jpg" whatever they hold.
                QString type = mimeDb.mimeTypeForData(bytes).name();
                // When content sniffing gives no image type, the file name is consulted too; if
                // neither gives one, image/jpeg is used.
                if (!type.startsWith(QLatin1String("image/")))
                    type = mimeDb.mimeTypeForFileNameAndData(pic.filePath, bytes).name();
                const auto [major, minor] = splitType(type.startsWith(QLatin1String("image/")) ? type
                                                                                            : QStringLiteral("image/jpeg"));
                GMimePart *part = newPart(major, minor, bytes);
                // Unlike NewMessageID, the hex stays in lower case here; each picture gets a fresh
                // id.
                const QString cid = QUuid::createUuid().toString(QUuid::Id128) + u'@' + hostForIds();
                g_mime_object_set_content_id(GMIME_OBJECT(part), cid.toUtf8().constData());
                g_mime_object_set_disposition(GMIME_OBJECT(part), GMIME_DISPOSITION_INLINE);
                g_mime_part_set_filename(part, QFileInfo(pic.filePath).fileName().toUtf8().constData());
                pictureParts << GMIME_OBJECT(part);
                // Only the exact form src="..." with double quotes is rewritten, at every place it
                // occurs.
                html.replace(QStringLiteral("src=\"") + pic.srcText + u'"', QStringLiteral("src=\"cid:") + cid + u'"');
            }
            related.p = g_mime_multipart_new_with_subtype("related");
            // The type parameter names the root's type, which is the HTML part added first.
            g_mime_object_set_content_type_parameter(GMIME_OBJECT(related.get()), "type", "text/html");
            GRef<GMimePart> htmlPart(textPart("html", html));
            g_mime_multipart_add(related.get(), GMIME_OBJECT(htmlPart.get()));
            for (GMimeObject *p : pictureParts) {
                g_mime_multipart_add(related.get(), p);
                // The reference returned by newPart is released once the part has been added to
                // the multipart.
                g_object_unref(p);
            }
        }

        GMimeObject *body = nullptr;  // borrowed
        // Holds the plain HTML part only when there are no pictures. body always points into a
        // holder that lives until the message is written.
        GRef<GMimeObject> bodyHolder;
        if (related.get()) {
            body = GMIME_OBJECT(related.get());
        } else {
            bodyHolder.p = GMIME_OBJECT(textPart("html", html));
            body = bodyHolder.get();
        }
        GRef<GMimeMultipart> alternative;
        if (!f.text.isEmpty()) {
            alternative.p = g_mime_multipart_new_with_subtype("alternative");
            GRef<GMimePart> plain(textPart("plain", f.text));
            g_mime_multipart_add(alternative.get(), GMIME_OBJECT(plain.get()));
            // Plain text comes first and the HTML (or related) part last; in multipart/alternative
            // the last part is the preferred one.
            g_mime_multipart_add(alternative.get(), body);
            body = GMIME_OBJECT(alternative.get());
        }

        GRef<GMimeMultipart> mixed;
        if (!f.attachments.isEmpty()) {
            mixed.p = g_mime_multipart_new_with_subtype("mixed");
            g_mime_multipart_add(mixed.get(), body);
            for (const MimeAttachment &a : f.attachments) {
                QByteArray bytes = a.data;
                // Given data wins; the file is read only when data is empty, so an attachment with
                // no data and no path goes out empty.
                if (bytes.isEmpty() && !a.filePath.isEmpty()) {
                    bytes = readAll(a.filePath, &error);
                    if (!error.isEmpty())
                        throw std::runtime_error(error.toStdString());
                }
                const QString name = a.fileName.isEmpty() ? QFileInfo(a.filePath).fileName() : a.fileName;
                const QString type =
                    a.contentType.isEmpty() ? mimeDb.mimeTypeForFileNameAndData(name, bytes).name() : a.contentType;
                const auto [major, minor] = splitType(type);
                GRef<GMimePart> part(newPart(major, minor, bytes));
                g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
                g_mime_part_set_filename(part.get(), headerText(name).constData());
                g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
            }
            body = GMIME_OBJECT(mixed.get());
        }

        GRef<GMimeMessage> msg(g_mime_message_new(TRUE));
        GMimeObject *m = GMIME_OBJECT(msg.get());
        addAddresses(g_mime_message_get_from(msg.get()), f.from);
        addAddresses(g_mime_message_get_reply_to(msg.get()), f.replyTo);
        addAddresses(g_mime_message_get_addresses(msg.get(), GMIME_ADDRESS_TYPE_TO), f.to);
        // Added after the parsed To text, one mailbox each, with the name never split.
        for (const auto &[name, address] : f.toMailboxes)
            addMailbox(g_mime_message_get_addresses(msg.get(), GMIME_ADDRESS_TYPE_TO), name, address);
        addAddresses(g_mime_message_get_addresses(msg.get(), GMIME_ADDRESS_TYPE_CC), f.cc);
        addAddresses(g_mime_message_get_addresses(msg.get(), GMIME_ADDRESS_TYPE_BCC), f.bcc);
        g_mime_message_set_subject(msg.get(), headerText(f.subject).constData(), kUtf8);

        const QDateTime when = f.date.isValid() ? f.date : QDateTime::currentDateTime();
        // The offset comes from the Qt value, so the Date header keeps the sender's zone; seconds
        // are the finest unit written.
        GTimeZone *tz = g_time_zone_new_offset(when.offsetFromUtc());
        GDateTime *gdt = g_date_time_new(tz, when.date().year(), when.date().month(), when.date().day(),
                                         when.time().hour(), when.time().minute(), when.time().second());
        g_mime_message_set_date(msg.get(), gdt);
        g_date_time_unref(gdt);
        g_time_zone_unref(tz);

        out.messageId = f.messageId.isEmpty() ? NewMessageID() : f.messageId;
        // A bracketed id from the caller is kept bare, so MimeBuilt.messageId never carries
        // brackets.
        if (out.messageId.startsWith(u'<') && out.messageId.endsWith(u'>'))
            out.messageId = out.messageId.mid(1, out.messageId.size() - 2);
        g_mime_message_set_message_id(msg.get(), headerText(out.messageId).constData());

        const QStringList refs = referenceIds(f.references);
        if (!refs.isEmpty())
            g_mime_object_set_header(m, "References", refs.join(u' ').toUtf8().constData(), nullptr);
        const QStringList inReplyTo = referenceIds(f.inReplyTo);
        if (!inReplyTo.isEmpty())
            g_mime_object_set_header(m, "In-Reply-To", inReplyTo.first().toUtf8().constData(), nullptr);

        // Both forms: readers differ in which one they look at.
        static const char *const xPriority[] = {"5", "3", "1"};
        static const char *const importance[] = {"Low", "Normal", "High"};
        // Out-of-range priorities are clamped: 7 gives 2 (X-Priority 1, High), and -1 gives 0
        // (X-Priority 5, Low).
        const int pri = qBound(0, f.priority, 2);
        g_mime_object_set_header(m, "X-Priority", xPriority[pri], nullptr);
        g_mime_object_set_header(m, "Importance", importance[pri], nullptr);

        // A text of blanks only asks for no receipt.
        if (!TrimText(f.readReceiptTo).isEmpty()) {
            GRef<InternetAddressList> dnt(internet_address_list_new());
            addAddresses(dnt.get(), f.readReceiptTo);
            // Unencoded and quoted as an address list; the header writer encodes it.
            char *text = internet_address_list_to_string(dnt.get(), nullptr, FALSE);
            // Nothing is written when no address survived parsing.
            if (text && *text)
                g_mime_object_set_header(m, "Disposition-Notification-To", text, kUtf8);
            g_free(text);
        }
        for (const auto &[name, value] : f.extraHeaders)
            g_mime_object_set_header(m, name.constData(), headerText(value).constData(), kUtf8);

        g_mime_message_set_mime_part(msg.get(), body);

        GMimeFormatOptions *options = g_mime_format_options_new();
        // CRLF line ends for mail transport. RFC 2231 is used for long or non-ASCII parameter
        // values such as file names.
        g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
        g_mime_format_options_set_param_encoding_method(options, GMIME_PARAM_ENCODING_METHOD_RFC2231);
        GRef<GMimeStream> mem(g_mime_stream_mem_new());
        const gssize written = g_mime_object_write_to_stream(m, options, mem.get());
        g_mime_format_options_free(options);
        if (written < 0)
            throw std::runtime_error("the message could not be written");
        GByteArray *arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
        // The byte array belongs to the stream, so it is copied out before mem releases it.
        out.bytes = QByteArray(reinterpret_cast<const char *>(arr->data), qsizetype(arr->len));
        out.ok = true;
    } catch (const std::exception &e) {
        out.ok = false;
        out.error = QString::fromUtf8(e.what());
        out.bytes.clear();
    }
    return out;
}

bool WriteFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    DirCreate(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        // Discards the temporary file, so the path keeps whatever it held before.
        f.cancelWriting();
        return false;
    }
    // QSaveFile flushes and renames; fsync keeps the renamed file's bytes across a crash.
    f.flush();
    ::fsync(f.handle());
    if (!f.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

QString MailDateFolder(const QDate &date) { return date.toString(QStringLiteral("Mdd")); }

QString NewSaveMailPath(int senderId)
{
    // Each call takes a new plain GUID as the file name, under today's date folder.
    return GetMailFilePath(QString::number(senderId), MailDateFolder(QDate::currentDate()), NewGuidPlain());
}

} // namespace mt::compose
