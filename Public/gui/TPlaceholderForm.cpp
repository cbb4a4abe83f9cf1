/*
 * Keeps a record of interface calls, one string "Method(a,b)" per call in a list guarded by a
 * mutex, so entries written from any thread can be read back or cleared. The form shows one
 * centred label naming its class and its tag.
 */
#include "Public/gui/TPlaceholderForm.h"

#include "Public/core/Globals.h"
#include <QLabel>
#include <QVBoxLayout>

QStringList TCallRecorder::calls() const
{
    QMutexLocker l(&m_lock);
    // Returns a copy taken under the lock, so later records do not change a list already handed
    // out.
    return m_calls;
}

void TCallRecorder::clearCalls()
{
    QMutexLocker l(&m_lock);
    m_calls.clear();
}

void TCallRecorder::record(const QString &method, const QStringList &args)
{
    QMutexLocker l(&m_lock);
    // Arguments are joined with bare commas, so an argument that holds a comma reads back as two;
    // with no arguments the entry is "Method()".
    m_calls.append(method + QLatin1Char('(') + args.join(QLatin1Char(',')) + QLatin1Char(')'));
}

TPlaceholderForm::TPlaceholderForm(QWidget *parent) : TFBasefrom(parent)
{
    auto *lay = new QVBoxLayout(this);
    m_label = new QLabel(this);
    m_label->setAlignment(Qt::AlignCenter);
    lay->addWidget(m_label);
}

void TPlaceholderForm::FormShow()
{
    // The base class's show handling runs first, and the label is rewritten on every show, so a
    // tag changed between shows is picked up.
    TFBasefrom::FormShow();
    // The variant (tag) is known only now: the host sets it before the first show.
    m_label->setText(QStringLiteral("%1 [%2]").arg(QString::fromLatin1(metaObject()->className())).arg(FormTag(this)));
}

TPlaceholderService::TPlaceholderService(QObject *parent) : QObject(parent) {}
