#pragma once
// Pinyin codes of Chinese text, for finding contacts by the Latin spelling or the
// initials of their names. A table lookup over GBK (code page 936) bytes: each
// double-byte character gives its syllable, a few symbol rows give digits or letters,
// Latin letters and digits are kept. The tables come from tools/gen_pinyin.py.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace mt::compose {

enum IMCodeFlag {
    IMFullSyllables = 1,  // whole syllables; otherwise the first letter of each
    IMUnknownMark = 2,    // a double-byte character without a reading gives "?"
    IMKeepAllSingle = 4,  // keep every single-byte character, not only digits and letters
};

// The text converted to GBK; characters outside GBK become '?'.
QByteArray ToGbk(const QString &text);

// The code of GBK bytes (lead bytes 0x81-0xFE with trail bytes 0x40-0xFE are one
// character); negative flags give "". The result is cut to maxLength characters.
QString IMCodeGbk(const QByteArray &gbk, int flags, int maxLength = 255);
// The same for program text (converted to GBK first).
QString IMCode(const QString &text, int flags, int maxLength = 255);

// Every reading the tables know for one character, main reading first, in lower case
// ("" when it has none). A polyphonic character gives more than one.
QStringList PinyinReadings(QChar c);

} // namespace mt::compose
