#pragma once
// A client test against the test program's one Dovecot peer (peer() of the program: made
// on first use, deleted after the suite): the peer's CA trusted, and settings that log in
// on localhost on the protocol's plain-or-STARTTLS port or on its implicit-TLS one.
#include "platform/mail/ServerSettings.h"
#include "tests/support/Peers.h"
#include "tests/support/TimeScale.h"

#include <gtest/gtest.h>

namespace mt::test {

template <DovecotPeer *(*Peer)(), quint16 (DovecotPeer::*Port)() const, quint16 (DovecotPeer::*TlsPort)() const>
class DovecotClientTest : public ::testing::Test
{
protected:
    static void TearDownTestSuite() { delete Peer(); }
    void SetUp() override
    {
        ASSERT_TRUE(Peer()->ok()) << Peer()->error().toStdString();
        mt::mail::setExtraCaFile(Peer()->caFile());
    }
    mt::mail::ServerSettings settings(mt::mail::TlsMode mode, const QString &user = QStringLiteral("alice"),
                                      const QString &pw = QStringLiteral("alicepw"))
    {
        mt::mail::ServerSettings s;
        s.host = QStringLiteral("localhost");
        s.port = mode == mt::mail::TlsMode::Implicit ? (Peer()->*TlsPort)() : (Peer()->*Port)();
        s.tls = mode;
        // A plain-text session is what None asks for: the password may go in it.
        s.allowPlainAuth = mode == mt::mail::TlsMode::None;
        s.user = user;
        s.password = pw;
        s.timeoutMs = scaledMs(10000);  // against our own server: a loaded machine is slow to connect
        return s;
    }
};

} // namespace mt::test
