#pragma once
// Process-wide globals of the runtime library (one definition each, in Common).
#include <QString>

// Path of the language file; empty until the start-up code sets it.
extern QString LanguagesInIPath;
