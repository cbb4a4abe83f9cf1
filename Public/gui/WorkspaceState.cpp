#include "Public/gui/WorkspaceState.h"

#include "Public/Globals.h"
#include "Public/MailRecords.h"
#include "Public/gui/HostServices.h"
#include "Public/gui/MailListCtl.h"
#include "platform/db/Db.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTreeView>

namespace {

constexpr int ListedRows = 10;

QObject *LiveForm(THostServices &services, const QString &name)
{
    const int i = services.GetFormIndex(name);
    return i >= 0 && size_t(i) < FCurrFrom.size() ? FCurrFrom[size_t(i)].data() : nullptr;
}

QAbstractItemView *FirstView(QObject *form)
{
    return form ? form->findChild<QAbstractItemView *>() : nullptr;
}

void TreeNodes(const QAbstractItemModel *m, const QModelIndex &parent, int depth, QJsonArray &out)
{
    static const QRegularExpression countSuffix(QStringLiteral("^(.*?)\\s*(\\(\\d+\\))$"));
    for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex ix = m->index(r, 0, parent);
        QString caption = ix.data(Qt::DisplayRole).toString();
        QString count;
        const QVariant node = ix.data(Qt::UserRole);
        if (node.canConvert<MailTree>())
            count = node.value<MailTree>().MsgCount;
        if (count.isEmpty()) {
            const QRegularExpressionMatch mt = countSuffix.match(caption);
            if (mt.hasMatch()) {
                caption = mt.captured(1);
                count = mt.captured(2);
            }
        }
        out.append(QJsonObject{{QStringLiteral("caption"), caption},
                               {QStringLiteral("count"), count},
                               {QStringLiteral("depth"), depth}});
        TreeNodes(m, ix, depth + 1, out);
    }
}

int SubjectColumn(const QAbstractItemModel *m)
{
    for (int c = 0; c < m->columnCount(); ++c)
        if (m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == QStringLiteral("主题"))
            return c;
    return std::min(3, std::max(0, m->columnCount() - 1));
}

QJsonObject ListState(QAbstractItemView *view)
{
    QJsonObject o;
    if (!view || !view->model())
        return o;
    const QAbstractItemModel *m = view->model();
    const int col = SubjectColumn(m);
    bool nested = false;
    for (int r = 0; r < m->rowCount() && !nested; ++r)
        nested = m->rowCount(m->index(r, 0)) > 0;
    int rows = 0;
    QJsonArray subjects, groups;
    for (int r = 0; r < m->rowCount(); ++r) {
        const QModelIndex top = m->index(r, 0);
        if (!nested) {
            ++rows;
            if (subjects.size() < ListedRows)
                subjects.append(m->index(r, col).data().toString());
            continue;
        }
        const int children = m->rowCount(top);
        if (children == 0)
            continue;
        groups.append(top.data().toString());
        for (int c = 0; c < children; ++c) {
            ++rows;
            if (subjects.size() < ListedRows)
                subjects.append(m->index(c, col, top).data().toString());
        }
    }
    o.insert(QStringLiteral("rows"), rows);
    o.insert(QStringLiteral("groups"), groups);
    o.insert(QStringLiteral("subjects"), subjects);
    return o;
}

QString MailSubject(const QString &mailId)
{
    bool ok = false;
    const qint64 id = mailId.toLongLong(&ok);
    if (!ok || id <= 0)
        return {};
    try {
        mt::db::Connection conn;
        const mt::db::Result r = conn.exec(
            QStringLiteral("SELECT \"MSubject\" FROM ") + mt::db::shardTable(QStringLiteral("mail"), id) + QStringLiteral(" WHERE \"MailID\"=$1"),
            {id});
        return r.rowCount() ? r.text(0, QStringLiteral("MSubject")) : QString();
    } catch (...) {
        return {};
    }
}

} // namespace

QJsonObject WorkspaceState(THostServices &services)
{
    QJsonObject tree;
    if (QAbstractItemView *v = FirstView(LiveForm(services, QStringLiteral("FolderGrove"))); v && v->model()) {
        QJsonArray nodes;
        TreeNodes(v->model(), QModelIndex(), 0, nodes);
        tree.insert(QStringLiteral("nodes"), nodes);
        tree.insert(QStringLiteral("focused"), v->currentIndex().data().toString());
    }

    QJsonObject list = ListState(FirstView(LiveForm(services, QStringLiteral("LetterRoll"))));
    if (auto *ctl = qobject_cast<IMailListCtl *>(vCurrList.data())) {
        EMailDisp row;
        if (ctl->FocusedRow(row))
            list.insert(QStringLiteral("focused"), QJsonObject{{QStringLiteral("mailId"), QString::number(row.MailID)},
                                                               {QStringLiteral("subject"), row.Subject}});
    }

    // The pane shows the mail CurrMailID names; its subject is read once per mail.
    static QString lastId, lastSubject;
    if (CurrMailID != lastId) {
        lastId = CurrMailID;
        lastSubject = MailSubject(lastId);
    }
    const QJsonObject pane{{QStringLiteral("docked"), LiveForm(services, QStringLiteral("Glance")) != nullptr},
                           {QStringLiteral("mailId"), CurrMailID},
                           {QStringLiteral("subject"), lastSubject}};

    QJsonArray alerts;
    for (const THostServices::Alert &a : services.Alerts())
        alerts.append(QJsonObject{{QStringLiteral("caption"), a.caption}, {QStringLiteral("subject"), a.subject}});

    return QJsonObject{{QStringLiteral("tree"), tree},
                       {QStringLiteral("list"), list},
                       {QStringLiteral("pane"), pane},
                       {QStringLiteral("alerts"), alerts}};
}
