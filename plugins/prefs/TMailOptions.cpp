#include "plugins/prefs/TMailOptions.h"

#include "Public/uQvunit.h"
#include "plugins/prefs/TFBlacklist.h"
#include "plugins/prefs/TFLabOption.h"
#include "plugins/prefs/TFUserOption.h"

#if __has_include("plugins/prefs/TFMailSigned.h")
#include "plugins/prefs/TFMailSigned.h"
#define MT_HAS_MAIL_SIGNED 1
#endif
#if __has_include("plugins/prefs/TFMailTemplate.h")
#include "plugins/prefs/TFMailTemplate.h"
#define MT_HAS_MAIL_TEMPLATE 1
#endif

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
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
#ifdef MT_HAS_MAIL_SIGNED
    case 102:
        return new TFMailSigned(parent);
#endif
    case 103:
        return new TFBlacklist(parent);
#ifdef MT_HAS_MAIL_TEMPLATE
    case 104:
        return new TFMailTemplate(parent);
#endif
    default:
        return nullptr;
    }
}

void TMailOptions::MailOptions(int Page)
{
    try {
        std::unique_ptr<QDialog> dialog(CreatePage(Page, QApplication::activeWindow()));
        if (!dialog) {
            // A page of the service whose dialog this build lacks says so.
            if (Page == 102 || Page == 104)
                QMessageBox::information(QApplication::activeWindow(),
                                         Page == 102 ? QStringLiteral("邮件签名") : QStringLiteral("邮件模板"),
                                         QStringLiteral("此功能尚未安装"));
            return;
        }
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->exec();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TMailOptions.MailOptions --") + QString::fromUtf8(e.what()));
    } catch (...) {
        wLog(QStringLiteral("TMailOptions.MailOptions --unknown error"));
    }
}
