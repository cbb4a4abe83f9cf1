/*
 * Turns other modules' text into ids and notice values, and writes JSON with non-ASCII escaped, as
 * HelmNotices and HelmSearch use them.
 */
#include "plugins/helm/HelmText.h"

namespace helm {

qint64 PositiveId(const QString &text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    return ok && v > 0 ? v : 0;
}

QString AsciiJson(const QJsonObject &o, QJsonDocument::JsonFormat format)
{
    const QString text = QString::fromUtf8(QJsonDocument(o).toJson(format));
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out;
}

QString Text(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toVariant().toString();
}

} // namespace helm
