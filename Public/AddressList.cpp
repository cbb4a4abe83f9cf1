/*
 * Parses a header's mailbox list into name and address pairs, and formats one pair back into
 * header text. ParseAddressList reads the text one character at a time and fills an Item with four
 * things: the raw text, the name part, the first angle-bracket address and the first comment. Each
 * ',' or ';', and the end of the text, hands the Item to finish, which picks the address and name,
 * appends at most one MailAddress and clears the Item for the next one. A ':' that comes before
 * any '@' or angle bracket drops what was collected, so a group name never becomes an address.
 * MailAddressText puts the name in quotes when it holds a special character.
 */
#include "Public/AddressList.h"

namespace {

// Every code unit up to 0x20 counts as blank: space, tab, CR, LF and the other control characters
// alike.
bool isBlank(QChar c) { return c.unicode() <= 0x20; }

// Trims only the characters isBlank names, so non-ASCII spaces stay; an all-blank string gives an
// empty one.
QString trimBlank(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isBlank(s.at(b)))
        ++b;
    while (e > b && isBlank(s.at(e - 1)))
        --e;
    return s.mid(b, e - b);
}

// Runs of blanks in an unquoted phrase read as one space, as a header folds them.
QString collapseBlanks(const QString &s)
{
    // Leading blanks are dropped because out is still empty, and trailing blanks because no later
    // character writes the pending space: "  A \t B  " gives "A B".
    QString out;
    bool blank = false;
    for (QChar c : s) {
        if (isBlank(c)) {
            blank = true;
            continue;
        }
        if (blank && !out.isEmpty())
            out += QLatin1Char(' ');
        blank = false;
        out += c;
    }
    return out;
}

// The state of one list item while ParseAddressList reads it; finish turns it into at most one
// MailAddress and resets it.
struct Item
{
    QString raw;       // the item as written, comments left out
    QString name;      // phrase and quoted text outside the angle brackets
    QString angle;     // text inside <...>
    QString comment;   // text of the first comment
    bool hasAngle = false;
    // Set once a quoted string is read before any angle bracket; finish then keeps the name's
    // inner blanks as written instead of folding them.
    bool quotedInName = false;

    void clear() { *this = Item(); }
};

// Splits an item without angle brackets into blank-separated words, keeping quoted text
// (quotes included) inside its word.
QStringList words(const QString &raw)
{
    QStringList out;
    QString cur;
    bool inQuote = false;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (inQuote) {
            cur += c;
            // Inside quotes a backslash copies the next character as well, so an escaped quote
            // does not end the quoted text.
            if (c == QLatin1Char('\\') && i + 1 < raw.size())
                cur += raw.at(++i);
            else if (c == QLatin1Char('"'))
                inQuote = false;
        } else if (c == QLatin1Char('"')) {
            inQuote = true;
            cur += c;
        } else if (isBlank(c)) {
            if (!cur.isEmpty())
                out << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.isEmpty())
        out << cur;
    return out;
}

// Only a word of two or more characters that both starts and ends with '"' loses its quotes; any
// other word comes back unchanged.
QString unquote(const QString &w)
{
    if (w.size() < 2 || !w.startsWith(QLatin1Char('"')) || !w.endsWith(QLatin1Char('"')))
        return w;
    QString out;
    for (qsizetype i = 1; i + 1 < w.size(); ++i) {
        QChar c = w.at(i);
        // A backslash takes the next character only when that character is not the closing quote;
        // otherwise the backslash itself is kept.
        if (c == QLatin1Char('\\') && i + 2 < w.size())
            c = w.at(++i);
        out += c;
    }
    return out;
}

void finish(Item &it, QList<MailAddress> &out)
{
    MailAddress a;
    // With angle brackets, the angle text is the address and the text outside is the name; a
    // quoted name is only trimmed, while an unquoted one also has its blank runs folded.
    if (it.hasAngle) {
        a.email = trimBlank(it.angle);
        a.name = it.quotedInName ? trimBlank(it.name) : collapseBlanks(it.name);
    } else {
        const QString raw = trimBlank(it.raw);
        const QStringList ws = words(raw);
        if (ws.size() > 1) {
            // "John j@x.com": the last word with '@' is the address, the rest its name.
            qsizetype at = -1;
            for (qsizetype i = ws.size() - 1; i >= 0; --i) {
                if (ws.at(i).contains(QLatin1Char('@'))) {
                    at = i;
                    break;
                }
            }
            if (at >= 0) {
                a.email = ws.at(at);
                QStringList rest;
                for (qsizetype i = 0; i < ws.size(); ++i)
                    if (i != at)
                        rest << unquote(ws.at(i));
                a.name = rest.join(QLatin1Char(' '));
            } else {
                // Several words and none with '@': the whole trimmed item, blanks included,
                // becomes the address.
                a.email = raw;
            }
        } else {
            a.email = raw;
        }
    }
    if (a.name.isEmpty())
        a.name = trimBlank(it.comment);
    // An item with neither address nor name, such as the empty one between ",,", adds nothing.
    if (!a.email.isEmpty() || !a.name.isEmpty())
        out << a;
    it.clear();
}

} // namespace

QList<MailAddress> ParseAddressList(const QString &text)
{
    QList<MailAddress> out;
    Item it;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"')) {
            // Quoted string: its content is name text (or part of a bare address).
            QString q;
            it.raw += c;
            ++i;
            for (; i < n; ++i) {
                QChar d = text.at(i);
                if (d == QLatin1Char('\\') && i + 1 < n) {
                    it.raw += d;
                    d = text.at(++i);
                    it.raw += d;
                    q += d;
                    continue;
                }
                it.raw += d;
                if (d == QLatin1Char('"'))
                    break;
                q += d;
            }
            // Quoted text that comes after an angle bracket goes only into raw; the name keeps
            // only what came before the bracket.
            if (!it.hasAngle) {
                it.name += q;
                it.quotedInName = true;
            }
        } else if (c == QLatin1Char('(')) {
            // Comments nest: depth counts '(' against ')', and an escaped parenthesis counts as
            // text. A comment that is never closed runs to the end of the text.
            int depth = 1;
            QString cm;
            for (++i; i < n && depth > 0; ++i) {
                QChar d = text.at(i);
                if (d == QLatin1Char('\\') && i + 1 < n) {
                    cm += text.at(++i);
                    continue;
                }
                if (d == QLatin1Char('('))
                    ++depth;
                else if (d == QLatin1Char(')') && --depth == 0)
                    break;
                cm += d;
            }
            // Only the first comment is kept; raw receives one blank in its place, so the words on
            // both sides stay apart for words().
            if (it.comment.isEmpty())
                it.comment = cm;
            it.raw += QLatin1Char(' ');
        } else if (c == QLatin1Char('<')) {
            QString addr;
            // Without a closing '>', the address takes the rest of the text.
            for (++i; i < n && text.at(i) != QLatin1Char('>'); ++i)
                addr += text.at(i);
            // A second angle address in the same item is written to raw but does not replace the
            // first.
            if (!it.hasAngle) {
                it.hasAngle = true;
                it.angle = addr;
            }
            it.raw += QLatin1Char('<') + addr + QLatin1Char('>');
        } else if (c == QLatin1Char(',') || c == QLatin1Char(';')) {
            finish(it, out);
        } else if (c == QLatin1Char(':') && !it.hasAngle && !it.raw.contains(QLatin1Char('@'))) {
            // "name:" opens a group; the name is not an address.
            it.clear();
        } else {
            it.raw += c;
            // After an angle bracket, plain characters go only into raw, so text that follows
            // "<...>" never joins the name.
            if (!it.hasAngle)
                it.name += c;
        }
    }
    // The last item needs no separator: the end of the text finishes it, and an empty one adds
    // nothing.
    finish(it, out);
    return out;
}

QString MailAddressText(const MailAddress &address)
{
    // An empty name gives the bare address without angle brackets.
    if (address.name.isEmpty())
        return address.email;
    static const QString specials = QStringLiteral("()<>[]:;@\\,.\"");
    bool quote = false;
    for (QChar c : address.name) {
        if (specials.contains(c)) {
            quote = true;
            break;
        }
    }
    QString name = address.name;
    if (quote) {
        // Backslashes are doubled before quotes are escaped, so the escapes added for quotes are
        // not escaped again: a"b becomes "a\"b".
        name.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        name.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        name = QLatin1Char('"') + name + QLatin1Char('"');
    }
    return name + QStringLiteral(" <") + address.email + QLatin1Char('>');
}
