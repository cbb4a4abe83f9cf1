#pragma once
// Plain text of an HTML page for searching.
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace mt::mime {

// The contents of all text nodes of the parsed document in document order, joined
// without separator (script, style and comments are not text).
QString extractHtmlText(const QString &html);

// The same by the full HTML parser, which builds the document tree first.
QString parseHtmlText(const QString &html);

// The same in one pass without a tree, for the pages that pass can read exactly;
// nothing where the parser is needed.
std::optional<QString> onePassHtmlText(QStringView html);

// The display page of a plain-text body: the text escaped inside <pre>, the charset
// label in a meta tag on a line of its own.
QString plainTextPage(const QString &text, const QString &label);

// Same result as extractHtmlText(plainTextPage(text, label)), without parsing: the
// frame is fixed, so only the HTML input rules applied to the text itself remain.
QString plainTextPageText(const QString &text, const QString &label);

} // namespace mt::mime
