#pragma once
// Colours stored as Windows colour values (0x00BBGGRR: red in the low byte), as the
// label, signature-font and mail-colour columns hold them.
#include <QColor>

inline QColor winColorToQColor(qint64 value)
{
    return QColor(int(value & 0xff), int((value >> 8) & 0xff), int((value >> 16) & 0xff));
}

inline int qColorToWinColor(const QColor &color)
{
    return color.red() | (color.green() << 8) | (color.blue() << 16);
}
