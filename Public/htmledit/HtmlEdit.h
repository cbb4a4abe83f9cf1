#pragma once
// The WYSIWYG editing frame of the compose, signature and template windows: a browser
// view in edit mode under a formatting toolbar. The page runs none of the document's own
// scripts and fetches nothing from the network; our bridge script lives in a world of its
// own and talks to this frame through a web channel.
//
// Pictures become files under <program>Temp/Img/ and are referenced in the document by
// their plain absolute path; the message builder later turns them into cid: parts.
#include <QFrame>
#include <QPointer>
#include <QString>
#include <functional>

class QComboBox;
class QToolBar;
class QWebEngineView;
class TEditBridge;
class TEditPage;

class TFrameHtmlEdit : public QFrame
{
    Q_OBJECT
public:
    explicit TFrameHtmlEdit(QWidget *owner = nullptr);
    ~TFrameHtmlEdit() override;

    // Loads a local HTML file for editing; emits loaded(ok) once the page can be edited.
    void loadFile(const QString &localHtmlPath);
    bool isReady() const { return m_ready; }
    // The owning window: dialogs and messages are centred on it.
    void setFromHandle(QWidget *window) { m_fromHandle = window; }
    QWidget *fromHandle() const;

    // The whole document: doctype plus the root element's markup ("" until a document is
    // ready). Asynchronous.
    void source(std::function<void(const QString &)> done) const;
    // The same, waiting in a local event loop; "" on time-out or when nothing is loaded.
    QString sourceSync(int timeoutMs = 5000) const;

    // Inserts markup at the caret, or at the end of the body when the caret was never placed.
    void insertHtml(const QString &html);
    void focusEditor();
    bool modified() const { return m_modified; }
    void setModified(bool on);
    // A browser edit command on the selection (bold, foreColor, fontSize, insertHTML, ...).
    void execCommand(const QString &command, const QString &value = {});

    // The picture file dialog, then insertPicture.
    void AddPic();
    // The toolbar's own add-picture button, for windows without a picture button of their own.
    void setPictureButtonVisible(bool on);
    // Converts the file by the picture rules and inserts it at the caret; false when the
    // file is no picture that can be stored.
    bool insertPicture(const QString &file);
    // Marks the document as UTF-8 and gives it our title.
    void SetCharSet();
    // SetCharSet, then edit mode with the given font name and HTML size (1-7) for typing.
    void HtmlNewDoc(const QString &fontName, int fontSize);
    // Pastes: a picture-only clipboard becomes a stored picture, anything else pastes normally.
    void paste();

    QWebEngineView *view() const;
    QToolBar *toolBar() const { return m_toolbar; }
    QComboBox *fontNameBox() const { return m_fontName; }
    // The font box shows family (the font the new text is typed in).
    void showFontName(const QString &family);
    QComboBox *fontSizeBox() const { return m_fontSize; }

    // The toolbar's table button without the dialog: a table of rows x columns, width in
    // percent, with optional caption and colours ("" for none).
    void insertTable(int rows, int columns, int widthPercent, const QString &caption,
                     const QString &backgroundColour, const QString &borderColour);

signals:
    void loaded(bool ok);
    void modifiedChanged(bool on);

private:
    friend class TEditBridge;
    friend class TEditView;
    void buildToolbar();
    void runBridge(const QString &script, std::function<void(const QVariant &)> done = {}) const;
    void caretChanged(const QString &fontName, int fontSize);
    void contentChanged();
    void pageLoaded(bool ok);
    void pickColour(const QString &command);
    void insertLink();
    void insertTableFromDialog();
    void fontNameChosen(int index);
    void fontSizeChosen(int index);
    void showContextMenu(const QPoint &globalPos);

    QToolBar *m_toolbar = nullptr;
    QComboBox *m_fontName = nullptr;
    QComboBox *m_fontSize = nullptr;
    QWebEngineView *m_view = nullptr;
    TEditPage *m_page = nullptr;
    TEditBridge *m_bridge = nullptr;
    QPointer<QWidget> m_fromHandle;
    bool GetFont = false;   // true while the font boxes follow the caret: their changes are not echoed
    bool m_ready = false;
    bool m_modified = false;
    bool m_capturing = false;
    // Text typed into the view before its page could take it (a click into a window that
    // just opened); typed in once the page is ready.
    QString m_earlyKeys;
    void takeEarlyKeys();
    friend void GetScreenshotsPIC(TFrameHtmlEdit *, QWidget *);
};

// <program>Temp/Img/Brinmoor<yyyyMMddHHmmss>.jpg made from the picture file (BMP, JPEG and
// PNG converted to JPEG, other picture types copied as they are); "" on failure. A name
// already taken gets "-2", "-3", ... so no stored picture is ever replaced.
QString GetPicPath(const QString &file);
// "BMP", "JPEG", "GIF", "PCX", "PNG", "PSD", "RAS", "SGI", "TIFF" by the first two bytes,
// "ERR" for anything else, "错误" for an empty or unreadable file.
QString PictureType(const QString &file);
// The clipboard's picture stored as a JPEG under the picture name rule; "" when the
// clipboard holds text or no picture.
QString ClipbrdImage();
// Starts the capture program of the program folder and inserts the picture it writes at
// the editor's caret; returns at once. No screen or no program: the message "截图失败".
void GetScreenshotsPIC(TFrameHtmlEdit *editor, QWidget *window);
