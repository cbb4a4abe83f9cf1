#pragma once
// A small mailbox database for the tree, list and workspace tests: a POP3 account (7), an
// IMAP account (8) with mirrored server folders (a \Noselect parent, a Chinese name, a name
// with "&", a duplicated mirror row), two accounts that must not show (IsUse 2, Status 3),
// labels with ids 10/20/100/120, a customer (500) with contacts and folders, and mail over
// all ten shards with the flag combinations the views tell apart.
#include "tests/support/ProgramDb.h"
#include "tests/support/TestDb.h"

#include <QString>
#include <QStringList>
#include <set>
#include <vector>

namespace mt::test::seed {

// Accounts, boxes and folders.
constexpr int PopAccount = 7, ImapAccount = 8, UnusedAccount = 9, GoneAccount = 11;
constexpr int Customer = 500, ContactZhang = 3001, ContactLi = 3002, ContactGone = 3003;
constexpr int CustFolderContract = 3101, CustFolderYear = 3102, CustFolderOrphan = 3103;
// Folders of the POP3 account.
constexpr int DirAlpha = 1001, DirWork = 1002, DirReport = 1003, DirAli = 1004, DirZeta = 1005, DirUnderInbox = 1006,
              DirUnderSent = 1007, DirOrphan = 1008, DirGoneParent = 1009, DirUnderGone = 1010,
              // Created before its parent (a smaller id whose ParentID sorts first).
              DirArchive = 950, DirArchiveYear = 960;
// Folders of the IMAP account (server names in emaildirimap).
constexpr int ImapArchive = 1101, ImapClients = 1102, ImapProjects = 1103, ImapRnD = 1104;
// Labels.
constexpr int Label10 = 10, Label20 = 20, Label100 = 100, Label120 = 120;

// One mail as seeded (ids 101..127; the last digit picks the shard).
struct SeedMail
{
    int id;
    int popId;
    int status;
    int read;
    int custFolder = 0, custId = 0, custLink = 0, top = 0, label = 0, remind = 0, isSend = 0;
    bool tracked = false; // imageguid set
};
const std::vector<SeedMail> &Mails();

// Fills db (a fresh copy of the schema). Sequences are moved past the seeded ids.
void SeedMailbox(const TestDb &db);

// Each seeded mail's place in mulid, as reception and the store record it: its customer
// folder, else the box its status names.
void PlaceSeededMails(const TestDb &db);

// A fresh database holding the mailbox above, and a program folder of the test's own.
struct MailboxTest : ProgramDbTest
{
    void SetUp() override
    {
        ProgramDbTest::SetUp();
        if (!HasFatalFailure())
            SeedMailbox(*db);
    }
};

// Where a mail is placed for the servers ("popid:folderid" of mulid, "" without a row),
// and the IMAP work list, "mailid:oldpop:oldpoptype:newpop:newpoptype:oldboxid:newboxid:listtype"
// a row in the order written.
QString Mulid(const TestDb &db, int id);
QStringList WorkRows(const TestDb &db);

// The list statement the mail list runs for one shard, with a node's WHERE text.
QString ListStatement(int shard, const QString &where);
// MailIDs the list statement returns over the ten shards.
std::set<int> ListIds(const TestDb &db, const QString &where);

// Mails first..last (ids) in the inbox of account 1, for benchmarks: Chinese and Latin
// subjects of about 60 characters, senders of about 40, a third read, 1 % pinned, dates
// over 400 days, bodies and attachment names for the search. Each shard is filled by one
// INSERT ... SELECT; the account row is the caller's.
QString InboxMailsSql(int first, int last);

} // namespace mt::test::seed
