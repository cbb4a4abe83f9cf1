// Every message of the decoding corpus stored through the store step gives the reviewed
// rows in all eight tables (ids, GUIDs and times of storing normalised), and its part
// files are where the rows say. MT_UPDATE_GOLDENS=1 rewrites the expected files.
#include "tests/store/StoreFixture.h"
#include "tests/support/TimeScale.h"

#include "Public/mime/AddressList.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace mt::test::store;

namespace {

// Stores each .eml fixture through StoreMail as a POP job, dumps the mail's rows from the eight
// tables, masks the values that change from run to run, and compares the JSON text with one file
// per fixture in goldenDir; with MT_UPDATE_GOLDENS set it rewrites those files instead. corpus
// lists the inputs, normalise does the masking, and resultName records the store outcome so a
// failed store has a golden too. Two more tests check that the id's last digit picks the shard
// tables, and that raw 8-bit headers read in the body charset match what a python3 script reads.
QString goldenDir() { return mt::test::sourceDir() + QStringLiteral("/tests/fixtures/store/golden"); }

QStringList corpus()
{
    // Files come from two fixture folders, each sorted by name, so the order of cases and of
    // golden files is stable.
    QStringList files;
    for (const QString &dir : {QStringLiteral("/tests/fixtures/mail"), QStringLiteral("/tests/fixtures/store")}) {
        QDir d(mt::test::sourceDir() + dir);
        for (const QString &f : d.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
            files << d.filePath(f);
    }
    return files;
}

const char *resultName(StoreMail::Result r)
{
    // Turns the store's last result into text for the golden file; a value outside these cases
    // gives "?".
    switch (r) {
    case StoreMail::Result::Stored: return "Stored";
    case StoreMail::Result::AlreadyStored: return "AlreadyStored";
    case StoreMail::Result::NoFile: return "NoFile";
    case StoreMail::Result::EmptyMail: return "EmptyMail";
    case StoreMail::Result::Failed: return "Failed";
    case StoreMail::Result::Unavailable: return "Unavailable";
    case StoreMail::Result::AccountGone: return "AccountGone";
    }
    return "?";
}

// Replaces what differs from run to run by stable placeholders.
ordered_json normalise(ordered_json rows, const QDateTime &storedAt)
{
    static const QRegularExpression generatedCid(QStringLiteral("@\\d+\\.\\d+\\.\\d+$"));
    // Each distinct GUID gets a number in order of first sight, so one part named in two rows
    // keeps a single placeholder: the first AttaGuid met becomes <part 1>, the next new one <part
    // 2>.
    std::map<std::string, std::string> guids;
    const auto guidName = [&](const std::string &g) {
        // An empty GUID stays empty, so a part with no file is not given a number.
        if (g.empty())
            return std::string();
        auto it = guids.find(g);
        if (it == guids.end())
            it = guids.emplace(g, "<part " + std::to_string(guids.size() + 1) + ">").first;
        return it->second;
    };
    // A date counts as the time of storing only if it lies within 600 s of storedAt. A send date
    // taken from the message header, far from that time, is kept as it is.
    const auto isStoringTime = [&](const ordered_json &v) {
        if (!v.is_string())
            return false;
        const QDateTime t = QDateTime::fromString(QString::fromStdString(v.get<std::string>()), Qt::ISODate);
        return t.isValid() && qAbs(t.secsTo(storedAt)) < 600;
    };
    // Tables come in dumpRows's insertion order, which ordered_json keeps, so GUID numbering
    // follows that order too.
    for (auto &[table, list] : rows.items()) {
        for (auto &row : list) {
            for (const char *k : {"MailID", "mailid"})
                if (row.contains(k))
                    row[k] = "<id>";
            // Dropped rather than masked, since dumpRows already orders the part rows by it.
            row.erase("AttaID");
            if (row.contains("FileGuid"))
                row["FileGuid"] = "<raw>";
            if (row.contains("CreateDate"))
                row["CreateDate"] = "<stored>";
            for (const char *k : {"SendDate", "msenddate"})
                if (row.contains(k) && isStoringTime(row[k]))
                    row[k] = "<stored>";
            // A FileType 1 row with a non-empty GUID is masked as <html>; every other GUID is
            // numbered.
            if (row.contains("AttaGuid") && row["AttaGuid"].is_string())
                row["AttaGuid"] = row["FileType"] == 1 && !row["AttaGuid"].get<std::string>().empty()
                    ? std::string("<html>")
                    : guidName(row["AttaGuid"].get<std::string>());
            if (row.contains("ContentID") && row["ContentID"].is_string())
                row["ContentID"] = QString::fromStdString(row["ContentID"].get<std::string>())
                                       .replace(generatedCid, QStringLiteral("@<generated>"))
                                       .toStdString();
        }
    }
    return rows;
}

class StoreGoldens : public ::testing::Test
{
protected:
    // Without the server on port 5433, every test of this suite fails here instead of running the
    // store.
    void SetUp() override { ASSERT_TRUE(mt::test::serverAvailable()) << "no PostgreSQL on port 5433"; }
};

} // namespace

TEST_F(StoreGoldens, CorpusRows)
{
    Env env;
    // Contacts and a blacklist entry that some fixtures' senders meet.
    env.db().exec(R"(INSERT INTO custlinker ("LinkID", "CustID", "LinkNAME", "LinkEMAIL") VALUES (501, 50, 'Alice', 'Alice Sender <ALICE@example.com>'))");
    // Any value, even an empty one, switches the test to writing the golden files.
    const bool update = qEnvironmentVariableIsSet("MT_UPDATE_GOLDENS");
    QDir().mkpath(goldenDir());
    const QStringList files = corpus();
    // At least ten inputs are required, so an empty or misplaced fixture folder fails instead of
    // passing with no cases.
    ASSERT_GE(files.size(), 10) << "decoding corpus missing";
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        const QString name = QFileInfo(file).completeBaseName();
        const auto placed = env.placeFile(file);
        StoreMail store;
        QString id;
        // Taken before storing, so times written while storing fall inside normalise's 600 s
        // window.
        const QDateTime storedAt = QDateTime::currentDateTime();
        // Each fixture gets its own UIDL, built from its file name, so no two stores in this loop
        // share one.
        const bool ok = storePlaced(store, placed, popRecord(), &id, QStringLiteral("UIDL-") + name);

        ordered_json got;
        // The result is recorded even when storing fails, so a change in outcome shows up as a
        // difference from the golden.
        got["result"] = resultName(store.lastResult());
        if (ok) {
            const ordered_json rows = dumpRows(env.db(), id.toLongLong());
            // Part rows name files that exist beside the message with the stated size.
            for (const auto &row : rows["matta"]) {
                const std::string guid = row["AttaGuid"].is_string() ? row["AttaGuid"].get<std::string>() : "";
                if (guid.empty())
                    continue;
                const QFileInfo part(QFileInfo(placed.path).absolutePath() + "/" + QString::fromStdString(guid));
                EXPECT_TRUE(part.exists()) << guid;
                if (row["FileType"] != 1) {
                    EXPECT_EQ(part.size(), row["FileSize"].get<qint64>()) << guid;
                }
            }
            got["rows"] = normalise(rows, storedAt);
        }

        const QString goldenPath = goldenDir() + QLatin1Char('/') + name + QStringLiteral(".json");
        if (update) {
            QFile out(goldenPath);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Writes dump(2) plus a newline. The comparison below dumps both sides the same way,
            // so a rewritten file compares equal on the next run.
            out.write(QByteArray::fromStdString(got.dump(2) + "\n"));
            continue;
        }
        QFile in(goldenPath);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << "no golden " << goldenPath.toStdString();
        const ordered_json want = ordered_json::parse(in.readAll().toStdString());
        // Compared as dumped text, so a failure prints both JSON texts.
        EXPECT_EQ(got.dump(2), want.dump(2));
    }
}

// The shard is the last digit of the id: 10 lands in the tables with suffix 0, 17 in 7.
TEST_F(StoreGoldens, ShardFollowsLastDigit)
{
    Env env;
    for (const int next : {10, 17}) {
        SCOPED_TRACE(next);
        // setval to next - 1 makes the next id handed out equal to next; for example, 16 gives 17.
        env.db().exec(QStringLiteral("SELECT setval('mtid_mailid_seq', %1)").arg(next - 1));
        const auto placed = env.placeFile(mt::test::sourceDir() + "/tests/fixtures/mail/01_plain_ascii.eml");
        StoreMail store;
        QString id;
        ASSERT_TRUE(storePlaced(store, placed, popRecord(), &id, QStringLiteral("U%1").arg(next)));
        ASSERT_EQ(id, QString::number(next));
        const int d = next % 10;
        // Counts the mail's rows across all eight tables together.
        EXPECT_GE(rowCount(env.db(), next), 8);
        for (const char *t : {"mail", "mfrom", "mdfrom", "maction", "mtext", "matta"}) {
            for (int other = 0; other < 10; ++other) {
                const QString n = env.db().scalar(
                    QStringLiteral("SELECT count(*) FROM %1%2 WHERE \"MailID\" = %3").arg(t).arg(other).arg(next));
                // In shard d, each table must hold exactly one row for the id, except matta, whose
                // count is accepted as it is; the nine other shards must hold none.
                EXPECT_EQ(n, other == d ? (QString::fromLatin1(t) == "matta" ? n : "1") : "0") << t << other;
            }
        }
        EXPECT_EQ(env.db().scalar(QStringLiteral("SELECT count(*) FROM ref%1 WHERE mailid = %2").arg(d).arg(next)), "1");
    }
}

// Multipart messages whose headers are raw 8-bit text in the charset that only the body
// part names: the stored subject and addresses, and their lower-case search copies, read
// as Python's email package reads them when it decodes the raw headers in that charset.
TEST_F(StoreGoldens, RawHeadersReadInTheBodyCharsetAgreeWithPythonEmail)
{
    // The script takes the charset of the first text part that names one, turns each raw Subject,
    // From, To and Cc back into bytes and decodes them in that charset. It prints the subject as a
    // string and each address as a [display name, address] pair.
    static const char *script = R"PY(
import sys, json, email, email.policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
cs = next(p.get_content_charset() for p in m.walk() if p.get_content_maintype() == 'text' and p.get_content_charset())
out = {}
for name, raw in m.raw_items():
    if name not in ('Subject', 'From', 'To', 'Cc'):
        continue
    h = email.policy.default.header_factory(name, raw.encode('ascii', 'surrogateescape').decode(cs))
    out[name] = str(h) if name == 'Subject' else [[a.display_name, a.addr_spec] for a in h.addresses]
print(json.dumps(out))
)PY";
    Env env;
    for (const char *fixture : {"34_raw_latin1_multipart.eml", "35_raw_big5_multipart.eml"}) {
        SCOPED_TRACE(fixture);
        const QString file = mt::test::sourceDir() + QStringLiteral("/tests/fixtures/mail/") + QLatin1String(fixture);
        QProcess py;
        py.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script), file});
        ASSERT_TRUE(py.waitForFinished(mt::test::scaledMs(30000)));
        // On a non-zero exit, the script's stderr is printed with the failure.
        ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
        const ordered_json want = ordered_json::parse(py.readAllStandardOutput().toStdString());

        StoreMail store;
        QString id;
        ASSERT_TRUE(storePlaced(store, env.placeFile(file), popRecord(), &id, QString::fromLatin1(fixture)));
        const ordered_json rows = dumpRows(env.db(), id.toLongLong());
        const ordered_json &mail = rows["mail"][0], &mfrom = rows["mfrom"][0], &mdfrom = rows["mdfrom"][0];

        const QString subject = QString::fromStdString(want["Subject"].get<std::string>());
        EXPECT_EQ(mail["MSubject"].get<std::string>(), subject.toStdString());
        // QSubject in mfrom is the lower-case search copy of the subject.
        EXPECT_EQ(mfrom["QSubject"].get<std::string>(), subject.toLower().toStdString());

        struct Col { const char *header, *column, *display; };
        for (const Col &c : {Col{"From", "FromMail", "DispFromMail"}, Col{"To", "ToMail", "DispToMail"},
                             Col{"Cc", "CC", "DispCC"}}) {
            SCOPED_TRACE(c.header);
            QStringList wantPairs, wantNames;
            // A header missing from the message yields no pairs, so the stored column must then
            // parse to nothing.
            for (const auto &a : want.value(c.header, ordered_json::array())) {
                const QString name = QString::fromStdString(a[0].get<std::string>());
                const QString addr = QString::fromStdString(a[1].get<std::string>());
                wantPairs << name + QLatin1Char('|') + addr;
                // The display column shows each name, or the bare address where the name is empty,
                // joined with a comma and a space.
                wantNames << (name.isEmpty() ? addr : name);
            }
            const auto text = [](const ordered_json &v) { return QString::fromStdString(v.is_string() ? v.get<std::string>() : ""); };
            // One "name|address" line per item, so a failure prints readable text.
            const auto pairs = [&](const ordered_json &v) {
                QStringList out;
                for (const MailAddress &a : ParseAddressList(text(v)))
                    out << a.name + QLatin1Char('|') + a.email;
                return out.join(QLatin1Char('\n')).toStdString();
            };
            const QString wantText = wantPairs.join(QLatin1Char('\n'));
            EXPECT_EQ(pairs(mdfrom[c.column]), wantText.toStdString());
            // The mfrom copy is compared with the whole expected text lower-cased, display names
            // included.
            EXPECT_EQ(pairs(mfrom[c.column]), wantText.toLower().toStdString());
            EXPECT_EQ(text(mail[c.display]).toStdString(), wantNames.join(QStringLiteral(", ")).toStdString());
        }
    }
}
