// The print window over a stored mail: the page file byte for byte, the page waiting for
// the reading pane's HTML (and giving up on a mail that never gets one), and the PDF the
// browser prints from it.
#include "Public/core/Globals.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "plugins/workbench/TFMailPrint.h"
#include "tests/support/ProgramDb.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Shots.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using namespace mt::test;

namespace {

// Mail 4521 puts markup, '&' and '"' into its subject and addresses, and has a CC and four
// attachment rows. Mail 4531 has a time of day, no CC and no attachments.
struct MailPrintTest : PooledProgramDbTest
{
    void SetUp() override
    {
        PooledProgramDbTest::SetUp();
        if (HasFatalFailure())
            return;
        db->exec(QStringLiteral(R"(
            INSERT INTO mail1 ("MailID", "MSubject", "SendDate", "RecpopID") VALUES
              (4521, 'Q3 <script>alert(1)</script> & 报价', '2026-03-05 00:00:00', 7),
              (4531, '无附件', '2026-03-05 09:08:07', 7);
            INSERT INTO mdfrom1 ("MailID", "FromMail", "ToMail", "CC", "BCC") VALUES
              (4521, '王经理 <wang@example.com>', 'a@x.com, "B & Co" <b@y.com>', 'c@z.com', ''),
              (4531, 'x@y.z', 'me@example.com', '', '');
            INSERT INTO matta1 ("MailID", "AttaGuid", "FileType", "FileName", "FileSize", "DispFileName") VALUES
              (4521, 'mhtml', 1, NULL, 0, NULL),
              (4521, 'G1', 4, '合同.pdf', 1536, '合同.pdf'),
              (4521, 'G2', 4, 'a<b>.txt', 100, 'a<b>.txt'),
              (4521, 'G3', 3, 'big.png', 2097152, 'big.png'))"));
        // CurrHtml is the shared value the form reads as the reading pane's HTML. It is cleared in
        // both SetUp and TearDown so one test's body cannot reach the next test.
        CurrHtml.clear();
    }
    void TearDown() override
    {
        CurrHtml.clear();
        PooledProgramDbTest::TearDown();
    }
    // The form writes its page to this path inside the program directory.
    QString PageFile() const { return programDir.path() + "/Temp/display/print.html"; }
};

// Runs the external pdftotext tool with UTF-8 output to stdout. On timeout or a nonzero exit it
// returns a marker string that carries stderr, so the contains checks fail and print the reason.
QString PdfText(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(mt::test::scaledMs(30000)) || p.exitCode() != 0)
        return QStringLiteral("<pdftotext failed: %1>").arg(QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

TEST_F(MailPrintTest, PageFileIsOursWithEveryValueEscaped)
{
    TFMailPrint form;
    form.show();
    form.GetPrintMail(QStringLiteral("4521"));
    // The window title holds the subject exactly as stored, unescaped, unlike the page.
    EXPECT_EQ(form.windowTitle(), "邮件打印:Q3 <script>alert(1)</script> & 报价");
    // Nothing is written while the reading pane has not given the mail's HTML.
    QSignalSpy written(&form, &TFMailPrint::pageWritten);
    // During 400 ms with CurrHtml empty, no signal and no file together show that the form waits
    // for the HTML.
    pumpFor(400);
    EXPECT_EQ(written.count(), 0);
    EXPECT_FALSE(QFile::exists(PageFile()));
    // Only the shared value is set; the form has to notice it without any further call, within 5
    // s.
    CurrHtml = QStringLiteral("<p>尊敬的客户</p>");
    ASSERT_TRUE(pumpUntil([&] { return written.count() == 1; }, 5000));
    EXPECT_EQ(written.first().first().toString(), PageFile());

    // The expected page has a UTF-8 BOM, CRLF line ends and every value escaped (< > & "). A
    // midnight send time shows as the date alone. Sizes are 1536 → "1.5 K", 100 → "1 K" and
    // 2097152 → "2 M". The 'mhtml' row (type 1, no name) is left out. The body follows the second
    // rule.
    const QByteArray golden =
        "\xEF\xBB\xBF<html><head>\r\n"
        "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"> \r\n"
        "<style type=\"text/css\">\r\nbody {border-width:0;margin:0}\r\nimg {border:0;margin:0;padding:0}\r\n</style>\r\n"
        "<base target=\"_blank\" />\r\n</head><body>\r\n"
        "<div><hr style=\"height:1px;border:0;border-top:1px solid #c0c0c0\"></div>\r\n"
        "<div><strong>Q3 &lt;script&gt;alert(1)&lt;/script&gt; &amp; 报价</strong></div>\r\n"
        "<div>发件人: 王经理 &lt;wang@example.com&gt;</div>\r\n"
        "<div>收件人: a@x.com, &quot;B &amp; Co&quot; &lt;b@y.com&gt;</div>\r\n"
        "<div>抄  送: c@z.com</div>\r\n"
        "<div>发送时间: 2026-03-05</div>\r\n"
        "<div>附   件:  合同.pdf(1.5 K) &nbsp  a&lt;b&gt;.txt(1 K) &nbsp  big.png(2 M) &nbsp  </div>\r\n"
        "<div><hr style=\"height:1px;border:0;border-top:1px solid #c0c0c0\"></div><br><p>尊敬的客户</p>\r\n"
        "</body></html>";
    EXPECT_EQ(readFile(PageFile()), golden);

    // A mail without copies and attachments has no such lines; a time of day is shown.
    mt::db::Connection conn;
    // PrintHeader alone returns only the header divs, without the rules around them. For 4531 it
    // has no CC or attachment line, and the full timestamp because the time is not midnight.
    EXPECT_EQ(workbench::PrintHeader(conn, 4531),
              "<div><strong>无附件</strong></div>\r\n<div>发件人: x@y.z</div>\r\n<div>收件人: me@example.com</div>\r\n"
              "<div>发送时间: 2026-03-05 09:08:07</div>\r\n");
}

TEST_F(MailPrintTest, PrintsToPdfAndAMailWithoutAPageGetsItsHeader)
{
    struct Case
    {
        const char *name;
        QString body;
        QString mailId;
        QStringList expected;
    };
    // The second case leaves CurrHtml empty, so the form has to stop waiting and print only the
    // header.
    const std::vector<Case> cases = {
        {"with its page", QStringLiteral("<p>正文第一段 body-marker</p>"), QStringLiteral("4521"),
         {"Q3 <script>alert(1)</script> & 报价", "发件人:", "body-marker", "合同.pdf"}},
        {"header alone after the wait", QString(), QStringLiteral("4531"), {"无附件", "发件人:", "x@y.z"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CurrHtml = c.body;
        TFMailPrint form;
        // A 500 ms wait keeps the header-only case short.
        form.BodyWaitMs = 500;
        form.show();
        // The spy is in place before GetPrintMail, so a pageLoaded emitted during that call is
        // still counted.
        QSignalSpy loaded(&form, &TFMailPrint::pageLoaded);
        form.GetPrintMail(c.mailId);
        ASSERT_TRUE(pumpUntil([&] { return loaded.count() > 0; }, 30000));
        // pageLoaded's first argument is the load result; pdfWritten's second argument, checked
        // below, is the write result.
        EXPECT_TRUE(loaded.first().first().toBool());
        if (c.body.isEmpty())
            SaveShot(&form, "mail_print");
        const QString pdf = programDir.path() + "/out.pdf";
        // The PDF from the previous case is removed first, so PdfText cannot read a stale file.
        QFile::remove(pdf);
        QSignalSpy done(&form, &TFMailPrint::pdfWritten);
        form.PrintToPdf(pdf);
        ASSERT_TRUE(pumpUntil([&] { return done.count() > 0; }, 30000));
        EXPECT_TRUE(done.first().at(1).toBool());
        const QString text = PdfText(pdf);
        // The PDF holds the subject unescaped, because it is rendered from the escaped page.
        for (const QString &e : c.expected)
            EXPECT_TRUE(text.contains(e)) << e.toStdString() << "\n" << text.toStdString();
        if (!c.body.isEmpty())
            SaveShot(&form, "mail_print_body");
    }
}
