/*
 * Defines the exception that module calls raise, and creates a new instance of a registered form
 * class by registry index, raising EModuleCall when the index has no class or construction fails.
 */
#include "Public/frame/uIntFunct.h"


Q_LOGGING_CATEGORY(lcModuleCall, "mailtarvo.modulecall")

EModuleCall::EModuleCall(const QString &message) : std::runtime_error(message.toStdString()) {}
EModuleCall::~EModuleCall() = default;

QObject *CreateRegisteredForm(int index)
{
    if (index < 0 || index >= int(obj.size()) || !obj[size_t(index)].formClass)
        throw EModuleCall(QStringLiteral("no form class at index %1").arg(index));
    const TFormRegistration &reg = obj[size_t(index)];
    // Owner is the application: a top-level window without a parent widget.
    QWidget *parent = nullptr;
    // newInstance picks the form's Q_INVOKABLE constructor matching the QWidget* argument type and
    // returns null when there is none.
    QObject *form = reg.formClass->newInstance(QGenericArgument("QWidget*", &parent));
    if (!form)
        throw EModuleCall(QStringLiteral("form \"%1\" could not be created").arg(reg.name));
    return form;
}

