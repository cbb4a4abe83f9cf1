// Saving composed mail into the message store and the database through the real filing
// service: one file and one mail per window, the sender's folder, edit-as-new, the rows
// the filing writes, reply links and References, tracking, attachment questions, and a
// database that goes away in the middle of a save.
#include "Public/core/Globals.h"
#include "Public/filing/UnwrapCore.h"
#include "plugins/letterpad/DraftSave.h"
#include "tests/compose/ComposeFixture.h"
#include "tests/store/StoreFixture.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>

using namespace mt::compose;
using mt::test::readFile;
using mt::test::writeFile;
using mt::test::compose::pngBytes;
using mt::test::store::Env;

namespace {

// The filing service's core, as the Unwrap form runs it.
struct Filing
{
    // The filing core runs in the test's own process, built with default host calls.
    mt::filing::UnwrapCore core{mt::filing::HostCalls{}};
    // When set, this runs just before each filing, so a test can stop the database at that moment.
    std::function<void()> beforeFiling;
    Filing()
    {
        // Each draft filing goes through this lambda while the object lives; the destructor sets
        // an empty hook, so no filing reaches the object after it is gone.
        SetDraftFiling([this](const QString &path, Mailrecv &rec, QString &id, const QString &sDate,
                              const QString &uid, const QString &fGuid) {
            if (beforeFiling)
                beforeFiling();
            return core.UnwrapDec(QString(), path, rec, id, sDate, uid, fGuid);
        });
    }
    ~Filing() { SetDraftFiling({}); }
};

// Each test gets its own Env (database and program folder) and its own filing hook. regGuid is
// global and is cleared before and after each test, so a registration set by one test does not
// reach the next.
struct DraftTest : ::testing::Test
{
    std::unique_ptr<Env> env;
    std::unique_ptr<Filing> filing;
    void SetUp() override
    {
        env = std::make_unique<Env>();
        filing = std::make_unique<Filing>();
        regGuid.clear();
    }
    void TearDown() override
    {
        // Torn down in the reverse order of SetUp: the hook goes before the environment it files
        // into.
        filing.reset();
        env.reset();
        regGuid.clear();
    }

    // A baseline mail from account 1. The To list ends with a full-width semicolon, which the save
    // has to accept as a separator.
    ComposedMail mail(const QString &subject = QStringLiteral("报价单 Offer")) const
    {
        ComposedMail m;
        m.senderId = 1;
        m.fromCaption = QStringLiteral("销售部<me@pop.example>");
        m.to = QStringLiteral("客户 <client@example.com>；");
        m.subject = subject;
        m.html = QStringLiteral("<html><body><p>正文</p></body></html>");
        return m;
    }
    QString sql(const QString &q) { return env->db().scalar(q); }
    // Mail tables are split by the last digit of the mail id, so id 1234 reads from mail4. The key
    // column defaults to "MailID"; the ref tables use a lower-case mailid, which callers pass in.
    QString col(const QString &table, const QString &column, const QString &id, const QString &idCol = "\"MailID\"")
    {
        return sql(QStringLiteral("SELECT %1 FROM %2%3 WHERE %4 = %5")
                       .arg(column, table, QString::number(id.toLongLong() % 10), idCol, id));
    }
    // A saved draft has MStatus 10, so this counts drafts across all ten maction tables.
    int drafts()
    {
        int n = 0;
        for (int d = 0; d < 10; ++d)
            n += sql(QStringLiteral("SELECT count(*) FROM maction%1 WHERE \"MStatus\" = 10").arg(d)).toInt();
        return n;
    }
    // Message files (32 upper-case hex names) anywhere in the store.
    QStringList messageFiles()
    {
        QStringList out;
        static const QRegularExpression name(QStringLiteral("^[0-9A-F]{32}$"));
        QDirIterator it(env->prog() + "Storage", QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            if (name.match(QFileInfo(f).fileName()).hasMatch())
                out << f;
        }
        return out;
    }
    // Sorted, so it can be compared with filesOfMail, which is sorted too, without caring about
    // order.
    QStringList allStoreFiles()
    {
        QStringList out;
        QDirIterator it(env->prog() + "Storage", QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next();
        out.sort();
        return out;
    }
    // The files the rows of the mail name: its message file and its part files.
    QStringList filesOfMail(const QString &id)
    {
        // The folder is Storage/<account>/Mails/<FileDate>/, taken from the mail row, so this list
        // shows where the rows say the files are.
        const QString folder = env->prog() + "Storage/" + col("mail", "\"RecpopID\"", id) + "/Mails/"
            + col("mail", "\"FileDate\"", id) + "/";
        QStringList out{folder + col("mail", "\"FileGuid\"", id)};
        for (const QString &g : env->db().column(QStringLiteral("SELECT \"AttaGuid\" FROM matta%1 WHERE \"MailID\" = %2")
                                                    .arg(id.toLongLong() % 10)
                                                    .arg(id)))
            out << folder + g;
        out.sort();
        return out;
    }
};

// Only the header block up to the first blank line is searched. The match ignores case, takes the
// first matching line, drops a trailing CR and gives an empty string when the header is missing.
QString headerOf(const QByteArray &file, const QByteArray &name)
{
    const QRegularExpression re(QStringLiteral("(?im)^%1:\\s*(.*?)\\r?$").arg(QString::fromLatin1(name)));
    return re.match(QString::fromUtf8(file.left(file.indexOf("\r\n\r\n")))).captured(1);
}

// Any question the save asks fails the test; the answer returned is false.
const AskSkipAttachment kNoQuestions = [](AttachmentProblem, const QString &) {
    ADD_FAILURE() << "unexpected question";
    return false;
};

} // namespace

TEST_F(DraftTest, SavingTwiceKeepsOneFileAndOneMailWithTheFiledColumns)
{
    // The picture is named .jpg but holds PNG bytes. It is named by a bare local path in the HTML
    // and is expected among the parts as FileType 3, while the two attachments are FileType 4.
    const QString pic = env->prog() + "Temp/Img/Brinmoor20261214093000.jpg";
    ASSERT_TRUE(writeFile(pic, pngBytes()));
    const QString atta = env->prog() + "docs/价格表.pdf";
    ASSERT_TRUE(writeFile(atta, "%PDF-1.4 tiny"));
    // A very long non-Latin file name has to reach the part rows unchanged.
    const QString longName = "二零二六年第四季度华东区域客户拜访计划与报价单汇总表最终确认版本第三次修订稿附件.xlsx";
    const QString atta2 = env->prog() + "docs/" + longName;
    ASSERT_TRUE(writeFile(atta2, "PK"));
    ComposedMail m = mail();
    m.to += "b@example.com，c@example.com";
    m.html = "<html><body><p>见图</p><img src=\"" + pic + "\"></body></html>";
    m.attachments = {atta, atta2};
    m.priority = 2;
    m.readReceipt = true;
    // The reply-to address is stored with spaces around it; the Reply-To header has to come out
    // trimmed.
    env->db().exec("UPDATE emailuser SET reemailadds = ' replies@pop.example ' WHERE \"Userid\" = 1");
    DraftState st;
    // With -1 the mail counts as not filed yet; a successful save replaces it with the new id.
    st.dataMGuid = "-1";

    ASSERT_EQ(SaveComposedMail(m, st, false, kNoQuestions).kind, SaveResult::Saved);
    const QString id = st.dataMGuid;
    ASSERT_GT(id.toLongLong(), 0);
    EXPECT_TRUE(st.isIdOk);
    // The day folder is named from the current date in Mdd form.
    const QString mdd = QDate::currentDate().toString("Mdd");
    EXPECT_TRUE(QRegularExpression("/Storage/1/Mails/" + mdd + "/[0-9A-F]{32}$").match(st.filePath).hasMatch())
        << st.filePath.toStdString();
    const QByteArray file = readFile(st.filePath);

    EXPECT_EQ(col("mail", "\"Pri\"", id), "2");
    EXPECT_EQ(col("mail", "\"FileGuid\"", id), QFileInfo(st.filePath).fileName());
    EXPECT_EQ(col("mail", "\"FileDate\"", id), mdd);
    EXPECT_EQ(col("mail", "\"MSubject\"", id), "报价单 Offer");
    EXPECT_TRUE(col("mail", "\"ReadReceiptTo\"", id).contains("me@pop.example"));
    EXPECT_EQ(col("maction", "\"MStatus\"", id), "10");
    EXPECT_EQ(col("maction", "\"MRead\"", id), "1");
    EXPECT_EQ(sql("SELECT folderid FROM mulid WHERE \"MailID\" = " + id), "-6");
    QStringList to;
    // reparse gives JSON in which each "to" entry is an array holding the address at index 1.
    for (const auto &a : mt::test::compose::reparse(file).value("to").toArray())
        to << a.toArray().at(1).toString();
    EXPECT_EQ(to, QStringList({"client@example.com", "b@example.com", "c@example.com"})) << "full-width separators";
    EXPECT_EQ(headerOf(file, "Reply-To"), "replies@pop.example");
    QStringList parts = env->db().column("SELECT \"FileType\" || ':' || lower(\"FileName\") FROM matta"
                                         + QString::number(id.toLongLong() % 10) + " WHERE \"MailID\" = " + id
                                         + " AND \"FileType\" IN (3, 4)");
    parts.sort();
    EXPECT_EQ(parts, QStringList({"3:brinmoor20261214093000.jpg", "4:" + longName, "4:价格表.pdf"}));
    // The ref row keeps the same Message-ID the file carries.
    EXPECT_EQ(col("ref", "msgid", id, "mailid"), headerOf(file, "Message-ID"));

    // The second save replaces file and rows; nothing of the first stays behind.
    m.subject = "报价单 Offer v2";
    m.attachments.clear();
    const QString firstPath = st.filePath;
    // The same state saved again keeps the id and the path; the first save's rows and its part
    // files are replaced.
    ASSERT_EQ(SaveComposedMail(m, st, false, kNoQuestions).kind, SaveResult::Saved);
    EXPECT_EQ(st.dataMGuid, id);
    EXPECT_EQ(st.filePath, firstPath);
    EXPECT_EQ(drafts(), 1);
    EXPECT_EQ(col("mail", "\"MSubject\"", id), "报价单 Offer v2");
    EXPECT_EQ(messageFiles(), QStringList{firstPath});
    // Each file left in the store belongs to this mail's rows, so the two attachments of the first
    // save are deleted.
    EXPECT_EQ(allStoreFiles(), filesOfMail(id)) << "the first save's part files are gone";
    QDir temp(env->prog() + "Temp");
    // Thirty-two '?' match any folder with a 32-character name in Temp.
    EXPECT_EQ(temp.entryList(QStringList{"????????????????????????????????"}, QDir::Dirs), QStringList())
        << "attachment working folders are removed";
}

// A changed sender keeps the mail id and the file name, but the file moves to account 2's folder
// and RecpopID and MPopID follow it.
TEST_F(DraftTest, ChangingTheSenderMovesTheFileToTheNewAccount)
{
    ComposedMail m = mail();
    DraftState st;
    ASSERT_EQ(SaveComposedMail(m, st, false, kNoQuestions).kind, SaveResult::Saved);
    const QString id = st.dataMGuid;
    const QString oldPath = st.filePath;

    m.senderId = 2;
    m.fromCaption = "me@imap.example";
    ASSERT_EQ(SaveComposedMail(m, st, false, kNoQuestions).kind, SaveResult::Saved);
    EXPECT_EQ(st.dataMGuid, id);
    EXPECT_FALSE(QFile::exists(oldPath));
    EXPECT_TRUE(st.filePath.contains("/Storage/2/Mails/"));
    EXPECT_EQ(QFileInfo(st.filePath).fileName(), QFileInfo(oldPath).fileName());
    EXPECT_EQ(messageFiles(), QStringList{st.filePath});
    EXPECT_EQ(allStoreFiles(), filesOfMail(id));
    EXPECT_EQ(col("mail", "\"RecpopID\"", id), "2");
    EXPECT_EQ(col("maction", "\"MPopID\"", id), "2");
    EXPECT_EQ(drafts(), 1);
}

TEST_F(DraftTest, EditAsNewFilesANewMailEachSaveAndEditingADraftReplacesIt)
{
    // Edit-as-new: each save is a mail of its own, each with a file of its own.
    ComposedMail m = mail();
    m.mode = 5;
    DraftState st;
    st.dataMGuid = "-1";
    ASSERT_EQ(SaveComposedMail(m, st, false, kNoQuestions).kind, SaveResult::Saved);
    // In mode 5 each save files a new mail with a new file, even though the state already holds
    // the first id.
    const QString first = st.dataMGuid, firstPath = st.filePath;
    ASSERT_EQ(SaveComposedMail(m, st, false, kNoQuestions).kind, SaveResult::Saved);
    EXPECT_NE(st.dataMGuid, first);
    EXPECT_NE(st.filePath, firstPath);
    EXPECT_EQ(drafts(), 2);
    EXPECT_EQ(messageFiles().size(), 2);
    EXPECT_TRUE(QFile::exists(firstPath)) << "the first mail keeps its file";

    // Editing the first one as a draft: its rows and file are replaced, not doubled.
    ComposedMail d = mail("edited draft");
    d.mode = 3;
    DraftState ds;
    // A fresh state that carries the first id, in mode 3, replaces that mail in place. Its id
    // stays, its old file is gone and the draft count stays at 2.
    ds.dataMGuid = first;
    ASSERT_EQ(SaveComposedMail(d, ds, false, kNoQuestions).kind, SaveResult::Saved);
    EXPECT_EQ(ds.dataMGuid, first);
    EXPECT_EQ(col("mail", "\"MSubject\"", first), "edited draft");
    EXPECT_EQ(drafts(), 2);
    EXPECT_FALSE(QFile::exists(firstPath));
    EXPECT_EQ(messageFiles().size(), 2);
}

TEST_F(DraftTest, ReplyLinksTheRepliedMailCarriesReferencesAndEmbedsNoForeignFile)
{
    struct RefCase
    {
        const char *refid, *msgid;
        bool draft;
        const char *expected;
    };
    // The stored refid tokens are split on commas, semicolons and spaces, and a quoted token stays
    // whole. The tokens are joined with ",\r\n". For a reply (draft false) the trimmed msgid is
    // added at the end; for a draft it is left out.
    const RefCase cases[] = {
        {"<r1@x.cn>,<r2@x.cn>", " <m@x.cn> ", false, "<r1@x.cn>,\r\n<r2@x.cn>,\r\n<m@x.cn>"},
        {"<r1@x.cn>,<r2@x.cn>", "<m@x.cn>", true, "<r1@x.cn>,\r\n<r2@x.cn>"},
        {"", "<m@x.cn>", false, "<m@x.cn>"},
        {"\"<a b@x.cn>\";<c@x.cn> <d@x.cn>", "<m@x.cn>", true, "\"<a b@x.cn>\",\r\n<c@x.cn>,\r\n<d@x.cn>"},
    };
    int n = 0;
    for (const RefCase &c : cases) {
        // n = 0, 1, 2, 3 gives ids 9003, 9013, 9023 and 9033, all ending in 3, so each row goes
        // into ref3.
        const QString id = QString::number(9000 + 10 * n++ + 3);
        env->db().exec(QStringLiteral("INSERT INTO ref3 (mailid, refid, msgid) VALUES (%1, '%2', '%3')")
                           .arg(id, QString::fromUtf8(c.refid).replace("'", "''"), c.msgid));
        EXPECT_EQ(GetReferences(id, c.draft), QString::fromUtf8(c.expected)) << c.refid;
    }
    // An id without a ref row, or a non-numeric id, gives an empty string.
    EXPECT_EQ(GetReferences("424242", false), "") << "no ref row";
    EXPECT_EQ(GetReferences("abc", false), "");

    // A received mail's HTML naming local files, quoted in a reply.
    QTemporaryDir outside;
    // A picture in a temporary folder outside the store is named three ways in the quoted HTML: a
    // file URL, a local URL and a bare path, next to a file: URL to a system path. None of them
    // may be embedded: no cid, no Content-ID and no part rows.
    const QString secret = outside.path() + "/id_rsa.png";
    ASSERT_TRUE(writeFile(secret, pngBytes()));
    ComposedMail r = mail("回复: 报价");
    r.mode = 1;
    r.references = GetReferences("9003", false);
    r.html = "<html><body><p>好的</p><blockquote><img src=\"file:///etc/passwd\"><img src=\""
        + QUrl::fromLocalFile(secret).toString() + "\"><img src=\"" + secret + "\"></blockquote></body></html>";
    DraftState st;
    // The state starts with the replied mail's id, yet the reply is filed as a mail of its own;
    // reMailId links it, and MReid records 9003.
    st.dataMGuid = "9003";
    st.reMailId = "9003";
    ASSERT_EQ(SaveComposedMail(r, st, false, kNoQuestions).kind, SaveResult::Saved);
    ASSERT_NE(st.dataMGuid, "9003");
    const QByteArray file = readFile(st.filePath);
    EXPECT_FALSE(file.contains("cid:"));
    EXPECT_FALSE(file.contains("Content-ID"));
    EXPECT_EQ(sql("SELECT count(*) FROM matta" + QString::number(st.dataMGuid.toLongLong() % 10)
                  + " WHERE \"FileType\" IN (3, 4) AND \"MailID\" = " + st.dataMGuid),
              "0");
    EXPECT_EQ(col("maction", "\"MReid\"", st.dataMGuid), "9003");
    // In-Reply-To is taken from the msgid of the replied mail's ref row.
    EXPECT_EQ(headerOf(file, "In-Reply-To"), "<m@x.cn>");
    const QString refs = col("ref", "refid", st.dataMGuid, "mailid");
    for (const char *want : {"r1@x.cn", "r2@x.cn", "m@x.cn"})
        EXPECT_TRUE(refs.contains(want)) << refs.toStdString();
}

// The tracking image goes in only for a send with tracking on and a non-empty registration. A guid
// is made for any send with tracking, even without a registration (the second case).
TEST_F(DraftTest, TrackingImageOnlyOnASendWithTrackingAndARegistration)
{
    struct Case
    {
        bool forSend, tracking;
        const char *reg;
        bool guid, image;
    };
    for (const Case &c : {Case{true, true, "REG-1", true, true}, Case{true, true, "", true, false},
                          Case{false, true, "REG-1", false, false}, Case{true, false, "REG-1", false, false}}) {
        regGuid = QString::fromLatin1(c.reg);
        ComposedMail m = mail();
        m.tracking = c.tracking;
        // The body ends with "</body>\r\n", and the tracking div is expected right before that
        // closing tag.
        m.html = "<html><body><p>a</p></body>\r\n</html>";
        DraftState st;
        ASSERT_EQ(SaveComposedMail(m, st, c.forSend, kNoQuestions).kind, SaveResult::Saved);
        const QString where = QString("send %1 tracking %2 reg '%3'").arg(c.forSend).arg(c.tracking).arg(c.reg);
        EXPECT_EQ(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$").match(st.imageGuid).hasMatch(), c.guid)
            << where.toStdString();
        // The imageguid column holds the same guid, and is empty when none was made.
        EXPECT_EQ(col("mail", "imageguid", st.dataMGuid), st.imageGuid) << where.toStdString();
        const QString html = mt::test::compose::reparse(readFile(st.filePath))
                                 .value("parts").toArray().at(0).toObject().value("html").toString();
        const QString url = "https://track.tarvovelmora.com/image?cid=REG-1&guid=" + st.imageGuid;
        EXPECT_EQ(html.contains("<div><img src=\"" + url + "\" border=\"0\"></div>\r\n</body>"), c.image)
            << where.toStdString() << html.toStdString();
        EXPECT_EQ(html.contains("track.tarvovelmora.com"), c.image);
    }
}

TEST_F(DraftTest, AttachmentQuestionsLeaveOutOrAbandon)
{
    const QString gone = env->prog() + "docs/gone.pdf";
    const QString kept = env->prog() + "docs/kept.txt";
    ASSERT_TRUE(writeFile(kept, "kept"));
    ComposedMail m = mail();
    // One missing file and the same existing file twice.
    m.attachments = {gone, kept, kept};

    QStringList asked;
    DraftState st;
    // Answering false abandons the save. The missing file is asked about once, with problem 0, and
    // nothing is filed or written.
    const SaveResult abandoned = SaveComposedMail(m, st, false, [&](AttachmentProblem p, const QString &path) {
        asked << QString::number(int(p)) + ":" + path;
        return false;
    });
    EXPECT_EQ(abandoned.kind, SaveResult::Abandoned);
    EXPECT_EQ(asked, QStringList{"0:" + gone});
    EXPECT_FALSE(st.isIdOk);
    EXPECT_EQ(drafts(), 0);
    EXPECT_EQ(allStoreFiles(), QStringList()) << "an abandoned save writes nothing";

    asked.clear();
    // Answering true leaves the missing file out and goes on; the duplicate path goes in only
    // once.
    const SaveResult saved = SaveComposedMail(m, st, false, [&](AttachmentProblem p, const QString &path) {
        asked << QString::number(int(p)) + ":" + path;
        return true;
    });
    ASSERT_EQ(saved.kind, SaveResult::Saved);
    EXPECT_EQ(asked, QStringList{"0:" + gone});
    EXPECT_EQ(env->db().column("SELECT \"FileName\" FROM matta" + QString::number(st.dataMGuid.toLongLong() % 10)
                               + " WHERE \"FileType\" = 4 AND \"MailID\" = " + st.dataMGuid),
              QStringList{"kept.txt"}) << "the same file twice goes in once";
}

TEST_F(DraftTest, UnwritableStoreFailsWithoutFiling)
{
    // A plain file where the day's message folder belongs.
    ASSERT_TRUE(writeFile(env->prog() + "Storage/1/Mails/" + QDate::currentDate().toString("Mdd"), "x"));
    DraftState st;
    st.dataMGuid = "-1";
    const SaveResult r = SaveComposedMail(mail(), st, false, kNoQuestions);
    EXPECT_EQ(r.kind, SaveResult::Failed);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_EQ(st.dataMGuid, "-1");
    EXPECT_FALSE(st.isIdOk);
    EXPECT_EQ(drafts(), 0);
}

struct DraftFaultTest : DraftTest
{
    // Made before SetUp: the test's database lives in this cluster.
    mt::test::PrivateCluster cluster;
};

// A database that stops while the file is being filed: nothing is reported saved, no mail
// points at a missing file, and the next save after the restart files one mail.
TEST_F(DraftFaultTest, DatabaseStoppedDuringASave)
{
    ASSERT_TRUE(cluster.ok());
    ComposedMail m = mail();

    // A new mail: the first save fails, the second files it.
    DraftState fresh;
    fresh.dataMGuid = "-1";
    // The server stops after the message file is written but before filing. The save fails, the id
    // stays -1 and the written file is removed again.
    filing->beforeFiling = [&] { ASSERT_TRUE(cluster.stop()); };
    const SaveResult failed = SaveComposedMail(m, fresh, false, kNoQuestions);
    filing->beforeFiling = nullptr;
    EXPECT_EQ(failed.kind, SaveResult::Failed);
    EXPECT_FALSE(failed.error.isEmpty());
    EXPECT_EQ(fresh.dataMGuid, "-1");
    EXPECT_FALSE(fresh.isIdOk);
    EXPECT_EQ(messageFiles(), QStringList()) << "no file is left that no mail names";
    ASSERT_TRUE(cluster.resume());
    ASSERT_EQ(SaveComposedMail(m, fresh, false, kNoQuestions).kind, SaveResult::Saved);
    EXPECT_EQ(drafts(), 1);
    EXPECT_EQ(messageFiles(), QStringList{fresh.filePath});

    // A filed draft saved again while the database is away keeps its mail and its file.
    const QString id = fresh.dataMGuid;
    m.subject = "second";
    // A draft that was already filed and fails to save again keeps its id, isIdOk and its existing
    // file.
    filing->beforeFiling = [&] { ASSERT_TRUE(cluster.stop()); };
    EXPECT_EQ(SaveComposedMail(m, fresh, false, kNoQuestions).kind, SaveResult::Failed);
    filing->beforeFiling = nullptr;
    EXPECT_EQ(fresh.dataMGuid, id);
    EXPECT_TRUE(fresh.isIdOk);
    ASSERT_TRUE(cluster.resume());
    EXPECT_EQ(drafts(), 1);
    EXPECT_EQ(messageFiles(), QStringList{fresh.filePath});
    m.subject = "third";
    // After the restart the same state saves in place: the same id, one draft, one file.
    ASSERT_EQ(SaveComposedMail(m, fresh, false, kNoQuestions).kind, SaveResult::Saved);
    EXPECT_EQ(fresh.dataMGuid, id);
    EXPECT_EQ(drafts(), 1);
    EXPECT_EQ(col("mail", "\"MSubject\"", id), "third");
    EXPECT_EQ(messageFiles(), QStringList{fresh.filePath});
}

TEST_F(DraftTest, LineBreaksTypedIntoHeaderFieldsNeverStartAHeaderOfTheirOwn)
{
    // Line breaks, CRLF or a bare LF, typed into the subject, the sender's display name or a
    // recipient's display name.
    const struct
    {
        const char *name;
        QString subject, from, to;
    } cases[] = {
        {"subject", "季度\r\nBcc: spy@evil.example", "我<me@pop.example>", "client@example.com;"},
        {"subject, bare LF", "季度\nBcc: spy@evil.example", "我<me@pop.example>", "client@example.com;"},
        {"sender's display name", "季度", "我\r\nBcc: spy@evil.example<me@pop.example>", "client@example.com;"},
        {"recipient's display name", "季度", "我<me@pop.example>", "\"李\r\nBcc: spy@evil.example\" <li@example.com>;"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ComposedMail m = mail();
        m.subject = c.subject;
        m.fromCaption = c.from;
        m.to = c.to;
        DraftState st;
        ASSERT_EQ(SaveComposedMail(m, st, false, kNoQuestions).kind, SaveResult::Saved);
        const QByteArray file = readFile(st.filePath);
        // head runs through the CRLF that ends the last header line, so "\nBcc:" would catch any
        // header line that starts with Bcc.
        const QByteArray head = file.left(file.indexOf("\r\n\r\n") + 2);
        EXPECT_FALSE(head.contains("\nBcc:")) << head.toStdString();
        const QJsonObject parsed = mt::test::compose::reparse(file);
        // The reparsed mail has no Bcc at all and no parse defects.
        EXPECT_TRUE(parsed.value("bcc").isNull());
        EXPECT_TRUE(parsed.value("defects").toArray().isEmpty());
        // The text stays, on one line.
        EXPECT_FALSE(parsed.value("subject").toString().contains(QLatin1Char('\n')));
        EXPECT_TRUE(parsed.value("subject").toString().startsWith(QStringLiteral("季度")));
        QStringList to;
        for (const auto &a : parsed.value("to").toArray())
            to << a.toArray().at(1).toString();
        EXPECT_EQ(to.last(), QString(c.to).contains("li@") ? QStringLiteral("li@example.com") : QStringLiteral("client@example.com"));
        EXPECT_EQ(parsed.value("from").toArray().at(0).toArray().at(1).toString(), QStringLiteral("me@pop.example"));
    }
}
