/*
 * Builds one mail's print page and shows it in a web view that runs no scripts and loads only that
 * page. GetPrintMail reads the header block from the database, then starts a 100 ms timer that
 * polls CurrHtml until it holds the body or BodyWaitMs has passed. WritePage then writes header
 * plus body to a temp file, allows exactly that URL and loads it. The pageLoaded signal enables
 * Print and PDF. Printing goes either to a printer kept in m_printer until printFinished, or to a
 * PDF file through printToPdf.
 */
#include "plugins/workbench/TFMailPrint.h"

#include "Public/core/Globals.h"
#include "Public/gui/Prompts.h"
#include "Public/gui/WindowPlacement.h"
#include "Public/compose/MimeBuilder.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace workbench {

namespace {

// Separates the layout lines of the generated header and page.
const QString kCrLf = QStringLiteral("\r\n");

QString T(int key, const char *def) { return LangText(QStringLiteral("3001"), QString::number(key), QString::fromUtf8(def)); }

} // namespace

QString PrintDateText(const QDateTime &when)
{
    // An invalid date gives "", so the date line ends after its label.
    if (!when.isValid())
        return {};
    // Only a time of exactly 00:00:00.000 prints as the date alone; any other time goes through
    // DateTimeToText.
    if (when.time() == QTime(0, 0))
        return when.toString(QStringLiteral("yyyy-MM-dd"));
    return DateTimeToText(when);
}

QString PrintHeader(mt::db::Connection &conn, qint64 mailId, QString *subjectOut)
{
    // A non-positive id returns "" and leaves subjectOut untouched.
    if (mailId <= 0)
        return {};
    QString addresses;
    // Each table is split by mail id: shardTable names the table holding this id, and $1 binds the
    // id as a parameter.
    const mt::db::Result addr = conn.exec(QStringLiteral("SELECT \"FromMail\", \"ToMail\", \"CC\", \"BCC\" FROM %1 WHERE \"MailID\" = $1")
                                              .arg(mt::db::shardTable(QStringLiteral("mdfrom"), mailId)),
                                          {mailId});
    if (addr.rowCount() > 0) {
        // Labels are fixed headings; only the stored values are HTML-escaped, and an empty column
        // produces no line at all.
        static const struct { const char *column, *label; } lines[] = {
            {"FromMail", "<div>发件人: "}, {"ToMail", "<div>收件人: "}, {"CC", "<div>抄  送: "}, {"BCC", "<div>暗  送: "}};
        for (const auto &l : lines) {
            const QString v = addr.text(0, QString::fromLatin1(l.column));
            if (!v.isEmpty())
                addresses += QString::fromUtf8(l.label) + v.toHtmlEscaped() + QStringLiteral("</div>") + kCrLf;
        }
    }
    QString subjectLine, dateLine;
    const mt::db::Result mail = conn.exec(QStringLiteral("SELECT \"MSubject\", \"SendDate\" FROM %1 WHERE \"MailID\" = $1")
                                              .arg(mt::db::shardTable(QStringLiteral("mail"), mailId)),
                                          {mailId});
    // With no mail row, the subject and date lines stay empty and subjectOut keeps its value.
    if (mail.rowCount() > 0) {
        const QString subject = mail.text(0, QStringLiteral("MSubject"));
        if (subjectOut)
            *subjectOut = subject;
        subjectLine = QStringLiteral("<div><strong>") + subject.toHtmlEscaped() + QStringLiteral("</strong></div>") + kCrLf;
        // A NULL SendDate becomes an invalid QDateTime, which PrintDateText turns into "".
        const QDateTime sent = mail.isNull(0, QStringLiteral("SendDate")) ? QDateTime() : mail.toDateTime(0, QStringLiteral("SendDate"));
        dateLine = QStringLiteral("<div>发送时间: ") + PrintDateText(sent) + QStringLiteral("</div>") + kCrLf;
    }
    QString items;
    const mt::db::Result atta = conn.exec(QStringLiteral("SELECT \"DispFileName\", \"FileSize\" FROM %1 WHERE \"MailID\" = $1 ORDER BY \"AttaID\"")
                                              .arg(mt::db::shardTable(QStringLiteral("matta"), mailId)),
                                          {mailId});
    // Attachments follow AttaID order, and unnamed ones are skipped; each item reads name(size)
    // followed by spacing.
    for (int i = 0; i < atta.rowCount(); ++i) {
        const QString name = atta.text(i, QStringLiteral("DispFileName"));
        if (name.isEmpty())
            continue;
        items += name.toHtmlEscaped() + QLatin1Char('(') + SizeToStr(atta.toInt(i, QStringLiteral("FileSize"))) + QStringLiteral(") &nbsp  ");
    }
    // No named attachment means no attachment line.
    const QString attaLine = items.isEmpty() ? QString() : QStringLiteral("<div>附   件:  ") + items + QStringLiteral("</div>");
    // The order is subject, addresses, date, attachments.
    return subjectLine + addresses + dateLine + attaLine;
}

QByteArray PrintPage(const QString &header, const QString &bodyHtml)
{
    const QString hr = QStringLiteral("<div><hr style=\"height:1px;border:0;border-top:1px solid #c0c0c0\"></div>");
    const QString page = QStringLiteral("<html><head>") + kCrLf
        + QStringLiteral("<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"> ") + kCrLf
        + QStringLiteral("<style type=\"text/css\">") + kCrLf + QStringLiteral("body {border-width:0;margin:0}") + kCrLf
        + QStringLiteral("img {border:0;margin:0;padding:0}") + kCrLf + QStringLiteral("</style>") + kCrLf
        + QStringLiteral("<base target=\"_blank\" />") + kCrLf + QStringLiteral("</head><body>") + kCrLf + hr + kCrLf + header + kCrLf
        + hr + QStringLiteral("<br>") + bodyHtml + kCrLf + QStringLiteral("</body></html>");
    return QByteArray("\xEF\xBB\xBF") + page.toUtf8();
}

} // namespace workbench

namespace {

// Our page only: no windows, no navigation away from it.
class PrintPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;
    // The only URL the main frame may load; WritePage sets it before calling setUrl.
    QUrl allowed;

protected:
    // Returning null refuses every new window, including the _blank links.
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        // Only the main frame may navigate, only to exactly allowed, and not by a link click or
        // form submit; any subframe request returns false, so frames inside the body do not load.
        return isMainFrame && url == allowed && type != NavigationTypeLinkClicked && type != NavigationTypeFormSubmitted;
    }
};

} // namespace

TFMailPrint::TFMailPrint(QWidget *parent) : TFBasefrom(parent)
{
    setObjectName(QStringLiteral("TFMailPrint"));
    setWindowTitle(workbench::T(400, "邮件打印"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(4, 4, 4, 4);
    auto *tools = new QHBoxLayout;
    m_print = new QPushButton(workbench::T(401, "打印"), this);
    m_print->setObjectName(QStringLiteral("BtnPrint"));
    m_print->setShortcut(QKeySequence::Print);
    m_print->setToolTip(QStringLiteral("打印 (Ctrl+P)"));
    m_pdf = new QPushButton(QStringLiteral("另存为PDF"), this);
    m_pdf->setObjectName(QStringLiteral("BtnPdf"));
    tools->addWidget(m_print);
    tools->addWidget(m_pdf);
    tools->addStretch(1);
    lay->addLayout(tools);

    m_view = new QWebEngineView(this);
    m_view->setObjectName(QStringLiteral("PrintView"));
    ReserveBrowserSurface(m_view);
    auto *page = new PrintPage(m_view);
    m_view->setPage(page);
    QWebEngineSettings *s = page->settings();
    // Scripts, script-opened windows and plugins are all off for the mail content.
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    lay->addWidget(m_view, 1);

    connect(m_print, &QPushButton::clicked, this, &TFMailPrint::BtnPrintClick);
    connect(m_pdf, &QPushButton::clicked, this, &TFMailPrint::BtnPdfClick);
    connect(m_view, &QWebEngineView::loadFinished, this, &TFMailPrint::pageLoaded);
    connect(page, &QWebEnginePage::pdfPrintingFinished, this, &TFMailPrint::pdfWritten);
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &TFMailPrint::Timer1Timer);
    // Both buttons stay disabled until the first load finishes; the lambda enables them whatever
    // ok says.
    m_print->setEnabled(false);
    m_pdf->setEnabled(false);
    connect(this, &TFMailPrint::pageLoaded, this, [this](bool) {
        m_print->setEnabled(true);
        m_pdf->setEnabled(true);
    });
    resize(820, 640);
}

// Members are destroyed before QWidget deletes its children, so m_printer would go before the
// view. Deleting the view here first stops a running job while its printer still exists.
TFMailPrint::~TFMailPrint()
{
    // A job still printing needs its printer until the view stops it.
    if (m_printer)
        delete m_view;
}

QString TFMailPrint::PagePath() const
{
    // Every mail uses the same file, so a later page overwrites an earlier one.
    return AttaPathTemp() + QStringLiteral("print.html");
}

void TFMailPrint::GetPrintMail(const QString &MailID)
{
    try {
        bool ok = false;
        const qint64 id = TrimText(MailID).toLongLong(&ok);
        // A bad or non-positive id returns before the timer starts, so no page is written or
        // shown.
        if (!ok || id <= 0)
            return;
        QString subject;
        mt::db::Connection conn;
        m_header = workbench::PrintHeader(conn, id, &subject);
        conn.release();
        // BtnPdfClick later takes the text after the first colon as the suggested file name.
        setWindowTitle(QStringLiteral("邮件打印:") + subject);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFMailPrint.GetPrintMail --") + QString::fromUtf8(e.what()));
    }
    // The page shows what was built, also after a failure.
    m_waitedMs = 0;
    m_timer.start();
}

void TFMailPrint::Timer1Timer()
{
    try {
        // Each tick adds the interval: at 100 ms and BodyWaitMs 5000, the body gets 50 ticks.
        m_waitedMs += m_timer.interval();
        if (CurrHtml.isEmpty() && m_waitedMs < BodyWaitMs)
            return;
        m_timer.stop();
        // A mail without a body page never gets one: its header prints alone.
        if (CurrHtml.isEmpty())
            wLog(QStringLiteral("TFMailPrint.Timer1Timer --no page of the mail after %1 ms; the header prints alone").arg(BodyWaitMs));
        // An empty CurrHtml here means the page carries the header alone.
        WritePage(CurrHtml);
    } catch (const std::exception &e) {
        // Stopping the timer keeps a failed write from being retried every 100 ms.
        m_timer.stop();
        wLog(QStringLiteral("TFMailPrint.Timer1Timer --") + QString::fromUtf8(e.what()));
    }
}

void TFMailPrint::WritePage(const QString &bodyHtml)
{
    const QString path = PagePath();
    QString error;
    // The file is written atomically so the view never loads half of it; a failure throws into
    // Timer1Timer's catch.
    if (!mt::compose::WriteFileAtomically(path, workbench::PrintPage(m_header, bodyHtml), &error))
        throw std::runtime_error(error.toStdString());
    emit pageWritten(path);
    const QUrl url = QUrl::fromLocalFile(path);
    // allowed has to be set before setUrl, or acceptNavigationRequest refuses the load.
    static_cast<PrintPage *>(m_view->page())->allowed = url;
    m_view->setUrl(url);
}

void TFMailPrint::BtnPrintClick()
{
    try {
        // Only one job runs at a time; the click is ignored while m_printer is held.
        if (m_printer)
            return;  // the last job still prints
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        QPrintDialog dialog(printer.get(), this);
        dialog.setWindowTitle(workbench::T(401, "打印"));
        if (dialog.exec() != QDialog::Accepted)
            return;
        // When the dialog chose PDF output with a file name, the page goes to that file with the
        // dialog's page layout, and the local printer is freed on return.
        if (printer->outputFormat() == QPrinter::PdfFormat && !printer->outputFileName().isEmpty()) {
            m_view->page()->printToPdf(printer->outputFileName(), printer->pageLayout());
            return;
        }
        m_print->setEnabled(false);
        m_printer = std::move(printer);
        // The single-shot connection attaches one handler per job; it re-enables Print, frees the
        // printer and warns on failure.
        connect(m_view, &QWebEngineView::printFinished, this, [this](bool ok) {
            m_print->setEnabled(true);
            m_printer.reset();
            if (!ok)
                QMessageBox::warning(this, workbench::T(401, "打印"), QStringLiteral("打印失败。"));
        }, Qt::SingleShotConnection);
        // print() runs asynchronously, which is why the printer is kept in m_printer rather than
        // on the stack.
        m_view->print(m_printer.get());
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFMailPrint.BtnPrintClick --") + QString::fromUtf8(e.what()));
    }
}

void TFMailPrint::PrintToPdf(const QString &filePath)
{
    // Uses the default page layout; completion arrives through pdfPrintingFinished, forwarded as
    // pdfWritten.
    m_view->page()->printToPdf(filePath);
}

void TFMailPrint::BtnPdfClick()
{
    QFileDialog dialog(this, QStringLiteral("另存为PDF"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(QStringLiteral("PDF (*.pdf)"));
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    dialog.setDirectory(mt::gui::DocumentsFolder());
    // The title "邮件打印:Report" suggests "Report.pdf"; section keeps everything after the first
    // colon, and ValidFileName replaces unusable characters with "_".
    dialog.selectFile(ValidFileName(windowTitle().section(QLatin1Char(':'), 1), QStringLiteral("_")) + QStringLiteral(".pdf"));
    // Cancelling or choosing no file writes nothing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    PrintToPdf(dialog.selectedFiles().constFirst());
}
