/*
 * Helpers that reach the forms the tree drives by name: the list form for a variant tag, the
 * helm's quick search box and the current mail list.
 */
#include "plugins/foldergrove/ListLinks.h"

#include "Public/core/Globals.h"
#include "Public/frame/uIntFunct.h"
#include "Public/gui/MailListCtl.h"

#include <QWidget>

namespace foldergrove {

QString ListNameOf(int tag)
{
    // Only tag 1 gets MailClientRoll; tags 0, 10, 20 and any other value give LetterRoll.
    return tag == 1 ? QStringLiteral("MailClientRoll") : QStringLiteral("LetterRoll");
}

void ClearQuickSearch()
{
    CallFormDropped<IHelm>(QStringLiteral("Helm"), [](IHelm *h) { h->KillQueryText(); });
}

IMailListCtl *ActiveList()
{
    return qobject_cast<IMailListCtl *>(vCurrList.data());
}

} // namespace foldergrove
