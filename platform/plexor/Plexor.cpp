/*
 * Holds the process-wide service object: a host pointer plus, per normalised interface id, a stack
 * of factories. Each factory adds itself on construction and removes itself on destruction.
 * QueryService asks the newest factory of an id for a fresh object and returns it owned by a
 * shared_ptr. One mutex guards the table, and the creator runs after it is released. TModule's
 * virtuals do nothing by default.
 */
#include "platform/plexor/Plexor.h"

#include <QHash>
#include <QMutex>
#include <QPointer>
#include <exception>

TModule::TModule() = default;
TModule::~TModule() = default;
void TModule::Init() {}
void TModule::final() {}
void TModule::Notify(int, QObject *, int) {}

struct ISysService::Impl
{
    mutable QMutex lock;
    // A QPointer reads as null once the host object is destroyed.
    QPointer<QObject> host;
    // Latest factory per iid wins; an older one for the same iid comes back when the
    // newer is freed.
    QHash<QString, QList<TIntfFactory *>> factories;
};

ISysService::ISysService() : d(std::make_shared<Impl>()) {}

ISysService *SysService()
{
    // Never destroyed: factories in module libraries unregister during static
    // destruction, after which the service object must still be there.
    static ISysService *service = new ISysService();
    return service;
}

void ISysService::SetHost(QObject *host)
{
    QMutexLocker l(&d->lock);
    d->host = host;
}

QObject *ISysService::Host() const
{
    QMutexLocker l(&d->lock);
    return d->host.data();
}

// Ids are compared trimmed and upper-cased, so " {ab-1} " and "{AB-1}" reach the same entry.
static QString normIid(const QString &iid) { return iid.trimmed().toUpper(); }

void ISysService::add(TIntfFactory *f)
{
    QMutexLocker l(&d->lock);
    d->factories[normIid(f->Iid())].append(f);
}

void ISysService::remove(TIntfFactory *f)
{
    QMutexLocker l(&d->lock);
    auto it = d->factories.find(normIid(f->Iid()));
    if (it == d->factories.end())
        return;
    it->removeAll(f);
    // An emptied id is erased, so HasService and ServiceIids no longer list it.
    if (it->isEmpty())
        d->factories.erase(it);
}

std::shared_ptr<QObject> ISysService::QueryService(const QString &iid) const
{
    TIntfFactory *f = nullptr;
    {
        QMutexLocker l(&d->lock);
        auto it = d->factories.constFind(normIid(iid));
        if (it == d->factories.constEnd() || it->isEmpty())
            return {};
        // The factory is picked under the lock, and the creator is called after release, so a
        // creator may itself query services without blocking on the lock.
        f = it->last();
    }
    QObject *obj = nullptr;
    try {
        obj = f->CreateInstance();
    } catch (...) {
        return {};
    }
    if (!obj)
        return {};
    // The caller owns the object; it is deleted when the last shared_ptr goes.
    return std::shared_ptr<QObject>(obj, [](QObject *o) { delete o; });
}

bool ISysService::HasService(const QString &iid) const
{
    QMutexLocker l(&d->lock);
    return d->factories.contains(normIid(iid));
}

QStringList ISysService::ServiceIids() const
{
    QMutexLocker l(&d->lock);
    QStringList out = d->factories.keys();
    // Sorted so the list of normalised ids comes out in a stable order.
    out.sort();
    return out;
}

TIntfFactory::TIntfFactory(const QString &iid, Creator creator)
    : m_iid(iid), m_creator(std::move(creator))
{
    SysService()->add(this);
}

TIntfFactory::~TIntfFactory()
{
    SysService()->remove(this);
}

QObject *TIntfFactory::CreateInstance() const
{
    return m_creator ? m_creator() : nullptr;
}
