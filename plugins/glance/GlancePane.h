#pragma once
// The reading pane: the header of the shown mail (subject, addresses, date, attachments,
// memo, read-receipt bar, quick reply) above the mail's cached page.
#include "Public/gui/TFBasefrom.h"
#include "Public/reading/DisplayCache.h"
#include "Public/frame/uHotIntf.h"

#include <QHash>
#include <QPersistentModelIndex>
#include <QUrl>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class TMailView;

class TFGlance : public TFBasefrom, public IGlance
{
    Q_OBJECT
    Q_INTERFACES(IGlance)
    Q_PROPERTY(QString CurrWebPath MEMBER CurrWebPath)
    Q_PROPERTY(QString dispMailId MEMBER dispMailId)
public:
    Q_INVOKABLE explicit TFGlance(QWidget *parent = nullptr);
    ~TFGlance() override;

    // IGlance
    void GetDispMail(EMailDisp *p) override;
    void GetDispMail(const QModelIndex &Node) override;
    void GetDispMail(int DispMailID, bool ShowMenu) override;
    void WebNull() override;
    void SetWebDisp() override;
    void GetDisplayHtml() override;
    void SetMemo(const QString &Memo) override;
    void ShowEmailFile(const QString &FileName) override;
    void ShowDispExMenu(int Value) override;

    // Shows a mail from its display request.
    Q_INVOKABLE void GetDispMail(const QString &MJson);
    // Fills the header from <folder>/mail.Json and loads the folder's page.
    Q_INVOKABLE void GetDispJson(const QString &TempFloderPath);
    // Opens an attachment entry by its id ("<MailID>-<AttaID>" or "TEMP-<path>").
    Q_INVOKABLE void OpenAttachment(const QString &id);
    // The address menu for an entry's full text, popped up at pos.
    Q_INVOKABLE QMenu *ShowAddressMenu(const QString &value, const QPoint &pos);
    // The page's URL as last set by the pane.
    QUrl PageUrl() const;
    TMailView *View() const { return m_view; }

    QString dispMailId;
    QString CurrWebPath;
    QString CurrLetterRollValue;
    QString MouseUrl;
    QString Urls;
    qint64 ListCurrNode = 0;  // MailID of the list row shown (anchor of prior/next)

signals:
    // The page of the shown mail finished loading (ok = false for an error page).
    void mailPageLoaded(bool ok);

protected:
    void FormCreate() override;
    void resizeEvent(QResizeEvent *event) override;
    // A message file in a window of its own (a new one each time).
    void OpenMessageFileWindow(const QString &folder);
    void ShowMailFromRow(const QModelIndex &node);
    void SetFunctionMenuVisible(bool on);
    void SetQuickReplyIconVisible(bool on);
    void SetTrackingVisible(bool on);
    void SetSaveAllVisible(bool on);

private:
    struct AddressRow
    {
        QWidget *row = nullptr;
        QLabel *label = nullptr;
        QListWidget *list = nullptr;
    };
    AddressRow makeAddressRow(const QString &objectName, const QString &caption, QWidget *parent);
    void clearHeader();
    void addAddress(QListWidget *list, const QString &text, const QHash<QString, int> &contacts);
    // Fills the header and starts loading the page; false when the folder has no usable mail.Json.
    bool showDispJson(const QString &TempFloderPath);
    void sizeAddressRow(QListWidget *list);
    void loadPage(const QUrl &url, const QString &localPage);
    void openOutside(const QUrl &url);
    void openNewMailTo(const QString &address);
    void openFile(const QString &path);
    void sendReadReceipt();
    void quickSend(int tag);
    void saveSelectedAttachment();
    void saveAllAttachments();
    void pictureCommand(int command, const QUrl &source);
    void showMemo(const QString &memo);
    // The tracking view of the shown mail (tag 1 single, 2 group), modal.
    void showTracking();

    TMailView *m_view = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_quick = nullptr;
    QLabel *m_quickLabel = nullptr;
    QPlainTextEdit *m_quickText = nullptr;
    QToolButton *m_track = nullptr;
    QLabel *m_subject = nullptr;
    QToolButton *m_funcMenu = nullptr;
    QToolButton *m_quickIcon = nullptr;
    QLabel *m_date = nullptr;
    AddressRow m_from, m_to, m_cc, m_bcc;
    QWidget *m_attaRow = nullptr;
    QLabel *m_attaLabel = nullptr;
    QListWidget *m_atta = nullptr;
    QMenu *m_attaMenu = nullptr;
    QAction *m_saveAll = nullptr;
    QWidget *m_memoRow = nullptr;
    QLabel *m_memo = nullptr;
    QWidget *m_receipt = nullptr;
    QPushButton *m_receiptButton = nullptr;
    QString m_receiptJson;
    QString m_trackGuid;
    int m_trackTag = 0;
    QString m_pagePath;   // local page shown; the source of GetDisplayHtml
    quint64 m_generation = 0;
    bool m_saveAllAllowed = true;
    QString s107, s109, s110, s111;
};
