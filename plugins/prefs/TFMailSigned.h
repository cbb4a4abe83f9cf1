#pragma once
// The signature manager (options page 102): accounts on the left; per account the default
// signatures of new mails, replies and forwards with their switches and the default font
// of the compose window; the account's signatures and an HTML editor for the focused one.
// Signatures are stored as MIME files (Storage/<account>/Signed/<32 hex>) with their pictures.
#include <QDialog>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>

class QCheckBox;
class QComboBox;
class QPushButton;
class QToolBar;
class QTreeWidget;
class TFrameHtmlEdit;

class TFMailSigned : public QDialog
{
    Q_OBJECT
public:
    explicit TFMailSigned(QWidget *parent = nullptr);
    ~TFMailSigned() override;

    // For tests and the owner.
    QTreeWidget *accountList() const { return m_accounts; }
    QTreeWidget *signatureList() const { return m_signatures; }
    TFrameHtmlEdit *editor() const { return m_edit; }
    int currentAccount() const { return m_popId; }
    int currentSignature() const;   // sid, 0 when none
    // The focused signature is in the editor (loaded, or cleared when it has no file).
    bool signatureShown() const { return m_shown; }

    // The buttons' work without their dialogs (the tests' way in, and the buttons' own).
    bool addSignature(const QString &name);
    bool renameSignature(const QString &name);
    bool deleteSignature();
    // Builds and writes the focused signature from the editor; done(ok) once finished.
    void saveSignature(std::function<void(bool)> done = {});

signals:
    void shown();            // a signature (or the empty editor) finished loading
    void saveFinished(bool ok);

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Signature
    {
        int sid = 0;
        QString name, fileGuid;
    };
    void buildUi();
    void loadAccounts();
    void loadChoosers();
    void loadAccount(int popId);
    void loadSignatures(int selectSid, bool newDocument = false);
    void showSignature(bool newDocument = false);
    // Each default is written the moment it changes: closing leaves nothing pending.
    void storeDefault(const char *column, const QVariant &value);
    void pickColour();
    void setColourButton(const QVariant &winColour);
    void BtnSetSignedClick(int tag);
    void notice(const QString &text, int picture = 0);

    QTreeWidget *m_accounts = nullptr;
    QTreeWidget *m_signatures = nullptr;
    QToolBar *m_bar = nullptr;
    TFrameHtmlEdit *m_edit = nullptr;
    QCheckBox *m_chk[3] = {};
    QComboBox *m_choose[3] = {};
    QComboBox *m_fontName = nullptr;
    QComboBox *m_fontSize = nullptr;
    QPushButton *m_fontColor = nullptr;
    QList<Signature> m_list;
    int m_popId = 0;
    int m_stid = 0;
    bool m_filling = false;
    bool m_shown = false;
    bool m_firstShow = true;
    std::function<void()> m_afterLoad;
};
