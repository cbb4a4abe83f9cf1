#pragma once
// Process-wide globals of the runtime library (one definition each, in Common).
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <vector>

class QWidget;
struct QMetaObject;

// Path of the language file; empty until the start-up code sets it.
extern QString LanguagesInIPath;

// ---- Forms registered with the host (filled by the host, read by the modules) ----
// Registration record per registration index.
struct TFormRegistration
{
    QString name;
    const QMetaObject *formClass = nullptr; // creatable with Q_INVOKABLE Class(QWidget *parent)
};
// The live form per registration index; an entry empties itself when its form is freed.
extern std::vector<QPointer<QObject>> FCurrFrom;
extern std::vector<TFormRegistration> obj;

// Tag (window kind: 100 reading, 200 compose, 300 group compose, variant of docked
// forms) and Hint (the mail id a window shows) of a form, kept as properties "Tag" and
// "Hint" of the object.
int FormTag(const QObject *form);
void SetFormTag(QObject *form, int tag);
QString FormHint(const QObject *form);
void SetFormHint(QObject *form, const QString &hint);

// ---- Module state ---------------------------------------------------------------------
extern std::atomic<int> CurrModulesID;     // registration index of the page in the customer view
extern QString regGuid;                    // "cid" of the tracking image
extern QPointer<QWidget> vMList, vCList, vCurrList;    // mail list of the mail view, customer view, active one
extern QPointer<QWidget> vMBox, vCustBox, vCurrBox;    // folder tree of the mail view, customer view, active one
extern QPointer<QWidget> vCurrClientGrove;             // customer tree
extern std::atomic<int> MailPageIndex;     // 0 mail view, else customer view
extern std::atomic<int> PageIndex;         // 0 classification refreshes the mail view's list
extern std::atomic<int> CurrMailBoxPoPID;  // account of the focused tree node, 0 none
extern std::atomic<int> isBoxTree_Draft_sent; // 1 while the focused box is drafts or sent
extern std::atomic<bool> loadLetterRoll;   // a list load runs
extern std::atomic<bool> CurrListUpdate;   // a list control is being filled
extern std::atomic<bool> ListIsQuery;      // the list shows a search result
// Main thread only.
extern QString CurrHtml;                   // page source of the mail in the reading pane
extern QString CurrMailID;                 // id of that mail
extern std::atomic<bool> isDisplayex;      // the page source was fetched for printing
extern QStringList MailForwardToAttaPath;  // files the next compose window attaches
extern std::atomic<int> CurrCustCount, CurrClientRollCount; // contact counts that skip reloads
extern QString ClientGroveTag1CustId, ClientGroveTag10CustId; // customer handed on by the customer tree
