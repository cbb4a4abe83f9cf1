#pragma once
#include <QString>

namespace mt::test {
// Root of the source tree (fixtures live under tests/).
inline QString sourceDir() { return QStringLiteral(MT_SOURCE_DIR); }
// The built program folder (build/MailTarvo) holding Host, LetterLens, the plug-ins.
inline QString builtProgramDir() { return QStringLiteral(MT_BUILT_PROGRAM_DIR); }
} // namespace mt::test
