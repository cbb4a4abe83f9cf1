/*
 * Gives every form its common look: the constructor sets caption, size and a filled background,
 * then applies the ini font through the base FormCreate. showEvent calls the virtual FormShow on
 * the first show only, guarded by m_shownOnce.
 */
#include "Public/gui/TFBasefrom.h"

#include "Public/gui/Fonts.h"
#include "Public/core/uQvunit.h"

#include <QPalette>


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
    // A size that is not a number or is not positive, such as "abc" or "0", falls back to 9
    // points.
    if (!ok || size <= 0)
        size = 9;
    // A blank name falls back to the default family before InstalledFontFamily maps it.
    QFont font(InstalledFontFamily(TrimText(name).isEmpty() ? QStringLiteral("微软雅黑") : name));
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
    // Only the first show runs FormShow; hiding and showing the form again does not.
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
    }
}
