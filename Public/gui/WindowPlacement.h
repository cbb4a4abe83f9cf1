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

// Places every framed window and dialog at its first show as PlaceOnScreen does.
// Installed once on the application.
void PlaceNewWindows();

// A window blocked by a modal dialog hands the activation on to the dialog, as a desktop's
// window manager does for a dialog owned by the window: a window raised or shown after its
// dialog otherwise keeps the keyboard while the dialog, the only thing that takes input,
// waits behind it. Installed once on the application.
void HandActivationToModalDialogs();
