/*
 * Keeps a shared list of sent-mail ids in an option file. Appending and taking both run under one
 * file lock. A take renames the list to a work file, or merges it into a work file left over from
 * a take that was never confirmed. It then reads the ids back without duplicates, keeping the
 * order of first appearance. The caller calls ConfirmSendMailBin once those ids are handled.
 */
#include "Public/compose/SentMailList.h"

#include "Public/store/Rules.h"
#include "Public/core/uQvunit.h"
#include "platform/win/System.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace mt::compose {

namespace {

QString listPath() { return GetOptionDir() + QStringLiteral("SendMail.Bin"); }
QString lockPath() { return listPath() + QStringLiteral(".lock"); }
QString workPath() { return listPath() + QStringLiteral(".work"); }

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Appends bytes, with a line break first when the file's last line lacks one.
bool appendLines(const QString &path, QByteArray lines)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite | QIODevice::Append))
        return false;
    // Reads the last byte through a second handle, because an append-mode handle writes only at
    // the end.
    if (f.size() > 0) {
        QFile r(path);
        char c = 0;
        if (r.open(QIODevice::ReadOnly) && r.seek(r.size() - 1) && r.getChar(&c) && c != '\n')
            lines.prepend("\r\n");
    }
    return f.write(lines) == lines.size() && f.flush();
}

} // namespace

bool AppendSendMailBin(const QString &mailId)
{
    qint64 id = 0;
    if (!mt::store::parseId(mailId, &id) || id <= 0)
        return false;
    // The lock is held until the line is written, so the list is never renamed between the open
    // and the write.
    mt::FileLock lock(lockPath(), true);
    return appendLines(listPath(), QByteArray::number(id) + "\r\n");
}

TakenSendMail TakeSendMailBin()
{
    TakenSendMail out;
    {
        mt::FileLock lock(lockPath(), true);
        const bool haveList = QFileInfo::exists(listPath());
        const bool haveWork = QFileInfo::exists(workPath());
        out.existed = haveList || haveWork;
        if (haveList) {
            if (!haveWork) {
                // The rename is an atomic move: appends that follow it start a new list file.
                if (!QFile::rename(listPath(), workPath()))
                    throw std::runtime_error("cannot take " + listPath().toStdString());
            } else {
                // An earlier take left its ids behind: both sets are handled together.
                if (!appendLines(workPath(), readAll(listPath())) || !QFile::remove(listPath()))
                    throw std::runtime_error("cannot take " + listPath().toStdString());
            }
        }
    }
    // The work file is read after the lock is released, since writers only ever touch the list
    // file.
    QSet<qint64> seen;
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    for (const QString &line : QString::fromLatin1(readAll(workPath())).split(lineBreak)) {
        bool ok = false;
        // Lines such as " 0012 " read as 12. Zero, negative numbers, text and repeats are dropped.
        const qint64 id = TrimText(line).toLongLong(&ok);
        if (ok && id > 0 && !seen.contains(id)) {
            seen.insert(id);
            out.ids << id;
        }
    }
    return out;
}

// Without this call, the next take handles these ids again, together with any new ones.
void ConfirmSendMailBin() { QFile::remove(workPath()); }

} // namespace mt::compose
