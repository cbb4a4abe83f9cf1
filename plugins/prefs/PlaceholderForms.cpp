#include "plugins/prefs/PlaceholderForms.h"

#include "Public/Globals.h"
#include "Public/uQvunit.h"
#include "plugins/prefs/TFMailSigned.h"
#include "plugins/prefs/TFMailTemplate.h"

#include <QApplication>

TMailOptions::TMailOptions()
{
    setObjectName(QStringLiteral("TMailOptions"));
}

void TMailOptions::MailOptions(int Page)
{
    record(QStringLiteral("MailOptions"), {QString::number(Page)});
    try {
        if (Page == 102) {
            TFMailSigned dlg(QApplication::activeWindow());
            dlg.exec();
        } else if (Page == 104) {
            TFMailTemplate dlg(QApplication::activeWindow());
            dlg.exec();
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TMailOptions.MailOptions --") + QString::fromUtf8(e.what()));
    }
}
