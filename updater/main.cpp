// Upkeep: brings the program folder it stands in to the published version.
//   Upkeep [list path] [installed version] [--unattended] [--screenshot=PNG]
// Exit codes: 0 updated or up to date, 1 failed, 2 the user kept the client running,
// 3 the user quit, 4 another updater runs for this folder.
#include "Public/gui/QtTranslations.h"
#include "Public/core/uQvunit.h"
#include "platform/win/System.h"
#include "updater/TFUpdate.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TarvoVelmora"));
    mt::gui::LoadQtTranslations(&app);

    QStringList positional;
    upkeep::TFUpdate::Options options;
    for (const QString &a : app.arguments().mid(1)) {
        if (a == QLatin1String("--unattended"))
            options.unattended = true;
        else if (a.startsWith(QLatin1String("--screenshot=")))
            options.screenshot = a.mid(13);
        else
            positional << a.trimmed();
    }
    options.verXml = positional.value(0);
    options.localVersion = positional.value(1);

    const QString programDir = GetExePath();
    mt::SingleInstance instance(programDir + QStringLiteral("TarvoMailOnlineUpdate.lock"));
    if (!instance.tryLock()) {
        if (!instance.refused())
            return 4;
        // Not another updater: the folder's lock file cannot be used, so nothing is touched.
        const QString text = QStringLiteral("无法使用升级程序的锁文件，未进行升级：") + instance.error();
        std::fprintf(stderr, "%s\n", qPrintable(text));
        wLog(text);
        return 1;
    }

    const upkeep::UpkeepConfig config = upkeep::UpkeepConfig::load(programDir);
    upkeep::TFUpdate window(config, options);
    QObject::connect(&window, &upkeep::TFUpdate::finished, &app, [&](int outcome) {
        if (options.unattended || outcome == upkeep::UpdateFlow::Updated || outcome == upkeep::UpdateFlow::Quit)
            QCoreApplication::exit(outcome);
    });
    app.setQuitOnLastWindowClosed(false);
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, [&] {
        QCoreApplication::exit(window.outcome() < 0 ? int(upkeep::UpdateFlow::Quit) : window.outcome());
    });
    window.show();
    window.start();
    return app.exec();
}
