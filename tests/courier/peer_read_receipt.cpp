// The read-receipt service against the aiosmtpd peer: the receipt that arrives, the flag
// it clears, and requests that must not reach the network.
#include "plugins/courier/TReadReceiptTo.h"
#include "tests/courier/CourierFixture.h"

#include <QRegularExpression>

using namespace mt::test;
using namespace mt::test::courier;

namespace {

// Adds received mails with a pending read-receipt flag and reads that flag back.
class ReadReceipt : public CourierEnv
{
protected:
    // Rows go to shard maction(id % 10), so 81 and 91 both land in maction1. mrepi = 1 marks a
    // receipt as pending.
    void addReceivedMail(int id, int account) const
    {
        db().exec(QString("INSERT INTO maction%1 (\"MailID\", \"MStatus\", \"MPopID\", mrepi) VALUES (%2, 0, %3, 1)")
                      .arg(id % 10).arg(id).arg(account));
    }
    QString mrepi(int id) const
    {
        // Reads from the same shard and returns the flag as text, "0" or "1".
        return db().scalar(QString("SELECT mrepi FROM maction%1 WHERE \"MailID\" = %2").arg(id % 10).arg(id));
    }
};

// The decoded body of a single-part message with base64 content.
QString decodedBody(const QByteArray &message)
{
    // The body starts 4 bytes past the first empty line, that is, the first CRLF CRLF.
    const qsizetype at = message.indexOf("\r\n\r\n");
    return QString::fromUtf8(QByteArray::fromBase64(message.mid(at + 4)));
}

} // namespace

TEST_F(ReadReceipt, ReceiptArrivesAndClearsTheFlagOfThatMailOnly)
{
    SmtpPeer peer(withLogin({SmtpPeer::Mode::StartTls}));
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    mt::mail::setExtraCaFile(peer.caFile());
    addAccount({PopAccount, false, 1, false}, peer);
    addReceivedMail(81, PopAccount);
    // Both mails share one shard, so clearing the flag of 81 must not touch 91.
    addReceivedMail(91, PopAccount);

    TReadReceiptTo service;
    // popid and mid are JSON strings here. The second request gives them as numbers.
    ASSERT_TRUE(service.SendReadReceiptTo(R"({"to":"Boss <boss@example.test>","subject":"Q3 report","popid":"7","mid":"81"})"));
    ASSERT_TRUE(peer.waitForMessages(1));
    const SmtpPeer::Message m = peer.messages().first();
    // The receipt went out only after STARTTLS had taken effect.
    EXPECT_TRUE(m.tls);
    EXPECT_EQ(m.mailFrom, "sender@example.test");
    EXPECT_EQ(m.rcptTos, QStringList{"boss@example.test"});
    EXPECT_TRUE(m.data.contains("\r\nSubject: Read: Q3 report\r\n")) << m.data.constData();
    EXPECT_TRUE(m.data.contains("\r\nX-Mailer: TarvoVelmora\r\n"));
    EXPECT_TRUE(m.data.contains("Content-Transfer-Encoding: base64"));
    // From may be the first header line or a later one.
    EXPECT_TRUE(m.data.startsWith("From: sender@example.test\r\n") || m.data.contains("\r\nFrom: sender@example.test\r\n"));
    const QString body = decodedBody(m.data);
    EXPECT_TRUE(body.contains(" The original subject is:  Q3 report\r\n")) << body.toStdString();
    EXPECT_TRUE(body.contains(" 这是邮件回执，收件人: sender@example.test\r\n"));
    EXPECT_EQ(mrepi(81), "0");
    EXPECT_EQ(mrepi(91), "1");

    // A subject is text, never markup, and never a second header line.
    ASSERT_TRUE(service.SendReadReceiptTo(R"({"to":"boss@example.test","subject":"<b>x</b>\r\nBcc: evil@example.test","popid":7,"mid":91})"));
    ASSERT_TRUE(peer.waitForMessages(2));
    const SmtpPeer::Message second = peer.messages().last();
    EXPECT_EQ(second.rcptTos, QStringList{"boss@example.test"});
    EXPECT_FALSE(second.data.contains("\r\nBcc:"));
    EXPECT_TRUE(decodedBody(second.data).contains("&lt;b&gt;x&lt;/b&gt;"));
    EXPECT_EQ(mrepi(91), "0") << "ids given as JSON numbers";
}

TEST(ReceiptBody, TheFixedLinesInOrderWithTheirBlanks)
{
    const QDateTime at(QDate(2026, 12, 14), QTime(9, 30, 5));
    // The text ends with CRLF, so the split leaves a final empty string. "&" becomes "&amp;" and
    // the time prints as yyyy-MM-dd HH:mm:ss.
    const QStringList lines = mt::courier::ReceiptHtml("a@x.test", "Q3 & more", at).split("\r\n");
    const QStringList expected{
        " <html> ", " <head> ", " <meta charset=\"UTF-8\"> ", " <title></title> ", " </head> ", " <body> ",
        " This is a receipt for the mail you sent to:  a@x.test", " <br> ", " The original subject is:  Q3 &amp; more",
        " <br> ",
        " This receipt verifies that the message has been displayed on the recipient's computer at  2026-12-14 09:30:05",
        " <br><br><br> ", " 这是邮件回执，收件人: a@x.test", " <br> ", " 原邮件主题:  Q3 &amp; more", " <br> ",
        " 此回执表明收件人的电脑上曾显示过此邮件，显示时间:  2026-12-14 09:30:05", " </body> ", " </html> ", ""};
    EXPECT_EQ(lines, expected);
}

TEST_F(ReadReceipt, RefusedRequestsSendNothingAndKeepTheFlag)
{
    // This peer answers the message data with 554, so only the last row of the table reaches it.
    SmtpPeer peer(withLogin({SmtpPeer::Mode::Plain, {}, {}, false, false, "554 5.7.1 no receipts here"}));
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    addAccount({}, peer);
    addReceivedMail(81, PopAccount);
    TReadReceiptTo service;
    // connects tells whether a session with the peer should open. Four rows are refused before any
    // connection: an unknown account, a mid with SQL text, a popid with ";", and input that is not
    // JSON.
    const struct { const char *name; const char *json; bool connects; } table[] = {
        {"unknown account", R"({"to":"b@example.test","subject":"s","popid":"12","mid":"81"})", false},
        {"mid not a number", R"({"to":"b@example.test","subject":"s","popid":"7","mid":"81 OR 1=1"})", false},
        {"popid not a number", R"({"to":"b@example.test","subject":"s","popid":"7;","mid":"81"})", false},
        {"not JSON", "to=b@example.test", false},
        {"server refuses the data", R"({"to":"b@example.test","subject":"s","popid":"7","mid":"81"})", true},
    };
    for (const auto &row : table) {
        // Sessions are counted before each row and compared after it, so one row's connection
        // cannot count for another row.
        const int before = peer.sessions();
        EXPECT_FALSE(service.SendReadReceiptTo(QString::fromUtf8(row.json))) << row.name;
        EXPECT_EQ(peer.sessions() > before, row.connects) << row.name;
        // The flag stays at 1 in every row, the server's refusal included.
        EXPECT_EQ(mrepi(81), "1") << row.name;
    }
    // A refused request is written to the monthly log under this prefix.
    EXPECT_TRUE(readFile(MonthlyLogPath()).contains("TReadReceiptTo.SendReadReceiptTo -- "));
}
