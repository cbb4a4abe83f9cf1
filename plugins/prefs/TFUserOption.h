#pragma once
// The account settings form: the account list with every setting of the current account
// edited in place (each change written at once), adding through the add-mailbox wizard,
// reordering by dragging, and deleting an account with everything it owns.
#include "plugins/prefs/AccountDeletion.h"

#include <QDialog>
#include <QList>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class TDbRowModel;

class TFUserOption : public QDialog
{
    Q_OBJECT
public:
    explicit TFUserOption(QWidget *parent = nullptr);
    ~TFUserOption() override;

    // The add-mailbox wizard that "新增" opens (the module's own when it has one; tests
    // put a stand-in here). After OK its controls are read by name: EdtUser, EdtPwd, EdtPOP,
    // EdtSmtp, EdtpopPort, EdtSmtpPort, EmailTypeBox (item 0 POP, 1 IMAP), chkPopSSL,
    // chkSmtpSSL. Without one, "新增" adds a plain row for the user to fill in.
    using WizardFactory = std::function<QDialog *(QWidget *parent)>;
    static WizardFactory &Wizard();

    // The question of a deletion: the account's address and the mail it touches elsewhere.
    static QString DeleteQuestion(const QString &address, const mt::prefs::CrossedMail &crossed);

    // The button handlers, also driven by tests.
    void BtnAddUserClick();
    void BtnDelUserClick();
    // Drops the grid rows onto the target row; false when the drop is refused (onto the
    // focused row or a dragged one). The whole list is renumbered 1..N in its new order.
    bool DropRows(const QList<int> &rows, int target);

    TDbRowModel *Rows() const { return m_rows; }
    QTableView *Grid() const { return m_grid; }
    int CurrentRow() const;
    void SetCurrentRow(int row);
    bool TreeChanged() const { return isGetTreeList; }

protected:
    void showEvent(QShowEvent *event) override;
    void done(int r) override;

private:
    void buildForm();
    void OpenGrid();
    void Reopen(qint64 currentKey);
    void LoadDetails();
    void PostPending();
    void Post(const QVariantMap &values);
    void PostLineEdit(QLineEdit *edit, const QString &column, bool trimmed = false);
    void PostPort(QLineEdit *edit, const QString &column);
    void SetDetailsEnabled(bool on);
    bool IsPop() const;
    QString RecvPortColumn() const;
    QString SmtpPortColumn() const;
    // Rebinds the receiving port box to the column of the TLS state; clicked: the user
    // switched TLS, and the standard port is written whatever the column held.
    void RecvTlsChanged(bool clicked);
    void SmtpTlsChanged(bool clicked);
    void ShowPort(QLineEdit *edit, const QString &column);
    void PasswordChanged();
    // Connects to the account's servers and offers each certificate that did not verify
    // (one renewed on a firm's own server, say) for the user to accept for this account.
    void CheckCertificates();
    void AccountMoved();

    TDbRowModel *m_rows = nullptr;
    QTableView *m_grid = nullptr;
    QGroupBox *m_details = nullptr, *m_serverBox = nullptr;
    QPushButton *m_add = nullptr, *m_del = nullptr, *m_certs = nullptr;
    QLineEdit *m_addr = nullptr, *m_pwd = nullptr, *m_disp = nullptr, *m_send = nullptr, *m_cc = nullptr,
              *m_bcc = nullptr, *m_reply = nullptr, *m_recvHost = nullptr, *m_recvPort = nullptr,
              *m_smtpHost = nullptr, *m_smtpPort = nullptr;
    QComboBox *m_isUse = nullptr, *m_keep = nullptr;
    QCheckBox *m_recGb = nullptr, *m_sendGb = nullptr, *m_recvTls = nullptr, *m_smtpTls = nullptr,
              *m_auto = nullptr, *m_plainAuth = nullptr;
    QSpinBox *m_rcvTime = nullptr, *m_timeout = nullptr;
    QLabel *m_recvLabel = nullptr, *m_typeLabel = nullptr, *m_keepLabel = nullptr;
    QWidget *m_keepRow = nullptr;
    int m_loadedRow = -1;
    bool m_filling = false;

    // The form's state as the settings form keeps it.
    bool pwdedit = false;
    bool loadok = false;
    bool isGetTreeList = false;
    QList<qint64> AKeys;

    friend class TAccountGrid;
};
