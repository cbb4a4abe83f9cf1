// The editor frame on a real browser page, offscreen: commands and the markup they leave,
// pictures from files and from the clipboard, the font boxes, the table dialog, and a
// document whose scripts and remote pictures must stay dead.
#include "Public/htmledit/HtmlTabSet.h"
#include "tests/htmledit/EditorFixture.h"
#include "tests/support/TimeScale.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QToolBar>

using namespace mt::test;
using namespace mt::test::htmledit;

namespace {

using EditorTest = EditorFixture;

// Acts on the next modal dialog (the toolbar's dialogs are modal).
void OnNextModal(std::function<void(QWidget *)> act)
{
    // The timer has no parent and deletes itself once it stops. It must be started before the
    // action that opens the dialog, because a modal dialog runs its own event loop and blocks the
    // caller; the timer's ticks then fire inside that loop.
    auto *timer = new QTimer;
    // The counter lives on the heap so that every tick of the copied lambda shares it after this
    // function has returned.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, act, tries] {
        QWidget *m = QApplication::activeModalWidget();
        // Polling stops at the first modal widget or after 250 ticks of 20 ms, about 5 s. If no
        // dialog appears, act never runs, and the caller sees that as its own flag still being
        // false.
        if (m || ++*tries > 250) {
            timer->stop();
            // deleteLater rather than delete, because this code is running inside the timer's own
            // timeout signal.
            timer->deleteLater();
            if (m)
                act(m);
        }
    });
    timer->start(20);
}

// EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions that return
// void.
QString WritePng(const QString &path, QSize size, QColor colour)
{
    QImage img(size, QImage::Format_ARGB32);
    img.fill(colour);
    EXPECT_TRUE(img.save(path, "PNG"));
    return path;
}

} // namespace

TEST_F(EditorTest, CommandsLeaveTheExpectedMarkup)
{
    ASSERT_TRUE(open(QStringLiteral("<div id=\"b\">粗体字</div><div id=\"c\">红色的字</div><div id=\"l\">列表项</div>"
                                    "<div id=\"k\">链接</div>")));
    // Each case selects the whole content of one div, runs one command on it and looks for a
    // substring of the body. The list case expects no div id, because the ul takes the div's
    // place. The link case expects its & written out as &amp; in the source.
    const struct { const char *id; const char *command; const char *value; const char *expected; } cases[] = {
        {"b", "bold", "", "<div id=\"b\"><b>粗体字</b></div>"},
        {"c", "foreColor", "#ff0000", "<div id=\"c\"><font color=\"#ff0000\">红色的字</font></div>"},
        {"l", "insertUnorderedList", "", "<ul><li>列表项</li></ul>"},
        {"k", "createLink", "http://example.com/a?b=1&c=2",
         "<div id=\"k\"><a href=\"http://example.com/a?b=1&amp;c=2\">链接</a></div>"},
    };
    for (const auto &c : cases) {
        select(QString::fromLatin1(c.id));
        frame->execCommand(QString::fromLatin1(c.command), QString::fromLatin1(c.value));
        // body() reads the source again on every call, so the failure message shows the markup as
        // it stands after the command.
        EXPECT_TRUE(body().contains(QString::fromUtf8(c.expected))) << c.command << ": " << body().toStdString();
    }
    EXPECT_TRUE(frame->modified());
    // The screenshot goes to the temp folder only. Nothing checks it.
    frame->grab().save(QDir::temp().filePath(QStringLiteral("htmledit-frame.png")));   // looked at once
}

TEST_F(EditorTest, SourceIsTheWholeUtf8DocumentAndEnterStartsADiv)
{
    ASSERT_TRUE(open(QStringLiteral("<div id=\"t\">first</div>"),
                     QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">")));
    // Loading a document does not count as a change. The flag must only turn true after the edits
    // further down.
    EXPECT_FALSE(frame->modified());
    // After SetCharSet, the source must start with the HTML 4.0 doctype, declare UTF-8 in place of
    // the gb2312 the file was loaded with, and carry the title.
    frame->SetCharSet();
    const QString src = frame->sourceSync();
    EXPECT_TRUE(src.startsWith(QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">")));
    EXPECT_TRUE(src.contains(QStringLiteral("content=\"text/html; charset=UTF-8\""))) << src.toStdString();
    EXPECT_TRUE(src.contains(QStringLiteral("<title>MailTarvo</title>")));

    frame->focusEditor();
    select(QStringLiteral("t"), true);
    // Key events go to the view's focus proxy, the widget inside the web view that takes the
    // keyboard, and not to the frame.
    QWidget *keys = frame->view()->focusProxy();
    ASSERT_NE(keys, nullptr);
    QTest::keyClick(keys, Qt::Key_Return);
    QTest::keyClicks(keys, QStringLiteral("next"));
    // The new line is a div of its own (the browser copies the attributes of the one it splits).
    const QRegularExpression newDiv(QStringLiteral("first</div><div[^>]*>next</div>"));
    // The pattern allows any attributes on the new div, so a copied id="t" still matches.
    // pumpUntil is used because the typed keys reach the page asynchronously.
    EXPECT_TRUE(pumpUntil([&] { return newDiv.match(body()).hasMatch(); }, 5000)) << body().toStdString();
    EXPECT_TRUE(frame->modified());
}

// A click that reached the page before it was made editable focused no element in it; the
// keys typed then reached the page and were dropped. Taking the keyboard focuses the body.
TEST_F(EditorTest, KeysAreTakenWhenThePageHadNoFocusedElement)
{
    ASSERT_TRUE(open(QStringLiteral("<div id=\"t\">first</div>")));
    frame->activateWindow();
    // Keyboard focus only moves between widgets of an active window, so the window is made active
    // before any focus steps.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    // Focus starts on the font box so that the view does not already hold it.
    frame->fontNameBox()->setFocus();
    select(QStringLiteral("t"), true);
    // The script blurs whatever element has focus, then returns true only if no element in the
    // page is focused. This recreates the case described above the test.
    ASSERT_TRUE(js(QStringLiteral("if (document.activeElement) document.activeElement.blur(); "
                                  "document.querySelector(':focus') === null")).toBool());
    QWidget *keys = frame->view()->focusProxy();
    ASSERT_NE(keys, nullptr);
    // MouseFocusReason makes this look like a click reaching the view.
    keys->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(keys->hasFocus());
    js(QStringLiteral("true"));   // runs after what the focus asked of the page
    QTest::keyClicks(keys, QStringLiteral("typed"));
    EXPECT_TRUE(pumpUntil([&] { return body().contains(QStringLiteral("typed")); }, 5000)) << body().toStdString();
}

TEST_F(EditorTest, InsertedHtmlGoesToTheCaretOrElseToTheEnd)
{
    ASSERT_TRUE(open(QStringLiteral("<div id=\"a\">A</div><div id=\"z\">Z</div>")));
    // There is no selection yet, so the span must land after the last div. This is checked by its
    // index coming after "Z".
    frame->insertHtml(QStringLiteral("<span id=\"end\">E</span>"));
    EXPECT_TRUE(pumpUntil([&] { return body().indexOf(QStringLiteral("id=\"end\"")) > body().indexOf(QStringLiteral("Z")); }, 3000))
        << body().toStdString();
    select(QStringLiteral("a"), true);
    frame->insertHtml(QStringLiteral("<span id=\"mid\">M</span>"));
    const QString b = body();
    // With the caret at the end of div a, the span lands before Z, which proves the caret position
    // is used.
    EXPECT_LT(b.indexOf(QStringLiteral("id=\"mid\"")), b.indexOf(QStringLiteral("Z"))) << b.toStdString();
}

TEST_F(EditorTest, TableFromTheDialogValues)
{
    ASSERT_TRUE(open(QStringLiteral("<div id=\"t\">x</div>")));
    select(QStringLiteral("t"), true);
    // The toolbar action is found by its object name. Its tooltip is checked to confirm it is the
    // table command.
    QAction *button = frame->toolBar()->findChild<QAction *>(QStringLiteral("Table"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), QStringLiteral("插入网格"));
    bool seen = false;
    // The handler is installed before trigger(), because trigger() does not return until the modal
    // dialog closes.
    OnNextModal([&](QWidget *w) {
        auto *dlg = qobject_cast<TFHtmlTabSet *>(w);
        ASSERT_NE(dlg, nullptr);
        seen = true;
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("表格属性"));
        // These are the dialog's defaults: 5 rows, 2 columns, 80% width and a black border.
        EXPECT_EQ(dlg->rows(), 5);
        EXPECT_EQ(dlg->columns(), 2);
        EXPECT_EQ(dlg->widthPercent(), 80);
        EXPECT_EQ(dlg->borderColour(), QStringLiteral("#000000"));
        // Letters never reach the number fields.
        dlg->rowsEdit()->clear();
        // Of the typed keys a3x, only the digit stays, so the table below has 3 rows.
        QTest::keyClicks(dlg->rowsEdit(), QStringLiteral("a3x"));
        EXPECT_EQ(dlg->rowsEdit()->text(), QStringLiteral("3"));
        dlg->widthEdit()->setText(QStringLiteral("60"));
        // The angle brackets in the caption must come out escaped as &lt; and &gt; in the table
        // markup.
        dlg->captionEdit()->setText(QStringLiteral("季度 <报表>"));
        dlg->backgroundBox()->setCurrentIndex(dlg->backgroundBox()->findText(QStringLiteral("黄色")));
        dlg->grab().save(QDir::temp().filePath(QStringLiteral("htmledit-table-dialog.png")));   // looked at once
        // Clicking OK closes the dialog, which lets button->trigger() return.
        dlg->findChild<QPushButton *>(QStringLiteral("OK"))->click();
    });
    button->trigger();
    // This is false if no modal appeared within the helper's roughly 5 s of polling.
    EXPECT_TRUE(seen);
    const QString b = body();
    EXPECT_TRUE(b.contains(QStringLiteral("<table width=\"60%\" border=\"1\" cellspacing=\"0\" cellpadding=\"0\" "
                                          "bordercolor=\"#000000\" bgcolor=\"#ffff00\"><caption>季度 &lt;报表&gt;</caption>")))
        << b.toStdString();
    EXPECT_EQ(b.count(QStringLiteral("<tr>")), 3);
    // 3 rows × 2 columns = 6 cells, each with the same nowrap and 1% attributes.
    EXPECT_EQ(b.count(QStringLiteral("<td nowrap=\"nowrap\" width=\"1%\" height=\"1%\">")), 6);
}

TEST_F(EditorTest, FontBoxesFollowTheCaret)
{
    ASSERT_TRUE(open(QStringLiteral("<div id=\"big\"><font face=\"Arial\" size=\"5\">big</font></div><div id=\"plain\">plain</div>")));
    EXPECT_EQ(frame->fontSizeBox()->toolTip(), QStringLiteral("字体大小"));
    // Box entries are indexed one below their size number: index 6 is size 7.
    EXPECT_EQ(frame->fontSizeBox()->itemText(6), QStringLiteral("7(36pt)"));
    select(QStringLiteral("big"), true);
    // The boxes follow the caret asynchronously, so the test polls. A caret inside size="5"
    // face="Arial" shows 5(18pt) and Arial.
    EXPECT_TRUE(pumpUntil([&] { return frame->fontSizeBox()->currentText() == QStringLiteral("5(18pt)"); }, 5000));
    EXPECT_EQ(frame->fontNameBox()->currentText(), QStringLiteral("Arial"));
    select(QStringLiteral("plain"), true);
    // Text with no font tag shows size 3.
    EXPECT_TRUE(pumpUntil([&] { return frame->fontSizeBox()->currentText() == QStringLiteral("3(12pt)"); }, 5000));
    // A size the user picks applies to the selection.
    select(QStringLiteral("plain"));
    // activated(5) is emitted directly, as a user pick would be. Index 5 is size 6 by the mapping
    // at 480, so the selected text is wrapped in size="6".
    emit frame->fontSizeBox()->activated(5);
    EXPECT_TRUE(pumpUntil([&] { return body().contains(QStringLiteral("<font size=\"6\">plain</font>")); }, 5000))
        << body().toStdString();
}

TEST_F(EditorTest, PicturesFromAFileAndFromTheClipboardBecomeStoredFiles)
{
    ASSERT_TRUE(open(QStringLiteral("<div id=\"t\">文字</div>")));
    select(QStringLiteral("t"), true);
    const QString png = WritePng(programPath(QStringLiteral("in.png")), QSize(40, 30), Qt::red);
    // Inserting a file stores exactly one copy under Temp/Img. The img then points at that copy's
    // absolute path, not at in.png.
    ASSERT_TRUE(frame->insertPicture(png));
    ASSERT_EQ(storedPictures().size(), 1);
    const QString fromFile = programPath(QStringLiteral("Temp/Img/") + storedPictures().first());
    // A picture inserted from a file arrives wrapped in a div, with border="0".
    EXPECT_TRUE(pumpUntil([&] { return body().contains(QStringLiteral("<div><img src=\"%1\" border=\"0\"></div>").arg(fromFile)); }, 3000))
        << body().toStdString();

    // Text on the clipboard pastes as text and stores nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("粘贴的字"));
    frame->focusEditor();
    QTest::keyClick(frame->view()->focusProxy(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(pumpUntil([&] { return body().contains(QStringLiteral("粘贴的字")); }, 5000)) << body().toStdString();
    // Pasting text must not store any picture, so the count stays at the one from the file.
    EXPECT_EQ(storedPictures().size(), 1);

    // A picture alone on the clipboard becomes a second stored file at the caret.
    QImage shot(24, 16, QImage::Format_RGB32);
    shot.fill(Qt::blue);
    QGuiApplication::clipboard()->setImage(shot);
    QTest::keyClick(frame->view()->focusProxy(), Qt::Key_V, Qt::ControlModifier);
    // An image alone on the clipboard is stored as a second file when Ctrl+V is pressed.
    EXPECT_TRUE(pumpUntil([&] { return storedPictures().size() == 2; }, 3000));
    for (const QString &name : storedPictures()) {
        const QString path = programPath(QStringLiteral("Temp/Img/") + name);
        EXPECT_TRUE(pumpUntil([&] { return body().contains(QStringLiteral("<img src=\"%1\" border=\"0\">").arg(path)); }, 3000))
            << name.toStdString() << " " << body().toStdString();
        // Each stored copy starts with the two bytes that PictureType reads as JPEG.
        EXPECT_TRUE(readFile(path).startsWith("\xFF\xD8"));
    }
    QStringList pasted = storedPictures();
    // Removing the file-inserted copy by name leaves just the pasted one. That copy must keep the
    // clipboard image's 24×16 size.
    pasted.removeAll(QFileInfo(fromFile).fileName());
    ASSERT_EQ(pasted.size(), 1);
    EXPECT_EQ(QImage(programPath(QStringLiteral("Temp/Img/") + pasted.first())).size(), QSize(24, 16));

    // Not a picture: refused, nothing inserted or stored.
    writeFile(programPath(QStringLiteral("note.png")), "plain text");
    const QString before = body();
    EXPECT_FALSE(frame->insertPicture(programPath(QStringLiteral("note.png"))));
    EXPECT_EQ(storedPictures().size(), 2);
    EXPECT_EQ(body(), before);
    // The clipboard is cleared so that this image does not carry over into other tests.
    QGuiApplication::clipboard()->clear();
}

TEST_F(EditorTest, TheDocumentRunsNoScriptAndFetchesNothingRemote)
{
    // A local server counts connections. Any remote fetch from the page would connect here, so the
    // count must stay 0.
    QTcpServer web;
    ASSERT_TRUE(web.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&web, &QTcpServer::newConnection, [&] {
        // Every pending connection is drained and counted, since one signal can stand for several.
        while (QTcpSocket *s = web.nextPendingConnection()) {
            ++connections;
            s->deleteLater();
        }
    });
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(web.serverPort());
    const QString remote = QStringLiteral("<img id=\"r\" src=\"%1x.png\">").arg(base);
    // The document tries each way to fetch or run code: a remote img, a CSS background, a
    // stylesheet link, an iframe, an onerror handler on an inline image, and an inline script. The
    // two script paths would each set body.id.
    ASSERT_TRUE(open(remote + QStringLiteral("<div style=\"background:url(%1bg.png)\">背景</div>"
                                             "<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\" onerror=\"document.body.id='onerror'\">"
                                             "<script>document.body.id='script';</script>"
                                             "<iframe src=\"%1frame.html\"></iframe>").arg(base),
                     QStringLiteral("<meta charset=\"UTF-8\"><link rel=\"stylesheet\" href=\"%1s.css\">").arg(base)));
    // Absence can't be polled for, so the test waits a fixed time before it counts.
    QTest::qWait(1500);
    const QString b = body();
    EXPECT_EQ(connections, 0);
    // The remote img tag stays in the source as written; only the fetch is blocked.
    EXPECT_TRUE(b.contains(remote)) << b.toStdString();   // the link itself stays
    EXPECT_FALSE(frame->sourceSync().contains(QStringLiteral("id=\"script\"")));
    EXPECT_FALSE(frame->sourceSync().contains(QStringLiteral("id=\"onerror\"")));
    // Pasted markup cannot fetch either.
    frame->insertHtml(QStringLiteral("<img src=\"%1late.png\">").arg(base));
    QTest::qWait(800);
    EXPECT_EQ(connections, 0);
}

TEST_F(EditorTest, NoDocumentNoSource)
{
    // Before any load, sourceSync returns an empty string.
    frame = std::make_unique<TFrameHtmlEdit>();
    EXPECT_EQ(frame->sourceSync(200), QString());
    QSignalSpy spy(frame.get(), &TFrameHtmlEdit::loaded);
    // Loading a file that does not exist still emits loaded, but with false. The frame stays not
    // ready and its source stays empty.
    frame->loadFile(programPath(QStringLiteral("Temp/Edit/none/temp.html")));
    ASSERT_TRUE(spy.wait(mt::test::scaledMs(30000)));
    EXPECT_FALSE(spy.at(0).at(0).toBool());
    EXPECT_FALSE(frame->isReady());
    EXPECT_EQ(frame->sourceSync(200), QString());
}
