#pragma once
// Plain text of an HTML page for searching.
#include <QString>
#include <QStringList>

namespace mt::mime {

// The contents of all text nodes of the parsed document in document order, joined
// without separator (script, style and comments are not text).
QString extractHtmlText(const QString &html);

} // namespace mt::mime
