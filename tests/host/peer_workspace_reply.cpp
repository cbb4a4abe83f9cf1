// Replying from the workspace, in the real Host: a fresh program folder and database holding
// one received mail, the SMTP peer on loopback, the Host offscreen. Reply, reply all and
// forward on the toolbar each open a compose window while the workspace keeps its tree,
// list and pane; a quick reply typed into the reading pane goes out to the peer, is filed
// as sent, and leaves no window behind. The test only reads the Host's state file and
// tells it, through its control file, where to click and what to type.
#include "Public/store/StoreMail.h"
#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "tests/store/StoreFixture.h"
#include "tests/support/HostRun.h"
#include "tests/support/Peers.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>

using mt::test::HostRun;
using mt::test::ProgramFolder;
using mt::test::SmtpPeer;
using mt::test::TestDb;

namespace {

const QString kSubject = QStringLiteral("下周的报价");

QByteArray Received()
{
    const QByteArray subject = "=?UTF-8?B?" + kSubject.toUtf8().toBase64() + "?=";
    const QByteArray body = QStringLiteral("<html><body><p>请确认报价 quote-body</p></body></html>").toUtf8().toBase64();
    return "From: =?UTF-8?B?" + QStringLiteral("王经理").toUtf8().toBase64() + "?= <wang@example.com>\r\n"
           "To: me@pop.example, li@example.com\r\n"
           "Cc: zhao@example.com\r\n"
           "Subject: " + subject + "\r\n"
           "Date: Tue, 08 Dec 2026 09:00:00 +0800\r\n"
           "Message-ID: <quote-1@example.com>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + body + "\r\n";
}

// The decoded text of every base64 body of a message.
QString DecodedBodies(const QByteArray &message)
{
    QString out;
    static const QRegularExpression part(QStringLiteral("Content-Transfer-Encoding: base64\r\n(?:[^\r\n]+\r\n)*\r\n([A-Za-z0-9+/=\r\n]+)"));
    auto it = part.globalMatch(QString::fromLatin1(message));
    while (it.hasNext())
        out += QString::fromUtf8(QByteArray::fromBase64(it.next().captured(1).remove(QLatin1Char('\r')).remove(QLatin1Char('\n')).toLatin1()));
    return out;
}

struct WorkspaceReply : ::testing::Test
{
    TestDb db;
    ProgramFolder pf;
    HostRun host{pf};
    std::unique_ptr<SmtpPeer> peer;
    qint64 mailId = 0;

    void SetUp() override
    {
        SmtpPeer::Options options;
        options.auth = {QStringLiteral("me@pop.example:smtp pw")};
        peer = std::make_unique<SmtpPeer>(options);
        ASSERT_TRUE(peer->ok()) << peer->error().toStdString();
        db.exec(QString::fromUtf8(mt::test::store::kSeedSql));
        db.exec(QStringLiteral("UPDATE emailuser SET \"Sendname\" = '我', \"Dispname\" = 'me@pop.example', \"PassWord\" = '%1', \"Smtpadd\" = '127.0.0.1', "
                               "\"Smtpssl\" = 0, \"SmtpPort\" = %2, \"PlainAuth\" = 1, \"Timeout\" = 20 WHERE \"Userid\" = 1")
                    .arg(EncryptStr(QStringLiteral("smtp pw")))
                    .arg(peer->port()));

        // The received mail, stored into the program folder as the decoder stores it.
        SetExePathForTesting(pf.path());
        mt::db::closeAllPooled();
        {
            const QString guid = GuidNoBraces();
            const QString dir = pf.path() + QStringLiteral("Storage/1/Mails/123");
            QDir().mkpath(dir);
            ASSERT_TRUE(mt::test::writeFile(dir + QLatin1Char('/') + guid, Received()));
            StoreMail store;
            QString id;
            Mailrecv rec = mt::test::store::popRecord();
            ASSERT_TRUE(store.UnwrapDec(QStringLiteral("U-1"), dir + QLatin1Char('/') + guid, rec, id,
                                        QStringLiteral("123"), QStringLiteral("1"), guid));
            mailId = id.toLongLong();
        }
        mt::db::closeAllPooled();
        SetExePathForTesting(QString());
        ASSERT_GT(mailId, 0);
        ASSERT_TRUE(host.install());
    }

    bool WaitState(const std::function<bool(const QJsonObject &)> &cond, int ms) { return host.waitState(cond, ms); }
    void Tell(const QString &line) { host.tell(line); }
    std::string Dump() const { return host.dump(); }
    const QJsonObject &last() const { return host.last(); }

    static bool WorkspaceWhole(const QJsonObject &s)
    {
        const QJsonObject w = s[QStringLiteral("workspace")].toObject();
        return w[QStringLiteral("helm")].toBool() && w[QStringLiteral("tree")].toBool() && w[QStringLiteral("list")].toBool()
               && w[QStringLiteral("pane")].toBool();
    }
    // The compose windows alive, shown or not, as "title|visible".
    static QStringList ComposeWindows(const QJsonObject &s)
    {
        QStringList out;
        for (const auto &v : s[QStringLiteral("windows")].toArray()) {
            const QJsonObject w = v.toObject();
            if (w[QStringLiteral("name")].toString() == QLatin1String("TFLetterPad"))
                out << w[QStringLiteral("title")].toString() + (w[QStringLiteral("visible")].toBool() ? "|shown" : "|hidden");
        }
        return out;
    }
    static int NodeOf(const QJsonObject &s, const QString &caption)
    {
        const QJsonArray nodes = s[QStringLiteral("tree")][QStringLiteral("nodes")].toArray();
        bool inAccount = false;
        for (int i = 0; i < nodes.size(); ++i) {
            const QString c = nodes[i][QStringLiteral("caption")].toString();
            if (c.contains(QStringLiteral("me@pop.example")))
                inAccount = true;
            else if (inAccount && c == caption)
                return i;
        }
        return -1;
    }
};

TEST_F(WorkspaceReply, ToolbarRepliesKeepTheWorkspaceAndAQuickReplyIsSentAndFiled)
{
    ASSERT_TRUE(host.start({QStringLiteral("--no-decoder"), QStringLiteral("--screenshot"), pf.file(QStringLiteral("host.png"))}));

    ASSERT_TRUE(WaitState([](const QJsonObject &s) { return NodeOf(s, QStringLiteral("收件箱")) >= 0; }, 30000)) << Dump();
    Tell(QStringLiteral("click-node %1").arg(NodeOf(last(), QStringLiteral("收件箱"))));
    ASSERT_TRUE(WaitState([](const QJsonObject &s) { return s[QStringLiteral("list")][QStringLiteral("rows")].toInt() == 1; }, 20000))
        << Dump();
    Tell(QStringLiteral("click-row 0"));
    ASSERT_TRUE(WaitState([](const QJsonObject &s) {
        const QJsonObject pane = s[QStringLiteral("pane")].toObject();
        return pane[QStringLiteral("subject")].toString() == kSubject && !pane[QStringLiteral("page")][QStringLiteral("loading")].toBool()
               && pane[QStringLiteral("page")][QStringLiteral("url")].toString().startsWith(QStringLiteral("file:"));
    }, 30000)) << Dump();
    EXPECT_TRUE(WorkspaceWhole(last())) << Dump();

    // Each toolbar command opens one compose window for the mail; the workspace stays whole
    // while it is open and after it closed.
    const struct
    {
        const char *button;
        QString title;
    } commands[] = {{"dxBarLargeButton2", QStringLiteral("Re:") + kSubject + QStringLiteral(" - 写邮件")},
                    {"dxBarLargeButton3", QStringLiteral("Re:") + kSubject + QStringLiteral(" - 写邮件")},
                    {"dxBarLargeButton6", QStringLiteral("Fw:") + kSubject + QStringLiteral(" - 写邮件")}};
    for (const auto &c : commands) {
        SCOPED_TRACE(c.button);
        Tell(QStringLiteral("click-button ") + QLatin1String(c.button));
        ASSERT_TRUE(WaitState([&](const QJsonObject &s) { return ComposeWindows(s) == QStringList{c.title + "|shown"}; }, 30000))
            << Dump();
        EXPECT_TRUE(WorkspaceWhole(last())) << Dump();
        if (QLatin1String(c.button) == QLatin1String("dxBarLargeButton2")) {
            const QString artefacts = QStringLiteral(MT_BUILD_DIR) + QStringLiteral("/tests/artifacts");
            QDir().mkpath(artefacts);
            QFile::remove(artefacts + QStringLiteral("/workspace_after_reply.png"));
            QFile::copy(pf.file(QStringLiteral("host.png")), artefacts + QStringLiteral("/workspace_after_reply.png"));
        }
        Tell(QStringLiteral("close-window TFLetterPad"));
        ASSERT_TRUE(WaitState([](const QJsonObject &s) { return ComposeWindows(s).isEmpty(); }, 10000)) << Dump();
        EXPECT_TRUE(WorkspaceWhole(last())) << Dump();
    }
    EXPECT_TRUE(peer->messages().isEmpty());

    // The quick reply, typed into the pane: no compose window shows, the mail reaches the
    // peer with the typed text as typed, and is filed as sent in reply to the mail.
    const QString typed = QStringLiteral("好的，周五<b>见</b>");
    Tell(QStringLiteral("click-button QuickReplyIcon"));
    Tell(QStringLiteral("type QuickReplyText ") + typed);
    Tell(QStringLiteral("click-button QuickReplySend"));
    ASSERT_TRUE(peer->waitForMessages(1, 60000)) << Dump();
    const SmtpPeer::Message m = peer->messages().first();
    EXPECT_EQ(m.rcptTos, QStringList{QStringLiteral("wang@example.com")});
    EXPECT_TRUE(DecodedBodies(m.data).contains(QStringLiteral("好的，周五&lt;b&gt;见&lt;/b&gt;"))) << DecodedBodies(m.data).toStdString();
    const auto sentRow = [&] {
        return db.scalar(QStringLiteral("SELECT a.\"MailID\" || '|' || u.folderid FROM vmaction a JOIN mulid u USING (\"MailID\") "
                                        "WHERE a.\"MStatus\" = 20"));
    };
    ASSERT_TRUE(mt::test::waitFor([&] { return !sentRow().isEmpty(); }, 20000));
    const QString sent = sentRow();
    const qint64 sentId = sent.section(QLatin1Char('|'), 0, 0).toLongLong();
    EXPECT_EQ(sent.section(QLatin1Char('|'), 1), QStringLiteral("-7"));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT \"MSubject\" FROM mail%1 WHERE \"MailID\" = %2").arg(sentId % 10).arg(sentId)),
              QStringLiteral("Re:") + kSubject);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT \"MRe\" FROM maction%1 WHERE \"MailID\" = %2").arg(mailId % 10).arg(mailId)),
              QString::number(sentId));
    // Nothing left behind: no compose window, no sending window; the status bar says it went.
    ASSERT_TRUE(WaitState([](const QJsonObject &s) {
        if (!ComposeWindows(s).isEmpty())
            return false;
        for (const auto &v : s[QStringLiteral("windows")].toArray())
            if (v[QStringLiteral("name")].toString() == QLatin1String("FCourier"))
                return false;
        return true;
    }, 20000)) << Dump();
    EXPECT_EQ(last()[QStringLiteral("status1")].toString(), QStringLiteral("已发送 Re:") + kSubject) << Dump();
    EXPECT_TRUE(WorkspaceWhole(last())) << Dump();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM vmaction WHERE \"MStatus\" = 10")), QStringLiteral("0"));

    Tell(QStringLiteral("close"));
    ASSERT_TRUE(host.process().waitForFinished(mt::test::scaledMs(20000)));
    EXPECT_EQ(host.process().exitCode(), 0);
}

} // namespace
