#pragma once
// Shared by the add-mailbox tests: a known-server file of a test's own (made by the build's
// tool with the build's key) and the built programs.
#include "Public/accounts/MailServers.h"
#include "Public/core/uQvunit.h"
#include "platform/mail/TlsPolicy.h"
#include "tests/support/Paths.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestFiles.h"

#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

namespace prefstest {

inline QString Built(const QString &name)
{
    return mt::test::builtProgramDir() + QLatin1Char('/') + name;
}

// Writes local.db at path from csv rows (after the header line).
inline void MakeLocalDb(const QString &path, const QByteArray &rows)
{
    const QString csv = path + QStringLiteral(".csv");
    ASSERT_TRUE(mt::test::writeFile(
        csv, "DomainMx,ImapAdds,ImapPort,ImapSSLPort,SmtpAdds,SmtpPort,SmtpSSLPort,PopAdds,PopPort,PopSSLPort\n" + rows));
    QProcess p;
    p.start(mt::test::ProgramFolder::toolPath(QStringLiteral("mklocaldb")), {csv, path});
    ASSERT_TRUE(p.waitForFinished(mt::test::scaledMs(30000)));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// The program (GetExePath) trusts these CAs only (Option/Mail.ini [TLS] CAFile, a bundle in
// dir) and has accepted no certificate yet.
inline void TrustOnly(const QString &dir, const QStringList &caFiles)
{
    QByteArray pem;
    for (const QString &f : caFiles)
        pem += mt::test::readFile(f);
    const QString bundle = dir + QStringLiteral("/ca-bundle.pem");
    ASSERT_TRUE(mt::test::writeFile(bundle, pem));
    WriteIniFile(GetOptionDir() + QStringLiteral("Mail.ini"), QStringLiteral("TLS"), QStringLiteral("CAFile"), bundle);
    mt::mail::setExtraCaFile(bundle);
    QFile::remove(TrustedCertsFile());
}

} // namespace prefstest
