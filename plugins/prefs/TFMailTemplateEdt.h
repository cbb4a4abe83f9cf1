#pragma once
// The template editor: a name and an HTML body with pictures, saved as the MIME file
// Storage/MailTemplate/<GUID>. "保存" writes the file and closes with OK; a failed save
// says so and keeps the editor open. Editing a stored template starts from its body.
#include <QDialog>
#include <QString>
#include <functional>

class QLineEdit;
class QToolBar;
class TFrameHtmlEdit;

class TFMailTemplateEdt : public QDialog
{
    Q_OBJECT
public:
    explicit TFMailTemplateEdt(QWidget *parent = nullptr);

    // A new template (empty body) or a stored one (its body loaded), under mtGuid.
    void setTemplate(bool modify, const QString &name, const QString &mtGuid);
    QString templateName() const;
    QString templateGuid() const { return m_guid; }
    TFrameHtmlEdit *editor() const { return m_edit; }
    QLineEdit *nameBox() const { return m_name; }
    bool bodyShown() const { return m_shown; }

    // "保存": builds and writes the file; done(ok) afterwards (the dialog is accepted on success).
    void BtnSaveClick(std::function<void(bool)> done = {});

signals:
    void shown();
    void saveFinished(bool ok);

private:
    TFrameHtmlEdit *m_edit = nullptr;
    QLineEdit *m_name = nullptr;
    QToolBar *m_bar = nullptr;
    QString m_guid;
    bool m_shown = false;
    bool m_saving = false;
};
