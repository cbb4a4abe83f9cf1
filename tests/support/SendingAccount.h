#pragma once
// Account 1 of the store tests' seed (me@pop.example) sending through an SMTP peer that
// wants its login, as the compose, group and forwarding tests send.
#include "Public/accounts/uDesStr.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/Peers.h"
#include "tests/support/TestDb.h"

namespace mt::test {

// The modules a written mail goes through on its way out: composing, sending, filing.
inline THostServices *SendingHost()
{
    return ModuleHost({QStringLiteral("LetterPad"), QStringLiteral("Courier"), QStringLiteral("Unwrap")});
}

// A peer that wants me@pop.example's login with this password.
inline SmtpPeer::Options LoginPeerOptions(const QString &password = QStringLiteral("s3cret pw"))
{
    SmtpPeer::Options options;
    options.auth = {QStringLiteral("me@pop.example:") + password};
    return options;
}

// Points account 1 at the peer: plain SMTP on localhost, a PLAIN login with password, a
// 20 s time-out; more: further "column = value" settings of the same row.
inline void SendThroughPeer(const TestDb &db, const SmtpPeer &peer, const QString &password = QStringLiteral("s3cret pw"),
                            const QString &more = {})
{
    db.exec(QStringLiteral("UPDATE emailuser SET \"PassWord\" = '%1', \"Smtpadd\" = 'localhost', \"Smtpssl\" = 0, "
                           "\"SmtpPort\" = %2, \"PlainAuth\" = 1, \"Timeout\" = 20%3 WHERE \"Userid\" = 1")
                .arg(EncryptStr(password), QString::number(peer.port()), more.isEmpty() ? QString() : QStringLiteral(", ") + more));
}

} // namespace mt::test
