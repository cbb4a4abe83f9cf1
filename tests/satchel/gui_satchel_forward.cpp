// Forwarding attachments from the attachment manager on the whole road: two attachments of
// one name become two files of a new mail in the real compose window (LetterPad module),
// which the Courier module's sending window delivers to the SMTP peer.
#include "plugins/satchel/TFAttaList.h"
#include "plugins/satchel/TFSatchel.h"

#include "Public/core/Globals.h"
#include "Public/gui/HostServices.h"
#include "Public/htmledit/HtmlEdit.h"
#include "Public/mime/MailMessage.h"
#include "Public/frame/uIntFunct.h"
#include "tests/store/StoreFixture.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/Peers.h"
#include "tests/support/SendingAccount.h"
#include "tests/support/TestFiles.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QSet>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

using mt::test::ModalBoxes;
using mt::test::SmtpPeer;
using mt::test::store::Env;

// Forwarding copies both parts into one operation folder under distinct names. The compose window
// attaches them, and sending delivers both to the SMTP peer.
TEST(SatchelForward, TwoAttachmentsOfOneNameReachThePeerAsTwoFiles)
{
    Env env;
    SmtpPeer peer(mt::test::LoginPeerOptions());
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    // Sending is set up to go through the peer with this password and these account column values.
    mt::test::SendThroughPeer(env.db(), peer, QStringLiteral("s3cret pw"), QStringLiteral("\"Sendname\" = '我', cc = ''"));
    // Mail 118 sits in shard 8 under account 1 with two FileType 4 parts of the same display name.
    // Their files are written next.
    env.db().exec(QStringLiteral(
        "INSERT INTO mail8 (\"MailID\",\"MSubject\",\"DispFromMail\",\"SendDate\",\"FileGuid\",\"FileDate\",\"RecpopID\") "
        "VALUES (118, 'pictures', 'a@example.com', '2026-12-15 12:00', 'M118', '202612', 1);"
        "INSERT INTO maction8 (\"MailID\",\"MPopID\") VALUES (118, 1);"
        "INSERT INTO matta8 (\"MailID\",\"AttaGuid\",\"FileType\",\"FileName\",\"DispFileName\",\"FileSize\") VALUES "
        "(118, 'G118A', 4, 'image.png', 'image.png', 5), (118, 'G118B', 4, 'image.png', 'image.png', 6);"));
    ASSERT_TRUE(mt::test::writeFile(env.prog() + QStringLiteral("Storage/1/Mails/202612/G118A"), "first"));
    ASSERT_TRUE(mt::test::writeFile(env.prog() + QStringLiteral("Storage/1/Mails/202612/G118B"), "second"));

    THostServices *host = mt::test::SendingHost();
    ASSERT_TRUE(mt::test::StartLiveForm(host, QStringLiteral("unwrap")));

    {
        // The form is destroyed at the end of this block, so the checks below show that the
        // compose window and its copied files outlive it.
        TFSatchel form;
        form.show();
        QAbstractItemModel *tree = form.mainTree()->model();
        // The first child of the first root node, expected to be the all-dates node.
        const QModelIndex all = tree->index(0, 0, tree->index(0, 0));
        ASSERT_EQ(all.data().toString(), QStringLiteral("所有的"));
        form.mainTree()->setCurrentIndex(all);
        ASSERT_TRUE(mt::test::qWaitFor([&] { return !form.mainList()->loading(); }, 20000));
        ASSERT_EQ(form.mainList()->model()->size(), 2);
        form.mainList()->view()->selectAll();
        form.forward();
    }
    QWidget *w = mt::test::ShownWindow(QStringLiteral("TFLetterPad"));
    ASSERT_TRUE(w);
    auto *editor = w->findChild<TFrameHtmlEdit *>();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(mt::test::qWaitFor([&] { return editor->isReady(); }, 20000));
    auto *atta = w->findChild<QListWidget *>(QStringLiteral("ListAtta"));
    ASSERT_TRUE(atta);
    ASSERT_EQ(atta->count(), 2);
    // Each attachment item keeps its file path in Qt::UserRole.
    const QString first = atta->item(0)->data(Qt::UserRole).toString(), second = atta->item(1)->data(Qt::UserRole).toString();
    EXPECT_EQ(QFileInfo(first).path(), QFileInfo(second).path()) << "one folder for the operation";
    EXPECT_TRUE(first.startsWith(env.prog() + QStringLiteral("Temp/AttaList/"))) << first.toStdString();
    // The second copy of image.png takes the next free name, image (2).png.
    EXPECT_EQ(QSet<QString>({QFileInfo(first).fileName(), QFileInfo(second).fileName()}),
              QSet<QString>({QStringLiteral("image.png"), QStringLiteral("image (2).png")}));

    w->findChild<QLineEdit *>(QStringLiteral("EdtTo"))->setText(QStringLiteral("rcpt@example.test;"));
    ModalBoxes boxes;
    w->findChild<QAction *>(QStringLiteral("BarMailSend"))->trigger();
    // On timeout the recorded message boxes are printed to show why sending stopped.
    ASSERT_TRUE(mt::test::qWaitFor([&] { return !peer.messages().isEmpty(); }, 30000)) << boxes.seen.join('\n').toStdString();

    TclMailMessage m;
    ASSERT_TRUE(m.LoadFromBytes(peer.messages().first().data));
    QSet<QByteArray> contents;
    int images = 0;
    // A leaf counts when its file name or name starts with "image". Two leaves with the contents
    // "first" and "second" mean both files arrived unmerged.
    for (const MailPartInfo &p : m.LeafParts())
        if (p.fileName.startsWith(QLatin1String("image")) || p.name.startsWith(QLatin1String("image"))) {
            ++images;
            contents.insert(m.LeafBytes(p.index));
        }
    EXPECT_EQ(images, 2);
    EXPECT_EQ(contents, QSet<QByteArray>({"first", "second"}));

    // The sending window must close before the remaining top-level windows are closed and the live
    // forms freed.
    mt::test::WaitWindowsGone(QStringLiteral("FCourier"));
    for (QWidget *x : QApplication::topLevelWidgets())
        x->close();
    QTest::qWait(100);
    mt::test::FreeLiveForms();
}
