#include "Public/mime/HtmlText.h"

#include <gumbo.h>

namespace mt::mime {

QString extractHtmlText(const QString &html)
{
    const QByteArray utf8 = html.toUtf8();
    GumboOutput *out = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
    if (!out)
        return {};
    QByteArray text;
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
    gumbo_destroy_output(&kGumboDefaultOptions, out);
    return QString::fromUtf8(text);
}

} // namespace mt::mime
