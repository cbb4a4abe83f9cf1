#pragma once
// Where a window of its own opens: centred on the program's main window, whole on the
// screen that holds it.
class QWidget;

// Centres w on the main window (on its screen when the main window is not shown) and
// moves it so that it lies wholly inside that screen's available area, title bar
// included. Call before or right after the first show.
void PlaceOnScreen(QWidget *w);

// A window blocked by a modal dialog hands the activation on to the dialog, as a desktop's
// window manager does for a dialog owned by the window: a window raised or shown after its
// dialog otherwise keeps the keyboard while the dialog, the only thing that takes input,
// waits behind it. Installed once on the application.
void HandActivationToModalDialogs();
