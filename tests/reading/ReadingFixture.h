#pragma once
// Mails for the reading tests, stored by the real store step (decoder and database) into
// a private database and program folder, and the helpers that look at their caches.
#include "Public/core/Globals.h"
#include "Public/reading/DisplayCache.h"
#include "platform/win/Charsets.h"
#include "tests/store/StoreFixture.h"

#include <QDirIterator>
#include <gtest/gtest.h>

namespace mt::test::reading {

using mt::test::store::Env;

inline QByteArray b64Lines(const QByteArray &data)
{
    const QByteArray b = data.toBase64();
    QByteArray out;
    for (int i = 0; i < b.size(); i += 76)
        out += b.mid(i, 76) + "\r\n";
    return out;
}

inline QByteArray gb(const QString &s) { return mt::Charsets::encode(s, QStringLiteral("GB2312")).value_or(QByteArray()); }

// A 1x1 PNG and a 1x1 GIF.
inline QByteArray pngBytes()
{
    return QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
}
inline QByteArray gifBytes() { return QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="); }

inline const QString kSubject = QStringLiteral("你好世界 季度报告");
inline const QString kTrackHost = QStringLiteral("track.tarvovelmora.com");

struct MailParts
{
    QString html;                   // body, written as GB2312
    QByteArray extraRelated;        // more parts inside multipart/related
    QByteArray attachments;         // parts after the related block
    QString subject = kSubject;
    QByteArray to = "a@x.example, =?gb2312?B?" + gb(QStringLiteral("李四")).toBase64() + "?= <b@x.example>";
    QByteArray cc = {};
    bool unusedInline = true;  // the GIF the body never references
};

// A GB2312 HTML mail: the body, an inline PNG stored as image001.dat that the body
// references, an inline GIF that it never references, and the attachments given.
inline QByteArray composeMail(const MailParts &m)
{
    QByteArray raw;
    raw += "From: =?gb2312?B?" + gb(QStringLiteral("张三")).toBase64() + "?= <sender@example.com>\r\n";
    raw += "To: " + m.to + "\r\n";
    if (!m.cc.isEmpty())
        raw += "Cc: " + m.cc + "\r\n";
    raw += "Subject: =?gb2312?B?" + gb(m.subject).toBase64() + "?=\r\n";
    raw += "Date: Mon, 7 Dec 2026 10:00:00 +0800\r\n";
    raw += "Message-ID: <" + GuidNoBraces().toLatin1() + "@example.com>\r\n";
    raw += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"MIX\"\r\n\r\n";
    raw += "--MIX\r\nContent-Type: multipart/related; boundary=\"REL\"\r\n\r\n";
    raw += "--REL\r\nContent-Type: text/html; charset=gb2312\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    raw += b64Lines(gb(m.html));
    raw += "--REL\r\nContent-Type: image/png; name=\"image001.dat\"\r\nContent-ID: <img1@x>\r\n"
           "Content-Disposition: inline; filename=\"image001.dat\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    raw += b64Lines(pngBytes());
    if (m.unusedInline) {
        raw += "--REL\r\nContent-Type: image/gif; name=\"logo.gif\"\r\nContent-ID: <unused@x>\r\n"
               "Content-Disposition: inline; filename=\"logo.gif\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        raw += b64Lines(gifBytes());
    }
    raw += m.extraRelated;
    raw += "--REL--\r\n";
    raw += m.attachments;
    raw += "--MIX--\r\n";
    return raw;
}

inline QByteArray attachmentPart(const QByteArray &name, const QByteArray &type, const QByteArray &content)
{
    return "--MIX\r\nContent-Type: " + type + "; name=\"" + name + "\"\r\nContent-Disposition: attachment; filename=\"" + name
        + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + b64Lines(content);
}

inline QByteArray twoAttachments()
{
    return attachmentPart("report.pdf", "application/pdf", "%PDF-1.4\n% test\n")
        + attachmentPart("notes.txt", "text/plain", "plain notes\n");
}

inline QString defaultHtml()
{
    return QStringLiteral("<html><body><p style=\"border:0.5PT solid\">你好世界 中文邮件正文</p>"
                          "<img src=\"cid:img1@x\"><img src=\"https://%1/image?cid=T1&guid=G1\"></body></html>")
        .arg(kTrackHost);
}

// Stores the mail as received into account 1; its MailID.
inline qint64 storeMail(Env &env, const QByteArray &raw, int mstatus = 0)
{
    StoreMail store;
    const auto placed = env.place(raw);
    QString id;
    EXPECT_TRUE(mt::test::store::storePlaced(store, placed, mt::test::store::popRecord(), &id, QStringLiteral("U-") + placed.guid));
    const qint64 mailId = id.toLongLong();
    if (mstatus != 0)
        env.db().exec(QStringLiteral("UPDATE maction%1 SET \"MStatus\" = %2 WHERE \"MailID\" = %3").arg(mailId % 10).arg(mstatus).arg(mailId));
    return mailId;
}

// Every file under folder, relative, sorted.
// What the reading pane leaves behind once it shows the mail: its page and id as the
// current mail's.
inline void showInPane(qint64 id)
{
    mt::reading::DisplayRequest req;
    ASSERT_TRUE(mt::reading::RequestFromDb(id, req));
    const auto built = mt::reading::BuildCache(req);
    ASSERT_TRUE(built.complete);
    CurrHtml = mt::reading::ReadPage(built.folder + QStringLiteral("IEMailHtml.htm")).text;
    CurrMailID = QString::number(id);
}

inline QStringList filesUnder(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Counts UPDATEs on every mail and matta shard into upd_count (one row per updated row).
inline void countUpdates(TestDb &db)
{
    db.exec(QStringLiteral(R"SQL(
CREATE TABLE upd_count (tbl text);
CREATE FUNCTION upd_count_row() RETURNS trigger LANGUAGE plpgsql AS
  $f$ BEGIN INSERT INTO upd_count VALUES (TG_TABLE_NAME); RETURN NEW; END $f$;
DO $d$ BEGIN FOR i IN 0..9 LOOP
  EXECUTE format('CREATE TRIGGER upd_count_t AFTER UPDATE ON %I FOR EACH ROW EXECUTE FUNCTION upd_count_row()', 'matta' || i);
  EXECUTE format('CREATE TRIGGER upd_count_t AFTER UPDATE ON %I FOR EACH ROW EXECUTE FUNCTION upd_count_row()', 'mail' || i);
END LOOP; END $d$;
)SQL"));
}

} // namespace mt::test::reading
