/*
 * Works on the text of compose address fields: separators, dropping the sender's own address,
 * merging default addresses, syntax checks and the warnings built from them. Completion entries
 * come from LetterRoll.Bin and then the database contacts, with duplicates removed by first
 * address. CompletionFragment finds what is being typed. CompletionList::match tests each entry by
 * lower-case substring or by the pinyin of its display name, and TakeCompletion puts the chosen
 * entry in place of the fragment. PinyinKey works out the per-character spellings once, so each
 * key press only walks them.
 */
#include "Public/compose/AddressFields.h"

#include "Public/mime/AddressList.h"
#include "Public/compose/Pinyin.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/Charsets.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <vector>

namespace mt::compose {

namespace {

// Only the very last character is checked, so a blank after the separator hides it;
// CompletionFragment trims first for this reason.
bool endsWithSeparator(const QString &text)
{
    return text.endsWith(QLatin1Char(',')) || text.endsWith(QLatin1Char(';'));
}

QString chopTrailingBlanks(QString text)
{
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

} // namespace

QString AddressEndSemicolon(const QString &text)
{
    if (text.isEmpty() || endsWithSeparator(text))
        return text;
    return text + QLatin1Char(';');
}

QString FilterOwnAddress(const QString &own, const QString &list)
{
    // A value in display-name form is reduced by FirstEmail to its address before the comparison.
    QString ownAddress = own.trimmed();
    if (ownAddress.contains(QLatin1Char('<')))
        ownAddress = FirstEmail(ownAddress);
    if (ownAddress.isEmpty())
        return list;
    ownAddress = ownAddress.toLower();
    QStringList kept;
    for (const MailAddress &a : ParseAddressList(list))
        if (a.email.trimmed().toLower() != ownAddress)
            kept << MailAddressText(a);
    // Kept items are rejoined with ';' and end with ';'. When every item was the own address, the
    // result is empty rather than ";".
    return kept.isEmpty() ? QString() : kept.join(QLatin1Char(';')) + QLatin1Char(';');
}

bool GetChkEMailAdds(const QString &address)
{
    // Unanchored, and \w is ASCII only: a name around a good address passes, an address
    // with Chinese letters in it does not.
    static const QRegularExpression pattern(
        QStringLiteral(R"(\w+([-+.]\w+)*@\w+([-.]\w+)*\.\w+([-.]\w+)*)"));
    return pattern.match(address).hasMatch();
}

QString AddSetEmail(const QString &defaults, const QString &current)
{
    // The comparison is exact, so Bob@x and bob@x count as different addresses.
    QSet<QString> present;
    for (const MailAddress &a : ParseAddressList(current))
        present.insert(a.email);
    QStringList collected;
    for (const MailAddress &a : ParseAddressList(defaults))
        if (!a.email.isEmpty() && !present.contains(a.email))
            collected << MailAddressText(a);
    QString out;
    // There are three cases. A blank field becomes just the new defaults. No new defaults leaves
    // the field as typed. Otherwise the defaults follow the field after one separator.
    if (current.trimmed().isEmpty())
        out = collected.join(QLatin1Char(';'));
    else if (collected.isEmpty())
        out = current;
    else
        // A field that already ends with a separator gets no second one.
        out = AddressEndSemicolon(current) + collected.join(QLatin1Char(';'));
    // Example, when MailAddressText gives the bare address: current "a@x" and defaults "a@x;b@y"
    // give "a@x;" + "b@y", which ends as "a@x;b@y;".
    return AddressEndSemicolon(out);
}

QStringList BadAddresses(const QString &fieldText)
{
    QStringList bad;
    if (fieldText.trimmed().isEmpty())
        return bad;
    for (const MailAddress &a : ParseAddressList(fieldText)) {
        // An item whose address part is empty, such as a lone display name, always counts as bad.
        const QString bare = a.email.trimmed();
        if (bare.isEmpty() || !GetChkEMailAdds(bare))
            bad << MailAddressText(a);
    }
    return bad;
}

QStringList AddressCheckMessages(const QString &to, const QString &cc, const QString &bcc)
{
    // Looks up each message by number through LangText, with the built-in wording as the fallback.
    const auto text = [](int key, const char16_t *def) {
        return LangText(QStringLiteral("2006"), QString::number(key), QString::fromUtf16(def));
    };
    const struct
    {
        const QString *field;
        int key;
        const char16_t *prefix;
    } fields[] = {{&to, 537, u"收件人内"}, {&cc, 540, u"抄送人内"}, {&bcc, 541, u"暗送人内"}};
    const QString wrong = text(538, u"地址有误请核对");
    QStringList messages;
    for (const auto &f : fields) {
        for (const QString &bad : BadAddresses(*f.field))
            messages << text(f.key, f.prefix) + QStringLiteral(": ") + bad + QLatin1Char(' ') + wrong;
        // Stops after the first field that has bad items, so later fields are only reported once
        // it passes.
        if (!messages.isEmpty())
            break;
    }
    return messages;
}

// ---- Completion --------------------------------------------------------------

QStringList ReadLetterRollFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    QStringList out;
    // Reserves one slot per LF as an estimate; a file with CR-only breaks just grows the list.
    out.reserve(bytes.count('\n') + 1);
    const auto add = [&out](QString line) {
        line = std::move(line).trimmed();
        if (!line.isEmpty())
            out << line;
    };
    // Lines end with CR LF, LF or CR; the list may hold a hundred thousand of them. The
    // usual file, UTF-8 after its byte-order mark, is read line by line from its bytes.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        ForEachListLine(QByteArrayView(bytes).sliced(3), [&add](QByteArrayView line) { add(QString::fromUtf8(line)); });
        return out;
    }
    // Without the mark, the bytes go through the local code-page decoder and are split here
    // instead.
    const QString text = mt::Charsets::decodeLocalText(bytes);
    const qsizetype n = text.size();
    for (qsizetype start = 0; start < n;) {
        qsizetype end = start;
        while (end < n && text.at(end) != u'\n' && text.at(end) != u'\r')
            ++end;
        add(text.mid(start, end - start));
        // Each CR and each LF ends a line on its own, so CR LF yields an empty segment that add
        // drops.
        start = end + 1;
    }
    return out;
}

QString AddressListLine(const QString &name, const QString &address, bool enterprise)
{
    // A blank name, or a name equal to the address, gives the bare address and avoids lines like
    // "x@y" <x@y>.
    const QString n = TrimText(name);
    const QString a = TrimText(address);
    if (n.isEmpty() || n == a)
        return a;
    QString quoted = n;
    // A quote inside the name would end it early and garble the line.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    // Example: name Ann and a@x give "Ann" <a@x>, or "Ann"<a@x> for the enterprise book.
    return QLatin1Char('"') + quoted + (enterprise ? QStringLiteral("\"<") : QStringLiteral("\" <")) + a + QLatin1Char('>');
}

QStringList LoadContactEntries()
{
    // Any std::exception from the database is logged and turned into an empty list, so completion
    // still works from the file alone.
    try {
        return ContactEntries();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFLetterPad.LoadContactEntries -- ") + QString::fromUtf8(e.what()));
    }
    return {};
}

QStringList ContactEntries()
{
    QStringList out;
    {
        mt::db::Connection conn;
        // Customer and personal contacts come from one query. UNION ALL keeps duplicates, and
        // LoadCompletionEntries removes them by address.
        const mt::db::Result r = conn.exec(QStringLiteral(
            R"(SELECT "LinkNAME", "LinkEMAIL" FROM custlinker)"
            R"( UNION ALL SELECT pname AS "LinkNAME", pemail AS "LinkEMAIL" FROM plinker)"));
        for (int row = 0; row < r.rowCount(); ++row) {
            const QString name = r.text(row, 0).trimmed();
            // One contact cell may hold several addresses; each one becomes its own entry.
            for (MailAddress a : ParseAddressList(r.text(row, 1).trimmed())) {
                a.email = a.email.trimmed();
                a.name = a.name.trimmed();
                if (a.email.isEmpty() || !a.email.contains(QLatin1Char('@')))
                    continue;
                // The text is chosen in this order: the name written in the cell, then the
                // contact's name column, then the bare address.
                if (!a.name.isEmpty() && a.name != a.email)
                    out << MailAddressText(a);
                else if (!name.isEmpty())
                    out << AddressListLine(name, a.email);
                else
                    out << a.email;
            }
        }
    }
    return out;
}

QStringList LoadCompletionEntries()
{
    // File entries come first and keep their order and their duplicates. A contact is added only
    // when its address has not been seen yet, compared in upper case.
    QStringList out = ReadLetterRollFile(GetOptionDir() + QStringLiteral("LetterRoll.Bin"));
    QSet<QString> seen;
    for (const QString &line : out)
        seen.insert(FirstEmail(line).trimmed().toUpper());
    for (const QString &line : LoadContactEntries()) {
        const QString key = FirstEmail(line).trimmed().toUpper();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        out << line;
    }
    return out;
}

QString CompletionFragment(const QString &fieldText)
{
    const QString text = fieldText.trimmed();
    // Text ending in a separator means the last item is finished, so no fragment is offered.
    if (text.isEmpty() || endsWithSeparator(text))
        return {};
    // With no separator, both searches give -1 and the whole text is the fragment; e.g. "a@x; li"
    // gives "li".
    const qsizetype cut = std::max(text.lastIndexOf(QLatin1Char(',')), text.lastIndexOf(QLatin1Char(';')));
    return text.mid(cut + 1).trimmed();
}

QString TakeCompletion(const QString &fieldText, const QString &fragment, const QString &entry, QChar separator)
{
    // Blanks typed after the fragment would otherwise stay in front of the entry.
    QString text = chopTrailingBlanks(fieldText);
    // Cuts as many characters as the fragment has, without searching for it; e.g. "a@x; li " with
    // "li" becomes "a@x; ", then the entry and ';'.
    text.chop(std::min(text.size(), fragment.size()));
    return text + entry + separator;
}

// ---- Pinyin matching -----------------------------------------------------------

namespace {

// Bounds for the pinyin search (a display name is short; these only guard the work).
constexpr qsizetype kMaxUnits = 64;      // characters of a display name looked at
// Longest fragment searched by pinyin; a longer one can match only through the plain-text test.
constexpr qsizetype kMaxFragment = 64;

using Unit = QStringList;  // the spellings one character of a name can give

// Does f[pos..] continue at the start of unit k, choosing one spelling per unit?
bool matchFrom(const QVector<Unit> &units, qsizetype k, const QString &f, qsizetype pos,
               std::vector<char> &failed)
{
    // The whole fragment has been consumed, which is a match.
    if (pos == f.size())
        return true;
    if (k == units.size())
        return false;
    // Marks (unit, position) pairs already proven to fail, in a flat table of units+1 rows by
    // fragment length+1 columns, so each pair is explored at most once.
    char &memo = failed[size_t(k * (f.size() + 1) + pos)];
    if (memo)
        return false;
    const QStringView rest = QStringView(f).mid(pos);
    for (const QString &s : units.at(k)) {
        // A spelling at least as long as the rest only needs to begin with it, so the fragment may
        // end inside a syllable. A shorter spelling must be used whole, and the search then moves
        // on to the next unit.
        if (rest.size() <= s.size()) {
            if (QStringView(s).startsWith(rest))
                return true;
        } else if (rest.startsWith(s) && matchFrom(units, k + 1, f, pos + s.size(), failed)) {
            return true;
        }
    }
    memo = 1;
    return false;
}

// The fragment (upper case) stands somewhere in the units' spelling, starting anywhere
// inside a unit's spelling.
bool unitsContain(const QVector<Unit> &units, const QString &f)
{
    if (f.isEmpty() || f.size() > kMaxFragment || units.isEmpty())
        return false;
    // Example: 3 units and the fragment "ZHANGS" (6 characters) give a table of 4 * 7 = 28
    // entries.
    std::vector<char> failed(size_t((units.size() + 1) * (f.size() + 1)), 0);
    for (qsizetype p = 0; p < units.size(); ++p) {
        for (const QString &s : units.at(p)) {
            // Tries every start offset of every spelling. For example, with units ZHANG and SAN,
            // "ANGS" starts at offset 2 of ZHANG, uses "ANG", then matchFrom finds SAN beginning
            // with "S".
            for (qsizetype o = 0; o < s.size(); ++o) {
                const QStringView tail = QStringView(s).mid(o);
                if (f.size() <= tail.size()) {
                    if (tail.startsWith(f))
                        return true;
                } else if (QStringView(f).startsWith(tail) && matchFrom(units, p + 1, f, tail.size(), failed)) {
                    return true;
                }
            }
        }
    }
    return false;
}

// Display name of the first parsed item, or empty; an entry without a name gets no pinyin matches.
QString displayName(const QString &entry)
{
    const QList<MailAddress> items = ParseAddressList(entry);
    return items.isEmpty() ? QString() : items.first().name;
}

} // namespace

PinyinKey::PinyinKey(const QString &text)
{
    // Only the first kMaxUnits characters are spelled. Whole spellings and initials go to parallel
    // lists, one unit per character.
    for (const PinyinUnit &u : PinyinUnits(text.left(kMaxUnits))) {
        m_full << u.whole;
        m_initials << u.initials;
    }
}

bool PinyinKey::containsUpper(const QString &upper) const
{
    // The two lists are searched separately, so a fragment must come wholly from the syllables or
    // wholly from the initials.
    return unitsContain(m_full, upper) || unitsContain(m_initials, upper);
}

bool PinyinKey::contains(const QString &fragment) const
{
    return containsUpper(fragment.toUpper());
}

CompletionList::CompletionList(const QStringList &entries) : m_entries(entries)
{
    // The three lists stay index-aligned: entry i, its lower-case text and its pinyin key.
    m_lower.reserve(entries.size());
    m_keys.reserve(entries.size());
    for (const QString &e : entries) {
        m_lower << e.toLower();
        m_keys << PinyinKey(displayName(e));
    }
}

QStringList CompletionList::match(const QString &fragment) const
{
    QStringList out;
    if (fragment.isEmpty())
        return out;
    const QString lower = fragment.toLower();
    const QString upper = fragment.toUpper();
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        // Plain substring test on the whole entry, name and address both, in lower case; pinyin is
        // tested only on the display name.
        if (m_lower.at(i).contains(lower) || m_keys.at(i).containsUpper(upper))
            out << m_entries.at(i);
    }
    return out;
}

QStringList MatchCompletion(const QStringList &entries, const QString &fragment)
{
    // Works out the pinyin of every entry on each call; for repeated matching, a kept
    // CompletionList avoids that.
    return CompletionList(entries).match(fragment);
}

} // namespace mt::compose
