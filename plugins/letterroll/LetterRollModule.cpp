// The LetterRoll module: the mail list, registered for the mail view and the customer view.
#include "Public/frame/uPlexorModule.h"
#include "plugins/letterroll/TFLetterRoll.h"

MT_PLEXOR_MODULE("LetterRoll",
    {QStringLiteral("LetterRoll"), &TFLetterRoll::staticMetaObject},
    {QStringLiteral("MailClientRoll"), &TFLetterRoll::staticMetaObject})
