// Certificates accepted per account and server: the decision, the refusal remembered for
// the question, and the file they are kept in.
#include "platform/mail/TlsPolicy.h"
#include "tests/support/Peers.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace mt::mail;

TEST(TlsTrust, OnlyTheAcceptedCertificateForThatAccountAndServer)
{
    QTemporaryDir dir;
    mt::test::TestCa a(dir.filePath(QStringLiteral("a"))), b(dir.filePath(QStringLiteral("b")));
    ASSERT_TRUE(a.ok() && b.ok());
    const QSslCertificate certA = QSslCertificate::fromPath(a.certFile()).value(0);
    const QSslCertificate certB = QSslCertificate::fromPath(b.certFile()).value(0);
    const QString fpA = certificateFingerprint(certA);
    ASSERT_EQ(fpA.size(), 32 * 3 - 1);
    const QList<QSslError> failed{QSslError(QSslError::SelfSignedCertificateInChain, certA)};

    const QString file = dir.filePath(QStringLiteral("TrustedCerts.txt"));
    setTrustFile(file);
    EXPECT_FALSE(acceptUnverified(QStringLiteral("u@x.test"), QStringLiteral("mail.x.test"), 995, certA, failed));
    EXPECT_EQ(refusedFingerprint(QStringLiteral("U@X.test"), QStringLiteral("Mail.X.test"), 995), fpA);
    ASSERT_TRUE(trustCertificate(QStringLiteral("U@x.test"), QStringLiteral("MAIL.x.test"), 995, fpA.toLower()));
    EXPECT_EQ(refusedFingerprint(QStringLiteral("u@x.test"), QStringLiteral("mail.x.test"), 995), QString());

    struct Case { const char *account, *server; int port; const QSslCertificate *cert; bool accepted; };
    const Case cases[] = {
        {"u@x.test", "mail.x.test", 995, &certA, true},
        {"u@X.TEST", "Mail.X.Test", 995, &certA, true},    // names know no case
        {"u@x.test", "mail.x.test", 995, &certB, false},   // another certificate
        {"v@x.test", "mail.x.test", 995, &certA, false},   // another account
        {"u@x.test", "smtp.x.test", 995, &certA, false},   // another server
        {"u@x.test", "mail.x.test", 465, &certA, false},   // another port of it
        {"", "mail.x.test", 995, &certA, false},           // no account
    };
    for (const Case &c : cases)
        EXPECT_EQ(acceptUnverified(QString::fromLatin1(c.account), QString::fromLatin1(c.server), c.port, *c.cert, failed),
                  c.accepted)
            << c.account << " " << c.server << " " << c.port;
    // A verified handshake needs no decision.
    EXPECT_TRUE(acceptUnverified(QStringLiteral("v@x.test"), QStringLiteral("other"), 1, certB, {}));
    // Names that would break the file's lines are refused.
    EXPECT_FALSE(trustCertificate(QStringLiteral("u\t@x.test"), QStringLiteral("mail.x.test"), 995, fpA));
    EXPECT_FALSE(trustCertificate(QStringLiteral("u@x.test"), QStringLiteral("mail\n.x.test"), 995, fpA));

    // The file survives a restart, lines it cannot read are passed over, it is the owner's only.
    ASSERT_TRUE(trustCertificate(QStringLiteral("u@x.test"), QStringLiteral("smtp.x.test"), 465, certificateFingerprint(certB)));
    EXPECT_EQ(QFile::permissions(file) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
    QByteArray text = mt::test::readFile(file);
    ASSERT_TRUE(mt::test::writeFile(file, "garbage line\n\t\t\n" + text));
    setTrustFile({});
    EXPECT_EQ(trustedFingerprint(QStringLiteral("u@x.test"), QStringLiteral("mail.x.test"), 995), QString());
    setTrustFile(file);
    EXPECT_EQ(trustedFingerprint(QStringLiteral("u@x.test"), QStringLiteral("mail.x.test"), 995), fpA);
    EXPECT_EQ(trustedFingerprint(QStringLiteral("u@x.test"), QStringLiteral("smtp.x.test"), 465), certificateFingerprint(certB));
    // Accepting anew replaces what that server had.
    ASSERT_TRUE(trustCertificate(QStringLiteral("u@x.test"), QStringLiteral("mail.x.test"), 995, certificateFingerprint(certB)));
    EXPECT_FALSE(acceptUnverified(QStringLiteral("u@x.test"), QStringLiteral("mail.x.test"), 995, certA, failed));
    setTrustFile({});
}

// The extra CA file adds to what the system trusts: a firm with its own authority still
// reaches servers with public certificates.
TEST(TlsTrust, AnExtraAuthorityKeepsTheSystemStore)
{
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    if (system.isEmpty())
        GTEST_SKIP() << "no system certificate store on this machine";
    QTemporaryDir dir;
    mt::test::TestCa ca(dir.filePath(QStringLiteral("ca")));
    ASSERT_TRUE(ca.ok());
    const QSslCertificate own = QSslCertificate::fromPath(ca.certFile()).value(0);
    setExtraCaFile(ca.certFile());
    const QList<QSslCertificate> trusted = sslConfiguration().caCertificates();
    setExtraCaFile({});
    EXPECT_TRUE(trusted.contains(own));
    for (const QSslCertificate &root : system)
        ASSERT_TRUE(trusted.contains(root)) << root.subjectDisplayName().toStdString();
}
