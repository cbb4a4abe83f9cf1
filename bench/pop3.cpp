// POP3 reception beside fetchmail: the shared anchor script loads the anchor mix into a
// private Dovecot, times fetchmail on it, then runs this program again (--project) against
// the same mailbox. That pass runs the ReceiveMail driver four times, each on a fresh
// program folder and database:
//   unpaced   download alone, then to stored mail (LetterLens with a stand-in host storing
//             into PostgreSQL), queueing as fast as the four slots free up;
//   paced     the same with the queue loop's real pacing (50 ms poll, 100 ms pause, four
//             jobs), on the newest PACED messages only (the others marked taken), and the
//             rate set against what that pacing allows.
// Prints msgs/s, CPU ms per message (ReceiveMail's user + system time) and ReceiveMail's
// peak RSS. The anchor's own project_pop3_* lines time the whole --project pass (all four
// runs and their set-up), so read the bench_pop3_* lines for the figures.
// Needs the test cluster (PGHOST) and root or sudo-free apt for fetchmail (the anchor script
// installs it when missing).
// Usage: bench_pop3 [N=2000] [PACED=300]; env CORPUS=dir reuses a corpus.py output,
// ANCHORS=dir the anchor scripts' folder, TLS=implicit the POP3S port (the anchor's
// fetchmail_pop3s beside it); otherwise STARTTLS on the plain port, as the server offers it.
#include "Public/reception/ReceptionFiles.h"
#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/mail/Pop3Client.h"
#include "tests/support/ReceptionBench.h"
#include "tests/support/TestDb.h"


using mt::test::benchEnv;

namespace {

// The pacing's bound: one job queued per 50 ms poll plus 100 ms pause.
constexpr double kPacedBound = 1000.0 / 150.0;

// Account 1 on the anchor's server; keepNew > 0: all but the newest keepNew messages are
// marked taken beforehand.
int setUpAccount(int keepNew, QString &error)
{
    const QString user = benchEnv("MAIL_USER", "test");
    const bool implicit = mt::test::benchImplicitTls();
    mt::db::execSql(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "PassWord", "Ispop", "IsUse",
               "Status", "Popadd", "Popssl", "popPort", "popsslPort", "RecGB", "isTarvo")
               VALUES (1, 1, $1, $2, 1, 0, 0, $3, $4, $5, $6, 1, 2))"),
                    {user, EncryptStr(benchEnv("MAIL_PASS", "test")), benchEnv("MAIL_HOST", "127.0.0.1"), implicit ? 1 : 0,
                     benchEnv("POP3_PORT").toInt(), benchEnv("POP3S_PORT").toInt()});
    mt::mail::Pop3Client client;
    mt::mail::ServerSettings st;
    st.host = benchEnv("MAIL_HOST", "127.0.0.1");
    st.port = benchEnv(implicit ? "POP3S_PORT" : "POP3_PORT").toInt();
    st.tls = implicit ? mt::mail::TlsMode::Implicit : mt::mail::TlsMode::WhenOffered;
    st.user = user;
    st.password = benchEnv("MAIL_PASS", "test");
    client.setSettings(st);
    try {
        client.open();
        const auto uids = client.uidl();
        int total = int(uids.size());
        if (keepNew > 0 && keepNew < total) {
            QStringList taken;
            for (int i = 0; i < total - keepNew; ++i)
                taken << uids[i].second;
            mt::reception::AppendUidLines(mt::reception::PopUidPath(1), taken);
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
    return mt::test::benchMain(argc, argv, QStringLiteral("pop3"), 300, [](FILE *out, int pacedCount) {
        return mt::test::runReceptionBenches(out, QStringLiteral("bench_pop3_"), pacedCount, setUpAccount, [](int) { return kPacedBound; });
    });
}
