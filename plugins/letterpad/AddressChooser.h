#pragma once
// The address chooser as the compose and group windows call it: the caller fills the three
// lists, shows the chooser modally and reads the lists back after OK. In group mode only the
// To list is shown and each entry carries the recipient's record.
#include <QList>
#include <QString>
#include <optional>

class QWidget;

namespace mt::compose {

// One recipient of a group mailing, as the grid, the chooser and the database rows know it.
struct MailGroupAdds
{
    QString LinkerName, LinkerMail, shortName, HeadShip, GSName, SendOK, KGuid, MailID, ImgGuid;
};

// One entry of a chooser list: the display text ("name" <address>) and, in group mode, the record.
struct ChosenAddress
{
    QString text;
    std::optional<MailGroupAdds> record;
};

struct ChooserLists
{
    QList<ChosenAddress> to, cc, bcc;
};

// Shows the chooser modally over parent; true on OK, with lists replaced by the chooser's.
// groupMode: the chooser's Tag 1 (To list only, records kept).
bool ChooseAddresses(QWidget *parent, bool groupMode, ChooserLists &lists);

// The compose window's side of the exchange: a field's items as chooser entries (each
// bare address once, first occurrence, as its full address), and a list as the field
// text (entries joined by ';', with a trailing ';').
QList<ChosenAddress> EntriesOfField(const QString &fieldText);
QString FieldTextOf(const QList<ChosenAddress> &entries);

} // namespace mt::compose
