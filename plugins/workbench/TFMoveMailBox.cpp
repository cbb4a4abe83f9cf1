/*
 * Shows a two-pane dialog. FormShow embeds the customer tree on the left and the mail folder tree
 * on the right by form name. OK asks the folder tree, looked up by that same name, to move the
 * letters, and the dialog closes only when the move reports success, so FormShow must have docked
 * the tree before OK can work.
 */
#include "plugins/workbench/TFMoveMailBox.h"

#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace {
QString T(int key, const char *def) { return LangText(QStringLiteral("3001"), QString::number(key), QString::fromUtf8(def)); }
} // namespace

TFMoveMailBox::TFMoveMailBox(QWidget *parent) : TFBasefrom(parent)
{
    setObjectName(QStringLiteral("TFMoveMailBox"));
    setWindowTitle(T(500, "邮件转移"));
    auto *lay = new QVBoxLayout(this);
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("MoveSplitter"));
    // Panes cannot collapse; the minimum widths of 160 and 200 keep both trees visible, and equal
    // stretch shares any extra width.
    split->setChildrenCollapsible(false);
    m_left = new QWidget(split);
    m_left->setObjectName(QStringLiteral("ClientPanel"));
    m_left->setMinimumWidth(160);
    m_right = new QWidget(split);
    m_right->setObjectName(QStringLiteral("FolderPanel"));
    m_right->setMinimumWidth(200);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    lay->addWidget(split, 1);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(T(501, "确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("BtnOk"));
    ok->setDefault(true);
    ok->setAutoDefault(true);
    buttons->addButton(T(502, "取消"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("BtnCancel"));
    lay->addWidget(buttons);
    // A lambda is used because BtnOkClick returns a bool that the signal has no use for.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { BtnOkClick(); });
    // Cancel closes without moving anything.
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
    resize(600, 480);
}

void TFMoveMailBox::FormShow()
{
    TFBasefrom::FormShow();
    try {
        IClsRegister *reg = HostRegister();
        reg->EmbedForm(QStringLiteral("ClientGroveMoveBox"), m_left, QStringLiteral("20"));
        // Only the folder tree takes focus; a failed dock is logged, but the dialog still shows.
        if (QWidget *tree = reg->EmbedForm(QStringLiteral("FolderGroveMoveBox"), m_right, QStringLiteral("20")))
            tree->setFocus();
        else
            wLog(QStringLiteral("TFMoveMailBox.FormShow --the folder tree could not be docked"));
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFMoveMailBox.FormShow --") + QString::fromUtf8(e.what()));
    }
}

bool TFMoveMailBox::BtnOkClick()
{
    try {
        // SetMoveLetterRoll performs the move; false or an exception keeps the dialog open and
        // returns false.
        if (FormIntf<IBoxTree>(QStringLiteral("FolderGroveMoveBox"))->SetMoveLetterRoll()) {
            close();
            return true;
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFMoveMailBox.BtnOkClick --") + QString::fromUtf8(e.what()));
    }
    return false;
}
