#pragma once
// Printing one mail: a page of our own (header block, then the mail's HTML as the reading
// pane shows it) written to Temp/display/print.html and shown in a browser that runs no
// scripts, opens no windows and follows no links; printed through the print dialog or
// saved as PDF.
#include "Public/gui/TFBasefrom.h"
#include "Public/frame/uHotIntf.h"

#include <QTimer>
#include <memory>

class QPrinter;

class QPushButton;
class QWebEngineView;

namespace mt::db { class Connection; }

namespace workbench {

// "yyyy-MM-dd HH:mm:ss", without the time at exactly midnight.
QString PrintDateText(const QDateTime &when);
// The header block of a mail (subject, From, To, CC, BCC, date, attachments), every value
// HTML-escaped; subject gets the mail's subject ("" when the mail is not stored).
QString PrintHeader(mt::db::Connection &conn, qint64 mailId, QString *subject = nullptr);
// The whole page: UTF-8 with a byte-order mark, CR LF where the layout has line breaks.
QByteArray PrintPage(const QString &header, const QString &bodyHtml);

} // namespace workbench

class TFMailPrint : public TFBasefrom, public IMailPrint
{
    Q_OBJECT
    Q_INTERFACES(IMailPrint)
public:
    Q_INVOKABLE explicit TFMailPrint(QWidget *parent = nullptr);
    ~TFMailPrint() override;

    // Builds the header block and the caption, then waits for the reading pane's HTML.
    void GetPrintMail(const QString &MailID) override;

    // How long the page waits for the mail's HTML before it shows the header alone.
    int BodyWaitMs = 5000;
    QString Header() const { return m_header; }
    QString PagePath() const;
    QWebEngineView *View() const { return m_view; }

    // The print button: the print dialog, then the printer or a PDF file.
    void BtnPrintClick();
    // Writes the shown page as PDF; pdfWritten tells how it ended.
    void PrintToPdf(const QString &filePath);

signals:
    void pageWritten(const QString &path);
    void pageLoaded(bool ok);
    void pdfWritten(const QString &path, bool ok);

private:
    void Timer1Timer();
    void WritePage(const QString &bodyHtml);
    void BtnPdfClick();

    QWebEngineView *m_view = nullptr;
    QPushButton *m_print = nullptr, *m_pdf = nullptr;
    // The page prints asynchronously: the printer lives until printFinished.
    std::unique_ptr<QPrinter> m_printer;
    QTimer m_timer;
    qint64 m_waitedMs = 0;
    QString m_header;
};
