/*
 * Defines the process-wide state the modules share. It also holds the accessors that keep a form's
 * window kind and its mail id as the dynamic properties "Tag" and "Hint" of the form object.
 */
#include "Public/core/Globals.h"

#include <QObject>
#include <QVariant>

QString LanguagesInIPath;

// Both vectors start empty and are indexed by registration index.
std::vector<QPointer<QObject>> FCurrFrom;
std::vector<TFormRegistration> obj;

int FormTag(const QObject *form)
{
    // A form that never got a Tag reads as 0, because an invalid QVariant converts to 0. A null
    // form also gives 0.
    return form ? form->property("Tag").toInt() : 0;
}

void SetFormTag(QObject *form, int tag)
{
    // A null form is ignored rather than dereferenced.
    if (form)
        form->setProperty("Tag", tag);
}

QString FormHint(const QObject *form)
{
    return form ? form->property("Hint").toString() : QString();
}

void SetFormHint(QObject *form, const QString &hint)
{
    if (form)
        form->setProperty("Hint", hint);
}

std::atomic<int> CurrModulesID{0};
QString regGuid;
QPointer<QWidget> vMList, vCList, vCurrList;
QPointer<QWidget> vMBox, vCustBox, vCurrBox;
QPointer<QWidget> vCurrClientGrove;
std::atomic<int> MailPageIndex{0};
std::atomic<int> PageIndex{0};
std::atomic<int> CurrMailBoxPoPID{0};
std::atomic<int> isBoxTree_Draft_sent{0};
std::atomic<bool> loadLetterRoll{false};
std::atomic<bool> CurrListUpdate{false};
std::atomic<bool> ListIsQuery{false};
QString CurrHtml;
QString CurrMailID;
std::atomic<bool> isDisplayex{false};
QStringList MailForwardToAttaPath;
std::atomic<int> CurrCustCount{0}, CurrClientRollCount{0};
QString ClientGroveTag1CustId, ClientGroveTag10CustId;
