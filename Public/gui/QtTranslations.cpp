/*
 * Installs Qt's own translations for one fixed Simplified Chinese locale, taken from the Qt
 * installation's translations folder, with one translator per catalogue that is kept only when it
 * loads.
 */
#include "Public/gui/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace mt::gui {

QLocale InterfaceLocale()
{
    return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
}

bool LoadQtTranslations(QCoreApplication *app)
{
    if (!app)
        return false;
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool any = false;
    // "qt" gathers the base modules' catalogues; the browser's menus have their own.
    for (const char *catalogue : {"qt", "qtwebengine"}) {
        auto *t = new QTranslator(app);
        // load tries the file names built from the catalogue, the "_" prefix and the locale's
        // languages; a translator that finds no file is deleted, so app holds no empty ones.
        if (t->load(InterfaceLocale(), QLatin1String(catalogue), QStringLiteral("_"), dir)) {
            app->installTranslator(t);
            any = true;
        } else {
            delete t;
        }
    }
    // True when at least one of the two catalogues loaded.
    return any;
}

} // namespace mt::gui
