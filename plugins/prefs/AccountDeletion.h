#pragma once
// Deleting an account with everything it owns: its mail in the ten shards and the tables
// that hang on them, its folders, signatures, rules, work-list and scheduler rows, its
// enterprise address book when it was the last account of its domain, and its folder
// Storage/<Userid>/. The account is first marked deleted in a commit of its own, so every
// other module stops using it at once; the rows then go in one transaction, so a failure
// leaves them all in place (with the mark) and a second deletion finishes the job.
#include <QString>
#include <functional>

namespace mt::prefs {

// Mail that the deletion touches although the user sees it elsewhere, counted beforehand.
struct CrossedMail
{
    qint64 receivedShownElsewhere = 0;  // received by the account, now under another account
    qint64 movedInFromOthers = 0;       // received by another account, moved into this one
};
// Throws mt::db::DbError.
CrossedMail CountCrossedMail(qint64 userid);

// Status 1 and IsUse 1 in a commit of its own. Throws mt::db::DbError.
void MarkAccountDeleted(qint64 userid);

// When the account is the last of its mail domain and Storage/TarvoEa/Ea.ini exists: the
// domain's stamp becomes 32 "0" and its address-book file goes. Failures are logged.
void ResetEnterpriseBook(qint64 userid, const QString &address);

// (steps done, steps in all) after every step; called in the deleting thread.
using DeletionProgress = std::function<void(int done, int total)>;

// Every row of the account and of the mail it received, and the account row itself, in
// one transaction. Throws mt::db::DbError after rolling back.
void DeleteAccountRows(qint64 userid, const DeletionProgress &progress = {});

// Removes <programDir>Storage/<userid>/ only when userid is positive and that path is a
// real folder directly inside Storage/ (not a link, never Storage/ itself). True when the
// folder is gone or was never there; false (with why) when it was refused or not all of
// it could be removed. Links inside are removed as links, never followed.
bool RemoveAccountFolder(const QString &programDir, qint64 userid, const DeletionProgress &progress = {},
                         QString *why = nullptr);

// Everything after the mark: waits for every reception of the account to let go (raises
// when one still runs after receptionWaitMs: nothing is deleted then), the address book, the
// rows (raises after rolling back, the folder then stays), and the folder (a refusal is
// logged). Progress covers rows and files.
void DeleteMarkedAccount(qint64 userid, const QString &address, const QString &programDir,
                         const DeletionProgress &progress = {}, int receptionWaitMs = 60000);

} // namespace mt::prefs
