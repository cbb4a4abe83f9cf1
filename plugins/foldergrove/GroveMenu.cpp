// The node's context menu and its box commands: receive, mark all read, empty, labels.
// The folder commands of its submenu are in GroveFolders.cpp.
#include "plugins/foldergrove/TFFolderGrove.h"

#include "Public/core/Globals.h"
#include "Public/frame/uIntFunct.h"
#include "Public/gui/MailListCtl.h"
#include "Public/gui/MenuItems.h"
#include "Public/gui/Prompts.h"
#include "Public/tree/MailFiling.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "plugins/foldergrove/ListLinks.h"

#include <QMenu>
#include <QPointer>
#include <QTreeView>

using namespace mt::tree;
using namespace foldergrove;

bool TFFolderGrove::BuildMenu(QMenu &menu, const MailTree &n)
{
    const int tag = FormTag(this);
    if (tag != 0 && tag != 1)
        return false;
    const NodeKind k = KindOf(n);
    QAction *receive = menu.addAction(Text(100, QStringLiteral("收取")), this, [this] { ReceiveCommand(); });
    QAction *read = menu.addAction(Text(101, QStringLiteral("全部标为已读")), this, [this] { MarkAllReadCommand(); });
    QAction *empty = menu.addAction(QStringLiteral("清空"), this, [this] { EmptyCommand(); });
    QAction *labels = menu.addAction(Text(102, QStringLiteral("标签设置")), this, [this] { LabelsCommand(); });
    QMenu *folder = menu.addMenu(Text(103, QStringLiteral("文件夹")));
    QAction *newFolder = folder->addAction(Text(104, QStringLiteral("新建文件夹")), this, [this] { FolderCommand(1); });
    QAction *rename = folder->addAction(Text(105, QStringLiteral("重命名文件夹")), this, [this] { FolderCommand(2); });
    QAction *remove = folder->addAction(Text(106, QStringLiteral("删除文件夹")), this, [this] { FolderCommand(3); });
    menu.addAction(Text(107, QStringLiteral("导入邮件")))->setVisible(false);
    auto show = [](std::initializer_list<QAction *> actions, bool on) {
        for (QAction *a : actions)
            a->setVisible(on);
    };
    if (tag == 1) {
        receive->setVisible(false);
        // Only a customer folder is renamed or deleted: not the roots, not a contact.
        show({rename, remove}, k == NodeKind::CustFolder);
        read->setVisible(k != NodeKind::CustBoxRoot);
        return true;
    }
    show({receive, read, empty, labels, folder->menuAction(), newFolder, rename, remove}, false);
    const bool box = k == NodeKind::AccountBox;
    if (box && n.BoxID == QLatin1String("40")) {
        empty->setText(QStringLiteral("清空 \"垃圾邮件\""));
        empty->setVisible(true);
    } else if (box && n.BoxID == QLatin1String("50")) {
        empty->setText(QStringLiteral("清空 \"已删除邮件\""));
        empty->setVisible(true);
    }
    bool matched = false;
    if (k == NodeKind::View || k == NodeKind::Label) {
        read->setVisible(true);
        matched = true;
    }
    if (k == NodeKind::Account) {
        show({receive, folder->menuAction(), newFolder}, true);
        matched = true;
    }
    if (box || k == NodeKind::UserFolder) {
        show({read, folder->menuAction(), newFolder}, true);
        matched = true;
    }
    if (k == NodeKind::UserFolder)
        show({rename, remove}, true);
    if ((k == NodeKind::View && n.BoxID == QLatin1String("120")) || k == NodeKind::Label)
        labels->setVisible(true);
    // The group-mail box and the tracked view get no menu.
    const bool none = (box && n.BoxID == QLatin1String("30")) || (k == NodeKind::View && n.BoxID == QLatin1String("101"));
    return matched && !none;
}

QStringList TFFolderGrove::MenuItems()
{
    QStringList out;
    const MailTree *n = NodeOf(m_tree->currentIndex());
    QMenu menu;
    if (!n || !BuildMenu(menu, *n))
        return out;
    return mt::gui::VisibleMenuItems(menu);
}

void TFFolderGrove::ShowMenu(const QPoint &pos)
{
    const QModelIndex at = m_tree->indexAt(pos);
    if (at.isValid())
        m_tree->setCurrentIndex(at);
    const MailTree *n = NodeOf(m_tree->currentIndex());
    if (!n)
        return;
    QMenu menu(this);
    if (BuildMenu(menu, *n))
        menu.exec(m_tree->viewport()->mapToGlobal(pos));
}

void TFFolderGrove::ReceiveCommand()
{
    if (CurrMailBoxPoPID > 0)
        if (IClsRegister *reg = SysHostIntf<IClsRegister>())
            reg->ReceiveMail(QString::number(CurrMailBoxPoPID));
}

void TFFolderGrove::LabelsCommand()
{
    try {
        if (const auto options = SysQuery<IMailOptions>())
            options->MailOptions(101);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFFolderGrove.LabelsCommand -- ") + QString::fromUtf8(e.what()));
    }
}

// Runs a bulk statement over the focused node's mail on the worker pool, then recounts;
// false when the node has no clause, the statement failed or the form went away.
bool TFFolderGrove::RunBulk(const MailTree &node, const char *where, const QString &busyText,
                            std::optional<qint64> (*bulk)(mt::db::Connection &, const MailTree &))
{
    // One piece of database work at a time.
    if (m_filing)
        return false;
    QPointer<TFFolderGrove> self(this);
    m_filing = true;
    std::optional<qint64> changed;
    try {
        // Waits for the statement also when the application is told to quit meanwhile: the
        // job writes into this frame, and the command's answer must be the statement's.
        mt::gui::LoadOffMainThread(this, busyText, [&] {
            mt::db::Connection conn;
            changed = bulk(conn, node);
        });
    } catch (const std::exception &e) {
        if (self) {
            m_filing = false;
            wLog(QStringLiteral("TFFolderGrove.") + QLatin1String(where) + QStringLiteral(" -- ") + QString::fromUtf8(e.what()));
        }
        return false;
    }
    if (!self)
        return false;
    m_filing = false;
    if (!changed)
        return false;
    if (FormTag(this) == 1)
        RecountClientTrees();
    else
        GetTreeCount(0);
    return true;
}

bool TFFolderGrove::MarkAllReadCommand()
{
    const MailTree *n = NodeOf(m_tree->currentIndex());
    // A node without a bulk clause has nothing to mark; no statement runs.
    if (!n || ReadClause(*n).empty())
        return false;
    const MailTree node = *n; // the tree may reload while the statement runs
    if (!RunBulk(node, "SetAllRead", QStringLiteral("正在将邮件标为已读……"), &MarkAllRead))
        return false;
    if (IMailListCtl *list = ActiveList())
        list->SetAllRead();
    return true;
}

bool TFFolderGrove::EmptyCommand()
{
    const MailTree *n = NodeOf(m_tree->currentIndex());
    if (!n || ReadClause(*n).empty())
        return false;
    const MailTree node = *n;
    if (!mt::gui::AskOkCancel(this, QStringLiteral("确认"), QStringLiteral("您要永久删除这些邮件？"), QMessageBox::Information))
        return false;
    if (!RunBulk(node, "EmptyBox", QStringLiteral("正在删除邮件……"), &PurgeAll))
        return false;
    if (auto *list = qobject_cast<IGetLetterRoll *>(vCurrList.data()))
        list->SetListClear();
    return true;
}
