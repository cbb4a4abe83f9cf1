#include "plugins/courier/PlaceholderForms.h"

#include "Public/Globals.h"

TFCourier::TFCourier(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFCourier"));
}

void TFCourier::SetSend(const QString &MailID, int GroupMails)
{
    record(QStringLiteral("SetSend"), {MailID, QString::number(GroupMails)});
}

TReadReceiptTo::TReadReceiptTo()
{
    setObjectName(QStringLiteral("TReadReceiptTo"));
}

bool TReadReceiptTo::SendReadReceiptTo(const QString &Json)
{
    record(QStringLiteral("SendReadReceiptTo"), {Json});
    return false;
}

