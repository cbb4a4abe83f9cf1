// The focused node: what the host and the other forms ask of it, and the list it loads when
// the user chooses a node.
#include "plugins/foldergrove/TFFolderGrove.h"

#include "Public/core/Globals.h"
#include "Public/frame/uIntFunct.h"
#include "Public/tree/MailFiling.h"
#include "Public/core/uQvunit.h"
#include "plugins/foldergrove/ListLinks.h"

#include <QTreeView>

using namespace mt::tree;
using namespace foldergrove;

MailTree *TFFolderGrove::GetNode()
{
    record(QStringLiteral("GetNode"), {});
    return NodeOf(m_tree->currentIndex());
}

void TFFolderGrove::GetSelectFolder(QString &Folder)
{
    record(QStringLiteral("GetSelectFolder"), {Folder});
    Folder = m_tag20SelectFolder;
}

bool TFFolderGrove::GetGuizeMovFolder(MailTree *&Node)
{
    record(QStringLiteral("GetGuizeMovFolder"), {QString::fromLatin1(Node ? "node" : "null")});
    MailTree *n = NodeOf(m_tree->currentIndex());
    if (!n)
        return false;
    // The mails and a rule go where a rule can file received mail: never into a customer
    // folder, a label, a view or the drafts and group-mail boxes.
    if (m_isListType == 2 || !IsRuleTarget(*n)) {
        Warn(111, QStringLiteral("选择了无效的文件夹，请重新选择"), 112, QStringLiteral("警告"));
        return false;
    }
    Node = n;
    return true;
}

void TFFolderGrove::NodeChanged(const QModelIndex &current, const QModelIndex &previous)
{
    const int tag = FormTag(this);
    if (m_loadTreeOK || tag == 10)
        return;
    const MailTree *n = NodeOf(current);
    if (!n || (previous.isValid() && NodeOf(previous) == n))
        return;
    try {
        const auto chain = ChainOf(current);
        if (tag == 0) {
            // Drafts, sent and group-mail boxes by kind (their lists show recipients): a
            // label whose id is 10 or 20 is no such box.
            bool draftSent = false;
            for (const MailTree *a : chain)
                if (KindOf(*a) == NodeKind::AccountBox
                    && (a->BoxID == QLatin1String("10") || a->BoxID == QLatin1String("20") || a->BoxID == QLatin1String("30")))
                    draftSent = true;
            isBoxTree_Draft_sent = draftSent ? 1 : 0;
        } else if (tag == 1) {
            isBoxTree_Draft_sent = 0;
        }
        if (tag == 20) {
            if (m_isMainBoxList)
                m_tag20SelectFolder = SelectFolderJson(chain);
            return;
        }
        WriteIniFile(GetOptionDir() + QStringLiteral("SetNode.ini"), QStringLiteral("Node"), QStringLiteral("SELECT"), NodeKey(*n));
        ClearDisplay();
        CurrMailBoxPoPID = int(IntOf(n->POPID).value_or(0));
        ClearQuickSearch();
        ListIsQuery = false;
        LoadListFor(*n);
        if (n->isCount)
            QueueCount(current.data(RoleSerial).value<Serial>());
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFFolderGrove.FolderGroveChange -- ") + QString::fromUtf8(e.what()));
    }
}

void TFFolderGrove::TreeClicked(const QModelIndex &index)
{
    const int tag = FormTag(this);
    if (!ListIsQuery || (tag != 0 && tag != 1) || m_loadTreeOK)
        return;
    const MailTree *n = NodeOf(m_tree->currentIndex());
    if (!n)
        return;
    try {
        ClearDisplay();
        CurrMailBoxPoPID = int(IntOf(n->POPID).value_or(0));
        ClearQuickSearch();
        ListIsQuery = false;
        LoadListFor(*n);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFFolderGrove.FolderGroveClick -- ") + QString::fromUtf8(e.what()));
    }
}

void TFFolderGrove::LoadListFor(const MailTree &n)
{
    CallFormDropped<IGetLetterRoll>(ListNameOf(FormTag(this)), [](IGetLetterRoll *l) { l->SetListClear(); });
    const QString where = WhereClause(n);
    if (where.isEmpty())
        return;
    // The list must be there: its absence raises to the caller.
    if (!n.POPID.isEmpty() && n.POPID != QLatin1String("0")) {
        ClearQuickSearch();
        FormIntf<IGetLetterRoll>(QStringLiteral("LetterRoll"))->GetList(where, QStringLiteral("List"));
    } else if (n.BoxType == QLatin1String("CUST")) {
        ClearQuickSearch();
        FormIntf<IGetLetterRoll>(QStringLiteral("MailClientRoll"))->GetList(where, QStringLiteral("List"));
    }
}
