#include "Public/mime/HtmlText.h"

#include <gumbo.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace mt::mime {

namespace {

// The parser makes many small allocations and frees them one by one at the end; taking
// them from blocks that go all at once when the text is out costs a fraction of that.
class ParseArena
{
public:
    static void *allocate(void *self, size_t n) { return static_cast<ParseArena *>(self)->take(n); }
    static void release(void *, void *) {}

private:
    static constexpr size_t kBlock = 64 * 1024;
    void *take(size_t n)
    {
        n = (n + 15) & ~size_t(15);
        // A large piece gets a block of its own; the current block stays in use.
        if (n > kBlock / 4)
            return newBlock(n);
        if (n > m_left) {
            m_next = newBlock(kBlock);
            m_left = kBlock;
        }
        char *p = m_next;
        m_next += n;
        m_left -= n;
        return p;
    }
    char *newBlock(size_t size)
    {
        char *p = static_cast<char *>(std::malloc(size));
        if (!p)
            std::abort();  // as the parser's own allocator does: it cannot go on without memory
        m_blocks.emplace_back(p);
        return p;
    }
    struct Free
    {
        void operator()(char *p) const { std::free(p); }
    };
    std::vector<std::unique_ptr<char, Free>> m_blocks;
    char *m_next = nullptr;
    size_t m_left = 0;
};

} // namespace

QString extractHtmlText(const QString &html)
{
    const QByteArray utf8 = html.toUtf8();
    // The arena keeps what the parser frees until the end, so a huge page takes the
    // parser's own allocator instead.
    const bool useArena = utf8.size() <= 4 * 1024 * 1024;
    ParseArena arena;
    GumboOptions options = kGumboDefaultOptions;
    if (useArena) {
        options.allocator = &ParseArena::allocate;
        options.deallocator = &ParseArena::release;
        options.userdata = &arena;
    }
    GumboOutput *out = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    if (!out)
        return {};
    QByteArray text;
    text.reserve(utf8.size());
    // Iterative walk: hostile pages nest deeper than any stack should.
    QList<const GumboNode *> stack{out->root};
    while (!stack.isEmpty()) {
        const GumboNode *n = stack.takeLast();
        switch (n->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            text += n->v.text.text;
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
        case GUMBO_NODE_DOCUMENT: {
            if (n->type == GUMBO_NODE_ELEMENT
                && (n->v.element.tag == GUMBO_TAG_SCRIPT || n->v.element.tag == GUMBO_TAG_STYLE))
                break;
            const GumboVector &kids = n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
            for (int i = int(kids.length) - 1; i >= 0; --i)
                stack << static_cast<const GumboNode *>(kids.data[i]);
            break;
        }
        default:
            break;
        }
    }
    if (!useArena)
        gumbo_destroy_output(&options, out);
    return QString::fromUtf8(text);
}

QString plainTextPage(const QString &text, const QString &label)
{
    // One pass: three chained replace() calls each scan and copy the whole body.
    QString out;
    out.reserve(text.size() + text.size() / 8 + label.size() + 64);
    out += QLatin1String("<html> <meta charset=");
    out += label;
    out += QLatin1String(">\r\n<body> <pre>");
    for (QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    out += QLatin1String("</pre></body></html>");
    return out;
}

namespace {

// Code points the HTML input rules replace with U+FFFD.
bool isForbiddenCodePoint(char32_t c)
{
    return (c >= 0x1 && c <= 0x8) || c == 0xB || (c >= 0xE && c <= 0x1F) || (c >= 0x7F && c <= 0x9F)
        || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFF) == 0xFFFE || (c & 0xFFFF) == 0xFFFF;
}

bool isPlainLabel(const QString &label)
{
    for (QChar c : label) {
        const ushort u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_'
              || u == '.' || u == ':'))
            return false;
    }
    return true;
}

} // namespace

QString plainTextPageText(const QString &text, const QString &label)
{
    // Anything the fixed frame does not cover goes through the parser.
    if (!isPlainLabel(label))
        return extractHtmlText(plainTextPage(text, label));
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return extractHtmlText(plainTextPage(text, label));
    }
    // The frame yields the line break after the meta tag (head) and the blank before
    // <pre> (body); the entities decode back to the text; a line feed right after <pre>
    // is dropped, CR LF and CR become LF, NUL is dropped and forbidden code points
    // become U+FFFD.
    QString out;
    out.reserve(n + 2);
    out += QLatin1String("\n ");
    bool first = true;
    for (qsizetype i = 0; i < n; ++i) {
        char32_t cp = text.at(i).unicode();
        if (QChar::isHighSurrogate(cp) && i + 1 < n) {
            cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (cp == '\r') {
            if (i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            cp = '\n';
        }
        const bool atStart = first;
        first = false;
        if (cp == 0)
            continue;
        if (cp == '\n' && atStart)
            continue;
        if (isForbiddenCodePoint(cp))
            cp = 0xFFFD;
        if (cp > 0xFFFF) {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
        } else
            out += QChar(char16_t(cp));
    }
    return out;
}

} // namespace mt::mime
