#pragma once
// Where a window of its own opens: centred on the program's main window, whole on the
// screen that holds it.
class QWidget;

// Centres w on the main window (on its screen when the main window is not shown) and
// moves it so that it lies wholly inside that screen's available area, title bar
// included. Call before or right after the first show.
void PlaceOnScreen(QWidget *w);
