// The recipient rows of a group mailing in the database, the generation of the recipients'
// mails through the real filing service, and which groups a restart hands to sending.
#include "Public/core/Globals.h"
#include "Public/compose/GroupSendQueue.h"
#include "Public/filing/UnwrapCore.h"
#include "plugins/letterpad/GroupSend.h"
#include "tests/compose/ComposeFixture.h"
#include "tests/store/StoreFixture.h"

#include <QDir>
#include <QDirIterator>

using namespace mt::compose;
using mt::test::store::Env;

namespace {

// Points draft filing at a real UnwrapCore for as long as the object lives. The hook is a lambda
// that captures this. The destructor passes an empty hook so nothing can call into the core after
// it is destroyed.
struct Filing
{
    mt::filing::UnwrapCore core{mt::filing::HostCalls{}};
    Filing()
    {
        // Each filed draft is handed on unchanged to UnwrapDec, with an empty string as its first
        // argument. The id written back through the reference parameter is what the generation
        // later stores on the row.
        SetDraftFiling([this](const QString &path, Mailrecv &rec, QString &id, const QString &sDate, const QString &uid,
                              const QString &fGuid) { return core.UnwrapDec(QString(), path, rec, id, sDate, uid, fGuid); });
    }
    ~Filing() { SetDraftFiling({}); }
};

MailGroupAdds row(const QString &name, const QString &mail, const QString &company = {})
{
    MailGroupAdds a;
    a.LinkerName = name;
    a.LinkerMail = mail;
    a.HeadShip = name + QStringLiteral("-职务");
    a.GSName = company;
    a.shortName = name + QStringLiteral("-简称");
    return a;
}

// Members are built in declaration order and destroyed in reverse. So filing is hooked after env
// exists and is unhooked before env goes away.
struct GroupLinks : ::testing::Test
{
    Env env;
    Filing filing;
    // The registration id is emptied on both sides of each case. The generation case relies on it
    // being empty to get mails without a tracking image.
    void SetUp() override { regGuid.clear(); }
    void TearDown() override { regGuid.clear(); }
    mt::test::TestDb &db() { return env.db(); }
};

} // namespace

TEST_F(GroupLinks, SaveRewritesEveryRowInOrderAndReopenReadsThemBack)
{
    const QList<MailGroupAdds> rows = {row(QStringLiteral("张三"), QStringLiteral("zs@x.com"), QStringLiteral("华星")),
                                       row(QStringLiteral("blank"), QString()),
                                       row(QStringLiteral("O'Brien; DROP TABLE mail0"), QStringLiteral("ob@x.com"))};
    // A second group is saved beside the first so that rewriting group 500 can be shown to leave
    // group 501 alone.
    SaveGroupLinks(500, rows);
    SaveGroupLinks(501, {row(QStringLiteral("other"), QStringLiteral("o@x.com"))});
    // concat_ws skips NULL arguments. The doubled bars in the blank row therefore show that its
    // address and company are stored as empty strings, not NULL. The quoted name with a semicolon
    // comes back as plain text.
    EXPECT_EQ(db().column(QStringLiteral("SELECT concat_ws('|', linker_name, linker_mail, head_ship, custname, shortname, mailid, "
                                         "sendok, coalesce(imgguid, '-')) FROM groupsendlink WHERE sendid = 500 ORDER BY gkey")),
              (QStringList{QStringLiteral("张三|zs@x.com|张三-职务|华星|张三-简称|0|0|-"), QStringLiteral("blank||blank-职务||blank-简称|0|0|-"),
                           QStringLiteral("O'Brien; DROP TABLE mail0|ob@x.com|O'Brien; DROP TABLE mail0-职务||O'Brien; DROP TABLE "
                                          "mail0-简称|0|0|-")}));

    // A later save starts the rows over: ids, tracking GUIDs and sent marks are gone.
    db().exec(QStringLiteral("UPDATE groupsendlink SET mailid = 77, sendok = 1, imgguid = 'G' WHERE sendid = 500"));
    // The manual update above is what LoadGroupLinks returns: SendOK comes back as the string "1"
    // for every row.
    const QList<MailGroupAdds> back = LoadGroupLinks(500);
    ASSERT_EQ(back.size(), 3);
    EXPECT_EQ(back[0].GSName, QStringLiteral("华星"));
    EXPECT_EQ(back[0].shortName, QStringLiteral("张三-简称"));
    EXPECT_EQ(back[2].SendOK, QStringLiteral("1"));
    // The loaded rows still carry mail id 77, sent mark 1 and GUID 'G'. Saving only the first two
    // must drop the third row and reset both kept rows to 0|0|-.
    SaveGroupLinks(500, back.mid(0, 2));
    EXPECT_EQ(db().column(QStringLiteral("SELECT mailid || '|' || sendok || '|' || coalesce(imgguid, '-') FROM groupsendlink "
                                         "WHERE sendid = 500 ORDER BY gkey")),
              (QStringList{QStringLiteral("0|0|-"), QStringLiteral("0|0|-")}));
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT count(*) FROM groupsendlink WHERE sendid = 501")), QStringLiteral("1"));
    // A negative send id, meaning a master copy that was never filed, must throw rather than write
    // rows.
    EXPECT_THROW(SaveGroupLinks(-1, back), std::exception) << "no rows for a master copy that was not filed";
}

TEST_F(GroupLinks, GenerationFilesOneDraftPerUsableRowWithTrackingGuidsButNoImageWithoutRegistration)
{
    // The middle address is a single blank. The expected count of two mails shows that such an
    // address counts as unusable.
    SaveGroupLinks(600, {row(QStringLiteral("张三"), QStringLiteral("zs@x.com")), row(QStringLiteral("blank"), QStringLiteral(" ")),
                         row(QStringLiteral("Li"), QStringLiteral("li@x.com"))});
    GroupMaster m;
    m.sendId = 600;
    m.senderId = 1;
    m.fromCaption = QStringLiteral("我<me@pop.example>");
    m.subject = QStringLiteral("致[%ToName%]");
    m.html = QStringLiteral("<html><body><p>您好 [%ToName%]</p></body></html>");
    m.tracking = true;
    m.listGuid = GuidNoBraces();
    int ticks = 0;
    // SaveMailFile returns the number of mails written and calls the callback once per mail. Here
    // that is 2 of 3 rows, so ticks ends at 2.
    EXPECT_EQ(SaveMailFile(m, [&] { ++ticks; }), 2);
    EXPECT_EQ(ticks, 2);
    const QStringList guids = db().column(QStringLiteral("SELECT coalesce(imgguid, '') FROM groupsendlink WHERE sendid = 600 ORDER BY gkey"));
    ASSERT_EQ(guids.size(), 3);
    // The tracking GUID is stored in upper case without braces, in the 8-4-4-4-12 layout.
    static const QRegularExpression guidForm(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(guidForm.match(guids[0]).hasMatch()) << guids[0].toStdString();
    EXPECT_EQ(guids[1], QString()) << "the blank row gets no mail and no GUID";
    EXPECT_NE(guids[0], guids[2]);
    // The first row's file in the group's work folder is named by that row's gkey.
    const QString gkey0 = db().scalar(QStringLiteral("SELECT min(gkey) FROM groupsendlink WHERE sendid = 600"));
    const QByteArray first = mt::test::readFile(GroupWorkDir(600) + gkey0);
    const QJsonObject parsed = mt::test::compose::reparse(first);
    // The subject macro is replaced by the row's name: "致[%ToName%]" becomes "致张三".
    EXPECT_EQ(parsed[QStringLiteral("subject")].toString(), QStringLiteral("致张三"));
    // tracking is set, but with regGuid empty the body gets no tracking image.
    EXPECT_FALSE(first.contains("image?cid=")) << "no registration id: no tracking image";

    // Filing moves the two generated files into the store and gives their rows mail ids. The
    // unusable row stays at 0.
    EXPECT_EQ(SaveGroupMailFileToDB(600, 1), 2);
    EXPECT_TRUE(QDir(GroupWorkDir(600)).isEmpty()) << "the files moved into the store";
    const QStringList ids = db().column(QStringLiteral("SELECT mailid FROM groupsendlink WHERE sendid = 600 ORDER BY gkey"));
    ASSERT_EQ(ids.size(), 3);
    EXPECT_EQ(ids[1], QStringLiteral("0"));
    for (const QString &id : {ids[0], ids[2]}) {
        // The mail tables are split by MailID modulo 10: an id of 1234 is read from maction4,
        // mulid and mail4.
        const int d = id.toInt() % 10;
        // A recipient's draft: box 10, folder -6, no UIDL, its tracking GUID.
        EXPECT_EQ(db().scalar(QStringLiteral("SELECT a.\"MStatus\" || '|' || u.folderid || '|' || coalesce(u.\"UIDL\", 'NULL') FROM "
                                             "maction%1 a JOIN mulid u USING (\"MailID\") WHERE \"MailID\" = %2").arg(d).arg(id)),
                  QStringLiteral("10|-6|NULL"));
        // Each filed mail carries the tracking GUID of the row it was made for, matched by row
        // position.
        EXPECT_EQ(db().scalar(QStringLiteral("SELECT imageguid FROM mail%1 WHERE \"MailID\" = %2").arg(d).arg(id)),
                  id == ids[0] ? guids[0] : guids[2]);
    }
}

TEST_F(GroupLinks, ARestartResumesOnlyMarkedGroupsWithUnsentGeneratedRows)
{
    // Group 700 has one generated row still unsent. Group 701 is complete: its blank row has
    // mailid 0 and counts as not generated. Group 702 is never marked.
    db().exec(QStringLiteral("INSERT INTO groupsendlink (sendid, mailid, sendok, linker_mail) VALUES "
                             "(700, 71, 1, 'a@x.com'), (700, 72, 0, 'b@x.com'), "   // one left
                             "(701, 81, 1, 'a@x.com'), (701, 0, 0, ''), "           // done (blank row never generated)
                             "(702, 91, 0, 'c@x.com')"));                           // not marked: never handed on
    MarkGroupPending(700);
    MarkGroupPending(701);
    // A stray file in the GroupSend storage folder must not be taken for a resumable group.
    QFile junk(GetStorageDir(QStringLiteral("GroupSend")) + QStringLiteral("/700.tmp"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.close();
    // Only the marked group that still has a generated, unsent row is returned. Asking also drops
    // the mark of finished group 701, as the next check shows.
    EXPECT_EQ(ResumableGroupSends(), QList<qint64>{700});
    EXPECT_TRUE(IsGroupPending(700));
    EXPECT_FALSE(IsGroupPending(701)) << "a finished group's mark is dropped";
    ClearGroupPending(700);
    EXPECT_TRUE(ResumableGroupSends().isEmpty());
}

// The database stops while the recipients' mails are filed: the generation ends with an
// error instead of handing on a group that silently lacks a recipient, and no file is
// left in the store that no mail names.
TEST(GroupLinksFault, DatabaseStoppedWhileFilingEndsTheGenerationWithAnError)
{
    // The database server here belongs to this case alone, so it can be stopped and resumed
    // mid-filing.
    mt::test::PrivateCluster cluster;
    ASSERT_TRUE(cluster.ok());
    Env env;
    Filing filing;
    SaveGroupLinks(800, {row(QStringLiteral("A"), QStringLiteral("a@x.com")), row(QStringLiteral("B"), QStringLiteral("b@x.com"))});
    GroupMaster m;
    m.sendId = 800;
    m.senderId = 1;
    m.fromCaption = QStringLiteral("me@pop.example");
    m.subject = QStringLiteral("S");
    m.html = QStringLiteral("<html><body>[%ToName%]</body></html>");
    ASSERT_EQ(SaveMailFile(m), 2);
    // The server is stopped from inside the progress callback. The rows checked below show that
    // the first mail was filed before the stop and the second was not, and the filing throws.
    EXPECT_THROW(SaveGroupMailFileToDB(800, 1, [&] { ASSERT_TRUE(cluster.stop()); }), std::exception);
    ASSERT_TRUE(cluster.resume());
    // Pooled connections opened before the stop are closed so the queries below open fresh ones to
    // the resumed server.
    mt::db::closeAllPooled();
    const QStringList ids = env.db().column(QStringLiteral("SELECT mailid FROM groupsendlink WHERE sendid = 800 ORDER BY gkey"));
    ASSERT_EQ(ids.size(), 2);
    EXPECT_NE(ids[0], QStringLiteral("0"));
    EXPECT_EQ(ids[1], QStringLiteral("0"));
    // Every file in the store belongs to a stored mail (its message or a part of it).
    QStringList named;
    // One query lists every file name a stored mail refers to: message files and attachment files
    // across all ten table pairs.
    for (int d = 0; d < 10; ++d)
        named << QStringLiteral("SELECT \"FileGuid\" FROM mail%1 UNION ALL SELECT \"AttaGuid\" FROM matta%1").arg(d);
    const QStringList known = env.db().column(named.join(QStringLiteral(" UNION ALL ")));
    int files = 0;
    // Every file under the store's mail folder, searched recursively, must be named by some mail.
    // So the filing that failed left no orphan file behind.
    for (QDirIterator it(env.prog() + QStringLiteral("Storage/1/Mails"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString name = QFileInfo(it.next()).fileName();
        ++files;
        EXPECT_TRUE(known.contains(name)) << name.toStdString() << " belongs to no mail";
    }
    // At least the first, successfully filed mail has a file, so the loop above checked something.
    EXPECT_GE(files, 1);
}
