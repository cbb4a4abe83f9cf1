#pragma once
// HTML resources kept as MIME files: signatures (Storage/<account>/Signed/<32 hex>) and
// mail templates (Storage/MailTemplate/<GUID>). One message each, text/html in UTF-8 and
// base64, every local picture the body shows as a related part referenced by "cid:".
// Built with the message builder of composed mail, read back with the message model.
//
// Also the picture rule every composed or stored body follows: only pictures the program
// made itself are embedded, never an arbitrary local file an HTML text names.
#include "Public/compose/MimeBuilder.h"

#include <QList>
#include <QString>

namespace mt::compose {

// Every src="..." value of the HTML that names a picture file the mail may carry:
// a local file (absolute path or file: URL) under the program's Temp/Img/, Temp/Edit/ or
// a reading/signature cache's picture folder Temp/display/<guid>/Img/, whose bytes are a
// picture. Remote URLs and every other local file are left alone. First occurrence wins.
struct FoundPicture { QString srcText; QString filePath; };
QList<FoundPicture> GetImageList(const QString &html);

// Writes html as UTF-8 (with a byte-order mark) to Temp/Edit/<32 hex>/temp.html, the
// working file an editor loads; the path, "" on failure.
QString NewEditFile(const QString &html);

// The inner markup of the document's body; the text itself when it has no body element.
QString BodyOfDocument(const QString &html);

// ---- Resource files -------------------------------------------------------------------

// The resource message of an HTML body with its pictures (GetImageList).
MimeBuilt BuildHtmlResource(const QString &html);
// Builds and writes it to path, replacing the file whole only once the new one is on disk.
bool WriteHtmlResource(const QString &path, const QString &html, QString *error = nullptr);

// Decodes a resource file into folder (with a trailing '/'): the folder is emptied and
// made anew, parts with a content id go to Img/, the others to Atta/ (each under its safe
// name), and the HTML part, its "cid:" references pointing at the Img/ files, is written
// as qm.html (UTF-8 with a byte-order mark). The path of qm.html; "" when the file has no
// HTML part or cannot be read (error says why).
QString DecodeHtmlResource(const QString &file, const QString &folder, QString *error = nullptr);

// The part-name rule of the decoded folder: NUL, \ / : * ? " < > | become "_", one
// trailing blank or full stop is dropped ("_" when nothing is left), tabs become blanks.
QString ResourcePartName(const QString &name);

// ---- Signatures and templates -------------------------------------------------------------

// A signature file name: exactly 32 hexadecimal digits.
bool IsSignatureGuid(const QString &fileGuid);
// A template file name: a GUID without braces, 8-4-4-4-12 hexadecimal digits.
bool IsTemplateGuid(const QString &mtGuid);
// A new signature file name (32 lower-case hexadecimal digits).
QString NewSignatureGuid();

// Storage/<account>/Signed/<fileGuid>; "" unless the account is a positive integer and
// the name a signature file name.
QString SignatureFilePath(const QString &popId, const QString &fileGuid);
// Storage/MailTemplate/<mtGuid>; "" unless the name is a template file name.
QString TemplateFilePath(const QString &mtGuid);

// The signature decoded into Temp/display/<fileGuid>/: the qm.html path, or "" when the
// names are not what a signature row holds, the file is missing or not a regular file, or
// the decode failed. error tells why (empty when the file simply does not exist).
QString SignatureHtmlFile(const QString &popId, const QString &fileGuid, QString *error = nullptr);
// The same for a stored template (Temp/display/<mtGuid>/).
QString TemplateHtmlFile(const QString &mtGuid, QString *error = nullptr);

// Body markup of a decoded qm.html (the byte-order mark dropped); "" when it is missing.
QString ReadResourceBody(const QString &qmHtmlPath);

} // namespace mt::compose
