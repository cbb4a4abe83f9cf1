#pragma once
// The shared helper unit: program folders, the monthly log, INI access and language
// texts, GUID texts, file-name, address and size helpers, accounts, processes.
// Folder results end with '/' unless stated; folders are created owner-only.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// ---- Folders -------------------------------------------------------------
// The folder of the running executable, with a trailing '/'.
QString GetExePath();
// Tests point the program folder elsewhere (empty text restores the default).
void SetExePathForTesting(const QString &dir);
QString GetLogPath();               // <program>log/, created when missing
QString GetTempDir();               // <program>Temp/, created when missing
QString AttaPathTemp();             // <program>Temp/display/; "" on error (logged)
QString GetStorageDir(const QString &name);  // <program>Storage/<name> (no trailing '/'), created
QString GetMailFilePath(const QString &account, const QString &folder, const QString &file);
QString GetOptionDir();             // <program>Option/, created when missing

// ---- Log -----------------------------------------------------------------
// Appends "yyyy-MM-dd HH:mm:ss" + two blanks + text to log/<yyyyMM>.log. Any thread,
// any process; one line is never torn. Errors are swallowed.
void wLog(const QString &text);
// Path of the current month's log file.
QString MonthlyLogPath();

// ---- Files and folders ---------------------------------------------------
void DirCreate(const QString &path);
void GrantEveryone(const QString &path);   // deliberately does nothing: folders stay owner-only
QString GetFileCharSet(const QString &file);
QStringList GetXmlFiles(const QString &folder);
qint64 DiskFreeMB(const QString &path);

// ---- INI files and language texts -----------------------------------------
QString ReadIniFile(const QString &file, const QString &section, const QString &key, const QString &def = {});
void WriteIniFile(const QString &file, const QString &section, const QString &key, const QString &value);
// The program's language file, <program>Languages/Language.ini (UTF-8; sections are the
// modules' codes, keys the caption numbers). Missing file: every caption keeps its default.
QString LanguageFilePath();
// Start-up of a program: points LanguagesInIPath at LanguageFilePath() unless it is set
// already. Call before any thread or form reads a caption.
void InitLanguagesInIPath();
// Caption from the language file (LanguagesInIPath), else the built-in default.
QString LangText(const QString &section, const QString &key, const QString &def);

// ---- GUID texts (upper case) -----------------------------------------------
QString NewGuid();        // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, 38 characters
QString NewGuidPlain();   // 32 hexadecimal digits
QString GuidNoBraces();   // 36 characters

// ---- Texts -----------------------------------------------------------------
QString ValidFileName(const QString &text, const QString &replacement);
QString NilToZero(const QString &text);
QString GetLastChar(const QString &text);
int LastSlashPos(const QString &text);
QString SizeToStr(qint64 bytes);
// The original's trim: strips characters <= U+0020 only (not U+00A0 or U+3000).
QString TrimText(const QString &text);
// Lower case used by the writers of search copies and by search alike.
QString LowerText(const QString &text);
// Substring test where an empty needle is never contained.
bool ContainsText(const QString &haystack, const QString &needle);

// ---- Dates -------------------------------------------------------------------
// "yyyy-MM-dd HH:mm:ss", always with the time.
QString DateTimeToText(const QDateTime &dt);
// Accepts "yyyy-MM-dd HH:mm:ss" and "yyyy-MM-dd"; invalid QDateTime otherwise.
QDateTime TextToDateTime(const QString &text);

// ---- Addresses ----------------------------------------------------------------
QString FirstEmail(const QString &list);
// Bare addresses compared exactly unless cs says to ignore case.
bool AddressListsIntersect(const QString &listA, const QString &listB, Qt::CaseSensitivity cs = Qt::CaseSensitive);
QString GetMailDomain(const QString &address);
QString GetHostIP(const QString &hostName);

// ---- Accounts --------------------------------------------------------------------
// "Ispop" of the account as text when exactly one row exists, else "".
QString GetMailUserIspop(qint64 accountId);

// ---- Processes -------------------------------------------------------------------
// Ends our own processes running exactly this executable; true when the last one ended.
bool KillTask(const QString &exePath);
