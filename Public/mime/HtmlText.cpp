/*
 * Extracts the readable text of an HTML page, mainly mail HTML, and builds or reads back a fixed
 * HTML frame around plain text. extractHtmlText first runs OnePassText, a single forward scan that
 * follows the HTML tokenizer and the tree rules that can move or drop text. OnePassText returns
 * nullopt as soon as it meets anything it does not model, and the page then goes to parseHtmlText.
 * parseHtmlText parses a UTF-8 copy with gumbo and joins the text nodes outside script and style
 * in document order, taking parser memory from ParseArena for pages up to 4 MiB. plainTextPage
 * escapes plain text into a preformatted page, and plainTextPageText computes the text that page
 * would yield without parsing it, falling back to the parser when the label or a lone surrogate
 * could change the result.
 */
#include "Public/mime/HtmlText.h"

#include <QScopedValueRollback>

#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mt::mime {

namespace {

// The parser makes many small allocations and frees them one by one at the end; taking
// them from blocks that go all at once when the text is out costs a fraction of that.
class ParseArena
{
public:
    // Static trampoline with the signature gumbo expects for its allocator; the userdata pointer
    // set in parseHtmlText is the arena itself.
    static void *allocate(void *self, size_t n) { return static_cast<ParseArena *>(self)->take(n); }
    // Frees nothing: every piece lives until the arena is destroyed and its blocks are freed
    // together by m_blocks.
    static void release(void *, void *) {}

private:
    // Blocks are 64 KiB; a piece over a quarter of that (16 KiB) gets a block of its own in
    // take().
    static constexpr size_t kBlock = 64 * 1024;
    void *take(size_t n)
    {
        // Rounds the size up to a multiple of 16, so every piece of a block starts 16 bytes after
        // the last one and keeps the block's alignment; for example 20 becomes 32 and 33 becomes
        // 48.
        n = (n + 15) & ~size_t(15);
        // A large piece gets a block of its own; the current block stays in use.
        if (n > kBlock / 4)
            return newBlock(n);
        // A piece that does not fit opens a fresh block; the remaining bytes of the old block are
        // never used again.
        if (n > m_left) {
            m_next = newBlock(kBlock);
            m_left = kBlock;
        }
        // Bump allocation: the piece is the current cursor, and the cursor and the remaining count
        // move on by the rounded size.
        char *p = m_next;
        m_next += n;
        m_left -= n;
        return p;
    }
    // Every block, shared or dedicated, is recorded in m_blocks so it is released when the arena
    // goes out of scope.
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
    // Owns all blocks; the Free deleter hands each back to std::free when the vector is destroyed.
    std::vector<std::unique_ptr<char, Free>> m_blocks;
    // Cursor into the current shared block and the bytes left in it; both start empty, so the
    // first small request opens a block.
    char *m_next = nullptr;
    size_t m_left = 0;
};

} // namespace

namespace {

// Named references of HTML 4 and their legacy forms without ';'. Any other name goes
// through the full parser, so this list only has to be right, not complete.
struct Entity
{
    // The name as it follows '&', with its ';' when written with one; the forms with and without
    // ';' are separate entries.
    std::u16string_view name;
    // The single code point the reference stands for.
    char32_t cp;
};
// Must stay sorted in code-unit order, with capitals before lower case ("AElig" before "aacute"),
// because findEntity binary-searches it.
constexpr Entity kEntities[] = {
    {u"AElig", 0xC6}, {u"AElig;", 0xC6}, {u"AMP", 0x26}, {u"AMP;", 0x26}, {u"Aacute", 0xC1}, {u"Aacute;", 0xC1},
    {u"Acirc", 0xC2}, {u"Acirc;", 0xC2}, {u"Agrave", 0xC0}, {u"Agrave;", 0xC0}, {u"Alpha;", 0x391}, {u"Aring", 0xC5},
    {u"Aring;", 0xC5}, {u"Atilde", 0xC3}, {u"Atilde;", 0xC3}, {u"Auml", 0xC4}, {u"Auml;", 0xC4}, {u"Beta;", 0x392},
    {u"COPY", 0xA9}, {u"COPY;", 0xA9}, {u"Ccedil", 0xC7}, {u"Ccedil;", 0xC7}, {u"Chi;", 0x3A7}, {u"Dagger;", 0x2021},
    {u"Delta;", 0x394}, {u"ETH", 0xD0}, {u"ETH;", 0xD0}, {u"Eacute", 0xC9}, {u"Eacute;", 0xC9}, {u"Ecirc", 0xCA},
    {u"Ecirc;", 0xCA}, {u"Egrave", 0xC8}, {u"Egrave;", 0xC8}, {u"Epsilon;", 0x395}, {u"Eta;", 0x397},
    {u"Euml", 0xCB}, {u"Euml;", 0xCB}, {u"GT", 0x3E}, {u"GT;", 0x3E}, {u"Gamma;", 0x393}, {u"Iacute", 0xCD},
    {u"Iacute;", 0xCD}, {u"Icirc", 0xCE}, {u"Icirc;", 0xCE}, {u"Igrave", 0xCC}, {u"Igrave;", 0xCC},
    {u"Iota;", 0x399}, {u"Iuml", 0xCF}, {u"Iuml;", 0xCF}, {u"Kappa;", 0x39A}, {u"LT", 0x3C}, {u"LT;", 0x3C},
    {u"Lambda;", 0x39B}, {u"Mu;", 0x39C}, {u"Ntilde", 0xD1}, {u"Ntilde;", 0xD1}, {u"Nu;", 0x39D}, {u"OElig;", 0x152},
    {u"Oacute", 0xD3}, {u"Oacute;", 0xD3}, {u"Ocirc", 0xD4}, {u"Ocirc;", 0xD4}, {u"Ograve", 0xD2},
    {u"Ograve;", 0xD2}, {u"Omega;", 0x3A9}, {u"Omicron;", 0x39F}, {u"Oslash", 0xD8}, {u"Oslash;", 0xD8},
    {u"Otilde", 0xD5}, {u"Otilde;", 0xD5}, {u"Ouml", 0xD6}, {u"Ouml;", 0xD6}, {u"Phi;", 0x3A6}, {u"Pi;", 0x3A0},
    {u"Prime;", 0x2033}, {u"Psi;", 0x3A8}, {u"QUOT", 0x22}, {u"QUOT;", 0x22}, {u"REG", 0xAE}, {u"REG;", 0xAE},
    {u"Rho;", 0x3A1}, {u"Scaron;", 0x160}, {u"Sigma;", 0x3A3}, {u"THORN", 0xDE}, {u"THORN;", 0xDE}, {u"Tau;", 0x3A4},
    {u"Theta;", 0x398}, {u"Uacute", 0xDA}, {u"Uacute;", 0xDA}, {u"Ucirc", 0xDB}, {u"Ucirc;", 0xDB},
    {u"Ugrave", 0xD9}, {u"Ugrave;", 0xD9}, {u"Upsilon;", 0x3A5}, {u"Uuml", 0xDC}, {u"Uuml;", 0xDC}, {u"Xi;", 0x39E},
    {u"Yacute", 0xDD}, {u"Yacute;", 0xDD}, {u"Yuml;", 0x178}, {u"Zeta;", 0x396}, {u"aacute", 0xE1},
    {u"aacute;", 0xE1}, {u"acirc", 0xE2}, {u"acirc;", 0xE2}, {u"acute", 0xB4}, {u"acute;", 0xB4}, {u"aelig", 0xE6},
    {u"aelig;", 0xE6}, {u"agrave", 0xE0}, {u"agrave;", 0xE0}, {u"alefsym;", 0x2135}, {u"alpha;", 0x3B1},
    {u"amp", 0x26}, {u"amp;", 0x26}, {u"and;", 0x2227}, {u"ang;", 0x2220}, {u"aring", 0xE5}, {u"aring;", 0xE5},
    {u"asymp;", 0x2248}, {u"atilde", 0xE3}, {u"atilde;", 0xE3}, {u"auml", 0xE4}, {u"auml;", 0xE4},
    {u"bdquo;", 0x201E}, {u"beta;", 0x3B2}, {u"brvbar", 0xA6}, {u"brvbar;", 0xA6}, {u"bull;", 0x2022},
    {u"cap;", 0x2229}, {u"ccedil", 0xE7}, {u"ccedil;", 0xE7}, {u"cedil", 0xB8}, {u"cedil;", 0xB8}, {u"cent", 0xA2},
    {u"cent;", 0xA2}, {u"chi;", 0x3C7}, {u"circ;", 0x2C6}, {u"clubs;", 0x2663}, {u"cong;", 0x2245}, {u"copy", 0xA9},
    {u"copy;", 0xA9}, {u"crarr;", 0x21B5}, {u"cup;", 0x222A}, {u"curren", 0xA4}, {u"curren;", 0xA4},
    {u"dArr;", 0x21D3}, {u"dagger;", 0x2020}, {u"darr;", 0x2193}, {u"deg", 0xB0}, {u"deg;", 0xB0},
    {u"delta;", 0x3B4}, {u"diams;", 0x2666}, {u"divide", 0xF7}, {u"divide;", 0xF7}, {u"eacute", 0xE9},
    {u"eacute;", 0xE9}, {u"ecirc", 0xEA}, {u"ecirc;", 0xEA}, {u"egrave", 0xE8}, {u"egrave;", 0xE8},
    {u"empty;", 0x2205}, {u"emsp;", 0x2003}, {u"ensp;", 0x2002}, {u"epsilon;", 0x3B5}, {u"equiv;", 0x2261},
    {u"eta;", 0x3B7}, {u"eth", 0xF0}, {u"eth;", 0xF0}, {u"euml", 0xEB}, {u"euml;", 0xEB}, {u"euro;", 0x20AC},
    {u"exist;", 0x2203}, {u"fnof;", 0x192}, {u"forall;", 0x2200}, {u"frac12", 0xBD}, {u"frac12;", 0xBD},
    {u"frac14", 0xBC}, {u"frac14;", 0xBC}, {u"frac34", 0xBE}, {u"frac34;", 0xBE}, {u"frasl;", 0x2044},
    {u"gamma;", 0x3B3}, {u"ge;", 0x2265}, {u"gt", 0x3E}, {u"gt;", 0x3E}, {u"hArr;", 0x21D4}, {u"harr;", 0x2194},
    {u"hearts;", 0x2665}, {u"hellip;", 0x2026}, {u"iacute", 0xED}, {u"iacute;", 0xED}, {u"icirc", 0xEE},
    {u"icirc;", 0xEE}, {u"iexcl", 0xA1}, {u"iexcl;", 0xA1}, {u"igrave", 0xEC}, {u"igrave;", 0xEC},
    {u"image;", 0x2111}, {u"infin;", 0x221E}, {u"int;", 0x222B}, {u"iota;", 0x3B9}, {u"iquest", 0xBF},
    {u"iquest;", 0xBF}, {u"isin;", 0x2208}, {u"iuml", 0xEF}, {u"iuml;", 0xEF}, {u"kappa;", 0x3BA},
    {u"lArr;", 0x21D0}, {u"lambda;", 0x3BB}, {u"lang;", 0x27E8}, {u"laquo", 0xAB}, {u"laquo;", 0xAB},
    {u"larr;", 0x2190}, {u"lceil;", 0x2308}, {u"ldquo;", 0x201C}, {u"le;", 0x2264}, {u"lfloor;", 0x230A},
    {u"lowast;", 0x2217}, {u"loz;", 0x25CA}, {u"lrm;", 0x200E}, {u"lsaquo;", 0x2039}, {u"lsquo;", 0x2018},
    {u"lt", 0x3C}, {u"lt;", 0x3C}, {u"macr", 0xAF}, {u"macr;", 0xAF}, {u"mdash;", 0x2014}, {u"micro", 0xB5},
    {u"micro;", 0xB5}, {u"middot", 0xB7}, {u"middot;", 0xB7}, {u"minus;", 0x2212}, {u"mu;", 0x3BC},
    {u"nabla;", 0x2207}, {u"nbsp", 0xA0}, {u"nbsp;", 0xA0}, {u"ndash;", 0x2013}, {u"ne;", 0x2260}, {u"ni;", 0x220B},
    {u"not", 0xAC}, {u"not;", 0xAC}, {u"notin;", 0x2209}, {u"nsub;", 0x2284}, {u"ntilde", 0xF1}, {u"ntilde;", 0xF1},
    {u"nu;", 0x3BD}, {u"oacute", 0xF3}, {u"oacute;", 0xF3}, {u"ocirc", 0xF4}, {u"ocirc;", 0xF4}, {u"oelig;", 0x153},
    {u"ograve", 0xF2}, {u"ograve;", 0xF2}, {u"oline;", 0x203E}, {u"omega;", 0x3C9}, {u"omicron;", 0x3BF},
    {u"oplus;", 0x2295}, {u"or;", 0x2228}, {u"ordf", 0xAA}, {u"ordf;", 0xAA}, {u"ordm", 0xBA}, {u"ordm;", 0xBA},
    {u"oslash", 0xF8}, {u"oslash;", 0xF8}, {u"otilde", 0xF5}, {u"otilde;", 0xF5}, {u"otimes;", 0x2297},
    {u"ouml", 0xF6}, {u"ouml;", 0xF6}, {u"para", 0xB6}, {u"para;", 0xB6}, {u"part;", 0x2202}, {u"permil;", 0x2030},
    {u"perp;", 0x22A5}, {u"phi;", 0x3C6}, {u"pi;", 0x3C0}, {u"piv;", 0x3D6}, {u"plusmn", 0xB1}, {u"plusmn;", 0xB1},
    {u"pound", 0xA3}, {u"pound;", 0xA3}, {u"prime;", 0x2032}, {u"prod;", 0x220F}, {u"prop;", 0x221D},
    {u"psi;", 0x3C8}, {u"quot", 0x22}, {u"quot;", 0x22}, {u"rArr;", 0x21D2}, {u"radic;", 0x221A}, {u"rang;", 0x27E9},
    {u"raquo", 0xBB}, {u"raquo;", 0xBB}, {u"rarr;", 0x2192}, {u"rceil;", 0x2309}, {u"rdquo;", 0x201D},
    {u"real;", 0x211C}, {u"reg", 0xAE}, {u"reg;", 0xAE}, {u"rfloor;", 0x230B}, {u"rho;", 0x3C1}, {u"rlm;", 0x200F},
    {u"rsaquo;", 0x203A}, {u"rsquo;", 0x2019}, {u"sbquo;", 0x201A}, {u"scaron;", 0x161}, {u"sdot;", 0x22C5},
    {u"sect", 0xA7}, {u"sect;", 0xA7}, {u"shy", 0xAD}, {u"shy;", 0xAD}, {u"sigma;", 0x3C3}, {u"sigmaf;", 0x3C2},
    {u"sim;", 0x223C}, {u"spades;", 0x2660}, {u"sub;", 0x2282}, {u"sube;", 0x2286}, {u"sum;", 0x2211},
    {u"sup1", 0xB9}, {u"sup1;", 0xB9}, {u"sup2", 0xB2}, {u"sup2;", 0xB2}, {u"sup3", 0xB3}, {u"sup3;", 0xB3},
    {u"sup;", 0x2283}, {u"supe;", 0x2287}, {u"szlig", 0xDF}, {u"szlig;", 0xDF}, {u"tau;", 0x3C4},
    {u"there4;", 0x2234}, {u"theta;", 0x3B8}, {u"thetasym;", 0x3D1}, {u"thinsp;", 0x2009}, {u"thorn", 0xFE},
    {u"thorn;", 0xFE}, {u"tilde;", 0x2DC}, {u"times", 0xD7}, {u"times;", 0xD7}, {u"trade;", 0x2122},
    {u"uArr;", 0x21D1}, {u"uacute", 0xFA}, {u"uacute;", 0xFA}, {u"uarr;", 0x2191}, {u"ucirc", 0xFB},
    {u"ucirc;", 0xFB}, {u"ugrave", 0xF9}, {u"ugrave;", 0xF9}, {u"uml", 0xA8}, {u"uml;", 0xA8}, {u"upsih;", 0x3D2},
    {u"upsilon;", 0x3C5}, {u"uuml", 0xFC}, {u"uuml;", 0xFC}, {u"weierp;", 0x2118}, {u"xi;", 0x3BE},
    {u"yacute", 0xFD}, {u"yacute;", 0xFD}, {u"yen", 0xA5}, {u"yen;", 0xA5}, {u"yuml", 0xFF}, {u"yuml;", 0xFF},
    {u"zeta;", 0x3B6}, {u"zwj;", 0x200D}, {u"zwnj;", 0x200C},

};

// Binary search for an exact name match; "amp;" and "amp" are found, while "ampx" is not, and no
// prefix of a longer name is tried.
const Entity *findEntity(std::u16string_view name)
{
    const auto *end = std::end(kEntities);
    const auto *it = std::lower_bound(std::begin(kEntities), end, name,
                                      [](const Entity &e, std::u16string_view n) { return e.name < n; });
    return it != end && it->name == name ? it : nullptr;
}

// What numeric references to 0x80..0x9F stand for (the windows-1252 reading).
constexpr char16_t kC1Replacement[32] = {
    0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021, 0x2C6,  0x2030, 0x160,
    0x2039, 0x152,  0x8D,   0x17D,  0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178,
};

// Tags that matter to where text lands or how it is read.
enum class Tag : quint8 {
    // Other stands for every name absent from tagOf's table, including names with digits or
    // non-letters such as "h1", or names longer than ten letters.
    Other, Html, Head, Body, Table, Caption, Colgroup, Col, Tbody, Thead, Tfoot, Tr, Td, Th,
    Style, Script, Title, Textarea, RawText, Noframes, Pre, P, Br,
    HeadVoid,     // elements of the head without content
    Unsupported,  // content or tree rules this reader does not follow
};

// Maps a lowercase tag name to its Tag by binary search; an unknown name gives Tag::Other.
Tag tagOf(std::u16string_view n)
{
    struct Name
    {
        std::u16string_view name;
        Tag tag;
    };
    // Sorted by name for lower_bound. Several names share one Tag (iframe, noembed and xmp read as
    // RawText; listing reads as Pre), so startTag treats them alike, but still matches the end tag
    // by the name as read.
    static constexpr Name kNames[] = {
        {u"base", Tag::HeadVoid},     {u"basefont", Tag::HeadVoid}, {u"bgsound", Tag::HeadVoid},
        {u"body", Tag::Body},         {u"br", Tag::Br},          {u"caption", Tag::Caption},
        {u"col", Tag::Col},           {u"colgroup", Tag::Colgroup}, {u"command", Tag::HeadVoid}, {u"frame", Tag::Unsupported},
        {u"frameset", Tag::Unsupported}, {u"head", Tag::Head},   {u"html", Tag::Html},
        {u"iframe", Tag::RawText},    {u"isindex", Tag::Unsupported}, {u"link", Tag::HeadVoid},
        {u"listing", Tag::Pre},       {u"math", Tag::Unsupported}, {u"meta", Tag::HeadVoid},
        {u"noembed", Tag::RawText},   {u"noframes", Tag::Noframes},
        {u"noscript", Tag::Unsupported}, {u"p", Tag::P},         {u"plaintext", Tag::Unsupported},
        {u"pre", Tag::Pre},           {u"script", Tag::Script},  {u"select", Tag::Unsupported},
        {u"style", Tag::Style},       {u"svg", Tag::Unsupported}, {u"table", Tag::Table},
        {u"tbody", Tag::Tbody},       {u"td", Tag::Td},          {u"template", Tag::Unsupported},
        {u"textarea", Tag::Textarea}, {u"tfoot", Tag::Tfoot},    {u"th", Tag::Th},
        {u"thead", Tag::Thead},       {u"title", Tag::Title},    {u"tr", Tag::Tr},
        {u"xmp", Tag::RawText},
    };
    const auto *end = std::end(kNames);
    const auto *it =
        std::lower_bound(std::begin(kNames), end, n, [](const Name &e, std::u16string_view k) { return e.name < k; });
    return it != end && it->name == n ? it->tag : Tag::Other;
}

// OR with 0x20 folds ASCII capitals onto lower case: 'A' (0x41) becomes 0x61. Characters that are
// not letters land outside 'a'..'z' either way.
constexpr bool isAsciiAlpha(char16_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool isAsciiAlnum(char16_t c) { return isAsciiAlpha(c) || (c >= '0' && c <= '9'); }
// Space characters of the tokenizer; a CR never gets here as such (it reads as LF).
constexpr bool isSpace(char16_t c) { return c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r'; }

// Code units that stand for themselves in text: not CR, NUL, a surrogate, or a code point
// the input rules replace.
constexpr bool isTextUnit(char16_t c)
{
    // Below 0x80, printable ASCII other than DEL passes, plus tab, LF and FF; CR, NUL and the
    // other controls go to special().
    if (c < 0x80)
        return c >= 0x20 ? c != 0x7F : c == '\t' || c == '\n' || c == '\f';
    // The C1 controls 0x80..0x9F never stand for themselves.
    if (c < 0xA0)
        return false;
    // Everything from 0xA0 to just below the surrogates is ordinary text.
    if (c < 0xD800)
        return true;
    // Excludes surrogates (paired ones are handled in special()), the non-characters
    // 0xFDD0..0xFDEF, and 0xFFFE/0xFFFF; for example 0xFDE0 is not text, while 0xFFFD is.
    return (c >= 0xE000 && c < 0xFDD0) || (c >= 0xFDF0 && c <= 0xFFFD);
}

// Code units that a run of markup text can simply be copied over.
constexpr bool isPlain(char16_t c) { return c != '<' && c != '&' && isTextUnit(c); }

// The text of a page in one pass over it, for pages built from the common parts of mail
// HTML. It follows the tokenizer exactly and the tree rules as far as they can move or
// drop text: nothing before the document starts, tables (text there would be moved out
// of the table), the line feed after <pre>. Whatever else could change the text (foreign
// content, <select>, framesets, rare references) gives up, and the caller parses.
class OnePassText
{
public:
    // Keeps a raw pointer into the caller's string, so the viewed text must outlive this object.
    // Half the input length plus 16 is only a first capacity guess for the output.
    explicit OnePassText(QStringView in) : m_s(in.utf16()), m_n(in.size()) { m_out.reserve(m_n / 2 + 16); }

    // Gives the page's text, or nullopt when any step gave up. It moves m_out out, so it is called
    // once per object.
    std::optional<QString> run()
    {
        if (!data())
            return std::nullopt;
        // The parser's text goes through UTF-8, whose decoder takes a leading U+FEFF for a
        // byte-order mark.
        if (m_out.startsWith(QChar(0xFEFF)))
            m_out.remove(0, 1);
        return std::move(m_out);
    }

private:
    // One level of open table structure; m_frames holds them with the innermost last.
    enum class Frame : quint8 { Table, Tbody, Thead, Tfoot, Row, Td, Th, Caption, Colgroup };
    // Data decodes references and drops NUL; RcData decodes references and turns NUL into U+FFFD;
    // RawText also turns NUL into U+FFFD but copies '&' as it stands.
    enum class Text : quint8 { Data, RcData, RawText };
    // Where the tree is: space before the head is no text; after </head> it goes between
    // head and body, so head content that follows it would come first.
    enum class Phase : quint8 { Before, Head, AfterHead, Body };

    // True where the parser would move non-space text out in front of the table: the innermost
    // frame is a table, section, row or column group, and not a cell or caption.
    bool inTableContext() const
    {
        if (m_frames.empty())
            return false;
        const Frame f = m_frames.back();
        return f != Frame::Td && f != Frame::Th && f != Frame::Caption;
    }
    bool topIs(Frame f) const { return !m_frames.empty() && m_frames.back() == f; }
    static bool isSection(Frame f) { return f == Frame::Tbody || f == Frame::Thead || f == Frame::Tfoot; }
    // Anything other than Tbody or Thead maps to Tfoot, so callers pass only section tags.
    static Frame sectionOf(Tag t) { return t == Tag::Tbody ? Frame::Tbody : t == Tag::Thead ? Frame::Thead : Frame::Tfoot; }
    static bool isSectionTag(Tag t) { return t == Tag::Tbody || t == Tag::Thead || t == Tag::Tfoot; }
    // Start tags that close an open cell or caption, or that build table structure.
    static bool isTablePart(Tag t)
    {
        return t == Tag::Caption || t == Tag::Colgroup || t == Tag::Col || isSectionTag(t) || t == Tag::Tr
            || t == Tag::Td || t == Tag::Th;
    }
    // End tags that the table modes drop without a trace.
    static bool isIgnoredInTable(Tag t)
    {
        return t == Tag::Body || t == Tag::Caption || t == Tag::Col || t == Tag::Colgroup || t == Tag::Html
            || isSectionTag(t) || t == Tag::Td || t == Tag::Th || t == Tag::Tr;
    }

    // Characters as the tree receives them: dropped before the document starts if space,
    // never allowed where a table would move them.
    bool put(const char16_t *p, qsizetype len)
    {
        if (len == 0)
            return true;
        // Only the first character after <pre>, <listing> or <textarea> can be the dropped line
        // feed; the flag is cleared whether or not it matched.
        if (m_skipLf) {
            m_skipLf = false;
            if (*p == '\n') {
                ++p;
                --len;
            }
        }
        // Outside element text and before the body, leading space is handled by phase. Before the
        // document starts it is dropped: "  x" puts just "x" and moves to Body. In the head it is
        // kept. After </head> it is kept but noted in m_afterHeadSpace. Any non-space character
        // starts the body.
        if (m_phase != Phase::Body && !m_inElement) {
            qsizetype k = 0;
            while (k < len && isSpace(p[k]))
                ++k;
            if (m_phase == Phase::Before) {
                p += k;
                len -= k;
                k = 0;
            } else if (k > 0 && m_phase == Phase::AfterHead)
                m_afterHeadSpace = true;
            if (k < len)
                m_phase = Phase::Body;
            if (len == 0)
                return true;
        }
        // Inside table structure only whitespace may be written; any other character gives up,
        // since the parser would move it before the table.
        if (inTableContext()) {
            for (qsizetype k = 0; k < len; ++k)
                if (!isSpace(p[k]))
                    return false;
        }
        m_out.append(reinterpret_cast<const QChar *>(p), len);
        return true;
    }
    bool put(char16_t c) { return put(&c, 1); }
    // Code points above the BMP become a surrogate pair; for example U+1F600 is written as D83D
    // DE00.
    bool putCodePoint(char32_t cp)
    {
        if (cp < 0x10000)
            return put(char16_t(cp));
        const char16_t pair[2] = {QChar::highSurrogate(cp), QChar::lowSurrogate(cp)};
        return put(pair, 2);
    }

    // A code unit that is not plain text at m_i, other than '<' and '&'.
    bool special(Text mode)
    {
        const char16_t c = m_s[m_i];
        // A CR LF pair or a lone CR both become one LF, as the input stream rules require.
        if (c == '\r') {
            m_i += (m_i + 1 < m_n && m_s[m_i + 1] == '\n') ? 2 : 1;
            return put(u'\n');
        }
        // NUL in RCDATA or RAWTEXT is U+FFFD. In data the tree drops it, yet it still ends the
        // line-feed skip and starts the body, and inside table structure it gives up.
        if (c == 0) {
            ++m_i;
            if (mode != Text::Data)
                return put(u'\xFFFD');
            // The tree drops it, but it still counts as the token after <pre>, and as text.
            if (inTableContext())
                return false;
            m_skipLf = false;
            m_phase = Phase::Body;
            return true;
        }
        // A paired surrogate is copied as it stands, unless its code point ends in FFFE or FFFF
        // (for example U+1FFFE), which reads as U+FFFD. A high surrogate without its low half
        // gives up.
        if (QChar::isHighSurrogate(c)) {
            if (m_i + 1 >= m_n || !QChar::isLowSurrogate(m_s[m_i + 1]))
                return false;
            const char32_t cp = QChar::surrogateToUcs4(c, m_s[m_i + 1]);
            m_i += 2;
            if ((cp & 0xFFFE) == 0xFFFE)
                return put(u'\xFFFD');
            return put(m_s + m_i - 2, 2);
        }
        // A low surrogate standing alone gives up as well.
        if (QChar::isLowSurrogate(c))
            return false;
        // Control characters and non-characters read as U+FFFD everywhere.
        ++m_i;
        return put(u'\xFFFD');
    }

    // A character reference at m_i ('&'), in data or RCDATA.
    bool reference()
    {
        // m_i stays on the '&' until the whole reference has been read, so a give-up leaves the
        // position unchanged.
        const qsizetype start = m_i;
        qsizetype j = m_i + 1;
        // '&' followed by the end of input, a space, '<', '&' or any character that is neither '#'
        // nor a letter or digit is a literal '&'; with "&&" the second '&' is examined next.
        if (j >= m_n || isSpace(m_s[j]) || m_s[j] == '<' || m_s[j] == '&' || (m_s[j] != '#' && !isAsciiAlnum(m_s[j]))) {
            ++m_i;
            return put(u'&');
        }
        char32_t cp = 0;
        if (m_s[j] == '#') {
            ++j;
            const bool hex = j < m_n && (m_s[j] == 'x' || m_s[j] == 'X');
            if (hex)
                ++j;
            const qsizetype digits = j;
            // Reads at most eight digits. "&#x41;" gives 0x41 with j past the ';', and "&#65"
            // gives the same 'A' without one.
            while (j < m_n && j - digits < 8) {
                const char16_t d = m_s[j];
                int v;
                if (d >= '0' && d <= '9')
                    v = d - '0';
                else if (hex && (d | 0x20) >= 'a' && (d | 0x20) <= 'f')
                    v = (d | 0x20) - 'a' + 10;
                else
                    break;
                cp = cp * (hex ? 16 : 10) + char32_t(v);
                ++j;
            }
            // With "&#;" or "&#xg" only the '&' is output here; the rest is then read as ordinary
            // text.
            if (j == digits) {  // no digits: the '&' stays text
                ++m_i;
                return put(u'&');
            }
            // Eight or more digits, or a value beyond Unicode, go to the parser.
            if (j - digits >= 8 || cp > 0x10FFFF)
                return false;
            if (j < m_n && m_s[j] == ';')
                ++j;
            // The C1 range reads through kC1Replacement. Entries that stay in 0x80..0x9F then fail
            // the control check below and give up.
            if (cp >= 0x80 && cp <= 0x9F)
                cp = kC1Replacement[cp - 0x80];
            // Zero and surrogate values become U+FFFD.
            if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF))
                cp = 0xFFFD;
            // Gives up on any value below 0x20 (tab and line feed from references included), on
            // DEL and the C1 range, and on non-characters.
            if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE)
                return false;
        } else {
            // Reads the letters and digits of a named reference; a name of 32 or more characters
            // gives up.
            while (j < m_n && isAsciiAlnum(m_s[j]) && j - start <= 32)
                ++j;
            if (j - start > 32)
                return false;
            // The lookup includes the ';' when present: "&amp;" looks up "amp;". A name not in the
            // table, such as "&notit;", which the parser would split into a legacy prefix and
            // text, gives up.
            const bool semicolon = j < m_n && m_s[j] == ';';
            const Entity *e = findEntity(std::u16string_view(m_s + start + 1, size_t(j - start - 1 + semicolon)));
            if (!e)
                return false;
            cp = e->cp;
            j += semicolon;
        }
        // Whether a space from a reference counts as space is left to the parser.
        if (cp == ' ' && (m_phase != Phase::Body || inTableContext()))
            return false;
        m_i = j;
        return putCodePoint(cp);
    }

    // Text up to the next '<' (or the end), in the given content model.
    bool textRun(Text mode)
    {
        // Each round copies the longest plain run, then handles one '&' or special unit. It stops
        // at '<', which is left at m_i for the caller.
        while (m_i < m_n) {
            const qsizetype from = m_i;
            while (m_i < m_n && isPlain(m_s[m_i]))
                ++m_i;
            if (!put(m_s + from, m_i - from))
                return false;
            if (m_i >= m_n)
                return true;
            const char16_t c = m_s[m_i];
            if (c == '<')
                return true;
            if (c == '&') {
                // RAWTEXT has no references, so the '&' is plain text.
                if (mode == Text::RawText) {
                    ++m_i;
                    if (!put(u'&'))
                        return false;
                } else if (!reference())
                    return false;
            } else if (!special(mode))
                return false;
        }
        return true;
    }

    // Past the attributes of a tag whose name has been read; false at the end of input
    // (the tag is then dropped, and so is everything after it: there is nothing).
    bool skipTagRest()
    {
        // Follows the tokenizer's attribute states only far enough to find the closing '>'; names
        // and values are not kept.
        enum { BeforeName, Name, AfterName, BeforeValue, Dq, Sq, Unquoted, AfterQuoted, SelfClosing } st = BeforeName;
        while (m_i < m_n) {
            const char16_t c = m_s[m_i++];
            switch (st) {
            case BeforeName:
                if (c == '>')
                    return true;
                if (c == '/')
                    st = SelfClosing;
                else if (!isSpace(c))
                    st = Name;
                break;
            case Name:
                if (c == '>')
                    return true;
                if (isSpace(c))
                    st = AfterName;
                else if (c == '/')
                    st = SelfClosing;
                else if (c == '=')
                    st = BeforeValue;
                break;
            case AfterName:
                if (c == '>')
                    return true;
                if (c == '/')
                    st = SelfClosing;
                else if (c == '=')
                    st = BeforeValue;
                else if (!isSpace(c))
                    st = Name;
                break;
            case BeforeValue:
                if (c == '>')
                    return true;
                if (c == '"')
                    st = Dq;
                else if (c == '\'')
                    st = Sq;
                else if (!isSpace(c))
                    st = Unquoted;
                break;
            case Dq:
            case Sq: {
                const char16_t q = st == Dq ? u'"' : u'\'';
                // The search starts at the character just consumed, so with `a=""` the second
                // quote, read in the Dq state, is found at once.
                const char16_t *hit = std::char_traits<char16_t>::find(m_s + m_i - 1, size_t(m_n - m_i + 1), q);
                if (!hit) {
                    m_i = m_n;
                    // An unclosed quoted value swallows the rest of the input.
                    return false;
                }
                m_i = hit - m_s + 1;
                st = AfterQuoted;
                break;
            }
            case Unquoted:
                if (c == '>')
                    return true;
                if (isSpace(c))
                    st = BeforeName;
                break;
            case AfterQuoted:
                if (c == '>')
                    return true;
                if (c == '/')
                    st = SelfClosing;
                else if (isSpace(c))
                    st = BeforeName;
                else {
                    // A character straight after a quoted value starts a new attribute name; it is
                    // read again in BeforeName.
                    --m_i;
                    st = BeforeName;
                }
                break;
            case SelfClosing:
                if (c == '>')
                    return true;
                // A '/' not followed by '>' is ignored, and the character after it is read again
                // as before a name.
                --m_i;
                st = BeforeName;
                break;
            }
        }
        return false;
    }

    // Reads a tag name at m_i (first character a letter); leaves m_i after it.
    Tag tagName(char16_t (&buf)[10], qsizetype &len)
    {
        // Lowercases at most ten letters into buf. The whole name is still consumed, and a longer
        // name or one with a non-letter yields Tag::Other.
        len = 0;
        bool known = true;
        while (m_i < m_n) {
            const char16_t c = m_s[m_i];
            if (isSpace(c) || c == '/' || c == '>')
                break;
            if (!isAsciiAlpha(c) || len == qsizetype(std::size(buf)))
                known = false;
            else
                buf[len++] = char16_t(c | 0x20);
            ++m_i;
        }
        return known ? tagOf(std::u16string_view(buf, size_t(len))) : Tag::Other;
    }

    // Skips to just after the next '>' (comments of the bogus kind, DOCTYPE).
    void skipPastGt()
    {
        // Without a '>' the rest of the input is swallowed.
        const char16_t *hit = std::char_traits<char16_t>::find(m_s + m_i, size_t(m_n - m_i), u'>');
        m_i = hit ? hit - m_s + 1 : m_n;
    }

    // A comment whose "<!--" is just before m_i.
    void skipComment()
    {
        // "<!-->" and "<!--->" are complete, empty comments.
        if (m_i < m_n && m_s[m_i] == '>') {
            ++m_i;
            return;
        }
        if (m_i + 1 < m_n && m_s[m_i] == '-' && m_s[m_i + 1] == '>') {
            m_i += 2;
            return;
        }
        // The comment ends at the first "-->" or "--!>"; an unclosed comment runs to the end of
        // input.
        for (qsizetype k = m_i; k + 2 < m_n; ++k) {
            if (m_s[k] != '-' || m_s[k + 1] != '-')
                continue;
            if (m_s[k + 2] == '>') {
                m_i = k + 3;
                return;
            }
            if (m_s[k + 2] == '!' && k + 3 < m_n && m_s[k + 3] == '>') {
                m_i = k + 4;
                return;
            }
        }
        m_i = m_n;
    }

    // Whether "</name" followed by a space, '/' or '>' starts at m_i.
    bool atEndTagOf(std::u16string_view name) const
    {
        // k is the index just past the name, and it must lie inside the input, so "</title" at the
        // very end does not count. Case is folded with 0x20 against the lowercase name.
        const qsizetype k = m_i + 2 + qsizetype(name.size());
        if (k >= m_n || m_s[m_i + 1] != '/')
            return false;
        for (size_t q = 0; q < name.size(); ++q)
            if (char16_t(m_s[m_i + 2 + qsizetype(q)] | 0x20) != name[q])
                return false;
        return isSpace(m_s[k]) || m_s[k] == '/' || m_s[k] == '>';
    }

    // Content of an RCDATA or RAWTEXT element, through its end tag. False: give up.
    // Sets m_done at the end of input.
    bool elementText(Text mode, std::u16string_view name, bool keep)
    {
        // While set, put() skips the phase rules; the rollback restores the previous value on
        // every return path.
        const QScopedValueRollback inElement(m_inElement, true);
        while (m_i < m_n) {
            // Kept content is decoded up to each '<'. Style content is skipped straight to the
            // next '<'.
            if (keep) {
                if (!textRun(mode))
                    return false;
            } else {
                const char16_t *hit = std::char_traits<char16_t>::find(m_s + m_i, size_t(m_n - m_i), u'<');
                m_i = hit ? hit - m_s : m_n;
            }
            if (m_i >= m_n)
                break;
            // Only "</name" followed by space, '/' or '>' closes the element: "</titlex" is text.
            if (atEndTagOf(name)) {
                m_i += 2 + qsizetype(name.size());
                if (!skipTagRest())
                    m_done = true;
                // Clears a pending skip left by an empty <textarea>, so it cannot reach text after
                // the element.
                m_skipLf = false;
                return true;
            }
            // A '<' that does not start the end tag is content, written when the content is kept.
            ++m_i;
            if (keep && !put(u'<'))
                return false;
        }
        // Without an end tag the rest of the input was the element's content, and m_done stops the
        // data loop.
        m_done = true;
        return true;
    }

    // Script content: excluded from the text; an escaped section ("<!--") can hide the
    // end tag, which this reader does not track.
    bool scriptText()
    {
        static constexpr std::u16string_view kName = u"script";
        // Looks for the first "</script"; a "<!--" found before it could start an escaped section,
        // so the page goes to the parser.
        for (qsizetype k = m_i; k + 1 < m_n; ++k) {
            if (m_s[k] != '<')
                continue;
            if (m_s[k + 1] == '!' && k + 3 < m_n && m_s[k + 2] == '-' && m_s[k + 3] == '-')
                return false;
            m_i = k;
            if (atEndTagOf(kName)) {
                m_i += 2 + qsizetype(kName.size());
                if (!skipTagRest())
                    m_done = true;
                return true;
            }
        }
        m_done = true;
        return true;
    }

    // Table structure of a start tag; false: give up. Sets `handled` when the tag is fully
    // dealt with (it is no element with content of its own).
    bool tableStart(Tag t, bool &handled)
    {
        // Loops so that implied tags nest as the parser builds them. For example, <td> straight in
        // a table pushes Tbody, retries and pushes Row, retries and pushes Td.
        handled = true;
        for (;;) {
            // Outside any table a table part is ignored; any other tag is left to startTag.
            if (m_frames.empty()) {
                if (t == Tag::Table)
                    m_frames.push_back(Frame::Table);
                else
                    handled = isTablePart(t);  // parts outside a table are ignored
                return true;
            }
            const Frame top = m_frames.back();
            switch (top) {
            // In a cell or caption, a table part closes it and is retried one level out; a nested
            // <table> opens inside the cell, and other tags are ordinary content.
            case Frame::Td:
            case Frame::Th:
            case Frame::Caption:
                if (isTablePart(t)) {
                    m_frames.pop_back();
                    continue;
                }
                if (t == Tag::Table)
                    m_frames.push_back(Frame::Table);
                else
                    handled = false;
                return true;
            // A column group holds only cols; any other tag closes it and is retried.
            case Frame::Colgroup:
                if (t == Tag::Col)
                    return true;
                m_frames.pop_back();
                continue;
            case Frame::Row:
                if (t == Tag::Td || t == Tag::Th) {
                    m_frames.push_back(t == Tag::Td ? Frame::Td : Frame::Th);
                    return true;
                }
                if (isTablePart(t)) {
                    m_frames.pop_back();
                    continue;
                }
                break;
            case Frame::Tbody:
            case Frame::Thead:
            case Frame::Tfoot:
                // <tr> opens a row; a cell tag implies the row and is retried against it.
                if (t == Tag::Tr || t == Tag::Td || t == Tag::Th) {
                    m_frames.push_back(Frame::Row);
                    if (t == Tag::Tr)
                        return true;
                    continue;
                }
                if (isTablePart(t)) {
                    m_frames.pop_back();
                    continue;
                }
                break;
            case Frame::Table:
                switch (t) {
                case Tag::Caption:
                    m_frames.push_back(Frame::Caption);
                    return true;
                case Tag::Colgroup:
                case Tag::Col:
                    m_frames.push_back(Frame::Colgroup);
                    return true;
                case Tag::Tbody:
                case Tag::Thead:
                case Tag::Tfoot:
                    m_frames.push_back(sectionOf(t));
                    return true;
                case Tag::Tr:
                case Tag::Td:
                case Tag::Th:
                    m_frames.push_back(Frame::Tbody);
                    continue;
                default:
                    break;
                }
                break;
            }
            // The rules of the table itself.
            if (t == Tag::Table) {
                while (m_frames.back() != Frame::Table)
                    m_frames.pop_back();
                m_frames.pop_back();
                continue;
            }
            // Style and script may sit directly in a table; handled stays false so startTag reads
            // their content.
            if (t == Tag::Style || t == Tag::Script) {
                handled = false;
                return true;
            }
            // Every other start tag here would be moved out of the table.
            return false;  // would be moved out of the table
        }
    }

    // Gives false only when an end tag would create an element that the table would move out.
    // Other end tags are accepted: they close frames or are dropped.
    bool tableEnd(Tag t)
    {
        for (;;) {
            if (m_frames.empty())
                return true;
            const Frame top = m_frames.back();
            switch (top) {
            case Frame::Td:
            case Frame::Th:
                // </td> or </th> closes the cell only when it matches the open one; a mismatch is
                // ignored.
                if (t == Tag::Td || t == Tag::Th) {
                    if ((t == Tag::Td) == (top == Frame::Td))
                        m_frames.pop_back();
                    return true;
                }
                if (t == Tag::Table) {
                    m_frames.pop_back();
                    continue;
                }
                if (t == Tag::Tr || isSectionTag(t)) {
                    // The row is below the cell, and the section below the row.
                    if (t != Tag::Tr && m_frames[m_frames.size() - 3] != sectionOf(t))
                        return true;
                    m_frames.pop_back();
                    continue;
                }
                return true;
            case Frame::Caption:
                if (t == Tag::Caption) {
                    m_frames.pop_back();
                    return true;
                }
                if (t == Tag::Table) {
                    m_frames.pop_back();
                    continue;
                }
                return true;
            case Frame::Colgroup:
                if (t == Tag::Colgroup) {
                    m_frames.pop_back();
                    return true;
                }
                if (t == Tag::Col)
                    return true;
                m_frames.pop_back();
                continue;
            case Frame::Row:
                if (t == Tag::Tr) {
                    m_frames.pop_back();
                    return true;
                }
                // The row's section sits just below it; </table> or the matching section end
                // closes the row and is retried.
                if (t == Tag::Table || (isSectionTag(t) && m_frames[m_frames.size() - 2] == sectionOf(t))) {
                    m_frames.pop_back();
                    continue;
                }
                break;
            case Frame::Tbody:
            case Frame::Thead:
            case Frame::Tfoot:
                if (isSectionTag(t)) {
                    if (sectionOf(t) == top)
                        m_frames.pop_back();
                    return true;
                }
                if (t == Tag::Table) {
                    m_frames.pop_back();
                    continue;
                }
                break;
            case Frame::Table:
                if (t == Tag::Table) {
                    m_frames.pop_back();
                    return true;
                }
                break;
            }
            // End tags the table modes ignore are dropped; any other end tag not handled above is
            // accepted as well.
            if (isIgnoredInTable(t))
                return true;
            // </p> and </br> make elements, which the table would move out.
            return t != Tag::P && t != Tag::Br;
        }
    }

    bool startTag()
    {
        char16_t buf[10];
        qsizetype len;
        const Tag t = tagName(buf, len);
        // Tags whose content or tree rules are not modelled hand the page to the parser.
        if (t == Tag::Unsupported)
            return false;
        // A tag cut off by the end of input is dropped along with whatever follows it.
        if (!skipTagRest()) {
            m_done = true;
            return true;
        }
        // Any start tag ends a pending line-feed skip; <pre> and <textarea> set it again below.
        m_skipLf = false;
        switch (t) {
        case Tag::Html:
            // A second <html> before the head is not handled as the rules say.
            if (m_phase == Phase::Before && std::exchange(m_sawHtml, true))
                return false;
            break;
        case Tag::Head:
            if (m_phase == Phase::Before)
                m_phase = Phase::Head;
            break;
        case Tag::Title:
        case Tag::Noframes:
            // A title or noframes arriving after space that followed </head> would go into the
            // head, before that space, so the text order would change.
            if (m_phase == Phase::AfterHead && m_afterHeadSpace)
                return false;
            [[fallthrough]];
        // Head elements move the phase into the head only from the very start; every other tag
        // starts the body.
        case Tag::HeadVoid:
        case Tag::Style:
        case Tag::Script:
            if (m_phase == Phase::Before)
                m_phase = Phase::Head;
            break;
        default:
            m_phase = Phase::Body;
        }
        bool handled;
        if (!tableStart(t, handled))
            return false;
        if (handled)
            return true;
        const std::u16string_view name(buf, size_t(len));
        // name is the lowercase name as read, so <xmp> waits for </xmp> and <iframe> for
        // </iframe>.
        switch (t) {
        case Tag::Pre:
            m_skipLf = true;
            return true;
        case Tag::Textarea:
            m_skipLf = true;
            return elementText(Text::RcData, name, true);
        case Tag::Title:
            return elementText(Text::RcData, name, true);
        case Tag::RawText:
        case Tag::Noframes:
            return elementText(Text::RawText, name, true);
        case Tag::Style:
            return elementText(Text::RawText, name, false);
        case Tag::Script:
            return scriptText();
        default:
            // An ordinary element adds no text of its own.
            return !inTableContext();
        }
    }

    bool endTag()
    {
        char16_t buf[10];
        qsizetype len;
        const Tag t = tagName(buf, len);
        // An end tag cut off by the end of input ends the scan with nothing more added.
        if (!skipTagRest()) {
            m_done = true;
            return true;
        }
        m_skipLf = false;
        // </head> closes the head only before the body; </body>, </html> and </br> put the scan in
        // the body phase.
        if (t == Tag::Head && (m_phase == Phase::Before || m_phase == Phase::Head))
            m_phase = Phase::AfterHead;
        else if (t == Tag::Body || t == Tag::Html || t == Tag::Br)
            m_phase = Phase::Body;
        return tableEnd(t);
    }

    // Markup at m_i ('<') in data.
    bool markup()
    {
        // A final '<' is plain text.
        if (m_i + 1 >= m_n) {
            ++m_i;
            return put(u'<');
        }
        const char16_t c = m_s[m_i + 1];
        if (isAsciiAlpha(c)) {
            ++m_i;
            return startTag();
        }
        if (c == '/') {
            // "</" at the very end is text.
            if (m_i + 2 >= m_n) {
                m_i += 2;
                const char16_t lt[2] = {'<', '/'};
                return put(lt, 2);
            }
            const char16_t d = m_s[m_i + 2];
            if (isAsciiAlpha(d)) {
                m_i += 2;
                return endTag();
            }
            // A pending skip of the line feed after <pre> would depend on how this is treated, so
            // it gives up there.
            if (d == '>') {  // "</>" is no token at all
                if (m_skipLf)
                    return false;
                m_i += 3;
                return true;
            }
            // "</" followed by anything else opens a bogus comment, which ends at the next '>'.
            m_i += 2;
            skipPastGt();
        } else if (c == '!') {
            m_i += 2;
            if (m_i + 1 < m_n && m_s[m_i] == '-' && m_s[m_i + 1] == '-') {
                m_i += 2;
                skipComment();
            } else
                skipPastGt();  // DOCTYPE and bogus comments end at the first '>'
        } else if (c == '?') {
            ++m_i;
            skipPastGt();
        } else {
            // A '<' followed by anything that opens no markup is text.
            ++m_i;
            return put(u'<');
        }
        // Skipped markup also ends a pending line-feed skip.
        m_skipLf = false;
        return true;
    }

    // Alternates text runs and markup until the input ends, m_done is set by an element that ran
    // to the end, or a step gives up.
    bool data()
    {
        while (m_i < m_n && !m_done) {
            if (!textRun(Text::Data))
                return false;
            if (m_i < m_n && !markup())
                return false;
        }
        return true;
    }

    // The borrowed input and its length in UTF-16 code units; m_i is the read position.
    const char16_t *m_s;
    qsizetype m_n;
    qsizetype m_i = 0;
    QString m_out;
    // Open table frames, innermost last; the stack is empty outside tables.
    std::vector<Frame> m_frames;
    Phase m_phase = Phase::Before;
    // Set when space was kept after </head>; a later title or noframes then gives up.
    bool m_afterHeadSpace = false;
    bool m_inElement = false;  // in the text of <title>, <textarea> and the like
    // Set by the first <html> start tag before the body.
    bool m_sawHtml = false;
    bool m_skipLf = false;         // a line feed right after <pre>, <listing>, <textarea> is not text
    // Set once the rest of the input has been consumed, so data() stops.
    bool m_done = false;
};

} // namespace

// nullopt means the one-pass reader did not model something in the page; extractHtmlText then runs
// the full parse.
std::optional<QString> onePassHtmlText(QStringView html)
{
    return OnePassText(html).run();
}

// The fast path wins whenever it succeeds; only pages it gives up on pay for gumbo.
QString extractHtmlText(const QString &html)
{
    if (std::optional<QString> text = onePassHtmlText(html))
        return *std::move(text);
    return parseHtmlText(html);
}

QString parseHtmlText(const QString &html)
{
    // gumbo reads UTF-8 bytes, so the text is converted once up front and decoded back at the end.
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
    // A failed parse yields an empty string.
    if (!out)
        return {};
    QByteArray text;
    text.reserve(utf8.size());
    // Iterative walk: hostile pages nest deeper than any stack should.
    QList<const GumboNode *> stack{out->root};
    while (!stack.isEmpty()) {
        // Children are pushed last first, so the first child is popped first and text comes out in
        // document order.
        const GumboNode *n = stack.takeLast();
        switch (n->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            // Text, whitespace and CDATA nodes are appended as UTF-8; comments and other node
            // kinds fall to default and add nothing.
            text += n->v.text.text;
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
        case GUMBO_NODE_DOCUMENT: {
            // Script and style subtrees are skipped entirely.
            if (n->type == GUMBO_NODE_ELEMENT
                && (n->v.element.tag == GUMBO_TAG_SCRIPT || n->v.element.tag == GUMBO_TAG_STYLE))
                break;
            const GumboVector &kids = n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
            // Reverse order, from the last child back to the first.
            for (int i = int(kids.length) - 1; i >= 0; --i)
                stack << static_cast<const GumboNode *>(kids.data[i]);
            break;
        }
        default:
            break;
        }
    }
    // With the arena the output is not destroyed node by node; the arena's blocks are all freed
    // when it leaves scope at return.
    if (!useArena)
        gumbo_destroy_output(&options, out);
    return QString::fromUtf8(text);
}

// Wraps text in a fixed page: meta charset with the label as given, then body and pre, with '&',
// '<' and '>' escaped so the text reads back unchanged.
QString plainTextPage(const QString &text, const QString &label)
{
    // One pass: three chained replace() calls each scan and copy the whole body.
    QString out;
    // An eighth of the text's length is reserved for entity growth, plus room for the label and
    // the frame.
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

// Letters, digits and '-', '_', '.', ':' only; an empty label also passes.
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
    // Pairs are stepped over together; a surrogate without its partner sends the page through the
    // parser.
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
    // The line break after the meta tag and the blank before <pre>, which every framed page starts
    // with.
    out += QLatin1String("\n ");
    const char16_t *s = QStringView(text).utf16();
    qsizetype i = 0;
    // A leading LF, CR or CR LF is the line feed right after <pre> and is dropped; "\r\nabc" gives
    // "\n abc".
    if (n > 0 && (s[0] == '\n' || s[0] == '\r'))
        i = (s[0] == '\r' && n > 1 && s[1] == '\n') ? 2 : 1;
    while (i < n) {
        const qsizetype from = i;
        // '&', '<' and '>' are text units here; in the framed page they are escaped and decode
        // back to themselves, so they are copied straight.
        while (i < n && isTextUnit(s[i]))
            ++i;
        out.append(reinterpret_cast<const QChar *>(s + from), i - from);
        if (i >= n)
            break;
        const char16_t c = s[i];
        if (c == '\r') {
            out += QLatin1Char('\n');
            i += (i + 1 < n && s[i + 1] == '\n') ? 2 : 1;
        } else if (c == 0) {
            ++i;
        } else if (QChar::isHighSurrogate(c)) {  // paired: lone ones went to the parser above
            if ((QChar::surrogateToUcs4(c, s[i + 1]) & 0xFFFE) == 0xFFFE)
                out += QChar(0xFFFD);
            else
                out.append(reinterpret_cast<const QChar *>(s + i), 2);
            i += 2;
        } else {
            // The C1 controls, the other controls and the BMP non-characters read as U+FFFD.
            out += QChar(0xFFFD);
            ++i;
        }
    }
    return out;
}

} // namespace mt::mime
