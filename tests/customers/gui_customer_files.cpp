// The customer card's files tab on real folders: adding files and folders through the
// chooser (also inside a sub-folder), a name that exists left untouched with its warning,
// "另存为" into another folder, a symbolic link out of the copied folder not followed, the
// view kept inside the customer's folder, and "转发附件" opening a compose window of the
// LetterPad module with exactly the chosen files, which the sent mail carries to the SMTP peer.
#include "Public/core/Globals.h"
#include "Public/gui/HostServices.h"
#include "Public/mime/MailMessage.h"
#include "Public/core/uQvunit.h"
#include "plugins/clientcard/CustomerFiles.h"
#include "plugins/clientcard/CustomerFilesTab.h"
#include "plugins/clientcard/TFClientCard.h"
#include "plugins/clientcard/TFSelectFile.h"
#include "tests/store/StoreFixture.h"
#include "tests/support/Modal.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/Peers.h"
#include "tests/support/SendingAccount.h"
#include "tests/support/Shots.h"
#include "tests/support/TestFiles.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace mt::customers;
using namespace mt::test;
using mt::test::store::Env;

namespace {

// Uses lstat, so a symbolic link reports its own mode rather than its target's, and yields 0 when
// the path cannot be read, so a mode check then sees no permission bits at all.
mode_t ModeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// Each test gets a fresh store, an empty temporary folder outside the customer's storage (the
// source of additions and the target of "另存为"), and a shown card loaded with customer 30.
struct FilesTest : ::testing::Test
{
    // Reset last in TearDown, after the card, so the card never outlives the database it reads.
    std::unique_ptr<Env> env;
    QTemporaryDir outside;
    std::unique_ptr<TFClientCard> card;

    void SetUp() override
    {
        ASSERT_TRUE(serverAvailable());
        env = std::make_unique<Env>();
        // The table is emptied before seeding so type 1 is the only type; customer 30 belongs to
        // it through GroupType 1 and has one contact, the address the forwarded mail is sent to.
        env->db().exec("DELETE FROM custtype;"
                       "INSERT INTO custtype (\"CtypeID\", \"TypeName\", \"SortID\", \"Status\") VALUES (1, '外贸客户', 1, 0);"
                       "INSERT INTO clientcard (\"CustID\", \"CustNo\", \"CustName\", \"GroupType\", custsortid, \"Status\") "
                       "VALUES (30, 'C030', '宏达机械', 1, 1, 0);"
                       "INSERT INTO custlinker (\"LinkID\", \"CustID\", \"LinkNAME\", \"LinkEMAIL\", \"SortID\", \"Status\") "
                       "VALUES (301, 30, '王工', 'wang@hongda.example', 1, 0)");
        card = std::make_unique<TFClientCard>();
        card->resize(900, 620);
        card->show();
        card->ShowCust(QStringLiteral("30"));
        // custId coming back as 30 shows the card loaded the seeded row; a fatal assert here stops
        // the test before any tab call.
        ASSERT_EQ(card->custId(), 30);
    }
    void TearDown() override
    {
        card.reset();
        // MailForwardToAttaPath is a global that the forward test fills and reads, so it is
        // emptied here to keep a leftover list out of the next test.
        MailForwardToAttaPath.clear();
        env.reset();
    }

    TCustomerFilesTab *Tab() { return card->FilesTab(); }
    // The customer's folder as the tab reports it; the first test checks it against the expected
    // storage path.
    QString Root() { return Tab()->CustomPath(); }
    QString Src(const QString &rel) { return outside.filePath(rel); }

    // "添加": the chooser shows; these items of one folder are chosen and "选择" pressed.
    QStringList AddThroughChooser(const QStringList &paths)
    {
        // Set only inside the callback, so a chooser that never appeared fails the check after
        // AddFiles returns.
        bool chose = false;
        const QPointer<QTimer> watch = OnNextModal([&](QWidget *w) {
            auto *chooser = qobject_cast<TFSelectFile *>(w);
            // Any other window is closed so AddFiles cannot stay blocked on it.
            if (!chooser) {
                w->close();
                return;
            }
            EXPECT_EQ(chooser->windowTitle(), "文件选择");
            chooser->SelectPaths(paths);
            // Both lists are sorted before comparing, so the order in which the chooser reports
            // its selection does not matter.
            QStringList chosen = chooser->SelectedPaths(), wanted = paths;
            chosen.sort();
            wanted.sort();
            EXPECT_EQ(chosen, wanted);
            EXPECT_TRUE(shoot(chooser, "customer-file-chooser"));
            chose = true;
            // Pressing "选择" closes the chooser and lets AddFiles go on to copy the chosen items.
            chooser->findChild<QPushButton *>("BtnSelect")->click();
        });
        // Made before AddFiles so every warning box raised while copying is recorded in seen.
        ModalBoxes boxes;
        Tab()->AddFiles();
        // Stops the watcher when the callback never fired, so it cannot act on a later modal; the
        // QPointer is null once the timer is gone, and deleting null does nothing.
        delete watch.data();
        EXPECT_TRUE(chose);
        // One box lists every item left out, a line each: "caption|line" per item.
        QStringList lines;
        // For example, a box captioned 警告 whose text has two lines becomes two entries, each
        // prefixed with "警告|", so a test can compare single items.
        for (const QString &box : boxes.seen) {
            const QString caption = box.section(QLatin1Char('|'), 0, 0);
            for (const QString &line : box.section(QLatin1Char('|'), 1).split(QLatin1Char('\n')))
                lines << caption + QLatin1Char('|') + line;
        }
        // Sorted so the result does not depend on the order in which items were copied.
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

} // namespace

TEST_F(FilesTest, FolderIsTheCustomersOwnAndNeverWorldWritable)
{
    const QString root = env->prog() + "Storage/CustFile/30";
    EXPECT_EQ(QDir::cleanPath(Root()), QDir::cleanPath(root));
    EXPECT_TRUE(QFileInfo(root).isDir());
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, so the check
    // demands exactly owner read, write and search and nothing for group or others.
    EXPECT_EQ(ModeOf(root) & 07777, mode_t(0700));
    EXPECT_EQ(Tab()->Crumbs(), QStringList({"主目录"}));
    // A customer id of zero or below has no folder; CustomerFolder throws rather than returning a
    // path.
    for (qint64 bad : {0, -5})
        EXPECT_THROW(CustomerFolder(bad), std::invalid_argument) << bad;

    // A customer prepared but never saved has its (empty) folder already.
    TFClientCard fresh;
    // The new customer is prepared but never saved, yet its folder has to exist already and be
    // empty.
    fresh.CustAppend(QStringLiteral("append"), 1);
    const QString made = fresh.FilesTab()->CustomPath();
    EXPECT_TRUE(made.endsWith("/Storage/CustFile/" + QString::number(fresh.custId())));
    EXPECT_TRUE(QFileInfo(made).isDir());
    EXPECT_TRUE(QDir(made).isEmpty());
}

TEST_F(FilesTest, AddsFilesAndFoldersWithoutFollowingLinksOutOfThem)
{
    ASSERT_TRUE(writeFile(Src("合同.txt"), "合同内容"));
    ASSERT_TRUE(writeFile(Src("资料/a.txt"), "A"));
    ASSERT_TRUE(writeFile(Src("资料/深/b.txt"), "B"));
    // Four links: one to a folder outside, one to a file outside, one to a file inside the copied
    // folder, and one back to the folder itself, which would make a copy that follows it recurse
    // without end.
    ASSERT_TRUE(QFile::link("/etc", Src("资料/etc")));
    ASSERT_TRUE(QFile::link("/etc/hostname", Src("资料/hostname")));
    ASSERT_TRUE(QFile::link(Src("资料/a.txt"), Src("资料/inner.txt")));
    ASSERT_TRUE(QFile::link(Src("资料"), Src("资料/loop")));

    // An empty list means no warning box at all.
    EXPECT_EQ(AddThroughChooser({Src("合同.txt"), Src("资料")}), QStringList());
    const QString root = Root();
    EXPECT_EQ(readFile(root + "/合同.txt"), QByteArray("合同内容"));
    EXPECT_EQ(readFile(root + "/资料/a.txt"), QByteArray("A"));
    EXPECT_EQ(readFile(root + "/资料/深/b.txt"), QByteArray("B"));
    EXPECT_FALSE(QFileInfo::exists(root + "/资料/etc")) << "a link out of the copied folder is not followed";
    EXPECT_FALSE(QFileInfo::exists(root + "/资料/hostname"));
    EXPECT_FALSE(QFileInfo(root + "/资料/loop").exists());
    EXPECT_TRUE(QFileInfo(root + "/资料/inner.txt").isFile()) << "a link to a file inside the folder is copied";
    // The link inside the folder arrives as a regular file holding its target's contents, not as a
    // link.
    EXPECT_FALSE(QFileInfo(root + "/资料/inner.txt").isSymLink());
    EXPECT_EQ(readFile(root + "/资料/inner.txt"), QByteArray("A"));
    // Checks that the copied folder has no write bit for others.
    EXPECT_EQ(ModeOf(root + "/资料") & 0002, mode_t(0));

    // Inside a sub-folder the copies land there, not in the customer's root.
    ASSERT_TRUE(writeFile(Src("新/c.txt"), "C"));
    ASSERT_TRUE(writeFile(Src("d.txt"), "D"));
    // EnterFolder returns true only for a folder inside the customer's root; the crumbs are the
    // root label followed by each component below it.
    ASSERT_TRUE(Tab()->EnterFolder(root + "/资料/深"));
    EXPECT_EQ(Tab()->Crumbs(), QStringList({"主目录", "资料", "深"}));
    // Both items land in the current sub-folder 深, and 新 keeps its file c.txt.
    EXPECT_EQ(AddThroughChooser({Src("d.txt"), Src("新")}), QStringList());
    EXPECT_EQ(readFile(root + "/资料/深/d.txt"), QByteArray("D"));
    EXPECT_EQ(readFile(root + "/资料/深/新/c.txt"), QByteArray("C"));
    EXPECT_FALSE(QFileInfo::exists(root + "/d.txt"));

    // Names that exist are left untouched, each with its warning; the rest is copied.
    ASSERT_TRUE(Tab()->EnterFolder(root));
    ASSERT_TRUE(writeFile(Src("合同.txt"), "新的合同"));
    ASSERT_TRUE(writeFile(Src("e.txt"), "E"));
    // e.txt is new and is copied; 合同.txt and 资料 already exist from the first step, so each gets
    // its own line in the one warning box and the old 合同.txt keeps its first contents.
    EXPECT_EQ(AddThroughChooser({Src("e.txt"), Src("合同.txt"), Src("资料")}),
              QStringList({"警告|合同.txt 文件夹复制失败，目录已存在", "警告|资料 文件夹复制失败，目录已存在"}));
    EXPECT_EQ(readFile(root + "/合同.txt"), QByteArray("合同内容"));
    EXPECT_EQ(readFile(root + "/e.txt"), QByteArray("E"));

    // A single conflict gets the same warning, naming that file alone.
    EXPECT_EQ(AddThroughChooser({Src("e.txt")}), QStringList({"警告|e.txt 文件夹复制失败，目录已存在"}));

    // The chooser cancelled: nothing happens.
    const QPointer<QTimer> watch = OnNextModal([](QWidget *w) {
        // The chooser's cancel button is used when found; any other modal is closed.
        if (auto *b = w->findChild<QPushButton *>("BtnCancel"))
            b->click();
        else
            w->close();
    });
    Tab()->AddFiles();
    delete watch.data();
    // Tab 2 is the files tab; it is made current so the picture shows it with a.txt selected.
    card->findChild<QTabWidget *>("PageControl")->setCurrentIndex(2);
    ASSERT_TRUE(Tab()->EnterFolder(root + "/资料"));
    Tab()->SelectNames({"a.txt"});
    EXPECT_TRUE(shoot(card.get(), "customer-card-files")) << "picture";
}

TEST_F(FilesTest, BreadcrumbByRelativePathAndTheViewStaysInside)
{
    const QString root = Root();
    // Folder names that repeat the root's own components must not confuse the breadcrumb.
    ASSERT_TRUE(QDir().mkpath(root + "/30/CustFile/storage"));
    ASSERT_TRUE(Tab()->EnterFolder(root + "/30/CustFile/storage"));
    EXPECT_EQ(Tab()->Crumbs(), QStringList({"主目录", "30", "CustFile", "storage"}));
    // Crumb 1 is the first component below the root, here "30"; clicking it drops the deeper
    // crumbs.
    Tab()->ClickCrumb(1);
    EXPECT_EQ(Tab()->CurrentFolder(), QDir::cleanPath(root + "/30"));
    EXPECT_EQ(Tab()->Crumbs(), QStringList({"主目录", "30"}));
    Tab()->ClickCrumb(0);
    EXPECT_EQ(Tab()->CurrentFolder(), QDir::cleanPath(root));

    // Up from the root, or through a link that leads out, goes nowhere.
    ASSERT_TRUE(QFile::link("/etc", root + "/etc-link"));
    EXPECT_FALSE(Tab()->EnterFolder(root + "/etc-link"));
    // Another customer's folder whose name starts with this one's ("30" and "300") is outside too.
    const QString sibling = QDir::cleanPath(root) + "00";
    ASSERT_TRUE(QDir().mkpath(sibling));
    // The relative link "../300" inside the root resolves to the sibling folder, which the next
    // check confirms is a real directory.
    ASSERT_TRUE(QFile::link("../" + QFileInfo(sibling).fileName(), root + "/sibling-link"));
    ASSERT_TRUE(QFileInfo(root + "/sibling-link").isDir());
    EXPECT_FALSE(Tab()->EnterFolder(root + "/sibling-link"));
    EXPECT_FALSE(Tab()->EnterFolder(root + "/.."));
    EXPECT_FALSE(Tab()->EnterFolder(env->prog()));
    // Every refused EnterFolder leaves the current folder where it was.
    EXPECT_EQ(Tab()->CurrentFolder(), QDir::cleanPath(root));
    auto *view = Tab()->findChild<QListView *>("FileView");
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(view, &back);
    // Backspace at the root has nowhere to go, so the folder is unchanged.
    EXPECT_EQ(Tab()->CurrentFolder(), QDir::cleanPath(root));
    // Backspace inside a sub-folder goes up one.
    ASSERT_TRUE(Tab()->EnterFolder(root + "/30/CustFile"));
    QApplication::sendEvent(view, &back);
    EXPECT_EQ(Tab()->CurrentFolder(), QDir::cleanPath(root + "/30"));

    // A folder outside the root gets an empty breadcrumb.
    EXPECT_EQ(FolderCrumbs(root, "/etc", "主目录"), QStringList()) << "outside: no breadcrumb";
    // CrumbFolder joins the root with crumbs 1 up to the index: "/r" plus "a" and "b" gives
    // "/r/a/b" for index 2.
    EXPECT_EQ(CrumbFolder("/r", {"主目录", "a", "b"}, 2), "/r/a/b");
}

TEST_F(FilesTest, SaveAsCopiesTheChosenItemsOutWithoutReplacing)
{
    const QString root = Root();
    ASSERT_TRUE(writeFile(root + "/报价单.pdf", "PDF"));
    ASSERT_TRUE(writeFile(root + "/图纸/1.dwg", "DWG"));
    ASSERT_TRUE(writeFile(root + "/留下.txt", "stay"));
    const QString target = outside.filePath("导出");
    // A file of the same name already waits in the target, to show that saving never replaces it.
    ASSERT_TRUE(writeFile(target + "/报价单.pdf", "old"));
    Tab()->SelectNames({"报价单.pdf", "图纸"});
    ASSERT_EQ(Tab()->SelectedPaths().size(), 2);

    QString title;
    const QPointer<QTimer> watch = OnNextModal([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        if (!dialog) {
            w->close();
            return;
        }
        title = dialog->windowTitle();
        // The dialog's own name field is filled with the target so that folder is accepted;
        // without that field the dialog is rejected and the test fails.
        if (!AcceptFileDialogWith(dialog, target)) {
            ADD_FAILURE() << "no name field in the folder dialog";
            dialog->reject();
        }
    });
    ModalBoxes boxes;
    Tab()->SaveAs();
    delete watch.data();
    EXPECT_EQ(title, "请选择文件保存的路径");
    // Only the existing file is reported; its old contents stay and the folder 图纸 is copied beside
    // it.
    EXPECT_EQ(boxes.seen, QStringList({"警告|报价单.pdf 文件夹复制失败，目录已存在"}));
    EXPECT_EQ(readFile(target + "/报价单.pdf"), QByteArray("old"));
    EXPECT_EQ(readFile(target + "/图纸/1.dwg"), QByteArray("DWG"));
    EXPECT_FALSE(QFileInfo::exists(target + "/留下.txt"));

    // A folder saved into itself would never end: refused as a failed copy.
    EXPECT_EQ(CopyIntoFolder({root + "/图纸"}, root + "/图纸"), QStringList({"图纸 文件复制失败"}));
    EXPECT_EQ(QDir(root + "/图纸").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"1.dwg"}));
}

TEST_F(FilesTest, ForwardAttachesExactlyTheChosenFilesAndTheSentMailCarriesThem)
{
    SmtpPeer peer(LoginPeerOptions());
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    SendThroughPeer(env->db(), peer, QStringLiteral("s3cret pw"), QStringLiteral("\"Sendname\" = '我'"));
    ASSERT_TRUE(StartLiveForm(SendingHost(), QStringLiteral("unwrap")));

    const QString root = Root();
    // 9 header bytes plus 3000 filler bytes gives a 3009-byte body, compared byte for byte after
    // the mail is sent.
    const QByteArray pdf = QByteArray("%PDF-1.4 ") + QByteArray(3000, 'p');
    ASSERT_TRUE(writeFile(root + "/报价单.pdf", pdf));
    ASSERT_TRUE(writeFile(root + "/notes.txt", "hello notes"));
    ASSERT_TRUE(writeFile(root + "/not-chosen.txt", "no"));
    ASSERT_TRUE(writeFile(root + "/sub/x.txt", "in a folder"));

    // Only folders chosen: a compose window with nothing attached.
    Tab()->SelectNames({"sub"});
    // A stale entry is planted in the global so the check below shows forwarding replaces it even
    // when no file is chosen.
    MailForwardToAttaPath = QStringList{"stale"};
    Tab()->ForwardAsAttachments();
    QWidget *w = ShownWindow(QStringLiteral("TFLetterPad"));
    ASSERT_TRUE(w);
    auto *view = w->findChild<QWebEngineView *>();
    ASSERT_TRUE(view);
    // The window fills itself once it is set up; its editor loads last.
    ASSERT_TRUE(mt::test::qWaitFor([&] { return view->url().isLocalFile() && !view->page()->isLoading(); }, 20000));
    EXPECT_EQ(w->findChild<QListWidget *>("ListAtta")->count(), 0);
    // Folders are not attachments, so with only a folder chosen the list is empty and nothing
    // remains in the global.
    EXPECT_TRUE(MailForwardToAttaPath.isEmpty());
    delete w;

    Tab()->SelectNames({"报价单.pdf", "notes.txt", "sub"});
    Tab()->ForwardAsAttachments();
    w = ShownWindow(QStringLiteral("TFLetterPad"));
    ASSERT_TRUE(w);
    auto *list = w->findChild<QListWidget *>("ListAtta");
    // The global is emptied once the compose window has taken the list, so waiting for it to
    // become empty means the attachments are in place.
    EXPECT_TRUE(mt::test::qWaitFor([&] { return MailForwardToAttaPath.isEmpty(); }, 20000)) << "the compose window takes the list";
    QStringList attached;
    for (int i = 0; i < list->count(); ++i)
        attached << list->item(i)->data(Qt::UserRole).toString();
    attached.sort();
    EXPECT_EQ(attached, QStringList({root + "/notes.txt", root + "/报价单.pdf"}));

    view = w->findChild<QWebEngineView *>();
    ASSERT_TRUE(view);
    ASSERT_TRUE(mt::test::qWaitFor([&] { return view->url().isLocalFile() && !view->page()->isLoading(); }, 20000));
    QTest::qWait(300);
    // The address is typed with a trailing separator; the recipient list checked below holds the
    // single bare address.
    w->findChild<QLineEdit *>(QStringLiteral("EdtTo"))->setText(QStringLiteral("wang@hongda.example;"));
    ModalBoxes boxes;
    w->findChild<QAction *>(QStringLiteral("BarMailSend"))->trigger();
    // Waits up to 30 seconds for the peer to receive a message; on failure the message boxes seen
    // so far are printed.
    ASSERT_TRUE(mt::test::qWaitFor([&] { return !peer.messages().isEmpty(); }, 30000)) << boxes.seen.join('\n').toStdString();

    TclMailMessage sent;
    ASSERT_TRUE(sent.LoadFromBytes(peer.messages().first().data));
    QMap<QString, QByteArray> files;
    const QList<MailPartInfo> parts = sent.LeafParts();
    // Only leaf parts with a file name, or failing that a name, are collected, which leaves out
    // the unnamed body parts.
    for (const MailPartInfo &p : parts) {
        const QString name = p.fileName.isEmpty() ? p.name : p.fileName;
        if (!name.isEmpty())
            files.insert(name, sent.LeafBytes(p.index));
    }
    // QMap keeps its keys sorted, so this shows exactly the two files were attached, with nothing
    // more.
    EXPECT_EQ(files.keys(), QStringList({"notes.txt", "报价单.pdf"}));
    EXPECT_EQ(files.value("notes.txt"), QByteArray("hello notes"));
    EXPECT_EQ(files.value("报价单.pdf"), pdf);
    EXPECT_EQ(peer.messages().first().rcptTos, QStringList({"wang@hongda.example"}));

    // The sending window finishes before the database goes.
    (void)WaitWindowsGone(QStringLiteral("FCourier"));
    FreeLiveForms();
    // Compose windows still open are deleted so they do not carry over into the next test.
    for (QWidget *x : QApplication::topLevelWidgets())
        if (x->objectName() == QLatin1String("TFLetterPad"))
            delete x;
}
