/*
 * Records each Iunwrap call by name together with its arguments, and does nothing else.
 */
#include "plugins/unwrap/PlaceholderForms.h"

#include "Public/Globals.h"

Tfunwrap::Tfunwrap(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("Tfunwrap"));
}

void Tfunwrap::StopMime()
{
    record(QStringLiteral("StopMime"), {});
}

bool Tfunwrap::UnwrapDec(const QString &UidlID, const QString &FilePath, Mailrecv *Recv, QString &MailID, const QString &SDate, const QString &Uid, const QString &FGuid)
{
    // Recv is recorded only as "ptr" or "null"; the call reports failure and leaves MailID
    // unchanged.
    record(QStringLiteral("UnwrapDec"), {UidlID, FilePath, QString::fromLatin1(Recv ? "ptr" : "null"), MailID, SDate, Uid, FGuid});
    return false;
}

