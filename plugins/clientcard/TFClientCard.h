#pragma once
// The customer card: one customer with its contacts, edited in place and saved in one
// transaction. Tag 0 is the page docked in the customer tool window (saving keeps it open
// with fresh data); TFClientCardEx (Tag 1) is a window of its own that saving closes.
#include "Public/gui/TFBasefrom.h"
#include "Public/gui/TPlaceholderForm.h"
#include "Public/frame/uHotIntf.h"
#include "plugins/clientcard/CustomerCard.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStandardItemModel;
class QTabWidget;
class QTableView;
class QLabel;
class TCustomerFilesTab;
namespace mt::customers { class TFollowUpPanel; }

class TFClientCard : public TFBasefrom, public IClientCard
{
    Q_OBJECT
    Q_INTERFACES(ICustCurrData IClientCard)
    // The text of the last warning or refusal shown, for the tests' checks.
    Q_PROPERTY(QString LastMessage READ lastMessage)
    Q_PROPERTY(qint64 CustId READ custId)
    Q_PROPERTY(QString CMode READ cMode)
    // The interface calls received, for the frame's own checks.
    Q_PROPERTY(QStringList Calls READ calls)
public:
    Q_INVOKABLE explicit TFClientCard(QWidget *parent = nullptr);
    ~TFClientCard() override;

    void GetCurrData(ClientGrove *Data) override;
    void CustAppend(const QString &Mode, int ID) override;
    void MailAddToCust(const QString &CustID, const QString &Value) override;
    void ShowCust(const QString &CustID) override;

    // The buttons and the grid's drag and drop, callable by tests.
    Q_INVOKABLE bool Save();
    Q_INVOKABLE void Cancel();
    Q_INVOKABLE void AddContact();
    Q_INVOKABLE void DeleteContact();
    Q_INVOKABLE void MoveContact(int fromRow, int toRow);
    // The 邮箱 cell's edit button: the address list editor for the contact on this row.
    Q_INVOKABLE void EditAddresses(int row);

    QString lastMessage() const { return m_lastMessage; }
    qint64 custId() const { return m_card.cust.custId; }
    QString cMode() const { return m_cMode; }
    QStringList calls() const { return m_calls.calls(); }
    Q_INVOKABLE void ClearCalls() { m_calls.clearCalls(); }
    // The follow-up and files tabs.
    mt::customers::TFollowUpPanel *TrackPanel() const { return m_track; }
    TCustomerFilesTab *FilesTab() const { return m_files; }
    // What the form holds now (fields and grid gathered).
    mt::customers::CardData CurrentCard();

protected:
    void FormCreate() override;
    void FormShow() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct CallLog : TCallRecorder
    {
        using TCallRecorder::record;
    };
    CallLog m_calls;
    template <class Fn>
    void Guarded(const char *where, Fn &&fn);
    void BuildUi();
    void LoadLookups();
    void LoadCard(qint64 id, bool newCustomer);
    void FillForm();
    void FillGrid();
    void GatherForm();
    void Warn(const QString &caption, const QString &text);
    void GroupingChanged();
    void SetColor(int color);
    void RefreshCustomerList();
    void SyncBands();

    mt::customers::CardData m_card;
    QString m_cMode;
    int m_custGroupID = 0;
    bool m_loaddata = false;
    bool m_isGetClientGroveList = false;
    bool m_loaded = false;
    QString m_lastMessage;

    QTabWidget *m_tabs = nullptr;
    QLineEdit *m_name = nullptr, *m_no = nullptr, *m_country = nullptr, *m_url = nullptr, *m_tel = nullptr, *m_fax = nullptr;
    QComboBox *m_type = nullptr, *m_grade = nullptr, *m_from = nullptr, *m_frequent = nullptr;
    QPlainTextEdit *m_address = nullptr, *m_memo = nullptr;
    QTableView *m_grid = nullptr;
    QStandardItemModel *m_model = nullptr;
    QLabel *m_band1 = nullptr, *m_band2 = nullptr;
    QMetaObject::Connection m_bandSync;
    QPushButton *m_color = nullptr, *m_save = nullptr, *m_cancel = nullptr;
    mt::customers::TFollowUpPanel *m_track = nullptr;
    TCustomerFilesTab *m_files = nullptr;
    int m_custColor = 0;
};

class TFClientCardEx : public TFClientCard
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFClientCardEx(QWidget *parent = nullptr);

protected:
    void FormShow() override;
};
