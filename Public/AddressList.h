#pragma once
// Address lists (RFC 5322 mailbox lists as they appear in decoded header text):
// "Doe, John" <j@x.com>, a@b.c, group: x@y.z;
#include <QList>
#include <QString>

struct MailAddress
{
    QString name;   // display name, unquoted; may be empty
    QString email;  // bare address as written (case kept)
};

QList<MailAddress> ParseAddressList(const QString &text);
