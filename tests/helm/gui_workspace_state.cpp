// What `Host --state-file` reports of the workspace: read from whatever item views the
// docked tree and list forms show, and from the mail the reading pane names.
#include "Public/core/Globals.h"
#include "Public/gui/HostServices.h"
#include "Public/gui/WorkspaceState.h"
#include "tests/support/TestDb.h"

#include <QJsonArray>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// A docked form showing model in a tree view, as the tree and list modules do.
QWidget *FormWithView(QAbstractItemModel *model)
{
    auto *form = new QWidget;
    auto *view = new QTreeView(form);
    view->setModel(model);
    (new QVBoxLayout(form))->addWidget(view);
    return form;
}

QStandardItem *Item(const QString &text)
{
    return new QStandardItem(text);
}

} // namespace

TEST(WorkspaceState, TreeCountsListRowsAndThePaneMailAreReported)
{
    mt::test::TestDb db;
    db.exec("INSERT INTO mail7 (\"MailID\",\"MSubject\") VALUES (17,'季度报告')");

    THostServices host;
    for (const char *n : {"FolderGrove", "LetterRoll", "Glance"})
        host.RegisterForm(QString::fromLatin1(n), &QWidget::staticMetaObject);

    QStandardItemModel tree;
    QStandardItem *account = Item("me@pop.example");
    tree.appendRow(account);
    account->appendRow(Item("收件箱 (20)"));
    account->appendRow(Item("草稿箱"));
    QStandardItemModel list;
    list.setHorizontalHeaderLabels({"", "", "", "主题", "发件人"});
    QStandardItem *today = Item("今天(2 封)");
    list.appendRow(today);
    today->appendRow({Item(""), Item(""), Item(""), Item("第一封"), Item("a@x")});
    today->appendRow({Item(""), Item(""), Item(""), Item("第二封"), Item("b@x")});
    list.appendRow(Item("昨天")); // an empty group row is no mail row
    std::unique_ptr<QWidget> treeForm(FormWithView(&tree)), listForm(FormWithView(&list)), pane(new QWidget);
    FCurrFrom.resize(obj.size());
    FCurrFrom[size_t(host.GetFormIndex("FolderGrove"))] = treeForm.get();
    FCurrFrom[size_t(host.GetFormIndex("LetterRoll"))] = listForm.get();
    FCurrFrom[size_t(host.GetFormIndex("Glance"))] = pane.get();
    CurrMailID = "17";

    const QJsonObject s = WorkspaceState(host);
    const QJsonArray nodes = s["tree"]["nodes"].toArray();
    ASSERT_EQ(nodes.size(), 3);
    EXPECT_EQ(nodes[1].toObject(), (QJsonObject{{"caption", "收件箱"}, {"count", "(20)"}, {"depth", 1}}));
    EXPECT_EQ(nodes[2].toObject(), (QJsonObject{{"caption", "草稿箱"}, {"count", ""}, {"depth", 1}}));
    EXPECT_EQ(s["list"]["rows"].toInt(), 2);
    EXPECT_EQ(s["list"]["subjects"].toArray(), (QJsonArray{"第一封", "第二封"}));
    EXPECT_EQ(s["list"]["groups"].toArray(), QJsonArray{"今天(2 封)"});
    EXPECT_EQ(s["pane"].toObject(), (QJsonObject{{"docked", true}, {"mailId", "17"}, {"subject", "季度报告"}}));

    CurrMailID.clear();
    FCurrFrom.clear();
    host.ClearRegistrations();
}
