/*
 * Decodes a message file into a new folder under the display root, named by a fresh GUID, then
 * writes mail.Json and rewrites the page there so it can be shown like a stored mail's cache. The
 * page and part files are read from that folder after the decoder, given the same GUID and the
 * folder-build flag, has loaded the file. Content-id references in the page are swapped for the
 * parts' file URLs, and parts not referenced that way are listed as attachments. Any exception is
 * logged and gives "".
 */
#include "Public/reading/MessageFileDisplay.h"

#include "Public/mime/MailMessageMyEx.h"
#include "Public/reading/DisplayCache.h"
#include "Public/core/uQvunit.h"
#include "platform/win/System.h"

#include <QFileInfo>

namespace mt::reading {

QString MessageFileToDisplay(const QString &FileName, int Mode)
{
    const QString root = DisplayRoot();
    // The GUID is drawn before the file check, but a missing file returns "" before this code
    // makes any folder.
    const QString guid = GuidNoBraces();
    if (FileName.isEmpty() || !QFileInfo(FileName).isFile())
        return {};
    const QString work = root + guid + QLatin1Char('/');
    try {
        TclMailMessageMyEx dec;
        dec.SetMailGuid(guid);
        // Mode 0 selects receive mode; every other value, negatives included, selects display
        // mode.
        dec.SetMailMode(Mode == 0 ? DecodeMode::MRec : DecodeMode::MDisp);
        dec.SetDisplayFolderBuild(true);
        dec.LoadMessage(FileName);
        mt::makeOwnerOnlyDir(work);

        const QString pagePath = work + QStringLiteral("IEMailHtml.htm");
        // When the page cannot be read, page.ok is false: body is empty and the page is not
        // rewritten, but mail.Json is still written.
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
                // A part with a blank file name, or one that splits into fewer than two star
                // fields, gets neither a link nor an attachment entry; an empty part path below
                // skips it too.
                if (TrimText(p.fileName).isEmpty() || mt::mime::splitStarFields(p.fileName).size() < 2)
                    continue;
                const QString path = TclMailMessageMyEx::FolderBuildPartPath(work, p);
                if (path.isEmpty())
                    continue;
                const QString cid = TrimText(p.contentId);
                bool found = false;
                if (!cid.isEmpty())
                    body = ReplaceContentId(body, QStringLiteral("cid:") + cid, FileUrl(path), &found);
                // A part whose content id occurs in the body is shown inline through its file URL
                // and left out of the list: a body holding cid:img1 and a part with content id
                // img1 gives a replaced reference and no entry.
                if (found)
                    continue;
                ordered_json e;
                e["icon"] = path.toStdString();
                // The id is TEMP- plus the part's full path rather than the <MailID>-<AttaID> form
                // of stored mails.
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
        // Written back in the charset it was read with, so the charset its first line names still
        // holds.
        if (page.ok)
            mt::writeFileAtomic(pagePath, EncodePage(body, page.charset), nullptr, mt::Durability::Volatile);
        // Returned without the trailing slash that work has.
        return root + guid;
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TemlFileMime.GetEmlFileMime -") + QString::fromUtf8(e.what()));
    }
    return {};
}

} // namespace mt::reading
