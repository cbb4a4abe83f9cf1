#pragma once
// Saving a composed mail: the message is built, written into the message store under
// Storage/<account>/Mails/<MDD>/<32 hex> and filed as a draft through the filing service.
// One compose window keeps one DraftState, so that its saves replace one file and one mail.
#include "Public/compose/MimeResource.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

struct Mailrecv;

namespace mt::compose {

struct ComposedMail {
    int tag = 200;                  // 200 compose window, 300 group window (master copy)
    quint8 mode = 0;                // Mnew 0, MReply 1, MReplyAll 2, MDraft 3, MForward 4, MtowEdit 5
    int senderId = -1;              // the "Send" item's Tag (emailuser.Userid), -1 none
    QString fromCaption;            // "Name<addr>" or the bare address
    QString to, cc, bcc, subject;
    QString html;                   // the editor's source
    QStringList attachments;        // full paths, list order
    int priority = 1;               // 2 high, 1 normal, 0 low
    bool readReceipt = false, tracking = false;
    QString references;
};

struct DraftState {                 // one per compose window
    QString filePath; bool isnotSave = false; bool isIdOk = false;
    QString dataMGuid;              // source mail id on entry ("-1" for a new mail); the draft's id after a save
    QString reMailId;               // replied mail (modes 1, 2)
    QString imageGuid;              // tracking GUID of the last save
};

enum class AttachmentProblem { Missing, CopyFailed };
// Asked on the caller's thread; true: leave the attachment out, false: abandon the save.
using AskSkipAttachment = std::function<bool(AttachmentProblem, const QString &path)>;

struct SaveResult { enum Kind { Saved, Abandoned, Failed } kind = Failed; QString error; };

// Builds, writes and files the mail (the "保存" button; forSend for the save of a send,
// which adds the tracking block when tracking is on). Saved means filed: state.dataMGuid
// then holds the mail's id (> 0), the only id a send may hand over. Failed and Abandoned
// leave state as it was. Main thread: the filing service is found among the live forms
// (unless SetDraftFiling gave another) and runs in the calling thread.
SaveResult SaveComposedMail(const ComposedMail &mail, DraftState &state, bool forSend, const AskSkipAttachment &ask);

// The References text for a reply (draftFlag false) or a draft/edit-as-new (true) of the
// mail currMailId, one id per line, every line but the last ending with ",".
QString GetReferences(const QString &currMailId, bool draftFlag);

// ---- Parts of the save that callers and tests use on their own -----------------------

// "Mdd" of the date: 7 December gives 1207, 5 March 305.
QString MailDateFolder(const QDate &date);

// Storage/<account>/Mails/<MDD>/<32 upper-case hex> of the program folder.
QString NewSaveMailPath(int senderId);

// True when sent mail can carry a tracking image: the installation has its registration
// id and a tracking host is set.
bool TrackingConfigured();
// The tracking image's URL; the host comes from Option/Tracking.ini [Tracking] Host.
QString TrackingImageUrl(const QString &regGuid, const QString &trackingGuid, const QString &listGuid = {});
// "<div><img src=URL border="0"></div>" CRLF "</body>"; replaces every "</body>".
QString TrackingBlock(const QString &url);

// How the mail is filed: the filing service's UnwrapDec. By default the host's live
// "unwrap" form; tests and benches hand in the service core they run.
using FileMailFn = std::function<bool(const QString &filePath, Mailrecv &recv, QString &mailId,
                                      const QString &sDate, const QString &uid, const QString &fGuid)>;
void SetDraftFiling(FileMailFn fn);
// Files one stored message through the service chosen above; false (and error) when it
// was not filed. Main thread.
bool FileStoredMail(const QString &filePath, Mailrecv &recv, QString &mailId, const QString &sDate,
                    const QString &uid, const QString &fGuid, QString *error = nullptr);

// The sender's trimmed "reemailadds" when exactly one account row has it; "" otherwise.
QString Getremailadds(int senderId);

// Copies of a mail's attachments in a working folder of their own, removed with the object.
struct AttachmentCopies
{
    QString workDir;
    QStringList copies;
    AttachmentCopies() = default;
    AttachmentCopies(const AttachmentCopies &) = delete;
    AttachmentCopies &operator=(const AttachmentCopies &) = delete;
    ~AttachmentCopies();
};
// Copies the attachment files in list order (a path listed twice once); a missing or
// unreadable file asks; false when the user abandoned at a question.
bool CopyAttachments(const QStringList &paths, const AskSkipAttachment &ask, AttachmentCopies &out);

} // namespace mt::compose
