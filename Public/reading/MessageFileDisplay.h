#pragma once
// A message file that is not in the database (an .eml attachment) turned into a display
// folder of the reading cache's shape: Temp/display/<new GUID>/ with IEMailHtml.htm,
// img/, atta/ and mail.Json (attachment ids "TEMP-" + the part's full path).
#include <QString>

namespace mt::reading {

// The display folder without a trailing '/', or "" when the file does not exist or the
// decode failed (logged). Mode 0 decodes in receive mode, any other in display mode.
QString MessageFileToDisplay(const QString &fileName, int mode);

} // namespace mt::reading
