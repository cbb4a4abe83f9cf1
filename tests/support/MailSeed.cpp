/*
 * Builds the shared test mailbox and the SQL for benchmark mail, and reads back what the code
 * under test wrote. Mails() holds the per-mail flag table. SeedMailbox turns that table, together
 * with fixed accounts, labels, folders, IMAP mirror rows and one customer, into a single
 * semicolon-joined batch. PlaceSeededMails derives mulid rows from vmaction, so it only has
 * something to place once SeedMailbox has run. ListStatement and ListIds rebuild the mail list
 * query over all ten shards, and Mulid and WorkRows flatten rows into colon-joined strings that
 * tests can compare.
 */
#include "tests/support/MailSeed.h"

#include "Public/reception/ImapUtf7.h"

#include <QStringList>

namespace mt::test::seed {

// Built once on first call as a function-local static. Initializers fill SeedMail positionally:
// id, popId, status, read, custFolder, custId, custLink, top, label, remind, isSend, tracked. For
// example {109, PopAccount, 0, 0, 0, 0, 0, 1} leaves every customer field at 0 and sets top to 1.
// Mail 105 is status 20, read, with isSend 1 and tracked.
const std::vector<SeedMail> &Mails()
{
    // id, account, box code, read, then folder / customer / flags.
    static const std::vector<SeedMail> m = {
        {101, PopAccount, 0, 0},
        {102, PopAccount, 0, 1},
        {103, PopAccount, 0, 0, DirUnderInbox},
        {104, PopAccount, 10, 0},
        {105, PopAccount, 20, 1, 0, 0, 0, 0, 0, 0, 1, true},
        {106, PopAccount, 40, 0},
        {107, PopAccount, 50, 0},
        {108, PopAccount, 200, 0},
        {109, PopAccount, 0, 0, 0, 0, 0, 1},
        {110, PopAccount, 0, 0, 0, 0, 0, 0, Label10},
        {111, PopAccount, 0, 1, 0, 0, 0, 0, Label20},
        {112, PopAccount, 0, 0, 0, 0, 0, 0, 0, 1},
        {113, PopAccount, 0, 0, DirWork},
        {114, PopAccount, 20, 0, DirArchiveYear},
        {115, PopAccount, 0, 0, 0, Customer, ContactZhang},
        {116, PopAccount, 50, 0, 0, Customer, ContactZhang},
        {117, PopAccount, 0, 0, 0, Customer, CustFolderContract},
        {118, PopAccount, 0, 0, 0, 0, 0, 0, Label100},
        {119, PopAccount, 50, 0, 0, 0, 0, 0, Label120},
        {120, PopAccount, 30, 1},
        {121, PopAccount, 20, 1, DirUnderSent},
        {122, ImapAccount, 0, 0},
        {123, ImapAccount, 0, 0, ImapClients},
        {124, ImapAccount, 20, 1},
        {125, ImapAccount, 0, 1, ImapRnD},
        {126, UnusedAccount, 0, 1, 0, 0, 0, 0, Label10},
        {127, ImapAccount, 0, 0, 0, Customer, ContactLi},
    };
    // The reference is to the static vector, so it stays valid for the rest of the process.
    return m;
}

void SeedMailbox(const TestDb &db)
{
    // Every statement is collected here and joined with ";\n" at the end, so the whole seed
    // reaches the database in one exec call.
    QStringList sql;
    // Accounts 7 to 11 differ only in IsUse, Status and Ispop. Account 9 (IsUse 2) and account 11
    // (Status 3) are the rows the views are expected to hide.
    sql << QStringLiteral(
        "INSERT INTO emailuser (\"Userid\",\"SortID\",\"EmailAddr\",\"Dispname\",\"IsUse\",\"Status\",\"Ispop\",\"isTarvo\") VALUES "
        "(7, 1, 'pop@example.com', 'POP 邮箱', 0, 0, 1, 1),"
        "(8, 2, 'imap@example.com', 'IMAP 邮箱', 1, 0, 0, 0),"
        "(9, 3, 'unused@example.com', '停用', 2, 0, 1, 0),"
        "(11, 4, 'gone@example.com', '已删', 0, 3, 1, 0)");
    // Moves the account sequence past the seeded ids (largest 11), so a row the code under test
    // inserts cannot collide with them. The setval lines for labels (200), contacts (5000) and
    // mails (1000) do the same.
    sql << QStringLiteral("SELECT setval('mtid_mailuser_seq', 20)");
    // Label 130 carries Status 1. Only labels 10, 20, 100 and 120 are used by seed mails.
    sql << QStringLiteral("INSERT INTO emaillabel (\"LID\",\"LabName\",\"LabColor\",\"SortID\",\"Status\") VALUES "
                          "(10, '重要', 255, 1, 0), (20, '待办', 0, 2, 0), (100, '财务', 16711680, 3, 0), "
                          "(120, '个人', 0, 4, 0), (130, '旧标签', 0, 5, 1)");
    sql << QStringLiteral("SELECT setval('\"emaillabel_LID_seq\"', 200)");
    // POP3 folders: ASCII names sort before Chinese ones, Chinese ones by pinyin.
    sql << QStringLiteral("INSERT INTO emaildir (\"DirID\",\"ParentID\",\"DirName\",\"Status\",popid,typeid) VALUES "
                          "(1001, 0, 'Alpha', 0, 7, 1), (1002, 0, '工作', 0, 7, 1), (1003, 1002, '报告', 0, 7, 1),"
                          "(1004, 0, '阿里', 0, 7, 1), (1005, 0, 'Zeta', 0, 7, 1), (1006, -5, '客户甲', 0, 7, 1),"
                          "(1007, -7, '已归档发送', 0, 7, 1), (1008, 5555, '孤儿', 0, 7, 1),"
                          "(1009, 0, '消失的父', 1, 7, 1), (1010, 1009, '子', 0, 7, 1),"
                          "(950, 1002, '归档', 0, 7, 1), (960, 950, '二零二五', 0, 7, 1),"
                          // IMAP mirror of account 8.
                          "(1101, 0, 'Archive', 0, 8, 1), (1102, 1101, '客户资料', 0, 8, 1),"
                          "(1103, 0, 'Projects', 0, 8, 1), (1104, 1103, 'R&D', 0, 8, 1),"
                          // Customer folders.
                          "(3101, -2, '合同', 0, 0, 0), (3102, 3101, '2026', 0, 0, 0), (3103, 9999, '无主', 0, 0, 0)");
    // Ties every customer-type folder (typeid 0, that is 3101 to 3103) to customer 500. The POP3
    // and IMAP folders (typeid 1) keep their CustID.
    sql << QStringLiteral("UPDATE emaildir SET \"CustID\" = 500 WHERE typeid = 0");
    // The server-side name of folder 1102 is produced by TclImapUtf7Encoder and substituted for %1
    // below, so sdirname holds the encoded form rather than the Chinese text.
    const QString clients = TclImapUtf7Encoder::Encode(QStringLiteral("Archive/客户资料"));
    // Negative dirid values are box codes: -5 for INBOX and -7 for the sent box. These match
    // PlaceSeededMails, which maps status 0 to -5 and status 20 to -7. 'Projects/R&-D' is R&D
    // written in IMAP modified UTF-7, where a literal "&" becomes "&-".
    sql << QStringLiteral("INSERT INTO emaildirimap (dirpopid, sdirname, sdirver, dirid) VALUES "
                          "(8, 'INBOX', 11, -5), (8, 'Archive', 12, 1101), (8, '%1', 13, 1102),"
                          // \\Noselect parent: no UIDVALIDITY.
                          "(8, 'Projects', -1, 1103), (8, 'Projects/R&-D', 14, 1104),"
                          // Two rows claim the sent box: neither is trusted.
                          "(8, 'Sent', 15, -7), (8, 'Sent Items', 16, -7)")
               .arg(clients);
    sql << QStringLiteral("INSERT INTO clientcard (\"CustID\",\"CustName\",\"ShortName\") VALUES (500, '华新贸易', '华新')");
    // SortID puts contact 3002 before 3001. Contact 3003 has Status 1, the state the header treats
    // as gone.
    sql << QStringLiteral("INSERT INTO custlinker (\"LinkID\",\"CustID\",\"LinkNAME\",\"LinkEMAIL\",\"SortID\",\"Status\") VALUES "
                          "(3001, 500, '张三', 'zhang@client.example', 2, 0), (3002, 500, '李四', 'li@client.example', 1, 0),"
                          "(3003, 500, '离职', 'gone@client.example', 3, 1)");
    sql << QStringLiteral("SELECT setval('\"custlinker_LinkID_seq\"', 5000)");
    for (const SeedMail &m : Mails()) {
        // The shard is the last digit of the id. For example, mail 101 goes to mail1 and maction1,
        // and mail 110 goes to mail0 and maction0.
        const int d = m.id % 10;
        // Subject, addresses and FileGuid are all derived from the id. SendDate is a fixed base
        // plus id minutes, so a higher id is always newer; mail 127, for example, is sent at
        // 10:07. imageguid is 'track<id>' only for tracked mails and NULL otherwise.
        sql << QStringLiteral("INSERT INTO mail%1 (\"MailID\",\"MSubject\",\"DispFromMail\",\"DispToMail\",\"SendDate\",\"isSend\","
                              "\"RecpopID\",\"FileGuid\",imageguid) VALUES (%2, '邮件 %2', 'from%2@example.com', "
                              "'to%2@example.com', TIMESTAMP '2026-12-01 08:00:00' + interval '%2 minutes', %3, %4, 'G%2', %5)")
                   .arg(d)
                   .arg(m.id)
                   .arg(m.isSend)
                   .arg(m.popId)
                   .arg(m.tracked ? QStringLiteral("'track%1'").arg(m.id) : QStringLiteral("NULL"));
        // Each chained QString::arg fills the lowest-numbered marker still left, so the eleven
        // calls below map in order onto %1 to %11. The ninth call (label) lands in %10 and the
        // tenth (remind) in %11.
        sql << QStringLiteral("INSERT INTO maction%1 (\"MailID\",\"MRead\",\"MStatus\",\"MPopID\",\"CustID\",\"CustFolderID\","
                              "\"CustLinkID\",\"MTop\",\"MLabID\",\"Remind\") VALUES (%2,%3,%4,%5,%6,%7,%8,%9,%10,%11)")
                   .arg(d)
                   .arg(m.id)
                   .arg(m.read)
                   .arg(m.status)
                   .arg(m.popId)
                   .arg(m.custId)
                   .arg(m.custFolder)
                   .arg(m.custLink)
                   .arg(m.top)
                   .arg(m.label)
                   .arg(m.remind);
    }
    sql << QStringLiteral("SELECT setval('mtid_mailid_seq', 1000)");
    db.exec(sql.join(QStringLiteral(";\n")));
}

// Joins one shard's mail and maction tables with the account row. The caller's WHERE text is
// trimmed and appended unchanged, so an empty string lists the whole shard.
QString ListStatement(int shard, const QString &where)
{
    // LEFT JOINs keep a mail that has no maction row or no matching account, and such a row is
    // then left to the caller's WHERE to filter.
    return QStringLiteral("SELECT mm.*,aa.* from mail%1 as mm LEFT JOIN maction%1 as aa on mm.\"MailID\" = aa.\"MailID\" "
                          "LEFT JOIN emailuser as eu on eu.\"Userid\"=aa.\"MPopID\" %2")
        .arg(shard)
        .arg(where.trimmed());
}

// Each shard statement is wrapped in parentheses, because UNION ALL needs that when a branch
// carries its own WHERE or ORDER. All ten run as one query.
std::set<int> ListIds(const TestDb &db, const QString &where)
{
    // The ten shard statements as one, on one connection; the first column is mm."MailID".
    QStringList shards;
    // Shards 0 to 9 match the id % 10 placement used by SeedMailbox and InboxMailsSql.
    for (int d = 0; d < 10; ++d)
        shards << QStringLiteral("(%1)").arg(ListStatement(d, where));
    // A std::set, so the ids come back sorted and a row returned twice counts once.
    std::set<int> out;
    for (const QString &id : db.column(shards.join(QStringLiteral(" UNION ALL "))))
        out.insert(id.toInt());
    return out;
}

// Fills a temp table src for ids first..last, computing every field from the id by modular
// arithmetic so the data repeats exactly between runs. The DO block then copies the rows with id %
// 10 = d into mail, maction, mfrom, mtext and matta of shard d. In format() "%%" is a literal
// percent sign. Every percent in the text is followed by a space, %, s or I, so QString::arg only
// replaces %1 and %2. Sent times step back (k * 7919) % 400 days in seconds; k = 1 gives 7919 s,
// about 2 h 12 min, before now. Read mails are those with id % 3 = 0, and mails with (id / 10) % 5
// = 0 have Atta set and a matta row.
QString InboxMailsSql(int first, int last)
{
    return QStringLiteral(R"SQL(
CREATE TEMP TABLE src AS
SELECT id, subj, frm, sent, lower(regexp_replace(repeat(subj || ' ', 6) || 'thank you for your order 请确认 best regards', '\s', '', 'g')) AS body
FROM (SELECT k AS id, LOCALTIMESTAMP(0) - ((k::bigint * 7919) % (400 * 86400)) * INTERVAL '1 second' AS sent,
             'Name' || (k % 997) || ' Person <user' || (k % 997) || '@example' || (k % 13) || '.com>' AS frm
        FROM generate_series(%1, %2) AS k) a,
LATERAL (SELECT
  (ARRAY['关于','项目','合同','会议','发票','订单','通知','客户','产品','样品','付款','物流'])[1 + (id * 7) % 12] ||
  (ARRAY['安排','进度','确认','更新','计划','变更','说明','汇总','提醒','申请','回复','资料'])[1 + (id * 13) % 12] ||
  CASE WHEN (id / 10) % 50 = 3 THEN '报价' ELSE '' END || ' ' ||
  (ARRAY['meeting','order','shipment','update','report','contract','sample','payment','review','notice'])[1 + (id * 11) % 10] || ' ' ||
  CASE WHEN (id / 10) % 40 = 7 THEN 'invoice ' ELSE '' END || 'No.' || id || ' ' ||
  (ARRAY['本周','下月','年度','季度','紧急','常规','第一','第二','最终','临时','新版','旧版'])[1 + (id * 17) % 12] ||
  (ARRAY['文件','报告','清单','合同','方案','记录','数据','图纸','表格','邮件','附件','目录'])[1 + (id * 19) % 12] || ' - ' ||
  (ARRAY['details','summary','follow up','draft','final','revised','attached','pending','approved','urgent'])[1 + (id * 23) % 10] || ' info' AS subj) b;
DO $seed$
DECLARE d integer;
BEGIN
  FOR d IN 0..9 LOOP
    EXECUTE format('INSERT INTO %I ("MailID","Pri","Atta","MSubject","DispFromMail","DispToMail","SendDate","MSize","FileGuid","FileDate","RecpopID")
                    SELECT id, CASE WHEN id %% 23 = 0 THEN 3 ELSE 1 END, ((id / 10) %% 5 = 0)::int, subj, frm, $$Me <me@pop.example>$$, sent,
                           2000 + (id * 37) %% 200000, md5(id::text), to_char(sent, $$YYYYMM$$), 1 FROM src WHERE id %% 10 = %s', 'mail' || d, d);
    EXECUTE format('INSERT INTO %I ("MailID","MRead","MStatus","MPopID","MTop")
                    SELECT id, (id %% 3 = 0)::int, 0, 1, ((id / 10) %% 100 = 1)::int FROM src WHERE id %% 10 = %s', 'maction' || d, d);
    EXECUTE format('INSERT INTO %I ("MailID","FromMail","ToMail","QSubject")
                    SELECT id, lower(frm), $$me <me@pop.example>$$, lower(subj) FROM src WHERE id %% 10 = %s', 'mfrom' || d, d);
    EXECUTE format('INSERT INTO %I ("MailID","HText") SELECT id, body FROM src WHERE id %% 10 = %s', 'mtext' || d, d);
    EXECUTE format('INSERT INTO %I ("MailID","FileType","FileName")
                    SELECT id, 4, $$附件$$ || (id %% 100) || CASE WHEN (id / 10) %% 250 = 5 THEN $$报价单$$ ELSE $$$$ END || $$.pdf$$
                    FROM src WHERE (id / 10) %% 5 = 0 AND id %% 10 = %s', 'matta' || d, d);
  END LOOP;
END $seed$;
DROP TABLE src;
)SQL").arg(first).arg(last);
}

// Writes one mulid row per vmaction row. A positive CustFolderID wins; otherwise the status picks
// the box: 0 → -5, 10 → -6, 20 → -7, 30 → -8, 40 → -9, 50 → -10, anything else → -11. For example,
// mail 117 goes to 3101, mail 116 (status 50, no folder) goes to -10, and mail 108 (status 200)
// goes to -11.
void PlaceSeededMails(const TestDb &db)
{
    db.exec(QStringLiteral("INSERT INTO mulid (\"MailID\", popid, folderid) SELECT \"MailID\", \"MPopID\", "
                           "CASE WHEN \"CustFolderID\" > 0 THEN \"CustFolderID\" ELSE CASE \"MStatus\" WHEN 0 THEN -5 WHEN 10 THEN -6 "
                           "WHEN 20 THEN -7 WHEN 30 THEN -8 WHEN 40 THEN -9 WHEN 50 THEN -10 ELSE -11 END END FROM vmaction"));
}

// Formats the row as "popid:folderid", so mail 108 after PlaceSeededMails reads "7:-11".
QString Mulid(const TestDb &db, int id)
{
    return db.scalar(QStringLiteral("SELECT popid || ':' || folderid FROM mulid WHERE \"MailID\" = %1").arg(id));
}

// PostgreSQL's concat_ws skips NULL arguments, so a NULL column drops out of the string instead of
// leaving an empty field. Rows are ordered by ilistid.
QStringList WorkRows(const TestDb &db)
{
    return db.column(QStringLiteral("SELECT concat_ws(':', mailid, oldpop, oldpoptype, newpop, newpoptype, oldboxid, newboxid, listtype) "
                                    "FROM imapworklist ORDER BY ilistid"));
}

} // namespace mt::test::seed
