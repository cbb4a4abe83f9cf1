/*
 * TFClientCard and TFClientCardEx answer the same four IClientCard calls in the same way: each
 * call hands only its name and its arguments, as text, to record from TPlaceholderForm. Nothing is
 * loaded or shown. An int id is recorded as its decimal text.
 */
#include "plugins/clientcard/PlaceholderForms.h"

#include "Public/Globals.h"

TFClientCard::TFClientCard(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFClientCard"));
}

void TFClientCard::GetCurrData(ClientGrove *Data)
{
    // Only whether Data is null is recorded, as "null" or "ptr"; the pointer is never followed, so
    // its contents play no part.
    record(QStringLiteral("GetCurrData"), {QString::fromLatin1(Data ? "ptr" : "null")});
}

void TFClientCard::CustAppend(const QString &Mode, int ID)
{
    record(QStringLiteral("CustAppend"), {Mode, QString::number(ID)});
}

void TFClientCard::MailAddToCust(const QString &CustID, const QString &Value)
{
    record(QStringLiteral("MailAddToCust"), {CustID, Value});
}

void TFClientCard::ShowCust(const QString &CustID)
{
    record(QStringLiteral("ShowCust"), {CustID});
}

TFClientCardEx::TFClientCardEx(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFClientCardEx"));
}

void TFClientCardEx::GetCurrData(ClientGrove *Data)
{
    record(QStringLiteral("GetCurrData"), {QString::fromLatin1(Data ? "ptr" : "null")});
}

void TFClientCardEx::CustAppend(const QString &Mode, int ID)
{
    record(QStringLiteral("CustAppend"), {Mode, QString::number(ID)});
}

void TFClientCardEx::MailAddToCust(const QString &CustID, const QString &Value)
{
    record(QStringLiteral("MailAddToCust"), {CustID, Value});
}

void TFClientCardEx::ShowCust(const QString &CustID)
{
    record(QStringLiteral("ShowCust"), {CustID});
}

