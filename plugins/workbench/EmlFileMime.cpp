#include "plugins/workbench/EmlFileMime.h"

#include "Public/mime/MailMessageMyEx.h"
#include "Public/reading/DisplayCache.h"
#include "Public/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/System.h"

#include <QFileInfo>

using namespace mt::reading;

void TemlFileMime::GetEmlFileMime(const QString &FileName, int Mode, QString &Folder)
{
    const QString root = DisplayRoot();
    const QString guid = GuidNoBraces();
    if (FileName.isEmpty() || !QFileInfo(FileName).isFile())
        return;
    const QString work = root + guid + QLatin1Char('/');
    try {
        TclMailMessageMyEx dec;
        dec.SetMailGuid(guid);
        dec.SetMailMode(Mode == 0 ? DecodeMode::MRec : DecodeMode::MDisp);
        dec.SetDisplayFolderBuild(true);
        dec.LoadMessage(FileName);
        mt::makeOwnerOnlyDir(work);

        const QString pagePath = work + QStringLiteral("IEMailHtml.htm");
        PageText page = ReadPage(pagePath);
        QString body = page.text;

        ordered_json js;
        js["date"] = dec.ph.Dates.toStdString();
        js["from"] = ordered_json{{"mail", FirstFullAddress(dec.ph.From).toStdString()}};
        js["html"] = FileUrl(pagePath).toStdString();
        js["subject"] = dec.ph.Subject.toStdString();
        const auto addList = [&](const char *key, const QString &text) {
            ordered_json arr = AddressArray(text);
            if (!arr.empty())
                js[key] = std::move(arr);
        };
        addList("to", dec.ph.Tos);
        addList("cc", dec.ph.cc);
        addList("bcc", dec.ph.Bcc);

        ordered_json atta = ordered_json::array();
        const auto walk = [&](const QList<MailAttachment> &parts) {
            for (const MailAttachment &p : parts) {
                if (TrimText(p.fileName).isEmpty() || mt::mime::splitStarFields(p.fileName).size() < 2)
                    continue;
                const QString path = TclMailMessageMyEx::FolderBuildPartPath(work, p);
                if (path.isEmpty())
                    continue;
                const QString cid = TrimText(p.contentId);
                bool found = false;
                if (!cid.isEmpty())
                    body = ReplaceContentId(body, QStringLiteral("cid:") + cid, FileUrl(path), &found);
                if (found)
                    continue;
                ordered_json e;
                e["icon"] = path.toStdString();
                e["id"] = (QStringLiteral("TEMP-") + path).toStdString();
                e["name"] = p.name.toStdString();
                e["size"] = SizeToStr(QFileInfo(path).size()).toStdString();
                atta.push_back(std::move(e));
            }
        };
        walk(dec.Images());
        walk(dec.Attachments());
        if (!atta.empty())
            js["attachment"] = std::move(atta);
        mt::writeFileAtomic(work + QStringLiteral("mail.Json"), MailJsonBytes(js), nullptr, mt::Durability::Volatile);
        if (page.ok)
            mt::writeFileAtomic(pagePath, EncodePage(body, page.charset), nullptr, mt::Durability::Volatile);
        Folder = root + guid;
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TemlFileMime.GetEmlFileMime -") + QString::fromUtf8(e.what()));
    }
}

void TDelMailFile::DelFilesMail(const QString &MailID)
{
    try {
        bool ok = false;
        const qint64 id = TrimText(MailID).toLongLong(&ok);
        if (!ok || id <= 0)
            return;
        mt::db::Connection conn;
        const auto r = conn.exec(QStringLiteral("SELECT \"RecpopID\", \"FileDate\", \"FileGuid\" FROM mail%1 WHERE \"MailID\" = $1")
                                     .arg(id % 10),
                                 {id});
        if (r.rowCount() == 1) {
            RecpopID = r.text(0, QStringLiteral("RecpopID"));
            FileDate = r.text(0, QStringLiteral("FileDate"));
            FileGuid = r.text(0, QStringLiteral("FileGuid"));
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TDelMailFile.DelFilesMail --") + QString::fromUtf8(e.what()));
    }
}
