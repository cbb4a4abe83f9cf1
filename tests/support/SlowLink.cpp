/*
 * Drives the slow_link.py helper as a child process, sending commands as text lines on its stdin
 * and collecting its stdout lines in m_out. The constructor reads the first line as the listening
 * port. Later calls wait for named lines, which waitForLine consumes from m_out. What the link did
 * is read afterwards from a record file in the peer's own folder.
 */
#include "tests/support/SlowLink.h"

#include "tests/support/Paths.h"
#include "tests/support/TimeScale.h"

#include <QElapsedTimer>
#include <QFile>

namespace mt::test {

SlowLink::SlowLink(quint16 targetPort, int delayMs) : ProcessPeer(QStringLiteral("/tmp/mtlink.XXXXXX"))
{
    m_proc.setProcessChannelMode(QProcess::SeparateChannels);
    // The delay goes to the script in seconds; for example, 300 ms becomes 0.3.
    m_proc.start(systemPython(), {sourceDir() + QStringLiteral("/tests/peers/slow_link.py"), QString::number(targetPort),
                                  QStringLiteral("--delay"), QString::number(delayMs / 1000.0),
                                  QStringLiteral("--record"), m_dir.path() + QStringLiteral("/record")});
    if (!waitForLine({}, 15000)) {
        m_error = QStringLiteral("slow link did not start: ") + QString::fromUtf8(m_proc.readAllStandardError());
        return;
    }
    // toUInt gives 0 for non-numeric text, which leaves the link not ok; the port line is then cut
    // from m_out so later waits start after it.
    m_port = quint16(m_out.left(m_out.indexOf('\n')).trimmed().toUInt());
    m_out = m_out.mid(m_out.indexOf('\n') + 1);
    // It prints the port once it listens: a probe connection would count as a client's.
    m_ok = m_port != 0;
    if (!m_ok)
        m_error = QStringLiteral("slow link gave no port: ") + QString::fromUtf8(m_proc.readAllStandardError());
}

bool SlowLink::waitForLine(const QByteArray &line, int timeoutMs)
{
    timeoutMs = scaledMs(timeoutMs);
    QElapsedTimer t;
    t.start();
    for (;;) {
        // An empty line: any first line.
        const qsizetype at = line.isEmpty() ? m_out.indexOf('\n') : m_out.indexOf(line + '\n');
        if (at >= 0) {
            // Only named lines are consumed; the constructor removes the port line itself.
            if (!line.isEmpty())
                m_out.remove(0, at + line.size() + 1);
            return true;
        }
        // A process that has ended can print nothing more, so waiting stops at once.
        if (t.elapsed() > timeoutMs || m_proc.state() == QProcess::NotRunning) {
            reportTimeOut(timeoutMs, line.isEmpty() ? "the slow link's port" : line.constData(), std::source_location::current());
            return false;
        }
        // Reading in 50 ms slices lets the time-out and the process state be checked between them.
        m_proc.waitForReadyRead(50);
        m_out += m_proc.readAllStandardOutput();
    }
}

bool SlowLink::hold(int afterMs)
{
    // For example, hold(1500) sends "hold 1.5".
    m_proc.write(QByteArray("hold ") + QByteArray::number(afterMs / 1000.0) + '\n');
    m_proc.waitForBytesWritten(scaledMs(5000));
    return waitForLine("held", 10000);
}

bool SlowLink::waitReleased(int timeoutMs)
{
    return waitForLine("released", timeoutMs);
}

QStringList SlowLink::recordLines() const
{
    QFile f(m_dir.path() + QStringLiteral("/record"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Empty lines are skipped, so the counts see only whole entries such as "dropped" and
    // "accepted".
    return QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace mt::test
