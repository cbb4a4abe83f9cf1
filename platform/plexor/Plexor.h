#pragma once
// The module framework: module class references, the module life cycle, the service
// object with its factory services by GUID, and the registry interface the modules
// write their load entry through.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// ---- Registry --------------------------------------------------------------------
// The part of the framework registry the modules use, in its interface order.
class IRegistry
{
public:
    virtual ~IRegistry() = default;
    virtual bool OpenKey(const QString &Key, bool CanCreate) = 0;
    virtual bool DeleteValue(const QString &Name) = 0;
    virtual void WriteString(const QString &Name, const QString &Value) = 0;
    virtual void CloseKey() = 0;
};
#define IRegistry_iid "{80140700-9F09-4FB1-B9B3-D4B987DDC04A}"
Q_DECLARE_INTERFACE(IRegistry, IRegistry_iid)

// ---- Modules -----------------------------------------------------------------------
class Q_DECL_EXPORT TModule
{
public:
    TModule();
    virtual ~TModule();
    virtual void Init();
    virtual void final();
    // Flags 111 carries the host's form registry in Intf.
    virtual void Notify(int Flags, QObject *Intf, int Param);
};

// Bumped whenever TModule, TModuleClass or the interfaces change layout; the loader
// refuses a module built against another one.
constexpr int PlexorAbiVersion = 1;

// The class reference a plug-in hands out: virtual constructor and class operations.
struct TModuleClass
{
    int abiVersion;
    const char *className;
    TModule *(*Create)();
    void (*RegisterModule)(IRegistry *Reg);
    void (*UnRegisterModule)(IRegistry *Reg);
};

// The framework's flag for "register your forms with the host".
constexpr int NotifyRegisterForms = 111;

// ---- Service object -----------------------------------------------------------------
class TIntfFactory;

class Q_DECL_EXPORT ISysService : public QObject
{
    Q_OBJECT
public:
    // The host's service object (implements IClsRegister and IWaitMessage).
    void SetHost(QObject *host);
    QObject *Host() const;

    // A new instance of the factory service registered for iid; null when none is
    // registered or its creator fails. Any thread.
    std::shared_ptr<QObject> QueryService(const QString &iid) const;
    bool HasService(const QString &iid) const;
    QStringList ServiceIids() const;

private:
    friend class TIntfFactory;
    friend ISysService *SysService();
    ISysService();
    void add(TIntfFactory *f);
    void remove(TIntfFactory *f);
    struct Impl;
    std::shared_ptr<Impl> d;
};

// The process-wide service object.
ISysService *SysService();

// The host's interface I, or null when no host is there or it lacks I.
template <class I>
I *SysHostIntf()
{
    return qobject_cast<I *>(SysService()->Host());
}

// A new instance of factory service I, kept alive by the returned pointer.
template <class I>
std::shared_ptr<I> SysQuery()
{
    auto obj = SysService()->QueryService(QString::fromLatin1(qobject_interface_iid<I *>()));
    if (!obj)
        return {};
    I *intf = qobject_cast<I *>(obj.get());
    if (!intf)
        return {};
    return std::shared_ptr<I>(obj, intf);
}

// Makes a service obtainable by GUID for as long as the factory lives.
class Q_DECL_EXPORT TIntfFactory
{
public:
    using Creator = std::function<QObject *()>;
    TIntfFactory(const QString &iid, Creator creator);
    ~TIntfFactory();
    TIntfFactory(const TIntfFactory &) = delete;
    TIntfFactory &operator=(const TIntfFactory &) = delete;
    const QString &Iid() const { return m_iid; }
    QObject *CreateInstance() const;

private:
    QString m_iid;
    Creator m_creator;
};
