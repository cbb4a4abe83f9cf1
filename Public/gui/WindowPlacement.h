#pragma once
// Where a window of its own opens: centred on the window it was opened from (the program's
// main window when none), whole on the screen that holds it.
#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// Where a window of the given size goes: centred on owner (on the area when owner is not
// valid), shrunk to fit the area and moved inside it with its frame. The window's own
// geometry, without the frame.
QRect PlacedGeometry(const QRect &available, const QRect &owner, QSize size, const QMargins &frame);

// Centres w on its owner window, else on the main window (on its screen when the main
// window is not shown), shrinks it when it is larger than that screen's available area
// and moves it wholly inside, title bar included. Call before or right after the first show.
void PlaceOnScreen(QWidget *w);

// Places every framed window and dialog at its first show as PlaceOnScreen does, unless its
// code already put it somewhere (a position restored from the last session, say) that lies
// wholly on a screen. Installed once on the application.
void PlaceNewWindows();

// Whether the frame around a window of geometry lies wholly inside one screen's available
// area (the frame estimated as PlaceOnScreen does before the window manager framed it).
bool LiesOnAScreen(const QRect &geometry, const QMargins &frame);

// Keeps w above other windows for its first ms after it is shown, then makes it an ordinary
// window. Only the native window's hint changes: changing the widget's flags would make a
// new native window, and keys typed meanwhile would be lost.
void StayOnTopAtFirst(QWidget *w, int ms);

// Makes the native window that view ends up in with the drawing surface a browser view
// needs from the start. The view's render widget arrives only once its page runs, and a
// window made without that surface is then made anew: keys typed into it get lost and
// dialogs it owns point at a window that is gone. Call before the window is first shown.
void ReserveBrowserSurface(QWidget *view);

// Shrinks a top-level window that would reach past the available area of its screen, frame
// included, and moves it inside. Call before its first show.
void FitOnScreen(QWidget *w);

// A window blocked by a modal dialog hands the activation on to the dialog, as a desktop's
// window manager does for a dialog owned by the window: a window raised or shown after its
// dialog otherwise keeps the keyboard while the dialog, the only thing that takes input,
// waits behind it. Installed once on the application.
void HandActivationToModalDialogs();
