/*
 * Lists mail templates from the mailtemplate table and previews the focused one in a web view with
 * scripts off, confined to the template file's own folder. The first show fills the list, and each
 * change of selection redraws the preview. Add and edit open TFMailTemplateEdt modally; when
 * accepted, they insert or rename the row keyed by its guid, then reload the list and reselect
 * that guid. Delete asks for confirmation, removes the row by id and removes the template file if
 * one exists.
 */
#include "plugins/prefs/TFMailTemplate.h"

#include "Public/core/LogGuard.h"
#include "Public/compose/MimeResource.h"
#include "Public/htmledit/EditPage.h"
#include "Public/gui/WindowPlacement.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "plugins/prefs/TFMailTemplateEdt.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

// RoleId holds mtid, used by delete. RoleGuid holds mtguid, which names the template file and
// matches items across reloads.
enum Role { RoleId = Qt::UserRole, RoleGuid };

template <class Fn>
void guarded(const char *method, Fn &&fn)
{
    LogGuarded("TFMailTemplate", method, std::forward<Fn>(fn));
}

} // namespace

TFMailTemplate::TFMailTemplate(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFMailTemplate"));
    setWindowTitle(QStringLiteral("邮件模板"));
    resize(860, 560);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(6, 6, 6, 6);

    m_bar = new QToolBar(this);
    m_bar->setObjectName(QStringLiteral("BarTemplate"));
    m_bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    const struct
    {
        const char *name, *theme, *text;
        int op;
    } buttons[] = {{"BtnAdd", "list-add", "添加", 0}, {"BtnEdit", "document-edit", "修改", 1}, {"BtnDel", "list-remove", "删除", 2}};
    for (const auto &b : buttons) {
        QAction *a = m_bar->addAction(QIcon::fromTheme(QLatin1String(b.theme)), QString::fromUtf8(b.text));
        a->setObjectName(QLatin1String(b.name));
        const int op = b.op;
        // op 0 adds, 1 edits the current template and 2 deletes it.
        connect(a, &QAction::triggered, this, [this, op] {
            if (op == 2)
                deleteTemplate();
            else
                ShowMailTemplateEdit(op == 1);
        });
    }
    root->addWidget(m_bar);

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    m_list = new QTreeWidget(split);
    m_list->setObjectName(QStringLiteral("ListTemplate"));
    m_list->setHeaderLabels({QStringLiteral("名称")});
    m_list->setRootIsDecorated(false);
    m_list->setMinimumWidth(200);
    // Every change of current item, including those caused by GetDate's refill, reruns
    // showPreview.
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this] { guarded("GetDate", [&] { showPreview(); }); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { ShowMailTemplateEdit(true); });

    // The selected template as it looks: local pictures only, no scripts.
    m_preview = new QWebEngineView(split);
    m_preview->setObjectName(QStringLiteral("WebTemplate"));
    ReserveBrowserSurface(m_preview);
    m_page = new TEditPage(m_preview);
    m_page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    m_preview->setPage(m_page);
    m_preview->setContextMenuPolicy(Qt::NoContextMenu);
    split->addWidget(m_list);
    split->addWidget(m_preview);
    split->setStretchFactor(1, 1);
    split->setSizes({240, 600});
    root->addWidget(split, 1);
}

TFMailTemplate::~TFMailTemplate()
{
    // The page goes before the view it belongs to.
    delete m_preview;
}

void TFMailTemplate::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_firstShow) {
        m_firstShow = false;
        GetDate();
    }
}

// Reloads templates in mtid order and reselects the previously current guid, otherwise the first
// item. With an empty list setCurrentItem isn't reached, so showPreview is called directly and
// shows about:blank.
void TFMailTemplate::GetDate()
{
    try {
        const QString keep = m_list->currentItem() ? m_list->currentItem()->data(0, RoleGuid).toString() : QString();
        m_list->clear();
        mt::db::Connection conn;
        const mt::db::Result r = conn.exec(QStringLiteral("SELECT mtid, mtname, mtguid FROM mailtemplate ORDER BY mtid"));
        QTreeWidgetItem *select = nullptr;
        for (int i = 0; i < r.rowCount(); ++i) {
            auto *item = new QTreeWidgetItem(m_list, {r.text(i, QStringLiteral("mtname"))});
            item->setData(0, RoleId, int(r.toInt(i, QStringLiteral("mtid"))));
            item->setData(0, RoleGuid, r.text(i, QStringLiteral("mtguid")));
            if (!select || item->data(0, RoleGuid).toString() == keep)
                select = item;
        }
        if (select)
            m_list->setCurrentItem(select);
        else
            showPreview();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFMailTemplate.GetDate --") + QString::fromUtf8(e.what()));
    }
}

// With no item, or when TemplateHtmlFile finds no file, the view shows about:blank. Otherwise the
// page's filter roots are narrowed to the folder holding the file, and its own URL is set before
// the load.
void TFMailTemplate::showPreview()
{
    const QTreeWidgetItem *item = m_list->currentItem();
    QString page;
    if (item)
        page = mt::compose::TemplateHtmlFile(item->data(0, RoleGuid).toString());
    if (page.isEmpty()) {
        m_page->setOwnUrl(QUrl(QStringLiteral("about:blank")));
        m_page->load(QUrl(QStringLiteral("about:blank")));
        return;
    }
    m_page->filter()->setRoots({QFileInfo(page).absolutePath()});
    m_page->setOwnUrl(QUrl::fromLocalFile(page));
    m_page->load(QUrl::fromLocalFile(page));
}

// Editing needs a current item, and new templates get a fresh guid without braces. editorOpened
// hands the dialog to listeners before it runs modally. The row is written only when the dialog is
// accepted.
void TFMailTemplate::ShowMailTemplateEdit(bool modify)
{
    try {
        const QTreeWidgetItem *item = m_list->currentItem();
        if (modify && !item)
            return;
        TFMailTemplateEdt edt(this);
        const QString guid = modify ? item->data(0, RoleGuid).toString() : GuidNoBraces();
        edt.setTemplate(modify, modify ? item->text(0) : QString(), guid);
        emit editorOpened(&edt);
        if (edt.exec() != QDialog::Accepted)
            return;
        mt::db::Connection conn;
        if (modify)
            conn.exec(QStringLiteral("UPDATE mailtemplate SET mtname = $1 WHERE mtguid = $2"), {edt.templateName(), guid});
        else
            conn.exec(QStringLiteral("INSERT INTO mailtemplate (mtname, mtguid) VALUES ($1, $2)"), {edt.templateName(), guid});
        GetDate();
        // The list shows the template just saved.
        for (int i = 0; i < m_list->topLevelItemCount(); ++i)
            if (m_list->topLevelItem(i)->data(0, RoleGuid).toString() == guid)
                m_list->setCurrentItem(m_list->topLevelItem(i));
        // setCurrentItem on an item that is already current emits no change, so the preview is
        // refreshed here to show the edited template.
        showPreview();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFMailTemplate.ShowMailTemplateEdit --") + QString::fromUtf8(e.what()));
    }
}

// The confirmation defaults to No. The row is deleted by mtid, and the file path is derived from
// the guid read before the deletion.
void TFMailTemplate::deleteTemplate()
{
    try {
        const QTreeWidgetItem *item = m_list->currentItem();
        if (!item)
            return;
        QMessageBox box(QMessageBox::Question, QStringLiteral("确认"),
                        QStringLiteral("是否删除模板[") + item->text(0) + QStringLiteral("]？"),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setDefaultButton(QMessageBox::No);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
        box.button(QMessageBox::No)->setText(QStringLiteral("否"));
        if (box.exec() != QMessageBox::Yes)
            return;
        const QString guid = item->data(0, RoleGuid).toString();
        mt::db::Connection conn;
        conn.exec(QStringLiteral("DELETE FROM mailtemplate WHERE mtid = $1"), {item->data(0, RoleId).toInt()});
        // The file goes only when the row named a template file.
        const QString file = mt::compose::TemplateFilePath(guid);
        if (!file.isEmpty() && QFileInfo(file).isFile())
            QFile::remove(file);
        GetDate();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFMailTemplate.DelTemplate --") + QString::fromUtf8(e.what()));
    }
}
