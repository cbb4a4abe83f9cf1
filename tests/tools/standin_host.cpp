// A stand-in for the host in end-to-end tests: listens on the host channel of its own
// folder and appends every frame it receives to <folder>host-frames.txt as
// "<msecs since start> <code> <text>" lines. Ends on SIGTERM.
#include "platform/win/HostChannel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>


int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString dir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    mt::HostChannelServer server;
    if (!server.listen(dir))
        return 1;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&server, &mt::HostChannelServer::messageReceived, [&](int code, const QString &text) {
        QFile f(dir + QStringLiteral("host-frames.txt"));
        if (f.open(QIODevice::Append)) {
            f.write(QByteArray::number(clock.elapsed()) + ' ' + QByteArray::number(code) + ' ' + text.toUtf8() + '\n');
        }
    });
    QFile ready(dir + QStringLiteral("host-ready"));
    ready.open(QIODevice::WriteOnly);
    ready.close();
    return app.exec();
}
