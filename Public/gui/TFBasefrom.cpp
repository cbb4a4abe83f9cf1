#include "Public/gui/TFBasefrom.h"

#include "Public/uQvunit.h"

#include <QFontDatabase>
#include <QPalette>

namespace {

// The office fonts the layout file names are rarely installed here; these CJK families
// draw the same Chinese captions.
QString installedFamily(const QString &wanted)
{
    if (QFontDatabase::hasFamily(wanted))
        return wanted;
    static const char *const fallbacks[] = {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Noto Sans SC",
                                            "WenQuanYi Zen Hei", "Droid Sans Fallback"};
    for (const char *f : fallbacks) {
        const QString family = QString::fromUtf8(f);
        if (QFontDatabase::hasFamily(family))
            return family;
    }
    return wanted;
}

} // namespace

TFBasefrom::TFBasefrom(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("FBasefrom"));
    resize(738, 447);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(227, 232, 237));
    setPalette(pal);
    setAutoFillBackground(true);
    TFBasefrom::FormCreate();
}

TFBasefrom::~TFBasefrom() = default;

QFont TFBasefrom::FormFont()
{
    const QString ini = GetOptionDir() + QStringLiteral("Listlayout.ini");
    const QString name = ReadIniFile(ini, QStringLiteral("OthSet"), QStringLiteral("FormFontName"),
                                     QStringLiteral("微软雅黑"));
    bool ok = false;
    int size = TrimText(ReadIniFile(ini, QStringLiteral("OthSet"), QStringLiteral("FormFontSizes"),
                                    QStringLiteral("9")))
                   .toInt(&ok);
    if (!ok || size <= 0)
        size = 9;
    QFont font(installedFamily(TrimText(name).isEmpty() ? QStringLiteral("微软雅黑") : name));
    font.setPointSize(size);
    return font;
}

void TFBasefrom::FormCreate()
{
    // Date and time texts come from DateTimeToText everywhere; nothing here depends on
    // the locale, so only the font is set.
    try {
        setFont(FormFont());
    } catch (...) {
    }
}

void TFBasefrom::FormShow() {}

void TFBasefrom::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
    }
}
