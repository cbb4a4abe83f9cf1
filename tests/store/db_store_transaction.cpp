// The store step as one transaction: failures leave nothing of the new mail (rows or
// files written for it) and never touch the message file, a failed re-store keeps the old
// mail, an unreachable database is told apart from a refused message, a commit whose
// answer was lost counts as stored, the identity lock never outlives a store, work-list rows commit with the mail, the
// same server message is never stored twice, and the filing decisions reach the rows.
#include "tests/store/StoreFixture.h"

#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace mt::test::store;

namespace {

// Builds raw messages with makeMail (a fixed date and recipient, a Message-ID from the hex of the
// subject so one subject always yields one ID, and an optional multipart form with an HTML part
// and a base64 PDF attachment), places them in an account folder through Env::place, and stores
// them with storePlaced or StoreMail::UnwrapDec. Each test then reads the outcome from lastResult,
// the rows (dumpRows, totalRows, imapworklist), the files left in the folder and the StoredMail
// nodes passed to the notifier. installFailTrigger makes the insert of the body row fail on demand
// to force a failure inside the transaction. The fixture skips every test when no server answers.
QByteArray makeMail(const QString &subject, const QString &from = QStringLiteral("Alice <alice@example.com>"),
                    const QString &body = QStringLiteral("hello"), bool attachment = false)
{
    QByteArray m;
    m += "From: " + from.toUtf8() + "\r\n";
    m += "To: Bob <bob@example.net>\r\n";
    m += "Subject: " + subject.toUtf8() + "\r\n";
    m += "Date: Tue, 14 Jan 2020 10:30:00 +0800\r\n";
    m += "Message-ID: <" + subject.toUtf8().toHex() + "@example.com>\r\n";
    m += "MIME-Version: 1.0\r\n";
    if (!attachment) {
        m += "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body>" + body.toUtf8() + "</body></html>\r\n";
        return m;
    }
    m += "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n";
    m += "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>" + body.toUtf8() + "</body></html>\r\n";
    m += "--b1\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\nContent-Disposition: attachment; "
         "filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQKJcfs\r\n";
    m += "--b1--\r\n";
    return m;
}

// Makes every insert into mtext<d> fail when the body text holds the marker.
void installFailTrigger(mt::test::TestDb &db)
{
    // The trigger fires BEFORE INSERT, so the exception aborts the statement and, with it, the
    // whole store transaction that issued it.
    db.exec(R"(CREATE FUNCTION fail_marked() RETURNS trigger LANGUAGE plpgsql AS $$
               BEGIN
                 IF NEW."HText" LIKE '%failmarker%' THEN RAISE EXCEPTION 'forced failure'; END IF;
                 RETURN NEW;
               END $$)");
    // The per-mail tables exist in ten copies with suffixes 0 to 9; a mail's last id digit picks
    // the copy, as mailId % 10 below shows.
    for (int d = 0; d < 10; ++d)
        db.exec(QStringLiteral("CREATE TRIGGER fail_marked BEFORE INSERT ON mtext%1 FOR EACH ROW EXECUTE FUNCTION fail_marked()").arg(d));
}

// Counts every row of mulid and of all ten copies of the seven per-mail table families, so a zero
// proves nothing of a failed store was left in any shard.
int totalRows(mt::test::TestDb &db)
{
    QStringList parts{QStringLiteral("SELECT count(*) FROM mulid")};
    for (int d = 0; d < 10; ++d)
        for (const char *t : {"mail", "mfrom", "mdfrom", "maction", "mtext", "matta", "ref"})
            parts << QStringLiteral("SELECT count(*) FROM %1%2").arg(t).arg(d);
    // The UNION ALL keeps equal counts from different tables apart; the outer sum folds them into
    // one number.
    return db.scalar(QStringLiteral("SELECT sum(n) FROM (") + parts.join(QStringLiteral(" UNION ALL "))
                     + QStringLiteral(") AS c(n)")).toInt();
}

// An IMAP receive record with MStatus "0"; the default folder "-5" is the one the work-list rows
// later report as oldboxid.
Mailrecv imapRecord(const QString &dir = QStringLiteral("-5"))
{
    Mailrecv r;
    r.PopType = QStringLiteral("imap");
    r.MStatus = QStringLiteral("0");
    r.ImapDirID = dir;
    return r;
}

class StoreTransaction : public ::testing::Test
{
protected:
    // A failed ASSERT in SetUp ends the test before its body runs.
    void SetUp() override { ASSERT_TRUE(mt::test::serverAvailable()) << "no PostgreSQL on port 5433"; }
};

} // namespace

TEST_F(StoreTransaction, FailedNewMailLeavesNoRowAndKeepsItsMessageFile)
{
    Env env;
    installFailTrigger(env.db());
    // The body holds the marker and the mail has an attachment, so part files are written before
    // the body insert fails.
    const auto placed = env.place(makeMail("doomed", "Alice <alice@example.com>", "FAILMARKER", true));
    StoreMail store;
    bool notified = false;
    store.setNotifier([&](const StoredMail &) { notified = true; });
    QString id;
    // storePlaced returns false and the notifier is never called: nothing is announced for a mail
    // that was not committed.
    EXPECT_FALSE(storePlaced(store, placed, popRecord(), &id));
    EXPECT_EQ(store.lastResult(), StoreMail::Result::Failed);
    EXPECT_FALSE(notified);
    EXPECT_EQ(totalRows(env.db()), 0);
    // No work-list row may survive the rollback either.
    EXPECT_EQ(env.db().scalar("SELECT count(*) FROM imapworklist"), "0");
    EXPECT_GE(store.writtenFiles().size(), 2);  // the attachment and the HTML copy were written...
    EXPECT_EQ(env.folderFiles(placed), QStringList{placed.guid}) << "...and removed; the message file stays";
    QFile log(MonthlyLogPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The failure is written to the monthly log under this job name.
    EXPECT_TRUE(log.readAll().contains("TRcvJsonToDB.DoJsonToDBJob  -- -- "));
}

TEST_F(StoreTransaction, NothingIsStoredForADeletedAccount)
{
    Env env;
    const auto placed = env.place(makeMail("for a deleted account"));
    StoreMail store;
    QString id;
    // Marked deleted (the account is being deleted), then gone altogether.
    env.db().exec(R"(UPDATE emailuser SET "Status" = 1, "IsUse" = 1 WHERE "Userid" = 1)");
    EXPECT_FALSE(storePlaced(store, placed, popRecord(), &id));
    EXPECT_EQ(store.lastResult(), StoreMail::Result::AccountGone);
    env.db().exec(R"(DELETE FROM emailuser WHERE "Userid" = 1)");
    EXPECT_FALSE(storePlaced(store, placed, popRecord(), &id));
    EXPECT_EQ(store.lastResult(), StoreMail::Result::AccountGone);
    // Neither attempt wrote a row, so the result was decided before any insert.
    EXPECT_EQ(totalRows(env.db()), 0);
    EXPECT_TRUE(QFile::exists(placed.path)) << "the message file is left to the account's folder";

    // Another account stores as ever; an inactive account's mail (composed mail) too.
    const auto other = env.place(makeMail("for account 4"), QStringLiteral("4"));
    // Stored with its own UIDL "U4" so it is not taken for a duplicate of the earlier message.
    EXPECT_TRUE(storePlaced(store, other, popRecord(), &id, QStringLiteral("U4")));
}

TEST_F(StoreTransaction, FailedReStoreKeepsOldMail)
{
    Env env;
    installFailTrigger(env.db());
    const auto first = env.place(makeMail("first version"), "2");
    StoreMail store;
    QString id;
    // UIDL "41" in folder -5 of account 2 becomes the server identity that the later re-store
    // queues for removal.
    ASSERT_TRUE(storePlaced(store, first, imapRecord(), &id, QStringLiteral("41")));
    const qint64 mailId = id.toLongLong();
    // Extra state the re-store must keep: a reply link on the action row and a pending work-list
    // row.
    env.db().exec(QStringLiteral("UPDATE maction%1 SET \"MReid\" = 77 WHERE \"MailID\" = %2").arg(mailId % 10).arg(mailId));
    env.db().exec(QStringLiteral("INSERT INTO imapworklist (mailid, listtype) VALUES (%1, 0)").arg(mailId));
    // Snapshot of every row under this mail id, compared as JSON text after the failed re-store.
    const ordered_json before = dumpRows(env.db(), mailId);

    // Stored again under the same id, and the new rows fail: the old mail is untouched.
    const auto broken = env.place(makeMail("second version", "Alice <alice@example.com>", "failmarker"), "2");
    QString again = id;
    Mailrecv rec = imapRecord();
    // Passing the existing id in again asks UnwrapDec to replace that mail; the marker body makes
    // the new rows fail.
    EXPECT_FALSE(store.UnwrapDec("", broken.path, rec, again, broken.fileDate, "2", broken.guid));
    // The old rows are unchanged, so deleting them and inserting the new ones happen in one
    // transaction that rolled back as a whole.
    EXPECT_EQ(dumpRows(env.db(), mailId).dump(), before.dump());
    EXPECT_EQ(env.db().scalar("SELECT count(*) FROM imapworklist"), "1");
    EXPECT_TRUE(QFile::exists(first.path));
    EXPECT_TRUE(QFile::exists(broken.path)) << "the caller's file is never removed";

    // A good re-store replaces every row under the same id, keeps the reply link and
    // asks the server to drop the old copy.
    const auto good = env.place(makeMail("third version"), "2");
    again = id;
    rec = imapRecord();
    // The good re-store must return the same id, so links from other rows stay valid.
    ASSERT_TRUE(store.UnwrapDec("", good.path, rec, again, good.fileDate, "2", good.guid));
    EXPECT_EQ(again, id);
    const ordered_json after = dumpRows(env.db(), mailId);
    EXPECT_EQ(after["mail"][0]["MSubject"], "third version");
    EXPECT_EQ(after["mail"].size(), 1u);
    EXPECT_EQ(after["maction"][0]["MReid"], 77);
    // After the re-store the mail no longer holds the server UID; the old copy is queued for
    // removal below instead.
    EXPECT_EQ(after["mulid"][0]["UIDL"], "");
    // Fields are listtype/oldpop/oldpoptype/oldboxid/uidl: a listtype 1 entry for account 2,
    // folder -5 and UID 41.
    EXPECT_EQ(env.db().column("SELECT listtype || '/' || oldpop || '/' || oldpoptype || '/' || oldboxid || '/' || uidl FROM imapworklist"),
              QStringList{"1/2/0/-5/41"});
}

TEST_F(StoreTransaction, RuleWorkListRowsCommitWithTheMail)
{
    Env env;
    installFailTrigger(env.db());
    // Rules 1, 2 and 4 belong to account 2 and rule 3 to account 1; each one is chosen by its
    // subject text.
    env.db().exec(R"(INSERT INTO emailrule (rulekey, popid, rec, rulejson) VALUES
        (1, 2, 1, '{"zxtj":"1","rulelist":[{"f1":"2","f2":"0","f3":"purge me"}],"rulerun":false}'),
        (2, 2, 1, '{"zxtj":"1","rulelist":[{"f1":"2","f2":"0","f3":"move me"}],"rulerun":true,"movemail":true,"movefolderid":"32","movefolderpopid":"3"}'),
        (3, 1, 1, '{"zxtj":"1","rulelist":[{"f1":"2","f2":"0","f3":"to sent"}],"rulerun":true,"movemail":true,"movefolderid":"-7","movefolderpopid":"1"}'),
        (4, 2, 1, '{"zxtj":"1","rulelist":[{"f1":"2","f2":"0","f3":"to other inbox"}],"rulerun":true,"movemail":true,"movefolderid":"-5","movefolderpopid":"3"}'))");
    StoreMail store;

    // A failing store of a mail that a rule deletes queues nothing.
    QString id;
    const auto failing = env.place(makeMail("purge me", "Alice <alice@example.com>", "failmarker"), "2");
    // The failing store matches the delete rule, yet no work-list row outlives its rollback.
    EXPECT_FALSE(storePlaced(store, failing, imapRecord(), &id, QStringLiteral("7")));
    EXPECT_EQ(env.db().scalar("SELECT count(*) FROM imapworklist"), "0");

    // The server folder the message came from goes with its UID, into mulid and the row.
    const auto purged = env.place(makeMail("purge me"), "2");
    Mailrecv fromFolder = imapRecord();
    fromFolder.ImapIid = QStringLiteral("57");
    // ImapIid "57" is the server folder the message came from and must reach both mulid and the
    // work-list row.
    ASSERT_TRUE(storePlaced(store, purged, fromFolder, &id, QStringLiteral("8")));
    qint64 m = id.toLongLong();
    // MStatus 200 is the status stored for a mail a rule deletes (compare the rule-deleted case in
    // FilingDecisions).
    EXPECT_EQ(dumpRows(env.db(), m)["maction"][0]["MStatus"], 200);
    // Fields are listtype/oldpop/oldboxid/uidl/uidiid: listtype 1 from account 2, folder -5, UID
    // 8, server folder 57.
    EXPECT_EQ(env.db().column(QStringLiteral("SELECT listtype || '/' || oldpop || '/' || oldboxid || '/' || uidl || '/' || uidiid "
                                             "FROM imapworklist WHERE mailid = %1").arg(m)),
              QStringList{"1/2/-5/8/57"});
    EXPECT_EQ(env.db().scalar(QStringLiteral("SELECT uidiid FROM mulid WHERE \"MailID\" = %1").arg(m)), "57");

    const auto moved = env.place(makeMail("move me"), "2");
    ASSERT_TRUE(storePlaced(store, moved, imapRecord(), &id, QStringLiteral("9")));
    m = id.toLongLong();
    const ordered_json rows = dumpRows(env.db(), m);
    // The action row moves to account 3 and folder 32, while mulid keeps the receiving account 2
    // with folder 32.
    EXPECT_EQ(rows["maction"][0]["MPopID"], 3);
    EXPECT_EQ(rows["maction"][0]["CustFolderID"], 32);
    EXPECT_EQ(rows["mulid"][0]["popid"], 2);
    EXPECT_EQ(rows["mulid"][0]["folderid"], 32);
    // A listtype 0 row records the move: from account 2 box -5 to account 3 box 32, both with
    // poptype 0.
    EXPECT_EQ(env.db().column(QStringLiteral("SELECT concat_ws('/', listtype, oldpop, oldpoptype, newpop, newpoptype, oldboxid, newboxid) FROM imapworklist WHERE mailid = %1").arg(m)),
              QStringList{"0/2/0/3/0/-5/32"});

    // Into another account's special box: listed in that account's box, and the server
    // copy is queued to go to the same box.
    std::vector<StoredMail> nodes;
    store.setNotifier([&](const StoredMail &s) { nodes.push_back(s); });
    const auto toOther = env.place(makeMail("to other inbox"), "2");
    ASSERT_TRUE(storePlaced(store, toOther, imapRecord(), &id, QStringLiteral("10")));
    m = id.toLongLong();
    const ordered_json other = dumpRows(env.db(), m);
    // Moving into account 3's special box -5 keeps MStatus 0; mulid shows folder -5 and the
    // work-list row names -5 as both old and new box.
    EXPECT_EQ(other["maction"][0]["MPopID"], 3);
    EXPECT_EQ(other["maction"][0]["MStatus"], 0);
    EXPECT_EQ(other["mulid"][0]["folderid"], -5);
    EXPECT_EQ(env.db().column(QStringLiteral("SELECT concat_ws('/', listtype, oldpop, oldpoptype, newpop, newpoptype, oldboxid, newboxid) FROM imapworklist WHERE mailid = %1").arg(m)),
              QStringList{"0/2/0/3/0/-5/-5"});
    ASSERT_EQ(nodes.size(), 1u);
    // The node names the receiving account in RecpopID and the account the mail was filed under in
    // MPopID.
    EXPECT_EQ(nodes[0].node["RecpopID"], "2");
    EXPECT_EQ(nodes[0].node["MPopID"], "3");
    // An empty function turns the notifier off for the rest of the test.
    store.setNotifier({});

    // A POP account's move to a special box takes the box code and queues nothing.
    const auto toSent = env.place(makeMail("to sent"), "1");
    // POP mail into special box -7 gets MStatus 20 and folder -7, and no work-list row is written.
    ASSERT_TRUE(storePlaced(store, toSent, popRecord(), &id, QStringLiteral("P1")));
    m = id.toLongLong();
    EXPECT_EQ(dumpRows(env.db(), m)["maction"][0]["MStatus"], 20);
    EXPECT_EQ(dumpRows(env.db(), m)["mulid"][0]["folderid"], -7);
    EXPECT_EQ(env.db().scalar(QStringLiteral("SELECT count(*) FROM imapworklist WHERE mailid = %1").arg(m)), "0");
}

TEST_F(StoreTransaction, SameMessageIsNeverStoredTwice)
{
    Env env;
    StoreMail store;
    const auto placed = env.place(makeMail("once", "Alice <alice@example.com>", "x", true));
    QString id1, id2;
    ASSERT_TRUE(storePlaced(store, placed, popRecord(), &id1, QStringLiteral("U-once")));
    const QStringList filesAfterFirst = env.folderFiles(placed);

    // The same job again (a pass restarted after a crash): nothing new, nothing lost.
    ASSERT_TRUE(storePlaced(store, placed, popRecord(), &id2, QStringLiteral("U-once")));
    EXPECT_EQ(store.lastResult(), StoreMail::Result::AlreadyStored);
    EXPECT_EQ(id2, id1);
    EXPECT_EQ(env.folderFiles(placed), filesAfterFirst);
    EXPECT_EQ(env.db().scalar("SELECT count(*) FROM mulid"), "1");

    // Many storers of one message at the same moment: exactly one mail.
    std::vector<Env::Placed> copies;
    // Six distinct raw files of one message, all stored under UIDL "U-raced" at once.
    for (int i = 0; i < 6; ++i)
        copies.push_back(env.place(makeMail("raced")));
    std::atomic<int> stored{0}, ok{0};
    std::vector<std::thread> threads;
    for (const auto &c : copies) {
        // c is copied into the lambda because the loop variable is a reference that changes each
        // round; each thread uses its own StoreMail.
        threads.emplace_back([&, c] {
            StoreMail s;
            QString id;
            if (storePlaced(s, c, popRecord(), &id, QStringLiteral("U-raced")))
                ++ok;
            if (s.lastResult() == StoreMail::Result::Stored)
                ++stored;
        });
    }
    for (auto &t : threads)
        t.join();
    // Every thread reports success, but only one reports Stored; the rest found the mail already
    // stored.
    EXPECT_EQ(ok.load(), 6);
    EXPECT_EQ(stored.load(), 1);
    EXPECT_EQ(env.db().scalar("SELECT count(*) FROM mulid WHERE \"UIDL\" = 'U-raced'"), "1");
    int rawLeft = 0;
    for (const auto &c : copies)
        rawLeft += QFile::exists(c.path) ? 1 : 0;
    // Only the winning store's raw file is kept; each duplicate's raw file is deleted.
    EXPECT_EQ(rawLeft, 1);  // the duplicates' raw files were dropped

    // An IMAP message is identified within its folder: the same UID in another folder is new.
    QString a, b;
    // UID "5" in folder -5 and in folder 22 gives two mails, since the identity includes the
    // folder.
    ASSERT_TRUE(storePlaced(store, env.place(makeMail("imap a"), "2"), imapRecord("-5"), &a, QStringLiteral("5")));
    ASSERT_TRUE(storePlaced(store, env.place(makeMail("imap b"), "2"), imapRecord("22"), &b, QStringLiteral("5")));
    EXPECT_NE(a, b);
}

TEST_F(StoreTransaction, FilingDecisions)
{
    Env env;
    // One blacklisted sender, one customer contact, a move rule on the subject "to folder" and a
    // delete rule on Carol's address, all for account 1.
    env.db().exec(R"(INSERT INTO blacklist (lblackname) VALUES ('spam@bad.com'))");
    env.db().exec(R"(INSERT INTO custlinker ("LinkID", "CustID", "LinkEMAIL") VALUES (700, 70, 'carol@client.com'))");
    env.db().exec(R"(INSERT INTO emailrule (rulekey, popid, rec, rulejson) VALUES
        (1, 1, 1, '{"zxtj":"1","rulelist":[{"f1":"2","f2":"0","f3":"to folder"}],"rulerun":true,"movemail":true,"movefolderid":12,"movefolderpopid":1}'),
        (2, 1, 1, '{"zxtj":"1","rulelist":[{"f1":"0","f2":"0","f3":"carol@client.com"}],"rulerun":false}'))");
    StoreMail store;
    std::vector<StoredMail> nodes;
    store.setNotifier([&](const StoredMail &s) { nodes.push_back(s); });
    struct Case
    {
        const char *name;
        QByteArray raw;
        Mailrecv rec;
        // Expected MStatus, mulid folderid, CustFolderID, CustID, CustLinkID, MRead and MGroup;
        // nullUidl means mulid keeps no UIDL.
        qint64 status, folder, custFolder, cust, link, read, group;
        bool nullUidl;
    };
    Mailrecv draft = popRecord();
    draft.MStatus = "10";
    draft.ImapDirID = "-6";
    Mailrecv groupCopy = popRecord();
    groupCopy.MStatus = "30";
    groupCopy.ImapDirID = "-8";
    groupCopy.isGroup = 1;
    Mailrecv noMatching = popRecord();
    // With gb 0 customer matching is off, so Carol's mail reaches rule 2 and is deleted (status
    // 200) instead of being filed under her customer.
    noMatching.gb = 0;
    // Blacklisting sets status 50 and folder -10 unless a rule moves the mail; customer filing
    // runs instead of the rules; drafts (status 10) and group copies (status 30) are read and
    // never ruled.
    const std::vector<Case> cases = {
        {"plain inbox mail", makeMail("hello"), popRecord(), 0, -5, 0, 0, 0, 0, 0, false},
        {"blacklisted sender goes to deleted", makeMail("buy", "spam@bad.com"), popRecord(), 50, -10, 0, 0, 0, 0, 0, false},
        {"a rule still moves a blacklisted mail", makeMail("to folder", "spam@bad.com"), popRecord(), 50, 12, 12, 0, 0, 0, 0, false},
        {"contact filing skips the rules", makeMail("news", "Carol <carol@client.com>"), popRecord(), 0, -5, 0, 70, 700, 0, 0, false},
        {"without matching the rules apply", makeMail("news", "Carol <carol@client.com>"), noMatching, 200, -5, 0, 0, 0, 0, 0, false},
        {"draft is read and never ruled", makeMail("to folder"), draft, 10, -6, 0, 0, 0, 1, 0, false},
        {"group copy", makeMail("to folder"), groupCopy, 30, -8, 0, 0, 0, 1, 1, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString id;
        // Each case gets its own UIDL F1, F2 and so on, so no case is taken for a duplicate of an
        // earlier one.
        ASSERT_TRUE(storePlaced(store, env.place(c.raw), c.rec, &id, QStringLiteral("F%1").arg(++n)));
        const ordered_json rows = dumpRows(env.db(), id.toLongLong());
        const auto &act = rows["maction"][0];
        EXPECT_EQ(act["MStatus"], c.status);
        EXPECT_EQ(act["CustFolderID"], c.custFolder);
        EXPECT_EQ(act["CustID"], c.cust);
        EXPECT_EQ(act["CustLinkID"], c.link);
        EXPECT_EQ(act["MRead"], c.read);
        EXPECT_EQ(act["MGroup"], c.group);
        EXPECT_EQ(rows["mulid"][0]["folderid"], c.folder);
        EXPECT_EQ(rows["mulid"][0]["UIDL"].is_null(), c.nullUidl);
        ASSERT_FALSE(nodes.empty());
        // The node repeats the stored status and folder as text; IsGB is "1" only when a customer
        // matched and empty otherwise.
        EXPECT_EQ(nodes.back().node["Status"], std::to_string(c.status));
        EXPECT_EQ(nodes.back().node["dirid"], std::to_string(c.folder));
        EXPECT_EQ(nodes.back().node["IsGB"], c.cust ? "1" : "");
    }
}

TEST_F(StoreTransaction, NodeCarriesWhatTheNoticesNeed)
{
    Env env;
    StoreMail store;
    std::vector<StoredMail> nodes;
    store.setNotifier([&](const StoredMail &s) { nodes.push_back(s); });
    // A subject with non-ASCII text and a mail with an attachment, so hasAtta is set.
    const auto placed = env.place(makeMail(QStringLiteral("报价 quote"), "Alice <alice@example.com>", "x", true));
    QString id;
    ASSERT_TRUE(storePlaced(store, placed, popRecord(), &id));
    ASSERT_EQ(nodes.size(), 1u);
    const StoredMail &s = nodes.front();
    EXPECT_EQ(s.subject, QStringLiteral("报价 quote"));
    std::vector<std::string> keys;
    for (auto it = s.node.begin(); it != s.node.end(); ++it)
        keys.push_back(it.key());
    const std::vector<std::string> want = {"MailID", "FromMail", "ToMail", "SendDate", "hasRead", "Subject", "Mailsize",
                                           "hasAtta", "Pri", "MailTop", "FileGuid", "FileNGuid", "FileDate", "RecpopID",
                                           "Status", "IsGB", "isSend", "CustID", "CustFolderID", "CustLinkID", "dirid", "issave",
                                           "MPopID"};
    // Key order is part of what the node promises, so the whole ordered key list is compared.
    EXPECT_EQ(keys, want);
    EXPECT_EQ(s.node["MailID"], id.toStdString());
    // FromMail is the display name, not the address.
    EXPECT_EQ(s.node["FromMail"], "Alice");
    // The Date header's clock time as written, without its offset.
    EXPECT_EQ(s.node["SendDate"], "2020-01-14 10:30:00");
    EXPECT_EQ(s.node["hasAtta"], "1");
    EXPECT_EQ(s.node["FileGuid"], placed.guid.toStdString());
    const QByteArray line = s.nodeJson();
    EXPECT_TRUE(line.contains("\\u62a5\\u4ef7"));
    for (char ch : line)
        EXPECT_GE(ch, 0) << "non-ASCII byte in the node";
}

TEST_F(StoreTransaction, NulBytesAndEmptyMail)
{
    Env env;
    StoreMail store;
    QString id;
    // The encoded subject decodes to a NUL between a and b, and the body holds a raw NUL; the NUL
    // is dropped from both stored subject columns.
    ASSERT_TRUE(storePlaced(store, env.place(makeMail("=?utf-8?Q?a=00b?=", "Alice <alice@example.com>", QString("c") + QChar(0) + "d")),
                            popRecord(), &id));
    const ordered_json rows = dumpRows(env.db(), id.toLongLong());
    EXPECT_EQ(rows["mail"][0]["MSubject"], "ab");
    EXPECT_EQ(rows["mfrom"][0]["QSubject"], "ab");

    // Nothing to show at all: not stored; the raw file stays for the caller to set aside.
    QByteArray empty = "From: \r\nTo: \r\nSubject: \r\nDate: Tue, 14 Jan 2020 10:30:00 +0800\r\n\r\nbody\r\n";
    // No sender, recipient or subject: not stored, no rows added, and the raw file stays in the
    // folder.
    const auto placed = env.place(empty, "1", "456");
    const int before = totalRows(env.db());
    EXPECT_FALSE(storePlaced(store, placed, popRecord(), &id, QStringLiteral("E1")));
    EXPECT_EQ(store.lastResult(), StoreMail::Result::EmptyMail);
    EXPECT_EQ(totalRows(env.db()), before);
    EXPECT_EQ(env.folderFiles(placed), QStringList{placed.guid});

    // A missing or empty file is not a mail.
    Mailrecv rec = popRecord();
    QString none;
    // Arguments follow the same order as above: raw path, record, id, date "123", account "1" and
    // guid "none"; the path names a file that does not exist.
    EXPECT_FALSE(store.UnwrapDec("x", env.prog() + "Storage/1/Mails/123/none", rec, none, "123", "1", "none"));
    EXPECT_EQ(store.lastResult(), StoreMail::Result::NoFile);
}

TEST_F(StoreTransaction, UnreachableDatabaseIsNoFaultOfTheMessage)
{
    Env env;
    const auto placed = env.place(makeMail("while away", "Alice <alice@example.com>", "x", true));
    const QByteArray bytes = [&] {
        QFile f(placed.path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    QFile log(MonthlyLogPath());
    const qint64 logBefore = log.size();
    {
        // No server behind this socket folder.
        QTemporaryDir nowhere;
        // PGHOST pointing at an empty directory makes new connections look for a server socket
        // there and fail.
        const QByteArray host = qgetenv("PGHOST");
        qputenv("PGHOST", nowhere.path().toUtf8());
        // Pooled connections would still reach the real server, so they are closed before and
        // after the outage.
        mt::db::closeAllPooled();
        StoreMail store;
        QString id;
        EXPECT_FALSE(storePlaced(store, placed, popRecord(), &id));
        EXPECT_EQ(store.lastResult(), StoreMail::Result::Unavailable);
        // Unavailable carries the connection error text, so the caller can tell an outage from a
        // refused message.
        EXPECT_FALSE(store.lastError().isEmpty());
        qputenv("PGHOST", host);
        mt::db::closeAllPooled();
    }
    EXPECT_EQ(env.folderFiles(placed), QStringList{placed.guid}) << "part files taken back, message file kept";
    QFile f(placed.path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The message file is byte for byte as it was before the failed attempt.
    EXPECT_EQ(f.readAll(), bytes);
    EXPECT_EQ(QFile(MonthlyLogPath()).size(), logBefore) << "reporting an outage is the caller's business";

    // The same call once the database answers stores it.
    StoreMail store;
    QString id;
    ASSERT_TRUE(storePlaced(store, placed, popRecord(), &id));
    EXPECT_EQ(store.lastResult(), StoreMail::Result::Stored);
}

TEST_F(StoreTransaction, CommitWhoseAnswerIsLostCountsAsStored)
{
    Env env;
    // The statement after COMMIT (the identity lock's release) ends the session once the
    // mail is visible: the server committed, the client sees its connection drop.
    env.db().exec(QStringLiteral(R"(ALTER DATABASE %1 SET search_path = public, pg_catalog)").arg(env.db().name()));
    // Cuts the session only once the mail's mulid row exists, that is, after COMMIT; pg_sleep
    // keeps the call from returning while the backend ends.
    env.db().exec(R"(CREATE FUNCTION public.hashtext(t text) RETURNS integer LANGUAGE plpgsql AS $$
                     BEGIN
                       IF t = 'CUT-AFTER-COMMIT' AND EXISTS (SELECT 1 FROM public.mulid WHERE "UIDL" = t) THEN
                         PERFORM pg_terminate_backend(pg_backend_pid());
                         PERFORM pg_sleep(5);
                       END IF;
                       RETURN pg_catalog.hashtext(t);
                     END $$)");
    mt::db::closeAllPooled();
    const auto placed = env.place(makeMail("cut off", "Alice <alice@example.com>", "x", true));
    StoreMail store;
    int notices = 0;
    store.setNotifier([&](const StoredMail &) { ++notices; });
    QString id;
    // The lost answer after COMMIT still counts as Stored, with one notice and the committed id.
    EXPECT_TRUE(storePlaced(store, placed, popRecord(), &id, QStringLiteral("CUT-AFTER-COMMIT")));
    EXPECT_EQ(store.lastResult(), StoreMail::Result::Stored);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(env.db().scalar("SELECT count(*) FROM mulid"), "1");
    EXPECT_EQ(env.db().scalar("SELECT \"MailID\" FROM mulid"), id);
    // Since the mail is committed, no written file is taken back.
    EXPECT_GE(env.folderFiles(placed).size(), 3) << "message, part and HTML files all stay with the stored mail";
    mt::db::closeAllPooled();
}

TEST_F(StoreTransaction, IdentityLockIsLetGoAfterDuplicateAndFailedStores)
{
    Env env;
    installFailTrigger(env.db());
    // Counts advisory locks held in this database by any session; a leftover would mean an
    // identity lock outlived its store.
    const auto advisoryLocks = [&] {
        return env.db().scalar("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND database = "
                               "(SELECT oid FROM pg_database WHERE datname = current_database())");
    };
    StoreMail store;
    QString id;
    ASSERT_TRUE(storePlaced(store, env.place(makeMail("locked once")), popRecord(), &id, QStringLiteral("L-dup")));
    // The second store of "L-dup" is a duplicate and must release the lock it took.
    ASSERT_TRUE(storePlaced(store, env.place(makeMail("locked once")), popRecord(), &id, QStringLiteral("L-dup")));
    ASSERT_EQ(store.lastResult(), StoreMail::Result::AlreadyStored);
    EXPECT_EQ(advisoryLocks(), "0") << "after a duplicate";

    const auto failing = env.place(makeMail("locked fail", "Alice <alice@example.com>", "failmarker"));
    // The marker body fails the store after the lock was taken; the lock must be gone after the
    // rollback too.
    EXPECT_FALSE(storePlaced(store, failing, popRecord(), &id, QStringLiteral("L-fail")));
    ASSERT_EQ(store.lastResult(), StoreMail::Result::Failed);
    EXPECT_EQ(advisoryLocks(), "0") << "after a failed store";
}
