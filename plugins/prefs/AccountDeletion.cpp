/*
 * Deletes an account's data in stages. CountCrossedMail sums cross-account mail over the ten
 * shards in a single query. MarkAccountDeleted commits the mark by itself, so a later rollback of
 * the rows keeps it. DeleteMarkedAccount then waits for the account's reception lock, resets the
 * address book while the account still counts in its domain, removes all rows in one transaction
 * on one connection, and finally removes Storage/<id>. Row and folder progress are mapped onto one
 * doubled range, so the caller sees a single bar. Row errors roll back and propagate, while folder
 * and address-book errors are only logged.
 */
#include "plugins/prefs/AccountDeletion.h"

#include "Public/reception/EaBook.h"
#include "Public/reception/ReceptionFiles.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/IniFile.h"

#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <filesystem>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace mt::prefs {

namespace {

// Tables that hang on an account by one column, cleared after the mail. The scheduler
// tables belong to the host program and may not exist.
struct AccountTable
{
    // The table name, placed into the SQL as text.
    const char *table;
    // The WHERE clause; in every entry $1 is the account id.
    const char *condition;
    // When true, the table is looked up first and skipped if it does not exist.
    bool optional;
};
// Deleted in this order after all ten shards. The number of entries (10) is part of
// DeleteAccountRows' progress total.
constexpr AccountTable kAccountTables[] = {
    {"groupsendlink", "sendpopid = $1", false},
    {"mailsetsigend", "popid = $1", false},
    {"mailsigend", "popid = $1", false},
    {"emaildirimap", "dirpopid = $1", false},
    {"emaildir", "popid = $1", false},
    {"imapworklist", "oldpop = $1 or newpop = $1", false},
    {"scheduler", "eventpopid = $1", true},
    {"scheduler_status", "spopid = $1", true},
    {"schedulertree", "treepopid = $1", true},
    {"emailrule", "popid = $1", false},
};

// The statements of one shard: every table that hangs on the mail before the mail itself,
// whose rows the sub-selects read.
QStringList shardStatements(int d)
{
    // For d = 3 the statements use ref3, maction3, matta3, mdfrom3, mfrom3, mtext3 and mail3.
    // mulid and mmemo carry no shard suffix, so they are cleared once per shard using that shard's
    // mail IDs.
    const QString n = QString::number(d);
    // Every sub-select reads mailN, which is why mailN is deleted last; deleting it earlier would
    // leave the other statements with no IDs to match.
    const QString mails = QStringLiteral("(SELECT \"MailID\" FROM mail%1 WHERE \"RecpopID\" = $1)").arg(n);
    QStringList out;
    out << QStringLiteral("DELETE FROM ref%1 WHERE mailid IN %2").arg(n, mails);
    for (const char *t : {"maction", "matta", "mdfrom", "mfrom", "mtext"})
        out << QStringLiteral("DELETE FROM %1%2 WHERE \"MailID\" IN %3").arg(QLatin1String(t), n, mails);
    out << QStringLiteral("DELETE FROM mulid WHERE \"MailID\" IN %1").arg(mails);
    out << QStringLiteral("DELETE FROM mmemo WHERE \"MailID\" IN %1").arg(mails);
    out << QStringLiteral("DELETE FROM mail%1 WHERE \"RecpopID\" = $1").arg(n);
    return out;
}

} // namespace

CrossedMail CountCrossedMail(qint64 userid)
{
    QString received, movedIn;
    // Adds ten scalar sub-queries per column, so both counts come back in one round trip: received
    // = (count on shard 0) + … + (count on shard 9).
    for (int d = 0; d < 10; ++d) {
        const QString n = QString::number(d);
        // The " + " goes before every term except the first.
        if (d > 0) {
            received += QStringLiteral(" + ");
            movedIn += QStringLiteral(" + ");
        }
        // Counts join rows: an own mail with two action rows naming other MPopIDs counts twice.
        received += QStringLiteral("(SELECT count(*) FROM mail%1 m JOIN maction%1 a ON a.\"MailID\" = m.\"MailID\" "
                                   "WHERE m.\"RecpopID\" = $1 AND a.\"MPopID\" <> $1)")
                        .arg(n);
        // IS DISTINCT FROM also counts mail whose RecpopID is NULL, which <> would leave out.
        movedIn += QStringLiteral("(SELECT count(*) FROM maction%1 a JOIN mail%1 m ON m.\"MailID\" = a.\"MailID\" "
                                  "WHERE a.\"MPopID\" = $1 AND m.\"RecpopID\" IS DISTINCT FROM $1)")
                       .arg(n);
    }
    const mt::db::Result r =
        mt::db::execSql(QStringLiteral("SELECT %1 AS received, %2 AS movedin").arg(received, movedIn), {userid});
    CrossedMail c;
    c.receivedShownElsewhere = r.toInt(0, QStringLiteral("received"));
    c.movedInFromOthers = r.toInt(0, QStringLiteral("movedin"));
    return c;
}

void MarkAccountDeleted(qint64 userid)
{
    // Runs through execSql on its own, outside the row transaction of DeleteAccountRows.
    mt::db::execSql(QStringLiteral("UPDATE emailuser SET \"Status\" = 1,\"IsUse\" = 1 WHERE \"Userid\" = $1"), {userid});
}

void ResetEnterpriseBook(qint64 userid, const QString &address)
{
    // Any exception is caught and logged, and the caller's deletion goes on.
    try {
        const QString domain = GetMailDomain(address);
        const QString iniPath = GetExePath() + QStringLiteral("Storage/TarvoEa/Ea.ini");
        // Without a domain or without the ini file there is nothing to reset.
        if (domain.isEmpty() || !QFileInfo::exists(iniPath))
            return;
        const mt::db::Result r = mt::db::execSql(
            QStringLiteral("SELECT count(*) AS n FROM emailuser WHERE lower(split_part(btrim(\"EmailAddr\"), '@', 2)) = $1"),
            {domain});
        // Exactly one account in the domain, meaning this one since its row still exists at this
        // point, lets the reset go on; with two or more the book stays.
        if (r.toInt(0, QStringLiteral("n")) != 1)
            return;
        // The file names of the address book: only a well-formed domain names a file.
        const QString fileDomain = mt::reception::EaDomain(address);
        if (fileDomain.isEmpty()) {
            wLog(QStringLiteral("TFUserOption.BtnDelUserClick.Ea -- no address-book file for the domain of account %1")
                     .arg(userid));
            return;
        }
        mt::IniFile ini(iniPath);
        // The domain's key in section EAADD becomes 32 zeros. A failed write is logged, and the
        // file is still removed.
        if (!ini.writeString(QStringLiteral("EAADD"), fileDomain, QString(32, QLatin1Char('0'))))
            wLog(QStringLiteral("TFUserOption.BtnDelUserClick.Ea -- ") + ini.lastError());
        const QString xml = mt::reception::EaXmlPath(fileDomain);
        // A file that is absent is not a failure; only a failed removal of an existing file is
        // logged.
        if (QFileInfo::exists(xml) && !QFile::remove(xml))
            wLog(QStringLiteral("TFUserOption.BtnDelUserClick.Ea -- cannot delete ") + xml);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFUserOption.BtnDelUserClick.Ea --") + QString::fromUtf8(e.what()));
    }
}

void DeleteAccountRows(qint64 userid, const DeletionProgress &progress)
{
    // One step per shard, one per kAccountTables entry, and one for the account row with the
    // commit: 10 + 10 + 1 = 21.
    const int total = 10 + int(std::size(kAccountTables)) + 1;
    int done = 0;
    const auto step = [&] {
        ++done;
        if (progress)
            progress(done, total);
    };
    // One connection carries the whole transaction, so every statement below goes through conn.
    mt::db::Connection conn;
    try {
        for (int d = 0; d < 10; ++d) {
            std::vector<mt::db::Statement> batch;
            // The row lock waits for the stores of the account under way (each holds a key
            // share until its commit; those that start after the mark refuse). Read
            // committed: every statement after it sees what they stored.
            if (d == 0) {
                // BEGIN is sent only in the first batch; the transaction then spans all later
                // batches and exec calls until the commit.
                batch.push_back({QStringLiteral("BEGIN ISOLATION LEVEL READ COMMITTED")});
                batch.push_back({QStringLiteral("SELECT 1 FROM emailuser WHERE \"Userid\" = $1 FOR UPDATE"), {userid}});
            }
            for (const QString &sql : shardStatements(d))
                batch.push_back({sql, {userid}});
            // Every pipelined result is read before the next shard's batch is built.
            for (const auto &r : conn.pipeline(batch))
                r.get();
            step();
        }
        for (const AccountTable &t : kAccountTables) {
            // Optional tables are looked up by name first. A missing one still takes its step, so
            // done reaches total.
            if (t.optional) {
                const mt::db::Result there =
                    conn.exec(QStringLiteral("SELECT to_regclass($1) IS NOT NULL AS there"), {QString::fromLatin1(t.table)});
                // to_regclass gives NULL for an unknown name, and the boolean comes back as the
                // text "t" when the table exists.
                if (there.text(0, QStringLiteral("there")) != QLatin1String("t")) {
                    step();
                    continue;
                }
            }
            conn.exec(QStringLiteral("DELETE FROM %1 WHERE %2").arg(QLatin1String(t.table), QLatin1String(t.condition)),
                      {userid});
            step();
        }
        // The account row goes last, after every row that refers to it.
        conn.exec(QStringLiteral("DELETE FROM emailuser WHERE \"Userid\" = $1"), {userid});
        conn.commit();
        step();
    } catch (...) {
        try {
            // A failing rollback is swallowed so that the original exception, not the rollback's,
            // is rethrown.
            conn.rollback();
        } catch (...) {
        }
        throw;
    }
}

bool RemoveAccountFolder(const QString &programDir, qint64 userid, const DeletionProgress &progress, QString *why)
{
    namespace fs = std::filesystem;
    const auto refuse = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    // Ids of zero or below are refused before any path is built.
    if (userid <= 0)
        return refuse(QStringLiteral("the account id %1 names no folder of its own").arg(userid));
    std::error_code ec;
    const fs::path storage = fs::path(programDir.toStdString()) / "Storage";
    const fs::path target = storage / std::to_string(userid);
    // symlink_status reports a link as a link, so a link at Storage/<id> is refused below instead
    // of followed.
    const fs::file_status st = fs::symlink_status(target, ec);
    // A folder that is not there counts as removed.
    if (st.type() == fs::file_type::not_found)
        return true;
    if (ec)
        return refuse(QString::fromStdString(ec.message()));
    if (st.type() != fs::file_type::directory)
        return refuse(QStringLiteral("%1 is not a plain folder").arg(QString::fromStdString(target.string())));
    // Both paths are resolved so that "..", links in the program directory or different spellings
    // cannot fool the comparison below.
    const fs::path storageReal = fs::canonical(storage, ec);
    if (ec)
        return refuse(QString::fromStdString(ec.message()));
    const fs::path real = fs::canonical(target, ec);
    if (ec)
        return refuse(QString::fromStdString(ec.message()));
    // The resolved target must be exactly one level below the resolved Storage, e.g. <real
    // Storage>/42, and never Storage itself.
    if (real == storageReal || real.parent_path() != storageReal)
        return refuse(QStringLiteral("%1 is not a folder inside %2")
                          .arg(QString::fromStdString(real.string()), QString::fromStdString(storageReal.string())));

    // Everything below it, links as links; removed deepest first.
    std::vector<fs::path> entries;
    // Without follow_directory_symlink, a linked folder is listed as one entry and not entered.
    for (fs::recursive_directory_iterator it(real, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec))
        entries.push_back(it->path());
    if (ec)
        return refuse(QString::fromStdString(ec.message()));
    const int total = int(entries.size()) + 1;
    int done = 0, failed = 0;
    // Reports about every 1%. For 5000 entries, total is 5001 and every is 50; for fewer than 199
    // entries, every is 1.
    const int every = std::max(1, total / 100);
    // The iterator lists a folder before its contents, so walking backwards removes children
    // before their parents.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        std::error_code rec;
        // A failed entry is counted and the walk goes on. An entry already gone (false with no
        // error) is not counted as a failure.
        if (!fs::remove(*it, rec) && rec)
            ++failed;
        if (progress && (++done % every == 0))
            progress(done, total);
    }
    std::error_code rec;
    // The folder itself goes last, and its error is kept apart from the entry count.
    fs::remove(real, rec);
    if (progress)
        progress(total, total);
    if (failed > 0 || rec)
        return refuse(QStringLiteral("%1 entries of %2 could not be removed").arg(failed + (rec ? 1 : 0)).arg(total));
    return true;
}

void DeleteMarkedAccount(qint64 userid, const QString &address, const QString &programDir,
                         const DeletionProgress &progress, int receptionWaitMs)
{
    // Every reception of the account, in this program or another, sees the mark within a
    // second and stops; its lock (across processes) says when it has let go, so that nothing
    // is written into the folder behind the deletion. Held until the folder is gone.
    // Only a plain folder of the account's own holds a reception's lock: none is made where
    // there is no folder, nor followed through a link.
    std::optional<mt::reception::AccountReceptionLock> receiving;
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path folder = fs::path(programDir.toStdString()) / "Storage" / std::to_string(userid);
        // Only a real folder of the account's own gets a lock; a missing folder or a link gets
        // none, and the wait below is skipped.
        if (userid > 0 && fs::symlink_status(folder, ec).type() == fs::file_type::directory)
            receiving.emplace(userid);
    }
    QElapsedTimer waited;
    waited.start();
    // Polls every 50 ms. Once tryLock succeeds, the lock stays held in receiving until return,
    // which is after the folder is gone.
    while (receiving && !receiving->tryLock()) {
        // Throws before anything is deleted; the message gives whole seconds, e.g. 60000 ms → 60.
        if (waited.elapsed() >= receptionWaitMs)
            throw std::runtime_error(QStringLiteral("此账号的接收在 %1 秒后仍未停止")
                                         .arg(receptionWaitMs / 1000)
                                         .toStdString());
        QThread::msleep(50);
    }
    // Runs before the rows go, while the account still counts toward its domain's total.
    ResetEnterpriseBook(userid, address);
    // Rows fill the first half of the bar: step done of 21 is shown as done of 42.
    DeleteAccountRows(userid, [&progress](int done, int total) {
        if (progress)
            progress(done, total * 2);
    });
    QString why;
    // Folder steps fill the second half: with total T, step d is shown as T + d of 2T. A refusal
    // is logged and does not throw.
    if (!RemoveAccountFolder(
            programDir, userid,
            [&progress](int done, int total) {
                if (progress)
                    progress(total + done, total * 2);
            },
            &why))
        wLog(QStringLiteral("TFUserOption.BtnDelUserClick.RemoveFolder -- account %1 -- ").arg(userid) + why);
}

} // namespace mt::prefs
