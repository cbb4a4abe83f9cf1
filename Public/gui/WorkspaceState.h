#pragma once
// What the mail workspace shows, for `Host --state-file`: the folder tree's nodes with
// their counts, the mail list's rows, the mail in the reading pane. Read from the docked
// forms' item views and the shared globals, so it works whichever tree and list are loaded.
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class QWidget;

class THostServices;

Q_DECL_EXPORT QJsonObject WorkspaceState(THostServices &services);

// The visible windows other than main, for the state file: name, title, whether modal, the
// named boxes' texts (a password box shows only whether it holds something), check boxes,
// list boxes, named labels, and whether a busy indicator moves.
Q_DECL_EXPORT QJsonArray DialogsState(QWidget *main);

// Does one thing a user does in the workspace, for `Host --control-file`, through the same
// mouse clicks a user makes:
//   click-node N        the tree node N (its place in the state's "nodes")
//   click-customer N    the customer tree's node N (its place in the state's "customers")
//   click-row N         the list's mail row N (date groups not counted)
//   click-button NAME   the button of that object name in window
//   trigger NAME        the menu command (QAction) of that object name in window
// and in the dialogs open over it (a modal one first):
//   type NAME TEXT      types TEXT (the rest of the line) into the box NAME, over what it held
//   press NAME          presses the button (or check box) NAME
//   choose NAME TEXT    chooses the item TEXT of the list box NAME
// False, with the reason in error, when the target is not there (yet) or takes no input now.
Q_DECL_EXPORT bool WorkspaceCommand(THostServices &services, QWidget *window, const QString &command, QString *error);
