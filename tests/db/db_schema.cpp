// db/schema.sql: every table, view, column and sequence that the modules name exists,
// with the modules' exact spelling and types; vmaction spans all ten shards; the
// pre-filled emailtreebox rows; the defaults the store and filing steps rely on;
// keys and indexes; and the script loads again into another fresh database.
//
// The expected names below are written from the modules that own the tables, from what
// the address chooser reads from vquerylinker, and from the host tables that account
// deletion clears.
#include "tests/support/Paths.h"
#include "tests/support/TestDb.h"
#include "tests/support/TimeScale.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using mt::test::TestDb;

namespace {

// ---- one libpq connection for a whole test (TestDb's helpers connect per call) -----------
struct PgConnDeleter { void operator()(PGconn *c) const { PQfinish(c); } };
// The deleters let unique_ptr call PQclear and PQfinish, so results and the connection are freed
// on every path, thrown exceptions included.
struct PgResDeleter { void operator()(PGresult *r) const { PQclear(r); } };

// One libpq connection lives as long as the Session. exec, column and scalar all go through run(),
// which throws std::runtime_error with libpq's message unless the statement ended with COMMAND_OK
// or TUPLES_OK.
class Session
{
public:
    // If the connection fails, the constructor throws after m_conn is built, and the member's
    // destructor still calls PQfinish.
    explicit Session(const QString &dbname) : m_conn(PQconnectdb(mt::test::conninfo(dbname).c_str()))
    {
        if (PQstatus(m_conn.get()) != CONNECTION_OK)
            throw std::runtime_error(std::string("connect: ") + PQerrorMessage(m_conn.get()));
    }
    // Runs SQL (one or more statements); throws std::runtime_error on failure.
    void exec(const QString &sql) const { run(sql); }
    // First column of every row.
    QStringList column(const QString &sql) const
    {
        auto r = run(sql);
        QStringList out;
        for (int i = 0; i < PQntuples(r.get()); ++i)
            out << QString::fromUtf8(PQgetvalue(r.get(), i, 0));
        return out;
    }
    // The single value ("" when NULL or no row).
    QString scalar(const QString &sql) const
    {
        auto r = run(sql);
        // Both "no row" and NULL yield a null QString. That is why relkind() returns "" for a
        // missing relation and comparisons against "" work.
        if (PQntuples(r.get()) < 1 || PQgetisnull(r.get(), 0, 0))
            return QString();
        return QString::fromUtf8(PQgetvalue(r.get(), 0, 0));
    }

private:
    std::unique_ptr<PGresult, PgResDeleter> run(const QString &sql) const
    {
        // With several statements in one string, PQexec returns the last result, or the first
        // error, where processing stops.
        std::unique_ptr<PGresult, PgResDeleter> r(PQexec(m_conn.get(), sql.toUtf8().constData()));
        const auto st = PQresultStatus(r.get());
        // Any other status, an empty query or COPY for instance, also counts as failure.
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
            throw std::runtime_error(std::string("SQL failed: ") + PQerrorMessage(m_conn.get()));
        return r;
    }
    std::unique_ptr<PGconn, PgConnDeleter> m_conn;
};

// Spelled as information_schema.columns reports data_type, so they compare directly with
// columnsOf().
const char *const kInt = "integer";
const char *const kText = "text";
const char *const kTs = "timestamp without time zone";
const char *const kBool = "boolean";

using Columns = std::vector<std::pair<QString, QString>>; // (column, data_type), in table order

// ---- the seven sharded tables of the per-mail tables (checked for every digit 0..9) -------------
const std::map<QString, Columns> &shardTables()
{
    // Seven base names. Each is checked as ten tables, base0 to base9, and the column order here
    // is compared as well as names and types.
    static const std::map<QString, Columns> t = {
        {"mail", {{"MailID", kInt}, {"Pri", kInt}, {"Atta", kInt}, {"MSubject", kText}, {"DispFromMail", kText},
                  {"DispToMail", kText}, {"DispCC", kText}, {"SendDate", kTs}, {"CreateDate", kTs}, {"MSize", kInt},
                  {"isSend", kInt}, {"MFrom", kText}, {"FileGuid", kText}, {"FileDate", kText}, {"RecpopID", kInt},
                  {"FileNGuid", kText}, {"ReadReceiptTo", kText}, {"imageguid", kText}}},
        {"mfrom", {{"MailID", kInt}, {"FromMail", kText}, {"ToMail", kText}, {"CC", kText}, {"BCC", kText},
                   {"QSubject", kText}, {"ReplyMail", kText}}},
        {"mdfrom", {{"MailID", kInt}, {"FromMail", kText}, {"ToMail", kText}, {"CC", kText}, {"BCC", kText}}},
        {"maction", {{"MailID", kInt}, {"MRead", kInt}, {"MStatus", kInt}, {"MPopID", kInt}, {"CustID", kInt},
                     {"CustFolderID", kInt}, {"MReid", kInt}, {"CustLinkID", kInt}, {"MGroup", kInt}, {"mrepi", kInt},
                     {"MRe", kInt}, {"MTop", kInt}, {"MLabID", kInt}, {"MColor", kInt}, {"Remind", kInt},
                     {"RemindDate", kTs}}},
        {"mtext", {{"MailID", kInt}, {"HText", kText}}},
        {"matta", {{"AttaID", kInt}, {"MailID", kInt}, {"AttaGuid", kText}, {"FileType", kInt}, {"FileName", kText},
                   {"FileSize", kInt}, {"ContentID", kText}, {"DispFileName", kText}, {"popid", kInt}}},
        {"ref", {{"mailid", kInt}, {"refid", kText}, {"msgid", kText}}},
    };
    return t;
}

// ---- single tables (owning module in the comment) -----------------------------------------
const std::map<QString, Columns> &singleTables()
{
    // Each list is compared in full and in column order, so an added, missing or reordered column
    // fails its table.
    static const std::map<QString, Columns> t = {
        {"mulid", {{"MailID", kInt}, {"UIDL", kText}, {"MessageID", kText}, {"popid", kInt}, {"folderid", kInt},
                   {"msenddate", kTs}, {"uidiid", kInt}}},
        {"emailuser", {{"Userid", kInt}, {"SortID", kInt}, {"EmailAddr", kText}, {"PassWord", kText},
                       {"Dispname", kText}, {"Sendname", kText}, {"IsUse", kInt}, {"Status", kInt}, {"Ispop", kInt},
                       {"Popadd", kText}, {"Popssl", kInt}, {"popPort", kInt}, {"popsslPort", kInt},
                       {"Imapadd", kText}, {"Imapssl", kInt}, {"ImapPort", kInt}, {"ImapsslPort", kInt},
                       {"Smtpadd", kText}, {"Smtpssl", kInt}, {"SmtpPort", kInt}, {"SmtpsslPort", kInt},
                       {"RecGB", kInt}, {"SendGB", kInt}, {"IsRecauot", kInt}, {"RcvTime", kInt},
                       {"DelMailDay", kInt}, {"Timeout", kInt}, {"PlainAuth", kInt}, {"cc", kText}, {"bcc", kText},
                       {"reemailadds", kText}, {"isTarvo", kInt}, {"isweb", kInt}}},
        {"blacklist", {{"lkey", kInt}, {"ltype", kInt}, {"lname", kText}, {"lblackname", kText}}},
        {"emailtreebox", {{"BoxTreeID", kInt}, {"BoxID", kInt}, {"BoxName", kText}, {"TypeID", kInt},
                          {"SortID", kInt}, {"Status", kInt}, {"popID", kInt}, {"ImageIndex", kInt}}},
        {"emaildir", {{"DirID", kInt}, {"ParentID", kInt}, {"DirName", kText}, {"Status", kInt}, {"popid", kInt},
                      {"typeid", kInt}, {"CustID", kInt}}},
        {"emaildirimap", {{"iid", kInt}, {"dirpopid", kInt}, {"sdirname", kText}, {"sdirver", kInt},
                          {"dispname", kText}, {"dirdispname", kText}, {"scount", kInt}, {"recentcount", kInt},
                          {"dirtype", kText}, {"dirindex", kInt}, {"dirid", kInt}}},
        {"imapworklist", {{"ilistid", kInt}, {"mailid", kInt}, {"oldpop", kInt}, {"oldpoptype", kInt},
                          {"newpop", kInt}, {"newpoptype", kInt}, {"oldboxid", kInt}, {"newboxid", kInt},
                          {"listtype", kInt}, {"uidl", kText}, {"isok", kInt},
                          {"uidiid", kInt}, {"tried", kInt}}},
        {"emailrule", {{"rulekey", kInt}, {"popid", kInt}, {"send", kInt}, {"rec", kInt}, {"rulename", kText},
                       {"rulejson", kText}, {"rulememo", kText}}},
        {"clientcard", {{"CustID", kInt}, {"CustNo", kText}, {"ShortName", kText}, {"CustName", kText},
                        {"GroupType", kInt}, {"CustGrade", kInt}, {"CustFrom", kInt}, {"Country", kText},
                        {"Address", kText}, {"CustUrl", kText}, {"urlkey", kText}, {"TelNo", kText},
                        {"FaxNo", kText}, {"Memo", kText}, {"CustColor", kInt}, {"ClientRollType", kInt},
                        {"custsortid", kInt}, {"Status", kInt}, {"CreateDate", kTs}, {"Continent", kText}}},
        {"custlinker", {{"LinkID", kInt}, {"CustID", kInt}, {"LinkNAME", kText}, {"LinkEMAIL", kText},
                        {"HeadShip", kText}, {"LinkTEL", kText}, {"LinkMOBILE", kText}, {"SoonAddr", kText},
                        {"LinkMEMO", kText}, {"LinkColor", kInt}, {"SortID", kInt}, {"Status", kInt}}},
        {"mmemo", {{"MailID", kInt}, {"Memo", kText}}},
        {"groupsendlink", {{"gkey", kInt}, {"sendid", kInt}, {"mailid", kInt}, {"linker_name", kText},
                           {"linker_mail", kText}, {"head_ship", kText}, {"custname", kText}, {"shortname", kText},
                           {"imgguid", kText}, {"sendok", kInt}, {"sendpopid", kInt}}},
        {"plinker", {{"plinkid", kInt}, {"pname", kText}, {"pemail", kText}}},
        {"emaillabel", {{"LID", kInt}, {"LabName", kText}, {"LabColor", kInt}, {"SortID", kInt}, {"Status", kInt}}},
        {"mailsigend", {{"sid", kInt}, {"popid", kInt}, {"name", kText}, {"fileguid", kText}}},
        {"mailsetsigend", {{"stid", kInt}, {"popid", kInt}, {"new", kInt}, {"re", kInt}, {"fw", kInt},
                           {"chknew", kInt}, {"chkre", kInt}, {"chkfw", kInt}, {"fontname", kText},
                           {"fontsize", kText}, {"fontcolor", kInt}}},
        {"mailtemplate", {{"mtid", kInt}, {"mtname", kText}, {"mtguid", kText}}},
        {"custtrack", {{"trackid", kInt}, {"custid", kInt}, {"tracklinkerid", kInt}, {"tracklinkertools", kInt},
                       {"tracklabel", kInt}, {"trackstage", kInt}, {"tracksituation", kText}, {"trackmemo", kText},
                       {"trackremarks", kText}, {"reminddate", kTs}, {"remind", kBool}, {"createdate", kTs},
                       {"trackstatus", kInt}}},
        {"custtype", {{"CtypeID", kInt}, {"TypeName", kText}, {"SortID", kInt}, {"Memo", kText}, {"Status", kInt}}},
        {"custfrom", {{"custfromid", kInt}, {"custfromname", kText}, {"custfrommemo", kText}}},
        {"dictionaries", {{"did", kInt}, {"dname", kText}, {"dmemo", kText}, {"dtype", kInt}}},
        // host tables cleared by account deletion (stand-ins)
        {"scheduler", {{"eventpopid", kInt}}},
        {"scheduler_status", {{"spopid", kInt}}},
        {"schedulertree", {{"treepopid", kInt}}},
    };
    return t;
}

// ---- views ------------------------------------------------------------------------------
const std::map<QString, Columns> &views()
{
    static const std::map<QString, Columns> v = {
        {"vmaction", shardTables().at("maction")},
        // what the address chooser reads (note "LinkEMail", not custlinker's "LinkEMAIL")
        {"vquerylinker", {{"LinkNAME", kText}, {"LinkEMail", kText}, {"CustName", kText}, {"HeadShip", kText}}},
    };
    return v;
}

// ---- sequences named in the modules -------------------------------------------------------
const QStringList &namedSequences()
{
    // Names with capitals keep them here; the catalog stores them case-sensitively, and the
    // modules quote them in nextval().
    static const QStringList s = {
        "mtid_mailid_seq",
        "mtid_mailuser_seq",
        "mtid_custid_seq",
        "custlinker_LinkID_seq",
        "blacklist_lkey_seq",
        "emaillabel_LID_seq",
        "mailsigend_sid_seq",
        "mailsetsigend_stid_seq",
        "emailrule_rulekey_seq",
        "custtrack_trackid_seq",
        "custtype_CtypeID_seq",
        "custfrom_custfromid_seq",
        "dictionaries_did_seq",
    };
    return s;
}

// Wraps a name in single quotes so it can stand as a string literal in the catalog queries below.
QString q(const QString &ident) { return "'" + ident + "'"; }

// Columns of a relation in the public schema, in order, as "name:type".
QStringList columnsOf(const Session &db, const QString &rel)
{
    // Returns an empty list for a missing relation, so a missing table fails the comparison
    // instead of throwing.
    return db.column(QStringLiteral("SELECT column_name || ':' || data_type FROM information_schema.columns "
                                    "WHERE table_schema = 'public' AND table_name = %1 ORDER BY ordinal_position")
                         .arg(q(rel)));
}

// Builds the same "name:type" form, for example {"MailID", kInt} becomes "MailID:integer".
QStringList expectedColumns(const Columns &cols)
{
    QStringList out;
    for (const auto &[name, type] : cols)
        out << name + ":" + type;
    return out;
}

// Relation kind in public: 'r' table, 'v' view, 'S' sequence, "" missing.
QString relkind(const Session &db, const QString &rel)
{
    // relkind is cast to text so the single-letter codes compare as plain strings.
    return db.scalar(QStringLiteral("SELECT c.relkind::text FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                                    "WHERE n.nspname = 'public' AND c.relname = %1")
                         .arg(q(rel)));
}

// Index column lists of a table, each "col1,col2" (attribute names in index order).
QStringList indexesOf(const Session &db, const QString &table)
{
    // Each index's key columns are unnested with their position, joined to their attribute names
    // and joined with commas in key order, for example "MPopID,MStatus". Expression columns have
    // attnum 0 and find no attribute, so they drop out of the list, and an index made only of
    // expressions yields no entry at all.
    return db.column(QStringLiteral(
                         "SELECT string_agg(a.attname, ',' ORDER BY k.ord) FROM pg_index i "
                         "JOIN pg_class t ON t.oid = i.indrelid JOIN pg_namespace n ON n.oid = t.relnamespace "
                         "CROSS JOIN LATERAL unnest(i.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord) "
                         "JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = k.attnum "
                         "WHERE n.nspname = 'public' AND t.relname = %1 GROUP BY i.indexrelid")
                         .arg(q(table)));
}

// Counts the primary-key indexes whose key column list, in order, equals cols exactly. The count
// comes back as text, so "1" means a match.
bool isPrimaryKey(const Session &db, const QString &table, const QString &cols)
{
    return db.scalar(QStringLiteral(
                         "SELECT count(*) FROM pg_index i JOIN pg_class t ON t.oid = i.indrelid "
                         "JOIN pg_namespace n ON n.oid = t.relnamespace WHERE n.nspname = 'public' "
                         "AND t.relname = %1 AND i.indisprimary AND (SELECT string_agg(a.attname, ',' ORDER BY k.ord) "
                         "FROM unnest(i.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord) JOIN pg_attribute a "
                         "ON a.attrelid = t.oid AND a.attnum = k.attnum) = %2")
                         .arg(q(table), q(cols)))
        == "1";
}

// A fingerprint of everything the schema created in a database: relations with their
// kinds, columns with types, defaults and nullability, indexes, view definitions and
// the emailtreebox rows.
const char *const kFingerprintSql =
    "SELECT string_agg(x, E'\\n' ORDER BY x) FROM ("
    " SELECT 'rel ' || c.relname || ' ' || c.relkind::text AS x FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
    "  WHERE n.nspname = 'public'"
    " UNION ALL SELECT 'col ' || table_name || '.' || column_name || ' ' || data_type || ' ' || is_nullable || ' '"
    "  || coalesce(column_default, '-') FROM information_schema.columns WHERE table_schema = 'public'"
    " UNION ALL SELECT 'idx ' || indexdef FROM pg_indexes WHERE schemaname = 'public'"
    " UNION ALL SELECT 'view ' || viewname || ' ' || definition FROM pg_views WHERE schemaname = 'public'"
    " UNION ALL SELECT 'box ' || \"BoxTreeID\" || ' ' || \"BoxID\" || ' ' || \"TypeID\" || ' ' || \"SortID\" || ' '"
    "  || coalesce(\"BoxName\", '-') FROM emailtreebox) AS f";

// Loads db/schema.sql into a database the way the test harness and ./run do.
struct PsqlRun
{
    // Stays -1 when psql does not start or does not exit normally.
    int exitCode = -1;
    QString output;
};

// -q quiets psql, -X skips any psqlrc, and ON_ERROR_STOP=1 stops at the first failing statement
// with a non-zero exit code. Output and errors share one channel, so run.output holds both.
PsqlRun loadSchema(const QString &dbname)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("psql", {"-q", "-X", "-v", "ON_ERROR_STOP=1", "-p", "5433", "-U", "postgres", "-d", dbname, "-f",
                     mt::test::sourceDir() + "/db/schema.sql"});
    PsqlRun run;
    if (!p.waitForStarted(mt::test::scaledMs(10000))) {
        run.output = "psql did not start";
        return run;
    }
    // psql is fed nothing on stdin; closing the channel means it never waits for input.
    p.closeWriteChannel();
    p.waitForFinished(mt::test::scaledMs(120000));
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.output = QString::fromUtf8(p.readAll());
    return run;
}

// Every test gets its own database and session, so rows written by one test never meet another.
// This is what lets later checks expect fresh keys such as AttaID 1 or a serial key of "1".
class Schema : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp skips the test body when no server answers.
        ASSERT_TRUE(mt::test::serverAvailable()) << "no PostgreSQL on port 5433 (PGHOST=" << qgetenv("PGHOST").constData()
                                                 << ")";
        testDb = std::make_unique<TestDb>();
        db = std::make_unique<Session>(testDb->name());
    }
    void TearDown() override
    {
        db.reset(); // before the private database is dropped
        testDb.reset();
    }
    std::unique_ptr<TestDb> testDb; // private copy of the loaded schema
    std::unique_ptr<Session> db;    // one connection to it
};

} // namespace

// Every shard table exists ten times with exactly the columns of the per-mail tables, in the order
// of the store step's INSERT statements, with the modules' types.
TEST_F(Schema, ShardTablesHaveTheirColumnsInAllTenShards)
{
    for (const auto &[base, cols] : shardTables()) {
        for (int d = 0; d <= 9; ++d) {
            const QString table = base + QString::number(d);
            // "r" means an ordinary table, so a view or sequence with the shard's name fails here.
            EXPECT_EQ(relkind(*db, table), "r") << table.toStdString();
            EXPECT_EQ(columnsOf(*db, table), expectedColumns(cols)) << table.toStdString();
        }
        // no shard outside 0..9
        EXPECT_EQ(relkind(*db, base + "10"), "") << base.toStdString();
    }
}

TEST_F(Schema, SingleTablesHaveTheirColumns)
{
    for (const auto &[table, cols] : singleTables()) {
        EXPECT_EQ(relkind(*db, table), "r") << table.toStdString();
        EXPECT_EQ(columnsOf(*db, table), expectedColumns(cols)) << table.toStdString();
    }
}

TEST_F(Schema, ViewsHaveTheColumnsTheirReadersUse)
{
    for (const auto &[view, cols] : views()) {
        EXPECT_EQ(relkind(*db, view), "v") << view.toStdString();
        EXPECT_EQ(columnsOf(*db, view), expectedColumns(cols)) << view.toStdString();
    }
}

TEST_F(Schema, NothingElseInPublic)
{
    std::set<QString> expected;
    for (const auto &[base, cols] : shardTables())
        for (int d = 0; d <= 9; ++d)
            expected.insert(base + QString::number(d));
    for (const auto &[table, cols] : singleTables())
        expected.insert(table);
    for (const auto &[view, cols] : views())
        expected.insert(view);
    // information_schema.tables lists views as well as tables but not sequences. The expected set
    // is 70 shard tables, 24 single tables and 2 views, 96 names in all.
    const QStringList actual = db->column("SELECT table_name FROM information_schema.tables WHERE table_schema = 'public'");
    std::set<QString> got(actual.begin(), actual.end());
    EXPECT_EQ(got, expected);
}

TEST_F(Schema, NamedSequencesExistAndFeedTheirKeys)
{
    // "S" is pg_class's code for a sequence.
    for (const QString &s : namedSequences())
        EXPECT_EQ(relkind(*db, s), "S") << s.toStdString();

    // The modules draw these by name, quoted where the name has capitals.
    for (const QString &expr : {QStringLiteral("nextval('mtid_mailid_seq'::regclass)"),
                                QStringLiteral("nextval('mtid_mailuser_seq'::regclass)"),
                                QStringLiteral("nextval('mtid_custid_seq'::regclass)"),
                                QStringLiteral("nextval('\"custlinker_LinkID_seq\"'::regclass)"),
                                QStringLiteral("nextval('emailrule_rulekey_seq'::regclass)"),
                                QStringLiteral("nextval('\"emaillabel_LID_seq\"')"),
                                QStringLiteral("nextval('\"custtype_CtypeID_seq\"')")})
        EXPECT_FALSE(db->scalar("SELECT " + expr).isEmpty()) << expr.toStdString();

    // Rows inserted without their key take it from the sequence the modules name.
    struct KeyCase
    {
        const char *insert;   // INSERT ... RETURNING the key
        const char *sequence; // regclass text
    };
    // Each insert omits its key. Comparing the returned key with the sequence's last_value shows
    // the default draws from the sequence the modules name. Note that emaildir's DirID draws from
    // custlinker's sequence too.
    const KeyCase cases[] = {
        {"INSERT INTO emailuser (\"EmailAddr\") VALUES ('a@b.c') RETURNING \"Userid\"", "mtid_mailuser_seq"},
        {"INSERT INTO blacklist (lblackname) VALUES ('x@y.z') RETURNING lkey", "blacklist_lkey_seq"},
        {"INSERT INTO clientcard (\"CustName\") VALUES ('c') RETURNING \"CustID\"", "mtid_custid_seq"},
        {"INSERT INTO custlinker (\"CustID\", \"LinkNAME\") VALUES (1, 'n') RETURNING \"LinkID\"",
         "\"custlinker_LinkID_seq\""},
        {"INSERT INTO emaildir (\"ParentID\", \"DirName\", popid, typeid) VALUES (-5, 'f', 1, 1) RETURNING \"DirID\"",
         "\"custlinker_LinkID_seq\""},
        {"INSERT INTO emaillabel (\"LabName\") VALUES ('l') RETURNING \"LID\"", "\"emaillabel_LID_seq\""},
        {"INSERT INTO mailsigend (popid, name) VALUES (1, 's') RETURNING sid", "mailsigend_sid_seq"},
        {"INSERT INTO mailsetsigend (popid) VALUES (1) RETURNING stid", "mailsetsigend_stid_seq"},
        {"INSERT INTO emailrule (popid, rulename) VALUES (1, 'r') RETURNING rulekey", "emailrule_rulekey_seq"},
        {"INSERT INTO custtrack (custid) VALUES (1) RETURNING trackid", "custtrack_trackid_seq"},
        {"INSERT INTO custtype (\"TypeName\") VALUES ('t') RETURNING \"CtypeID\"", "\"custtype_CtypeID_seq\""},
        {"INSERT INTO custfrom (custfromname) VALUES ('f') RETURNING custfromid", "custfrom_custfromid_seq"},
        {"INSERT INTO dictionaries (dname, dtype) VALUES ('d', 0) RETURNING did", "dictionaries_did_seq"},
    };
    for (const auto &c : cases) {
        // The private database has no other users, so the sequence's last value is the
        // value this insert drew.
        const QString key = db->scalar(QString::fromUtf8(c.insert));
        EXPECT_FALSE(key.isEmpty()) << c.insert;
        // The sequence text goes straight into FROM, so mixed-case names carry their double quotes
        // in the case table.
        EXPECT_EQ(db->scalar(QStringLiteral("SELECT last_value FROM %1").arg(QString::fromUtf8(c.sequence))), key)
            << c.insert;
    }

    // Keys "assigned by the database" (serial) of the other tables.
    for (const char *insert : {"INSERT INTO imapworklist (mailid, listtype) VALUES (1, 0) RETURNING ilistid",
                               "INSERT INTO emaildirimap (dirpopid, sdirname) VALUES (1, 'INBOX') RETURNING iid",
                               "INSERT INTO groupsendlink (sendid) VALUES (1) RETURNING gkey",
                               "INSERT INTO plinker (pname, pemail) VALUES ('p', 'p@q.r') RETURNING plinkid",
                               "INSERT INTO mailtemplate (mtname, mtguid) VALUES ('t', 'g') RETURNING mtid"})
        EXPECT_EQ(db->scalar(insert), "1") << insert;

    // Contacts and folders share one id range (the folder tree): no clash.
    const QString link = db->scalar("INSERT INTO custlinker (\"CustID\") VALUES (2) RETURNING \"LinkID\"");
    const QString dir = db->scalar("INSERT INTO emaildir (\"DirName\") VALUES ('g') RETURNING \"DirID\"");
    // Both keys come from the same sequence, so they differ even though the two rows sit in
    // different tables.
    EXPECT_NE(link, dir);
}

// Ten shards with two rows each plus one extra make 21. Ten distinct values of MailID % 10 show
// every shard contributes. The unread counts match only the ten status-0 rows, MailIDs 10 to 19;
// after 19 is marked read, nine are left.
TEST_F(Schema, VmactionCountsRowsOfAllTenShards)
{
    // Two mails in each shard, a third in shard 3: 21 rows.
    for (int d = 0; d <= 9; ++d) {
        // Shard d receives MailIDs 10 + d (status 0) and 20 + d (status 50), so every id's last
        // digit matches its shard; for d = 3 these are 13 and 23 in maction3.
        db->exec(QStringLiteral("INSERT INTO maction%1 (\"MailID\", \"MStatus\", \"MPopID\") VALUES (%2, 0, 1), (%3, 50, 1)")
                     .arg(d)
                     .arg(10 + d)
                     .arg(20 + d));
    }
    // MailID 33 also ends in 3. With MRead 1 and MPopID 2 it stays out of every unread count.
    db->exec("INSERT INTO maction3 (\"MailID\", \"MRead\", \"MPopID\") VALUES (33, 1, 2)");
    EXPECT_EQ(db->scalar("SELECT count(*) FROM vmaction"), "21");
    EXPECT_EQ(db->scalar("SELECT count(DISTINCT \"MailID\" % 10) FROM vmaction"), "10");
    // the unread counts' count form
    EXPECT_EQ(db->scalar("SELECT  (SELECT COUNT(*) from vmaction WHERE \"CustFolderID\"=0 AND \"CustID\" = 0 AND "
                         "\"CustLinkID\" =0 AND \"MRead\" =0 AND \"MPopID\" =1 AND \"MStatus\" = 0) as WCont  "),
              "10");
    EXPECT_EQ(db->scalar("SELECT  (SELECT COUNT(*) from vmaction WHERE \"MRead\" =0 and not \"MStatus\" in(50,200)) as WCont  "),
              "10");
    // a change in a shard shows in the view at once
    db->exec("UPDATE maction9 SET \"MRead\" = 1 WHERE \"MailID\" = 19");
    EXPECT_EQ(db->scalar("SELECT count(*) FROM vmaction WHERE \"MRead\" = 0 AND \"MStatus\" = 0"), "9");
}

// The two-character search pieces: every pair of neighbouring characters once (pairs from
// the first and from the second character, odd and even lengths, characters outside the BMP,
// characters a tsvector's text form would quote), also at the end of a long body, and the
// index over the body finds them, before and after the pending list is merged into it.
TEST_F(Schema, BigramsAreThePairsOfNeighbouringCharacters)
{
    // Results are sorted (ORDER BY 1) and shown in array text form, which quotes elements holding
    // spaces, quotes or backslashes. "aaaa" gives only {aa}, because each pair appears once. A
    // character outside the BMP counts as one character, so "𠮷a😀" gives two pairs.
    const struct
    {
        const char *text, *pairs;
    } cases[] = {{"", "{}"},
                 {"a", "{}"},
                 {"ab", "{ab}"},
                 {"abc", "{ab,bc}"},
                 {"aaaa", "{aa}"},
                 {"a b", "{\" b\",\"a \"}"},
                 {"中文字", "{中文,文字}"},
                 {"𠮷a😀", "{a😀,𠮷a}"},
                 {"a:\\\"b𠮷", "{\"\\\"b\",\":\\\\\",\"\\\\\\\"\",a:,b𠮷}"}};
    for (const auto &c : cases)
        EXPECT_EQ(db->scalar(QStringLiteral("SELECT array(SELECT unnest(mt_bigrams('%1')) ORDER BY 1)::text").arg(QString::fromUtf8(c.text))),
                  QString::fromUtf8(c.pairs))
            << c.text;
    // NULL in gives NULL out, not an empty array.
    EXPECT_EQ(db->scalar("SELECT mt_bigrams(NULL) IS NULL"), "t");
    // Folded into the statement that uses it: called as a function, it is parsed and
    // planned again for every stored row.
    const QString plan = db->column("EXPLAIN VERBOSE SELECT mt_bigrams(\"HText\") FROM mtext1").join('\n');
    // EXPLAIN VERBOSE prints the expression that will actually run. If neither function name
    // appears in it, the call was expanded into the statement.
    EXPECT_FALSE(plan.contains("mt_bigrams(") || plan.contains("mt_pairs(")) << plan.toStdString();

    // 40000 characters of alternating 甲乙 followed by 尾巴 hold four distinct pairs: 甲乙, 乙甲, 乙尾 and
    // 尾巴. 尾巴 sits only at the very end.
    const QString body = QStringLiteral("repeat('甲乙', 20000) || '尾巴'");
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT array(SELECT unnest(mt_bigrams(%1)) ORDER BY 1)::text").arg(body)),
              QStringLiteral("{乙尾,乙甲,尾巴,甲乙}"));
    db->exec(QStringLiteral("INSERT INTO mtext1 (\"MailID\", \"HText\") VALUES (11, %1), (21, 'other')").arg(body));
    // With sequential scans off, the planner turns to the index on the body for the search.
    db->exec("SET enable_seqscan = off");
    // @> asks whether a row's pair array contains every element of ARRAY['尾巴']; only MailID 11 has
    // that pair.
    const char *search = "SELECT string_agg(\"MailID\"::text, ',') FROM mtext1 WHERE mt_bigrams(\"HText\") @> ARRAY['尾巴']";
    EXPECT_EQ(db->scalar(search), "11");
    // Just stored, the rows were still in the index's pending list, and found there.
    EXPECT_NE(db->scalar("SELECT gin_clean_pending_list('mtext1_htext_bigram')"), "0");
    EXPECT_EQ(db->scalar(search), "11");
}

// A long body of Chinese text has more distinct pairs than a tsvector holds (1 MB of lexeme
// text): its pairs are still exactly the text's, and the index finds one near the end.
// Sizes: just under the byte length kept in a tsvector, and past it.
TEST_F(Schema, BigramsOfALongBodyAreAllItsPairs)
{
    // Each generated character is three bytes in UTF-8, so a pair takes six. With 174762
    // characters, the pairs total at most about 1,048,566 bytes, just under the 1 MB a tsvector
    // holds. 200000 characters go past it.
    for (const int chars : {174762, 200000}) {
        // Each position g picks a character from the first four hex digits of md5(g), taken as an
        // integer modulo 20000 and added to 19968. The text is therefore the same on every run.
        // After arg() fills in the length, the doubled percent sign is turned back into the single
        // modulo operator.
        db->exec(QStringLiteral("DROP TABLE IF EXISTS long_body; CREATE TABLE long_body AS SELECT string_agg(chr(19968 + "
                                "(('x' || substr(md5(g::text), 1, 4))::bit(16)::int %% 20000)), '' ORDER BY g) AS s "
                                "FROM generate_series(1, %1) g")
                     .arg(chars)
                     .replace(QStringLiteral("%%"), QStringLiteral("%")));
        // Every pair the text holds is in the array, and nothing else.
        EXPECT_EQ(db->scalar("WITH want AS (SELECT DISTINCT p FROM (SELECT c || lead(c) OVER (ORDER BY n) AS p FROM long_body, "
                             "unnest(string_to_array(s, NULL)) WITH ORDINALITY AS x(c, n)) q WHERE p IS NOT NULL), "
                             "got AS (SELECT DISTINCT unnest(mt_bigrams(s)) AS p FROM long_body) "
                             "SELECT (SELECT count(*) FROM want) = (SELECT count(*) FROM got) "
                             "AND NOT EXISTS (SELECT p FROM want EXCEPT SELECT p FROM got)"),
                  "t")
            << chars << " characters";
        // Clearing mtext3 first leaves only this round's body in it on the second round.
        db->exec(QStringLiteral("DELETE FROM mtext3; INSERT INTO mtext3 (\"MailID\", \"HText\") SELECT 13, s FROM long_body"));
        // The pair starting ten characters before the end, which lies near the end of the body.
        const QString pair = db->scalar(QStringLiteral("SELECT substr(s, %1, 2) FROM long_body").arg(chars - 10));
        db->exec("SET enable_seqscan = off");
        EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM mtext3 WHERE mt_bigrams(\"HText\") @> ARRAY['%1']").arg(pair)), "1")
            << chars << " characters";
        // Restores the planner setting before the next round's table is built.
        db->exec("RESET enable_seqscan");
    }
}

// Only live rows for account 0 are selected, yet the total is also 11, so every row is live and
// for every account. No row has a blank name.
TEST_F(Schema, EmailtreeboxIsPrefilledWithOneRowPerCode)
{
    // (BoxTreeID, BoxID, TypeID) of every row, all live and for every account.
    const QStringList rows = db->column("SELECT \"BoxTreeID\" || ',' || \"BoxID\" || ',' || \"TypeID\" FROM emailtreebox "
                                        "WHERE \"Status\" = 0 AND \"popID\" = 0 ORDER BY \"TypeID\", \"SortID\"");
    const QStringList expected = {
        // global views, TypeID 0, in SortID order
        "-100,100,0", "-101,101,0", "-110,110,0", "-120,120,0", "-130,130,0",
        // account boxes, TypeID 1, with the folder ids of the per-mail tables (junk: -9, ours)
        "-5,0,1", "-6,10,1", "-7,20,1", "-8,30,1", "-9,40,1", "-10,50,1"};
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(db->scalar("SELECT count(*) FROM emailtreebox"), "11");
    EXPECT_EQ(db->scalar("SELECT count(*) FROM emailtreebox WHERE coalesce(\"BoxName\", '') = ''"), "0");

    // the store step GetTreeBoxID: folder id -> box code, exactly one row each.
    const std::pair<int, int> folderToCode[] = {{-5, 0}, {-6, 10}, {-7, 20}, {-8, 30}, {-10, 50}};
    // The folder ids -5, -6, -7, -8 and -10 each find exactly one code; the reverse lookup checks
    // codes 0, 10, 20, 40 and 50.
    for (const auto &[folder, code] : folderToCode) {
        EXPECT_EQ(db->column(QStringLiteral("SELECT \"BoxID\" FROM emailtreebox WHERE \"BoxTreeID\" = %1").arg(folder)),
                  QStringList{QString::number(code)});
    }
    // IMAP reception GetBoxkeyID: box code (dirindex) -> folder id, exactly one row each.
    for (int code : {0, 10, 20, 40, 50})
        EXPECT_EQ(db->column(QStringLiteral("SELECT \"BoxTreeID\" FROM emailtreebox WHERE \"BoxID\" = %1").arg(code)).size(),
                  1);
}

// The defaults that the store step, the filing service (which inserts
// maction without mrepi) and the later flag writers rely on.
TEST_F(Schema, DefaultsOfOmittedColumns)
{
    db->exec("INSERT INTO maction4 (\"MailID\") VALUES (1234)");
    const QString row = db->scalar(
        "SELECT concat_ws(',', \"MRead\", \"MStatus\", \"MPopID\", \"CustID\", \"CustFolderID\", \"MReid\", \"CustLinkID\", "
        "\"MGroup\", mrepi, \"MRe\", \"MTop\", \"MLabID\", \"MColor\", \"Remind\", coalesce(\"RemindDate\"::text, 'null')) "
        "FROM maction4 WHERE \"MailID\" = 1234");
    // concat_ws skips NULLs, so any NULL column would shorten the list. Fourteen zeros therefore
    // show every flag defaults to 0, not NULL. RemindDate is the one NULL, wrapped in coalesce so
    // it shows as "null".
    EXPECT_EQ(row, "0,0,0,0,0,0,0,0,0,0,0,0,0,0,null");

    // The filing service's maction INSERT: every column but mrepi.
    db->exec("INSERT INTO maction5 (\"MailID\",\"MRead\",\"MStatus\",\"MPopID\",\"CustID\",\"CustFolderID\",\"MReid\","
             "\"CustLinkID\",\"MGroup\") VALUES (5,1,10,3,0,0,0,0,0)");
    EXPECT_EQ(db->scalar("SELECT mrepi FROM maction5 WHERE \"MailID\" = 5"), "0");
    // "MLabID" accepts NULL ("取消标签", the mail list) and then counts as no label.
    db->exec("UPDATE maction5 SET \"MLabID\" = NULL WHERE \"MailID\" = 5");
    // NULL != 0 is NULL rather than true, so a NULL label drops out of the count just like label
    // 0.
    EXPECT_EQ(db->scalar("SELECT count(*) FROM vmaction WHERE \"MLabID\" != 0"), "0");

    // matta: the HTML-body row carries only four columns; "AttaID" is generated.
    db->exec("INSERT INTO matta4 (\"MailID\",\"AttaGuid\",\"FileType\",popid) VALUES (1234,'mhtml',1,3)");
    db->exec("INSERT INTO matta4 (\"MailID\",\"AttaGuid\",\"FileType\",popid) VALUES (1234,'',1,3)");
    // Both rows get consecutive generated keys in this fresh database, whatever their AttaGuid.
    EXPECT_EQ(db->column("SELECT \"AttaID\" FROM matta4 ORDER BY \"AttaID\""), (QStringList{"1", "2"}));
    EXPECT_EQ(db->scalar("SELECT \"FileSize\" FROM matta4 WHERE \"AttaID\" = 1"), "0");

    // mail: "MFrom" and "FileNGuid" empty, "CreateDate" set when not given.
    db->exec("INSERT INTO mail4 (\"MailID\") VALUES (1234)");
    // || yields NULL if any part is NULL. The result "||true" therefore shows MFrom and FileNGuid
    // default to empty strings, not NULL, and that CreateDate was filled in.
    EXPECT_EQ(db->scalar("SELECT \"MFrom\" || '|' || \"FileNGuid\" || '|' || (\"CreateDate\" IS NOT NULL)::text "
                         "FROM mail4 WHERE \"MailID\" = 1234"),
              "||true");

    // imapworklist rows are pending when written; emaildirimap rows unmapped.
    db->exec("INSERT INTO imapworklist(mailid,oldpop,oldpoptype,oldboxid,listtype,uidl) VALUES(7,1,0,-5,1,'42')");
    // The row is written without isok and is picked up by the worker's own "ISNULL or = 0" test.
    EXPECT_EQ(db->scalar("SELECT count(*) FROM imapworklist WHERE isok ISNULL or isok =0"), "1");
    db->exec("INSERT INTO emaildirimap (dispname,sdirname,sdirver,scount,recentcount,dirtype,dirindex,dirpopid) "
             "VALUES ('a','a',1,0,0,'',100,1)");
    // dirid defaults to 0 when omitted.
    EXPECT_EQ(db->scalar("SELECT dirid FROM emaildirimap"), "0");

    // groupsendlink rows as group mailing inserts them; custtrack and mailsetsigend new rows.
    db->exec("INSERT INTO groupsendlink(linker_name,linker_mail,head_ship,custname,shortname,mailid,sendok,sendid)"
             "values('n','m@x.y','h','c','s',0,0,9)");
    EXPECT_EQ(db->scalar("SELECT sendok || ',' || sendpopid FROM groupsendlink"), "0,0");
    db->exec("INSERT INTO custtrack (custid) VALUES (3)");
    // A new follow-up row is not reminded, has trackstatus 3 and gets its creation time.
    EXPECT_EQ(db->scalar("SELECT remind::text || ',' || trackstatus || ',' || (createdate IS NOT NULL)::text FROM custtrack"),
              "false,3,true");
    db->exec("INSERT INTO mailsetsigend (popid) VALUES (8)");
    // mailsetsigend's option columns have no defaults: a row with only popid leaves them all NULL.
    EXPECT_EQ(db->scalar("SELECT count(*) FROM mailsetsigend WHERE popid = 8 AND new IS NULL AND re IS NULL AND fw IS NULL "
                         "AND chknew IS NULL AND fontname IS NULL AND fontcolor IS NULL"),
              "1");
}

// Keys and indexes that the modules' queries need.
TEST_F(Schema, KeysAndIndexes)
{
    for (const auto &[base, cols] : shardTables()) {
        // ref is keyed by its lower-case mailid and matta by AttaID; the other five by MailID.
        const QString key = base == "ref" ? "mailid" : base == "matta" ? "AttaID" : "MailID";
        for (int d = 0; d <= 9; ++d) {
            const QString table = base + QString::number(d);
            EXPECT_TRUE(isPrimaryKey(*db, table, key)) << table.toStdString();
            // every per-mail table is keyed or indexed by its mail id
            const QString mailCol = base == "ref" ? "mailid" : "MailID";
            bool found = false;
            for (const QString &idx : indexesOf(*db, table))
                found = found || idx.split(',').first() == mailCol;
            EXPECT_TRUE(found) << table.toStdString();
        }
    }
    for (int d = 0; d <= 9; ++d) {
        const QStringList mailIdx = indexesOf(*db, "mail" + QString::number(d));
        EXPECT_TRUE(mailIdx.contains("SendDate")) << d;
        const QStringList act = indexesOf(*db, "maction" + QString::number(d));
        // Matched as exact key lists in order, so an index on (MStatus, MPopID) would not satisfy
        // "MPopID,MStatus".
        for (const char *want : {"MPopID,MStatus", "MStatus", "CustFolderID", "CustID,CustLinkID", "CustLinkID"})
            EXPECT_TRUE(act.contains(want)) << d << " " << want;
    }
    EXPECT_TRUE(isPrimaryKey(*db, "mulid", "MailID"));
    const QStringList mulid = indexesOf(*db, "mulid");
    EXPECT_TRUE(mulid.contains("popid,UIDL"));
    EXPECT_TRUE(mulid.contains("popid,folderid,UIDL"));

    const std::pair<const char *, const char *> keys[] = {
        {"emailuser", "Userid"},   {"blacklist", "lkey"},       {"emailtreebox", "BoxTreeID"}, {"emaildir", "DirID"},
        {"emaildirimap", "iid"},   {"imapworklist", "ilistid"}, {"emailrule", "rulekey"},      {"clientcard", "CustID"},
        {"custlinker", "LinkID"},  {"custtype", "CtypeID"},     {"custfrom", "custfromid"},    {"dictionaries", "did"},
        {"custtrack", "trackid"},  {"mmemo", "MailID"},         {"groupsendlink", "gkey"},     {"plinker", "plinkid"},
        {"emaillabel", "LID"},     {"mailsigend", "sid"},       {"mailsetsigend", "stid"},     {"mailtemplate", "mtid"},
    };
    for (const auto &[table, key] : keys)
        EXPECT_TRUE(isPrimaryKey(*db, table, key)) << table;

    // a second row for the same mail is refused
    db->exec("INSERT INTO mulid (\"MailID\", popid, folderid) VALUES (1, 1, -5)");
    // The primary key on MailID refuses the duplicate, and run() turns the error into
    // std::runtime_error.
    EXPECT_THROW(db->exec("INSERT INTO mulid (\"MailID\", popid, folderid) VALUES (1, 1, -5)"), std::runtime_error);
}

// A selection of the modules' statements, as the modules write them (ids filled in), run
// against the schema: unqualified names in the joins must be unambiguous and every
// name must resolve.
TEST_F(Schema, ModulesStatementsRun)
{
    // Unquoted names fold to lower case, so ClientCard and CustType reach clientcard and custtype,
    // and quoted names must match case exactly. The ids are fixed numbers: shard 7 for mail 17,
    // account 1, customer 5, contact 4 and folder 900.
    const char *const statements[] = {
        // the decoder's GetMailOK
        "SELECT * FROM mulid WHERE popid='1'  AND \"UIDL\" = 'u'",
        "SELECT * FROM mulid WHERE popid='1' and folderid = '-5' AND \"UIDL\" = 'u'",
        "SELECT * FROM emailrule WHERE popid = 1 and  rec = 1 ORDER BY rulekey",
        "SELECT * FROM emaildir WHERE popid = 1 and \"DirID\"= 3 and \"Status\" = 0;",
        "SELECT \"LinkID\",\"CustID\" FROM custlinker WHERE \"LinkEMAIL\" ILIKE 'a@b.c'",
        "SELECT \"count\"(*) as ct from blacklist WHERE lblackname ILIKE 'a@b.c'",
        "SELECT nextval('mtid_mailid_seq'::regclass) as mid;",
        " INSERT INTO mail7 (\"MailID\",\"Pri\",\"Atta\",\"MSubject\",\"DispFromMail\",\"DispToMail\",\"DispCC\",\"SendDate\","
        "\"CreateDate\",\"MSize\",\"isSend\",\"MFrom\",\"FileGuid\",\"FileDate\",\"RecpopID\",\"FileNGuid\",\"ReadReceiptTo\","
        "imageguid) VALUES (17,1,0,'s','a','b','c','2024-01-02 03:04:05','2024-01-02 03:04:05',10,1,'','G','001',1,'','',"
        "'0F0E')",
        "INSERT INTO mfrom7 (\"MailID\",\"FromMail\",\"ToMail\",\"CC\",\"BCC\",\"QSubject\",\"ReplyMail\") "
        "VALUES (17,'a@x.y','b@x.y','','','s','')",
        "INSERT INTO mdfrom7 (\"MailID\",\"FromMail\",\"ToMail\",\"CC\",\"BCC\") VALUES (17,'a@x.y','b@x.y','','')",
        " INSERT INTO maction7 (\"MailID\",\"MRead\",\"MStatus\",\"MPopID\",\"CustID\",\"CustFolderID\",\"MReid\","
        "\"CustLinkID\",\"MGroup\",mrepi) VALUES (17,0,0,1,0,0,0,0,0,1)",
        " INSERT INTO mulid (\"MailID\",\"UIDL\",\"MessageID\",popid,folderid,msenddate) "
        "VALUES (17,NULL,'<m@x>',1,-5,'2024-01-02 03:04:05')",
        " INSERT INTO mtext7 (\"MailID\",\"HText\") VALUES (17,'hello')",
        " INSERT INTO matta7 (\"MailID\",\"AttaGuid\",\"FileType\",\"FileName\",\"FileSize\",\"ContentID\",\"DispFileName\","
        "popid) VALUES (17,'g',4,'f.txt',3,'','F.txt',1)",
        " INSERT INTO matta7 (\"MailID\",\"AttaGuid\",\"FileType\",popid) VALUES (17,'mhtml',1,1)",
        " INSERT INTO ref7 (mailid,refid,msgid) VALUES (17,'','<m@x>')",
        "INSERT INTO imapworklist(mailid,oldpop,oldpoptype,oldboxid,listtype,uidl) VALUES(17,1,0,-5,1,'u')",
        "INSERT INTO imapworklist(mailid,oldpop,oldpoptype,newpop,newpoptype,oldboxid,newboxid,listtype) "
        "VALUES(17,1,0,2,1,-5,-7,0)",
        "DELETE from imapworklist where mailid= 99",
        "select * from emailuser where \"Status\"=0 and \"IsUse\" in (0,1) order by \"SortID\"",
        "select * from emailtreebox where \"Status\"=0 and \"popID\"=0 order by \"TypeID\",\"SortID\"",
        "Select * From emaillabel where \"Status\" =0 Order by \"SortID\"",
        "SELECT * from emaildir where \"Status\" =0 and typeid =1 and popid= 1 ORDER BY  \"ParentID\","
        "convert_to(\"DirName\",'gb18030')",
        "select * from custlinker where \"Status\"=0 and \"CustID\"='5' ORDER BY \"SortID\"",
        "select * from emaildir where \"Status\" = 0 and typeid =0 and \"CustID\"='5' ORDER BY \"DirID\"",
        "select *  from emaildirimap  WHERE sdirname || CAST(dirid as text) in  ('INBOX-5') and dirpopid= 1",
        "SELECT   (SELECT COUNT(*) from vmaction WHERE \"MRead\" =0 AND \"CustID\" =5 and \"CustLinkID\"=4  AND not "
        "\"MStatus\" in (50,200) ) as WCont   ",
        "SELECT  (SELECT COUNT(*) from vmaction WHERE \"MRead\" =0 AND \"MPopID\" =1 AND \"CustFolderID\" = 900) as WCont  ",
        "SELECT nextval('\"custlinker_LinkID_seq\"'::regclass) as boxid",
        "INSERT INTO emaildir(\"DirID\",\"ParentID\",\"DirName\",\"Status\",\"popid\",\"typeid\") VALUES(900,-5,'x',0,1,1)",
        "INSERT INTO emaildir(\"DirID\",\"ParentID\",\"DirName\",\"Status\",\"popid\",\"typeid\",\"CustID\") "
        "VALUES(901,-2,'y',0,0,0,5)",
        "select \"count\"(*) as rcount from emaildir WHERE \"ParentID\" = 900",
        // the list query with the tree's scopes and the search
        "SELECT mm.*,aa.* from mail7 as mm LEFT JOIN maction7 as aa on mm.\"MailID\" = aa.\"MailID\" LEFT JOIN emailuser "
        "as eu on eu.\"Userid\"=aa.\"MPopID\" where (eu.\"Status\" = 0 and eu.\"IsUse\" in (0,1)  and (not aa.\"MStatus\" "
        "in (50,200)) and \"isSend\"=1 and not imageguid is NULL )",
        "SELECT mm.*,aa.* from mail7 as mm LEFT JOIN maction7 as aa on mm.\"MailID\" = aa.\"MailID\" LEFT JOIN emailuser "
        "as eu on eu.\"Userid\"=aa.\"MPopID\" where ((eu.\"Status\" = 0 and eu.\"IsUse\" in (0,1) and \"CustFolderID\" = 0 "
        ") and (not aa.\"MStatus\" in (50,200)) and \"Remind\" = 1)",
        "SELECT mm.*,aa.* from mail7 as mm LEFT JOIN maction7 as aa on mm.\"MailID\" = aa.\"MailID\" LEFT JOIN emailuser "
        "as eu on eu.\"Userid\"=aa.\"MPopID\" where (eu.\"Status\" = 0 and eu.\"IsUse\" in (0,1)  and (not aa.\"MStatus\" "
        "in (50,200)) and \"MLabID\" > 0 )",
        "SELECT mm.*,aa.* from mail7 as mm LEFT JOIN maction7 as aa on mm.\"MailID\" = aa.\"MailID\" LEFT JOIN emailuser "
        "as eu on eu.\"Userid\"=aa.\"MPopID\" LEFT JOIN mfrom7 as mf on mf.\"MailID\"=mm.\"MailID\" LEFT JOIN mtext7 as "
        "mt on mt.\"MailID\"=mm.\"MailID\" /*QUERY*/ where ((eu.\"Status\" = 0 and eu.\"IsUse\" in (0,1) ) and "
        "(aa.\"MStatus\" != 200 and  aa.\"MPopID\"=1) and  \"CustID\" =0)  and (mm.\"MailID\" in ( SELECT \"MailID\" FROM "
        "matta7 WHERE  \"FileName\" LIKE '%f%' and \"FileType\" = 4 )  or \"FromMail\" LIKE '%a%' or \"HText\" LIKE "
        "'%h%' or \"CC\" LIKE '%a%' or \"ToMail\" LIKE '%a%'or \"QSubject\" LIKE '%s%')",
        "update maction7 set \"MRead\"=1 where \"MailID\"=17",
        "SELECT ml.\"MailID\",ma.\"MPopID\",ml.\"FileGuid\",\"FileDate\",\"MSubject\" from mail7 as ml LEFT OUTER JOIN "
        "maction7 as ma on ml.\"MailID\" = ma.\"MailID\" WHERE ml.\"MailID\"=17",
        "select * from mmemo where \"MailID\"=17",
        "update maction7 set \"MTop\"=1 where \"MailID\"=17",
        "UPDATE maction7 SET \"MColor\" = 255 WHERE \"MailID\" =17",
        "UPDATE maction7 SET \"MLabID\" = NULL  WHERE \"MailID\" = 17",
        "UPDATE mfrom7 SET \"QSubject\" = 'x' WHERE \"MailID\" =17",
        "UPDATE matta7 set \"ContentID\" = NULL ,\"FileType\" = 4 WHERE \"AttaID\" = 1",
        "UPDATE mail7 set \"Atta\" = 1  WHERE \"MailID\" = 17",
        "SELECT * FROM mailsetsigend where popid=1",
        "SELECT * from mailsigend where popid = 1 ORDER BY sid ",
        "SELECT * FROM ref7 WHERE mailid = 17",
        "INSERT INTO groupsendlink(linker_name,linker_mail,head_ship,custname,shortname,mailid,sendok,sendid)"
        "values('n','m','h','c','s',0,0,17)",
        "UPDATE groupsendlink SET imgguid ='ABC' WHERE  gkey =1",
        "SELECT * FROM vquerylinker",
        "SELECT * FROM plinker WHERE pemail ILIKE 'a@x.y'",
        "INSERT INTO plinker (pname,pemail) VALUES ('n','a@x.y')",
        "UPDATE maction7 set \"MStatus\" = 20,\"CustID\"='5',\"CustLinkID\"='4'  where  \"MailID\" =17",
        "UPDATE mail7 set \"isSend\" = 1 where \"MailID\"=17",
        "INSERT INTO imapworklist (mailid,oldpop,oldpoptype,oldboxid,listtype,uidl) VALUES (17,1,0,-6,3,'u')",
        "update maction7 set \"MRe\" =17 WHERE \"MailID\" =17",
        "UPDATE groupsendlink set sendok=1 ,sendpopid=1 where gkey=1",
        "UPDATE mulid SET \"UIDL\"='',folderid = -7 WHERE \"MailID\"=17",
        "UPDATE maction7 SET mrepi = 0 WHERE \"MailID\" = 17",
        "SELECT * FROM emaildirimap WHERE dirpopid =1 ORDER BY dirindex",
        "SELECT *  FROM imapworklist  WHERE isok ISNULL or isok =0  ORDER BY ilistid",
        "update imapworklist set isok=1 where ilistid= 1",
        "DELETE FROM imapworklist WHERE isok =1",
        "SELECT nextval('mtid_mailuser_seq'::regclass) as mailuserid;",
        "SELECT \"count\"(*) as ct FROM emailuser  WHERE \"Status\" =0 AND \"EmailAddr\" = \"lower\"('A@x.y')",
        "UPDATE emailuser SET \"Status\" = 0 WHERE \"Status\" = 3;",
        "SELECT * FROM emaillabel WHERE \"Status\" = 0 ORDER BY \"LID\"",
        "INSERT INTO mailtemplate (mtname,mtguid) VALUES('n','g')",
        "UPDATE mailtemplate set mtname ='x' WHERE mtguid='g'",
        "select * from blacklist order by lkey",
        "DELETE FROM ref7 WHERE mailid IN (SELECT \"MailID\" FROM mail7  WHERE \"RecpopID\" = 99)",
        "DELETE FROM mmemo WHERE \"MailID\" IN (SELECT \"MailID\" FROM mail7  WHERE \"RecpopID\" = 99)",
        "DELETE FROM groupsendlink  WHERE sendpopid = 99",
        "DELETE FROM imapworklist WHERE oldpop = 99 or newpop = 99",
        "DELETE FROM scheduler WHERE eventpopid = 99",
        "DELETE FROM scheduler_status WHERE spopid = 99",
        "DELETE FROM schedulertree WHERE treepopid = 99",
        "SELECT nextval('emailrule_rulekey_seq'::regclass) as emailruleid;",
        "SELECT * from ( SELECT md.\"MailID\",\"FromMail\",\"ToMail\",\"CC\",\"BCC\" from mdfrom7 as md LEFT OUTER JOIN "
        "mail7 as ml on md.\"MailID\" = ml.\"MailID\" where \"isSend\" =1 UNION ALL  SELECT md.\"MailID\",\"FromMail\","
        "\"ToMail\",\"CC\",\"BCC\" from mdfrom3 as md LEFT OUTER JOIN mail3 as ml on md.\"MailID\" = ml.\"MailID\" where "
        "\"isSend\" =1) as t1 ORDER BY \"MailID\" DESC",
        " SELECT \"LinkNAME\",\"LinkEMAIL\" from custlinker  UNION all SELECT pname as \"LinkNAME\",pemail as \"LinkEMAIL\"  "
        "FROM plinker",
        " SELECT mt.*,\"DispFromMail\",\"MSubject\",\"SendDate\",ml.\"FileDate\",ml.\"RecpopID\",\"DispToMail\"  FROM matta7 "
        " as mt LEFT JOIN mail7 as ml on ml.\"MailID\" = mt.\"MailID\"  LEFT JOIN maction7 as mact on "
        "mt.\"MailID\"=mact.\"MailID\" WHERE \"FileType\" = 4  and \"CustLinkID\"=4",
        "UPDATE maction7 SET \"CustFolderID\"=0 , \"CustID\" ='5' , \"CustLinkID\"='4' WHERE \"MailID\"=17",
        // customer management
        "select * from CustType where \"Status\" = 0 order by \"SortID\"",
        "SELECT custfromid,custfromname FROM custfrom ORDER BY custfromid",
        "select * from dictionaries where dtype = 2  ORDER BY did",
        "SELECT nextval('mtid_custid_seq'::regclass) as cid;",
        "SELECT  \"CustNo\",\"ShortName\",\"CustName\",\"LinkNAME\",\"LinkEMAIL\",\"LinkID\" FROM custlinker LEFT JOIN "
        "clientcard on custlinker.\"CustID\" = clientcard.\"CustID\" WHERE \"LinkEMAIL\" ILIKE '%a%'",
        "SELECT \"count\"(*) as ct FROM vmaction WHERE \"CustID\" =5 and \"CustLinkID\"=4",
        "SELECT * FROM clientcard  WHERE urlkey = 'u'",
        "select ck.*,cl.\"LinkNAME\",ds1.dname as tracklinkertoolsname,ds2.dname as tracklabelname,ds3.dname as "
        "trackstagename \nfrom custtrack as ck LEFT JOIN custlinker as cl on ck.tracklinkerid=cl.\"LinkID\" LEFT JOIN "
        "dictionaries as ds1 on ck.tracklinkertools=ds1.did\nLEFT JOIN dictionaries as ds2 on ck.tracklabel = ds2.did  "
        "LEFT JOIN dictionaries as ds3 on ck.trackstage = ds3.did \nWHERE custid =5 ORDER BY trackid DESC",
        "SELECT tracklabel,trackstage,clientcard.\"CustID\",\"CustNo\",\"ShortName\",\"CustName\",trackid,"
        "custtrack.createdate,custtrack.reminddate,trackmemo,tracksituation,remind,trackremarks,trackstatus\n,ds1.dname as "
        "tracklinkertoolsname,ds2.dname as tracklabelname,ds3.dname as trackstagename,custlinker.\"LinkNAME\"  \n    from "
        "clientcard  LEFT JOIN custtrack  on  clientcard.\"CustID\" = custtrack.custid\n    LEFT JOIN custlinker  on "
        "custtrack.tracklinkerid=custlinker.\"LinkID\" LEFT JOIN dictionaries as ds1 on "
        "custtrack.tracklinkertools=ds1.did\n    LEFT JOIN dictionaries as ds2 on custtrack.tracklabel = ds2.did  LEFT "
        "JOIN dictionaries as ds3 on custtrack.trackstage = ds3.did \t\n    where  trackid > 0 and "
        "custtrack.reminddate between '2024-01-01' and '2024-02-01' and custtrack.trackstatus=3 and tracklabel=1 and  "
        "trackstage=1 and  tracklinkertools=1 and custtrack.trackmemo ~* '' and custtrack.tracksituation ~* '' ORDER BY "
        "reminddate",
        "SELECT cinfo.*,ctype.\"TypeName\" as TypeName,cf.custfromname,ds.dname,cl.*  FROM clientcard as cinfo LEFT OUTER "
        "JOIN custtype as ctype on cinfo.\"GroupType\"= ctype.\"CtypeID\" LEFT OUTER JOIN custfrom  as cf  on cf.custfromid "
        "= cinfo.\"CustFrom\"\nLEFT OUTER JOIN dictionaries as ds on ds.did = cinfo.\"CustGrade\"\nLEFT OUTER JOIN "
        "custlinker as cl on cl.\"CustID\" = cinfo.\"CustID\"",
        "select ClientCard.*,CustType.\"TypeName\" from ClientCard   LEFT OUTER JOIN  CustType  on \"GroupType\" = "
        "\"CtypeID\" where ClientCard.\"Status\" =0  and \"ClientRollType\"=1 ORDER BY \"custsortid\"",
        "select ClientCard.*,CustType.\"TypeName\" from ClientCard   LEFT OUTER JOIN  CustType  on \"GroupType\" = "
        "\"CtypeID\" where ClientCard.\"Status\" =0  and \"GroupType\"='1' ORDER BY \"CustName\"",
        "UPDATE clientcard SET \"ClientRollType\" = 0 WHERE \"CustID\" = 5",
        "SELECT ci.\"CustID\",ci.\"CustNo\",ci.\"CustName\",ck.\"LinkNAME\",ck.\"LinkEMAIL\" FROM clientcard as ci FULL "
        "JOIN custlinker ck ON ci.\"CustID\" = ck.\"CustID\" WHERE \"CustNo\" ILIKE '%a%' or \"CustName\" ILIKE '%a%' or "
        "\"LinkNAME\" ILIKE '%a%' or \"LinkEMAIL\" ILIKE '%a%' ORDER BY \"CustID\"",
        "select * from custtrack where tracklinkertools = 1",
        // base data: the editor's tabs, what a delete checks first, the tool window's count
        "SELECT * FROM custtype  order by \"SortID\"",
        "SELECT * FROM custfrom ORDER BY custfromid",
        "select * from dictionaries where dtype = 3",
        "SELECT * FROM clientcard WHERE \"GroupType\" = 1",
        "SELECT * FROM clientcard WHERE \"CustFrom\" = 1",
        "SELECT * FROM clientcard WHERE \"CustGrade\" = 1",
        "select * from custtrack where tracklabel = 1",
        "select * from custtrack where trackstage = 1",
        "SELECT COUNT(*) as ct FROM custlinker WHERE \"CustID\" = 5",
        // the follow-up dialog
        "SELECT did,dname FROM dictionaries WHERE dtype = 0",
        "select * from custtrack  WHERE trackid =5",
        "SELECT * FROM custlinker WHERE \"CustID\" =5",
        "INSERT INTO custtrack (custid, tracklinkerid, tracklinkertools, tracklabel, trackstage, tracksituation, trackmemo, "
        "trackremarks, reminddate, remind, createdate, trackstatus) VALUES (5, 4, 1, 1, 1, '', '', NULL, NULL, false, "
        "LOCALTIMESTAMP(0), 3) RETURNING trackid",
        "UPDATE custtrack SET trackstatus = 2 WHERE trackid = 1",
        "INSERT INTO custfrom DEFAULT VALUES RETURNING *",
        "SELECT * FROM emailuser  WHERE \"IsUse\" = 0 and \"Status\" =0 and isweb = 1",
        "update emailuser set isweb =0; update emailuser set isweb =1 where \"Userid\" =1;",
    };
    // Statements run in array order in one auto-commit session, each checked on its own. Later
    // ones see the rows earlier ones wrote, such as groupsendlink key 1 and folder 900, and one
    // failure does not stop the rest.
    for (const char *sql : statements)
        EXPECT_NO_THROW(db->exec(QString::fromUtf8(sql))) << sql;
}

// vquerylinker lists the active contacts of active customers of active types, one row
// per contact with its address text as stored.
TEST_F(Schema, VquerylinkerRows)
{
    // Type 1 is active and type 2 retired; customer 10 is active of type 1, 11 is inactive, and 12
    // is active but of the retired type. Among the contacts only 张三 qualifies: 'Left' is inactive
    // and the other two belong to customers 11 and 12. The address text with two addresses stays
    // one row.
    db->exec("DELETE FROM custtype; INSERT INTO custtype (\"CtypeID\", \"TypeName\", \"SortID\", \"Status\") VALUES (1, 'T', 1, 0), (2, 'Old', 2, 1)");
    db->exec("INSERT INTO clientcard (\"CustID\", \"CustName\", \"GroupType\", \"Status\") VALUES "
             "(10, '甲公司', 1, 0), (11, 'Gone', 1, 1), (12, 'OldType', 2, 0)");
    db->exec("INSERT INTO custlinker (\"CustID\", \"LinkNAME\", \"LinkEMAIL\", \"HeadShip\", \"Status\") VALUES "
             "(10, '张三', 'a@x.y,b@x.y', 'CEO', 0), (10, 'Left', 'c@x.y', '', 1), (11, 'N', 'd@x.y', '', 0), "
             "(12, 'M', 'e@x.y', '', 0)");
    EXPECT_EQ(db->column("SELECT \"LinkNAME\" || '|' || \"LinkEMail\" || '|' || \"CustName\" || '|' || \"HeadShip\" "
                         "FROM vquerylinker"),
              QStringList{QStringLiteral("张三|a@x.y,b@x.y|甲公司|CEO")});
}

// The template already proves one load; the script also loads into another fresh
// database with the same result, and refuses (changing nothing) a database that
// already holds the schema.
TEST_F(Schema, LoadsIntoAnotherFreshDatabase)
{
    const QString fresh = testDb->name() + "_fresh";
    // The destructor drops the fresh database on every way out of the test, ASSERT failures
    // included. It connects through the test's own database, because a database cannot be dropped
    // from a connection to itself. WITH (FORCE) ends any sessions still attached, and catch(...)
    // keeps the destructor from throwing.
    struct Dropper
    {
        QString admin, name;
        ~Dropper()
        {
            try {
                Session(admin).exec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
            } catch (...) {
            }
        }
    } dropper{testDb->name(), fresh};
    // Removes a database of the same name left by an earlier run, so CREATE DATABASE does not
    // fail.
    db->exec("DROP DATABASE IF EXISTS " + fresh);
    // template0 gives an empty database in UTF-8, holding nothing the schema did not create.
    db->exec("CREATE DATABASE " + fresh + " TEMPLATE template0 ENCODING 'UTF8'");

    const PsqlRun first = loadSchema(fresh);
    ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();
    // With -q, any output at all means psql printed a notice, warning or error.
    EXPECT_TRUE(first.output.trimmed().isEmpty()) << first.output.toStdString();

    const QString expected = db->scalar(kFingerprintSql);
    // A non-empty fingerprint is required so that two failed queries cannot pass by comparing
    // equal as empty.
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(Session(fresh).scalar(kFingerprintSql), expected);

    // Again into the same database: fails at once, and the database is as it was.
    const PsqlRun again = loadSchema(fresh);
    EXPECT_NE(again.exitCode, 0);
    // ON_ERROR_STOP makes the second load stop at its first statement that finds an object already
    // present.
    EXPECT_TRUE(again.output.contains("already exists")) << again.output.toStdString();
    EXPECT_EQ(Session(fresh).scalar(kFingerprintSql), expected);
}
