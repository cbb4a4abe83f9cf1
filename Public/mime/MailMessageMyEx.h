#pragma once
// The message decoder: one raw message file -> header record, display page
// IEMailHtml.htm, the body's plain text and (receive mode) every image and attachment
// saved beside the message file under a new GUID.
//
// Use: create, set MailMode and MailGuid, LoadMessage once, read the values, destroy.
// One object per thread. Receive mode works in memory and writes only the parts and the
// page into the mail's folder; display mode works in Temp/display/<GUID>/.
#include "Public/mime/MailMessage.h"
#include "Public/mime/Untangle.h"

#include <QString>
#include <QStringList>

// Decoded header values, all text.
struct EMailHeader
{
    QString Subjectw;       // raw Subject bytes read in the header charset
    QString Subject;        // RFC 2047 decoded, raw bytes in the header charset
    QString From;
    QString cc;
    QString Bcc;
    QString Tos;
    QString ReplyTo;
    QString Priority;       // "0" low, "1" normal, "2" high
    QString Dates;          // "yyyy-MM-dd HH:mm:ss"
    QString CharSet;        // not filled
    QString ReadReceiptTo;  // Disposition-Notification-To
    QString DispPath;       // not filled
    QString MailSize;       // size of the message file in bytes
};

enum class DecodeMode { MRec, MDisp };

class TclMailMessageMyEx : public TclMailMessage
{
public:
    TclMailMessageMyEx();
    ~TclMailMessageMyEx() override;

    // Decodes the file; errors end up in the monthly log, never as exceptions.
    void LoadMessage(const QString &fileName);

    QString MailGuid() const { return FGuid; }
    void SetMailGuid(const QString &guid) { if (guid != FGuid) FGuid = guid; }
    QString MailNotAttaGuid() const { return FNotAttaMail; }
    void SetMailNotAttaGuid(const QString &v) { FNotAttaMail = v; }
    DecodeMode MailMode() const { return FDecodeMode; }
    void SetMailMode(DecodeMode m) { FDecodeMode = m; }
    // The message-file build: receive mode works in Temp/display/<MailGuid>/ as display
    // mode does; each part is written under its cleaned name into img/ (parts with a
    // content id) or atta/, unnamed parts are "Brinmoor<n>", and the page is that
    // folder's IEMailHtml.htm. Set before LoadMessage.
    void SetDisplayFolderBuild(bool on) { m_folderBuild = on; }
    bool DisplayFolderBuild() const { return m_folderBuild; }
    // Full path a part was saved to by the message-file build ("" otherwise).
    static QString FolderBuildPartPath(const QString &displayFolder, const MailAttachment &part);
    // Plain text of the body with every kind of white space removed.
    QString HtmlText() const;
    // File name (in the mail's folder) of the saved display page; "" when none.
    QString HtmlGuid() const { return FHtmlGuid; }

    // Which branch produced IEMailHtml.htm: "html", "text", "message" or "none".
    QString PageSource() const { return m_pageSource; }
    // Full path of the display page ("" before LoadMessage): in receive mode the page
    // saved in the mail's folder, in display mode IEMailHtml.htm in the display folder.
    QString PagePath() const { return m_pagePath; }
    // Working folder of this decode: the display folder; "" in receive mode, which
    // keeps its working files in memory.
    QString WorkDir() const { return m_workDir; }
    const QList<MailPartInfo> &Parts() const { return m_parts; }

    // Fields in the order the rest of the system knows them.
    int AttaFileIndex = 0;
    QString MialFilePath;
    QString sHtmlCharSet, sTextCharSet;
    QString HtmlCharSet, TextCharSet;
    QString clHtmlCharSet, clTextCharSet;
    QString MRecTempPath;   // stays "": receive mode has no scratch folder
    QStringList HtmlToText;
    EMailHeader ph;
    QStringList Headerls;
    QString isAtta = QStringLiteral("0");
    QString DispHtmlPath;

    // The receive-mode save handler (public so tests can drive name rules directly):
    // picks the safe name, writes the part into the folder of the message file under a
    // new GUID and composes "name"*"guid".
    bool SaveAttachment(MailAttachment &part, const MailPartContent &content);
    bool SaveAttachment(MailAttachment &part, const QByteArray &bytes);
    // Name rules of the save handler alone (no file written).
    QString SafePartName(const MailAttachment &part);

private:
    QString DecodeMailFile(const QString &file);
    bool SaveFolderBuildPart(MailAttachment &part, const MailPartContent &content);

    QString FGuid;
    QString FNotAttaMail;
    QString FHtmlGuid;
    DecodeMode FDecodeMode = DecodeMode::MRec;
    QString m_pageSource;
    QString m_pagePath;
    QString m_pageText;
    QByteArray m_pageBytes;   // receive mode: the page as it is saved
    QString m_plainBody, m_plainLabel;  // what a plain-text page was built from
    bool m_pageIsPlain = false;
    bool m_havePage = false;
    bool m_folderBuild = false;
    QString m_workDir;
    QString m_headerCharset;
    bool m_bodyCharsetDeclared = false;  // a body part chosen for the page names its charset
    QList<MailPartInfo> m_parts;
    clMail m_body{};   // body record: own in receive mode, a copy of the library's in display mode
    QByteArray m_bodyTextCharset, m_bodyHtmlCharset;  // storage behind m_body's pointers
};
