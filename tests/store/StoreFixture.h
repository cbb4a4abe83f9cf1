#pragma once
// Shared set-up of the store tests and the store benchmark: a private database with
// seeded accounts, a temporary program folder, raw messages placed in the message
// store as reception leaves them, and a canonical dump of a mail's rows.
#include "Public/store/StoreMail.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "tests/support/Paths.h"
#include "tests/support/TestDb.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>

namespace mt::test::store {

using ordered_json = nlohmann::ordered_json;

// Accounts of every store test: 1 POP (customer matching on), 2 IMAP, 3 IMAP (another
// server), 4 POP inactive.
inline const char *kSeedSql = R"SQL(
INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop", "Status", "IsUse", "RecGB", "SendGB") VALUES
  (1, 1, 'me@pop.example', 1, 0, 0, 1, 0),
  (2, 2, 'me@imap.example', 0, 0, 0, 0, 0),
  (3, 3, 'other@imap.example', 0, 0, 0, 0, 0),
  (4, 4, 'old@pop.example', 1, 0, 1, 0, 0);
INSERT INTO emaildir ("DirID", "ParentID", "DirName", "Status", popid, typeid) VALUES
  (12, -5, 'Projects', 0, 1, 1),
  (13, -5, 'Gone', 1, 1, 1),
  (22, -5, 'IMAP folder', 0, 2, 1),
  (32, -5, 'Other IMAP folder', 0, 3, 1);
)SQL";

inline void pinTimeZone()
{
    qputenv("TZ", "Asia/Shanghai");
    ::tzset();
}

// One private database and program folder; pooled connections never outlive it.
class Env
{
public:
    Env()
    {
        pinTimeZone();
        SetExePathForTesting(m_prog.path() + QStringLiteral("/"));
        mt::db::closeAllPooled();
        m_db = std::make_unique<TestDb>();
        m_db->exec(QString::fromUtf8(kSeedSql));
    }
    ~Env()
    {
        mt::db::closeAllPooled();
        m_db.reset();
        SetExePathForTesting(QString());
    }

    TestDb &db() { return *m_db; }
    QString prog() const { return m_prog.path() + QStringLiteral("/"); }

    struct Placed
    {
        QString path, guid, fileDate, account;
    };
    // Copies a message into Storage/<account>/Mails/<fileDate>/<GUID> as reception does.
    Placed place(const QByteArray &raw, const QString &account = QStringLiteral("1"),
                 const QString &fileDate = QStringLiteral("123"))
    {
        Placed p;
        p.account = account;
        p.fileDate = fileDate;
        p.guid = GuidNoBraces();
        const QString dir = prog() + QStringLiteral("Storage/") + account + QStringLiteral("/Mails/") + fileDate;
        QDir().mkpath(dir);
        p.path = dir + QLatin1Char('/') + p.guid;
        QFile f(p.path);
        if (f.open(QIODevice::WriteOnly))
            f.write(raw);
        return p;
    }
    Placed placeFile(const QString &fixture, const QString &account = QStringLiteral("1"))
    {
        QFile f(fixture);
        f.open(QIODevice::ReadOnly);
        return place(f.readAll(), account);
    }
    // Files in the message folder of a placed mail.
    QStringList folderFiles(const Placed &p) const
    {
        return QDir(QFileInfo(p.path).absolutePath()).entryList(QDir::Files, QDir::Name);
    }

private:
    QTemporaryDir m_prog;
    std::unique_ptr<TestDb> m_db;
};

// Stores a placed message as the decoder program does for a POP job.
inline bool storePlaced(StoreMail &store, const Env::Placed &p, Mailrecv rec, QString *mailId,
                        const QString &uidl = QStringLiteral("UIDL-1"))
{
    QString id;
    const bool ok = store.UnwrapDec(uidl, p.path, rec, id, p.fileDate, p.account, p.guid);
    if (mailId)
        *mailId = id;
    return ok;
}

inline Mailrecv popRecord()
{
    Mailrecv r;
    r.PopType = QStringLiteral("pop");
    r.MStatus = QStringLiteral("0");
    r.gb = 1;
    r.ImapDirID = QStringLiteral("-5");
    return r;
}

// Every row of a mail in the eight tables, as JSON objects in column order.
inline ordered_json dumpRows(TestDb &db, qint64 id)
{
    const QString d = QString::number(id % 10);
    const QString sid = QString::number(id);
    ordered_json out;
    const auto rows = [&](const QString &table, const QString &where, const QString &order) {
        ordered_json arr = ordered_json::array();
        const QStringList rs = db.column(QStringLiteral("SELECT row_to_json(t)::text FROM %1 t WHERE %2 = %3 ORDER BY %4")
                                             .arg(table, where, sid, order));
        for (const QString &r : rs)
            arr.push_back(ordered_json::parse(r.toStdString()));
        return arr;
    };
    for (const char *t : {"mail", "mfrom", "mdfrom", "maction", "mtext"})
        out[t] = rows(QString::fromLatin1(t) + d, QStringLiteral("\"MailID\""), QStringLiteral("1"));
    out["matta"] = rows(QStringLiteral("matta") + d, QStringLiteral("\"MailID\""), QStringLiteral("t.\"AttaID\""));
    out["ref"] = rows(QStringLiteral("ref") + d, QStringLiteral("mailid"), QStringLiteral("1"));
    out["mulid"] = rows(QStringLiteral("mulid"), QStringLiteral("\"MailID\""), QStringLiteral("1"));
    return out;
}

// Number of rows of the mail over the eight tables.
inline int rowCount(TestDb &db, qint64 id)
{
    const QString d = QString::number(id % 10);
    int n = 0;
    for (const char *t : {"mail", "mfrom", "mdfrom", "maction", "mtext", "matta"})
        n += db.scalar(QStringLiteral("SELECT count(*) FROM %1%2 WHERE \"MailID\" = %3").arg(QString::fromLatin1(t), d).arg(id)).toInt();
    n += db.scalar(QStringLiteral("SELECT count(*) FROM ref%1 WHERE mailid = %2").arg(d).arg(id)).toInt();
    n += db.scalar(QStringLiteral("SELECT count(*) FROM mulid WHERE \"MailID\" = %1").arg(id)).toInt();
    return n;
}

} // namespace mt::test::store
