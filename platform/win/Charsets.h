#pragma once
// The one place where a charset name becomes a decoder or an encoder. Our alias
// table comes first (every GB-family label is GB18030, hz-gb-2312 is HZ, code page
// 50227 is ISO-2022-CN, utf8 is UTF-8); everything else is ICU through Qt.
#include <QByteArray>
#include <QString>
#include <optional>

namespace mt::Charsets {

// ICU name for a charset label ("gb2312" -> "GB18030"); empty when neither the alias
// table nor ICU knows it. Labels are compared case-insensitively and trimmed.
QString canonicalName(const QString &label);
bool isKnown(const QString &label);

// Decodes bytes in the named charset; nullopt when the name is unknown.
std::optional<QString> decode(const QByteArray &bytes, const QString &label);
// Encodes text; nullopt when the name is unknown.
std::optional<QByteArray> encode(const QString &text, const QString &label);

// Local text files (INI, UID lists, memos, language files carried over from old
// installations): UTF-16 or UTF-8 byte-order mark, else valid UTF-8, else GB18030.
QString decodeLocalText(const QByteArray &bytes);
// True when the bytes are valid UTF-8 (no BOM needed).
bool isValidUtf8(const QByteArray &bytes);

} // namespace mt::Charsets
