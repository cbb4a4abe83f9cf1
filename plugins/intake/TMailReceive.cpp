/*
 * Owns a ReceptionController built with this form and forwards the receive calls to it. Stoppop,
 * RecMail and GetUserImapFolder also log their name and arguments to a mutex-guarded list, of
 * which calls() returns a copy. The other methods reach the host, the folder tree and the linker
 * service. Where wrapped in try, a thrown std::exception is logged instead of propagated.
 */
#include "plugins/intake/TMailReceive.h"

#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "platform/plexor/Plexor.h"

TMailReceive::TMailReceive(QWidget *parent)
    : TFBasefrom(parent), m_engine(std::make_unique<mt::reception::ReceptionController>(this))
{
    setObjectName(QStringLiteral("TMailReceive"));
}

TMailReceive::~TMailReceive()
{
    try {
        // The engine is destroyed inside try, so an exception from its teardown is logged and does
        // not leave the destructor.
        m_engine.reset();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TMailReceive.FormDestroy --") + QString::fromUtf8(e.what()));
    }
}

QStringList TMailReceive::calls() const
{
    // The same mutex guards record, so a copy never sees a half-appended entry.
    QMutexLocker lock(&m_callsLock);
    return m_calls;
}

void TMailReceive::record(const QString &method, const QStringList &args)
{
    QMutexLocker lock(&m_callsLock);
    m_calls << method + QLatin1Char('(') + args.join(QLatin1Char(',')) + QLatin1Char(')');
}

void TMailReceive::Stoppop()
{
    record(QStringLiteral("Stoppop"), {});
    m_engine->Stoppop();
}

void TMailReceive::RecMail(const QString &UserID)
{
    record(QStringLiteral("RecMail"), {UserID});
    m_engine->RecMail(UserID);
}

int TMailReceive::GetRecWorkCount()
{
    return m_engine->GetRecWorkCount();
}

bool TMailReceive::IsReceiving(const QString &UserID)
{
    // The trimmed ID is converted with toLongLong. Text that is not a number becomes 0.
    return m_engine->IsReceiving(TrimText(UserID).toLongLong());
}

bool TMailReceive::GetUserImapFolder(const QString &UserID, const QString &FolderName, quint8 Op, const QString &OldName)
{
    record(QStringLiteral("GetUserImapFolder"), {UserID, FolderName, QString::number(Op), OldName});
    return m_engine->GetUserImapFolder(UserID, FolderName, Op, OldName);
}

void TMailReceive::GetImapBox(const QString &popId)
{
    // popId is captured by reference and used only during the call.
    CallFormDropped<IBoxTree>(QStringLiteral("FolderGrove"), [&](IBoxTree *tree) { tree->GetChkImapFolder(popId); });
}

void TMailReceive::ShowStatusMsg(const QString &text)
{
    try {
        if (auto *reg = SysHostIntf<IClsRegister>())
            reg->ShowStatusMsg(0, text);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TMailReceive.DspMsg --") + QString::fromUtf8(e.what()));
    }
}

void TMailReceive::ShowAlert(const QString &caption, const QString &text, int imageIndex)
{
    // Alerts from here always pass 0 and empty hints.
    GetShowAlert(caption, text, 0, QString(), imageIndex);
}

void TMailReceive::GetTarvoEa(const QString &address, const QString &password)
{
    try {
        // The call is skipped when no linker service is registered.
        if (auto ea = SysQuery<IRecEaLinker>())
            ea->GetTarvoEa(address, password);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TMailReceive.GetEAMsg --") + QString::fromUtf8(e.what()));
    }
}
