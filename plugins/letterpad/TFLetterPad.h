#pragma once
// The compose window: sender, recipients, subject, the HTML editor and the attachment
// list, filled by mode (new, reply, reply all, draft, forward, edit as new), saved as a
// draft and handed to the host for sending.
#include "Public/gui/TFBasefrom.h"
#include "Public/frame/uHotIntf.h"
#include "Public/compose/AddressFields.h"
#include "plugins/letterpad/ComposeFill.h"
#include "plugins/letterpad/DraftSave.h"

#include <QPointer>
#include <QStringList>
#include <functional>

class QAction;
class QActionGroup;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QSplitter;
class QTimer;
class QToolBar;
class QToolButton;
class TFrameHtmlEdit;

class TFLetterPad : public TFBasefrom, public INewMail
{
    Q_OBJECT
    Q_INTERFACES(INewMail)
public:
    Q_INVOKABLE explicit TFLetterPad(QWidget *parent = nullptr);
    ~TFLetterPad() override;

    // INewMail
    void setMailMode(quint8 MailMode, const QString &MailID, QWidget *FromForm) override;
    void GetFastSend(const QString &Text, quint8 Flag) override;
    void SetToMail(const QString &Address) override;

    // Adds one attachment file; false when its name is listed already or it is missing.
    bool Addatta(const QString &path);
    QStringList attachments() const;
    // The "保存" and "发送" buttons. Save: true when the mail was filed.
    virtual bool barSaveMailClick();
    virtual void BarMailSendClick();
    // The address check before sending; false after a warning box.
    bool GetChkEMail();
    // Picks the sender account with this id (the "Send" menu).
    void GetSendSelectBox(int userId);

    bool filled() const { return m_filled; }
    bool isEmailEdit() const { return m_isEmailEdit; }
    int senderTag() const { return m_sendTag; }
    QString senderCaption() const { return m_sendCaption; }
    QString defaultCc() const { return m_copies.cc; }
    QString defaultBcc() const { return m_copies.bcc; }
    const mt::compose::DraftState &draftState() const { return m_draft; }
    TFrameHtmlEdit *editor() const { return m_edit; }
    QString editFile() const { return m_editFile; }
    // Free space of the program folder in MB; replaceable before the window's first timer.
    std::function<qint64()> freeSpaceMB;

protected:
    // A toolbar action with its object name, theme icon and the caption of key.
    QAction *AddBarAction(QToolBar *bar, const char *name, const char *theme, int key, const char *def,
                          std::function<void()> slot);
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    // Hooks of the group window: the caption's kind text, the field that takes the focus
    // once the window has settled, and a step after the window was filled.
    virtual QString captionKind() const;
    virtual QWidget *settledFocus() const;
    virtual void afterFill() {}

    void buildUi();
    void buildOptionsMenu();
    void fillSenderMenu();
    void fillSignatureMenu();
    void TimerSetModeTimer();
    void TimerGetHtmlTimer();
    void fill();
    // The quick reply's send once the editor is ready (or could not load).
    void TimerFastSendTimer(bool editorReady);
    void updateCaption();
    void updateStrip();
    void updateAttachmentPanel();
    void fitAttachmentStrip();
    void setBccVisible(bool on);
    // The address buttons: the chooser with the fields' addresses, written back on OK.
    void ToMailsBtnClick();
    void openAttachments();
    void deleteAttachments();
    void copyAttachmentNames();
    void addAttachmentsFromDialog();
    void insertSignature(int sid);
    // The template menu: every stored template; choosing one puts its body in at the caret.
    void fillTemplateMenu();
    void insertTemplate(const QString &mtGuid);
    mt::compose::ComposedMail collect();
    bool saveMail(bool forSend);
    void saveLayout();
    // Address completion.
    void completionStep(QLineEdit *field);
    void DisplayEmailAuto(const QString &fragment);
    void SetTextToTcxEditTex(const QString &entry);
    void TimerSetInputMailTimer();
    bool fieldKey(QLineEdit *field, QKeyEvent *event);
    bool popupKey(QKeyEvent *event);

    // State.
    quint8 m_mode = mt::compose::Mnew;
    QPointer<QWidget> m_disExFrom;
    QString m_fastMsgText;
    bool m_isFastSend = false;
    bool m_isEmailEdit = false;
    bool m_filled = false;
    bool m_closeSend = false;
    bool m_sending = false;
    int m_waitedTicks = 0;
    QString m_reMailId, m_references, m_editFile;
    mt::compose::BodyFont m_font;
    mt::compose::DefaultCopies m_copies;
    mt::compose::SendBox m_sendBox;
    int m_sendTag = -1;
    QString m_sendCaption;
    mt::compose::DraftState m_draft;
    mt::compose::CompletionList m_completion;
    QPointer<QLineEdit> m_aedt;
    QString m_fsubEmail;

    // Widgets.
    QToolBar *m_bar = nullptr;
    QToolBar *m_senderBar = nullptr;
    QToolButton *m_send = nullptr;
    QMenu *m_sendMenu = nullptr;
    QToolButton *m_signButton = nullptr;
    QMenu *m_signMenu = nullptr;
    QToolButton *m_templateButton = nullptr;
    QMenu *m_templateMenu = nullptr;
    QToolButton *m_optionsButton = nullptr;
    QMenu *m_options = nullptr;
    QAction *m_actBcc = nullptr, *m_actReceipt = nullptr, *m_actTracking = nullptr;
    QAction *m_priHigh = nullptr, *m_priNormal = nullptr, *m_priLow = nullptr;
    QLineEdit *m_to = nullptr, *m_cc = nullptr, *m_bcc = nullptr, *m_subject = nullptr;
    QPushButton *m_bccButton = nullptr;
    QWidget *m_bccRow[2] = {nullptr, nullptr};
    QLabel *m_strip = nullptr;
    QSplitter *m_split = nullptr;
    TFrameHtmlEdit *m_edit = nullptr;
    QListWidget *m_attaList = nullptr;
    QListWidget *m_popup = nullptr;
    QTimer *m_timerGetHtml = nullptr;
    QTimer *m_timerInput = nullptr;
};
