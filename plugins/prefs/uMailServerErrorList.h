#pragma once
// The error list of the add-mailbox wizard: the text of the failed login check, and a
// button that searches the web for it (without the server labels) in the default browser.
#include <QDialog>
#include <QUrl>

class QPlainTextEdit;
class QPushButton;

class TFMailServerErrorList : public QDialog
{
    Q_OBJECT
public:
    explicit TFMailServerErrorList(QWidget *parent = nullptr);
    void SetText(const QString &text);

    // The search page for text: the labels "POP错误 -- ", "Imap错误 -- " and "Smtp错误 -- "
    // removed (any case), the rest as the query key "wd" of the search site's path "/s".
    static QUrl SearchUrl(const QString &text);

    QPlainTextEdit *Memo1 = nullptr;
    QPushButton *BtnSearch = nullptr;
    QPushButton *BtnOK = nullptr;

private:
    static QString Text(int key, const char *def);
};
