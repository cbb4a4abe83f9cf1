/*
 * Reads the finished wizard's controls by object name into a NewAccount. A missing control gives
 * an empty string or false rather than an error.
 */
#include "plugins/prefs/NewAccount.h"

#include "Public/core/uQvunit.h"

#include <QObject>
#include <QVariant>

namespace {

// A line edit's text or a spin box's value.
QString text(const QObject &wizard, const char *name)
{
    // findChild searches all descendants, so the control may sit on any page or in any nested
    // widget.
    const QObject *c = wizard.findChild<QObject *>(QLatin1String(name));
    if (!c)
        return {};
    // A control with both value and cleanText, as a spin box has, is read by value so no prefix or
    // suffix enters the port; any other control is read by its text.
    if (c->metaObject()->indexOfProperty("value") >= 0 && c->metaObject()->indexOfProperty("cleanText") >= 0)
        return c->property("value").toString();
    return c->property("text").toString();
}

bool checked(const QObject &wizard, const char *name)
{
    const QObject *c = wizard.findChild<QObject *>(QLatin1String(name));
    return c && c->property("checked").toBool();
}

} // namespace

mt::accounts::NewAccount WizardAccount(const QObject &wizard)
{
    mt::accounts::NewAccount a;
    a.address = text(wizard, "EdtUser");
    a.password = text(wizard, "EdtPwd");
    // Item 0 "POP" (Ispop 1), item 1 "IMAP" (Ispop 0).
    const QObject *type = wizard.findChild<QObject *>(QStringLiteral("EmailTypeBox"));
    // A missing box or any index other than 1 means POP, e.g. index 0 gives pop true.
    a.pop = !type || type->property("currentIndex").toInt() != 1;
    // Host names are trimmed; the password is kept exactly as typed.
    a.recvHost = TrimText(text(wizard, "EdtPOP"));
    a.recvTls = checked(wizard, "chkPopSSL");
    a.recvPort = text(wizard, "EdtpopPort");
    a.smtpHost = TrimText(text(wizard, "EdtSmtp"));
    a.smtpTls = checked(wizard, "chkSmtpSSL");
    a.smtpPort = text(wizard, "EdtSmtpPort");
    a.plainAuth = checked(wizard, "chkPlainAuth");
    return a;
}
