#include "Public/gui/TFBasefrom.h"

// Minimal form until the helper unit's font and layout rules are in place.
TFBasefrom::TFBasefrom(QWidget *parent) : QWidget(parent)
{
    FormCreate();
}

TFBasefrom::~TFBasefrom() = default;

void TFBasefrom::FormCreate()
{
    setWindowTitle(QStringLiteral("FBasefrom"));
    resize(738, 447);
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
