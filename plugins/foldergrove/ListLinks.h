#pragma once
// The forms the tree drives: the mail list of a variant, the active mail list and the
// helm's quick search box.
#include <QString>

class IMailListCtl;

namespace foldergrove {

// The list form that shows a node of the tree of variant tag.
QString ListNameOf(int tag);
// A node chosen in the tree ends the quick search the list showed.
void ClearQuickSearch();
// The list the user works in (mail view or customer view); null when there is none.
IMailListCtl *ActiveList();

} // namespace foldergrove
