/*
 * Gives the package key from package.key in the program folder when that path exists, else from
 * Option/Upkeep.ini [Update] PackageKey; an empty result means no key, with the reason put in
 * error when given.
 */
#include "Public/accounts/PackageKey.h"

#include "Public/core/uQvunit.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

QByteArray ReadPackageKey(const QString &programDir, QString *error)
{
    // "/opt/app" and "/opt/app/" both give "/opt/app/".
    const QString dir = programDir.endsWith(QLatin1Char('/')) ? programDir : programDir + QLatin1Char('/');
    const QString keyFile = dir + QStringLiteral("package.key");
    struct stat st;
    // lstat does not follow a link, so a symbolic link fails the regular-file test; any lstat
    // failure falls through to the ini setting.
    if (::lstat(QFile::encodeName(keyFile).constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            if (error) *error = QStringLiteral("密钥文件不是普通文件: ") + keyFile;
            return {};
        }
        // Any group or other permission bit refuses the file: 0600 passes, 0640 does not.
        if (st.st_mode & (S_IRWXG | S_IRWXO)) {
            if (error) *error = QStringLiteral("密钥文件可被其他用户读取，已拒绝使用: ") + keyFile;
            return {};
        }
        QFile f(keyFile);
        if (!f.open(QIODevice::ReadOnly)) {
            if (error) *error = QStringLiteral("无法读取密钥文件: ") + keyFile;
            return {};
        }
        // Only the first line counts, at most 4095 bytes, trimmed.
        const QByteArray key = f.readLine(4096).trimmed();
        if (key.isEmpty() && error)
            *error = QStringLiteral("密钥文件为空: ") + keyFile;
        return key;
    }
    const QByteArray key = ReadIniFile(dir + QStringLiteral("Option/Upkeep.ini"), QStringLiteral("Update"), QStringLiteral("PackageKey"))
                               .trimmed()
                               .toUtf8();
    if (key.isEmpty() && error)
        *error = QStringLiteral("没有配置升级包密钥");
    return key;
}
