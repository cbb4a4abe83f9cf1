/*
 * Builds the HTML mail editor: a toolbar of font boxes and formatting actions above a web view
 * that shows a local HTML file with an injected editing script. A load runs from loadFile, through
 * the page's loadFinished, into pageLoaded, which calls the script's setup and marks the frame
 * ready. Only after that are early keys replayed and does source return text. Edits go through
 * runBridge into the script's application world, mostly as BridgeCall strings with JSON arguments,
 * and mark the document modified. The script reports back through TEditBridge into caretChanged
 * and contentChanged, where the GetFont flag keeps the font boxes' updates from being sent back as
 * edits.
 */
#include "Public/htmledit/HtmlEdit.h"

#include "Public/htmledit/EditPage.h"
#include "Public/htmledit/HtmlTabSet.h"
#include "Public/gui/Fonts.h"
#include "Public/core/uQvunit.h"

#include <QAction>
#include <QColorDialog>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QPainter>
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <memory>

namespace {

const QString kSection = QStringLiteral("2006");

// Looks up the key in this editor's section and passes def as the default text.
QString Text(int key, const char *def) { return LangText(kSection, QString::number(key), QString::fromUtf8(def)); }

void LogError(const char *method, const QString &message)
{
    wLog(QStringLiteral("TFrameHtmlEdit.%1 --%2").arg(QLatin1String(method), message));
}

// One call of the bridge with its arguments as JSON, so no text ever becomes script.
QString BridgeCall(const char *function, const QVariantList &args)
{
    // The compact JSON array becomes the argument list. For example, exec with bold and an empty
    // value gives mtEdit.exec.apply(null, ["bold",""]).
    const QByteArray json = QJsonDocument(QJsonArray::fromVariantList(args)).toJson(QJsonDocument::Compact);
    return QStringLiteral("mtEdit.%1.apply(null, %2)").arg(QLatin1String(function), QString::fromUtf8(json));
}

QString ReadResource(const QString &path)
{
    QFile f(path);
    // A missing or unreadable resource gives an empty string.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A toolbar icon drawn from a short glyph, optionally with a colour bar under it.
QIcon GlyphIcon(const QString &glyph, const std::function<void(QFont &)> &style = {}, const QColor &bar = {})
{
    // The icon is drawn at 40×40 and marked with ratio 2, so it counts as 20×20, which matches the
    // toolbar's icon size.
    QPixmap pm(40, 40);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f = QGuiApplication::font();
    // With a colour bar, the glyph shrinks to 26 px and its box to the top 32 px, leaving rows 32
    // to 37 for the bar.
    f.setPixelSize(bar.isValid() ? 26 : 30);
    if (style)
        style(f);
    p.setFont(f);
    p.setPen(QColor(0x33, 0x33, 0x33));
    p.drawText(QRect(0, 0, 40, bar.isValid() ? 32 : 40), Qt::AlignCenter, glyph);
    if (bar.isValid())
        p.fillRect(QRect(6, 32, 28, 6), bar);
    p.end();
    pm.setDevicePixelRatio(2.0);
    return QIcon(pm);
}

// Four text lines aligned left, centred or right.
QIcon AlignIcon(Qt::Alignment align)
{
    QPixmap pm(40, 40);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    const int widths[] = {30, 20, 30, 20};
    for (int i = 0; i < 4; ++i) {
        const int w = widths[i];
        // Left lines start at x 5 and right lines end at x 35. Anything else centres, so a 20-wide
        // line starts at (40-20)/2 = 10.
        const int x = align == Qt::AlignLeft ? 5 : align == Qt::AlignRight ? 35 - w : (40 - w) / 2;
        // Lines start at y 7, 14, 21 and 28 and are each 4 px tall.
        p.fillRect(QRect(x, 7 + i * 7, w, 4), QColor(0x33, 0x33, 0x33));
    }
    p.end();
    pm.setDevicePixelRatio(2.0);
    return QIcon(pm);
}

// Index i stands for HTML font size i+1. fontSizeChosen and caretChanged rely on this mapping.
const char *const kSizeItems[] = {"1(8pt)", "2(10pt)", "3(12pt)", "4(14pt)", "5(18pt)", "6(24pt)", "7(36pt)"};

} // namespace

TFrameHtmlEdit::TFrameHtmlEdit(QWidget *owner) : QFrame(owner)
{
    // A std::exception thrown while building is logged here and not passed on to the owner.
    try {
        setObjectName(QStringLiteral("FrameHtmlEdit"));
        // shownText starts empty and is only filled by contentChanged when the state file is on.
        setProperty("shownText", QString());
        setFrameShape(QFrame::NoFrame);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);

        m_page = new TEditPage(this);
        m_view = new TEditView(this, this);
        m_view->setPage(m_page);
        m_view->setObjectName(QStringLiteral("HtmlEdit"));
        m_bridge = new TEditBridge(this);
        auto *channel = new QWebChannel(this);
        channel->registerObject(QStringLiteral("bridge"), m_bridge);
        // The channel is placed in ApplicationWorld, the same world as the injected script and
        // every runBridge call.
        m_page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);

        QWebEngineScript script;
        script.setName(QStringLiteral("mtEdit"));
        // qwebchannel.js comes before editor.js in one script, so the channel API exists when the
        // editor code runs. The script is injected at DocumentReady into the main frame only.
        script.setSourceCode(ReadResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + u'\n'
                             + ReadResource(QStringLiteral(":/htmledit/editor.js")));
        script.setInjectionPoint(QWebEngineScript::DocumentReady);
        script.setWorldId(QWebEngineScript::ApplicationWorld);
        script.setRunsOnSubFrames(false);
        m_page->scripts().insert(script);
        connect(m_page, &QWebEnginePage::loadFinished, this, &TFrameHtmlEdit::pageLoaded);

        buildToolbar();
        layout->addWidget(m_toolbar);
        layout->addWidget(m_view, 1);
        // Focus given to the frame passes on to the view.
        setFocusProxy(m_view);
    } catch (const std::exception &e) {
        LogError("Create", QString::fromLocal8Bit(e.what()));
    }
}

TFrameHtmlEdit::~TFrameHtmlEdit()
{
    // The page goes before the view and the channel it still talks to.
    delete m_view;
    m_view = nullptr;
    delete m_page;
    m_page = nullptr;
}

void TFrameHtmlEdit::buildToolbar()
{
    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("HtmlEditBar"));
    m_toolbar->setIconSize(QSize(20, 20));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);

    m_fontName = new QComboBox(m_toolbar);
    m_fontName->setObjectName(QStringLiteral("FontName"));
    m_fontName->setToolTip(Text(200, "字体"));
    m_fontName->addItems(FontFamilies());
    m_fontName->setMinimumContentsLength(14);
    m_fontName->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_toolbar->addWidget(m_fontName);
    connect(m_fontName, &QComboBox::activated, this, &TFrameHtmlEdit::fontNameChosen);

    m_fontSize = new QComboBox(m_toolbar);
    m_fontSize->setObjectName(QStringLiteral("FontSize"));
    m_fontSize->setToolTip(Text(201, "字体大小"));
    for (const char *item : kSizeItems)
        m_fontSize->addItem(QString::fromLatin1(item));
    // The default is index 2, which is size 3 (12pt).
    m_fontSize->setCurrentIndex(2);
    m_toolbar->addWidget(m_fontSize);
    connect(m_fontSize, &QComboBox::activated, this, &TFrameHtmlEdit::fontSizeChosen);

    // Each action's text and tooltip come from the same language key. The object name lets
    // setPictureButtonVisible find the action.
    auto add = [this](const char *name, int key, const char *hint, const QIcon &icon, std::function<void()> run) {
        QAction *a = m_toolbar->addAction(icon, Text(key, hint));
        a->setObjectName(QLatin1String(name));
        a->setToolTip(Text(key, hint));
        connect(a, &QAction::triggered, this, [run] { run(); });
        return a;
    };
    // cmd builds a callback that sends the named command to execCommand with the default value.
    auto cmd = [this](const char *command) { return [this, command] { execCommand(QLatin1String(command)); }; };
    const auto bold = [](QFont &f) { f.setBold(true); };

    m_toolbar->addSeparator();
    // The two colour commands go through pickColour, which asks for a colour before running the
    // command.
    add("BackColor", 202, "字背景色", GlyphIcon(QStringLiteral("A"), bold, QColor(255, 255, 0)),
        [this] { pickColour(QStringLiteral("hiliteColor")); });
    add("ForeColor", 203, "字颜色", GlyphIcon(QStringLiteral("A"), bold, QColor(220, 0, 0)),
        [this] { pickColour(QStringLiteral("foreColor")); });
    m_toolbar->addSeparator();
    add("Bold", 204, "字粗体", GlyphIcon(QStringLiteral("B"), bold), cmd("bold"));
    add("Italic", 205, "字斜体", GlyphIcon(QStringLiteral("I"), [](QFont &f) { f.setItalic(true); }), cmd("italic"));
    add("Underline", 206, "字下划线", GlyphIcon(QStringLiteral("U"), [](QFont &f) { f.setUnderline(true); }),
        cmd("underline"));
    add("StrikeOut", 207, "字中划线", GlyphIcon(QStringLiteral("S"), [](QFont &f) { f.setStrikeOut(true); }),
        cmd("strikeThrough"));
    m_toolbar->addSeparator();
    add("Numbering", 208, "数字段落", GlyphIcon(QStringLiteral("1≡")), cmd("insertOrderedList"));
    add("Bullets", 209, "文章段落", GlyphIcon(QStringLiteral("•≡")), cmd("insertUnorderedList"));
    add("Outdent", 210, "减少缩进", GlyphIcon(QStringLiteral("⇤")), cmd("outdent"));
    add("Indent", 211, "增加缩进", GlyphIcon(QStringLiteral("⇥")), cmd("indent"));
    m_toolbar->addSeparator();
    add("AlignLeft", 212, "居左", AlignIcon(Qt::AlignLeft), cmd("justifyLeft"));
    add("AlignCenter", 213, "居中", AlignIcon(Qt::AlignHCenter), cmd("justifyCenter"));
    add("AlignRight", 214, "居右", AlignIcon(Qt::AlignRight), cmd("justifyRight"));
    m_toolbar->addSeparator();
    add("Line", 215, "线", GlyphIcon(QStringLiteral("—")), cmd("insertHorizontalRule"));
    add("Table", 216, "插入网格", GlyphIcon(QStringLiteral("▦")), [this] { insertTableFromDialog(); });
    add("Link", 217, "添加超级链接", GlyphIcon(QStringLiteral("链")), [this] { insertLink(); });
    // The compose windows carry their own picture button.
    add("Picture", 218, "添加图片", GlyphIcon(QStringLiteral("▣")), [this] { AddPic(); })->setVisible(false);
}

void TFrameHtmlEdit::setPictureButtonVisible(bool on)
{
    // The action is matched by object name, so every action named Picture is switched.
    for (QAction *a : m_toolbar->actions())
        if (a->objectName() == QLatin1String("Picture"))
            a->setVisible(on);
}

// Dialogs are parented to m_fromHandle while it is set and alive, and otherwise to the frame's
// top-level window.
QWidget *TFrameHtmlEdit::fromHandle() const { return m_fromHandle ? m_fromHandle.data() : window(); }

QWebEngineView *TFrameHtmlEdit::view() const { return m_view; }

void TFrameHtmlEdit::loadFile(const QString &localHtmlPath)
{
    // m_ready is cleared before the load, so keys typed meanwhile are buffered and source returns
    // empty until pageLoaded sets it again.
    m_ready = false;
    const QString abs = QFileInfo(localHtmlPath).absoluteFilePath();
    const QUrl url = QUrl::fromLocalFile(abs);
    // The roots are the folder from GetExePath and the file's own folder, and they are set before
    // the load. For example, /tmp/m/a.html lets through anything under /tmp/m/.
    m_page->filter()->setRoots({GetExePath(), QFileInfo(abs).absolutePath()});
    // The page accepts navigation only to this URL.
    m_page->setOwnUrl(url);
    m_page->load(url);
}

void TFrameHtmlEdit::pageLoaded(bool ok)
{
    if (!ok) {
        m_ready = false;
        emit loaded(false);
        return;
    }
    // The guard covers a frame destroyed before the script answers.
    QPointer<TFrameHtmlEdit> self(this);
    runBridge(QStringLiteral("mtEdit.setup()"), [self](const QVariant &result) {
        if (!self)
            return;
        // The frame is ready only if setup returned true. The modified flag is reset because
        // loading the file is not an edit.
        self->m_ready = result.toBool();
        self->setModified(false);
        emit self->loaded(self->m_ready);
        // self is checked again because a handler of loaded may have destroyed the frame.
        if (self && self->m_ready)
            self->takeEarlyKeys();
    });
}

void TFrameHtmlEdit::takeEarlyKeys()
{
    QWidget *focus = QApplication::focusWidget();
    // Focus counts as here when it is on the view or any widget inside it, such as the render
    // widget.
    const bool here = focus && (focus == m_view || m_view->isAncestorOf(focus));
    // The user clicked into the page before it could place the caret: it goes there now.
    if (here)
        runBridge(QStringLiteral("window.mtEdit && mtEdit.caret()"));
    if (!m_earlyKeys.isEmpty())
        execCommand(QStringLiteral("insertText"), std::exchange(m_earlyKeys, QString()));
}

void TFrameHtmlEdit::runBridge(const QString &script, std::function<void(const QVariant &)> done) const
{
    // With no page, for example after the destructor has cleared it, the script is dropped and
    // done never runs.
    if (!m_page)
        return;
    if (done)
        m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld, done);
    else
        m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld);
}

void TFrameHtmlEdit::source(std::function<void(const QString &)> done) const
{
    // Before the page is ready, done receives an empty string synchronously, inside this call.
    if (!m_ready) {
        done(QString());
        return;
    }
    runBridge(QStringLiteral("window.mtEdit ? mtEdit.source() : ''"),
              [done](const QVariant &v) { done(v.toString()); });
}

QString TFrameHtmlEdit::sourceSync(int timeoutMs) const
{
    // Wait lives in a shared_ptr and the callback holds only a weak_ptr. An answer that arrives
    // after the timeout, once this function has returned, finds nothing and writes nowhere.
    struct Wait { QEventLoop loop; QString text; bool done = false; };
    auto wait = std::make_shared<Wait>();
    std::weak_ptr<Wait> weak = wait;
    source([weak](const QString &text) {
        if (auto w = weak.lock()) {
            w->text = text;
            w->done = true;
            w->loop.quit();
        }
    });
    // done is already true when source answered synchronously, in the not-ready case, and then the
    // loop is skipped.
    if (!wait->done) {
        QTimer::singleShot(timeoutMs, &wait->loop, &QEventLoop::quit);
        // User input is excluded while waiting, so clicks and keys are not processed during the
        // read. Timers and the page's answer still run.
        wait->loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // On a timeout the result is empty, the same as an empty document.
    return wait->done ? wait->text : QString();
}

void TFrameHtmlEdit::insertHtml(const QString &html)
{
    runBridge(BridgeCall("insertHtml", {html}));
    // The document is marked modified at once, without waiting for the script's answer.
    setModified(true);
}

void TFrameHtmlEdit::execCommand(const QString &command, const QString &value)
{
    runBridge(BridgeCall("exec", {command, value}));
    setModified(true);
}

void TFrameHtmlEdit::focusEditor()
{
    m_view->setFocus(Qt::OtherFocusReason);
    // Keyboard focus on the view does not focus the document by itself; window.focus() does that
    // inside the page.
    runBridge(QStringLiteral("window.focus()"));
}

void TFrameHtmlEdit::setModified(bool on)
{
    // Only a real change emits modifiedChanged.
    if (m_modified == on)
        return;
    m_modified = on;
    emit modifiedChanged(on);
}

void TFrameHtmlEdit::contentChanged()
{
    setModified(true);
    // The text it shows, for the state file's view of the open windows (Host --state-file).
    // Only then: it would cost every key a copy of a long mail's text.
    if (!qApp->property("mtStateFile").toBool())
        return;
    QPointer<TFrameHtmlEdit> self(this);
    // innerText gives the visible text without markup. The answer arrives later, so shownText can
    // trail the newest key.
    runBridge(QStringLiteral("document.body ? document.body.innerText : ''"), [self](const QVariant &text) {
        if (self)
            self->setProperty("shownText", text.toString());
    });
}

void TFrameHtmlEdit::SetCharSet()
{
    // A false answer is only logged.
    runBridge(BridgeCall("setCharSet", {QStringLiteral("MailTarvo")}), [](const QVariant &ok) {
        if (!ok.toBool())
            LogError("SetCharSet", QStringLiteral(" the document could not be marked"));
    });
}

void TFrameHtmlEdit::HtmlNewDoc(const QString &fontName, int fontSize)
{
    try {
        SetCharSet();
        runBridge(QStringLiteral("mtEdit.setup()"));
        focusEditor();
        // Font name and size are applied only when given, and a size outside 1 to 7 is skipped.
        if (!fontName.isEmpty())
            execCommand(QStringLiteral("fontName"), fontName);
        if (fontSize >= 1 && fontSize <= 7)
            execCommand(QStringLiteral("fontSize"), QString::number(fontSize));
        // The flag is reset last, after execCommand has set it, so a new document starts
        // unmodified.
        setModified(false);
    } catch (const std::exception &e) {
        LogError("HtmlNewDoc", QString::fromLocal8Bit(e.what()));
    }
}

void TFrameHtmlEdit::caretChanged(const QString &fontName, int fontSize)
{
    try {
        // While the left button is held, for example during a drag selection, the boxes keep their
        // values.
        if (QGuiApplication::mouseButtons() & Qt::LeftButton)
            return;
        // GetFont stays true while the boxes are set, so fontNameChosen and fontSizeChosen return
        // without sending a command.
        GetFont = true;
        if (!fontName.isEmpty()) {
            // The match ignores case. An unknown family, such as a mail's font not installed here,
            // is appended and selected.
            int i = m_fontName->findText(fontName, Qt::MatchFixedString);
            if (i < 0) {
                m_fontName->addItem(fontName);
                i = m_fontName->count() - 1;
            }
            m_fontName->setCurrentIndex(i);
        }
        // Size 5 selects index 4, and sizes outside 1 to 7 show size 3.
        m_fontSize->setCurrentIndex(fontSize >= 1 && fontSize <= 7 ? fontSize - 1 : 2);
        GetFont = false;
    } catch (const std::exception &e) {
        GetFont = false;
        LogError("EditorDisplayChanged", QString::fromLocal8Bit(e.what()));
    }
}

void TFrameHtmlEdit::showFontName(const QString &family)
{
    // The current size is kept: index 2 is sent back in as size 3.
    caretChanged(family, m_fontSize->currentIndex() + 1);
}

void TFrameHtmlEdit::fontNameChosen(int index)
{
    // An index below 0 means no item.
    if (GetFont || index < 0)
        return;
    execCommand(QStringLiteral("fontName"), m_fontName->itemText(index));
    focusEditor();
}

void TFrameHtmlEdit::fontSizeChosen(int index)
{
    if (GetFont || index < 0)
        return;
    // Index 0 sends size 1, and index 6 sends size 7.
    execCommand(QStringLiteral("fontSize"), QString::number(index + 1));
    focusEditor();
}

void TFrameHtmlEdit::pickColour(const QString &command)
{
    const QColor c = QColorDialog::getColor(Qt::black, fromHandle());
    // Cancel gives an invalid colour and nothing is applied. Focus returns to the editor either
    // way, and name() gives #rrggbb.
    if (c.isValid())
        execCommand(command, c.name());
    focusEditor();
}

void TFrameHtmlEdit::insertLink()
{
    bool ok = false;
    const QString url = QInputDialog::getText(fromHandle(), Text(217, "添加超级链接"), QStringLiteral("URL:"),
                                              QLineEdit::Normal, QStringLiteral("http://"), &ok)
                            .trimmed();
    if (ok && !url.isEmpty() && url != QLatin1String("http://"))
        execCommand(QStringLiteral("createLink"), url);
    focusEditor();
}

void TFrameHtmlEdit::insertTableFromDialog()
{
    try {
        TFHtmlTabSet dlg(fromHandle());
        if (dlg.exec() != QDialog::Accepted)
            return;
        insertTable(dlg.rows(), dlg.columns(), dlg.widthPercent(), dlg.caption(), dlg.backgroundColour(),
                    dlg.borderColour());
        focusEditor();
    } catch (const std::exception &e) {
        LogError("BtnInsertTabClick", QString::fromLocal8Bit(e.what()));
    }
}

void TFrameHtmlEdit::insertTable(int rows, int columns, int widthPercent, const QString &caption,
                                 const QString &backgroundColour, const QString &borderColour)
{
    // Zero or negative rows or columns produce no table, and a negative width becomes 0.
    if (rows <= 0 || columns <= 0)
        return;
    QString html = QStringLiteral("<table width=\"%1%\" border=\"1\" cellspacing=\"0\" cellpadding=\"0\"")
                       .arg(qMax(0, widthPercent));
    // The colours and caption are HTML-escaped, so a quote in them cannot end the attribute or
    // tag.
    if (!borderColour.isEmpty())
        html += QStringLiteral(" bordercolor=\"%1\"").arg(borderColour.toHtmlEscaped());
    if (!backgroundColour.isEmpty())
        html += QStringLiteral(" bgcolor=\"%1\"").arg(backgroundColour.toHtmlEscaped());
    html += u'>';
    if (!caption.isEmpty())
        html += QStringLiteral("<caption>%1</caption>").arg(caption.toHtmlEscaped());
    html += QStringLiteral("<tbody>");
    const QString cell = QStringLiteral("<td nowrap=\"nowrap\" width=\"1%\" height=\"1%\">&nbsp;</td>");
    for (int r = 0; r < rows; ++r)
        html += QStringLiteral("<tr>") + cell.repeated(columns) + QStringLiteral("</tr>");
    html += QStringLiteral("</tbody></table>");
    insertHtml(html);
}

void TFrameHtmlEdit::AddPic()
{
    try {
        const QString filter = QStringLiteral(
            "All (*.png *.jpg *.jpeg *.gif *.bmp);;GIF Image (*.gif);;Portable Network Graphics (*.png);;"
            "JPEG Image File (*.jpg);;JPEG Image File (*.jpeg);;Bitmaps (*.bmp)");
        const QString file = QFileDialog::getOpenFileName(fromHandle(), Text(218, "添加图片"), QString(), filter);
        if (!file.isEmpty())
            insertPicture(file);
    } catch (const std::exception &e) {
        LogError("AddPic", QString::fromLocal8Bit(e.what()));
    }
}

static QString PictureHtml(const QString &path)
{
    // The path is escaped for the src attribute, so a quote in a file name cannot end it.
    return QStringLiteral("<div><img src=\"%1\" border=\"0\"></div>").arg(path.toHtmlEscaped());
}

bool TFrameHtmlEdit::insertPicture(const QString &file)
{
    // An empty path from GetPicPath inserts nothing and returns false.
    const QString path = GetPicPath(file);
    if (path.isEmpty())
        return false;
    insertHtml(PictureHtml(path));
    return true;
}

void TFrameHtmlEdit::paste()
{
    try {
        const QString path = ClipbrdImage();
        // An empty path from ClipbrdImage falls back to the page's own paste, which leaves focus
        // where it is.
        if (path.isEmpty()) {
            m_page->triggerAction(QWebEnginePage::Paste);
            return;
        }
        insertHtml(PictureHtml(path));
        focusEditor();
    } catch (const std::exception &e) {
        LogError("EditHtmlKeyDown", QString::fromLocal8Bit(e.what()));
    }
}

void TFrameHtmlEdit::showContextMenu(const QPoint &globalPos)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("EditMenu"));
    // The menu deletes itself when closed, so each right click builds a new one.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto action = [this](QWebEnginePage::WebAction a) { return [this, a] { m_page->triggerAction(a); }; };
    menu->addAction(Text(219, "复制"), this, action(QWebEnginePage::Copy));
    menu->addAction(Text(220, "剪贴"), this, action(QWebEnginePage::Cut));
    // Paste goes through paste(), the same path as Ctrl+V, so clipboard pictures are handled the
    // same way.
    menu->addAction(Text(221, "粘贴"), this, [this] { paste(); });
    menu->addAction(Text(222, "撤销"), this, action(QWebEnginePage::Undo));
    menu->addAction(Text(223, "恢复"), this, action(QWebEnginePage::Redo));
    menu->popup(globalPos);
}

