#pragma once
// The address fields of the compose window without their widgets: separators and
// trailing ';', the syntax test, default Cc/Bcc, reply helpers and the completion list
// (Option/LetterRoll.Bin plus contacts, matched also by pinyin of the display name).
#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <QStringList>
#include <QVector>

namespace mt::compose {

// The text with ';' appended when it is not empty and does not end with ',' or ';'.
QString AddressEndSemicolon(const QString &text);
// The items of the list whose bare address is not the own one (case-insensitive), as
// full addresses joined by ';' with a trailing ';'. Own address empty: the list as it is.
QString FilterOwnAddress(const QString &own, const QString &list);
// The syntax test: somewhere in the text stands a well-formed address (unanchored).
bool GetChkEMailAdds(const QString &address);
// The current field text plus every default item whose bare address is not among the
// field's items (exact comparison), ending with ';' or ','.
QString AddSetEmail(const QString &defaults, const QString &current);
// The items of one field that fail the check (full address texts), for the warning
// boxes; empty when the field passes (a blank field passes).
QStringList BadAddresses(const QString &fieldText);
// The check before sending: the texts of the warning boxes in order, one per bad item;
// Cc is looked at only when To passed, Bcc only when both passed. Empty: send.
QStringList AddressCheckMessages(const QString &to, const QString &cc, const QString &bcc);
inline constexpr char16_t kAddressCheckCaption[] = u"Email地址错误发送失败";  // the boxes' caption

// ---- Completion --------------------------------------------------------------
// One entry a line: a byte-order mark means UTF-8, otherwise GBK (the old files' code
// page); blank lines skipped. A missing or unreadable file gives an empty list.
QStringList ReadLetterRollFile(const QString &path);
// Calls fn with every non-empty line of a list's UTF-8 bytes (the mark already skipped);
// lines end with CR LF, LF or CR.
template <class Fn>
void ForEachListLine(QByteArrayView bytes, Fn &&fn)
{
    const char *p = bytes.data();
    const char *const end = p + bytes.size();
    while (p < end) {
        const char *e = p;
        while (e < end && *e != '\n' && *e != '\r')
            ++e;
        if (e > p)
            fn(QByteArrayView(p, e - p));
        p = e + 1;
    }
}
// One line of the address-list files: "name" <address> when the trimmed name is not empty
// and differs from the address, else the bare address; the enterprise book's form has no
// blank before '<'. A quote or backslash inside the name is escaped.
QString AddressListLine(const QString &name, const QString &address, bool enterprise = false);
// Customer and personal contacts from the database in the address-list file's line form
// ("Name" <address>, or the bare address); empty when the database cannot be read.
QStringList LoadContactEntries();
// The same; a database error is thrown.
QStringList ContactEntries();
// The program folder's Option/LetterRoll.Bin, then the contacts whose address it does
// not hold yet (addresses compared case-insensitively).
QStringList LoadCompletionEntries();
// The fragment being completed: the trimmed text after the last ',' or ';'; "" (hide the
// popup) when the text is blank or ends with a separator.
QString CompletionFragment(const QString &fieldText);
// Entries in their order that contain the fragment (case-insensitive), or whose display
// name's pinyin (whole syllables or initials, any reading of a polyphonic character)
// contains it.
QStringList MatchCompletion(const QStringList &entries, const QString &fragment);
// The field text after taking an entry: the fragment's length cut from the end, then
// the entry and the separator.
QString TakeCompletion(const QString &fieldText, const QString &fragment, const QString &entry,
                       QChar separator = u';');

// The pinyin spellings of one text worked out once (every reading of a polyphonic
// character), for finding the text by whole syllables or by initials.
class PinyinKey
{
public:
    PinyinKey() = default;
    explicit PinyinKey(const QString &text);
    // The fragment (any case) stands somewhere in the text's spelling: whole syllables
    // or initials, starting anywhere inside a syllable.
    bool contains(const QString &fragment) const;

private:
    friend class CompletionList;
    bool containsUpper(const QString &upper) const;
    // Per character of the text: the spellings it can give.
    QVector<QStringList> m_full;
    QVector<QStringList> m_initials;
};

// The entries with their pinyin worked out once, for matching on every key press.
class CompletionList
{
public:
    CompletionList() = default;
    explicit CompletionList(const QStringList &entries);
    const QStringList &entries() const { return m_entries; }
    QStringList match(const QString &fragment) const;

private:
    QStringList m_entries;
    QStringList m_lower;
    // Per entry: the pinyin of its display name.
    QVector<PinyinKey> m_keys;
};

} // namespace mt::compose
