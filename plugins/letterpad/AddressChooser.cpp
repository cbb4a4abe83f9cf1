/*
 * Shows the modal address chooser over the caller's three lists, and converts between a compose
 * field's text and chooser entries. Addresses are deduplicated case-insensitively on the way in.
 */
#include "plugins/letterpad/AddressChooser.h"

#include "Public/mime/AddressList.h"
#include "Public/core/uQvunit.h"
#include "plugins/letterpad/TFMailAdds.h"

#include <QSet>

namespace mt::compose {

bool ChooseAddresses(QWidget *parent, bool groupMode, ChooserLists &lists)
{
    TFMailAdds dialog(parent);
    dialog.setGroupMode(groupMode);
    dialog.setLists(lists);
    // Cancel or close returns false and leaves lists as the caller filled them.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    lists = dialog.lists();
    return true;
}

QList<ChosenAddress> EntriesOfField(const QString &fieldText)
{
    QList<ChosenAddress> out;
    if (TrimText(fieldText).isEmpty())
        return out;
    QSet<QString> seen;
    for (const MailAddress &a : ParseAddressList(fieldText)) {
        // The key is the bare address upper-cased, so two spellings differing only in case count
        // once. Items with no address are dropped.
        const QString key = a.email.trimmed().toUpper();
        if (key.isEmpty() || seen.contains(key))
            continue;
        seen.insert(key);
        out.append({MailAddressText(a), std::nullopt});
    }
    return out;
}

QString FieldTextOf(const QList<ChosenAddress> &entries)
{
    QStringList texts;
    for (const ChosenAddress &e : entries)
        texts << e.text;
    // Example: entries "A" and "B" give "A;B" and then the trailing ';'.
    return AddressEndSemicolon(texts.join(QLatin1Char(';')));
}

} // namespace mt::compose
