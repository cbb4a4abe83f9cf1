#pragma once
// Stand-in for window messages to the host: a local socket owned by the host, named
// from a hash of the program folder, reachable only by the same user. A frame carries a
// code and a UTF-8 text. A sender waits with a time-out and sends nothing when no host
// listens.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace mt {

// Socket name for the host of this program folder (same folder -> same name).
QString hostChannelName(const QString &programDir);

// Sends one frame; true when the host took it. Returns false at once when nobody listens.
bool sendToHost(const QString &programDir, int code, const QString &text, int timeoutMs = 2000);

// A sender that never waits for the host: one connection kept open, frames written in
// order as they come and the host's acknowledgements read and dropped. For texts that only
// show what a program is doing, where a host busy elsewhere must not hold the sender up.
// A frame finding no host is dropped (as sendToHost does), and so is one that finds the
// host so far behind that its backlog is full. Lives in a thread with an event loop.
class HostChannelClient : public QObject
{
    Q_OBJECT
public:
    explicit HostChannelClient(const QString &programDir, QObject *parent = nullptr);
    ~HostChannelClient() override;
    // Queues one frame; false when it was dropped.
    bool post(int code, const QString &text);
    // Bytes handed over but not yet taken by the host's socket.
    qint64 backlog() const;

private:
    bool connectNow();
    QString m_name;
    std::unique_ptr<QLocalSocket> m_socket;
};

class HostChannelServer : public QObject
{
    Q_OBJECT
public:
    explicit HostChannelServer(QObject *parent = nullptr);
    ~HostChannelServer() override;
    // Starts listening for programDir; false when another host already listens there.
    bool listen(const QString &programDir);
    void close();
    QString serverName() const;

signals:
    void messageReceived(int code, const QString &text);

private:
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace mt
