#include "Public/gui/Fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QRegularExpression>

namespace {

// Fontconfig lists a family once per foundry as "Name [Foundry]": a person knows it by its
// name, and the browser does too.
QStringList FamilyNames(const QStringList &families)
{
    static const QRegularExpression foundry(QStringLiteral("\\s*\\[[^\\]]*\\]$"));
    QStringList out;
    for (QString f : families) {
        f.remove(foundry);
        if (!f.isEmpty() && !out.contains(f, Qt::CaseInsensitive))
            out << f;
    }
    return out;
}

} // namespace

QStringList FontFamilies()
{
    return FamilyNames(QFontDatabase::families());
}

QString InstalledFontFamily(const QString &wanted)
{
    const QString name = wanted.trimmed();
    for (const QString &f : FontFamilies())
        if (f.compare(name, Qt::CaseInsensitive) == 0)
            return f;
    // The office fonts that settings name are rarely installed here; these draw the same
    // Chinese text.
    const QStringList chinese = FamilyNames(QFontDatabase::families(QFontDatabase::SimplifiedChinese));
    static const char *const preferred[] = {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Noto Sans SC",
                                            "Source Han Sans SC", "WenQuanYi Zen Hei", "Droid Sans Fallback"};
    for (const char *p : preferred)
        for (const QString &f : chinese)
            if (f.compare(QLatin1String(p), Qt::CaseInsensitive) == 0)
                return f;
    return chinese.isEmpty() ? QGuiApplication::font().family() : chinese.first();
}
