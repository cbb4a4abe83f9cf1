/*
 * Builds the dialog for a page number and runs it modally. A unique_ptr owns it, so it is freed
 * when exec returns or throws. Any exception becomes a log line instead of leaving MailOptions.
 */
#include "plugins/prefs/TMailOptions.h"

#include "Public/core/uQvunit.h"
#include "plugins/prefs/TFBlacklist.h"
#include "plugins/prefs/TFLabOption.h"
#include "plugins/prefs/TFUserOption.h"

#include "plugins/prefs/TFMailSigned.h"
#include "plugins/prefs/TFMailTemplate.h"

#include <QApplication>
#include <QDialog>
#include <memory>

TMailOptions::TMailOptions()
{
    setObjectName(QStringLiteral("TMailOptions"));
}

QDialog *TMailOptions::CreatePage(int Page, QWidget *parent)
{
    switch (Page) {
    case 100:
        return new TFUserOption(parent);
    case 101:
        return new TFLabOption(parent);
    case 102:
        return new TFMailSigned(parent);
    case 103:
        return new TFBlacklist(parent);
    case 104:
        return new TFMailTemplate(parent);
    default:
        return nullptr;
    }
}

void TMailOptions::MailOptions(int Page)
{
    try {
        std::unique_ptr<QDialog> dialog(CreatePage(Page, QApplication::activeWindow()));
        if (!dialog)
            return;
        // Closing must not delete the dialog, because the unique_ptr still owns it and would free
        // it a second time.
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->exec();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TMailOptions.MailOptions --") + QString::fromUtf8(e.what()));
    } catch (...) {
        wLog(QStringLiteral("TMailOptions.MailOptions --unknown error"));
    }
}
