// The LetterPad module: registers its forms with the host and its factory services.
#include "Public/frame/uPlexorModule.h"
#include "plugins/letterpad/TFLetterPad.h"
#include "plugins/letterpad/TFMailAdds.h"
#include "plugins/letterpad/TFLetterPadGroup.h"

MT_PLEXOR_MODULE("LetterPad",
    {QStringLiteral("newmail"), &TFLetterPad::staticMetaObject},
    {QStringLiteral("newmailgroup"), &TFLetterPadGroup::staticMetaObject},
    {QStringLiteral("mailaddstow"), &TFMailAddsTow::staticMetaObject})
