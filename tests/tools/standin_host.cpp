// A stand-in for the host in end-to-end tests: listens on the host channel of its own
// folder and appends every frame it receives to <folder>host-frames.txt as
// "<msecs since start> <code> <text>" lines. Ends on SIGTERM. STANDIN_HOST_BUSY_MS makes
// its main thread busy that long after each frame, as a host at work elsewhere.
#include "platform/win/HostChannel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>


int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString dir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    mt::HostChannelServer server;
    if (!server.listen(dir))
        return 1;
    QElapsedTimer clock;
    clock.start();
    const int busyMs = qEnvironmentVariableIntValue("STANDIN_HOST_BUSY_MS");
    QObject::connect(&server, &mt::HostChannelServer::messageReceived, [&](int code, const QString &text) {
        QFile f(dir + QStringLiteral("host-frames.txt"));
        if (f.open(QIODevice::Append)) {
            f.write(QByteArray::number(clock.elapsed()) + ' ' + QByteArray::number(code) + ' ' + text.toUtf8() + '\n');
        }
        f.close();
        if (busyMs > 0)
            QThread::msleep(busyMs);
    });
    QFile ready(dir + QStringLiteral("host-ready"));
    ready.open(QIODevice::WriteOnly);
    ready.close();
    return app.exec();
}
