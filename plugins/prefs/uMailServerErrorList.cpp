/*
 * Shows the text of a failed account check in a read-only box. OK closes the dialog, and the
 * search button opens the default browser on SearchUrl of the box's current text. The caller fills
 * the box with SetText before exec.
 */
#include "plugins/prefs/uMailServerErrorList.h"

#include "Public/core/LogGuard.h"
#include "Public/gui/TFBasefrom.h"
#include "Public/core/uQvunit.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFMailServerErrorList::TFMailServerErrorList(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFMailServerErrorList"));
    setFont(TFBasefrom::FormFont());
    setWindowTitle(Text(400, "邮箱设置错误"));
    auto *lay = new QVBoxLayout(this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    lay->addWidget(Memo1);
    auto *buttons = new QHBoxLayout;
    BtnSearch = new QPushButton(Text(401, "在网上搜索此错误"), this);
    BtnSearch->setObjectName(QStringLiteral("BtnSearch"));
    BtnSearch->setAutoDefault(false);
    BtnOK = new QPushButton(Text(402, "确定"), this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->setDefault(true);
    BtnOK->setMinimumWidth(88);
    buttons->addWidget(BtnSearch);
    buttons->addStretch(1);
    buttons->addWidget(BtnOK);
    lay->addLayout(buttons);
    connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
    // The URL is built from whatever the box holds at the moment of the click, and any exception
    // is handled by LogGuarded rather than reaching the event loop.
    connect(BtnSearch, &QPushButton::clicked, this, [this] {
        LogGuarded("TFMailServerErrorList", "BtnSearchClick", [this] { QDesktopServices::openUrl(SearchUrl(Memo1->toPlainText())); });
    });
    resize(520, 260);
}

// Strings come from language section "3003" by numeric key, and the built-in text is used when no
// translation is found.
QString TFMailServerErrorList::Text(int key, const char *def)
{
    return LangText(QStringLiteral("3003"), QString::number(key), QString::fromUtf8(def));
}

void TFMailServerErrorList::SetText(const QString &text)
{
    Memo1->setPlainText(text);
}

QUrl TFMailServerErrorList::SearchUrl(const QString &text)
{
    QString rest = text;
    // Each label is looked up through Text, so the prefix removed is the translated one. Every
    // occurrence is removed, ignoring case.
    for (const auto &[key, def] : {std::pair{628, "POP错误"}, std::pair{629, "Imap错误"}, std::pair{630, "Smtp错误"}})
        rest.replace(Text(key, def) + QStringLiteral(" -- "), QString(), Qt::CaseInsensitive);
    QString site = ReadIniFile(GetOptionDir() + QStringLiteral("Mail.ini"), QStringLiteral("AddMailbox"), QStringLiteral("SearchSite"));
    // A missing or blank SearchSite setting falls back to the built-in site, and the value is
    // trimmed before use.
    if (TrimText(site).isEmpty())
        site = QStringLiteral("https://www.baidu.com");
    QUrl url(TrimText(site));
    url.setPath(QStringLiteral("/s"));
    // The rest is percent-encoded before StrictMode, so characters such as & or = cannot split the
    // query. For example, "a&b c" becomes wd=a%26b%20c.
    url.setQuery(QStringLiteral("wd=") + QString::fromLatin1(QUrl::toPercentEncoding(rest)), QUrl::StrictMode);
    return url;
}
