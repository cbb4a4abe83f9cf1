// The compose window's life: creation, the host's interface, filling by mode, closing and
// event routing. Its widgets, menus, attachments, sending and address help: LetterPad*.cpp.
#include "plugins/letterpad/TFLetterPad.h"
#include "plugins/letterpad/LetterPadShared.h"

#include "Public/core/Globals.h"
#include "Public/gui/Fonts.h"
#include "Public/gui/WindowPlacement.h"
#include "Public/htmledit/HtmlEdit.h"
#include "Public/core/uQvunit.h"

#include <QCloseEvent>
#include <QDragMoveEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QStorageInfo>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

using namespace mt::compose;
using namespace letterpad;

namespace {

// Modes 1-5 wait for the reading pane's page at most this many 50 ms ticks (10 s).
constexpr int MaxWaitTicks = 200;

QString layoutIni() { return GetOptionDir() + QStringLiteral("layout.ini"); }

} // namespace

TFLetterPad::TFLetterPad(QWidget *parent) : TFBasefrom(parent)
{
    setObjectName(QStringLiteral("TFLetterPad"));
    SetFormTag(this, OpenFormCompose);
    setWindowFlags(Qt::Window);
    StayOnTopAtFirst(this, 1000);
    setAttribute(Qt::WA_DeleteOnClose);
    freeSpaceMB = [] { return DiskFreeMB(GetExePath()); };
    guarded("FormCreate", [&] {
        setFont(FormFont());
        buildUi();
        m_completion = CompletionList(LoadCompletionEntries());
        const QByteArray geo =
            QByteArray::fromBase64(ReadIniFile(layoutIni(), QStringLiteral("FLetterPad"), QStringLiteral("Geometry")).toLatin1());
        if (geo.isEmpty() || !restoreGeometry(geo))
            resize(900, 640);
        // Sender accounts.
        m_sendBox = GetSendBox(CurrentTreeAccount());
        m_font = m_sendBox.font;
        // The built-in default is an office font this machine may lack, and the browser
        // would put any font in its place: name one that is there and writes Chinese. A
        // font the account chose stays (the recipients may well have it).
        if (m_font.name == BodyFont().name)
            m_font.name = InstalledFontFamily(m_font.name);
        m_sendTag = m_sendBox.tag();
        m_sendCaption = m_sendBox.caption();
        m_send->setText(m_sendCaption);
        fillSenderMenu();
        if (m_sendTag > 0) {
            fillSignatureMenu();
            m_copies = GetSetccBcc(m_sendTag);
        }
    });
    updateCaption();

    QTimer::singleShot(10, this, [this] { TimerSetModeTimer(); });
    m_timerGetHtml = new QTimer(this);
    m_timerGetHtml->setInterval(50);
    connect(m_timerGetHtml, &QTimer::timeout, this, [this] { guarded("TimerGetHtmlTimer", [&] { TimerGetHtmlTimer(); }); });
    // The focus is placed at open only; later steps leave it in the field the user chose.
    if (QWidget *w = settledFocus())
        w->setFocus();
    m_timerInput = new QTimer(this);
    m_timerInput->setInterval(100);
    connect(m_timerInput, &QTimer::timeout, this, [this] { guarded("TimerSetInputMailTimer", [&] { TimerSetInputMailTimer(); }); });
    m_timerInput->start();
}

TFLetterPad::~TFLetterPad() = default;

void TFLetterPad::updateCaption()
{
    const QString subject = TrimText(m_subject->text());
    setWindowTitle((subject.isEmpty() ? T(528, "未命名") : subject) + QStringLiteral(" - ") + captionKind());
    m_subject->setToolTip(m_subject->text());
}

QString TFLetterPad::captionKind() const { return T(529, "写邮件"); }

QWidget *TFLetterPad::settledFocus() const { return m_subject; }

// ---- Interface ---------------------------------------------------------------------------------

void TFLetterPad::setMailMode(quint8 MailMode, const QString &MailID, QWidget *FromForm)
{
    guarded("setMailMode", [&] {
        m_mode = MailMode;
        m_draft.dataMGuid = MailID;
        m_disExFrom = FromForm;
        SetFormHint(this, MailID);
    });
}

void TFLetterPad::GetFastSend(const QString &Text, quint8 Flag)
{
    guarded("GetFastSend", [&] {
        m_fastMsgText = Text;
        m_isFastSend = Flag != 0;
    });
}

void TFLetterPad::SetToMail(const QString &Address)
{
    if (TrimText(Address).isEmpty())
        return;
    m_to->setText(Address + QLatin1Char(';'));
    m_to->setToolTip(m_to->text());
}

// ---- Start-up and filling ------------------------------------------------------------------------

void TFLetterPad::TimerSetModeTimer()
{
    m_timerGetHtml->start();
    guarded("TimerSetInputMailTimer 01", [&] {
        if (freeSpaceMB() > 500)
            return;
        m_bar->hide();
        const QString drive = QStorageInfo(GetExePath()).rootPath();
        auto *box = new QMessageBox(QMessageBox::Critical, T(536, "错误"),
                                    drive + T(534, "盘下可用空间不足请整理") + QLatin1Char('\n') + T(535, "无法发送新邮件！"),
                                    QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("FreeSpaceBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
}

void TFLetterPad::TimerGetHtmlTimer()
{
    // The reading pane hands the page over through CurrHtml; a page that never comes
    // leaves the quote out rather than the window empty for good.
    if (m_mode != Mnew && CurrHtml.isEmpty() && ++m_waitedTicks < MaxWaitTicks)
        return;
    m_timerGetHtml->stop();
    fill();
}

void TFLetterPad::fill()
{
    QString body;
    switch (m_mode) {
    case Mnew:
        body = ComposeBody(m_mode, m_font, {}, DefaultSignature(m_sendTag, m_mode), {}, {});
        break;
    case MDraft:
    case MtowEdit:
        body = CurrHtml;
        m_references = GetReferences(CurrMailID, true);
        break;
    default:
        // Only a window of its own (a reading window) steps aside; a docked form would
        // leave a hole in the window that holds it.
        if (m_disExFrom && m_disExFrom->isWindow())
            m_disExFrom->close();
        body = ComposeBody(m_mode, m_font, m_fastMsgText, DefaultSignature(m_sendTag, m_mode), GetMailtitle(CurrMailID), CurrHtml);
        if (m_mode == MReply || m_mode == MReplyAll) {
            m_reMailId = m_draft.dataMGuid;
            m_draft.reMailId = m_reMailId;
            m_references = GetReferences(CurrMailID, false);
        }
        break;
    }
    m_editFile = NewEditFile(body);
    if (!m_editFile.isEmpty())
        m_edit->loadFile(m_editFile);
    m_edit->showFontName(m_font.name);

    if (m_mode == Mnew) {
        for (const QString &path : TakeForwardAttachments())
            Addatta(path);
    } else {
        const TitleFields f = Gettitle(m_mode, GetmDB(m_draft.dataMGuid), m_sendCaption);
        if (f.set) {
            m_to->setText(f.to);
            m_cc->setText(f.cc);
            m_subject->setText(f.subject);
        }
        if (m_mode == MDraft || m_mode == MtowEdit || m_mode == MForward)
            for (const QString &path : CopyAtta(m_draft.dataMGuid))
                Addatta(path);
    }
    if (m_mode == Mnew || m_mode == MReply || m_mode == MReplyAll || m_mode == MForward) {
        if (!m_copies.cc.isEmpty())
            m_cc->setText(AddSetEmail(m_copies.cc, m_cc->text()));
        if (!m_copies.bcc.isEmpty()) {
            m_bcc->setText(AddSetEmail(m_copies.bcc, m_bcc->text()));
            // Addresses the user cannot see would go out unnoticed.
            setBccVisible(true);
        }
    }
    for (QLineEdit *e : {m_to, m_cc, m_bcc})
        e->setToolTip(e->text());
    afterFill();
    m_filled = true;
    if (!m_isFastSend)
        return;
    // The send reads the editor's document: it goes once the editor holds it, not before.
    if (m_edit->isReady() || m_editFile.isEmpty()) {
        const bool ready = m_edit->isReady();
        QTimer::singleShot(0, this, [this, ready] { TimerFastSendTimer(ready); });
    } else
        // Queued: the signal comes from inside a browser callback, and the send's own
        // requests to the browser are answered only after that callback has returned.
        connect(m_edit, &TFrameHtmlEdit::loaded, this, [this](bool ok) { TimerFastSendTimer(ok); },
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
}

void TFLetterPad::TimerFastSendTimer(bool editorReady)
{
    guarded("TimerFastSendTimer", [&] {
        if (editorReady)
            BarMailSendClick();
    });
    // A quick reply that did not go out shows its window with the text: nothing typed is
    // lost, and no hidden window stays behind.
    if (!m_closeSend) {
        show();
        raise();
        activateWindow();
    }
}

// ---- Closing -------------------------------------------------------------------------------------

void TFLetterPad::saveLayout()
{
    WriteIniFile(layoutIni(), QStringLiteral("FLetterPad"), QStringLiteral("Geometry"), QString::fromLatin1(saveGeometry().toBase64()));
}

void TFLetterPad::closeEvent(QCloseEvent *event)
{
    guarded("FormCloseQuery", [&] {
        if (!m_closeSend && (m_edit->modified() || m_isEmailEdit)) {
            const int answer = messageBox(this, QMessageBox::Question, T(532, "邮件关闭提示"), T(531, "是否保存邮件？"),
                                          QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel);
            // A failed save keeps the window: closing would lose the mail.
            if (answer == QMessageBox::Cancel || (answer == QMessageBox::Yes && !barSaveMailClick())) {
                event->ignore();
                return;
            }
        }
        if (isVisible())
            saveLayout();
        m_timerInput->stop();
        m_timerGetHtml->stop();
        event->accept();
    });
}

void TFLetterPad::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (m_popup->isVisible())
            m_popup->hide();
        else
            close();
        return;
    }
    TFBasefrom::keyPressEvent(event);
}

// ---- Event routing -------------------------------------------------------------------------------

bool TFLetterPad::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_attaList->viewport()) {
        if (event->type() == QEvent::Resize) {
            fitAttachmentStrip();
            return false;
        }
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto *e = static_cast<QDragMoveEvent *>(event);
            if (e->mimeData()->hasUrls()) {
                e->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            dropEvent(static_cast<QDropEvent *>(event));
            return true;
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return TFBasefrom::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    bool consumed = false;
    if (watched == m_popup)
        guarded("ListEmailKeyDown", [&] { consumed = popupKey(key); });
    else if (auto *field = qobject_cast<QLineEdit *>(watched))
        guarded("EmailAddrKeyDown", [&] { consumed = fieldKey(field, key); });
    return consumed || TFBasefrom::eventFilter(watched, event);
}
