/*
 * A dialog that lists one tickable row per address of a contact and turns the ticked rows into a
 * recipient string. The caller fills the list through AddNode, one call per contact, before it
 * shows the dialog. OK runs Button1Click, which writes SendMailAdds and then accepts. Cancel
 * rejects and leaves SendMailAdds as it was. The captions come from section "2002" of the language
 * texts, with the built-in Chinese strings as defaults.
 */
#include "plugins/foldergrove/TFSelectCustLink.h"

#include "Public/mime/AddressList.h"
#include "Public/gui/TFBasefrom.h"
#include "Public/core/uQvunit.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// A display name inside double quotes: a quote or backslash in it must not end the name.
QString QuotedName(const QString &name)
{
    QString out = name;
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

} // namespace

TFSelectCustLink::TFSelectCustLink(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFSelectCustLink"));
    setWindowTitle(Text(300, QStringLiteral("选择联系人邮箱")));
    setFont(TFBasefrom::FormFont());
    auto *lay = new QVBoxLayout(this);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("LinkList"));
    m_list->setColumnCount(3);
    m_list->setHeaderLabels({Text(301, QStringLiteral("选择")), Text(302, QStringLiteral("联系人")), Text(303, QStringLiteral("联系人EMAIL"))});
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->header()->setStretchLastSection(true);
    // Column 0 only holds the tick box, column 1 is the contact's name, and the address column
    // takes the rest of the width.
    m_list->header()->resizeSection(0, 56);
    m_list->header()->resizeSection(1, 140);
    // Space toggles the tick of the focused row, as a click on its box does.
    connect(m_list, &QTreeWidget::itemActivated, this, [](QTreeWidgetItem *item) {
        // The new state is always the opposite of the current one, so a second activation unticks
        // the row again.
        item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });
    lay->addWidget(m_list, 1);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(Text(304, QStringLiteral("确定")), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OK"));
    ok->setDefault(true);
    buttons->addButton(Text(305, QStringLiteral("取消")), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("Cancel"));
    lay->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFSelectCustLink::Button1Click);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(460, 300);
    m_list->setFocus();
}

QString TFSelectCustLink::Text(int key, const QString &def)
{
    // The numeric key becomes the entry name within section "2002", and def is passed as the
    // default text.
    return LangText(QStringLiteral("2002"), QString::number(key), def);
}

void TFSelectCustLink::AddNode(const QString &LinkName, const QString &LinkEmail)
{
    try {
        // One contact's field can hold several addresses; each gives its own row under the same
        // name. A parse failure is only logged, and rows added before it stay in the list.
        for (const MailAddress &a : ParseAddressList(LinkEmail)) {
            // Entries whose address trims to nothing get no row.
            if (a.email.trimmed().isEmpty())
                continue;
            auto *item = new QTreeWidgetItem(m_list);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(0, Qt::Unchecked);
            item->setText(1, LinkName);
            // The trimmed address is what Button1Click later puts between the angle brackets.
            item->setText(2, a.email.trimmed());
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFSelectCustLink.AddNode -- ") + QString::fromUtf8(e.what()));
    }
}

void TFSelectCustLink::Button1Click()
{
    try {
        QStringList picked;
        for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *item = m_list->topLevelItem(i);
            if (item->checkState(0) == Qt::Checked)
                picked << QuotedName(item->text(1)) + QLatin1Char('<') + item->text(2) + QLatin1Char('>');
        }
        SendMailAdds = picked.join(QLatin1Char(';'));
        // SendMailAdds is set before accept, so a caller that reads it after exec() returns sees
        // the new value.
        accept();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFSelectCustLink.Button1Click -- ") + QString::fromUtf8(e.what()));
    }
}
