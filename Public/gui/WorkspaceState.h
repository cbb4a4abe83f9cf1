#pragma once
// What the mail workspace shows, for `Host --state-file`: the folder tree's nodes with
// their counts, the mail list's rows, the mail in the reading pane. Read from the docked
// forms' item views and the shared globals, so it works whichever tree and list are loaded.
#include <QJsonObject>

class THostServices;

Q_DECL_EXPORT QJsonObject WorkspaceState(THostServices &services);
