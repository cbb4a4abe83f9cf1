#pragma once
// tests/peers/slow_link.py: a server on loopback reached as over a slow network. Either
// or both: hold() drops the next clients' SYNs for a while (the kernel sends them again
// after 1 s and 3 s), and a delay holds every chunk of both directions before passing it on.
#include "tests/support/Peers.h"

namespace mt::test {

class SlowLink : public ProcessPeer
{
public:
    // Forwards to 127.0.0.1:targetPort, each chunk delayed by delayMs.
    explicit SlowLink(quint16 targetPort, int delayMs = 0);

    // The listen queue is full when this returns true; it stays full until a client's SYN
    // was dropped and afterMs more have passed.
    bool hold(int afterMs = 1500);
    // Whether the link let connections in again after the last hold.
    bool waitReleased(int timeoutMs = 60000);
    // Holds in which a client's SYN went unanswered, and the connections forwarded.
    int droppedSyns() const { return recordLines().count(QStringLiteral("dropped")); }
    int accepted() const { return recordLines().count(QStringLiteral("accepted")); }

private:
    QStringList recordLines() const;
    bool waitForLine(const QByteArray &line, int timeoutMs);
    QByteArray m_out;
};

} // namespace mt::test
