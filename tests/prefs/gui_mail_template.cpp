// The template list and editor over a real database, program folder and editor: adding,
// modifying (the stored body is what the editor shows, saving replaces it and renames the
// row), a save that fails keeps the editor open, deleting, and their screenshots.
#include "Public/compose/MimeResource.h"
#include "Public/gui/HostServices.h"
#include "Public/htmledit/HtmlEdit.h"
#include "plugins/prefs/TFMailTemplate.h"
#include "plugins/prefs/TFMailTemplateEdt.h"
#include "tests/compose/ComposeFixture.h"
#include "tests/store/StoreFixture.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/Shot.h"
#include "tests/support/TimeScale.h"

#include <QAction>
#include <QJsonArray>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEngineView>

using mt::test::readFile;
using mt::test::store::Env;

namespace {

THostServices *Host() { return mt::test::ModuleHost({}); }


// Runs the list's add or modify with the editor driven by step, which gets the open editor
// once its body is shown and returns whether the editor should be saved (else cancelled).
void withEditor(TFMailTemplate &list, bool modify, const std::function<bool(TFMailTemplateEdt &)> &step,
                bool *saveResult = nullptr)
{
    const auto c = QObject::connect(&list, &TFMailTemplate::editorOpened, &list, [&](TFMailTemplateEdt *edt) {
        QTimer::singleShot(0, edt, [edt, &step, saveResult] {
            EXPECT_TRUE(mt::test::qWaitFor([edt] { return edt->bodyShown() && edt->editor()->isReady(); }, 20000));
            if (!step(*edt)) {
                edt->reject();
                return;
            }
            bool finished = false;
            edt->BtnSaveClick([&](bool ok) {
                finished = true;
                if (saveResult)
                    *saveResult = ok;
            });
            EXPECT_TRUE(mt::test::qWaitFor([&] { return finished; }, 20000));
            if (edt->isVisible())
                edt->reject();   // a failed save kept it open: the test closes it
        });
    });
    list.ShowMailTemplateEdit(modify);
    QObject::disconnect(c);
}

QString listNames(TFMailTemplate &list)
{
    QStringList out;
    for (int i = 0; i < list.list()->topLevelItemCount(); ++i)
        out << list.list()->topLevelItem(i)->text(0);
    return out.join(u'|');
}

} // namespace

TEST(MailTemplate, AddModifyFailDelete)
{
    Env env;
    Host();
    const QString picture = env.prog() + QStringLiteral("source/stamp.png");
    ASSERT_TRUE(mt::test::writeFile(picture, mt::test::compose::pngBytes(30, 30)));
    env.db().exec(QStringLiteral("INSERT INTO mailtemplate (mtname, mtguid) VALUES ('早', '00000000-0000-0000-0000-000000000001')"));

    TFMailTemplate list;
    list.show();
    EXPECT_EQ(list.windowTitle(), QStringLiteral("邮件模板"));
    EXPECT_EQ(listNames(list), QStringLiteral("早")) << "a row whose file is missing is listed all the same";

    // Add: a new file name, the name and body typed, saved; the row carries that name.
    QString addGuid;
    bool saved = false;
    withEditor(list, false, [&](TFMailTemplateEdt &edt) {
        EXPECT_EQ(edt.windowTitle(), QStringLiteral("邮件模板编辑 - 新建"));
        addGuid = edt.templateGuid();
        edt.nameBox()->setText(QStringLiteral("报价模板"));
        edt.editor()->focusEditor();
        edt.editor()->insertHtml(QStringLiteral("<div>报价模板正文</div>"));
        EXPECT_TRUE(edt.editor()->insertPicture(picture));
        QTest::qWait(200);
        mt::test::shoot(&edt, "template_editor", 400);
        return true;
    }, &saved);
    EXPECT_TRUE(saved);
    EXPECT_EQ(addGuid.size(), 36);
    EXPECT_TRUE(mt::compose::IsTemplateGuid(addGuid));
    EXPECT_EQ(env.db().scalar(QStringLiteral("SELECT mtname FROM mailtemplate WHERE mtguid = '") + addGuid + u'\''),
              QStringLiteral("报价模板"));
    const QString file = env.prog() + QStringLiteral("Storage/MailTemplate/") + addGuid;
    ASSERT_TRUE(QFileInfo(file).isFile());
    EXPECT_EQ(listNames(list), QStringLiteral("早|报价模板"));
    QStringList types;
    for (const auto &p : mt::test::compose::reparse(readFile(file)).value("parts").toArray())
        types << p.toObject().value("type").toString();
    EXPECT_EQ(types, QStringList({"multipart/related", "text/html", "image/jpeg"}));
    mt::test::shoot(&list, "template_list", 400);

    // Modify: the stored body is in the editor; saving replaces it and renames the row.
    withEditor(list, true, [&](TFMailTemplateEdt &edt) {
        EXPECT_EQ(edt.windowTitle(), QStringLiteral("邮件模板编辑 - 修改"));
        EXPECT_EQ(edt.nameBox()->text(), QStringLiteral("报价模板"));
        EXPECT_EQ(edt.templateGuid(), addGuid);
        const QString body = edt.editor()->sourceSync();
        EXPECT_TRUE(body.contains(QStringLiteral("报价模板正文"))) << body.toStdString();
        EXPECT_TRUE(body.contains(QStringLiteral("/Img/"))) << "its picture too";
        edt.nameBox()->setText(QStringLiteral("报价模板（新）"));
        edt.editor()->focusEditor();
        edt.editor()->execCommand(QStringLiteral("selectAll"));
        edt.editor()->insertHtml(QStringLiteral("<p>改过的正文</p>"));
        QTest::qWait(200);
        return true;
    }, &saved);
    EXPECT_TRUE(saved);
    EXPECT_EQ(env.db().scalar(QStringLiteral("SELECT count(*) || '|' || string_agg(mtname, ',') FROM mailtemplate WHERE mtguid = '")
                              + addGuid + u'\''),
              QStringLiteral("1|报价模板（新）"));
    const QString stored = mt::compose::ReadResourceBody(mt::compose::TemplateHtmlFile(addGuid));
    EXPECT_TRUE(stored.contains(QStringLiteral("改过的正文")));
    EXPECT_FALSE(stored.contains(QStringLiteral("报价模板正文")));

    // A save that fails (the file's place is taken by a folder) keeps the editor open with
    // the failure alert; the row keeps its name and the list is untouched.
    const QByteArray before = readFile(file);
    ASSERT_TRUE(QFile::rename(file, file + QStringLiteral(".keep")));
    ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/x")));
    const qsizetype alerts = Host()->Alerts().size();
    bool stayedOpen = false;
    withEditor(list, true, [&](TFMailTemplateEdt &edt) {
        edt.nameBox()->setText(QStringLiteral("不会保存"));
        QObject::connect(&edt, &TFMailTemplateEdt::saveFinished, &edt, [&](bool ok) {
            stayedOpen = !ok && edt.isVisible();
        });
        return true;
    }, &saved);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(stayedOpen);
    ASSERT_GT(Host()->Alerts().size(), alerts);
    EXPECT_EQ(Host()->Alerts().last().caption, QStringLiteral("邮件模板"));
    EXPECT_TRUE(Host()->Alerts().last().subject.startsWith(QStringLiteral("保存失败")));
    EXPECT_EQ(Host()->Alerts().last().imgIndex, 2);
    EXPECT_EQ(env.db().scalar(QStringLiteral("SELECT mtname FROM mailtemplate WHERE mtguid = '") + addGuid + u'\''),
              QStringLiteral("报价模板（新）"));
    ASSERT_TRUE(QDir(file).removeRecursively());
    ASSERT_TRUE(QFile::rename(file + QStringLiteral(".keep"), file));
    EXPECT_EQ(readFile(file), before);

    // An empty name is kept as an empty text.
    withEditor(list, false, [&](TFMailTemplateEdt &edt) {
        edt.editor()->insertHtml(QStringLiteral("<p>无名</p>"));
        return true;
    }, &saved);
    EXPECT_TRUE(saved);
    EXPECT_EQ(env.db().scalar(QStringLiteral("SELECT count(*) FROM mailtemplate WHERE mtname = ''")), QStringLiteral("1"));

    // Delete asks first; "否" keeps it, "是" removes the row and the file.
    list.list()->setCurrentItem(list.list()->topLevelItem(1));
    {
        mt::test::ModalBoxes boxes(QMessageBox::No);
        list.deleteTemplate();
        EXPECT_EQ(boxes.seen, QStringList({QStringLiteral("确认|是否删除模板[报价模板（新）]？")}));
    }
    EXPECT_TRUE(QFileInfo(file).isFile());
    {
        mt::test::ModalBoxes boxes(QMessageBox::Yes);
        list.deleteTemplate();
    }
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(env.db().scalar(QStringLiteral("SELECT count(*) FROM mailtemplate WHERE mtguid = '") + addGuid + u'\''),
              QStringLiteral("0"));
    EXPECT_EQ(listNames(list), QStringLiteral("早|"));
}
