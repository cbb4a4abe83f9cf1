#pragma once
// What the decoder program tells the host through files in Temp/RecJson/:
// one node file per stored mail and two flags in Receive.ini (section "REC").
// Writers and the in-host reader share this code so name rules and locking agree.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace mt::notices {

inline const char *const kTreeCountKey = "TREECOUNT";
inline const char *const kTreeCountValue = "TreeCount";
inline const char *const kAddListKey = "ADDLIST";
inline const char *const kAddListValue = "AddList";

// Host-channel code asking the host to send a filed mail (text: its id), as the
// compose window does through IClsRegister.SendSavedMail.
inline constexpr int kSendMailCode = 301;

QString RecJsonDir();          // <program>Temp/RecJson (created when missing)
QString ReceiveIniPath();      // <program>Temp/RecJson/Receive.ini
// "yyyyMMddHHmmsszzz-XXXX-XXXXXXXXXXXX.json"
QString NodeFileName(); // in the order made, see NewJobFileName()

// Writes one node file (the node JSON as ASCII with \u escapes, then a line break);
// complete or not at all. Returns the path, "" on failure.
QString NewMailToNode(const QByteArray &nodeJson);

// Sets "REC"/key = value under the cross-process lock (the writer never clears).
bool SetReceiveFlag(const QString &key, const QString &value);
// Reads the flag and resets it to the empty text in one locked step; returns what was set.
QString TakeReceiveFlag(const QString &key);

// Node files waiting in Temp/RecJson, full paths in name order (case kept).
QStringList PendingNodeFiles();
// The same for Temp/RecJson and every folder below it, ordered by file name (the names
// begin with their creation time), then by path.
QStringList PendingNodeFilesWithSubfolders();

} // namespace mt::notices
