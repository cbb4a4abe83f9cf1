/*
 * Docks the mail folder tree into a dialog panel the first time the dialog is shown. On OK it asks
 * that tree, found by the same form name, which folder is focused. SelectFolderJson is filled and
 * the dialog accepted only when the tree gives a folder node and a non-empty folder JSON. The
 * docking in showEvent has to happen before BtnOkClick can find the tree, and Cancel just rejects.
 */
#include "plugins/workbench/TFMailGuizeSelectMailFolder.h"

#include "Public/gui/TFBasefrom.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Reads text key from language section "3001", falling back to the given Chinese default.
QString T(int key, const char *def) { return LangText(QStringLiteral("3001"), QString::number(key), QString::fromUtf8(def)); }
} // namespace

bool workbench::ChosenRuleFolder(MailTree &node, QString &selectFolderJson)
{
    // The tree is looked up by the same form name that showEvent docks into m_panel.
    IBoxTree *tree = FormIntf<IBoxTree>(QStringLiteral("FolderGroveMoveBox"));
    MailTree *chosen = nullptr;
    // GetGuizeMovFolder decides whether the focused folder can take rule mail; a false answer or a
    // null node returns before either out-parameter is touched.
    if (!tree->GetGuizeMovFolder(chosen) || !chosen)
        return false;
    QString json;
    tree->GetSelectFolder(json);
    if (json.isEmpty())
        return false;
    // Both outputs are written only after every check has passed, so a failed pick leaves the
    // caller's node and JSON unchanged.
    node = *chosen;
    selectFolderJson = json;
    return true;
}

TFMailGuizeSelectMailFolder::TFMailGuizeSelectMailFolder(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFMailGuizeSelectMailFolder"));
    setWindowTitle(T(300, "选择指定文件夹"));
    setFont(TFBasefrom::FormFont());
    auto *lay = new QVBoxLayout(this);
    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("FolderPanel"));
    lay->addWidget(m_panel, 1);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(T(301, "确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("BtnOk"));
    ok->setDefault(true);
    buttons->addButton(T(302, "取消"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("BtnCancel"));
    lay->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFMailGuizeSelectMailFolder::BtnOkClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(340, 460);
}

void TFMailGuizeSelectMailFolder::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // m_docked limits docking to the first show; showing the dialog again reuses the tree already
    // embedded instead of embedding a second one.
    if (m_docked)
        return;
    m_docked = true;
    try {
        if (QWidget *tree = HostRegister()->EmbedForm(QStringLiteral("FolderGroveMoveBox"), m_panel, QStringLiteral("20")))
            tree->setFocus();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFMailGuizeSelectMailFolder.FormShow --") + QString::fromUtf8(e.what()));
    }
}

void TFMailGuizeSelectMailFolder::BtnOkClick()
{
    try {
        MailTree node;
        // On a failed pick the dialog stays open, so the user can choose another folder or cancel.
        if (!workbench::ChosenRuleFolder(node, SelectFolderJson))
            return;
        accept();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFMailGuizeSelectMailFolder.BtnOkClick --") + QString::fromUtf8(e.what()));
    }
}
