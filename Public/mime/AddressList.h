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

// Items are separated by ',' or ';' outside quotes, angle brackets and comments; a group's
// name is dropped and its members listed; empty items are skipped; an item without '@'
// is kept as written. A comment gives the display name when there is none.
QList<MailAddress> ParseAddressList(const QString &text);

// The item written back as one list entry: "Name" <email>, quoting the name when it
// holds characters that would split or end it; the bare address when there is no name.
QString MailAddressText(const MailAddress &address);
