// The signature manager over a real database, program folder and editor: the defaults row
// of an account seen for the first time, new, rename, delete and save with a picture, the
// defaults written as they change, a signature row naming no file, and its screenshot.
#include "Public/compose/MimeResource.h"
#include "Public/gui/HostServices.h"
#include "Public/htmledit/HtmlEdit.h"
#include "plugins/prefs/TFMailSigned.h"
#include "tests/compose/ComposeFixture.h"
#include "tests/store/StoreFixture.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/Shot.h"
#include "tests/support/TimeScale.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

using mt::test::readFile;
using mt::test::store::Env;

namespace {

THostServices *Host() { return mt::test::ModuleHost({}); }


QStringList alertsSince(qsizetype from)
{
    QStringList out;
    const auto all = Host()->Alerts();
    for (qsizetype i = from; i < all.size(); ++i)
        out << all[i].caption + u'|' + all[i].subject + u'|' + QString::number(all[i].imgIndex);
    return out;
}

bool waitShown(TFMailSigned &w) { return mt::test::qWaitFor([&] { return w.signatureShown() && w.editor()->isReady(); }, 20000); }

bool save(TFMailSigned &w)
{
    bool finished = false, ok = false;
    w.saveSignature([&](bool r) {
        finished = true;
        ok = r;
    });
    EXPECT_TRUE(mt::test::qWaitFor([&] { return finished; }, 20000));
    return ok;
}

QTreeWidgetItem *accountItem(TFMailSigned &w, int popId)
{
    for (int i = 0; i < w.accountList()->topLevelItemCount(); ++i)
        if (w.accountList()->topLevelItem(i)->data(0, Qt::UserRole).toInt() == popId)
            return w.accountList()->topLevelItem(i);
    return nullptr;
}

} // namespace

TEST(MailSigned, ManageSaveWithAPictureAndKeepDefaults)
{
    Env env;
    Host();
    env.db().exec(QStringLiteral("UPDATE emailuser SET \"Dispname\" = '销售部邮箱' WHERE \"Userid\" = 1"));
    // A deleted account (still marked, its rows not gone yet), first by its order.
    env.db().exec(QStringLiteral("INSERT INTO emailuser (\"Userid\", \"SortID\", \"EmailAddr\", \"Ispop\", \"Status\", \"IsUse\") "
                                 "VALUES (5, 0, 'gone@pop.example', 1, 1, 0)"));
    const QString picture = env.prog() + QStringLiteral("source/logo.png");
    ASSERT_TRUE(mt::test::writeFile(picture, mt::test::compose::pngBytes(40, 20)));

    TFMailSigned w;
    w.show();
    ASSERT_TRUE(waitShown(w));
    EXPECT_EQ(w.accountList()->topLevelItem(0)->text(0), QStringLiteral("销售部邮箱"));
    EXPECT_EQ(w.accountList()->topLevelItemCount(), 4) << "accounts in use and set aside alike; deleted ones not";
    EXPECT_FALSE(accountItem(w, 5));
    EXPECT_EQ(w.currentAccount(), 1);
    // First view: one defaults row with only the account set.
    EXPECT_EQ(env.db().scalar(QStringLiteral("SELECT count(*) || '|' || count(new) || count(re) || count(fw) || count(chknew) "
                                             "|| count(fontname) || count(fontsize) || count(fontcolor) FROM mailsetsigend "
                                             "WHERE popid = 1")),
              QStringLiteral("1|0000000"));

    // New: a row with a fresh file name and no file; the editor starts empty.
    const qsizetype alerts = Host()->Alerts().size();
    ASSERT_TRUE(w.addSignature(QStringLiteral("公司签名")));
    ASSERT_TRUE(waitShown(w));
    const QString guid = env.db().scalar(QStringLiteral("SELECT fileguid FROM mailsigend WHERE name = '公司签名' AND popid = 1"));
    EXPECT_TRUE(mt::compose::IsSignatureGuid(guid)) << guid.toStdString();
    const QString file = env.prog() + QStringLiteral("Storage/1/Signed/") + guid;
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(mt::compose::BodyOfDocument(w.editor()->sourceSync()).contains(QStringLiteral("<img")));
    EXPECT_EQ(alertsSince(alerts), QStringList({QStringLiteral("邮件签名|成功添加 公司签名|0")}));

    // A picture from disk and some text, saved: the file carries the picture.
    w.editor()->focusEditor();
    w.editor()->insertHtml(QStringLiteral("<div>张三 销售部</div>"));
    ASSERT_TRUE(w.editor()->insertPicture(picture));
    QTest::qWait(200);
    ASSERT_TRUE(save(w));
    ASSERT_TRUE(QFileInfo(file).isFile());
    const QJsonObject parsed = mt::test::compose::reparse(readFile(file));
    QStringList types;
    for (const auto &p : parsed.value("parts").toArray())
        types << p.toObject().value("type").toString();
    EXPECT_EQ(types, QStringList({"multipart/related", "text/html", "image/jpeg"}));
    EXPECT_TRUE(alertsSince(alerts).contains(QStringLiteral("邮件签名|保存成功|0")));

    // Shown again (through another account and back): the picture from the decoded folder.
    w.accountList()->setCurrentItem(accountItem(w, 2));
    ASSERT_TRUE(waitShown(w));
    EXPECT_EQ(w.signatureList()->topLevelItemCount(), 0);
    w.accountList()->setCurrentItem(accountItem(w, 1));
    ASSERT_TRUE(waitShown(w));
    const QString shown = w.editor()->sourceSync();
    EXPECT_TRUE(shown.contains(QStringLiteral("张三 销售部")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Temp/display/") + guid + QStringLiteral("/Img/"))) << shown.toStdString();
    mt::test::shoot(&w, "signature_manager", 300);

    // Defaults are written at once; a second signature becomes the reply default.
    ASSERT_TRUE(w.addSignature(QStringLiteral("回复用")));
    ASSERT_TRUE(waitShown(w));
    const QString sid1 = env.db().scalar(QStringLiteral("SELECT sid FROM mailsigend WHERE name = '公司签名'"));
    const QString sid2 = env.db().scalar(QStringLiteral("SELECT sid FROM mailsigend WHERE name = '回复用'"));
    auto *chkNew = w.findChild<QCheckBox *>(QStringLiteral("Chknew"));
    chkNew->click();
    auto choose = [&](const char *name, const QString &sid) {
        auto *box = w.findChild<QComboBox *>(QLatin1String(name));
        box->setCurrentIndex(box->findData(sid.toInt()));
        emit box->activated(box->currentIndex());
    };
    choose("Cmbnew", sid1);
    choose("Cmbre", sid2);
    auto *size = w.findChild<QComboBox *>(QStringLiteral("CmbFontSize"));
    size->setCurrentIndex(size->findText(QStringLiteral("14pt")));
    emit size->activated(size->currentIndex());
    EXPECT_EQ(env.db().scalar(QStringLiteral("SELECT new || '|' || re || '|' || coalesce(fw::text, 'null') || '|' || chknew || '|' "
                                             "|| coalesce(chkre::text, 'null') || '|' || fontsize FROM mailsetsigend WHERE popid = 1")),
              sid1 + u'|' + sid2 + QStringLiteral("|null|1|null|14pt"));

    // Rename and delete; the deleted signature's file stays and the default keeps its id.
    w.signatureList()->setCurrentItem(w.signatureList()->topLevelItem(1));
    ASSERT_TRUE(waitShown(w));
    ASSERT_TRUE(w.renameSignature(QStringLiteral("回复签名")));
    EXPECT_EQ(env.db().scalar(QStringLiteral("SELECT name FROM mailsigend WHERE sid = ") + sid2), QStringLiteral("回复签名"));
    ASSERT_TRUE(w.deleteSignature());
    EXPECT_EQ(env.db().scalar(QStringLiteral("SELECT count(*) FROM mailsigend WHERE sid = ") + sid2), QStringLiteral("0"));
    EXPECT_EQ(env.db().scalar(QStringLiteral("SELECT re FROM mailsetsigend WHERE popid = 1")), sid2);
    EXPECT_TRUE(alertsSince(alerts).contains(QStringLiteral("邮件签名|成功修改 回复签名|0")));
    EXPECT_TRUE(alertsSince(alerts).contains(QStringLiteral("邮件签名|成功删除|0")));
    EXPECT_TRUE(QFileInfo(file).isFile());
}

TEST(MailSigned, ARowNamingNoFileShowsAnEmptyEditorAndCannotBeSaved)
{
    Env env;
    Host();
    // Rows as an older installation or a damaged table may hold them.
    env.db().exec(QStringLiteral("INSERT INTO mailsigend (popid, name, fileguid) VALUES (2, '坏的', ''), (2, '也坏', '..')"));
    const QString display = GetTempDir() + QStringLiteral("display/");
    ASSERT_TRUE(mt::test::writeFile(display + QStringLiteral("keep.txt"), "x"));

    TFMailSigned w;
    w.show();
    ASSERT_TRUE(waitShown(w));
    w.accountList()->setCurrentItem(accountItem(w, 2));
    ASSERT_TRUE(waitShown(w));
    ASSERT_EQ(w.signatureList()->topLevelItemCount(), 2);
    for (int i = 0; i < 2; ++i) {
        w.signatureList()->setCurrentItem(w.signatureList()->topLevelItem(i));
        ASSERT_TRUE(waitShown(w));
        EXPECT_FALSE(w.editor()->sourceSync().contains(QStringLiteral("<img")));
        const qsizetype alerts = Host()->Alerts().size();
        EXPECT_FALSE(save(w));
        ASSERT_EQ(alertsSince(alerts).size(), 1);
        EXPECT_TRUE(alertsSince(alerts).first().startsWith(QStringLiteral("邮件签名|保存失败")));
        EXPECT_TRUE(alertsSince(alerts).first().endsWith(QStringLiteral("|2")));
        EXPECT_TRUE(QFileInfo::exists(display + QStringLiteral("keep.txt")));
    }
}

// The window opens over the main window at its first size (1180x780) without covering it
// edge to edge, and closes from a button of its own.
TEST(MailSigned, OpensSmallerThanTheMainWindowAndClosesFromItsOwnButton)
{
    Env env;
    Host();
    TFMailSigned w;
    w.show();
    ASSERT_TRUE(waitShown(w));
    EXPECT_LT(w.width(), 1180);
    EXPECT_LT(w.height(), 780);
    auto *close = w.findChild<QPushButton *>(QStringLiteral("BtnClose"));
    ASSERT_TRUE(close);
    EXPECT_EQ(close->text(), QStringLiteral("关闭"));
    EXPECT_TRUE(close->isVisible());
    close->click();
    EXPECT_FALSE(w.isVisible());
}
