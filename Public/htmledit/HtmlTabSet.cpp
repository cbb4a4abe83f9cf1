/*
 * Builds the table dialog: four digit-only fields with preset values, two colour boxes, a
 * fixed-size grid of localized labels, and OK/Cancel buttons. Each colour entry carries its
 * "#rrggbb" name as item data, and the "无" entry carries an empty string. The getters read the
 * widgets when they are called, so the caller reads them after the dialog closes.
 */
#include "Public/htmledit/HtmlTabSet.h"

#include "Public/core/uQvunit.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace {

// Looks the key up in language section "2006" and falls back to the given UTF-8 default text.
QString Text(int key, const char *def) { return LangText(QStringLiteral("2006"), QString::number(key), QString::fromUtf8(def)); }

// Only the digits 0-9 (editing keys such as Backspace still work).
QLineEdit *NumberField(const QString &value, QWidget *parent)
{
    auto *edit = new QLineEdit(value, parent);
    // The pattern accepts zero or more digits, so an empty field is allowed; with the
    // three-character limit below, a field holds 0 to 999 or nothing.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    edit->setMaxLength(3);
    return edit;
}

// Draws a 16x16 icon with a gray outline. A valid colour fills the square; an invalid QColor gets
// a diagonal stroke instead, which marks the "none" entry.
QIcon Swatch(const QColor &c)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(Qt::gray);
    if (c.isValid())
        p.setBrush(c);
    p.drawRect(0, 0, 15, 15);
    if (!c.isValid())
        p.drawLine(0, 15, 15, 0);
    return QIcon(pm);
}

// With withNone the empty-data entry comes first, so the background box starts at none. The border
// box has no such entry and starts at black, the first colour. Item data comes from
// QColor::name(), so 0xff0000 becomes "#ff0000".
QComboBox *ColourBox(bool withNone, QWidget *parent)
{
    static const struct { const char *name; QRgb rgb; } colours[] = {
        {"黑色", 0x000000}, {"白色", 0xffffff}, {"灰色", 0x808080}, {"银色", 0xc0c0c0},
        {"红色", 0xff0000}, {"褐红", 0x800000}, {"黄色", 0xffff00}, {"橄榄", 0x808000},
        {"绿色", 0x00ff00}, {"深绿", 0x008000}, {"青色", 0x00ffff}, {"水鸭", 0x008080},
        {"蓝色", 0x0000ff}, {"海军蓝", 0x000080}, {"紫红", 0xff00ff}, {"紫色", 0x800080}};
    auto *box = new QComboBox(parent);
    if (withNone)
        box->addItem(Swatch(QColor()), QStringLiteral("无"), QString());
    for (const auto &c : colours)
        box->addItem(Swatch(QColor(c.rgb)), QString::fromUtf8(c.name), QColor(c.rgb).name());
    return box;
}

// Gives 0 when the text is not a number. An emptied field reads as 0, and "080" reads as 80.
int Number(const QLineEdit *edit)
{
    bool ok = false;
    const int n = edit->text().toInt(&ok);
    return ok ? n : 0;
}

} // namespace

TFHtmlTabSet::TFHtmlTabSet(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("FHtmlTabSet"));
    setWindowTitle(Text(300, "表格属性"));
    m_caption = new QLineEdit(this);
    m_rows = NumberField(QStringLiteral("5"), this);
    m_columns = NumberField(QStringLiteral("2"), this);
    m_width = NumberField(QStringLiteral("80"), this);
    m_borderWidth = NumberField(QStringLiteral("1"), this);
    m_background = ColourBox(true, this);
    m_border = ColourBox(false, this);
    m_caption->setObjectName(QStringLiteral("Caption"));
    m_rows->setObjectName(QStringLiteral("Rows"));
    m_columns->setObjectName(QStringLiteral("Columns"));
    m_width->setObjectName(QStringLiteral("TableWidth"));
    m_borderWidth->setObjectName(QStringLiteral("BorderWidth"));
    m_background->setObjectName(QStringLiteral("BackColor"));
    m_border->setObjectName(QStringLiteral("BorderColor"));

    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(Text(301, "标题"), this), 0, 0);
    grid->addWidget(m_caption, 0, 1, 1, 3);
    grid->addWidget(new QLabel(Text(302, "行数"), this), 1, 0);
    grid->addWidget(m_rows, 1, 1);
    grid->addWidget(new QLabel(Text(303, "列数"), this), 1, 2);
    grid->addWidget(m_columns, 1, 3);
    grid->addWidget(new QLabel(Text(304, "表格宽度"), this), 2, 0);
    auto *widthRow = new QHBoxLayout;
    widthRow->addWidget(m_width);
    widthRow->addWidget(new QLabel(QStringLiteral("%"), this));
    grid->addLayout(widthRow, 2, 1);
    grid->addWidget(new QLabel(Text(305, "边框宽度"), this), 2, 2);
    grid->addWidget(m_borderWidth, 2, 3);
    grid->addWidget(new QLabel(Text(306, "背景颜色"), this), 3, 0);
    grid->addWidget(m_background, 3, 1);
    grid->addWidget(new QLabel(Text(307, "边框颜色"), this), 3, 2);
    grid->addWidget(m_border, 3, 3);
    // Sizes each number field to fit four zeros plus 16 pixels of room.
    for (QLineEdit *e : {m_rows, m_columns, m_width, m_borderWidth})
        e->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 16);

    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(Text(308, "确定"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("OK"));
    buttons->addButton(Text(309, "取消"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
    // Fixes the dialog at its layout's size hint, so it cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString TFHtmlTabSet::caption() const { return m_caption->text(); }
int TFHtmlTabSet::rows() const { return Number(m_rows); }
int TFHtmlTabSet::columns() const { return Number(m_columns); }
int TFHtmlTabSet::widthPercent() const { return Number(m_width); }
// Returns "" when the "无" entry is selected, because that entry's data is an empty string.
QString TFHtmlTabSet::backgroundColour() const { return m_background->currentData().toString(); }
QString TFHtmlTabSet::borderColour() const { return m_border->currentData().toString(); }
