/*
 * Defines the language-file path declared in Globals.h; it starts empty.
 */
#include "Public/Globals.h"

QString LanguagesInIPath;
