/*
 * Implements the folder-name dialog. The constructor builds a label, a name field and OK/Cancel
 * buttons with captions from language section 2003. SetNew or SetRename put the dialog in state 1
 * or 2, and Confirm checks the name before accepting. After acceptance, callers read BoxName and
 * BoxState, and also BoxID for a new folder opened with drawId.
 */
#include "plugins/foldergrove/TFFolder.h"

#include "Public/tree/FolderTree.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

TFFolder::TFFolder(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFFolder"));
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(new QLabel(Text(607, QStringLiteral("文件夹名称")), this));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("FolderName"));
    lay->addWidget(m_name);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(Text(600, QStringLiteral("确定")), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OK"));
    ok->setDefault(true);
    buttons->addButton(Text(601, QStringLiteral("取消")), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("Cancel"));
    lay->addWidget(buttons);
    // OK goes through Confirm, which may keep the dialog open; Cancel rejects at once.
    connect(buttons, &QDialogButtonBox::accepted, this, &TFFolder::Confirm);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setMinimumWidth(320);
    m_name->setFocus();
}

QString TFFolder::Text(int key, const QString &def)
{
    return LangText(QStringLiteral("2003"), QString::number(key), def);
}

void TFFolder::SetNew(const QString &title, bool drawId)
{
    setWindowTitle(title.isEmpty() ? Text(603, QStringLiteral("新建")) : title);
    // State "1" means new and "2" means rename; Confirm draws an id only in state "1".
    m_boxState = QStringLiteral("1");
    m_drawId = drawId;
}

void TFFolder::SetRename(const QString &oldName)
{
    setWindowTitle(oldName + QStringLiteral(" - ") + Text(602, QStringLiteral("修改")));
    m_name->setText(oldName);
    // With the old name selected, typing replaces it as a whole.
    m_name->selectAll();
    m_boxState = QStringLiteral("2");
}

void TFFolder::Confirm()
{
    const QString name = TrimText(m_name->text());
    const QString fault = mt::tree::FolderNameFault(name);
    // A fault of a single space gets the empty-name message; any other non-empty fault is shown
    // after the illegal-character text.
    if (fault == QLatin1String(" ")) {
        QMessageBox(QMessageBox::Question, Text(606, QStringLiteral("提示")), Text(605, QStringLiteral("名称内容不能为空")),
                    QMessageBox::Ok, this)
            .exec();
        return;
    }
    if (!fault.isEmpty()) {
        QMessageBox(QMessageBox::Warning, Text(606, QStringLiteral("提示")),
                    Text(604, QStringLiteral("有非法字符")) + QStringLiteral(" - ") + fault, QMessageBox::Ok, this)
            .exec();
        return;
    }
    if (m_boxState == QLatin1String("1") && m_drawId) {
        try {
            mt::db::Connection conn;
            // The connection exists only for this draw. On failure the error is logged and the
            // dialog stays open without an id.
            m_boxId = QString::number(mt::tree::NewFolderId(conn));
        } catch (const std::exception &e) {
            wLog(QStringLiteral("TFFolder.OKClick -- ") + QString::fromUtf8(e.what()));
            return;
        }
    }
    // The trimmed name is stored, not the raw field text; m_boxId stays empty on a rename or when
    // drawId is false.
    m_boxName = name;
    accept();
}
