/*
 * Shows one mail in a dialog with two tabs: a read-only text view of the raw message source, and a
 * table of the mail's stored parts read from its shard of the matta table. Callers set
 * MailFilePath, MailSubject, MailID, popId and FolderData, then call ShowMail, which fills both
 * tabs. Activating a part row loads that part's stored file into the source tab. Export copies the
 * mail file or the selected part's file to a new path and never replaces an existing file.
 */
#include "plugins/letterroll/TFShowMailText.h"

#include "Public/gui/TFBasefrom.h"
#include "Public/reading/DisplayCache.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "plugins/letterroll/RowCommands.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStandardItemModel>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

namespace letterroll {

namespace {

// Looks up the key as text under LangText group 2003, passing def as the default argument.
QString T(int key, const char *def)
{
    return LangText(QStringLiteral("2003"), QString::number(key), QString::fromUtf8(def));
}

// The order is relied on: loadParts fills columns 0 to 4 by these names, partPath takes column 0
// as the stored file id, and exportClicked takes column 2 as the suggested file name.
const char *const kColumns[] = {"AttaGuid", "FileType", "FileName", "ContentID", "FileSize"};

// Message sources are mostly 7-bit; 8-bit parts are shown as UTF-8 when they are that,
// else byte for byte.
QString sourceText(const QByteArray &bytes)
{
    // The decoder is stateless, so each call decodes the bytes from scratch. One invalid UTF-8
    // sequence anywhere sets hasError, and then the whole text is redone as Latin-1, one character
    // per byte; for example, a lone byte 0xE9 becomes é.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    return text;
}

} // namespace

TFShowMailText::TFShowMailText(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFShowMailText"));
    // The dialog frees itself when closed, so a caller must not use its pointer after close.
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(TFBasefrom::FormFont());
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(4, 4, 4, 4);
    auto *bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QAction *exportAction = bar->addAction(T(500, "导出"));
    exportAction->setObjectName(QStringLiteral("ExportAction"));
    exportAction->setShortcut(QKeySequence::Save);
    connect(exportAction, &QAction::triggered, this, [this] { exportClicked(); });
    v->addWidget(bar);

    m_tabs = new QTabWidget(this);
    m_source = new QPlainTextEdit(m_tabs);
    m_source->setObjectName(QStringLiteral("SourceView"));
    m_source->setReadOnly(true);
    m_source->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_source->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_tabs->addTab(m_source, T(501, "邮件源码"));

    m_parts = new QTableView(m_tabs);
    m_parts->setObjectName(QStringLiteral("PartsView"));
    // Five columns, one for each kColumns entry, with no rows until loadParts runs.
    m_model = new QStandardItemModel(0, 5, m_parts);
    for (int c = 0; c < 5; ++c)
        m_model->setHorizontalHeaderItem(c, new QStandardItem(QString::fromLatin1(kColumns[c])));
    m_parts->setModel(m_model);
    m_parts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_parts->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_parts->setSelectionMode(QAbstractItemView::SingleSelection);
    m_parts->horizontalHeader()->setStretchLastSection(true);
    m_parts->verticalHeader()->setDefaultSectionSize(22);
    connect(m_parts, &QTableView::doubleClicked, this, [this](const QModelIndex &i) { partActivated(i.row()); });
    connect(m_parts, &QTableView::activated, this, [this](const QModelIndex &i) { partActivated(i.row()); });
    m_tabs->addTab(m_parts, T(502, "邮件结构"));
    v->addWidget(m_tabs, 1);
    resize(820, 560);
}

void TFShowMailText::ShowMail()
{
    // A missing path, or one that is not a regular file, leaves the source tab unchanged; a failed
    // read in LoadSource is ignored.
    if (!MailFilePath.isEmpty() && QFileInfo(MailFilePath).isFile())
        LoadSource(MailFilePath);
    setWindowTitle(MailSubject + QStringLiteral("      ") + QString::number(MailID));
    // An exception from the database query is logged and not rethrown, so the dialog still opens
    // with whatever the source tab holds.
    try {
        loadParts();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFShowMailText.FormShow --") + QString::fromUtf8(e.what()));
    }
}

bool TFShowMailText::LoadSource(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    m_source->setPlainText(sourceText(f.readAll()));
    return true;
}

void TFShowMailText::loadParts()
{
    // Old rows are cleared first, so calling this again does not duplicate them; a MailID of zero
    // or less leaves the table empty and runs no query.
    m_model->removeRows(0, m_model->rowCount());
    if (MailID <= 0)
        return;
    mt::db::Connection conn;
    // shardTable picks the table from MailID, MailID is bound as $1, and rows come back ordered by
    // AttaID.
    const mt::db::Result r = conn.exec(QStringLiteral("SELECT \"AttaGuid\",\"FileType\",\"FileName\",\"ContentID\",\"FileSize\" FROM ")
                                           + mt::db::shardTable(QStringLiteral("matta"), MailID)
                                           + QStringLiteral(" WHERE \"MailID\" = $1 ORDER BY \"AttaID\""),
                                       {MailID});
    for (int i = 0; i < r.rowCount(); ++i) {
        QList<QStandardItem *> row;
        for (int c = 0; c < 5; ++c)
            row << new QStandardItem(r.text(i, QString::fromLatin1(kColumns[c])));
        m_model->appendRow(row);
    }
    m_parts->resizeColumnsToContents();
}

QString TFShowMailText::partPath(int row) const
{
    // A row outside the table, such as -1 when nothing is selected, yields an empty path, which
    // callers treat as nothing to do.
    if (row < 0 || row >= m_model->rowCount())
        return {};
    return StoredFilePath(popId, FolderData, m_model->item(row, 0)->text());
}

void TFShowMailText::partActivated(int row)
{
    const QString path = partPath(row);
    // The view switches to the source tab only when the part's file was read.
    if (!path.isEmpty() && LoadSource(path))
        m_tabs->setCurrentWidget(m_source);
}

bool TFShowMailText::ExportTo(const QString &target)
{
    // On the source tab the mail file is exported; on the parts tab, the current row's stored file
    // is exported.
    const QString source = m_tabs->currentWidget() == m_source ? MailFilePath : partPath(m_parts->currentIndex().row());
    // Returns false and copies nothing when there is no source, the target is empty, or the target
    // already exists.
    if (source.isEmpty() || target.isEmpty() || QFileInfo::exists(target))
        return false;
    return mt::reading::CopyOut(source, target, false);
}

void TFShowMailText::exportClicked()
{
    const bool sourceTab = m_tabs->currentWidget() == m_source;
    QFileDialog dialog(this, T(500, "导出"));
    dialog.setObjectName(QStringLiteral("ExportDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // A file that exists is never replaced here, so the dialog does not offer to.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (sourceTab) {
        dialog.setNameFilter(QStringLiteral("*.eml"));
        dialog.setDefaultSuffix(QStringLiteral("eml"));
        dialog.selectFile(EmlFileName(MailSubject));
    } else {
        const int row = m_parts->currentIndex().row();
        // With no part row selected, no dialog is shown.
        if (row < 0)
            return;
        dialog.selectFile(mt::reading::SafeFileName(m_model->item(row, 2)->text()));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString target = dialog.selectedFiles().constFirst();
    // The same check as in ExportTo, repeated here so the user is told why nothing was exported.
    if (QFileInfo::exists(target)) {
        QMessageBox::information(this, T(500, "导出"), T(503, "文件已存在，未导出。"));
        return;
    }
    // The result is not checked, so a failed copy shows no message.
    ExportTo(target);
}

} // namespace letterroll
