/*
 * Matches listed mails to customer contacts by address. LoadContactMap builds a lower-cased
 * address-to-contact map from the active links of active customer cards. MatchRows walks a
 * snapshot of list rows in batches of kBatch. For each batch it reads the mails' addresses from
 * the sharded mfrom tables, looks up the first address of the mode's field in that map, and then
 * reads subject and send date from the sharded mail tables for the matched mails only. Proposals
 * come out in row order.
 */
#include "plugins/sorter/ClassifyMatch.h"

#include "Public/mime/AddressList.h"
#include "Public/tree/MailFiling.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <array>

namespace sorter {

namespace {

// Rows per batch: one statement per shard each, so a list of 100,000 rows costs about
// 500 statements and the progress moves every batch.
constexpr int kBatch = 2000;

// The raw address columns of one mail's mfrom row.
struct Addresses
{
    QString from, to, reply;
};

// Mode 3 picks the recipients and mode 4 the reply-to; every other mode (0, 1, 2) picks the
// sender.
const QString &fieldOf(const Addresses &a, int mode)
{
    return mode == 3 ? a.to : mode == 4 ? a.reply : a.from;
}

} // namespace

bool ValidMode(int mode) { return mode >= 0 && mode <= 4; }

// Modes 1 and 2 walk all rows of the list instead.
bool VisitsSelectedRows(int mode) { return mode == 0 || mode == 3 || mode == 4; }

// A LinkEMAIL value may hold several addresses, and each becomes its own lower-cased key. The
// query is ordered by LinkID and an existing key is never overwritten, so a shared address keeps
// the contact with the lowest LinkID.
ContactMap LoadContactMap(mt::db::Connection &conn)
{
    const mt::db::Result r = conn.exec(QStringLiteral(
        // The card keeps no short name: a customer without one shows its full name.
        "SELECT l.\"LinkID\", l.\"CustID\", l.\"LinkNAME\", l.\"LinkEMAIL\", "
        "COALESCE(NULLIF(btrim(c.\"ShortName\"), ''), c.\"CustName\") AS \"ShortName\" FROM custlinker l "
        "JOIN clientcard c ON c.\"CustID\" = l.\"CustID\" WHERE c.\"Status\" = 0 AND l.\"Status\" = 0 ORDER BY l.\"LinkID\""));
    ContactMap map;
    for (int i = 0; i < r.rowCount(); ++i) {
        Contact c;
        c.linkId = r.toInt(i, QStringLiteral("LinkID"));
        c.custId = r.toInt(i, QStringLiteral("CustID"));
        c.linkName = r.text(i, QStringLiteral("LinkNAME"));
        c.shortName = r.text(i, QStringLiteral("ShortName"));
        for (const MailAddress &a : ParseAddressList(r.text(i, QStringLiteral("LinkEMAIL")))) {
            const QString key = LowerText(a.email);
            if (!key.isEmpty() && !map.contains(key))
                map.insert(key, c);
        }
    }
    return map;
}

// Keeps only the id and the read mark of each row, which is all a walk needs.
QList<MailRowBrief> Briefs(const QList<EMailDisp> &rows)
{
    QList<MailRowBrief> out;
    out.reserve(rows.size());
    for (const EMailDisp &r : rows)
        out << MailRowBrief{r.MailID, r.hasRead};
    return out;
}

QList<Proposal> MatchRows(mt::db::Connection &conn, const ContactMap &contacts, const QList<MailRowBrief> &rows, int mode,
                          const std::atomic_bool &stop, const std::function<void(int)> &progress)
{
    QList<Proposal> out;
    if (!ValidMode(mode))
        return out;
    // Rows with MailID <= 0 are never looked up. In mode 2 a row also needs hasRead != 0.
    auto looked = [mode](const MailRowBrief &row) { return row.MailID > 0 && (mode != 2 || row.hasRead != 0); };
    // One statement per shard that has ids, all sent at once.
    auto perShard = [&conn](const std::array<QList<qint64>, 10> &shards, const char *sql, const std::function<void(const mt::db::Result &)> &each) {
        std::vector<mt::db::Statement> statements;
        // Shards are 0..9. The table suffix %1 is the shard number, and that shard's ids are bound
        // as the int array $1.
        for (int d = 0; d < 10; ++d)
            if (!shards[size_t(d)].isEmpty())
                statements.push_back({QString::fromLatin1(sql).arg(d), {mt::tree::IdArray(shards[size_t(d)])}});
        if (!statements.empty())
            for (const mt::db::PipelineResult &p : conn.pipeline(statements))
                each(p.get());
    };
    // For example, 4,500 rows run as batches [0,2000), [2000,4000) and [4000,4500), and progress
    // gets 2000, 4000 and 4500. Stop is checked only between batches, so a batch that has started
    // is finished.
    for (qsizetype from = 0; from < rows.size(); from += kBatch) {
        if (stop)
            return out;
        const qsizetype to = std::min(rows.size(), from + kBatch);
        std::array<QList<qint64>, 10> shards;
        for (qsizetype i = from; i < to; ++i)
            if (looked(rows[i]))
                shards[size_t(mt::db::shardOf(rows[i].MailID))] << rows[i].MailID;
        QHash<qint64, Addresses> found;
        perShard(shards, "SELECT \"MailID\", \"FromMail\", \"ToMail\", \"ReplyMail\" FROM mfrom%1 WHERE \"MailID\" = ANY($1::int[])",
                 [&found](const mt::db::Result &r) {
                     for (int i = 0; i < r.rowCount(); ++i)
                         found.insert(r.toInt(i, QStringLiteral("MailID")),
                                      {r.text(i, QStringLiteral("FromMail")), r.text(i, QStringLiteral("ToMail")),
                                       r.text(i, QStringLiteral("ReplyMail"))});
                 });
        // This batch's proposals start here; only they get their subjects filled in below.
        const qsizetype first = out.size();
        std::array<QList<qint64>, 10> matched;
        for (qsizetype i = from; i < to; ++i) {
            const MailRowBrief &row = rows[i];
            if (!looked(row))
                continue;
            const auto a = found.constFind(row.MailID);
            // A mail with no mfrom row is skipped.
            if (a == found.cend())
                continue;
            // Only the first address of the field is used, lower-cased to match the map's keys.
            const auto c = contacts.constFind(LowerText(FirstEmail(fieldOf(*a, mode))));
            if (c == contacts.cend() || c.key().isEmpty())
                continue;
            Proposal p;
            p.mailId = row.MailID;
            p.fromMail = a->from;
            p.toMail = a->to;
            p.contact = *c;
            out << p;
            // Shard buckets again, but holding only the matched ids, so the second query reads no
            // unmatched mail.
            matched[size_t(mt::db::shardOf(row.MailID))] << row.MailID;
        }
        // Subject and date as the list shows them (it loads them from the same columns),
        // read for the matches only.
        QHash<qint64, std::pair<QString, QDateTime>> shown;
        perShard(matched, "SELECT \"MailID\", \"MSubject\", \"SendDate\" FROM mail%1 WHERE \"MailID\" = ANY($1::int[])",
                 [&shown](const mt::db::Result &r) {
                     for (int i = 0; i < r.rowCount(); ++i)
                         shown.insert(r.toInt(i, QStringLiteral("MailID")),
                                      {r.text(i, QStringLiteral("MSubject")), r.toDateTime(i, QStringLiteral("SendDate"))});
                 });
        // A match whose mail row was not returned keeps an empty subject and a null send date.
        for (qsizetype k = first; k < out.size(); ++k) {
            Proposal &p = out[k];
            const auto s = shown.constFind(p.mailId);
            if (s != shown.cend()) {
                p.subject = s->first;
                p.sendDate = s->second;
            }
        }
        if (progress)
            progress(int(to));
    }
    return out;
}

} // namespace sorter
