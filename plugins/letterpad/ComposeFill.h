#pragma once
// What the compose window fills itself with, without widgets: sender accounts, default
// Cc/Bcc, signatures, the header fields and body of each mode, the quote header and the
// attachments carried over from a stored mail. Every routine reads the database through
// bound parameters; shard tables are chosen only from a validated mail id.
#include "Public/compose/MimeResource.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace mt::compose {

// Modes of setMailMode.
enum : quint8 { Mnew = 0, MReply = 1, MReplyAll = 2, MDraft = 3, MForward = 4, MtowEdit = 5 };

// The text of key in section "2006" of the language file, def when missing.
QString LetterPadText(int key, const QString &def);

// The body font of new text.
struct BodyFont
{
    QString name = QStringLiteral("Comic Sans MS");
    QString size = QStringLiteral("10pt");
    // With a '#': the bare digits would make the style invalid CSS.
    QString color = QStringLiteral("#000000");
};

// "#rrggbb" (lower case) of a stored colour value (red in the low byte).
QString ColorToHtmlColor(qint64 color);

// ---- Sender accounts --------------------------------------------------------------------------
struct SenderItem
{
    int userId = -1;
    QString caption;   // Sendname<EmailAddr>, or the bare address
};
struct SendBox
{
    QList<SenderItem> items;   // accounts in SortID order
    int chosen = -1;           // index of the chosen item, -1 when there is none
    BodyFont font;
    QString caption() const;   // "未设置邮箱" without accounts
    int tag() const;           // the chosen account id, -1 without accounts
};
// The account of the focused node of the mail tree, "" when there is none.
QString CurrentTreeAccount();
SendBox GetSendBox(const QString &currentAccount);

struct DefaultCopies
{
    QString cc, bcc;
};
DefaultCopies GetSetccBcc(int accountId);

// ---- Signatures ---------------------------------------------------------------------------------
struct SignatureItem
{
    int sid = 0;
    QString name;
};
// The signature menu of an account, in sid order.
QList<SignatureItem> GetSignedBtn(int accountId);
// Put in front of every signature the window inserts.
QString SignatureSeparator();
// Separator + the signature's HTML through the signature service; "" when the row, the
// service or its file is missing.
QString SignatureHtml(int sid);
// The default signature of an account for a mode ("" for modes 3 and 5).
QString DefaultSignature(int accountId, quint8 mode);

// ---- Templates ------------------------------------------------------------------------------------
struct TemplateItem
{
    QString name, guid;
};
// The stored mail templates in the order they were made.
QList<TemplateItem> GetTemplates();
// The body of a stored template, its pictures pointing at the decoded files; "" when the
// template is missing.
QString TemplateBody(const QString &mtGuid);

// ---- Header fields and body ---------------------------------------------------------------------
// Header data of a stored mail (Gettitle's database part).
struct Emailtitle
{
    QString FromMail, ToMail, CC, BCC, MSubject;
    bool IsOK = false;
};
Emailtitle GetmDB(const QString &mailId);

struct TitleFields
{
    QString to, cc, subject;
    bool set = false;   // false: the mode leaves the fields alone
};
// The fields of a mode from the source mail; senderCaption gives the own address.
TitleFields Gettitle(quint8 mode, const Emailtitle &source, const QString &senderCaption);

// The quote header of a mail, "" when the id is empty or the mail is missing.
QString GetMailtitle(const QString &mailId);

// One body line: a blank and a DIV in the body font holding text.
QString BodyLine(const BodyFont &font, const QString &text = QStringLiteral("&nbsp;"));
// The document the editor starts with.
QString ComposeBody(quint8 mode, const BodyFont &font, const QString &fastText, const QString &signature,
                    const QString &quoteHeader, const QString &currHtml);


// Copies the attachments of a stored mail into Temp/Edit/<FileGuid>/ and returns the
// files of that folder (sorted), ready to be added to the attachment list.
QStringList CopyAtta(const QString &mailId);

// Files that the next new compose window attaches; the list is emptied.
QStringList TakeForwardAttachments();

} // namespace mt::compose
