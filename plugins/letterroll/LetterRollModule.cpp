// The LetterRoll module: registers its forms with the host and its factory services.
#include "Public/uPlexorModule.h"
#include "plugins/letterroll/PlaceholderForms.h"

MT_PLEXOR_MODULE("LetterRoll",
    {QStringLiteral("LetterRoll"), &TFLetterRoll::staticMetaObject},
    {QStringLiteral("MailClientRoll"), &TFLetterRoll::staticMetaObject})
