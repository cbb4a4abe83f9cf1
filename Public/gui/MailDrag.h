#pragma once
// The drag payload of mail-list rows: the mail ids as decimal text, one per line, under a
// MIME type of our own, so only the folder trees take it.
#include <QList>
#include <QMimeData>
#include <QString>

namespace mt::gui {

inline const QString &MailIdsMimeType()
{
    static const QString type = QStringLiteral("application/x-mailtarvo-mailids");
    return type;
}

inline QMimeData *MailIdsMime(const QList<qint64> &ids)
{
    QByteArray text;
    for (qint64 id : ids)
        text += QByteArray::number(id) + '\n';
    auto *mime = new QMimeData;
    mime->setData(MailIdsMimeType(), text);
    return mime;
}

// The positive ids of a payload; empty when it is not ours.
inline QList<qint64> MailIdsFromMime(const QMimeData *mime)
{
    QList<qint64> ids;
    if (!mime || !mime->hasFormat(MailIdsMimeType()))
        return ids;
    for (const QByteArray &line : mime->data(MailIdsMimeType()).split('\n')) {
        bool ok = false;
        const qint64 id = line.trimmed().toLongLong(&ok);
        if (ok && id > 0)
            ids << id;
    }
    return ids;
}

} // namespace mt::gui
