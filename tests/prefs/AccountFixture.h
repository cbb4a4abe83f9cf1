/*
 * Builds and inspects the shared deletion fixture. SeedAccounts writes the rows, and SeedFiles
 * writes the folders and the links out of Storage; both must run before any snapshot. TableChecks
 * turns an account into a list of count queries. Counts runs that list as one query, and NonZero
 * keeps only the queries whose count is not zero. TreeHash snapshots a folder so that the tests
 * can compare it before and after a deletion.
 */
#pragma once
// Two accounts of one mail domain and everything an account owns: A (21) and B (22), both
// at corp.test, with mail over several shards and a row in every table that hangs on the
// mail or the account, a mail of A shown under B and one of B moved into A, and files
// under Storage/21 and Storage/22 (A's with links out of Storage).
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QStringList>

namespace mt::test::accounts {

constexpr int A = 21, B = 22;
// A's mails in shards 1..8; mail 105 of A is shown under B. B's mails 111..114; 113 was
// moved into A (MPopID = A).
inline QList<int> MailsOf(int account)
{
    // Any account other than A gets B's mail list.
    return account == A ? QList<int>{101, 102, 103, 104, 105, 106, 107, 108} : QList<int>{111, 112, 113, 114};
}

inline void SeedAccounts(const TestDb &db)
{
    // setval on the sequence makes its next nextval return 101.
    db.exec(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Dispname", "Ispop", "IsUse", "Status", "Popadd")
               VALUES (21, 1, 'a@corp.test', 'corp(a)', 1, 0, 0, 'pop.corp.test'),
                      (22, 2, 'b@Corp.Test', 'corp(b)', 0, 0, 0, 'imap.corp.test');
               SELECT setval('mtid_mailuser_seq', 100))");
    for (int account : {A, B}) {
        for (int id : MailsOf(account)) {
            // The last digit picks the shard: 105 goes to mail5 and 113 goes to mail3, which is
            // where the deletion test looks for B's moved mail.
            const int d = id % 10;
            // Only maction takes this value. Mail 105 gets MPopID 22 and mail 113 gets MPopID 21;
            // every other mail keeps its receiving account.
            const int shown = id == 105 ? B : id == 113 ? A : account;
            // Placeholders follow the arg order: %1 shard, %2 mail id, %3 receiving account (mail,
            // matta, mulid), %4 shown account (maction).
            db.exec(QStringLiteral(R"(
                INSERT INTO mail%1 ("MailID", "MSubject", "RecpopID", "FileGuid", "FileDate") VALUES (%2, 'mail %2', %3, 'G%2', '123');
                INSERT INTO maction%1 ("MailID", "MPopID") VALUES (%2, %4);
                INSERT INTO mfrom%1 ("MailID", "FromMail") VALUES (%2, 'x@y.test');
                INSERT INTO mdfrom%1 ("MailID", "FromMail") VALUES (%2, 'x@y.test');
                INSERT INTO mtext%1 ("MailID", "HText") VALUES (%2, 'text');
                INSERT INTO matta%1 ("MailID", "AttaGuid", "FileType", popid) VALUES (%2, 'P%2', 1, %3);
                INSERT INTO ref%1 (mailid, refid, msgid) VALUES (%2, '', '<%2@y.test>');
                INSERT INTO mulid ("MailID", "UIDL", popid, folderid) VALUES (%2, 'U%2', %3, -5);
                INSERT INTO mmemo ("MailID", "Memo") VALUES (%2, 'memo');)")
                        .arg(d)
                        .arg(id)
                        .arg(account)
                        .arg(shown));
        }
        // These rows are written once per account, not per mail. The imapworklist rows put the
        // account once as oldpop and once as newpop, to match the OR in its check.
        db.exec(QStringLiteral(R"(
            INSERT INTO groupsendlink (sendid, mailid, linker_mail, sendpopid) VALUES (1, 0, 'g@y.test', %1);
            INSERT INTO mailsetsigend (popid) VALUES (%1);
            INSERT INTO mailsigend (popid, name, fileguid) VALUES (%1, 'sig', 'F%1');
            INSERT INTO emaildirimap (dirpopid, sdirname) VALUES (%1, 'INBOX');
            INSERT INTO emaildir ("DirName", popid) VALUES ('folder', %1);
            INSERT INTO imapworklist (mailid, oldpop, newpop, listtype) VALUES (1, %1, 0, 0), (2, 0, %1, 0);
            INSERT INTO scheduler (eventpopid) VALUES (%1);
            INSERT INTO scheduler_status (spopid) VALUES (%1);
            INSERT INTO schedulertree (treepopid) VALUES (%1);
            INSERT INTO emailrule (popid, rulename) VALUES (%1, 'rule');)")
                    .arg(account));
    }
}

// Every table the deletion clears with the condition that names an account or its mail.
inline QStringList TableChecks(int account)
{
    QStringList q;
    // The subquery selects mail by receiving account, so mail 113 (received by B) never counts as
    // A's even though its maction row names A.
    const QString mails = QStringLiteral("(SELECT \"MailID\" FROM mail%1 WHERE \"RecpopID\" = %2)");
    for (int d = 0; d < 10; ++d) {
        q << QStringLiteral("SELECT count(*) FROM mail%1 WHERE \"RecpopID\" = %2").arg(d).arg(account);
        for (const char *t : {"maction", "mfrom", "mdfrom", "mtext", "matta"})
            q << QStringLiteral("SELECT count(*) FROM %1%2 WHERE \"MailID\" IN ").arg(QLatin1String(t)).arg(d)
                    + mails.arg(d).arg(account);
        q << QStringLiteral("SELECT count(*) FROM ref%1 WHERE mailid IN ").arg(d) + mails.arg(d).arg(account);
    }
    // For A this gives "(101,102,103,104,105,106,107,108)".
    const QString ids = QStringLiteral("(%1)").arg([&] {
        QStringList s;
        for (int id : MailsOf(account))
            s << QString::number(id);
        return s.join(',');
    }());
    // These checks name the seeded ids in every shard. They still find a leftover child row once
    // its mail row is gone, which the RecpopID subquery above cannot.
    for (int d = 0; d < 10; ++d)
        for (const char *t : {"mail", "maction", "mfrom", "mdfrom", "mtext", "matta"})
            q << QStringLiteral("SELECT count(*) FROM %1%2 WHERE \"MailID\" IN %3").arg(QLatin1String(t)).arg(d).arg(ids);
    q << QStringLiteral("SELECT count(*) FROM mulid WHERE \"MailID\" IN %1").arg(ids)
      << QStringLiteral("SELECT count(*) FROM mmemo WHERE \"MailID\" IN %1").arg(ids)
      << QStringLiteral("SELECT count(*) FROM groupsendlink WHERE sendpopid = %1").arg(account)
      << QStringLiteral("SELECT count(*) FROM mailsetsigend WHERE popid = %1").arg(account)
      << QStringLiteral("SELECT count(*) FROM mailsigend WHERE popid = %1").arg(account)
      << QStringLiteral("SELECT count(*) FROM emaildirimap WHERE dirpopid = %1").arg(account)
      << QStringLiteral("SELECT count(*) FROM emaildir WHERE popid = %1").arg(account)
      << QStringLiteral("SELECT count(*) FROM imapworklist WHERE oldpop = %1 OR newpop = %1").arg(account)
      << QStringLiteral("SELECT count(*) FROM scheduler WHERE eventpopid = %1").arg(account)
      << QStringLiteral("SELECT count(*) FROM scheduler_status WHERE spopid = %1").arg(account)
      << QStringLiteral("SELECT count(*) FROM schedulertree WHERE treepopid = %1").arg(account)
      << QStringLiteral("SELECT count(*) FROM emailrule WHERE popid = %1").arg(account)
      << QStringLiteral("SELECT count(*) FROM emailuser WHERE \"Userid\" = %1").arg(account);
    return q;
}

// Every count, for comparing before and after (one round trip).
inline QStringList Counts(const TestDb &db, const QStringList &checks)
{
    QStringList parts;
    for (const QString &q : checks)
        parts << QLatin1Char('(') + q + QLatin1Char(')');
    // The checks are sent as a single array_to_string query, and the counts come back in the same
    // order as the checks. A count is an integer, so splitting on commas is unambiguous.
    return db.scalar(QStringLiteral("SELECT array_to_string(ARRAY[") + parts.join(QStringLiteral(", "))
                     + QStringLiteral("], ',')"))
        .split(QLatin1Char(','));
}

// "query = count" for every check with a non-zero count.
inline QStringList NonZero(const TestDb &db, const QStringList &checks)
{
    // value(i) gives an empty string past the end of the list, and an empty string is not "0", so
    // a missing count is still reported.
    const QStringList counts = Counts(db, checks);
    QStringList out;
    for (int i = 0; i < checks.size(); ++i)
        if (counts.value(i) != QLatin1String("0"))
            out << checks[i] + QStringLiteral(" = ") + counts.value(i);
    return out;
}

// Files under an account's folder and outside Storage that a deletion must not follow.
inline void SeedFiles(const QString &programDir, const QString &outsideDir)
{
    for (int account : {A, B}) {
        const QString base = programDir + QStringLiteral("Storage/%1/").arg(account);
        writeFile(base + QStringLiteral("Mails/123/G%1").arg(account), "raw message");
        writeFile(base + QStringLiteral("Mails/123/G%1.d/P1").arg(account), "part");
        writeFile(base + QStringLiteral("In/20260101000000000-AAAA-000000000000.json"), "{}");
        writeFile(base + QStringLiteral("Signed/F%1").arg(account), "signature");
        // Each account folder gets a raw mail, a part, a queued job, a signature and a uid file,
        // so the deletion has files in each of these subfolders to remove.
        writeFile(base + QStringLiteral("Uidl/pop.uid"), "U1&&2026-12-01\r\n");
    }
    writeFile(outsideDir + QStringLiteral("/keep.txt"), "outside");
    // Both links exist only in A's folder. One points at the outside folder and one at its file;
    // the outside file must survive A's deletion.
    QFile::link(outsideDir, programDir + QStringLiteral("Storage/21/LinkOut"));
    QFile::link(outsideDir + QStringLiteral("/keep.txt"), programDir + QStringLiteral("Storage/21/keep-link.txt"));
}

// "path: SHA-1" of every file under dir (links by their target), sorted.
inline QStringList TreeHash(const QString &dir)
{
    QMap<QString, QByteArray> out;
    // Without the FollowSymlinks flag the iterator does not descend into a linked folder, so
    // nothing behind LinkOut is hashed.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QFileInfo fi(p);
        const QString rel = QDir(dir).relativeFilePath(p);
        // The link test comes first because isFile follows a link. Checking isFile first would
        // hash keep.txt's content instead of recording the link's target.
        if (fi.isSymLink())
            out[rel] = "link:" + fi.symLinkTarget().toUtf8();
        else if (fi.isFile())
            out[rel] = QCryptographicHash::hash(readFile(p), QCryptographicHash::Sha1).toHex();
        else
            out[rel] = "dir";
    }
    QStringList lines;
    // QMap iterates in key order, so the lines come out sorted by relative path and two snapshots
    // compare line for line.
    for (auto it = out.cbegin(); it != out.cend(); ++it)
        lines << it.key() + QStringLiteral(": ") + QString::fromUtf8(it.value());
    return lines;
}

} // namespace mt::test::accounts
