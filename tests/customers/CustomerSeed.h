#pragma once
// Customers for the card and tree tests: types (one with no active customer, one
// inactive), frequent customers, an inactive customer, a customer of an inactive type,
// one without type, contacts (one whose customer is gone), and mail of an account over
// several shards, unread, read, deleted and purged.
#include "tests/support/ProgramDb.h"
#include "tests/support/TestDb.h"

#include <QStringList>

namespace mt::test::customers {

constexpr int Huaxin = 12, Beifang = 13, Apex = 14, Inactive = 15, OldType = 16, NoType = 17, ONeil = 20;
constexpr int ZhangSan = 101, LiSi = 102, DupContact = 103, Orphan = 104;

// The tests bring their own base data in place of the starter set a fresh database ships.
inline constexpr const char *StarterBaseDataGone = "DELETE FROM dictionaries; DELETE FROM custfrom; DELETE FROM custtype";

inline void SeedCustomers(const TestDb &db)
{
    QStringList sql;
    sql << StarterBaseDataGone;
    sql << "INSERT INTO emailuser (\"Userid\",\"SortID\",\"EmailAddr\",\"Dispname\",\"IsUse\",\"Status\",\"Ispop\") VALUES "
           "(7, 1, 'me@example.com', '我', 0, 0, 1)";
    sql << "INSERT INTO custtype (\"CtypeID\",\"TypeName\",\"SortID\",\"Status\") VALUES "
           "(1, '外贸客户', 2, 0), (2, '内贸客户', 1, 0), (3, '空类型', 3, 0), (4, '停用类型', 4, 1)";
    sql << "SELECT setval('\"custtype_CtypeID_seq\"', 10)";
    sql << "INSERT INTO clientcard (\"CustID\",\"CustNo\",\"CustName\",\"GroupType\",custsortid,\"ClientRollType\",\"CustColor\",\"Status\") VALUES "
           "(12, 'C012', '华新贸易', 1, 3, 1, 255, 0),"
           "(13, 'C013', '北方钢铁', 1, 1, 0, 0, 0),"
           "(14, 'C014', 'Apex 实业', 2, 2, 0, 0, 0),"
           "(15, 'C015', '停用客户', 1, 4, 1, 0, 1),"
           "(16, 'C016', '旧类型客户', 4, 6, 1, 0, 0),"
           "(17, 'C017', '无类型', NULL, 7, 0, 0, 0),"
           "(20, 'C020', 'O''Neil 100% Ltd', 2, 5, 0, 0, 0)";
    sql << "SELECT setval('mtid_custid_seq', 100)";
    sql << "INSERT INTO custlinker (\"LinkID\",\"CustID\",\"LinkNAME\",\"LinkEMAIL\",\"SortID\",\"Status\") VALUES "
           "(101, 12, '张三', 'zhang@hx.example', 1, 0), (102, 12, '李四', 'Li Si <li@hx.example>', 2, 0),"
           "(103, 20, 'Dup', 'other@x.com, dup@x.com', 1, 0), (104, 999, 'Orphan', 'orphan@x.com', 1, 0)";
    sql << "SELECT setval('\"custlinker_LinkID_seq\"', 1000)";
    // id, read, box, customer, contact.
    const int mails[][5] = {
        {201, 0, 0, 12, 101}, {212, 0, 0, 12, 101}, {223, 0, 20, 12, 101}, {234, 1, 0, 12, 101},
        {245, 0, 50, 12, 102}, {256, 0, 200, 12, 101}, {267, 0, 0, 14, 0}, {278, 1, 0, 13, 0}, {289, 0, 0, 0, 0},
    };
    for (const auto &m : mails) {
        const int d = m[0] % 10;
        sql << QStringLiteral("INSERT INTO mail%1 (\"MailID\",\"MSubject\",\"SendDate\",\"RecpopID\",\"FileGuid\") VALUES "
                              "(%2, '邮件 %2', TIMESTAMP '2026-12-01 08:00:00' + interval '%2 minutes', 7, 'G%2')")
                   .arg(d)
                   .arg(m[0]);
        sql << QStringLiteral("INSERT INTO maction%1 (\"MailID\",\"MRead\",\"MStatus\",\"MPopID\",\"CustID\",\"CustLinkID\") "
                              "VALUES (%2, %3, %4, 7, %5, %6)")
                   .arg(d)
                   .arg(m[0])
                   .arg(m[1])
                   .arg(m[2])
                   .arg(m[3])
                   .arg(m[4]);
    }
    sql << "SELECT setval('mtid_mailid_seq', 1000)";
    db.exec(sql.join(QStringLiteral(";\n")));
}

// A fresh database seeded with the customers above, and a program folder of the test's own.
struct CustomerTest : ProgramDbTest
{
    void SetUp() override
    {
        ProgramDbTest::SetUp();
        if (!HasFatalFailure())
            SeedCustomers(*db);
    }
};

} // namespace mt::test::customers
