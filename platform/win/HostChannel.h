#pragma once
// Stand-in for window messages to the host: a local socket owned by the host, named
// from a hash of the program folder, reachable only by the same user. A frame carries a
// code and a UTF-8 text. A sender waits with a time-out and sends nothing when no host
// listens.
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace mt {

// Socket name for the host of this program folder (same folder -> same name).
QString hostChannelName(const QString &programDir);

// Sends one frame; true when the host took it. Returns false at once when nobody listens.
bool sendToHost(const QString &programDir, int code, const QString &text, int timeoutMs = 2000);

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
