/*
 * Sets this object as handler for six URL schemes when built and unsets them when destroyed, so
 * only URLs opened during its lifetime are recorded.
 */
#include "tests/support/DesktopRecorder.h"

#include <QDesktopServices>

namespace mt::test {

namespace {
const char *const kSchemes[] = {"http", "https", "file", "smb", "ftp", "mailto"};
}

DesktopRecorder::DesktopRecorder()
{
    for (const char *s : kSchemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(s), this, "open");
}

DesktopRecorder::~DesktopRecorder()
{
    for (const char *s : kSchemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(s));
}

} // namespace mt::test
