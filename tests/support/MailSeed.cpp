#include "tests/support/MailSeed.h"

#include "Public/ImapUtf7.h"

#include <QStringList>

namespace mt::test::seed {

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
    return m;
}

void SeedMailbox(const TestDb &db)
{
    QStringList sql;
    sql << QStringLiteral(
        "INSERT INTO emailuser (\"Userid\",\"SortID\",\"EmailAddr\",\"Dispname\",\"IsUse\",\"Status\",\"Ispop\",\"isTarvo\") VALUES "
        "(7, 1, 'pop@example.com', 'POP 邮箱', 0, 0, 1, 1),"
        "(8, 2, 'imap@example.com', 'IMAP 邮箱', 1, 0, 0, 0),"
        "(9, 3, 'unused@example.com', '停用', 2, 0, 1, 0),"
        "(11, 4, 'gone@example.com', '已删', 0, 3, 1, 0)");
    sql << QStringLiteral("SELECT setval('mtid_mailuser_seq', 20)");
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
    sql << QStringLiteral("UPDATE emaildir SET \"CustID\" = 500 WHERE typeid = 0");
    const QString clients = TclImapUtf7Encoder::Encode(QStringLiteral("Archive/客户资料"));
    sql << QStringLiteral("INSERT INTO emaildirimap (dirpopid, sdirname, sdirver, dirid) VALUES "
                          "(8, 'INBOX', 11, -5), (8, 'Archive', 12, 1101), (8, '%1', 13, 1102),"
                          // \\Noselect parent: no UIDVALIDITY.
                          "(8, 'Projects', -1, 1103), (8, 'Projects/R&-D', 14, 1104),"
                          // Two rows claim the sent box: neither is trusted.
                          "(8, 'Sent', 15, -7), (8, 'Sent Items', 16, -7)")
               .arg(clients);
    sql << QStringLiteral("INSERT INTO clientcard (\"CustID\",\"CustName\",\"ShortName\") VALUES (500, '华新贸易', '华新')");
    sql << QStringLiteral("INSERT INTO custlinker (\"LinkID\",\"CustID\",\"LinkNAME\",\"LinkEMAIL\",\"SortID\",\"Status\") VALUES "
                          "(3001, 500, '张三', 'zhang@client.example', 2, 0), (3002, 500, '李四', 'li@client.example', 1, 0),"
                          "(3003, 500, '离职', 'gone@client.example', 3, 1)");
    sql << QStringLiteral("SELECT setval('\"custlinker_LinkID_seq\"', 5000)");
    for (const SeedMail &m : Mails()) {
        const int d = m.id % 10;
        sql << QStringLiteral("INSERT INTO mail%1 (\"MailID\",\"MSubject\",\"DispFromMail\",\"DispToMail\",\"SendDate\",\"isSend\","
                              "\"RecpopID\",\"FileGuid\",imageguid) VALUES (%2, '邮件 %2', 'from%2@example.com', "
                              "'to%2@example.com', TIMESTAMP '2026-12-01 08:00:00' + interval '%2 minutes', %3, %4, 'G%2', %5)")
                   .arg(d)
                   .arg(m.id)
                   .arg(m.isSend)
                   .arg(m.popId)
                   .arg(m.tracked ? QStringLiteral("'track%1'").arg(m.id) : QStringLiteral("NULL"));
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

QString ListStatement(int shard, const QString &where)
{
    return QStringLiteral("SELECT mm.*,aa.* from mail%1 as mm LEFT JOIN maction%1 as aa on mm.\"MailID\" = aa.\"MailID\" "
                          "LEFT JOIN emailuser as eu on eu.\"Userid\"=aa.\"MPopID\" %2")
        .arg(shard)
        .arg(where.trimmed());
}

std::set<int> ListIds(const TestDb &db, const QString &where)
{
    // The ten shard statements as one, on one connection; the first column is mm."MailID".
    QStringList shards;
    for (int d = 0; d < 10; ++d)
        shards << QStringLiteral("(%1)").arg(ListStatement(d, where));
    std::set<int> out;
    for (const QString &id : db.column(shards.join(QStringLiteral(" UNION ALL "))))
        out.insert(id.toInt());
    return out;
}

} // namespace mt::test::seed
