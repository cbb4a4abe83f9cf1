// The rule manager and the rule editor driven through their widgets against a real
// database: the editor's checks in their order, what a saved rule holds, edits that keep
// the rule's key, writes the database refuses, and the address list editor.
#include "Public/gui/TFELetterRoll.h"
#include "Public/rules/MailRule.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "plugins/workbench/TFMailGuiZe.h"
#include "plugins/workbench/TFMailGuiZemx.h"
#include "tests/support/Modal.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/ProgramDb.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Shots.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

using namespace mt::test;

namespace {

// Finds a child by object name. A missing widget records a nonfatal failure naming it and returns
// null, which Click and Type then skip.
template <class W>
W *Child(QWidget *form, const char *name)
{
    W *w = form->findChild<W *>(QString::fromLatin1(name));
    EXPECT_TRUE(w) << name;
    return w;
}

void Click(QWidget *form, const char *name)
{
    if (auto *b = Child<QAbstractButton>(form, name))
        b->click();
}

void Type(QWidget *form, const char *name, const QString &text)
{
    if (auto *e = Child<QLineEdit>(form, name))
        e->setText(text);
}

struct RuleManagerTest : PooledProgramDbTest
{
    void SetUp() override
    {
        PooledProgramDbTest::SetUp();
        if (HasFatalFailure())
            return;
        // The manager is expected to list only 8 and 7, ordered by SortID 1 then 2. Account 9
        // (IsUse 2) and account 10 (Status 3) are both left out.
        db->exec(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop", "Status", "IsUse") VALUES
            (7, 2, 'pop@example.com', 1, 0, 0), (8, 1, 'imap@example.com', 0, 0, 1),
            (9, 3, 'off@example.com', 1, 0, 2), (10, 4, 'gone@example.com', 1, 3, 0))"));
    }
    void TearDown() override
    {
        PooledProgramDbTest::TearDown();
    }
    // Returns the named columns of one rule joined by '|', e.g. "7|0|1|name". The columns are
    // spliced into the SQL text, so callers pass only column names.
    QString row(const QString &columns, qint64 key) const
    {
        return db->scalar(QStringLiteral("SELECT concat_ws('|', %1) FROM emailrule WHERE rulekey = %2").arg(columns).arg(key));
    }
};

// What the editor says when OK is pressed on the form as fill left it; "" when it closed.
QString OkAnswer(const std::function<void(TFMailGuiZemx &)> &fill)
{
    TFMailGuiZemx editor;
    editor.show();
    fill(editor);
    // Created before OK is pressed, so it catches the warning box raised inside the click. Each
    // entry is "caption|text".
    ModalBoxes boxes;
    Click(&editor, "BtnOk");
    if (editor.result() == QDialog::Accepted)
        return {};
    // The marker tells "no box and still open" apart from a closed editor, which returns an empty
    // string.
    return boxes.seen.value(0, QStringLiteral("<no warning, not closed>"));
}

// A valid name, so the check of the name passes and the later checks are reached.
void Named(TFMailGuiZemx &e) { Type(&e, "cxTextEdit1", QStringLiteral("规则")); }

} // namespace

TEST_F(RuleManagerTest, EditorChecksInOrderAndStopsAtTheFirstGap)
{
    struct Case
    {
        const char *name;
        std::function<void(TFMailGuiZemx &)> fill;
        QString answer;
    };
    // A name plus one complete condition clears the first three checks, so these cases reach the
    // checks on actions.
    const auto filled = [](TFMailGuiZemx &e) {
        Named(e);
        e.SetCondition(0, mt::rules::FieldSender, mt::rules::OpContains, QStringLiteral("a@b.c"));
    };
    // The expected answers follow the editor's order of checks: name, trigger, condition rows,
    // move target, forward address, presence of an action, reply text. Each case stops at the
    // first gap.
    const std::vector<Case> cases = {
        {"blank name", [](TFMailGuiZemx &e) { Type(&e, "cxTextEdit1", QStringLiteral("  ")); }, "提示|规则名称不能为空"},
        {"no trigger before anything else",
         [](TFMailGuiZemx &e) { Named(e); Click(&e, "ChkRec"); }, "提示|触发时机未填写"},
        {"the first row is empty", [](TFMailGuiZemx &e) { Named(e); }, "提示|第【1】行条件填写完整"},
        {"rows are checked with no conditions too",
         [](TFMailGuiZemx &e) { Named(e); Click(&e, "RbNone"); }, "提示|第【1】行条件填写完整"},
        {"the walk names the empty row",
         [&](TFMailGuiZemx &e) {
             filled(e);
             e.InsertConditionAt(1);
             e.InsertConditionAt(2);
             e.SetCondition(2, mt::rules::FieldSubject, mt::rules::OpContains, QStringLiteral("x"));
         },
         "提示|第【2】行条件填写完整"},
        {"move without a target", [&](TFMailGuiZemx &e) { filled(e); Click(&e, "ChkMove"); }, "提示|移动位置为指定请选择"},
        {"forward without an address", [&](TFMailGuiZemx &e) { filled(e); Click(&e, "ChkForward"); }, "提示|自动转发联系人未设置"},
        {"no action", [&](TFMailGuiZemx &e) { filled(e); }, "提示|没有选择执行动作"},
        {"answer without a text", [&](TFMailGuiZemx &e) { filled(e); Click(&e, "ChkReply"); }, "提示|自动回复内容不能为空"},
        {"delete needs no action", [&](TFMailGuiZemx &e) { filled(e); Click(&e, "RbDelete"); }, ""},
        {"forward alone is an action",
         [&](TFMailGuiZemx &e) {
             filled(e);
             Click(&e, "ChkForward");
             Type(&e, "EdtForward", QStringLiteral("x@y.z"));
         },
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OkAnswer(c.fill), c.answer);
    }

    // The glyph columns: insert at the row, delete the row, never the last one.
    TFMailGuiZemx e;
    e.show();
    QTableWidget *t = e.Conditions();
    ASSERT_EQ(t->rowCount(), 1);
    e.SetCondition(0, mt::rules::FieldCc, mt::rules::OpNotContains, QStringLiteral("first"));
    // Inserting at row 0 puts a new default row (sender, contains) at index 0 and pushes the
    // filled row down to index 1.
    static_cast<QToolButton *>(t->cellWidget(0, 3))->click();
    ASSERT_EQ(t->rowCount(), 2);
    EXPECT_EQ(static_cast<QLineEdit *>(t->cellWidget(1, 2))->text(), "first");
    EXPECT_EQ(static_cast<QComboBox *>(t->cellWidget(0, 0))->currentText(), "发件人") << "a new row starts as sender contains";
    static_cast<QToolButton *>(t->cellWidget(1, 4))->click();
    // After row 1 is deleted only one row is left, so deleting row 0 must be refused and the count
    // stays 1.
    static_cast<QToolButton *>(t->cellWidget(0, 4))->click();
    EXPECT_EQ(t->rowCount(), 1);
    // The field list in its order, with the values stored.
    auto *field = static_cast<QComboBox *>(t->cellWidget(0, 0));
    QStringList offered;
    for (int i = 0; i < field->count(); ++i)
        offered << field->itemText(i) + "=" + field->itemData(i).toString();
    // The display order differs from the stored codes: subject is code 2 but listed last, after CC
    // at 3.
    EXPECT_EQ(offered, (QStringList{"发件人=0", "收件人=1", "抄送人=3", "邮件主题=2"}));
    SaveShot(&e, "rule_editor");
}

TEST_F(RuleManagerTest, NewRuleIsStoredOnlyWhenWrittenAndEditsKeepItsKey)
{
    TFMailGuiZe manager;
    manager.show();
    // Accounts in use, in their order; the first is focused.
    QStringList accounts;
    for (int i = 0; i < manager.Accounts()->topLevelItemCount(); ++i)
        accounts << manager.Accounts()->topLevelItem(i)->text(0);
    EXPECT_EQ(accounts, (QStringList{"imap@example.com", "pop@example.com"}));
    manager.Accounts()->setCurrentItem(manager.Accounts()->topLevelItem(1));
    EXPECT_EQ(manager.Rules()->topLevelItemCount(), 0);
    EXPECT_TRUE(manager.Memo()->toPlainText().isEmpty());

    // The callback runs on the next modal dialog, here the editor opened by BtnAppendClick. It
    // fills the editor and presses OK inside that dialog's event loop.
    OnNextModal([](QWidget *w) {
        auto &e = *static_cast<TFMailGuiZemx *>(w);
        // The surrounding spaces are trimmed on save, and the apostrophe and '<' test the quoting
        // of the stored text.
        Type(&e, "cxTextEdit1", QStringLiteral("  O'Brien 的规则 "));
        Click(&e, "RbAny");
        e.SetCondition(0, mt::rules::FieldSender, mt::rules::OpContains, QStringLiteral("O'Brien <OB@X.com>"));
        e.InsertConditionAt(1);
        e.SetCondition(1, mt::rules::FieldSubject, mt::rules::OpNotContains, QStringLiteral("报价"));
        Click(&e, "ChkForward");
        Type(&e, "EdtForward", QStringLiteral("a@x.com"));
        Click(&e, "ChkReply");
        Child<QPlainTextEdit>(&e, "MemoReply")->setPlainText(QStringLiteral("已收到'"));
        Click(&e, "BtnOk");
    });
    manager.BtnAppendClick();
    ASSERT_EQ(db->scalar("SELECT count(*) FROM emailrule"), "1");
    const qint64 key = db->scalar("SELECT rulekey FROM emailrule").toLongLong();
    // popid comes from the selected account. With receive on and send off, the stored values are
    // send 0 and rec 1.
    EXPECT_EQ(row("popid, send, rec, rulename", key), "7|0|1|O'Brien 的规则");
    // Conditions are numbered from 1 and written as field [operator] = value, joined by CRLF.
    const QString memo = QStringLiteral("触发时机: 接收 = 是 发送= 否\r\n执行条件: 满足任一条件\r\n条件(1): 发件人 [包含] = O'Brien <OB@X.com>\r\n"
                                        "条件(2): 邮件主题 [不包含] = 报价");
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT rulememo FROM emailrule WHERE rulekey = %1").arg(key)), memo);
    const QString json = db->scalar(QStringLiteral("SELECT rulejson FROM emailrule WHERE rulekey = %1").arg(key));
    for (QChar c : json)
        ASSERT_LT(c.unicode(), 0x80) << "non-ASCII written as \\u escapes";
    const QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
    EXPECT_EQ(o.value("rulename").toString(), "O'Brien 的规则");
    // zxtj "2" corresponds to RbAny. In rulelist, f1 is the field code from the combo data, f2 is
    // 0 for contains and 1 for not contains, and f3 is the value.
    EXPECT_EQ(o.value("zxtj").toString(), "2");
    EXPECT_EQ(o.value("rulelist").toArray()[0].toObject(), (QJsonObject{{"f1", "0"}, {"f2", "0"}, {"f3", "O'Brien <OB@X.com>"}}));
    EXPECT_EQ(o.value("rulelist").toArray()[1].toObject(), (QJsonObject{{"f1", "2"}, {"f2", "1"}, {"f3", "报价"}}));
    EXPECT_EQ(o.value("rulerun"), QJsonValue(true));
    EXPECT_EQ(o.value("movemail"), QJsonValue(false));
    EXPECT_EQ(o.value("autofwmail"), QJsonValue(true));
    EXPECT_EQ(o.value("autofwmailadds").toString(), "a@x.com");
    EXPECT_EQ(o.value("aotofwdel"), QJsonValue(true));
    EXPECT_EQ(o.value("aotore"), QJsonValue(true));
    EXPECT_EQ(o.value("aotoretext").toString(), "已收到'");
    ASSERT_EQ(manager.Rules()->topLevelItemCount(), 1);
    EXPECT_EQ(manager.Rules()->currentItem()->text(0), "O'Brien 的规则");
    // The manager adds the rule's node and selects it, and the memo pane shows the memo with plain
    // '\n' line ends.
    EXPECT_EQ(manager.Memo()->toPlainText(), QString(memo).replace("\r\n", "\n"));
    SaveShot(&manager, "rule_manager");

    // Edit: the editor shows the stored rule; the saved change keeps the key.
    QStringList loaded;
    // Records what the editor loaded before changing it. Clicking ChkReply here unticks the reply
    // that was stored.
    OnNextModal([&](QWidget *w) {
        auto &e = *static_cast<TFMailGuiZemx *>(w);
        loaded << Child<QLineEdit>(&e, "cxTextEdit1")->text() << QString::number(e.Conditions()->rowCount())
               << (Child<QRadioButton>(&e, "RbAny")->isChecked() ? "any" : "?")
               << Child<QLineEdit>(&e, "EdtForward")->text() << Child<QPlainTextEdit>(&e, "MemoReply")->toPlainText();
        Type(&e, "cxTextEdit1", QStringLiteral("改名"));
        Click(&e, "ChkReply");
        Click(&e, "BtnOk");
    });
    manager.BtnEdtClick();
    EXPECT_EQ(loaded, (QStringList{"O'Brien 的规则", "2", "any", "a@x.com", "已收到'"}));
    EXPECT_EQ(db->scalar("SELECT count(*) FROM emailrule"), "1");
    // Still one row, with the same key and the new name, so an edit updates the row in place.
    EXPECT_EQ(row("rulekey, rulename", key), QStringLiteral("%1|改名").arg(key));
    EXPECT_FALSE(QJsonDocument::fromJson(db->scalar("SELECT rulejson FROM emailrule").toUtf8()).object().value("aotore").toBool());
    EXPECT_EQ(manager.Rules()->currentItem()->text(0), "改名");

    // The database refuses the new rule: a warning, no node, no row.
    db->exec("CREATE FUNCTION no_rules() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused by test'; END $$;"
             "CREATE TRIGGER no_rules BEFORE INSERT OR UPDATE ON emailrule FOR EACH ROW EXECUTE FUNCTION no_rules()");
    {
        ModalBoxes boxes;
        OnNextModal([](QWidget *w) {
            auto &e = *static_cast<TFMailGuiZemx *>(w);
            Named(e);
            e.SetCondition(0, mt::rules::FieldSender, mt::rules::OpContains, QStringLiteral("z@z.z"));
            Click(&e, "RbDelete");
            Click(&e, "BtnOk");
        });
        manager.BtnAppendClick();
        // Exactly one box: a fixed failure message followed by the database's error text. No node
        // is added and no row is written.
        ASSERT_EQ(boxes.seen.size(), 1);
        EXPECT_TRUE(boxes.seen[0].startsWith("提示|邮件分类规则保存失败，规则没有改变。")) << boxes.seen[0].toStdString();
        EXPECT_TRUE(boxes.seen[0].contains("refused by test"));
        EXPECT_EQ(manager.Rules()->topLevelItemCount(), 1);
        EXPECT_EQ(db->scalar("SELECT count(*) FROM emailrule"), "1");

        // A refused edit leaves the rule and its node as they were.
        OnNextModal([](QWidget *w) {
            Type(w, "cxTextEdit1", QStringLiteral("不会保存"));
            Click(w, "BtnOk");
        });
        manager.BtnEdtClick();
        EXPECT_EQ(boxes.seen.size(), 2);
        EXPECT_EQ(row("rulename", key), "改名");
        EXPECT_EQ(manager.Rules()->currentItem()->text(0), "改名");
    }
    // The trigger is dropped so the steps below can write again.
    db->exec("DROP TRIGGER no_rules ON emailrule");

    // Another account shows its own rules; delete removes row and node.
    manager.Accounts()->setCurrentItem(manager.Accounts()->topLevelItem(0));
    EXPECT_EQ(manager.Rules()->topLevelItemCount(), 0);
    manager.Accounts()->setCurrentItem(manager.Accounts()->topLevelItem(1));
    ASSERT_EQ(manager.Rules()->topLevelItemCount(), 1);
    // Delete removes the selected rule's row and its node, and clears the memo pane.
    manager.BtnDelClick();
    EXPECT_EQ(manager.Rules()->topLevelItemCount(), 0);
    EXPECT_TRUE(manager.Memo()->toPlainText().isEmpty());
    EXPECT_EQ(db->scalar("SELECT count(*) FROM emailrule"), "0");

    // A rule deleted elsewhere while its editor is open: the save fails and nothing shows
    // as saved.
    {
        mt::db::Connection conn;
        // A separate connection adds a rule for account 7, reusing the earlier JSON and memo.
        conn.exec(QStringLiteral("INSERT INTO emailrule (popid, send, rec, rulename, rulejson, rulememo) VALUES (7, 0, 1, $1, $2, $3)"),
                  {QStringLiteral("别处删除"), json, memo});
    }
    // Switching away and back reloads the list so that the new row shows.
    manager.Accounts()->setCurrentItem(manager.Accounts()->topLevelItem(0));
    manager.Accounts()->setCurrentItem(manager.Accounts()->topLevelItem(1));
    ASSERT_EQ(manager.Rules()->topLevelItemCount(), 1);
    manager.Rules()->setCurrentItem(manager.Rules()->topLevelItem(0));
    {
        ModalBoxes boxes;
        OnNextModal([&](QWidget *w) {
            Type(w, "cxTextEdit1", QStringLiteral("已不在"));
            // The row is deleted while the editor is open, so the save matches no row. The manager
            // must report failure instead of renaming the node.
            db->exec("DELETE FROM emailrule");
            Click(w, "BtnOk");
        });
        manager.BtnEdtClick();
        ASSERT_EQ(boxes.seen.size(), 1);
        EXPECT_TRUE(boxes.seen[0].startsWith("提示|邮件分类规则保存失败")) << boxes.seen[0].toStdString();
    }
    // The node keeps its old name and memo, and the row stays gone.
    EXPECT_EQ(manager.Rules()->currentItem()->text(0), "别处删除");
    EXPECT_EQ(manager.Memo()->toPlainText(), QString(memo).replace("\r\n", "\n"));
    EXPECT_EQ(db->scalar("SELECT count(*) FROM emailrule"), "0");
}

TEST_F(RuleManagerTest, EditorFillsFromAnAlwaysMoveRecord)
{
    mt::db::Connection conn;
    mt::rules::RuleRow r;
    r.popid = 7;
    r.rec = true;
    // A record made by the always-move helpers rather than the editor, inserted directly. The
    // connection is released before the editor reads it.
    r.rulename = mt::rules::AlwaysMoveRuleName(QStringLiteral("boss@vendor.example"));
    r.rulejson = mt::rules::AlwaysMoveRuleJson(QStringLiteral("boss@vendor.example"), QStringLiteral("pop@example.com\\Alpha"),
                                               QStringLiteral("1001"), QStringLiteral("7"));
    const qint64 key = mt::rules::InsertRule(conn, r);
    conn.release();
    TFMailGuiZemx e;
    // Set before show: on show, the editor loads the rule with this key into its widgets.
    e.zt = 2;
    e.LoadJsonDBID = QString::number(key);
    e.show();
    // The name field shows the name that AlwaysMoveRuleName produced.
    EXPECT_EQ(Child<QLineEdit>(&e, "cxTextEdit1")->text(), "发件人中 包含 \"boss@vendor.example\"");
    EXPECT_TRUE(Child<QCheckBox>(&e, "ChkRec")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>(&e, "ChkSend")->isChecked());
    EXPECT_TRUE(Child<QRadioButton>(&e, "RbAll")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(&e, "ChkMove")->isChecked());
    EXPECT_EQ(Child<QLineEdit>(&e, "EdtMoveTarget")->text(), "pop@example.com\\Alpha");
    EXPECT_FALSE(Child<QCheckBox>(&e, "ChkForward")->isChecked());
    EXPECT_TRUE(Child<QRadioButton>(&e, "RbKeep")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>(&e, "ChkReply")->isChecked());
    ASSERT_EQ(e.Conditions()->rowCount(), 1);
    EXPECT_EQ(static_cast<QLineEdit *>(e.Conditions()->cellWidget(0, 2))->text(), "boss@vendor.example");
    // Saved back unchanged, it becomes an editor record with the same target.
    ModalBoxes boxes;
    // OK on the unchanged form passes every check. AllJson keeps the folder id and popid, even
    // though the editor shows only the target path.
    Click(&e, "BtnOk");
    EXPECT_TRUE(boxes.seen.isEmpty());
    mt::rules::RuleRecord back;
    ASSERT_TRUE(mt::rules::ParseRuleJson(e.AllJson, back));
    EXPECT_EQ(back.movefolderid, "1001");
    EXPECT_EQ(back.movefolderpopid, "7");
    EXPECT_TRUE(e.jsMemo.endsWith(QStringLiteral("执行移动邮件 移动到：pop@example.com\\Alpha")));
}

TEST_F(RuleManagerTest, AddressListEditor)
{
    TFELetterRoll ed;
    // Commas and semicolons both separate entries, and the trailing blank part gives no row.
    ed.EMailAdds = QStringLiteral("\"王 经理\" <wang@x.com>, li@y.com;  ");
    ed.show();
    QTableWidget *t = ed.table();
    ASSERT_EQ(t->rowCount(), 2);
    EXPECT_EQ(t->item(0, 0)->text(), "wang@x.com") << "a display form becomes the bare address";
    ed.AddRow();
    // A display form typed into a row is also reduced to the bare address on OK.
    t->item(2, 0)->setText(QStringLiteral("Zhao <zhao@z.com>"));
    ed.AddRow(); // left empty: skipped
    SaveShot(&ed, "address_list_editor");
    Click(&ed, "BtnOk");
    EXPECT_EQ(ed.result(), QDialog::Accepted);
    // Rows are joined with ',' and no spaces, and the empty row is skipped.
    EXPECT_EQ(ed.EMailAdds, "wang@x.com,li@y.com,zhao@z.com");

    // Delete asks about the focused row, No by default; every row removed means no list.
    TFELetterRoll all;
    all.EMailAdds = QStringLiteral("a@x.com, b@x.com");
    all.show();
    all.table()->selectAll();
    // Every row is selected, but the current cell is row 1 without changing the selection. The
    // question names only that row's address.
    all.table()->setCurrentCell(1, 0, QItemSelectionModel::NoUpdate);
    QString asked;
    int defaultIsNo = -1;
    OnNextModal([&](QWidget *w) {
        auto *box = static_cast<QMessageBox *>(w);
        asked = CaptionAndText(w);
        // Stores 1 only if No is the default button. Answering No below leaves both rows.
        defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
        box->button(QMessageBox::No)->click();
    });
    all.DeleteRows();
    EXPECT_EQ(asked, "确认|是否删除[b@x.com]？");
    EXPECT_EQ(defaultIsNo, 1);
    EXPECT_EQ(all.table()->rowCount(), 2);
    all.table()->selectAll();
    // Answers Yes to the box, so all selected rows are removed.
    ModalBoxes yes(QMessageBox::Yes);
    all.DeleteRows();
    EXPECT_EQ(all.table()->rowCount(), 0);
    Click(&all, "BtnOk");
    // With no rows left, OK sets the list to an empty string.
    EXPECT_EQ(all.EMailAdds, "");
}
