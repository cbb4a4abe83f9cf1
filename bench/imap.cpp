// IMAP reception beside mbsync: the shared anchor script loads the anchor mix into a
// private Dovecot INBOX, times mbsync on it, then runs this program again (--project)
// against the same mailbox. That pass runs the ReceiveMail driver four times, each on a
// fresh program folder and database:
//   unpaced   download alone (raw files and job files), then to stored mail (LetterLens
//             with a stand-in host storing into PostgreSQL), queueing batches as fast as
//             the four connections free up: the engine's own rate;
//   paced     the same with the queue loop's real pacing (50 ms poll, 100 ms pause, four
//             jobs of up to 50 messages each), on the newest PACED messages (the others
//             marked taken), and the rate set against what that pacing allows.
// Prints msgs/s, CPU ms per message (ReceiveMail's user + system time) and ReceiveMail's
// peak RSS. The anchor's own project_imap_* lines time the whole --project pass (all four
// runs and their set-up), so read the bench_imap_* lines for the figures.
// Needs the test cluster (PGHOST); the anchor script installs isync when missing.
// Usage: bench_imap [N=2000] [PACED=N]; env CORPUS=dir reuses a corpus.py output,
// ANCHORS=dir the anchor scripts' folder, TLS=implicit the IMAPS port (the anchor's
// mbsync_imaps beside it); otherwise STARTTLS on the plain port, as the server offers it.
#include "Public/accounts/MailServers.h"
#include "Public/reception/ReceptionFiles.h"
#include "Public/reception/ImapReception.h"
#include "Public/reception/ReceptionController.h"
#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"
#include "platform/mail/ImapClient.h"
#include "tests/support/ReceptionBench.h"

#include <algorithm>

using mt::test::benchEnv;
using mt::reception::ReceptionController;

namespace {

// Jobs go at most one per 150 ms; each takes a batch of the folder's new messages.
double pacingBound(int total)
{
    const int batch = std::clamp((total + ReceptionController::kMaxJobs - 1) / ReceptionController::kMaxJobs, 1,
                                 ReceptionController::kImapBatch);
    const int jobs = (total + batch - 1) / batch;
    return total / (jobs * 0.150);
}

// Account 1 on the anchor's server; keepNew > 0: all but the newest keepNew messages of
// INBOX are marked taken beforehand (the folders mirrored first to learn INBOX's list file).
int setUpAccount(int keepNew, QString &error)
{
    const bool implicit = mt::test::benchImplicitTls();
    mt::db::execSql(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "PassWord", "Ispop", "IsUse",
               "Status", "Imapadd", "Imapssl", "ImapPort", "ImapsslPort", "RecGB", "isTarvo")
               VALUES (1, 1, $1, $2, 0, 0, 0, $3, $4, $5, $6, 1, 2))"),
                    {benchEnv("MAIL_USER", "test"), EncryptStr(benchEnv("MAIL_PASS", "test")),
                     benchEnv("MAIL_HOST", "127.0.0.1"), implicit ? 1 : 0, benchEnv("IMAP_PORT").toInt(),
                     benchEnv("IMAPS_PORT").toInt()});
    MailServer server;
    if (!ReadMailServerById(1, server)) {
        error = QStringLiteral("no account");
        return -1;
    }
    mt::mail::ImapClient client;
    Setimap(client, server);
    try {
        client.open();
        int total = int(client.select(QStringLiteral("INBOX")).exists);
        if (keepNew > 0 && keepNew < total) {
            mt::reception::GetImapFolder(1, client);
            mt::reception::SetImapFolderAll(1);
            qint64 iid = 0;
            for (const auto &row : mt::reception::ImapFolderRows(1))
                if (row.sdirname == QLatin1String("INBOX"))
                    iid = row.iid;
            client.select(QStringLiteral("INBOX"));
            const auto items = client.fetchUids(QStringLiteral("1:*"));
            QStringList taken;
            for (int i = 0; i < total - keepNew; ++i)
                taken << QString::number(items[i].uid);
            mt::reception::AppendUidLines(mt::reception::ImapUidPath(1, iid), taken);
            total = keepNew;
        }
        client.close();
        return total;
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
        return -1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    return mt::test::benchMain(argc, argv, QStringLiteral("imap"), 1000000, [](FILE *out, int pacedCount) {
        return mt::test::runReceptionBenches(out, QStringLiteral("bench_imap_"), pacedCount, setUpAccount, pacingBound);
    });
}
