#pragma once
// Text the workspace takes from and hands to the other modules: ids read from it, the
// members of a new-mail notice, and the ASCII-only JSON their readers expect.
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace helm {

// A positive mail or account id, or 0.
qint64 PositiveId(const QString &text);

// JSON text with every non-ASCII character written as \uXXXX, as the other modules'
// readers and writers of these texts do.
QString AsciiJson(const QJsonObject &o, QJsonDocument::JsonFormat format);

// A member of a notice as text, whether written as a string or a number.
QString Text(const QJsonObject &o, const char *key);

} // namespace helm
