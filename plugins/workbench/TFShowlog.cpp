/*
 * Lists the log files of the program's log/ folder, names in descending order, and shows a clicked
 * file in a read-only, unwrapped pane with its lines reversed. Each row stores the file's full
 * path under Qt::UserRole, and ShowFile reads it back and decodes the bytes. Decoding tries UTF-8
 * first, then GB18030 or the local encoding, and the cursor is then moved to the top. The
 * constructor builds the list by calling FormCreate.
 */
#include "plugins/workbench/TFShowlog.h"

#include "Public/core/uQvunit.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStringDecoder>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace workbench {

QStringList LogFiles(const QString &folder)
{
    QDir dir(folder);
    if (!dir.exists())
        return {};
    QStringList names;
    // Only regular files matching *.log are listed; NoSort is used because the names are sorted
    // below.
    for (const QString &name : dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::NoSort)) {
        // The two database logs are left out by exact name.
        if (name == QLatin1String("pgdb.log") || name == QLatin1String("dbstart.log"))
            continue;
        names << name;
    }
    // Plain descending string order, so "b.log" is listed before "a.log".
    std::sort(names.begin(), names.end(), std::greater<QString>());
    return names;
}

QStringList LogLinesNewestFirst(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " + f.errorString().toStdString());
    QByteArray bytes = f.readAll();
    // The byte-order mark is removed so it does not end up at the start of the first line.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Written as UTF-8 here; logs brought over from a Chinese Windows are GB18030.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    // hasError reports any invalid UTF-8 sequence met during the whole decode.
    if (utf8.hasError()) {
        QStringDecoder gb("GB18030");
        // If this Qt build has no GB18030 codec, the local 8-bit encoding is used.
        text = gb.isValid() ? gb.decode(bytes) : QString::fromLocal8Bit(bytes);
    }
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = text.split(QLatin1Char('\n'));
    // A trailing newline would leave an empty last line: "a\nb\n" splits to a, b, "", then drops
    // to a, b, and reverses to b, a.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    std::reverse(lines.begin(), lines.end());
    return lines;
}

} // namespace workbench

TFShowlog::TFShowlog(QWidget *parent) : TFBasefrom(parent)
{
    setObjectName(QStringLiteral("TFShowlog"));
    setWindowTitle(LangText(QStringLiteral("3001"), QStringLiteral("600"), QStringLiteral("日志查看")));
    auto *lay = new QVBoxLayout(this);
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    m_files = new QTreeWidget(split);
    m_files->setObjectName(QStringLiteral("cxTreeList1"));
    m_files->setHeaderLabels({QStringLiteral("日志文件")});
    m_files->setRootIsDecorated(false);
    m_files->setMinimumWidth(140);
    m_pane = new QPlainTextEdit(split);
    m_pane->setObjectName(QStringLiteral("LogPane"));
    m_pane->setReadOnly(true);
    m_pane->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 4);
    split->setSizes({180, 720});
    lay->addWidget(split, 1);
    // Clicking and activating a row both reread the file, using the item's top-level index as the
    // row.
    connect(m_files, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { ShowFile(m_files->indexOfTopLevelItem(item)); });
    connect(m_files, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem *item) { ShowFile(m_files->indexOfTopLevelItem(item)); });
    resize(900, 560);
    // FormCreate runs here, once the list widget exists.
    FormCreate();
}

void TFShowlog::FormCreate()
{
    TFBasefrom::FormCreate();
    // Without the list widget there is nothing to fill.
    if (!m_files)
        return;
    try {
        // Clearing first keeps a repeated call from duplicating rows.
        m_files->clear();
        const QString folder = GetExePath() + QStringLiteral("log/");
        for (const QString &name : workbench::LogFiles(folder)) {
            auto *item = new QTreeWidgetItem(m_files);
            item->setText(0, name);
            item->setData(0, Qt::UserRole, folder + name);
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFShowlog.FormCreate --") + QString::fromUtf8(e.what()));
    }
}

void TFShowlog::ShowFile(int row)
{
    // The pane is cleared first, so a bad row or a read failure leaves it empty.
    m_pane->clear();
    const QTreeWidgetItem *item = m_files->topLevelItem(row);
    if (!item)
        return;
    try {
        m_pane->setPlainText(workbench::LogLinesNewestFirst(item->data(0, Qt::UserRole).toString()).join(QLatin1Char('\n')));
        // The cursor moves to the top, where the newest line now sits.
        m_pane->moveCursor(QTextCursor::Start);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFShowlog.cxTreeList1Click --") + QString::fromUtf8(e.what()));
    }
}
