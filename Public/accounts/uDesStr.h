#pragma once
// Stored account passwords (emailuser.PassWord): DES in ECB mode under the first eight
// bytes of a key text, zero padding, upper-case hexadecimal. The key text is a setting
// (Option/Cipher.ini, [Cipher] KeyText) whose default is the value every installation
// has always used, so stored rows stay readable. This is obfuscation, not protection.
#include <QByteArray>
#include <QString>
#include <stdexcept>

class DesStrError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Empty for an empty Text, else the hexadecimal text.
QString EncryptStr(const QString &Text);
// Empty for an empty HexText, else the password. Raises DesStrError on a non-hex pair.
QString DecryptStr(const QString &HexText);

// One DES-ECB pass over whole 8-byte blocks under an 8-byte key (parity bits ignored).
QByteArray DesEcb(const QByteArray &key8, const QByteArray &blocks, bool encrypt);

// The key text in force: the setting when present, else the built-in default.
QString DesKeyText();
QString DefaultDesKeyText();
// Tests use another key text without touching Option/ (empty text: back to the setting).
void SetDesKeyTextForTesting(const QString &keyText);
