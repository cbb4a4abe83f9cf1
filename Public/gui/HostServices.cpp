/*
 * Holds the form classes that plug-ins register, in registration order, beside a parallel list
 * (FCurrFrom) of the last widget created from each, both indexed through GetFormIndex. ShowForm
 * and EmbedForm create forms from the class's meta-object and record them there, and ReceiveMail
 * later reads that record. Status texts, alerts and the wait text are kept and passed on through
 * signals.
 */
#include "Public/gui/HostServices.h"

#include "Public/core/Globals.h"
#include "platform/win/WorkerPool.h"
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLayout>
#include <QLoggingCategory>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

Q_LOGGING_CATEGORY(lcHost, "mailtarvo.host")

THostServices::THostServices(QObject *parent) : QObject(parent) {}

THostServices::~THostServices() = default;

void THostServices::ClearRegistrations()
{
    // Both lists are cleared together, so the indexes from GetFormIndex keep matching FCurrFrom.
    FCurrFrom.clear();
    obj.clear();
}

void THostServices::RegisterForm(const QString &Name, const QMetaObject *FormClass)
{
    if (Name.isEmpty() || !FormClass)
        return;
    if (GetFormIndex(Name) >= 0) {
        qCWarning(lcHost).noquote() << "form name registered twice, the second is ignored:" << Name;
        return;
    }
    obj.push_back(TFormRegistration{Name, FormClass});
    // An empty slot is added with each registration, so FCurrFrom stays the same length as obj.
    FCurrFrom.emplace_back();
}

int THostServices::GetFormIndex(const QString &Name)
{
    for (size_t i = 0; i < obj.size(); ++i)
        if (obj[i].name == Name)
            return int(i);
    return -1;
}

QStringList THostServices::RegisteredNames() const
{
    QStringList out;
    for (const TFormRegistration &r : obj)
        out.append(r.name);
    return out;
}

QWidget *THostServices::CreateForm(int index, QWidget *parent)
{
    if (index < 0 || index >= int(obj.size()) || !obj[size_t(index)].formClass)
        return nullptr;
    // The form class needs an invokable constructor that takes a QWidget* parent; otherwise
    // newInstance gives null.
    QObject *o = obj[size_t(index)].formClass->newInstance(QGenericArgument("QWidget*", &parent));
    auto *w = qobject_cast<QWidget *>(o);
    if (!w) {
        // An object that is not a widget is deleted here, so the caller gets either a widget or
        // null.
        delete o;
        qCWarning(lcHost).noquote() << "form" << obj[size_t(index)].name << "could not be created";
    }
    return w;
}

namespace {
// Ends a local event loop when the watched window is hidden or destroyed.
class HideWatcher : public QObject
{
public:
    HideWatcher(QWidget *w, QEventLoop *loop) : m_loop(loop) { w->installEventFilter(this); }
    bool eventFilter(QObject *o, QEvent *e) override
    {
        // The quit is queued, so the loop ends after the event has been handled rather than inside
        // the filter.
        if (e->type() == QEvent::Hide || e->type() == QEvent::Close)
            QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
        return QObject::eventFilter(o, e);
    }

private:
    QEventLoop *m_loop;
};
} // namespace

QWidget *THostServices::ShowForm(const QString &Name, int Mode, int)
{
    const int i = GetFormIndex(Name);
    // An unknown name gives index -1, which CreateForm turns into null before FCurrFrom is
    // indexed.
    QWidget *form = CreateForm(i, nullptr);
    if (!form)
        return nullptr;
    FCurrFrom[size_t(i)] = form;
    if (Mode == ShowFormModal) {
        form->setWindowModality(Qt::ApplicationModal);
        QEventLoop loop;
        QPointer<QWidget> guard(form);
        HideWatcher watcher(form, &loop);
        // Destruction also ends the loop, which covers a form deleted while the loop runs.
        connect(form, &QObject::destroyed, &loop, &QEventLoop::quit);
        form->show();
        loop.exec();
        // The caller may still read the dialog's result; it is freed afterwards.
        if (guard) {
            guard->removeEventFilter(&watcher);
            guard->deleteLater();
        }
        // Returns null when the form was destroyed during the loop; otherwise it returns the
        // widget, which is deleted once control returns to the event loop.
        return guard.data();
    }
    // A modeless window frees itself when it is closed.
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    return form;
}

QWidget *THostServices::EmbedForm(const QString &Name, QWidget *Parent, const QString &TagText)
{
    if (!Parent)
        return nullptr;
    const int i = GetFormIndex(Name);
    QWidget *form = CreateForm(i, Parent);
    if (!form)
        return nullptr;
    // The docked forms choose their variant when first shown, so the tag comes first.
    SetFormTag(form, TagText.trimmed().isEmpty() ? 0 : TagText.trimmed().toInt());
    QLayout *lay = Parent->layout();
    // A parent without a layout gets a vertical one with no margins or spacing, so the form fills
    // it.
    if (!lay) {
        lay = new QVBoxLayout(Parent);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(0);
    }
    lay->addWidget(form);
    FCurrFrom[size_t(i)] = form;
    form->show();
    return form;
}

void THostServices::SendSavedMail(const QString &MailID, int Group)
{
    QWidget *form = ShowForm(QStringLiteral("courier"), ShowFormWindow);
    if (auto *send = qobject_cast<IMailSend *>(form))
        send->SetSend(MailID, Group);
}

bool THostServices::FindOpenForm(const QString &MailID, int Kind)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        // A hidden window (a reading window that hid itself after a reply) does not
        // keep the caller from opening a new one.
        if (!w->isVisible())
            continue;
        // A window matches when its tag equals Kind and its hint equals MailID; the first visible
        // match is raised and focused.
        if (FormTag(w) == Kind && FormHint(w) == MailID) {
            w->raise();
            w->activateWindow();
            return true;
        }
    }
    return false;
}

void THostServices::ShowStatusMsg(int IType, const QString &Text)
{
    // Any type other than 1 goes to slot 0, so there are just two status texts.
    const int slot = IType == 1 ? 1 : 0;
    m_status[slot] = Text;
    emit statusChanged(slot, Text);
}

QString THostServices::StatusText(int IType) const
{
    return m_status[IType == 1 ? 1 : 0];
}

void THostServices::ReceiveMail(const QString &AccountID)
{
    const int i = GetFormIndex(QStringLiteral("popreceive"));
    // Only a popreceive form that was created earlier and is still alive receives the request.
    if (i < 0 || !FCurrFrom[size_t(i)])
        return;
    if (auto *rec = qobject_cast<IPReceive *>(FCurrFrom[size_t(i)].data()))
        rec->RecMail(AccountID);
}

void THostServices::RefreshLinkers()
{
    if (!m_query)
        return;
    // The query function is copied by value into the task.
    auto query = m_query;
    mt::WorkerPool::instance().post([query] {
        auto svc = query(QStringLiteral(IMailInputAddList_iid));
        if (auto *list = qobject_cast<IMailInputAddList *>(svc.get())) {
            list->GetMailLinkList();
            list->GetMailAllNew();
        }
    }, this);
}

void THostServices::ShowAlert(const QString &ACaption, const QString &ASubject, const QString &Hints, int ImgIndex, int tg)
{
    Alert a{ACaption, ASubject, Hints, ImgIndex, tg};
    m_alerts.append(a);
    // Only the newest MaxAlerts entries are kept; the oldest are dropped from the front.
    if (m_alerts.size() > MaxAlerts)
        m_alerts.remove(0, m_alerts.size() - MaxAlerts);
    // A journal of alerts for automation, when asked for.
    const QString journal = qEnvironmentVariable("MAILTARVO_ALERT_JOURNAL");
    if (!journal.isEmpty()) {
        QFile f(journal);
        if (f.open(QIODevice::Append)) {
            const QJsonObject o{{QStringLiteral("caption"), ACaption}, {QStringLiteral("subject"), ASubject},
                                {QStringLiteral("hints"), Hints}, {QStringLiteral("img"), ImgIndex},
                                {QStringLiteral("tg"), tg}};
            // Each alert is written as one compact JSON object per line, appended to the file the
            // variable names.
            f.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
        }
    }
    emit alertShown(a);
}

void THostServices::ShowMainMenu(int X, int Y)
{
    emit mainMenuRequested(QPoint(X, Y));
}

void THostServices::ShowWait(const QString &Text)
{
    m_waitText = Text;
    emit waitChanged(Text, true);
}

void THostServices::CloseWait()
{
    m_waitText.clear();
    emit waitChanged(QString(), false);
}
