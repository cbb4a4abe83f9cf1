#pragma once
// Stand-ins for forms and factory services whose module is not written yet: they record
// each interface call as "Method(arg,arg)" in the property "Calls", so callers can be
// tested against them.
#include "Public/gui/TFBasefrom.h"
#include <QMutex>
#include <QStringList>

class QLabel;

class Q_DECL_EXPORT TCallRecorder
{
public:
    QStringList calls() const;
    void clearCalls();

protected:
    void record(const QString &method, const QStringList &args);

private:
    mutable QMutex m_lock;
    QStringList m_calls;
};

class Q_DECL_EXPORT TPlaceholderForm : public TFBasefrom, public TCallRecorder
{
    Q_OBJECT
    Q_PROPERTY(QStringList Calls READ calls)
public:
    explicit TPlaceholderForm(QWidget *parent = nullptr);
    Q_INVOKABLE void ClearCalls() { clearCalls(); }

protected:
    void FormShow() override;

private:
    QLabel *m_label = nullptr;
};

class Q_DECL_EXPORT TPlaceholderService : public QObject, public TCallRecorder
{
    Q_OBJECT
    Q_PROPERTY(QStringList Calls READ calls)
public:
    explicit TPlaceholderService(QObject *parent = nullptr);
};
