#include "Public/tree/FolderTree.h"
#include "Public/accounts/AccountTables.h"

#include "Public/reception/ImapUtf7.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <QCryptographicHash>
#include <QSet>
#include <map>
#include <nlohmann/json.hpp>

namespace mt::tree {

using mt::db::Connection;
using mt::db::Result;

namespace {

bool IsAccountBoxCode(qint64 code)
{
    return code == 0 || code == 10 || code == 20 || code == 30 || code == 40 || code == 50;
}

struct DirRow
{
    qint64 dirId = 0, parentId = 0;
    QString name;
};
using DirsByParent = std::map<qint64, std::vector<DirRow>>;

struct ImapRow
{
    QString sdirname, sdirver;
};

// Hangs the folders under the first node (in tree order) whose FolderID is their ParentID,
// recursively, so a folder is found whatever the order its row came in. Folders whose
// parent never appears (orphans, children of gone folders) stay out.
template <class Make>
void AttachFolders(TreeNode &node, const DirsByParent &dirs, QSet<QString> &claimed, const Make &make)
{
    if (node.data.BoxType != QLatin1String("label") && !claimed.contains(node.data.FolderID)) {
        claimed.insert(node.data.FolderID);
        const auto id = IntOf(node.data.FolderID);
        if (id) {
            auto it = dirs.find(*id);
            if (it != dirs.end())
                for (const DirRow &d : it->second)
                    node.children.push_back(make(d, node.data));
        }
    }
    for (TreeNode &c : node.children)
        AttachFolders(c, dirs, claimed, make);
}

// Folder rows by parent, in the order the statement gave them; only one account's rows
// when popId is given.
DirsByParent DirsOf(const Result &r, const QString &popId = {})
{
    DirsByParent out;
    for (int i = 0; i < r.rowCount(); ++i)
        if (popId.isEmpty() || r.text(i, QStringLiteral("popid")) == popId)
            out[r.toInt(i, QStringLiteral("ParentID"))].push_back(
            {r.toInt(i, QStringLiteral("DirID")), r.toInt(i, QStringLiteral("ParentID")), r.text(i, QStringLiteral("DirName"))});
    return out;
}

void SetImapFields(MailTree &n, const QHash<qint64, std::vector<ImapRow>> &imap)
{
    const auto id = IntOf(n.FolderID);
    if (!id)
        return;
    auto it = imap.find(*id);
    // Only one row names the folder unambiguously.
    if (it == imap.end() || it->size() != 1)
        return;
    const ImapRow &r = it->front();
    n.ImapFolderUTF7 = r.sdirname;
    n.ImapFolderName = r.sdirname + n.FolderID;
    n.ImapFolderVer = r.sdirver;
}

TreeNode AccountNode(const Result &users, int row, const Result &boxes, const Result &dirs, const Result &imapRows,
                     bool chooser)
{
    TreeNode acc;
    MailTree &a = acc.data;
    a.POPID = users.text(row, QStringLiteral("Userid"));
    a.POPIndexID = a.POPID;
    a.BoxType = QStringLiteral("1");
    a.SName = users.text(row, QStringLiteral("Dispname"));
    a.DispName = a.SName;
    a.BoxID = QStringLiteral("-1");
    a.FolderID = QStringLiteral("0");
    a.EMailAdds = users.text(row, QStringLiteral("EmailAddr"));
    a.ImageIndex = users.toInt(row, QStringLiteral("isTarvo")) == 1 ? 20 : 0;
    a.poptype = users.text(row, QStringLiteral("Ispop"));
    const bool isImap = a.poptype == QLatin1String("0");

    QHash<qint64, std::vector<ImapRow>> imap;
    if (isImap)
        for (int i = 0; i < imapRows.rowCount(); ++i)
            if (imapRows.text(i, QStringLiteral("dirpopid")) == a.POPID)
                imap[imapRows.toInt(i, QStringLiteral("dirid"))].push_back(
                    {imapRows.text(i, QStringLiteral("sdirname")), imapRows.text(i, QStringLiteral("sdirver"))});

    for (int i = 0; i < boxes.rowCount(); ++i) {
        if (boxes.toInt(i, QStringLiteral("TypeID")) != 1)
            continue;
        const qint64 code = boxes.toInt(i, QStringLiteral("BoxID"));
        if (chooser && (code == 10 || code == 30))
            continue;
        TreeNode b;
        b.data.POPID = a.POPID;
        b.data.BoxType = boxes.text(i, QStringLiteral("TypeID"));
        b.data.SName = boxes.text(i, QStringLiteral("BoxName"));
        b.data.DispName = b.data.SName;
        b.data.BoxID = boxes.text(i, QStringLiteral("BoxID"));
        b.data.FolderID = boxes.text(i, QStringLiteral("BoxTreeID"));
        b.data.ImageIndex = int(boxes.toInt(i, QStringLiteral("ImageIndex")));
        b.data.isCount = true;
        b.data.poptype = a.poptype;
        if (isImap)
            SetImapFields(b.data, imap);
        acc.children.push_back(std::move(b));
    }

    const DirsByParent byParent = DirsOf(dirs, a.POPID);
    QSet<QString> claimed;
    AttachFolders(acc, byParent, claimed, [&](const DirRow &d, const MailTree &parent) {
        TreeNode f;
        f.data.POPID = a.POPID;
        f.data.BoxType = QStringLiteral("2");
        f.data.SName = d.name;
        f.data.DispName = d.name;
        f.data.BoxID = QStringLiteral("2");
        f.data.FolderID = QString::number(d.dirId);
        f.data.FolderParentID = QString::number(d.parentId);
        f.data.ImageIndex = isImap ? 4 : 0;
        f.data.isCount = true;
        f.data.poptype = a.poptype;
        if (isImap)
            SetImapFields(f.data, imap);
        return f;
    });
    return acc;
}

const char *kBoxesSql = "SELECT * FROM emailtreebox WHERE \"Status\" = 0 AND \"popID\" = 0 ORDER BY \"TypeID\", \"SortID\"";
// Siblings in the order of their GB18030 bytes: ASCII first, common Chinese by pinyin.
const char *kDirsSql = "SELECT * FROM emaildir WHERE \"Status\" = 0 AND typeid = 1 %1 "
                       "ORDER BY \"ParentID\", convert_to(\"DirName\", 'gb18030'), \"DirID\"";
const char *kImapSql = "SELECT dirpopid, dirid, sdirname, sdirver FROM emaildirimap %1";

TreeNode LabelNode(const Result &labels, int i, const TreeCaptions &cap)
{
    TreeNode l;
    l.data.POPID = labels.text(i, QStringLiteral("LID"));
    l.data.BoxType = QStringLiteral("label");
    l.data.SName = labels.text(i, QStringLiteral("LabName"));
    l.data.DispName = cap.labelPrefix + QStringLiteral(" -- ") + l.data.SName;
    l.data.BoxID = l.data.POPID;
    l.data.FolderID = QStringLiteral("0");
    l.data.LabColor = int(labels.toInt(i, QStringLiteral("LabColor")));
    l.data.ImageIndex = 18;
    l.data.isCount = true;
    return l;
}

} // namespace

std::optional<qint64> IntOf(const QString &text)
{
    bool ok = false;
    const qint64 v = TrimText(text).toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

NodeKind KindOf(const MailTree &n)
{
    const QString &t = n.BoxType;
    if (t == QLatin1String("label"))
        return NodeKind::Label;
    if (t == QLatin1String("CUST")) {
        if (n.BoxID == QLatin1String("-2"))
            return n.CustGuid.isEmpty() ? NodeKind::ContactsRoot : NodeKind::Contact;
        if (n.BoxID == QLatin1String("-3")) {
            const auto f = IntOf(n.FolderID);
            return f && *f > 0 ? NodeKind::CustFolder : NodeKind::CustBoxRoot;
        }
        return NodeKind::None;
    }
    if (t == QLatin1String("2"))
        return NodeKind::UserFolder;
    if (t == QLatin1String("1"))
        return n.BoxID == QLatin1String("-1") ? NodeKind::Account : NodeKind::AccountBox;
    if (t == QLatin1String("0"))
        return n.BoxID == QLatin1String("-1") ? NodeKind::Top : NodeKind::View;
    return NodeKind::None;
}

TreeCaptions TreeCaptions::FromLanguage()
{
    TreeCaptions c;
    const QString s = QStringLiteral("2002");
    c.top = LangText(s, QStringLiteral("123"), c.top);
    c.labelPrefix = LangText(s, QStringLiteral("122"), c.labelPrefix);
    c.contacts = LangText(s, QStringLiteral("120"), c.contacts);
    c.custBox = LangText(s, QStringLiteral("121"), c.custBox);
    return c;
}

std::vector<TreeNode> LoadLabels(Connection &conn, const TreeCaptions &cap)
{
    const Result labels = conn.exec(QStringLiteral("SELECT * FROM emaillabel WHERE \"Status\" = 0 ORDER BY \"SortID\", \"LID\""));
    std::vector<TreeNode> out;
    for (int i = 0; i < labels.rowCount(); ++i)
        out.push_back(LabelNode(labels, i, cap));
    return out;
}

std::vector<TreeNode> LoadMainTree(Connection &conn, bool chooser, const TreeCaptions &cap)
{
    std::vector<TreeNode> out;
    const Result users = conn.exec(QStringLiteral("SELECT * FROM emailuser WHERE ")
                                   + mt::accounts::ReaderCondition(mt::accounts::Reader::Tree)
                                   + QStringLiteral(" ORDER BY \"SortID\", \"Userid\""));
    if (users.rowCount() == 0)
        return out;
    const Result boxes = conn.exec(QString::fromLatin1(kBoxesSql));
    const Result dirs = conn.exec(QString::fromLatin1(kDirsSql).arg(QString()));
    const Result imap = conn.exec(QString::fromLatin1(kImapSql).arg(QString()));

    if (!chooser) {
        TreeNode top;
        top.data.POPID = QStringLiteral("-1");
        top.data.BoxType = QStringLiteral("0");
        top.data.SName = cap.top;
        top.data.DispName = cap.top;
        top.data.BoxID = QStringLiteral("-1");
        top.data.FolderID = QStringLiteral("0");
        for (int i = 0; i < boxes.rowCount(); ++i) {
            if (boxes.toInt(i, QStringLiteral("TypeID")) != 0)
                continue;
            TreeNode v;
            v.data.POPID = QStringLiteral("-1");
            v.data.BoxType = boxes.text(i, QStringLiteral("TypeID"));
            v.data.SName = boxes.text(i, QStringLiteral("BoxName"));
            v.data.DispName = cap.top + QStringLiteral(" -- ") + v.data.SName;
            v.data.BoxID = boxes.text(i, QStringLiteral("BoxID"));
            v.data.FolderID = QStringLiteral("0");
            v.data.ImageIndex = int(boxes.toInt(i, QStringLiteral("ImageIndex")));
            v.data.isCount = true;
            if (v.data.BoxID == QLatin1String("120"))
                v.children = LoadLabels(conn, cap);
            top.children.push_back(std::move(v));
        }
        out.push_back(std::move(top));
    }
    for (int i = 0; i < users.rowCount(); ++i)
        out.push_back(AccountNode(users, i, boxes, dirs, imap, chooser));
    return out;
}

std::optional<TreeNode> LoadAccountTree(Connection &conn, qint64 popId, bool chooser)
{
    const Result users = conn.exec(QStringLiteral("SELECT * FROM emailuser WHERE ")
                                       + mt::accounts::ReaderCondition(mt::accounts::Reader::Tree)
                                       + QStringLiteral(" AND \"Userid\" = $1"),
                                   {popId});
    if (users.rowCount() == 0)
        return std::nullopt;
    const Result boxes = conn.exec(QString::fromLatin1(kBoxesSql));
    const Result dirs = conn.exec(QString::fromLatin1(kDirsSql).arg(QStringLiteral("AND popid = $1")), {popId});
    const Result imap = conn.exec(QString::fromLatin1(kImapSql).arg(QStringLiteral("WHERE dirpopid = $1")), {popId});
    return AccountNode(users, 0, boxes, dirs, imap, chooser);
}

std::vector<TreeNode> LoadCustomerTree(Connection &conn, const QString &custId, const TreeCaptions &cap, int *contactCount)
{
    std::vector<TreeNode> out;
    if (contactCount)
        *contactCount = 0;
    const auto cust = IntOf(custId);
    if (!cust)
        return out;
    const QString cid = QString::number(*cust);
    const Result links = conn.exec(
        QStringLiteral("SELECT * FROM custlinker WHERE \"Status\" = 0 AND \"CustID\" = $1 ORDER BY \"SortID\", \"LinkID\""), {*cust});
    if (contactCount)
        *contactCount = links.rowCount();
    auto root = [&](const QString &caption, const char *boxId, const char *folderId) {
        TreeNode r;
        r.data.POPID = QStringLiteral("0");
        r.data.BoxType = QStringLiteral("CUST");
        r.data.SName = caption;
        r.data.DispName = caption;
        r.data.BoxID = QString::fromLatin1(boxId);
        r.data.FolderID = QString::fromLatin1(folderId);
        r.data.FolderParentID = QStringLiteral("0");
        r.data.Cust_GS_Guid = cid;
        return r;
    };
    TreeNode contacts = root(cap.contacts, "-2", "-1");
    for (int i = 0; i < links.rowCount(); ++i) {
        TreeNode c = root(links.text(i, QStringLiteral("LinkNAME")), "-2", "");
        c.data.FolderID = links.text(i, QStringLiteral("LinkID"));
        c.data.CustGuid = c.data.FolderID;
        c.data.EMailAdds = links.text(i, QStringLiteral("LinkEMAIL"));
        c.data.ImageIndex = 17;
        c.data.isCount = true;
        contacts.children.push_back(std::move(c));
    }
    out.push_back(std::move(contacts));
    out.push_back(root(cap.custBox, "-3", "-2"));

    const DirsByParent dirs = DirsOf(conn.exec(
        QStringLiteral("SELECT * FROM emaildir WHERE \"Status\" = 0 AND typeid = 0 AND \"CustID\" = $1 ORDER BY \"DirID\""), {*cust}));
    QSet<QString> claimed;
    auto make = [&](const DirRow &d, const MailTree &) {
        TreeNode f = root(d.name, "-3", "");
        f.data.FolderID = QString::number(d.dirId);
        f.data.CustGuid = f.data.FolderID;
        f.data.FolderParentID = QString::number(d.parentId);
        f.data.isCount = true;
        return f;
    };
    for (TreeNode &r : out)
        AttachFolders(r, dirs, claimed, make);
    return out;
}

bool ImapMirrorChanged(Connection &conn, qint64 popId, const QStringList &treeKeys)
{
    const Result rows = conn.exec(QStringLiteral("SELECT sdirname || CAST(dirid AS text) AS k FROM emaildirimap WHERE dirpopid = $1"), {popId});
    if (rows.rowCount() == 0)
        return false;
    const QSet<QString> keys(treeKeys.begin(), treeKeys.end());
    int matched = 0;
    for (int i = 0; i < rows.rowCount(); ++i)
        if (keys.contains(rows.text(i, 0)))
            ++matched;
    return matched != rows.rowCount() || rows.rowCount() != treeKeys.size();
}

QString WhereClause(const MailTree &n)
{
    const QString usable = QStringLiteral("eu.\"Status\" = 0 and eu.\"IsUse\" in (0,1)");
    const QString live = QStringLiteral("(not aa.\"MStatus\" in (50,200))");
    const auto p = IntOf(n.POPID);
    const auto code = IntOf(n.BoxID);
    const auto folder = IntOf(n.FolderID);
    const auto cust = IntOf(n.Cust_GS_Guid);
    const auto link = IntOf(n.CustGuid);
    auto num = [](qint64 v) { return QString::number(v); };
    switch (KindOf(n)) {
    case NodeKind::Label:
        if (!p)
            return {};
        return QStringLiteral(" where (%1  and %2 and \"MLabID\" =%3)").arg(usable, live, num(*p));
    case NodeKind::AccountBox:
        if (!p || !code || !IsAccountBoxCode(*code))
            return {};
        if (*code == 50)
            return QStringLiteral(" where ((%1 and \"CustFolderID\" = 0 ) and (aa.\"MStatus\" = 50 and  aa.\"MPopID\"=%2))")
                .arg(usable, num(*p));
        return QStringLiteral(" where ((%1 and \"CustFolderID\" = 0 ) and (aa.\"MStatus\" = %2 and  aa.\"MPopID\"=%3) and  \"CustID\" =0) ")
            .arg(usable, num(*code), num(*p));
    case NodeKind::View:
        if (!code)
            return {};
        switch (*code) {
        case 100:
            return QStringLiteral(" where (%1  and %2 and  \"MRead\"=0)").arg(usable, live);
        case 101:
            return QStringLiteral(" where (%1  and %2 and \"isSend\"=1 and not imageguid is NULL )").arg(usable, live);
        case 110:
            return QStringLiteral(" where ((%1 and \"CustFolderID\" = 0 ) and %2 and \"MTop\"=1)").arg(usable, live);
        case 120:
            return QStringLiteral(" where (%1  and %2 and \"MLabID\" > 0 )").arg(usable, live);
        case 130:
            return QStringLiteral(" where ((%1 and \"CustFolderID\" = 0 ) and %2 and \"Remind\" = 1)").arg(usable, live);
        default:
            return {};
        }
    case NodeKind::Contact:
        if (!cust || !link)
            return {};
        return QStringLiteral(" where ((%1 ) and %2 and \"CustLinkID\"=%3 and \"CustID\"=%4)").arg(usable, live, num(*link), num(*cust));
    case NodeKind::ContactsRoot:
        if (!cust)
            return {};
        return QStringLiteral(" where ((%1 ) and %2 and \"CustID\"=%3)").arg(usable, live, num(*cust));
    case NodeKind::CustFolder:
        if (!cust || !folder)
            return {};
        return QStringLiteral(" where %1 and \"CustLinkID\"=%2").arg(live, num(*folder));
    case NodeKind::UserFolder:
        if (!p || !folder)
            return {};
        return QStringLiteral(" where ((%1 ) and (\"CustFolderID\" = %2 and  aa.\"MPopID\"=%3) and  \"CustID\" =0) ")
            .arg(usable, num(*folder), num(*p));
    case NodeKind::Account:
        if (!p || *p <= 0)
            return {};
        return QStringLiteral("/*QUERY*/ where ((%1 ) and (aa.\"MStatus\" != 200 and  aa.\"MPopID\"=%2) and  \"CustID\" =0) ")
            .arg(usable, num(*p));
    default:
        return {};
    }
}

QString NodeKey(const MailTree &n)
{
    const QString s = n.POPID + n.BoxType + n.BoxID + QString::number(n.ImageIndex) + n.FolderID + n.FolderParentID
                      + n.Cust_GS_Guid + n.CustGuid;
    return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString SelectFolderJson(const std::vector<const MailTree *> &chain)
{
    QString text;
    if (!chain.empty()) {
        text = chain.front()->DispName;
        for (size_t i = 1; i < chain.size(); ++i) {
            const MailTree &a = *chain[i];
            if (a.BoxID == QLatin1String("-1")) {
                text = a.EMailAdds + QLatin1Char('\\') + text;
                break;
            }
            if (a.DispName.isEmpty())
                break;
            text = a.DispName + QLatin1Char('\\') + text;
        }
    }
    nlohmann::ordered_json j;
    j["popid"] = chain.empty() ? std::string() : chain.front()->POPID.toStdString();
    j["folderid"] = chain.empty() ? std::string() : chain.front()->FolderID.toStdString();
    j["text"] = text.toStdString();
    return QString::fromStdString(j.dump(2, ' ', true, nlohmann::json::error_handler_t::replace));
}

std::vector<UnreadGroup> ReadUnreadGroups(Connection &conn)
{
    // One pass over the unread rows; every node's count is a sum over these groups.
    const Result r = conn.exec(QStringLiteral(
        "SELECT \"MPopID\", \"MStatus\", \"CustFolderID\", \"CustID\", \"CustLinkID\", \"MLabID\", "
        "(\"MTop\" <> 0) AS top, (\"Remind\" = 1) AS remind, count(*) AS n "
        "FROM vmaction WHERE \"MRead\" = 0 GROUP BY 1, 2, 3, 4, 5, 6, 7, 8"));
    std::vector<UnreadGroup> out;
    out.reserve(size_t(r.rowCount()));
    for (int i = 0; i < r.rowCount(); ++i) {
        UnreadGroup g;
        g.popId = r.toInt(i, QStringLiteral("MPopID"));
        g.status = r.toInt(i, QStringLiteral("MStatus"));
        g.custFolderId = r.toInt(i, QStringLiteral("CustFolderID"));
        g.custId = r.toInt(i, QStringLiteral("CustID"));
        g.custLinkId = r.toInt(i, QStringLiteral("CustLinkID"));
        if (!r.isNull(i, QStringLiteral("MLabID")))
            g.labId = r.toInt(i, QStringLiteral("MLabID"));
        g.top = r.text(i, QStringLiteral("top")) == QLatin1String("t");
        g.remind = r.text(i, QStringLiteral("remind")) == QLatin1String("t");
        g.count = r.toInt(i, QStringLiteral("n"));
        out.push_back(g);
    }
    return out;
}

QHash<qint64, qint64> ReadCustomerUnread(Connection &conn, qint64 custId)
{
    const Result r = conn.exec(QStringLiteral("SELECT \"CustLinkID\", count(*) AS n FROM vmaction WHERE \"MRead\" = 0 "
                                              "AND \"CustID\" = $1 AND NOT \"MStatus\" IN (50,200) GROUP BY 1"),
                               {custId});
    QHash<qint64, qint64> out;
    for (int i = 0; i < r.rowCount(); ++i)
        out.insert(r.toInt(i, QStringLiteral("CustLinkID")), r.toInt(i, QStringLiteral("n")));
    return out;
}

QHash<qint64, qint64> ReadUnreadByCustomer(Connection &conn, const std::optional<std::vector<qint64>> &only)
{
    QString ids;
    if (only) {
        QStringList parts;
        for (qint64 id : *only)
            parts << QString::number(id);
        ids = QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    const Result r = conn.exec(QStringLiteral("SELECT \"CustID\", count(*) AS n FROM vmaction WHERE \"MRead\" = 0 AND \"CustID\" > 0 "
                                              "AND NOT \"MStatus\" IN (50,200) AND ($1::int[] IS NULL OR \"CustID\" = ANY($1::int[])) "
                                              "GROUP BY 1"),
                               {only ? QVariant(ids) : QVariant()});
    QHash<qint64, qint64> out;
    for (int i = 0; i < r.rowCount(); ++i)
        out.insert(r.toInt(i, QStringLiteral("CustID")), r.toInt(i, QStringLiteral("n")));
    return out;
}

std::optional<qint64> UnreadOf(const MailTree &n, const std::vector<UnreadGroup> &groups)
{
    const auto p = IntOf(n.POPID);
    const auto code = IntOf(n.BoxID);
    const auto folder = IntOf(n.FolderID);
    auto sum = [&](auto pred) {
        qint64 s = 0;
        for (const UnreadGroup &g : groups)
            if (pred(g))
                s += g.count;
        return std::optional<qint64>(s);
    };
    auto live = [](const UnreadGroup &g) { return g.status != 50 && g.status != 200; };
    switch (KindOf(n)) {
    case NodeKind::AccountBox:
        if (!p || *p < 1 || !code || !IsAccountBoxCode(*code))
            return std::nullopt;
        return sum([&](const UnreadGroup &g) {
            return g.custFolderId == 0 && g.custId == 0 && g.custLinkId == 0 && g.popId == *p && g.status == *code;
        });
    case NodeKind::View:
        if (!code)
            return std::nullopt;
        switch (*code) {
        case 100: return sum(live);
        case 110: return sum([&](const UnreadGroup &g) { return g.top && live(g); });
        case 120: return sum([&](const UnreadGroup &g) { return g.labId && *g.labId != 0 && live(g); });
        case 130: return sum([&](const UnreadGroup &g) { return g.remind && live(g); });
        default: return std::nullopt;
        }
    case NodeKind::Label:
        if (!code)
            return std::nullopt;
        return sum([&](const UnreadGroup &g) { return g.labId && *g.labId == *code && live(g); });
    case NodeKind::UserFolder:
        if (!p || !folder)
            return std::nullopt;
        return sum([&](const UnreadGroup &g) { return g.popId == *p && g.custFolderId == *folder; });
    default:
        return std::nullopt;
    }
}

std::optional<qint64> CustomerUnreadOf(const MailTree &n, const QHash<qint64, qint64> &byLink)
{
    const NodeKind k = KindOf(n);
    if (k != NodeKind::Contact && k != NodeKind::CustFolder)
        return std::nullopt;
    const auto link = IntOf(n.CustGuid);
    if (!link)
        return std::nullopt;
    return byLink.value(*link, 0);
}

QString CountText(std::optional<qint64> n)
{
    return n && *n > 0 ? QStringLiteral("(%1)").arg(*n) : QString();
}

QString FolderNameFault(const QString &trimmedName)
{
    if (trimmedName.isEmpty())
        return QStringLiteral(" ");
    for (const QChar c : QStringLiteral("\\/:*?\"<>|"))
        if (trimmedName.contains(c))
            return QString(c);
    return {};
}

qint64 NewFolderId(Connection &conn)
{
    const Result r = conn.exec(QStringLiteral("SELECT nextval('\"custlinker_LinkID_seq\"'::regclass) AS boxid"));
    return r.toInt(0, QStringLiteral("boxid"));
}

void InsertAccountFolder(Connection &conn, qint64 dirId, qint64 parentId, const QString &name, qint64 popId)
{
    conn.exec(QStringLiteral("INSERT INTO emaildir (\"DirID\", \"ParentID\", \"DirName\", \"Status\", popid, typeid) "
                             "VALUES ($1, $2, $3, 0, $4, 1)"),
              {dirId, parentId, name, popId});
}

void InsertCustomerFolder(Connection &conn, qint64 dirId, qint64 parentId, const QString &name, qint64 custId)
{
    conn.exec(QStringLiteral("INSERT INTO emaildir (\"DirID\", \"ParentID\", \"DirName\", \"Status\", popid, typeid, \"CustID\") "
                             "VALUES ($1, $2, $3, 0, 0, 0, $4)"),
              {dirId, parentId, name, custId});
}

void RenameFolder(Connection &conn, qint64 dirId, const QString &name)
{
    conn.exec(QStringLiteral("UPDATE emaildir SET \"DirName\" = $1 WHERE \"DirID\" = $2"), {name, dirId});
}

namespace {
QString MailInFolderSql(bool customerFolder)
{
    return customerFolder ? QStringLiteral("SELECT 1 FROM vmaction WHERE \"CustLinkID\" = $1 AND \"MStatus\" <> 200")
                          : QStringLiteral("SELECT 1 FROM vmaction WHERE \"CustFolderID\" = $1 AND \"MStatus\" <> 200");
}
} // namespace

bool FolderHoldsMail(Connection &conn, qint64 dirId, bool customerFolder)
{
    return conn.exec(MailInFolderSql(customerFolder) + QStringLiteral(" LIMIT 1"), {dirId}).rowCount() > 0;
}

DeleteRefusal DeleteFolder(Connection &conn, qint64 dirId, bool customerFolder)
{
    const Result del = conn.exec(QStringLiteral("DELETE FROM emaildir WHERE \"DirID\" = $1 "
                                                "AND NOT EXISTS (SELECT 1 FROM emaildir c WHERE c.\"ParentID\" = $1) "
                                                "AND NOT EXISTS (%1)")
                                     .arg(MailInFolderSql(customerFolder)),
                                 {dirId});
    if (del.affectedRows() > 0)
        return DeleteRefusal::None;
    if (conn.exec(QStringLiteral("SELECT 1 FROM emaildir WHERE \"ParentID\" = $1 LIMIT 1"), {dirId}).rowCount() > 0)
        return DeleteRefusal::HasSubfolders;
    if (FolderHoldsMail(conn, dirId, customerFolder))
        return DeleteRefusal::HoldsMail;
    return DeleteRefusal::None; // already gone
}

QString ImapNewPath(const QString &parentUtf7, const QString &name)
{
    if (parentUtf7.isEmpty())
        return name;
    return TclImapUtf7Encoder::Decode(parentUtf7) + QLatin1Char('/') + name;
}

QString ImapRenamePath(const QString &oldUtf7, const QString &name)
{
    const int slash = oldUtf7.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return name;
    return TclImapUtf7Encoder::Decode(oldUtf7.left(slash + 1)) + name;
}

} // namespace mt::tree
