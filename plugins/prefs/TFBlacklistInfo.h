#pragma once
// The blacklist entry dialog: a name and an address; the address is kept bare (the first
// address of what was typed, without display name or angle brackets).
#include <QDialog>

class QLineEdit;

class TFBlacklistInfo : public QDialog
{
    Q_OBJECT
public:
    explicit TFBlacklistInfo(QWidget *parent = nullptr);
    void SetEntry(const QString &name, const QString &address);
    QString Name() const;
    QString Address() const;
    // "确认": checks name, address and its form in that order; on success the address box
    // holds the bare address and the dialog closes with OK. Returns whether it closed.
    bool Confirm();

private:
    QLineEdit *m_name = nullptr;
    QLineEdit *m_address = nullptr;
};
