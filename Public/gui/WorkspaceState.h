#pragma once
// What the mail workspace shows, for `Host --state-file`: the folder tree's nodes with
// their counts, the mail list's rows, the mail in the reading pane. Read from the docked
// forms' item views and the shared globals, so it works whichever tree and list are loaded.
#include <QJsonObject>
#include <QString>

class QWidget;

class THostServices;

Q_DECL_EXPORT QJsonObject WorkspaceState(THostServices &services);

// Does one thing a user does in the workspace, for `Host --control-file`, through the same
// mouse clicks a user makes:
//   click-node N        the tree node N (its place in the state's "nodes")
//   click-row N         the list's mail row N (date groups not counted)
//   click-button NAME   the button of that object name in window
//   trigger NAME        the menu command (QAction) of that object name in window
// False, with the reason in error, when the target is not there (yet).
Q_DECL_EXPORT bool WorkspaceCommand(THostServices &services, QWidget *window, const QString &command, QString *error);
