#pragma once
// The host's services to the modules: the form registry (IClsRegister) and the wait
// text (IWaitMessage). It fills FCurrFrom and obj; the main window shows what it signals
// (status texts, alerts, the wait text, the host menu).
#include "Public/frame/uHotIntf.h"
#include <QObject>
#include <QPoint>
#include <QStringList>
#include <functional>
#include <memory>

class Q_DECL_EXPORT THostServices : public QObject, public IClsRegister, public IWaitMessage
{
    Q_OBJECT
    Q_INTERFACES(IClsRegister IWaitMessage)
public:
    struct Alert
    {
        QString caption, subject, hints;
        int imgIndex = 0;
        int tg = 0;
    };
    // The newest alerts kept for Alerts(); older ones are dropped, so a host that runs
    // for months does not grow with every alert.
    static constexpr int MaxAlerts = 200;
    // How the host reaches factory services (by interface id).
    using ServiceQuery = std::function<std::shared_ptr<QObject>(const QString &iid)>;

    explicit THostServices(QObject *parent = nullptr);
    ~THostServices() override;

    void SetServiceQuery(ServiceQuery q) { m_query = std::move(q); }
    // Empties FCurrFrom and obj (tests, shutdown).
    void ClearRegistrations();

    // IClsRegister
    void RegisterForm(const QString &Name, const QMetaObject *FormClass) override;
    QWidget *ShowForm(const QString &Name, int Mode, int Param = -1) override;
    QWidget *EmbedForm(const QString &Name, QWidget *Parent, const QString &TagText) override;
    int GetFormIndex(const QString &Name) override;
    void SendSavedMail(const QString &MailID, int Group) override;
    bool FindOpenForm(const QString &MailID, int Kind) override;
    void ShowStatusMsg(int IType, const QString &Text) override;
    void ReceiveMail(const QString &AccountID) override;
    void RefreshLinkers() override;
    void ShowAlert(const QString &ACaption, const QString &ASubject, const QString &Hints, int ImgIndex, int tg) override;
    void ShowMainMenu(int X, int Y) override;
    void Reserved12() override {}

    // IWaitMessage
    void ShowWait(const QString &Text) override;
    void ReservedWait() override {}
    void CloseWait() override;

    // What the host shows, for the window and for tests.
    QStringList RegisteredNames() const;
    QString StatusText(int IType) const;
    QString WaitText() const { return m_waitText; }
    QList<Alert> Alerts() const { return m_alerts; }

    // A new instance of the form at index (parent may be null), or null.
    QWidget *CreateForm(int index, QWidget *parent);

signals:
    void statusChanged(int IType, const QString &Text);
    void waitChanged(const QString &Text, bool shown);
    void alertShown(const THostServices::Alert &alert);
    void mainMenuRequested(const QPoint &globalPos);

private:
    ServiceQuery m_query;
    QString m_status[2];
    QString m_waitText;
    QList<Alert> m_alerts;
};
