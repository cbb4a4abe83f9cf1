// The filing service of the Unwrap module against real PostgreSQL: drafts filed and filed
// again, a failed re-store that must keep the old draft, new ids, refusals, and what the
// workspace, the host and the trees get after a mail was filed.
#include "tests/filing/FilingHost.h"
#include "tests/store/StoreFixture.h"

#include "Public/store/StoreMail.h"

using namespace filingtest;
using mt::test::store::Env;
using mt::test::store::rowCount;

namespace {

QByteArray draft(const QString &subject, const QString &body, const QString &from = QStringLiteral("me@pop.example"))
{
    return QStringLiteral("From: Me <%1>\r\n"
                          "To: Client <client@example.com>\r\n"
                          "Subject: %2\r\n"
                          "Date: Sun, 13 Dec 2026 09:00:00 +0800\r\n"
                          "MIME-Version: 1.0\r\n"
                          "Content-Type: text/html; charset=utf-8\r\n"
                          "\r\n"
                          "<html><body><p>%3</p></body></html>\r\n")
        .arg(from, subject, body)
        .toUtf8();
}

Mailrecv draftRecord()
{
    Mailrecv r;
    r.PopType = QStringLiteral("pop");
    r.MStatus = QStringLiteral("10");
    r.ImapDirID = QStringLiteral("-6");
    r.isSend = QStringLiteral("1");
    r.isSave = QStringLiteral("1");
    return r;
}

struct FilingServiceTest : ::testing::Test
{
    std::unique_ptr<Env> env;
    Iunwrap *unwrap = nullptr;

    void SetUp() override
    {
        env = std::make_unique<Env>();
        OpenPeers();
        unwrap = qobject_cast<Iunwrap *>(Open(QStringLiteral("unwrap")));
        ASSERT_TRUE(unwrap);
        loadLetterRoll = false;
        ListIsQuery = false;
    }
    void TearDown() override
    {
        CloseAll();
        loadLetterRoll = false;
        env.reset();
    }

    // Places the raw bytes through the environment, which supplies the path, file date, account
    // and guid, then hands UnwrapDec a pointer to the by-value copy of the record, so the caller's
    // record never sees what the service writes back. mailId is in and out: empty asks for a new
    // id, an existing id stores over that mail.
    bool file(const QByteArray &raw, QString &mailId, Mailrecv rec = draftRecord())
    {
        const Env::Placed p = env->place(raw);
        return unwrap->UnwrapDec(QString(), p.path, &rec, mailId, p.fileDate, p.account, p.guid);
    }
    // Counts rows with MStatus 10 across the ten action tables maction0 to maction9, because each
    // mail's rows sit in the table chosen by its id.
    int drafts() const
    {
        int n = 0;
        for (int d = 0; d < 10; ++d)
            n += env->db().scalar(QStringLiteral("SELECT count(*) FROM maction%1 WHERE \"MStatus\" = 10").arg(d)).toInt();
        return n;
    }
    // The table suffix is the MailID modulo 10; for id 1234 the query reads mail4.
    QString subjectOf(const QString &id) const
    {
        return env->db().scalar(QStringLiteral("SELECT \"MSubject\" FROM mail%1 WHERE \"MailID\" = %2")
                                    .arg(id.toLongLong() % 10)
                                    .arg(id));
    }
    QString textOf(const QString &id) const
    {
        return env->db().scalar(QStringLiteral("SELECT \"HText\" FROM mtext%1 WHERE \"MailID\" = %2")
                                    .arg(id.toLongLong() % 10)
                                    .arg(id));
    }
};

} // namespace

TEST_F(FilingServiceTest, DraftSavedAgainReplacesItsRowsAndAFailedSaveKeepsTheOldDraft)
{
    QString id;
    ASSERT_TRUE(file(draft("Offer v1", "firsttext"), id));
    ASSERT_FALSE(id.isEmpty());
    const QString firstId = id;

    // Passing the first id back in makes this a second save of the same draft rather than a new
    // mail.
    QString again = firstId;
    ASSERT_TRUE(file(draft("Offer v2", "editedtext"), again));
    EXPECT_EQ(again, firstId) << "a draft saved again keeps its id";
    EXPECT_EQ(drafts(), 1);
    EXPECT_EQ(subjectOf(firstId), "Offer v2");
    EXPECT_TRUE(textOf(firstId).contains("editedtext"));
    const int rows = rowCount(env->db(), firstId.toLongLong());
    // The eight tables named in the message are exactly what a stored draft with one body part
    // leaves, so a second save that failed to delete its old rows would show more.
    EXPECT_EQ(rows, 8) << "mail, mfrom, mdfrom, maction, mtext, mulid, ref and the body's matta row";
    // Snapshot of every row for this id, compared after the failed save below.
    const auto before = mt::test::store::dumpRows(env->db(), firstId.toLongLong());

    // The next save fails inside its transaction, after the old rows were deleted.
    const QString shard = QString::number(firstId.toLongLong() % 10);
    // The trigger sits only on the text table of this id's shard, so the save gets past deleting
    // the old rows and fails on inserting the text. The rows can only match the snapshot again if
    // the whole save is rolled back.
    env->db().exec(QStringLiteral("CREATE FUNCTION test_fail_insert() RETURNS trigger LANGUAGE plpgsql AS "
                                  "$$ BEGIN RAISE EXCEPTION 'forced failure'; END $$;"
                                  "CREATE TRIGGER test_fail BEFORE INSERT ON mtext%1 FOR EACH ROW "
                                  "EXECUTE FUNCTION test_fail_insert();")
                       .arg(shard));
    QString failed = firstId;
    EXPECT_FALSE(file(draft("Offer v3", "losttext"), failed));
    EXPECT_EQ(drafts(), 1);
    EXPECT_EQ(mt::test::store::dumpRows(env->db(), firstId.toLongLong()), before) << "the old draft is intact";

    // The workspace saw the two saves, both as saved mail; the host shows the last subject.
    const QStringList nodes = Nodes();
    // Two nodes, not three: the failed third save must reach the workspace with no notice.
    ASSERT_EQ(nodes.size(), 2);
    for (const QString &n : nodes) {
        EXPECT_EQ(NodeValue(n, "MailID"), firstId);
        EXPECT_EQ(NodeValue(n, "issave"), "1");
        EXPECT_EQ(NodeValue(n, "Status"), "10");
        EXPECT_EQ(NodeValue(n, "dirid"), "-6");
    }
    EXPECT_EQ(NodeValue(nodes.at(1), "Subject"), "Offer v2");
    // The host's status text keeps the subject of the last save that succeeded, not "Offer v3".
    EXPECT_EQ(Host()->StatusText(1), "Offer v2");
}

TEST_F(FilingServiceTest, NewIdsRefusalsAndBlacklist)
{
    // The entry is stored lowercase. The cases below expect a mixed-case sender to match it, and
    // an underscore not to act as the SQL LIKE single-character wildcard.
    env->db().exec("INSERT INTO blacklist (lblackname) VALUES ('spam_er@bad.example')");
    struct Case
    {
        const char *name;
        QString mailIdIn;
        // With raw empty, emptyFile picks between a zero-byte file and no file at all.
        QByteArray raw;     // empty: the file is missing
        bool emptyFile;
        bool stored;
        const char *resultDir;
    };
    const Case cases[] = {
        {"empty id", "", draft("a", "x"), false, true, "-6"},
        {"id 0", "0", draft("b", "x"), false, true, "-6"},
        {"id -1", "-1", draft("c", "x"), false, true, "-6"},
        {"missing file", "", {}, false, false, ""},
        {"empty file", "", {}, true, false, ""},
        {"all headers empty", "", QByteArray("MIME-Version: 1.0\r\n\r\nbody\r\n"), false, false, ""},
        {"blacklisted sender", "", draft("d", "x", "Spam_Er@Bad.example"), false, true, "-10"},
        {"wildcard is no match", "", draft("e", "x", "spamxer@bad.example"), false, true, "-6"},
    };
    QStringList ids;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Mailrecv rec = draftRecord();
        QString id = c.mailIdIn;
        bool ok = false;
        if (!c.raw.isEmpty()) {
            ok = file(c.raw, id, rec);
        } else {
            // For a missing file a one-byte file is placed and then removed, so the path, date,
            // account and guid are all real but nothing is on disk.
            const Env::Placed p = env->place(c.emptyFile ? QByteArray() : QByteArray("x"));
            if (!c.emptyFile)
                QFile::remove(p.path);
            ok = unwrap->UnwrapDec(QString(), p.path, &rec, id, p.fileDate, p.account, p.guid);
        }
        EXPECT_EQ(ok, c.stored);
        if (c.stored) {
            // Every stored mail, including those sent in with id "0" or "-1", must get an id not
            // handed out before.
            EXPECT_FALSE(ids.contains(id));
            ids << id;
            const qint64 n = id.toLongLong();
            EXPECT_EQ(env->db().scalar(QStringLiteral("SELECT folderid FROM mulid WHERE \"MailID\" = %1").arg(n)),
                      c.resultDir);
        }
    }
    // Only the stored cases may leave a mulid row or a workspace node. The three refusals must
    // leave neither.
    EXPECT_EQ(env->db().scalar("SELECT count(*) FROM mulid").toInt(), ids.size()) << "refused mails store nothing";
    EXPECT_EQ(Nodes().size(), ids.size());
    // Stored cases in order are empty id, id 0, id -1, the blacklisted sender and the wildcard
    // case, so index 3 is the blacklisted one.
    const QString blackId = ids.at(3);
    EXPECT_EQ(env->db().scalar(QStringLiteral("SELECT \"MStatus\" FROM maction%1 WHERE \"MailID\" = %2")
                                   .arg(blackId.toLongLong() % 10)
                                   .arg(blackId)),
              "50");
}

TEST_F(FilingServiceTest, ResultDirAndMailIdComeBackThroughTheRecord)
{
    Mailrecv rec = draftRecord();
    // A folder id and status different from the draft defaults, so the echoed ResultDir can only
    // come from this record.
    rec.ImapDirID = QStringLiteral("12");
    rec.MStatus = QStringLiteral("0");
    QString id;
    ASSERT_TRUE(file(draft("to a folder", "x"), id, rec));
    // file() copies the record; store again through the interface to read it back.
    Mailrecv rec2 = rec;
    const Env::Placed p = env->place(draft("to a folder too", "y"));
    QString id2;
    ASSERT_TRUE(unwrap->UnwrapDec(QString(), p.path, &rec2, id2, p.fileDate, p.account, p.guid));
    EXPECT_EQ(rec2.ResultDir, "12");
    // The second filing must get a larger id than the first.
    EXPECT_GT(id2.toLongLong(), id.toLongLong());
    // The expected value is the default of mrepi in maction0, read from information_schema, so the
    // check holds whatever that default is.
    EXPECT_EQ(env->db().scalar(QStringLiteral("SELECT mrepi FROM maction%1 WHERE \"MailID\" = %2")
                                   .arg(id2.toLongLong() % 10)
                                   .arg(id2)),
              env->db().scalar("SELECT column_default FROM information_schema.columns "
                               "WHERE table_name = 'maction0' AND column_name = 'mrepi'"))
        << "the filing service leaves the read-receipt flag at the column default";
}

TEST_F(FilingServiceTest, WhileTheListLoadsNoNodeButStatusTextAndOneRecountAfterTheLastStore)
{
    // Marks the letter list as loading. A store now must skip the workspace node but still set the
    // status text.
    loadLetterRoll = true;
    QString a, b;
    ASSERT_TRUE(file(draft("while loading", "x"), a));
    EXPECT_TRUE(Nodes().isEmpty());
    EXPECT_EQ(Host()->StatusText(1), "while loading");
    loadLetterRoll = false;

    // Lets the events queued by the first store run before the list is marked idle for the second.
    Pump(2000);
    ASSERT_TRUE(file(draft("second", "y"), b));
    EXPECT_EQ(Nodes().size(), 1);
    // The recount follows the last stored mail; the first one's pending recount was pushed back.
    Pump(2500);
    EXPECT_EQ(Recounts(), 0);
    ASSERT_TRUE(WaitFor([] { return Recounts() == 1; }, 4000));
    Pump(1500);
    EXPECT_EQ(Recounts(), 1);
    EXPECT_EQ(Recounts("MailBoxClientGrove"), 1);
    EXPECT_EQ(Recounts("ClientGrove"), 1);
}

TEST_F(FilingServiceTest, WorkspaceMissingDropsTheNoticeButTheMailIsStored)
{
    // The workspace form is deleted before filing, so the service has no one to send its notice
    // to. The store must still succeed.
    const int i = Host()->GetFormIndex("Helm");
    delete FCurrFrom[size_t(i)].data();
    QString id;
    EXPECT_TRUE(file(draft("no workspace", "x"), id));
    EXPECT_EQ(subjectOf(id), "no workspace");
}

TEST_F(FilingServiceTest, AFailedFilingLeavesTheFileWhereItWasAndSaysSo)
{
    // Refused by the database: every insert into the text table fails.
    const auto refuseAll = [this] {
        env->db().exec("CREATE FUNCTION test_refuse() RETURNS trigger LANGUAGE plpgsql AS "
                       "$$ BEGIN RAISE EXCEPTION 'forced refusal'; END $$");
        // The trigger goes on all ten text tables, so any new id is refused whichever shard it
        // falls in.
        for (int d = 0; d < 10; ++d)
            env->db().exec(QStringLiteral("CREATE TRIGGER test_refuse BEFORE INSERT ON mtext%1 FOR EACH ROW "
                                          "EXECUTE FUNCTION test_refuse()").arg(d));
    };
    // CASCADE also drops the ten triggers that depend on the function.
    const auto allowAll = [this] { env->db().exec("DROP FUNCTION test_refuse() CASCADE"); };
    // Unreachable: no server behind the socket folder.
    QTemporaryDir nowhere;
    // The real socket location, restored by up so the retry and later tests reach the server.
    const QByteArray host = qgetenv("PGHOST");
    const auto down = [&] {
        // An empty temporary folder holds no server socket. Closing the pooled connections forces
        // the next query to connect again with the new PGHOST.
        qputenv("PGHOST", nowhere.path().toUtf8());
        mt::db::closeAllPooled();
    };
    const auto up = [&] {
        qputenv("PGHOST", host);
        mt::db::closeAllPooled();
    };
    const struct
    {
        const char *name;
        std::function<void()> breakIt, mendIt;
        const char *logSays;
    } cases[] = {
        {"database down", down, up, "the database is unavailable -- not filed; the file stays where it is"},
        {"refused by the database", refuseAll, allowAll, "not filed; the file stays where it is -- forced refusal"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = draft(QStringLiteral("only copy"), QStringLiteral("the user's text"));
        const Env::Placed p = env->place(bytes);
        c.breakIt();
        Mailrecv rec = draftRecord();
        QString id;
        // Each cause is undone straight after the call, before any assertion, so a failed ASSERT
        // cannot leave the database broken for the next case or test.
        const bool filed = unwrap->UnwrapDec(QString(), p.path, &rec, id, p.fileDate, p.account, p.guid);
        c.mendIt();
        EXPECT_FALSE(filed);
        QFile f(p.path);
        // The message file must survive a failed filing byte for byte.
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the composed message is still there";
        EXPECT_EQ(f.readAll(), bytes);
        QFile log(MonthlyLogPath());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        // The monthly log names the file's path followed by " -- " and a message specific to each
        // cause.
        EXPECT_TRUE(text.contains(p.path + " -- " + c.logSays)) << text.toStdString();

        // Once the cause is gone the same file files normally.
        rec = draftRecord();
        id.clear();
        EXPECT_TRUE(unwrap->UnwrapDec(QString(), p.path, &rec, id, p.fileDate, p.account, p.guid));
    }
    // One draft per case, from the retries, since both broken attempts stored nothing.
    EXPECT_EQ(drafts(), 2);
}
