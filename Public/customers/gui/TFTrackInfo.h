#pragma once
// The follow-up dialog ("商机跟进"): one custtrack record, new (Status 1, CustId = the
// customer) or edited (Status 2, CustId = the record's trackid). "确定" stores it at once;
// a store the database refuses keeps the dialog open with every edit.
#include "Public/customers/FollowUps.h"

#include <QDialog>
#include <functional>

class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TFTrackInfo : public QDialog
{
    Q_OBJECT
public:
    explicit TFTrackInfo(QWidget *parent = nullptr);

    // 1 new record, 2 edit one.
    int Status = 1;
    // The customer for a new record, the record's trackid for an edit.
    qint64 CustId = 0;

    // Reads the record (or makes the new one) and fills the controls; throws on failure.
    void Load();
    // "确定": stores the record; true when stored (the dialog then closes with OK).
    bool Apply();
    // What the controls hold now.
    mt::customers::TrackRecord Record();

    // Opens the dialog modally for a new record or an edit; true when a record was stored.
    static bool Run(QWidget *parent, int status, qint64 id, const QString &caption);

    // The clock for the new record's creation time (tests fix it).
    static void SetClock(std::function<QDateTime()> clock);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildUi();
    void FillLookups();
    void Show(const mt::customers::TrackRecord &rec);

    mt::customers::TrackRecord m_rec;
    bool m_loaded = false;
    QPlainTextEdit *m_situation = nullptr, *m_remarks = nullptr;
    QComboBox *m_contact = nullptr, *m_tools = nullptr, *m_stage = nullptr, *m_label = nullptr;
    QLineEdit *m_memo = nullptr, *m_created = nullptr;
    QDateTimeEdit *m_remindDate = nullptr;
    QPushButton *m_ok = nullptr, *m_cancel = nullptr;
};
