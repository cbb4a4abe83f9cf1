#pragma once
// Shared pieces of the compose tests: a program folder of the test's own, picture files,
// and Python's email package as a second reader of built messages.
#include "Public/core/uQvunit.h"
#include "tests/support/Paths.h"
#include "tests/support/TestFiles.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Readable failure output for Qt strings.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList &l, std::ostream *os) { *os << '[' << l.join(QStringLiteral(" | ")).toStdString() << ']'; }

namespace mt::test::compose {

// Points the program folder at a temporary one for the test's lifetime; its name has a
// blank and Chinese, as users' folders do.
struct TempProgram
{
    QTemporaryDir dir;
    QString root = dir.path() + QStringLiteral("/Mail Tarvo 程序/");
    TempProgram() { SetExePathForTesting(root); }
    ~TempProgram() { SetExePathForTesting(QString()); }
    QString path(const QString &rel) const { return root + rel; }
};

inline QByteArray pngBytes(int w = 4, int h = 3)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

// The message as Python's email package (policy default) reads it.
inline QJsonObject reparse(const QByteArray &message)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/m.eml");
    writeFile(file, message);
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {sourceDir() + QStringLiteral("/tests/compose/build_reparse.py"), file});
    if (!py.waitForFinished(mt::test::scaledMs(30000))) {
        py.kill();
        py.waitForFinished(mt::test::scaledMs(5000));
        ADD_FAILURE() << "python did not finish";
        return {};
    }
    const QByteArray out = py.readAllStandardOutput();
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(out).object();
}

} // namespace mt::test::compose
