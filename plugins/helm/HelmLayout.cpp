// Where the reading pane sits and how large the panes are: applied from and kept in
// layout.ini (the placement under [TFHelm], the pane's share under [Helm]).
#include "plugins/helm/TFHelm.h"

#include "Public/core/uQvunit.h"
#include "platform/win/IniFile.h"

#include <QSplitter>
#include <QStackedWidget>
#include <algorithm>
#include <cmath>

namespace {

// Placement keys go under this section; pane ratios go under RatioSection.
const QString PlacementSection = QStringLiteral("TFHelm");
const QString RatioSection = QStringLiteral("Helm");
// The reading pane's share of the height when it sits at the bottom. DefaultLeft is the list's
// share of the width when the pane sits at the right.
constexpr double DefaultBottom = 0.65;
constexpr double DefaultLeft = 0.35;

QString LayoutFile()
{
    return GetOptionDir() + QStringLiteral("layout.ini");
}

} // namespace

double TFHelm::Ratio(const QString &key, double def) const
{
    bool ok = false;
    // A missing key reads as an empty string, which fails to parse and gives def.
    const double v = ReadIniFile(LayoutFile(), RatioSection, key, QString()).trimmed().toDouble(&ok);
    // A damaged value must not give a pane of no size.
    if (!ok || !std::isfinite(v))
        return def;
    // Example: "0" becomes 0.05 and "1.5" becomes 0.95.
    return std::clamp(v, 0.05, 0.95);
}

void TFHelm::ApplyPaneSize()
{
    // Style 2 has no visible reading pane, so there is nothing to size.
    if (m_style == 2)
        return;
    const int handle = cxSplitter1->handleWidth();
    const int total = m_style == 0 ? PanelControl->height() : PanelControl->width();
    const int room = total - handle;
    // If the room is too small to give both sides their minimum, the sizes are left as they are.
    if (room < 2 * MinPane)
        return;
    // Both sides keep at least their minimum, whatever the ratio says.
    const auto part = [&](double ratio) { return std::clamp(int(std::trunc(ratio * total)), MinPane, room - MinPane); };
    if (m_style == 0) {
        const int pane = part(Ratio(QStringLiteral("salBottom"), DefaultBottom));
        cxSplitter1->setSizes({room - pane, pane});
    } else {
        const int list = part(Ratio(QStringLiteral("salLeft"), DefaultLeft));
        cxSplitter1->setSizes({list, room - list});
    }
}

void TFHelm::SetPageStyle(int Style)
{
    Guarded("SetPageStyle", [this, Style] {
        if (Style == 2) {
            // The hidden style is taken only if the pane was visible. Styles other than 0, 1 and 2
            // change nothing, though the layout is still saved.
            if (!PanelDisplay->isHidden()) {
                PanelDisplay->hide();
                m_style = 2;
            }
        } else if (Style == 0 || Style == 1) {
            m_style = Style;
            cxSplitter1->setOrientation(Style == 0 ? Qt::Vertical : Qt::Horizontal);
            PanelDisplay->show();
            ApplyPaneSize();
        }
        // Nothing is saved before m_shownLayout is set.
        if (m_shownLayout)
            SaveLayout();
    });
}

void TFHelm::SplitterMoved()
{
    const QList<int> sizes = cxSplitter1->sizes();
    // Nothing is kept while the pane is hidden or the splitter does not have exactly two parts.
    if (sizes.size() != 2 || m_style == 2)
        return;
    double ratio = 0;
    QString key;
    if (m_style == 0) {
        const int total = PanelControl->height();
        if (total <= 0)
            return;
        // The ratio is divided by the whole height, the same base ApplyPaneSize multiplies by. A
        // pane of 390 in 600 stores 0.65, which gives 390 again.
        ratio = double(sizes[1]) / total;
        key = QStringLiteral("salBottom");
    } else {
        const int total = PanelControl->width();
        if (total <= 0)
            return;
        ratio = double(sizes[0]) / total;
        key = QStringLiteral("salLeft");
    }
    // Six significant digits are kept; SaveLayout then records the placement next to it.
    WriteIniFile(LayoutFile(), RatioSection, key, QString::number(ratio, 'g', 6));
    SaveLayout();
}

void TFHelm::LoadLayout()
{
    Guarded("GetDispPanel", [this] {
        const mt::IniFile ini(LayoutFile());
        const QString align = ini.readString(PlacementSection, QStringLiteral("PanelDisplay.Align"));
        const QString visible = ini.readString(PlacementSection, QStringLiteral("PanelDisplay.Visible"), QStringLiteral("1"));
        // A Visible of "0", or "False" in any case, hides the pane. Otherwise an Align of alClient
        // puts it at the right, and any other or missing Align puts it at the bottom.
        if (visible == QLatin1String("0") || visible.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            m_style = 2;
        else
            m_style = align == QLatin1String("alClient") ? 1 : 0;
        bool ok = false;
        const int tree = ini.readString(PlacementSection, QStringLiteral("BoxPageControl.Width")).toInt(&ok);
        // A tree width that is not a number or lies outside MinPane..4000 falls back to TreeWidth.
        m_treeWidth = ok && tree >= MinPane && tree <= 4000 ? tree : TreeWidth;
        // The second part never gets less than MinPane, even in a narrow form.
        m_mainSplit->setSizes({m_treeWidth, std::max(MinPane, width() - m_treeWidth)});
        cxSplitter1->setOrientation(m_style == 1 ? Qt::Horizontal : Qt::Vertical);
        PanelDisplay->setVisible(m_style != 2);
    });
}

void TFHelm::SaveLayout()
{
    Guarded("SaveLayout", [this] {
        const QList<int> main = m_mainSplit->sizes();
        // Before the form has a size there is nothing worth keeping.
        if (main.size() != 2 || main[0] < MinPane)
            return;
        // Style 1 is written as the right-hand placement, which LoadLayout reads back through
        // alClient. Styles 0 and 2 are written as bottom placement.
        const bool right = m_style == 1;
        const QList<std::pair<QString, QString>> values = {
            {QStringLiteral("PanelDisplay.Align"), right ? QStringLiteral("alClient") : QStringLiteral("alBottom")},
            {QStringLiteral("PageControl.Align"), right ? QStringLiteral("alLeft") : QStringLiteral("alClient")},
            {QStringLiteral("cxSplitter1.AlignSplitter"), right ? QStringLiteral("salLeft") : QStringLiteral("salBottom")},
            {QStringLiteral("PanelDisplay.Height"), QString::number(PanelDisplay->height())},
            {QStringLiteral("PanelDisplay.Width"), QString::number(PanelDisplay->width())},
            {QStringLiteral("PageControl.Width"), QString::number(PageControl->width())},
            {QStringLiteral("PageControl.Height"), QString::number(PageControl->height())},
            {QStringLiteral("PanelDisplay.Visible"), m_style == 2 ? QStringLiteral("0") : QStringLiteral("1")},
            {QStringLiteral("cxSplitter1.Visible"), m_style == 2 ? QStringLiteral("0") : QStringLiteral("1")},
            {QStringLiteral("BoxPageControl.Width"), QString::number(main[0])},
        };
        mt::IniFile ini(LayoutFile());
        // All placement values are written in one transact call; the pane ratio is kept
        // separately, by SplitterMoved.
        ini.transact([&values](mt::IniDocument &doc) {
            for (const auto &[key, value] : values)
                doc.setValue(PlacementSection, key, value);
            return true;
        });
    });
}
