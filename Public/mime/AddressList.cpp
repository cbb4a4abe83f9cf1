#include "Public/mime/AddressList.h"

#include <algorithm>

namespace {

bool isBlank(QChar c) { return c.unicode() <= 0x20; }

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
    // Most names have no blank to fold: they come back as they are.
    bool plain = !s.isEmpty() && !isBlank(s.front()) && !isBlank(s.back());
    for (qsizetype i = 1; plain && i < s.size(); ++i)
        if (isBlank(s.at(i)) && (s.at(i) != QLatin1Char(' ') || isBlank(s.at(i - 1))))
            plain = false;
    if (plain || s.isEmpty())
        return s;
    QString out;
    out.reserve(s.size());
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

struct Item
{
    QString raw;       // the item as written, comments left out
    QString name;      // phrase and quoted text outside the angle brackets
    QString angle;     // text inside <...>
    QString comment;   // text of the first comment
    bool hasAngle = false;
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

QString unquote(const QString &w)
{
    if (w.size() < 2 || !w.startsWith(QLatin1Char('"')) || !w.endsWith(QLatin1Char('"')))
        return w;
    QString out;
    for (qsizetype i = 1; i + 1 < w.size(); ++i) {
        QChar c = w.at(i);
        if (c == QLatin1Char('\\') && i + 2 < w.size())
            c = w.at(++i);
        out += c;
    }
    return out;
}

void finish(Item &it, QList<MailAddress> &out)
{
    MailAddress a;
    if (it.hasAngle) {
        a.email = trimBlank(it.angle);
        a.name = it.quotedInName ? trimBlank(it.name) : collapseBlanks(it.name);
    } else {
        const QString raw = trimBlank(it.raw);
        // A bare address (no blank, no quote) is one word: no need to split it.
        bool oneWord = true;
        for (QChar c : raw)
            if (isBlank(c) || c == QLatin1Char('"')) {
                oneWord = false;
                break;
            }
        const QStringList ws = oneWord ? QStringList() : words(raw);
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
                a.email = raw;
            }
        } else {
            a.email = raw;
        }
    }
    if (a.name.isEmpty())
        a.name = trimBlank(it.comment);
    if (!a.email.isEmpty() || !a.name.isEmpty())
        out << a;
    it.clear();
}

// A character that makes an item more than a plain word.
bool isSpecial(QChar c)
{
    switch (c.unicode()) {
    case '"': case '(': case ')': case '<': case '>': case ',': case ';': case ':': case '\\':
        return true;
    default:
        return isBlank(c);
    }
}

// The forms that make up nearly every list line: a bare address, and a quoted or plain
// name followed by an address in angle brackets. Read directly; the result is what the full
// parse below gives for them. Anything else: false.
bool simpleItem(const QString &text, MailAddress &out)
{
    qsizetype b = 0, e = text.size();
    while (b < e && isBlank(text.at(b)))
        ++b;
    while (e > b && isBlank(text.at(e - 1)))
        --e;
    if (b == e)
        return false;
    const auto plain = [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            if (isSpecial(text.at(i)))
                return false;
        return from < to;
    };
    if (text.at(b) != QLatin1Char('"')) {
        if (plain(b, e)) {
            out = MailAddress{QString(), text.mid(b, e - b)};
            return true;
        }
        // An unquoted name of plain words before the address in angle brackets.
        qsizetype open = b;
        while (open < e && (!isSpecial(text.at(open)) || isBlank(text.at(open))))
            ++open;
        if (open >= e || text.at(open) != QLatin1Char('<') || text.at(e - 1) != QLatin1Char('>') || !plain(open + 1, e - 1))
            return false;
        out = MailAddress{collapseBlanks(text.mid(b, open - b)), text.mid(open + 1, e - 1 - open - 1)};
        return true;
    }
    qsizetype close = b + 1;
    while (close < e && text.at(close) != QLatin1Char('"') && text.at(close) != QLatin1Char('\\'))
        ++close;
    if (close >= e || text.at(close) != QLatin1Char('"'))
        return false;
    qsizetype open = close + 1;
    while (open < e && isBlank(text.at(open)))
        ++open;
    if (open >= e || text.at(open) != QLatin1Char('<') || text.at(e - 1) != QLatin1Char('>') || !plain(open + 1, e - 1))
        return false;
    out = MailAddress{trimBlank(text.mid(b + 1, close - b - 1)), text.mid(open + 1, e - 1 - open - 1)};
    return true;
}

} // namespace

QList<MailAddress> ParseAddressList(const QString &text)
{
    QList<MailAddress> out;
    MailAddress simple;
    if (simpleItem(text, simple)) {
        out << simple;
        return out;
    }
    Item it;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"')) {
            // Quoted string: its content is name text (or part of a bare address).
            const qsizetype open = i;
            QString q;
            qsizetype run = ++i;
            for (; i < n; ++i) {
                const QChar d = text.at(i);
                if (d == QLatin1Char('\\') && i + 1 < n) {
                    q += QStringView(text).mid(run, i - run);
                    q += text.at(++i);
                    run = i + 1;
                    continue;
                }
                if (d == QLatin1Char('"'))
                    break;
            }
            q += QStringView(text).mid(run, std::min(i, n) - run);
            // What stands before the angle brackets is all that the item's name and bare
            // form are made of; after them nothing is collected.
            if (!it.hasAngle) {
                it.raw += QStringView(text).mid(open, std::min(i + 1, n) - open);
                it.name += q;
                it.quotedInName = true;
            }
        } else if (c == QLatin1Char('(')) {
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
            if (it.comment.isEmpty())
                it.comment = cm;
            it.raw += QLatin1Char(' ');
        } else if (c == QLatin1Char('<')) {
            qsizetype close = text.indexOf(QLatin1Char('>'), i + 1);
            if (close < 0)
                close = n;
            const QString addr = text.mid(i + 1, close - i - 1);
            i = close;
            if (!it.hasAngle) {
                it.hasAngle = true;
                it.angle = addr;
            }
        } else if (c == QLatin1Char(',') || c == QLatin1Char(';')) {
            finish(it, out);
        } else if (c == QLatin1Char(':') && !it.hasAngle && !it.raw.contains(QLatin1Char('@'))) {
            // "name:" opens a group; the name is not an address.
            it.clear();
        } else {
            // A run of ordinary characters at once: lists of thousands of addresses are common.
            qsizetype end = i + 1;
            for (; end < n; ++end) {
                const QChar d = text.at(end);
                if (d == QLatin1Char('"') || d == QLatin1Char('(') || d == QLatin1Char('<') || d == QLatin1Char(',')
                    || d == QLatin1Char(';') || d == QLatin1Char(':'))
                    break;
            }
            if (!it.hasAngle) {
                const QStringView run = QStringView(text).mid(i, end - i);
                it.raw += run;
                it.name += run;
            }
            i = end - 1;
        }
    }
    finish(it, out);
    return out;
}

QString MailAddressText(const MailAddress &address)
{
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
        name.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        name.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        name = QLatin1Char('"') + name + QLatin1Char('"');
    }
    return name + QStringLiteral(" <") + address.email + QLatin1Char('>');
}
