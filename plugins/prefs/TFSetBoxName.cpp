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
    auto *root = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(QStringLiteral("名称"), this);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("EdtName"));
    m_name->setMinimumWidth(260);
    label->setBuddy(m_name);
    row->addWidget(label);
    row->addWidget(m_name, 1);
    root->addLayout(row);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("BtnOk"));
    ok->setDefault(true);
    QPushButton *cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("BtnCancel"));
    root->addWidget(buttons);
    connect(ok, &QPushButton::clicked, this, &TFSetBoxName::BtnOkClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    setFixedHeight(sizeHint().height());
}

QString TFSetBoxName::name() const { return m_name->text(); }

void TFSetBoxName::setName(const QString &name) { m_name->setText(name); }

void TFSetBoxName::setNameReadOnly(bool on) { m_name->setReadOnly(on); }

void TFSetBoxName::BtnOkClick()
{
    if (m_name->text().isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("提示"), QStringLiteral("名称不可为空！"));
        m_name->setFocus();
        return;
    }
    accept();
}
