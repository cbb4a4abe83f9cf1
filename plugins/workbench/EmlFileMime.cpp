/*
 * GetEmlFileMime sets Folder only when the reading code returns a non-empty folder, so on failure
 * the caller's value stays. DelFilesMail reads a stored mail's account id, date folder and file
 * name into its public fields.
 */
#include "plugins/workbench/EmlFileMime.h"

#include "Public/reading/MessageFileDisplay.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

void TemlFileMime::GetEmlFileMime(const QString &FileName, int Mode, QString &Folder)
{
    const QString folder = mt::reading::MessageFileToDisplay(FileName, Mode);
    if (!folder.isEmpty())
        Folder = folder;
}

void TDelMailFile::DelFilesMail(const QString &MailID)
{
    try {
        bool ok = false;
        const qint64 id = TrimText(MailID).toLongLong(&ok);
        // A non-numeric or non-positive id returns at once and leaves the fields as the last call
        // set them.
        if (!ok || id <= 0)
            return;
        mt::db::Connection conn;
        // The table is picked by the id's last digit: MailID 1234 is read from mail4.
        const auto r = conn.exec(QStringLiteral("SELECT \"RecpopID\", \"FileDate\", \"FileGuid\" FROM mail%1 WHERE \"MailID\" = $1")
                                     .arg(id % 10),
                                 {id});
        // The fields change only when exactly one row matches.
        if (r.rowCount() == 1) {
            RecpopID = r.text(0, QStringLiteral("RecpopID"));
            FileDate = r.text(0, QStringLiteral("FileDate"));
            FileGuid = r.text(0, QStringLiteral("FileGuid"));
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TDelMailFile.DelFilesMail --") + QString::fromUtf8(e.what()));
    }
}
