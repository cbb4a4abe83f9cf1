#include "platform/win/HostChannel.h"
#include "tests/support/TimeScale.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QTemporaryDir>

#include <atomic>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace mt;

namespace {

struct Frame { int code; QString text; };

// Runs the main thread's event loop until pred holds or the time is up.
template <typename Pred>
bool spinUntil(Pred pred, int ms = 5000)
{
    ms = mt::test::scaledMs(ms);
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return pred();
}

} // namespace

TEST(HostChannel, NamesPerProgramFolder)
{
    QTemporaryDir a, b;
    EXPECT_EQ(hostChannelName(a.path()), hostChannelName(a.path() + "/"));
    EXPECT_EQ(hostChannelName(a.path()), hostChannelName(a.path() + "/sub/.."));
    EXPECT_NE(hostChannelName(a.path()), hostChannelName(b.path()));
    EXPECT_LT(QFile::encodeName(hostChannelName(a.path())).size(), 100); // fits sun_path
}

TEST(HostChannel, FramesArriveInOrder)
{
    QTemporaryDir dir;
    HostChannelServer server;
    ASSERT_TRUE(server.listen(dir.path()));
    // Other users cannot connect.
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(server.serverName()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    std::vector<Frame> got;
    QObject::connect(&server, &HostChannelServer::messageReceived,
                     [&](int code, const QString &text) { got.push_back({code, text}); });
    const std::vector<Frame> sent = {
        {300, QString::fromUtf8("收到新邮件：季度报表")}, {300, QString()}, {7, "x"},
        {300, QString(70000, QChar(0x4e2d))},
    };
    // The sender blocks for the acknowledgement, so it runs in its own thread.
    std::atomic<int> accepted{0};
    std::thread sender([&] {
        for (const Frame &f : sent)
            if (sendToHost(dir.path(), f.code, f.text))
                ++accepted;
    });
    EXPECT_TRUE(spinUntil([&] { return got.size() == sent.size(); }));
    sender.join();
    EXPECT_EQ(accepted.load(), int(sent.size()));
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(got[i].code, sent[i].code);
        EXPECT_EQ(got[i].text, sent[i].text);
    }

    // A second host for the same folder is refused while the first listens.
    HostChannelServer second;
    EXPECT_FALSE(second.listen(dir.path()));
    server.close();
    EXPECT_FALSE(sendToHost(dir.path(), 300, "gone"));
}

TEST(HostChannel, NobodyListening)
{
    QTemporaryDir dir;
    // A refused connection ends the try: the time-out is never reached.
    const int timeoutMs = 120000;
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(sendToHost(dir.path(), 300, "nobody", timeoutMs));
    EXPECT_LT(t.elapsed(), timeoutMs);
}

TEST(HostChannel, HungHostTimesOut)
{
    // A host that accepts but never answers must not hold the sender past its time-out.
    QTemporaryDir dir;
    HostChannelServer server;
    ASSERT_TRUE(server.listen(dir.path()));
    const QString name = server.serverName();
    server.close();
    QLocalServer::removeServer(name);
    QLocalServer mute;
    ASSERT_TRUE(mute.listen(name));
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(sendToHost(dir.path(), 300, "hello", 300));
    EXPECT_LT(t.elapsed(), 300 + mt::test::scaledMs(1700));
}

TEST(HostChannel, StaleSocketIsReplaced)
{
    QTemporaryDir dir;
    const QString name = hostChannelName(dir.path());
    // Leave behind a socket file whose owner is gone, as a crashed host does.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(name);
        ::mkdir(QFile::encodeName(QFileInfo(name).absolutePath()).constData(), 0700);
        ::unlink(path.constData());
        memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    ASSERT_TRUE(QFileInfo::exists(name));
    EXPECT_FALSE(sendToHost(dir.path(), 300, "stale"));

    HostChannelServer server;
    ASSERT_TRUE(server.listen(dir.path()));
    std::vector<Frame> got;
    QObject::connect(&server, &HostChannelServer::messageReceived,
                     [&](int code, const QString &text) { got.push_back({code, text}); });
    std::thread sender([&] { sendToHost(dir.path(), 300, "fresh"); });
    EXPECT_TRUE(spinUntil([&] { return !got.empty(); }));
    sender.join();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "fresh");
}

TEST(HostChannel, ClientWritesWithoutWaitingAndFindsAHostThatCameBack)
{
    QTemporaryDir dir;
    HostChannelClient client(dir.path());
    EXPECT_FALSE(client.post(300, "nobody yet"));

    auto server = std::make_unique<HostChannelServer>();
    ASSERT_TRUE(server->listen(dir.path()));
    std::vector<Frame> got;
    const auto record = [&](int code, const QString &text) { got.push_back({code, text}); };
    QObject::connect(server.get(), &HostChannelServer::messageReceived, record);
    // Posted while the host's thread is not serving: nothing waits for it.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(client.post(300, QString::number(i)));
    ASSERT_TRUE(spinUntil([&] { return got.size() == 50; }));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(got[size_t(i)].text, QString::number(i));

    // The host goes and another comes: the next text finds the new one.
    server.reset();
    spinUntil([] { return false; }, 50);
    server = std::make_unique<HostChannelServer>();
    ASSERT_TRUE(server->listen(dir.path()));
    got.clear();
    QObject::connect(server.get(), &HostChannelServer::messageReceived, record);
    client.post(300, "lost with the old host, or not");
    ASSERT_TRUE(client.post(300, "again"));
    ASSERT_TRUE(spinUntil([&] { return !got.empty() && got.back().text == "again"; }));
}
