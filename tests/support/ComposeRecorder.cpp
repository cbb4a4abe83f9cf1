/*
 * Stands in for the compose windows: each recorder takes the object name and form tag of the real
 * form, logs every INewMail call through record, and RecordComposeWindows points the newmail and
 * newmailgroup entries of the form registry obj at these classes.
 */
#include "tests/support/ComposeRecorder.h"

#include "Public/core/Globals.h"

namespace mt::test {

TComposeRecorder::TComposeRecorder(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFLetterPad"));
    SetFormTag(this, OpenFormCompose);
}

void TComposeRecorder::setMailMode(quint8 MailMode, const QString &MailID, QWidget *FromForm)
{
    // FromForm is logged only as ptr or null, so recorded calls compare equal across runs whatever
    // the pointer is.
    record(QStringLiteral("setMailMode"), {QString::number(MailMode), MailID, QString::fromLatin1(FromForm ? "ptr" : "null")});
    SetFormHint(this, MailID);
}

void TComposeRecorder::GetFastSend(const QString &Text, quint8 Flag)
{
    record(QStringLiteral("GetFastSend"), {Text, QString::number(Flag)});
}

void TComposeRecorder::SetToMail(const QString &Address) { record(QStringLiteral("SetToMail"), {Address}); }

TGroupComposeRecorder::TGroupComposeRecorder(QWidget *parent) : TComposeRecorder(parent)
{
    setObjectName(QStringLiteral("TFLetterPadGroup"));
    SetFormTag(this, OpenFormGroupCompose);
}

void RecordComposeWindows()
{
    // Only those two entries change; every other registration keeps its class.
    for (TFormRegistration &r : obj) {
        if (r.name == QLatin1String("newmail"))
            r.formClass = &TComposeRecorder::staticMetaObject;
        else if (r.name == QLatin1String("newmailgroup"))
            r.formClass = &TGroupComposeRecorder::staticMetaObject;
    }
}

} // namespace mt::test
