/*
 * Passes Iunwrap calls to an UnwrapCore that FormCreate makes as the form's child. The core is
 * stopped when the window closes and shut down when the form is destroyed.
 */
#include "plugins/unwrap/Tfunwrap.h"

#include "Public/filing/FilingCalls.h"
#include "Public/core/uQvunit.h"

#include <QCloseEvent>

Tfunwrap::Tfunwrap(QWidget *parent) : TFBasefrom(parent)
{
    setObjectName(QStringLiteral("Tfunwrap"));
    FormCreate();
}

Tfunwrap::~Tfunwrap()
{
    // Stops the polls and lets a running node job finish before the form goes.
    m_core->Shutdown();
}

void Tfunwrap::FormCreate()
{
    TFBasefrom::FormCreate();
    // The guard keeps a single core if FormCreate runs more than once.
    if (!m_core)
        m_core = new mt::filing::UnwrapCore(mt::filing::ModuleHostCalls(), this);
}

void Tfunwrap::closeEvent(QCloseEvent *event)
{
    StopMime();
    TFBasefrom::closeEvent(event);
}

void Tfunwrap::StopMime()
{
    m_core->StopMime();
}

bool Tfunwrap::UnwrapDec(const QString &UidlID, const QString &FilePath, Mailrecv *Recv, QString &MailID,
                         const QString &SDate, const QString &Uid, const QString &FGuid)
{
    // The core takes the record by reference, so a null Recv is logged with the file path and
    // reported as a failure.
    if (!Recv) {
        wLog(QStringLiteral("Tfunwrap.UnwrapDec -- ") + FilePath + QStringLiteral(" -- no filing record"));
        return false;
    }
    return m_core->UnwrapDec(UidlID, FilePath, *Recv, MailID, SDate, Uid, FGuid);
}
