// The compose window's attachment strip: adding (dialog, drop), sizing, opening, deleting
// and copying the names of attachments.
#include "plugins/letterpad/TFLetterPad.h"
#include "plugins/letterpad/LetterPadShared.h"

#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QSplitter>
#include <QUrl>

using namespace mt::compose;
using namespace letterpad;

namespace {

// Files handed to a desktop opener run code when they are programs or launchers.
bool runsCode(const QFileInfo &fi)
{
    // Suffixes that count as running code even without the executable bit; the suffix is
    // lowercased first, so "SH" matches too.
    static const QStringList risky = {QStringLiteral("desktop"), QStringLiteral("sh"), QStringLiteral("bash"),
                                      QStringLiteral("py"), QStringLiteral("pl"), QStringLiteral("jar"),
                                      QStringLiteral("appimage"), QStringLiteral("run"), QStringLiteral("bin")};
    return fi.isExecutable() || risky.contains(fi.suffix().toLower());
}

} // namespace

// Returns true only when a new item was added; an exception caught by guarded leaves it false.
// Duplicates are found by file name alone, so after /a/x.txt a later /b/x.txt is dropped without a
// message. The item keeps the absolute path under Qt::UserRole, which attachments(), opening and
// copying read back.
bool TFLetterPad::Addatta(const QString &path)
{
    bool added = false;
    guarded("Addatta", [&] {
        const QFileInfo fi(path);
        for (int i = 0; i < m_attaList->count(); ++i)
            if (QFileInfo(m_attaList->item(i)->data(Qt::UserRole).toString()).fileName() == fi.fileName())
                return;
        if (!fi.exists() || !fi.isFile()) {
            messageBox(this, QMessageBox::Critical, T(525, "添加失败"), path + QLatin1Char(' ') + T(524, "文件不存在"),
                       QMessageBox::Ok, QMessageBox::Ok);
            return;
        }
        // One icon provider is shared by all calls.
        static const QFileIconProvider icons;
        auto *item = new QListWidgetItem(icons.icon(fi), fi.fileName() + QLatin1Char('(') + SizeToStr(fi.size()) + QLatin1Char(')'));
        item->setData(Qt::UserRole, fi.absoluteFilePath());
        item->setToolTip(fi.absoluteFilePath());
        m_attaList->addItem(item);
        // An empty subject takes the file's completeBaseName: "report.tar.gz" gives "report.tar".
        if (TrimText(m_subject->text()).isEmpty())
            m_subject->setText(fi.completeBaseName());
        // The edit flag is set only once m_filled is set, so attachments added while the window is
        // being filled do not mark the mail changed.
        if (m_filled)
            m_isEmailEdit = true;
        updateAttachmentPanel();
        added = true;
    });
    return added;
}

// Absolute paths in strip order; this is the list collect() puts into the mail.
QStringList TFLetterPad::attachments() const
{
    QStringList out;
    for (int i = 0; i < m_attaList->count(); ++i)
        out << m_attaList->item(i)->data(Qt::UserRole).toString();
    return out;
}

void TFLetterPad::updateAttachmentPanel()
{
    m_attaList->setVisible(m_attaList->count() > 0);
    fitAttachmentStrip();
}

// Counts wrapped rows: with 300 pixels available and items 120 wide, the third item gives
// 240+120>300 and starts row 2. With a row height of 24, a frame of 10, 3 rows and a window 600
// high, need = min(82, max(34, 200)) = 82, and the minimum height of one row (34) still lets the
// user shrink the strip.
void TFLetterPad::fitAttachmentStrip()
{
    if (m_attaList->count() == 0)
        return;
    // The strip is as high as its rows of items (wrapped at its width), at most a third of
    // the window: the editor keeps the rest.
    const int spacing = m_attaList->spacing();
    const int avail = qMax(1, m_attaList->viewport()->width() - spacing);
    int x = 0, rows = 1, rowHeight = 0;
    for (int i = 0; i < m_attaList->count(); ++i) {
        const QSize sz = m_attaList->sizeHintForIndex(m_attaList->model()->index(i, 0)) + QSize(spacing, spacing);
        if (x > 0 && x + sz.width() > avail) {
            ++rows;
            x = 0;
        }
        x += sz.width();
        rowHeight = qMax(rowHeight, sz.height());
    }
    const int frame = 2 * m_attaList->frameWidth() + spacing + 2;
    const int need = qMin(rows * rowHeight + frame, qMax(rowHeight + frame, height() / 3));
    m_attaList->setMinimumHeight(qMin(need, rowHeight + frame));
    m_attaList->setMaximumHeight(need);
    // The splitter keeps a slot's old size: give the rest to the editor at once.
    const int total = m_split->height() - m_split->handleWidth();
    // Sizes are set only when the splitter is taller than the strip needs and the strip's slot
    // differs, so a repeated call changes nothing.
    if (total > need && m_split->sizes().value(1) != need)
        m_split->setSizes({total - need, need});
}

// .eml files, matched in any case, open in the Glance form's mail viewer instead of the desktop
// opener. Files that run code open only after an explicit Yes, and No is the default button.
void TFLetterPad::openAttachments()
{
    for (QListWidgetItem *item : m_attaList->selectedItems()) {
        const QString path = item->data(Qt::UserRole).toString();
        const QFileInfo fi(path);
        if (fi.suffix().toUpper() == QLatin1String("EML")) {
            CallFormDropped<IGlance>(QStringLiteral("Glance"), [&](IGlance *g) { g->ShowEmailFile(path); });
            continue;
        }
        if (runsCode(fi)
            && messageBox(this, QMessageBox::Warning, T(527, "提示"),
                          fi.fileName() + QStringLiteral(" 是可执行的程序或脚本，确定要打开吗？"), QMessageBox::Yes | QMessageBox::No,
                          QMessageBox::No)
                   != QMessageBox::Yes)
            continue;
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
}

// Deleting a QListWidgetItem removes it from its list; the mail is marked changed only when
// something was deleted after filling.
void TFLetterPad::deleteAttachments()
{
    const auto selected = m_attaList->selectedItems();
    for (QListWidgetItem *item : selected)
        delete item;
    if (!selected.isEmpty() && m_filled)
        m_isEmailEdit = true;
    updateAttachmentPanel();
}

// Copies bare file names without folders, one per line, in selection order.
void TFLetterPad::copyAttachmentNames()
{
    QStringList names;
    for (QListWidgetItem *item : m_attaList->selectedItems())
        names << QFileInfo(item->data(Qt::UserRole).toString()).fileName();
    if (!names.isEmpty())
        QApplication::clipboard()->setText(names.join(QLatin1Char('\n')));
}

void TFLetterPad::addAttachmentsFromDialog()
{
    guarded("BarBtnAttaClick", [&] {
        // Each chosen file goes through Addatta, which handles duplicates and missing files.
        const QStringList files = QFileDialog::getOpenFileNames(this, T(502, "附件"), {}, QStringLiteral("All(*.*)"));
        for (const QString &f : files)
            Addatta(f);
    });
}

// Any drag with URLs is accepted here; URLs that are not local files are skipped at the drop.
void TFLetterPad::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TFLetterPad::dropEvent(QDropEvent *event)
{
    guarded("WMDropFiles", [&] {
        for (const QUrl &url : event->mimeData()->urls())
            if (url.isLocalFile())
                Addatta(url.toLocalFile());
        event->acceptProposedAction();
    });
}
