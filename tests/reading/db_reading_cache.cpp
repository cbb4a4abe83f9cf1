// The display cache built from mails the real store step filed: folder contents, the
// page in its own charset, inline pictures, the first-view database changes, own-mail
// tracking images, refusals.
#include "tests/reading/ReadingFixture.h"
#include "platform/db/Db.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

using namespace mt::reading;
using namespace mt::test::reading;
using mt::test::readFile;

namespace {

// Loads the display request for a stored mail. A failed load is recorded as a test failure, but
// the request is still returned.
DisplayRequest requestFor(qint64 id)
{
    DisplayRequest r;
    EXPECT_TRUE(RequestFromDb(id, r));
    return r;
}

// mail.Json must start with a UTF-8 BOM. It is parsed from byte 3 with key order kept, so
// order-sensitive checks work.
ordered_json mailJson(const QString &folder)
{
    QByteArray b = readFile(folder + QStringLiteral("mail.Json"));
    EXPECT_TRUE(b.startsWith("\xEF\xBB\xBF"));
    return ordered_json::parse(b.mid(3).toStdString());
}

} // namespace

// First view of a mail with two attachments and an unreferenced inline GIF: the cache is built,
// and the GIF is promoted to an attachment in the database exactly once.
TEST(ReadingCache, FirstViewBuildsTheCacheAndTurnsTheUnreferencedInlinePartIntoAnAttachmentOnce)
{
    Env env;
    // Triggers record one upd_count row per updated row on the mail0-9 and matta0-9 shards, so the
    // update count below is exact.
    countUpdates(env.db());
    // The default parts leave unusedInline on, so the body references the PNG but never the GIF.
    const qint64 id = storeMail(env, composeMail({defaultHtml(), {}, twoAttachments()}));
    env.db().exec(QStringLiteral("INSERT INTO mmemo VALUES (%1, '记得回复')").arg(id));
    const DisplayRequest req = requestFor(id);
    // Tables are sharded by the last digit of the MailID. Example: MailID 1234 gives "4", which
    // means mail4, matta4 and maction4.
    const QString d = QString::number(id % 10);

    const BuildResult res = BuildCache(req);
    ASSERT_TRUE(res.complete);
    const QString folder = env.prog() + QStringLiteral("Temp/display/") + req.FileGuid + QStringLiteral("/");
    EXPECT_EQ(res.folder, folder);
    // Attachments are copied into Atta as temp_<name>, and the GIF counts as one of them. The
    // inline image001.dat is stored as image001.PNG, named by its content.
    EXPECT_EQ(filesUnder(folder),
              QStringList({"Atta/temp_logo.gif", "Atta/temp_notes.txt", "Atta/temp_report.pdf", "IEMailHtml.htm",
                           "Img/ImgList.txt", "Img/image001.PNG", "Img/logo.gif", "Memo.txt", "mail.Json"}));

    // The page: GB2312 in, GB2312 out; the picture stored as .dat is a PNG and referenced
    // as such; the half point border is widened; an inbox mail keeps the tracking image.
    const QByteArray page = readFile(folder + QStringLiteral("IEMailHtml.htm"));
    // The page declares gb2312 first, so its bytes stay GB2312 rather than UTF-8.
    EXPECT_TRUE(page.toLower().startsWith("<meta charset=gb2312>")) << page.left(40).toStdString();
    EXPECT_TRUE(page.contains("\xC4\xE3\xBA\xC3\xCA\xC0\xBD\xE7"));  // 你好世界 in GB2312
    EXPECT_FALSE(page.contains(QStringLiteral("你好").toUtf8()));
    // The 0.5PT border in defaultHtml becomes 1pt.
    EXPECT_TRUE(page.contains("border:1pt solid"));
    // The cid reference is replaced by the file URL of the stored PNG.
    EXPECT_FALSE(page.contains("cid:img1@x"));
    EXPECT_TRUE(page.contains(FileUrl(folder + QStringLiteral("Img/image001.PNG")).toUtf8()));
    // Status 0 is an inbox mail, so its tracking image is kept as written.
    EXPECT_TRUE(page.contains(("src=\"https://" + kTrackHost + "/image?cid=T1").toUtf8()));
    EXPECT_EQ(readFile(folder + QStringLiteral("Img/image001.PNG")), pngBytes());
    // ImgList.txt holds the full path of each referenced picture, one per line. The unused GIF is
    // absent.
    EXPECT_EQ(readFile(folder + QStringLiteral("Img/ImgList.txt")), (folder + QStringLiteral("Img/image001.PNG\n")).toUtf8());
    EXPECT_EQ(readFile(folder + QStringLiteral("Memo.txt")), QStringLiteral("记得回复").toUtf8());

    const ordered_json js = mailJson(folder);
    EXPECT_EQ(js["subject"], kSubject.toStdString());
    EXPECT_EQ(js["from"]["mail"], QStringLiteral("张三 <sender@example.com>").toStdString());
    EXPECT_EQ(js["html"], FileUrl(folder + QStringLiteral("IEMailHtml.htm")).toStdString());
    // Two recipients. The second one's name comes from the GB2312 encoded-word in the To header.
    EXPECT_EQ(js["to"].size(), 2u);
    EXPECT_EQ(js["to"][1]["mail"], QStringLiteral("李四 <b@x.example>").toStdString());
    // Without a Cc header there is no cc key at all, rather than an empty list.
    EXPECT_FALSE(js.contains("cc"));
    EXPECT_FALSE(js.contains("bcc"));
    ASSERT_EQ(js["attachment"].size(), 3u);
    QStringList names, ids;
    for (const auto &a : js["attachment"]) {
        names << QString::fromStdString(a["name"]);
        ids << QString::fromStdString(a["id"]);
        // Each of the three small files is reported as "1 K".
        EXPECT_EQ(a["size"], "1 K");
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(a["icon"])));
    }
    // The real attachments come in mail order, with the promoted GIF after them.
    EXPECT_EQ(names, QStringList({"report.pdf", "notes.txt", "logo.gif"}));
    const QString gifId = env.db().scalar(QStringLiteral("SELECT \"AttaID\" FROM matta%1 WHERE \"MailID\" = %2 AND \"FileName\" = 'logo.gif'").arg(d).arg(id));
    // An attachment id is "<MailID>-<AttaID>".
    EXPECT_EQ(ids.last(), QStringLiteral("%1-%2").arg(id).arg(gifId));

    // The database now knows the GIF as an ordinary attachment: two updates, one each.
    EXPECT_EQ(env.db().scalar(QStringLiteral("SELECT \"FileType\" || '/' || coalesce(\"ContentID\", 'NULL') FROM matta%1 WHERE \"AttaID\" = %2").arg(d, gifId)),
              "4/NULL");
    EXPECT_EQ(env.db().scalar(QStringLiteral("SELECT \"Atta\" FROM mail%1 WHERE \"MailID\" = %2").arg(d).arg(id)), "1");
    // Exactly one updated row in the mail shard and one in the matta shard.
    EXPECT_EQ(env.db().column(QStringLiteral("SELECT tbl FROM upd_count ORDER BY tbl")), QStringList({"mail" + d, "matta" + d}));

    // A second view reads the cache: no update, same list.
    const BuildResult again = BuildCache(req);
    EXPECT_TRUE(again.complete);
    EXPECT_EQ(env.db().scalar(QStringLiteral("SELECT count(*) FROM upd_count")), "2");
    EXPECT_EQ(mailJson(folder)["attachment"].size(), 3u);
    // ReadDispJson reads the same cache as the raw JSON.
    const DispJson disp = ReadDispJson(folder);
    EXPECT_EQ(disp.subject, kSubject);
    EXPECT_EQ(disp.attachments.size(), 3);
}

TEST(ReadingCache, TrackingImageIsHiddenOnlyInOwnMail)
{
    Env env;
    // The tracking host is uppercased, and the first tag is uppercased too, so the match must
    // ignore case. The third image uses another host and must never change.
    const QString html = QStringLiteral("<p>x</p><IMG SRC=\"HTTP://%1/image?cid=a1\"><img src=\"https://%1/image?cid=a2\">"
                                        "<img src=\"https://other.example/image?cid=a3\">")
                             .arg(kTrackHost.toUpper());
    const QByteArray raw = composeMail({html, {}, {}});
    // 0 is an inbox mail; 10, 20 and 30 are all handled as the user's own mail.
    for (int status : {0, 10, 20, 30}) {
        const qint64 id = storeMail(env, raw, status);
        const BuildResult res = BuildCache(requestFor(id));
        ASSERT_TRUE(res.complete) << status;
        const QString page = ReadPage(res.folder + QStringLiteral("IEMailHtml.htm")).text;
        const bool own = status != 0;
        EXPECT_EQ(page.contains(kTrackHost, Qt::CaseInsensitive), !own) << status;
        // In own mail both tracking images are hidden with display:none and the host is gone from
        // the page. In inbox mail nothing is hidden.
        EXPECT_EQ(page.count(QStringLiteral("style=\"display:none;\" src=\"")), own ? 2 : 0) << status;
        EXPECT_TRUE(page.contains(QStringLiteral("https://other.example/image?cid=a3"))) << status;
    }
}

TEST(ReadingCache, RefusedOrIncompleteRequestsShowNothingAndTryAgain)
{
    Env env;
    const qint64 id = storeMail(env, composeMail({defaultHtml(), {}, {}}));
    const QString d = QString::number(id % 10);
    const DisplayRequest good = requestFor(id);

    // No usable FileGuid: never Temp/display/ itself or a path outside it.
    for (const QString &guid : {QString(), QStringLiteral(".."), QStringLiteral("../x"), QStringLiteral(" ")}) {
        // Each bad FileGuid is refused before any file work, so Temp/display stays empty.
        DisplayRequest r = good;
        r.FileGuid = guid;
        const BuildResult res = BuildCache(r);
        EXPECT_TRUE(res.refused) << guid.toStdString();
        EXPECT_FALSE(res.complete);
    }
    EXPECT_TRUE(filesUnder(env.prog() + QStringLiteral("Temp/display/")).isEmpty());
    // The refusal is logged with the mail's id.
    EXPECT_TRUE(readFile(MonthlyLogPath()).contains("TFGlance.GetDispMail -- mail " + QByteArray::number(id) + " has no usable FileGuid"));

    // Without its body row the page stays unbuilt, and the next view tries again.
    const QString bodyRow = env.db().scalar(QStringLiteral("SELECT \"AttaID\" FROM matta%1 WHERE \"MailID\" = %2 AND \"FileType\" = 1").arg(d).arg(id));
    // FileType 9 leaves the mail without a body row for the next build.
    env.db().exec(QStringLiteral("UPDATE matta%1 SET \"FileType\" = 9 WHERE \"AttaID\" = %2").arg(d, bodyRow));
    EXPECT_FALSE(BuildCache(good).complete);
    // An incomplete build leaves no page, so the next view does not take a half-built cache for a
    // finished one.
    EXPECT_FALSE(QFileInfo::exists(CacheFolder(good.FileGuid) + QStringLiteral("IEMailHtml.htm")));
    env.db().exec(QStringLiteral("UPDATE matta%1 SET \"FileType\" = 1 WHERE \"AttaID\" = %2").arg(d, bodyRow));
    // With the body row restored, the same request builds completely.
    EXPECT_TRUE(BuildCache(good).complete);
}

TEST(ReadingCache, InlinePartsOfTheSameNameKeepTheirOwnPictures)
{
    Env env;
    // A second inline part also named image001.dat, a GIF this time, under an id that
    // starts with the first one's.
    const QByteArray second = "--REL\r\nContent-Type: image/gif; name=\"image001.dat\"\r\nContent-ID: <img1@x.2>\r\n"
                              "Content-Disposition: inline; filename=\"image001.dat\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + b64Lines(gifBytes());
    // The second reference uses single quotes and an id that starts with the first one's.
    const QString html = QStringLiteral("<img src=\"cid:img1@x\"><img src='cid:img1@x.2'>");
    const qint64 id = storeMail(env, composeMail({html, second, {}}));
    const BuildResult res = BuildCache(requestFor(id));
    ASSERT_TRUE(res.complete);
    const QString page = ReadPage(res.folder + QStringLiteral("IEMailHtml.htm")).text;
    const QStringList img = filesUnder(res.folder + QStringLiteral("Img/"));
    // Two parts with the same name still give two distinct files, one named by each picture's
    // type.
    ASSERT_EQ(img.filter(QStringLiteral(".PNG")).size(), 1) << img.join(',').toStdString();
    ASSERT_EQ(img.filter(QStringLiteral(".GIF")).size(), 1) << img.join(',').toStdString();
    const QString png = res.folder + QStringLiteral("Img/") + img.filter(QStringLiteral(".PNG")).first();
    const QString gif = res.folder + QStringLiteral("Img/") + img.filter(QStringLiteral(".GIF")).first();
    EXPECT_EQ(readFile(png), pngBytes());
    EXPECT_EQ(readFile(gif), gifBytes());
    EXPECT_TRUE(page.contains(QStringLiteral("src=\"") + FileUrl(png) + QStringLiteral("\"")));
    EXPECT_TRUE(page.contains(QStringLiteral("src='") + FileUrl(gif) + QStringLiteral("'")));
}

TEST(ReadingCache, StoredAttachmentsAreCopiedOutUnderTheirOwnNames)
{
    Env env;
    // Two attachments with the same file name and different contents.
    const QByteArray parts = attachmentPart("same.txt", "text/plain", "first\n") + attachmentPart("same.txt", "text/plain", "second\n");
    const qint64 id = storeMail(env, composeMail({defaultHtml(), {}, parts}));
    ASSERT_TRUE(BuildCache(requestFor(id)).complete);
    const DispJson js = ReadDispJson(CacheFolder(requestFor(id).FileGuid));
    QStringList copies;
    // Each copy is located by its "<MailID>-<AttaID>" id from the display JSON.
    for (const DispAttachment &a : js.attachments)
        if (a.name == QLatin1String("same.txt"))
            copies << ExtractAttachment(LocateAttachment(a.id));
    ASSERT_EQ(copies.size(), 2);
    // The copies get different paths, so the second does not overwrite the first.
    EXPECT_NE(copies[0], copies[1]);
    EXPECT_EQ(readFile(copies[0]), "first\n");
    EXPECT_EQ(readFile(copies[1]), "second\n");
    // The extracted copy is not executable by its owner.
    EXPECT_FALSE(QFileInfo(copies[0]).permissions() & QFile::ExeOwner);
    // The copy keeps the attachment's own name rather than the temp_ cache name.
    EXPECT_EQ(QFileInfo(copies[0]).fileName(), "same.txt");

    // Refused ids: a non-numeric MailID, a missing AttaID, injected text, a leading dash, and an
    // AttaID this mail does not have.
    for (const QString &bad : {QStringLiteral("x-1"), QStringLiteral("1-"), QStringLiteral("1;DROP-2"), QStringLiteral("-5"), QStringLiteral("%1-999999").arg(id)})
        EXPECT_FALSE(LocateAttachment(bad).ok) << bad.toStdString();

    // Save all into a folder that already holds one of the names: that file stays.
    QTemporaryDir out;
    // A file the user already has under one of the attachment names.
    mt::test::writeFile(out.filePath(QStringLiteral("report.pdf")), "mine");
    const qint64 id2 = storeMail(env, composeMail({defaultHtml(), {}, twoAttachments()}));
    // Of two attachments only one is saved, because one name is already taken in the folder.
    EXPECT_EQ(SaveAllAttachments(id2, out.path()), 1);
    EXPECT_EQ(readFile(out.filePath(QStringLiteral("report.pdf"))), "mine");
    EXPECT_EQ(readFile(out.filePath(QStringLiteral("notes.txt"))), "plain notes\n");
}

// The type comes from the file's first bytes, not its name. Empty, too-short ("B" alone) or
// unknown content, and a missing file, all give "".
TEST(ReadingCacheText, PictureTypesByTheirFirstBytes)
{
    QTemporaryDir dir;
    const struct
    {
        QByteArray bytes;
        const char *type;
    } cases[] = {{"BMxx", ".BMP"}, {"\xFF\xD8\xFF", ".JPG"}, {"GIF89a", ".GIF"}, {"\x0A\x05", ".PCX"},
                 {"\x89PNG", ".PNG"}, {"8BPS", ".PSD"}, {"\x59\xA6", ".RAS"}, {"\x01\xDA", ".SGI"},
                 {"II*\0", ".TIFF"}, {"", ""}, {"B", ""}, {"%PDF", ""}};
    int n = 0;
    for (const auto &c : cases) {
        const QString path = dir.filePath(QString::number(n++));
        mt::test::writeFile(path, c.bytes);
        EXPECT_EQ(PictureType(path), QString::fromLatin1(c.type)) << c.bytes.toHex().toStdString();
    }
    EXPECT_EQ(PictureType(dir.filePath(QStringLiteral("missing"))), "");
}

// An id is replaced only when the character after it cannot be part of the id: "cid:part1" leaves
// "cid:part10" and "cid:part1.png" alone. The match ignores case, and the id may stand unquoted,
// inside url(), or as the whole text.
TEST(ReadingCacheText, ContentIdsAreReplacedOnlyWhereTheWholeIdStands)
{
    const struct
    {
        const char *body, *cid, *want;
    } cases[] = {
        {"<img src=\"cid:part1\"><img src=\"cid:part10\">", "cid:part1", "<img src=\"X\"><img src=\"cid:part10\">"},
        {"<img src=CID:Part1 alt=a>", "cid:part1", "<img src=X alt=a>"},
        {"url(cid:part1)", "cid:part1", "url(X)"},
        {"cid:part1", "cid:part1", "X"},
        {"cid:part1.png", "cid:part1", "cid:part1.png"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReplaceContentId(QString::fromLatin1(c.body), QString::fromLatin1(c.cid), QStringLiteral("X")), QString::fromLatin1(c.want))
            << c.body;
}

TEST(ReadingCache, ViewChecksAndContactsComeFromOneLookEach)
{
    Env env;
    const qint64 id = storeMail(env, composeMail({defaultHtml(), {}, {}}));
    const QString d = QString::number(id % 10);
    // Rows, per the expectations: no image guid gives tag 0, a guid with group 0 gives 1, and a
    // guid with group 1 gives 2. A receipt shows only in the row with mrepi 1 and an address.
    const struct
    {
        const char *imageGuid;
        int group, mrepi;
        const char *receiptTo;
        int tag;
        bool receipt;
    } cases[] = {{"", 1, 0, "", 0, false},        {"g-1", 0, 0, "", 1, false},          {"g-1", 1, 0, " ", 2, false},
                 {"", 0, 1, "back@x.example", 0, true}, {"g-1", 1, 0, "back@x.example", 2, false}};
    // A separate connection, so the $n parameters carry the values instead of text spliced into
    // the SQL.
    mt::db::Connection conn;
    for (const auto &c : cases) {
        conn.exec(QStringLiteral("UPDATE mail%1 SET imageguid = $1, \"ReadReceiptTo\" = $2 WHERE \"MailID\" = $3").arg(d),
                  {QString::fromLatin1(c.imageGuid), QString::fromLatin1(c.receiptTo), id});
        conn.exec(QStringLiteral("UPDATE maction%1 SET \"MGroup\" = $1, mrepi = $2 WHERE \"MailID\" = $3").arg(d), {c.group, c.mrepi, id});
        const DisplayChecks checks = LoadDisplayChecks(QString::number(id));
        EXPECT_EQ(checks.trackTag, c.tag) << c.imageGuid << c.group;
        EXPECT_EQ(checks.trackGuid, QString::fromLatin1(c.imageGuid));
        EXPECT_EQ(!checks.receiptJson.isEmpty(), c.receipt) << c.receiptTo << c.mrepi;
    }
    // An unknown mail gives tag 0 rather than failing.
    EXPECT_EQ(LoadDisplayChecks(QStringLiteral("999999")).trackTag, 0);

    // One contact per address counts; an address two contacts share counts for neither.
    env.db().exec(QStringLiteral("INSERT INTO custlinker (\"CustID\", \"LinkNAME\", \"LinkEMAIL\") VALUES "
                                 "(7, 'Zhang', 'Sender@Example.com'), (8, 'A', 'two@x.example'), (9, 'B', 'TWO@x.example')"));
    const QString named = QStringLiteral("张三 <sender@example.com>"), bare = QStringLiteral("SENDER@example.com");
    // Addresses match ignoring case, with or without a display name. A shared address, an unknown
    // one and the empty string all give -1, and the empty string still gets a key.
    const QHash<QString, int> ids = ContactCustIds({named, bare, QStringLiteral("two@x.example"), QStringLiteral("nobody@x.example"), QString()});
    EXPECT_EQ(ids.value(named), 7);
    EXPECT_EQ(ids.value(bare), 7);
    EXPECT_EQ(ids.value(QStringLiteral("two@x.example")), -1);
    EXPECT_EQ(ids.value(QStringLiteral("nobody@x.example")), -1);
    EXPECT_EQ(ids.value(QString(), 0), -1);
    EXPECT_EQ(ContactCustId(named), 7);
}

// A group mailing's master copy (status 30) with no recipients of its own takes its To list from
// groupsendlink.
TEST(ReadingCache, AGroupMailingsMasterCopyShowsTheRowsOfItsListAsRecipients)
{
    Env env;
    MailParts p{defaultHtml(), {}, {}};
    // The header keeps an empty To, and ToMail is emptied too, so only the list rows can supply
    // recipients.
    p.to.clear();
    const qint64 id = storeMail(env, composeMail(p), 30);
    env.db().exec(QStringLiteral("UPDATE mdfrom%1 SET \"ToMail\" = '' WHERE \"MailID\" = %2").arg(id % 10).arg(id));
    // Three list rows: named, unnamed, and one with no address.
    env.db().exec(QStringLiteral("INSERT INTO groupsendlink (sendid, linker_name, linker_mail) VALUES "
                                 "(%1, '张三', 'zs@example.com'), (%1, '', 'ls@example.com'), (%1, '空', '')").arg(id));
    const DisplayRequest req = requestFor(id);
    ASSERT_EQ(req.MStatus, 30);
    ASSERT_TRUE(BuildCache(req).complete);
    const DispJson js = ReadDispJson(CacheFolder(req.FileGuid));
    // A named row shows as "name <address>", an unnamed one as the bare address, and the row
    // without an address is dropped.
    EXPECT_EQ(js.to, (QStringList{QStringLiteral("张三 <zs@example.com>"), QStringLiteral("ls@example.com")}));
}
