/*
 * Entry dialog whose OK button runs Confirm instead of accepting, so it closes with Accepted only
 * after the checks pass; Cancel rejects directly. Callers prefill with SetEntry when editing and
 * read Name and Address after exec.
 */
#include "plugins/prefs/TFBlacklistInfo.h"

#include "Public/core/uQvunit.h"
#include "plugins/prefs/PrefsUi.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using mt::prefs::Text;

TFBlacklistInfo::TFBlacklistInfo(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFBlacklistInfo"));
    setWindowTitle(Text(200, QStringLiteral("黑名单")));
    auto *lay = new QVBoxLayout(this);
    auto *note = new QLabel(Text(201, QStringLiteral("输入名称和邮箱地址")), this);
    note->setObjectName(QStringLiteral("LabNote"));
    lay->addWidget(note);
    auto *form = new QFormLayout;
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("EdtName"));
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("EdtAddress"));
    form->addRow(Text(202, QStringLiteral("名称:")), m_name);
    form->addRow(Text(203, QStringLiteral("邮箱地址:")), m_address);
    lay->addLayout(form);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(Text(204, QStringLiteral("确认")), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("BtnOK"));
    ok->setDefault(true);
    buttons->addButton(Text(205, QStringLiteral("取消")), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("BtnCancel"));
    lay->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { Confirm(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setMinimumWidth(400);
    m_name->setFocus();
}

// Fills both boxes for editing an existing entry; nothing is checked until Confirm.
void TFBlacklistInfo::SetEntry(const QString &name, const QString &address)
{
    m_name->setText(name);
    m_address->setText(address);
}

// Returns the text as typed: only the emptiness check trims, so surrounding spaces are kept.
QString TFBlacklistInfo::Name() const
{
    return m_name->text();
}

QString TFBlacklistInfo::Address() const
{
    return m_address->text();
}

bool TFBlacklistInfo::Confirm()
{
    // Name is checked before address, and focus moves to the box that failed.
    if (TrimText(m_name->text()).isEmpty()) {
        mt::prefs::Warn(this, windowTitle(), Text(206, QStringLiteral("名称不能为空")));
        m_name->setFocus();
        return false;
    }
    if (TrimText(m_address->text()).isEmpty()) {
        mt::prefs::Warn(this, windowTitle(), Text(207, QStringLiteral("邮箱地址不能为空")));
        m_address->setFocus();
        return false;
    }
    // The form checks run on FirstEmail's result, which then replaces the box text.
    const QString first = FirstEmail(m_address->text());
    // A bare name parses as an "address" too: only user@domain blocks anything.
    const qsizetype at = first.indexOf(QLatin1Char('@'));
    // Rejects no "@" or a leading one (at -1 or 0), a second "@", and a trailing one: "@x",
    // "a@b@c" and "a@" fail, "a@b" passes.
    if (at <= 0 || at != first.lastIndexOf(QLatin1Char('@')) || at == first.size() - 1) {
        mt::prefs::Warn(this, windowTitle(), Text(208, QStringLiteral("邮箱地址不正确")));
        m_address->setFocus();
        return false;
    }
    m_address->setText(first);
    accept();
    return true;
}
