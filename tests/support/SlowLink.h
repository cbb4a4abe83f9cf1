#pragma once
// tests/peers/slow_link.py: a server on loopback reached as over a slow network. Either
// or both: hold() drops the next clients' SYNs for a while (the kernel sends them again
// after 1 s and 3 s), and a delay holds every chunk of both directions before passing it on.
#include "tests/support/Peers.h"

#include <gtest/gtest.h>
#include <memory>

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

// The two kinds of slow network the tests go through.
struct LinkKind
{
    const char *name;
    int delayMs;
    bool dropSyn;
};
// 1.5 s after the first SYN was dropped the queue opens: the one sent again after a second
// is dropped too, the next gets in.
inline const LinkKind LinkKinds[] = {{"first SYN dropped", 0, true}, {"300 ms each way", 300, false}};

// A link of that kind in front of port, held when the kind drops SYNs.
inline std::unique_ptr<SlowLink> openLink(const LinkKind &kind, quint16 port)
{
    auto link = std::make_unique<SlowLink>(port, kind.delayMs);
    EXPECT_TRUE(link->ok()) << link->error().toStdString();
    if (link->ok() && kind.dropSyn) {
        EXPECT_TRUE(link->hold());
    }
    return link;
}

// The SYN was really dropped (the client came in only when it sent it again).
inline void expectDropped(const LinkKind &kind, SlowLink &link)
{
    if (kind.dropSyn) {
        EXPECT_TRUE(link.waitReleased());
        EXPECT_EQ(link.droppedSyns(), 1);
    }
    EXPECT_GE(link.accepted(), 1);
}

} // namespace mt::test
