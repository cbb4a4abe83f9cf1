#pragma once
// Qt's own texts (message-box buttons, file and colour dialogs, input dialogs) in the
// interface's language, as every window of the program speaks it.
#include <QLocale>

class QCoreApplication;

namespace mt::gui {

// The language the windows speak: their captions are Chinese.
QLocale InterfaceLocale();

// Installs Qt's translations for the interface language on app (from the system's Qt
// translations folder); false when none could be loaded, and Qt then speaks English.
// Call once, right after the application object is made.
bool LoadQtTranslations(QCoreApplication *app);

} // namespace mt::gui
