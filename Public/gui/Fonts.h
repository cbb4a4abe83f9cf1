#pragma once
// Font families as the machine has them, for the forms and the editor.
#include <QString>
#include <QStringList>

// The installed font families, each once and by its own name (no foundry suffix).
QStringList FontFamilies();
// wanted when it is installed; otherwise an installed family that covers Chinese (the
// interface's script), the application font's family when none does.
QString InstalledFontFamily(const QString &wanted);
