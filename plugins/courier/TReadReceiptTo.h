#pragma once
// The read-receipt service: sends the fixed bilingual receipt for a received mail from the
// account that received it, then clears the mail's receipt request (mrepi).
#include "Public/frame/uHotIntf.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

class TReadReceiptTo : public QObject, public IReadReceiptTo
{
    Q_OBJECT
    Q_INTERFACES(IReadReceiptTo)
public:
    TReadReceiptTo();
    // True once the server accepted the receipt and the flag was cleared. Blocks the caller
    // for at most the account's time-outs.
    bool SendReadReceiptTo(const QString &Json) override;
};

namespace mt::courier {

// The receipt's HTML body: the fixed lines in order, the values escaped.
QString ReceiptHtml(const QString &accountAddress, const QString &subject, const QDateTime &now);
// The whole receipt message (CRLF lines, HTML in base64, X-Mailer "TarvoVelmora").
QByteArray ReceiptMessage(const QString &from, const QString &to, const QString &subject, const QString &html);

} // namespace mt::courier
