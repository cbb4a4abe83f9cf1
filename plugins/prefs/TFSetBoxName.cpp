/*
 * Builds a one-field name dialog with OK and Cancel. Cancel rejects directly; OK goes through
 * Confirm, which refuses an empty name with a warning and returns focus to the box.
 */
#include "plugins/prefs/TFSetBoxName.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

TFSetBoxName::TFSetBoxName(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFSetBoxName"));
    auto *lay = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(QStringLiteral("名称"), this);
    row->addWidget(label);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("EdtName"));
    m_name->setMinimumWidth(260);
    label->setBuddy(m_name);
    row->addWidget(m_name, 1);
    lay->addLayout(row);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("BtnOK"));
    // As the default button, OK is pressed by Enter in the name box, which also goes through
    // Confirm.
    ok->setDefault(true);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("BtnCancel"));
    lay->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFSetBoxName::Confirm);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setMinimumWidth(340);
    m_name->setFocus();
}

void TFSetBoxName::SetName(const QString &name)
{
    m_name->setText(name);
    // Selecting the preset name lets the first keystroke replace it.
    m_name->selectAll();
}

QString TFSetBoxName::Name() const
{
    return m_name->text();
}

void TFSetBoxName::SetNameReadOnly(bool on)
{
    m_name->setReadOnly(on);
}

void TFSetBoxName::Confirm()
{
    // Only an empty string is refused. The text is not trimmed, so a name made of blanks passes.
    if (m_name->text().isEmpty()) {
        QMessageBox(QMessageBox::Warning, windowTitle(), QStringLiteral("名称不可为空！"), QMessageBox::Ok, this).exec();
        m_name->setFocus();
        return;
    }
    accept();
}
