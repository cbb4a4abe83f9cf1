/*
 * Builds the template editor: a toolbar with save and cancel, a name box, and an HTML editor whose
 * loaded signal sets m_shown and emits shown. setTemplate resets the name, GUID and that flag,
 * then loads the stored template's page or a fresh edit page. BtnSaveClick checks that the GUID
 * maps to a path and that the editor is ready, fetches the editor's source asynchronously and
 * writes its body as the template resource. Every outcome, early or late, goes through one finish
 * step that clears the saving flag, alerts, emits saveFinished, calls the callback and accepts on
 * success.
 */
#include "plugins/prefs/TFMailTemplateEdt.h"

#include "Public/compose/MimeResource.h"
#include "Public/htmledit/HtmlEdit.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

const QString kCaption = QStringLiteral("邮件模板编辑");

// picture is passed straight to GetShowAlert; the calls below use 0 for a success and 2 for a
// failure.
void alert(const QString &text, int picture)
{
    GetShowAlert(QStringLiteral("邮件模板"), text, 0, QString(), picture);
}

} // namespace

TFMailTemplateEdt::TFMailTemplateEdt(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFMailTemplateEdt"));
    setWindowTitle(kCaption);
    resize(860, 600);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(6, 6, 6, 6);

    m_bar = new QToolBar(this);
    m_bar->setObjectName(QStringLiteral("BarTemplateEdt"));
    m_bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QAction *save = m_bar->addAction(QIcon::fromTheme(QStringLiteral("document-save")), QStringLiteral("保存"));
    save->setObjectName(QStringLiteral("BtnSave"));
    save->setShortcut(QKeySequence::Save);
    QAction *cancel = m_bar->addAction(QIcon::fromTheme(QStringLiteral("dialog-cancel")), QStringLiteral("取消"));
    cancel->setObjectName(QStringLiteral("BtnCancel"));
    // The lambda drops the triggered(bool) argument, so BtnSaveClick runs with its default empty
    // callback.
    connect(save, &QAction::triggered, this, [this] { BtnSaveClick(); });
    connect(cancel, &QAction::triggered, this, &QDialog::reject);
    root->addWidget(m_bar);

    auto *row = new QHBoxLayout;
    auto *label = new QLabel(QStringLiteral("名称"), this);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("EdtName"));
    label->setBuddy(m_name);
    row->addWidget(label);
    row->addWidget(m_name, 1);
    root->addLayout(row);

    m_edit = new TFrameHtmlEdit(this);
    m_edit->setFromHandle(this);
    m_edit->setPictureButtonVisible(true);
    // The success flag is ignored: any load report counts as the body being shown.
    connect(m_edit, &TFrameHtmlEdit::loaded, this, [this](bool) {
        m_shown = true;
        emit shown();
    });
    root->addWidget(m_edit, 1);
}

void TFMailTemplateEdt::setTemplate(bool modify, const QString &name, const QString &mtGuid)
{
    setWindowTitle(kCaption + QStringLiteral(" - ") + (modify ? QStringLiteral("修改") : QStringLiteral("新建")));
    m_name->setText(name);
    m_guid = mtGuid;
    // Cleared so that bodyShown() reports false until the new page has loaded, not the page loaded
    // before.
    m_shown = false;
    QString page;
    if (modify) {
        // The stored body is what the user edits; saving then replaces it.
        QString error;
        page = mt::compose::TemplateHtmlFile(mtGuid, &error);
        // A read error is only logged; if no page came back, the blank edit page below is used
        // instead.
        if (!error.isEmpty())
            wLog(QStringLiteral("TFMailTemplateEdt.FormShow -- ") + error);
    }
    if (page.isEmpty())
        page = mt::compose::NewEditFile(QString());
    m_edit->loadFile(page);
}

QString TFMailTemplateEdt::templateName() const { return m_name->text(); }

void TFMailTemplateEdt::BtnSaveClick(std::function<void(bool)> done)
{
    // The callbacks can run after the dialog is gone, so each one checks this pointer first and
    // does nothing once it is null.
    QPointer<TFMailTemplateEdt> self(this);
    const auto finish = [self, done](bool ok, const QString &error) {
        if (!self)
            return;
        self->m_saving = false;
        if (ok) {
            alert(QStringLiteral("保存成功"), 0);
        } else {
            wLog(QStringLiteral("TFMailTemplateEdt.BtnSaveClick -- ") + error);
            alert(QStringLiteral("保存失败") + error, 2);
        }
        emit self->saveFinished(ok);
        if (done)
            done(ok);
        // accept() comes last, so saveFinished and the done callback run while the dialog is still
        // open.
        if (ok)
            self->accept();
    };
    // A second save while the source is still being fetched returns at once, with no callback and
    // no signal.
    if (m_saving)
        return;
    const QString path = mt::compose::TemplateFilePath(m_guid);
    // An empty path means the GUID names no template file; the failure goes through finish so
    // callers still receive done(false).
    if (path.isEmpty()) {
        finish(false, QStringLiteral("not a template file name: \"%1\"").arg(m_guid));
        return;
    }
    if (!m_edit->isReady()) {
        finish(false, QStringLiteral("the editor has not loaded the template yet"));
        return;
    }
    // Set only after both checks pass; finish is the only place that clears it.
    m_saving = true;
    m_edit->source([self, path, finish](const QString &source) {
        if (!self)
            return;
        QString error;
        bool ok = false;
        // A throw from writing becomes the error text, so finish still runs and m_saving does not
        // stay set.
        try {
            ok = mt::compose::WriteHtmlResource(path, mt::compose::BodyOfDocument(source), &error);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        finish(ok, error);
    });
}
