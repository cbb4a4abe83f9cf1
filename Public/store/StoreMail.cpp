#include "Public/store/StoreMail.h"

#include "Public/mime/AddressList.h"
#include "Public/core/JsonFields.h"
#include "Public/mime/MailMessageMyEx.h"
#include "Public/store/Rules.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <array>
#include <optional>
#include <utility>

using mt::db::Connection;
using nlohmann::ordered_json;

namespace {

constexpr qint64 kInboxFolder = -5;
constexpr qint64 kDeletedFolder = -10;

// PostgreSQL text cannot hold U+0000; a NUL from a header word or a body must not
// reject the whole mail.
QString noNul(QString s)
{
    s.remove(QChar(0));
    return s;
}

QString str(const ordered_json &js, const char *key) { return noNul(mt::json::text(js, key)); }

qint64 num(const QString &text)
{
    qint64 v = 0;
    return mt::store::parseId(text, &v) ? v : 0;
}

qint64 num(const ordered_json &js, const char *key) { return num(mt::json::text(js, key)); }

QVariant trimmed(const QString &s) { return TrimText(noNul(s)); }
QVariant lowered(const QString &s) { return LowerText(TrimText(noNul(s))); }

QString displayNames(const QString &list)
{
    QStringList out;
    for (const MailAddress &a : ParseAddressList(list))
        out << (a.name.isEmpty() ? a.email : a.name);
    return out.join(QStringLiteral(", "));
}

QDateTime dateOr(const QString &text, const QDateTime &fallback)
{
    const QDateTime dt = TextToDateTime(text);
    return dt.isValid() ? dt : fallback;
}

// Inside a transaction: its commit does not wait for the disk.
const QString kNoFlushSql = QStringLiteral("SET LOCAL synchronous_commit TO off");

// First statement of every store transaction: fails (division by zero) when the account
// row is gone or marked deleted, and otherwise holds a key-share lock on the row until the
// commit (which no settings change waits for). Deleting an account marks it first, so every
// store that starts afterwards fails here; the deletion then locks the row for update,
// which waits for the stores already under way, so it sees every mail stored for the
// account, and none is stored for it afterwards.
const QString kAccountLiveSql =
    QStringLiteral("SELECT 1 / count(*)::int AS live FROM "
                   "(SELECT 1 FROM emailuser WHERE \"Userid\" = $1 AND \"Status\" <> 1 FOR KEY SHARE) AS a");

const QString kBlackListSql =
    QStringLiteral("SELECT count(*) AS ct FROM blacklist WHERE lblackname ILIKE $1 ESCAPE '\\'");

// The blacklist statement for a From list; false when there is no address to look up.
bool blackListStatement(const QString &from, mt::db::Statement &st)
{
    const QString address = TrimText(FirstEmail(from));
    if (address.isEmpty())
        return false;
    st = {kBlackListSql, {mt::db::escapeLike(address)}, true};
    return true;
}

bool blackListed(const mt::db::Result &r) { return r.rowCount() == 1 && r.toInt(0, QStringLiteral("ct")) > 0; }

void logBlackListError(const std::exception &e)
{
    wLog(QStringLiteral("TfunwrapEXE.GetBlackList -- ") + QString::fromUtf8(e.what()) + QStringLiteral(" -- ")
         + kBlackListSql);
}

// What the store needs of an account, read once: its type ("Ispop", "" unless exactly
// one row) and whether it is an active IMAP account.
const QString kAccountSql = QStringLiteral("SELECT \"Ispop\", \"Status\", \"IsUse\" FROM emailuser WHERE \"Userid\" = $1");

struct AccountInfo
{
    QString ispop;
    bool activeImap = false;
};

AccountInfo accountInfo(const mt::db::Result &r)
{
    AccountInfo a;
    if (r.rowCount() != 1)
        return a;
    a.ispop = r.text(0, QStringLiteral("Ispop"));
    a.activeImap = r.toInt(0, QStringLiteral("Status"), -1) == 0 && r.toInt(0, QStringLiteral("IsUse"), -1) == 0
        && !r.isNull(0, QStringLiteral("Ispop")) && r.toInt(0, QStringLiteral("Ispop"), -1) == 0;
    return a;
}

bool accountIsActiveImap(Connection &conn, qint64 account)
{
    return accountInfo(conn.exec(kAccountSql, {account})).activeImap;
}

// The statements of one shard, built once: the texts are also the keys under which the
// connection keeps them prepared.
struct ShardSql
{
    QString reid, rawFile, insMail, insMfrom, insMdfrom, insAction, insActionMrepi, insMtext, insMatta, insHtml, insRef;
    QStringList deletes; // the mail's rows in the order they are removed on a re-store
};

const ShardSql &shardSql(qint64 id)
{
    static const std::array<ShardSql, 10> all = [] {
        std::array<ShardSql, 10> a;
        for (int d = 0; d < 10; ++d) {
            const auto t = [d](const char *base) { return QString::fromLatin1(base) + QString::number(d); };
            ShardSql &s = a[size_t(d)];
            s.reid = QStringLiteral("SELECT \"MReid\" FROM %1 WHERE \"MailID\" = $1").arg(t("maction"));
            s.rawFile = QStringLiteral("SELECT \"FileGuid\", \"FileDate\", \"RecpopID\" FROM %1 WHERE \"MailID\" = $1")
                            .arg(t("mail"));
            s.insMail = QStringLiteral("INSERT INTO %1 (\"MailID\", \"Pri\", \"Atta\", \"MSubject\", \"DispFromMail\", "
                                       "\"DispToMail\", \"DispCC\", \"SendDate\", \"CreateDate\", \"MSize\", \"isSend\", "
                                       "\"MFrom\", \"FileGuid\", \"FileDate\", \"RecpopID\", \"FileNGuid\", "
                                       "\"ReadReceiptTo\", imageguid) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, "
                                       "$11, $12, $13, $14, $15, $16, $17, $18)")
                            .arg(t("mail"));
            s.insMfrom = QStringLiteral("INSERT INTO %1 (\"MailID\", \"FromMail\", \"ToMail\", \"CC\", \"BCC\", "
                                        "\"QSubject\", \"ReplyMail\") VALUES ($1, $2, $3, $4, $5, $6, $7)")
                             .arg(t("mfrom"));
            s.insMdfrom = QStringLiteral("INSERT INTO %1 (\"MailID\", \"FromMail\", \"ToMail\", \"CC\", \"BCC\") "
                                         "VALUES ($1, $2, $3, $4, $5)")
                              .arg(t("mdfrom"));
            const QString action = QStringLiteral("INSERT INTO %1 (\"MailID\", \"MRead\", \"MStatus\", \"MPopID\", "
                                                  "\"CustID\", \"CustFolderID\", \"MReid\", \"CustLinkID\", \"MGroup\"")
                                       .arg(t("maction"));
            s.insAction = action + QStringLiteral(") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)");
            s.insActionMrepi = action + QStringLiteral(", mrepi) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)");
            s.insMtext = QStringLiteral("INSERT INTO %1 (\"MailID\", \"HText\") VALUES ($1, $2)").arg(t("mtext"));
            s.insMatta = QStringLiteral("INSERT INTO %1 (\"MailID\", \"AttaGuid\", \"FileType\", \"FileName\", "
                                        "\"FileSize\", \"ContentID\", \"DispFileName\", popid) "
                                        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)")
                             .arg(t("matta"));
            s.insHtml = QStringLiteral("INSERT INTO %1 (\"MailID\", \"AttaGuid\", \"FileType\", popid) VALUES ($1, $2, 1, $3)")
                            .arg(t("matta"));
            s.insRef = QStringLiteral("INSERT INTO %1 (mailid, refid, msgid) VALUES ($1, $2, $3)").arg(t("ref"));
            for (const char *b : {"mail", "mfrom", "mdfrom", "maction"})
                s.deletes << QStringLiteral("DELETE FROM %1 WHERE \"MailID\" = $1").arg(t(b));
            s.deletes << QStringLiteral("DELETE FROM mulid WHERE \"MailID\" = $1");
            for (const char *b : {"mtext", "matta"})
                s.deletes << QStringLiteral("DELETE FROM %1 WHERE \"MailID\" = $1").arg(t(b));
            s.deletes << QStringLiteral("DELETE FROM %1 WHERE mailid = $1").arg(t("ref"));
        }
        return a;
    }();
    return all[size_t(mt::db::shardOf(id))];
}

// Holds a session lock on one message identity while it is checked and stored, so two
// storers of the same message (two processes, or a restarted pass) cannot both insert it.
// The statements travel in batches with others; the owner says when the lock is held and
// when a batch has let it go.
class IdentityLock
{
public:
    IdentityLock(Connection &conn, qint64 account, const QString &uidl) : m_conn(conn), m_account(account), m_uidl(uidl) {}
    ~IdentityLock()
    {
        if (!m_held)
            return;
        try {
            if (m_conn.inTransaction())
                m_conn.rollback();
            m_conn.exec(unlockStatement().sql, unlockStatement().params);
        } catch (...) {
            // A broken connection is closed by the pool, which ends the lock with it.
        }
    }
    mt::db::Statement lockStatement() const
    {
        return {QStringLiteral("SELECT pg_advisory_lock($1::int4, hashtext($2::text))"), {m_account, m_uidl}, true};
    }
    mt::db::Statement unlockStatement() const
    {
        return {QStringLiteral("SELECT pg_advisory_unlock($1::int4, hashtext($2::text))"), {m_account, m_uidl}};
    }
    void setHeld(bool held) { m_held = held; }

private:
    Connection &m_conn;
    qint64 m_account;
    QString m_uidl;
    bool m_held = false;
};

// Whether an interrupted store reached the database after all, asked on a connection of
// its own. Throws when the database does not answer.
bool committedAfterAll(qint64 id, bool restore, const QString &restoreXid)
{
    Connection fresh;
    if (!restore)
        return fresh.exec(QStringLiteral("SELECT 1 FROM mulid WHERE \"MailID\" = $1"), {id}).rowCount() > 0;
    if (restoreXid.isEmpty())
        return false;
    const mt::db::Result r = fresh.exec(QStringLiteral("SELECT txid_status($1::bigint) AS s"), {restoreXid});
    return r.rowCount() == 1 && r.text(0, QStringLiteral("s")) == QLatin1String("committed");
}

} // namespace

QByteArray StoredMail::nodeJson() const { return mt::json::dumpAscii(node); }

StoreMail::StoreMail() = default;
StoreMail::StoreMail(const Options &options) : m_options(options) {}

QDateTime StoreMail::ChooseSendDate(const QDateTime &D, const QDateTime &R, const QDateTime &now)
{
    if (D.isValid() && R.isValid()) {
        const qint64 diff = qAbs(D.msecsTo(R));
        return diff > qint64(2) * 86400 * 1000 ? R : D;
    }
    if (D.isValid())
        return D;
    // A message whose Date is missing or unreadable takes its first Received date.
    if (R.isValid())
        return R;
    return now;
}

void StoreMail::flushCommits()
{
    // A commit waits for the log only when its transaction wrote some: a transaction that
    // only drew an id commits without waiting and leaves the earlier commits unwritten. A
    // message into the log (read by no one) is the smallest write there is.
    Connection conn;
    const auto done = conn.pipeline({{QStringLiteral("BEGIN")},
                                     {QStringLiteral("SET LOCAL synchronous_commit TO on")},
                                     {QStringLiteral("SELECT pg_logical_emit_message(true, 'mailtarvo', 'flush')")},
                                     {QStringLiteral("COMMIT")}});
    for (const auto &r : done)
        r.get();
}

bool StoreMail::GetBlackList(const QString &from)
{
    mt::db::Statement st;
    if (!blackListStatement(from, st))
        return false;
    try {
        Connection conn;
        return blackListed(conn.exec(st.sql, st.params));
    } catch (const std::exception &e) {
        logBlackListError(e);
    }
    return false;
}

QString StoreMail::GetTreeBoxID(const QString &boxTreeId)
{
    try {
        qint64 id = 0;
        if (!mt::store::parseId(boxTreeId, &id))
            return {};
        Connection conn;
        const mt::db::Result r =
            conn.exec(QStringLiteral("SELECT \"BoxID\" FROM emailtreebox WHERE \"BoxTreeID\" = $1"), {id});
        return r.rowCount() == 1 ? r.text(0, QStringLiteral("BoxID")) : QString();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("GetTreeBoxID --") + QString::fromUtf8(e.what()));
    }
    return {};
}

bool StoreMail::GetMailUserTypeisImap(const QString &userId)
{
    try {
        qint64 id = 0;
        if (!mt::store::parseId(userId, &id))
            return false;
        Connection conn;
        return accountIsActiveImap(conn, id);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("GetMailUserTypeisImap --") + QString::fromUtf8(e.what()));
    }
    return false;
}

void StoreMail::removeWrittenFiles()
{
    for (const QString &f : std::as_const(m_written))
        QFile::remove(f);
}

void StoreMail::fail(const std::exception &e, const QString &logPrefix)
{
    m_lastError = QString::fromUtf8(e.what());
    if (mt::db::isUnavailable(e)) {
        m_lastResult = Result::Unavailable;
        return;
    }
    m_lastResult = Result::Failed;
    wLog(logPrefix + m_lastError);
}

bool StoreMail::UnwrapDec(const QString &UidlID, const QString &FilePath, Mailrecv &Recv, QString &MailID,
                          const QString &SDate, const QString &Uid, const QString &FGuid)
{
    return storeDecoded(decode(UidlID, FilePath, Recv, SDate, Uid, FGuid), Recv, MailID);
}

void StoreMail::discard(const Decoded &decoded)
{
    for (const QString &f : decoded.written)
        QFile::remove(f);
}

StoreMail::Decoded StoreMail::decode(const QString &UidlID, const QString &FilePath, const Mailrecv &Recv,
                                     const QString &SDate, const QString &Uid, const QString &FGuid) const
{
    Decoded d;
    d.filePath = FilePath;
    d.uid = Uid;
    d.gb = Recv.gb;
    const QFileInfo info(FilePath);
    if (!info.exists() || !info.isFile() || info.size() <= 0) {
        d.result = Result::NoFile;
        return d;
    }
    const QString folder = info.absolutePath() + QLatin1Char('/');
    try {
        TclMailMessageMyEx dec;
        dec.SetMailMode(DecodeMode::MRec);
        dec.SetMailGuid(FGuid);
        dec.LoadMessage(FilePath);

        // Everything the decoder wrote beside the message, so a failure can take it back.
        const auto noteSaved = [&](const QList<MailAttachment> &parts) {
            for (const MailAttachment &p : parts) {
                if (p.saved && !p.guid.isEmpty())
                    d.written << folder + p.guid;
            }
        };
        noteSaved(dec.Images());
        noteSaved(dec.Attachments());
        if (!dec.HtmlGuid().isEmpty())
            d.written << folder + dec.HtmlGuid();

        const QDateTime now = QDateTime::currentDateTime();
        // Subject and addresses come from the decoder's header record: it reads raw 8-bit
        // header bytes in the charset of the body, which the model alone cannot know.
        const EMailHeader &ph = dec.ph;
        const QString from = ph.From;
        d.from = from;
        d.tos = ph.Tos;
        d.subject = ph.Subject;

        ordered_json &js = d.js;
        auto put = [&js](const char *key, const QString &value) { js[key] = value.toStdString(); };
        put("mail.Pri", QString::number(int(dec.Priority())));
        put("mail.Atta", dec.isAtta);
        put("mail.MSubject", ph.Subject);
        put("mail.DispFromMail", displayNames(from));
        put("mail.DispToMail", displayNames(ph.Tos));
        put("mail.DispCC", displayNames(ph.cc));
        put("mail.ReplyMail", ph.ReplyTo);
        put("mail.ReadReceiptTo", ph.ReadReceiptTo);
        put("mail.References", dec.References().join(QLatin1Char('\n')));
        put("mail.SendDate", DateTimeToText(ChooseSendDate(dec.Date(), dec.GetRecDate(), now)));
        put("mail.CreateDate", DateTimeToText(now));
        put("mail.MSize", QString::number(info.size()));
        put("mail.MFrom", QString());
        put("mail.FileGuid", FGuid);
        put("mail.FileDate", SDate);
        put("mail.RecpopID", Uid);
        put("mail.FileNGuid", QString());
        put("mfrom.FromMail", from);
        put("mfrom.ToMail", ph.Tos);
        put("mfrom.CC", ph.cc);
        put("mfrom.BCC", ph.Bcc);
        put("maction.MRead", NilToZero(Recv.MRead));
        put("maction.MStatus", NilToZero(Recv.MStatus));
        put("maction.MPopID", Uid);
        put("maction.CustID", NilToZero(Recv.CustID));
        put("maction.CustLinkID", NilToZero(Recv.CustLinkID));
        put("maction.CustFolderID", NilToZero(Recv.CustFolderID));
        put("maction.imageguid", Recv.ImageGuid);
        put("mail.isSend", NilToZero(Recv.isSend));
        js["IsGroupSend"] = Recv.isGroup;
        put("issave", Recv.isSave);
        {
            qint64 dir = 0;
            js["dirid"] = mt::store::parseId(Recv.ImapDirID, &dir) ? dir : kInboxFolder;
        }
        put("mulid.UIDL", UidlID);
        if (!Recv.ImapIid.isEmpty())
            put("mulid.uidiid", Recv.ImapIid);
        put("mulid.MessageID", dec.MessageID());
        put("mtext.HText", dec.HtmlText());
        put("mhtml", dec.HtmlGuid());

        if (!dec.Images().isEmpty() || !dec.Attachments().isEmpty()) {
            ordered_json parts = ordered_json::array();
            const auto addParts = [&](const QList<MailAttachment> &list) {
                for (const MailAttachment &p : list) {
                    if (TrimText(p.fileName).isEmpty())
                        continue;
                    ++d.partCount;
                    const QStringList f = mt::mime::splitStarFields(p.fileName);
                    if (f.size() < 2)
                        continue;
                    const QString cid = TrimText(p.contentId);
                    ordered_json e;
                    e["FileType"] = cid.isEmpty() ? "4" : "3";
                    e["ContentID"] = cid.isEmpty() ? std::string() : (QStringLiteral("cid:") + cid).toStdString();
                    e["AttaGuid"] = f.at(1).toStdString();
                    e["FileName"] = f.at(0).toStdString();
                    e["FileSize"] = (f.size() > 2 ? f.at(2) : QString()).toStdString();
                    parts.push_back(std::move(e));
                }
            };
            addParts(dec.Images());
            addParts(dec.Attachments());
            d.parts = std::move(parts);
        }
        d.result = Result::Stored;
    } catch (const std::exception &e) {
        d.result = Result::Failed;
        d.error = QString::fromUtf8(e.what());
    }
    return d;
}

bool StoreMail::storeDecoded(Decoded &&decoded, Mailrecv &Recv, QString &MailID)
{
    m_written = std::move(decoded.written);
    m_followUpResult.reset();
    m_rawInUse = false;
    m_lastResult = Result::Failed;
    m_lastError.clear();
    const QString &FilePath = decoded.filePath;
    const QString logPrefix = m_options.logName + QStringLiteral(".UnwrapDec -- ") + FilePath + QStringLiteral(" -- ");
    if (decoded.result == Result::NoFile) {
        m_lastResult = Result::NoFile;
        return false;
    }
    if (decoded.result != Result::Stored) {
        m_lastError = decoded.error;
        wLog(logPrefix + m_lastError);
        removeWrittenFiles();
        return false;
    }
    bool ok = false;
    try {
        ordered_json &js = decoded.js;
        auto put = [&js](const char *key, const QString &value) { js[key] = value.toStdString(); };
        const QString &from = decoded.from;

        if (!decoded.parts.is_null())
            js["matta"] = std::move(decoded.parts);
        put("AttaCount", QString::number(decoded.partCount));

        const auto blank = [&](const char *key) { return TrimText(str(js, key)).isEmpty(); };
        if (blank("mfrom.FromMail") && blank("mfrom.ToMail") && blank("mfrom.CC") && blank("mfrom.BCC")
            && blank("mail.MSubject")) {
            ordered_json shown = js;
            shown.erase("mtext.HText");  // the body stays out of the log
            wLog(QStringLiteral("Error Email mime null"));
            wLog(QStringLiteral("1 ") + decoded.subject);
            wLog(QStringLiteral("2 ") + from);
            wLog(QStringLiteral("3 ") + decoded.tos);
            wLog(QString::fromStdString(shown.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)));
            m_lastResult = Result::EmptyMail;
            removeWrittenFiles();
            return false;
        }

        // Customer matching and the blacklist travel with the store's own reads.
        const Prelude prelude{from, decoded.uid, decoded.gb, logPrefix};
        QString dirId;
        ok = store(js, MailID, dirId, &prelude);
        if (ok)
            Recv.ResultDir = dirId;
    } catch (const std::exception &e) {
        fail(e, logPrefix);
        ok = false;
    }
    if (m_lastResult == Result::AlreadyStored) {
        // The decode of this run duplicated what the stored mail already has; a message
        // file that the stored mail does not use is a second copy of it.
        removeWrittenFiles();
        if (!m_rawInUse)
            QFile::remove(FilePath);
        return true;
    }
    if (!ok)
        removeWrittenFiles();
    return ok;
}

bool StoreMail::UntangleDB(const QString &JsonText, QString &MailID, QString &DirID)
{
    m_rawInUse = false;
    m_lastResult = Result::Failed;
    m_lastError.clear();
    const QByteArray bytes = JsonText.toUtf8();
    const ordered_json js = ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!js.is_object()) {
        wLog(m_options.logName + QStringLiteral(".UntangleDB --the decode JSON is not an object"));
        return false;
    }
    return store(js, MailID, DirID);
}

bool StoreMail::store(const ordered_json &in, QString &MailID, QString &DirID, const Prelude *prelude)
{
    m_lastResult = Result::Failed;
    m_lastRule = ruleOutData();
    const qint64 givenId = std::exchange(m_newMailId, 0);
    m_followUpResult.reset();
    ordered_json js = in;
    qint64 id = 0;
    qint64 account = 0;
    bool restore = false;
    qint64 reid = 0;
    qint64 dirid = kInboxFolder;
    qint64 oldDir = 0;
    ruleOutData rule;
    std::unique_ptr<Connection> connHolder;
    // Failures of the prelude's reads are the decode's failures and are logged as such.
    QString failPrefix = m_options.logName + QStringLiteral(".UntangleDB --");
    try {
        connHolder = std::make_unique<Connection>();
        Connection &conn = *connHolder;
        if (!mt::store::parseId(mt::json::text(js, "mail.RecpopID"), &account))
            throw std::runtime_error("the account id is not a number");

        const QString given = TrimText(MailID);
        if (!given.isEmpty() && given != QLatin1String("0") && given != QLatin1String("-1")) {
            if (!mt::store::parseId(given, &id) || id <= 0)
                throw std::runtime_error("the mail id to store again is not a number");
            restore = true;
        }

        const QString fileGuid = str(js, "mail.FileGuid");
        const QString fileDate = str(js, "mail.FileDate");
        const QString uidl = TrimText(str(js, "mulid.UIDL"));
        const bool group = mt::json::integer(js, "IsGroupSend", 0) == 1;

        // Every read that does not depend on another goes out in one round trip; each is
        // its own segment, so one failing read leaves the others' answers intact. Reads
        // whose use depends on another's answer (the rules after customer matching and
        // the blacklist) are made anyway and their rows used or not.
        std::vector<mt::db::Statement> reads;
        const auto add = [&reads](mt::db::Statement st) {
            st.syncAfter = true;
            reads.push_back(std::move(st));
            return reads.size() - 1;
        };
        size_t gbAt = SIZE_MAX, blackAt = SIZE_MAX;
        if (prelude) {
            mt::db::Statement st;
            if (prelude->gb == 1 && mt::store::gbStatement(prelude->account, prelude->from, 0, st))
                gbAt = add(std::move(st));
            if (blackListStatement(prelude->from, st))
                blackAt = add(std::move(st));
        }
        // Reads whose failure fails the store share one segment; they go last.
        const auto addTogether = [&reads](mt::db::Statement st) {
            st.syncAfter = false;
            reads.push_back(std::move(st));
            return reads.size() - 1;
        };
        const auto composedStatus = [&js] {
            const qint64 status = num(js, "maction.MStatus");
            return status == 10 || status == 30;
        };
        ruleInData ri;
        size_t ruleAt = SIZE_MAX;
        if (prelude || (str(js, "maction.IsGB") != QLatin1String("1") && !composedStatus())) {
            ri.isRec = QStringLiteral("1");
            ri.popid = QString::number(account);
            ri.SendAdds = str(js, "mfrom.FromMail");
            ri.RecAdds = str(js, "mfrom.ToMail");
            ri.CCAdds = str(js, "mfrom.CC");
            ri.MSubjects = str(js, "mail.MSubject");
            mt::db::Statement st;
            if (mt::store::ruleStatement(ri, st))
                ruleAt = add(std::move(st));
        }
        // An unreadable reply link is not worth failing a re-store for: a segment of its own.
        const size_t idAt = restore      ? add({shardSql(id).reid, {id}})
                            : givenId > 0 ? SIZE_MAX
                                          : addTogether({QStringLiteral("SELECT nextval('mtid_mailid_seq'::regclass) AS mid")});
        const size_t rawAt = restore ? addTogether({shardSql(id).rawFile, {id}}) : SIZE_MAX;
        const size_t accountAt = addTogether({kAccountSql, {account}});
        // A message already stored under its server identity is never stored twice: the
        // check runs under the lock, after it is granted. Which of the rows counts depends
        // on the account type and the final folder, known only from the answers.
        std::optional<IdentityLock> identity;
        size_t lockAt = SIZE_MAX, checkAt = SIZE_MAX;
        if (!restore && !group && !uidl.isEmpty()) {
            identity.emplace(conn, account, uidl);
            lockAt = addTogether(identity->lockStatement());
            checkAt = addTogether({QStringLiteral("SELECT \"MailID\", folderid FROM mulid WHERE popid = $1 AND \"UIDL\" = $2 "
                                          "ORDER BY \"MailID\""),
                           {account, uidl}});
        }
        std::vector<mt::db::PipelineResult> got;
        try {
            got = conn.pipeline(reads);
        } catch (const std::exception &e) {
            // As the rules did on their own: a failed read is logged.
            if (ruleAt != SIZE_MAX && !mt::db::isUnavailable(e))
                wLog(QStringLiteral("GetruleMail --") + QString::fromUtf8(e.what()));
            throw;
        }
        if (identity) {
            got[lockAt].get();
            identity->setHeld(true);
        }

        if (prelude) {
            failPrefix = prelude->logPrefix;
            auto put = [&js](const char *key, const QString &value) { js[key] = value.toStdString(); };
            if (gbAt != SIZE_MAX) {
                GBData gb;
                mt::store::gbDecide(prelude->from, got[gbAt].get(), gb);
                if (gb.rstul) {
                    put("maction.CustFolderID", QStringLiteral("0"));
                    put("maction.CustID", gb.CustID);
                    put("maction.CustLinkID", gb.CustLinkID);
                    put("maction.IsGB", QStringLiteral("1"));
                }
            }
            bool blocked = false;
            if (blackAt != SIZE_MAX) {
                try {
                    blocked = blackListed(got[blackAt].get());
                } catch (const std::exception &e) {
                    // Storing without the check only because the database went away would
                    // file a blacklisted sender's mail in the inbox.
                    if (mt::db::isUnavailable(e))
                        throw;
                    logBlackListError(e);
                }
            }
            if (blocked) {
                put("maction.MStatus", QStringLiteral("50"));
                js["dirid"] = kDeletedFolder;
            }
            failPrefix = m_options.logName + QStringLiteral(".UntangleDB --");
        }

        const bool composed = composedStatus();
        if (js.contains("dirid"))
            dirid = mt::json::integer(js, "dirid", kInboxFolder);
        const qint64 jsonDir = dirid;
        oldDir = dirid;
        if (str(js, "maction.IsGB") == QLatin1String("1") || composed)
            ruleAt = SIZE_MAX;

        if (restore) {
            // An unreadable reply link is not worth failing the re-store for.
            if (got[idAt].ok && got[idAt].result.rowCount() == 1)
                reid = got[idAt].result.toInt(0, QStringLiteral("MReid"), 0);
        } else {
            id = givenId > 0 ? givenId : got[idAt].get().toInt(0, QStringLiteral("mid"), 0);
            if (id <= 0)
                throw std::runtime_error("no mail id from mtid_mailid_seq");
        }
        MailID = QString::number(id);
        const ShardSql &sql = shardSql(id);

        if (ruleAt != SIZE_MAX) {
            if (got[ruleAt].ok)
                mt::store::ruleDecide(ri, got[ruleAt].result, rule, &conn);
            else
                wLog(QStringLiteral("GetruleMail --") + got[ruleAt].error);
            auto put = [&js](const char *key, const QString &v) { js[key] = v.toStdString(); };
            if (rule.MailDelete) {
                put("maction.MStatus", QStringLiteral("200"));
                put("maction.CustID", QStringLiteral("0"));
                put("maction.CustFolderID", QStringLiteral("0"));
                put("maction.CustLinkID", QStringLiteral("0"));
            } else if (rule.MailMove) {
                const qint64 target = num(rule.MoveFolderID);
                dirid = target;
                if (target < 0) {
                    // The box of the account the rule names, which is where the work list
                    // puts the server copy too.
                    put("maction.MPopID", rule.MovePopID);
                    const QString box = GetTreeBoxID(rule.MoveFolderID);
                    if (!box.isEmpty()) {
                        put("maction.MStatus", box);
                        put("maction.CustID", QStringLiteral("0"));
                        put("maction.CustFolderID", QStringLiteral("0"));
                        put("maction.CustLinkID", QStringLiteral("0"));
                    }
                } else {
                    put("maction.MPopID", rule.MovePopID);
                    put("maction.CustFolderID", rule.MoveFolderID);
                    put("maction.CustID", QStringLiteral("0"));
                    put("maction.CustLinkID", QStringLiteral("0"));
                }
            }
        }

        const auto sameRawFile = [&](const mt::db::Result &r) {
            return r.rowCount() == 1 && r.text(0, QStringLiteral("FileGuid")) == fileGuid
                && r.text(0, QStringLiteral("FileDate")) == fileDate && r.toInt(0, QStringLiteral("RecpopID")) == account;
        };
        if (restore)
            m_rawInUse = sameRawFile(got[rawAt].get());
        const AccountInfo info = accountInfo(got[accountAt].get());
        const QString &ispop = info.ispop;

        if (identity) {
            // A POP account's message is one per account; an IMAP one is one per folder.
            const bool pop = ispop == QLatin1String("1");
            const mt::db::Result &r = got[checkAt].get();
            for (int row = 0; row < r.rowCount(); ++row) {
                if (!pop && (r.isNull(row, QStringLiteral("folderid")) || r.toInt(row, QStringLiteral("folderid")) != dirid))
                    continue;
                const qint64 existing = r.toInt(row, QStringLiteral("MailID"));
                m_rawInUse = sameRawFile(conn.exec(shardSql(existing).rawFile, {existing}));
                MailID = QString::number(existing);
                DirID = r.text(row, QStringLiteral("folderid"));
                m_lastResult = Result::AlreadyStored;
                return true;
            }
        }

        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime sendDate = dateOr(str(js, "mail.SendDate"), now);
        const QDateTime createDate = dateOr(str(js, "mail.CreateDate"), now);
        const qint64 status = num(js, "maction.MStatus");
        const QString readReceipt = str(js, "mail.ReadReceiptTo");
        const QString imageGuid = str(js, "maction.imageguid");
        const QVariant nullText{QMetaType(QMetaType::QString)};
        // A server copy to delete, with the server folder its UID belongs to when known.
        const QString worklistDelete =
            QStringLiteral("INSERT INTO imapworklist (mailid, oldpop, oldpoptype, oldboxid, listtype, uidl, uidiid) "
                           "VALUES ($1, $2, $3, $4, 1, $5, $6)");
        const auto folderOrNull = [](qint64 iid) { return iid > 0 ? QVariant(iid) : QVariant(QMetaType(QMetaType::LongLong)); };
        const qint64 uidFolder = group || uidl.isEmpty() ? 0 : num(js, "mulid.uidiid");

        bool hasAtta = false;
        // Where the outcome of an interrupted batch can be looked up afterwards: a new mail
        // by its id (drawn for this store alone), a re-store by its transaction.
        QString restoreXid;
        size_t liveAt = SIZE_MAX;
        bool accountGone = false;
        try {
            // The whole mail goes out as one batch up to COMMIT: one round trip. A failing
            // statement makes the server skip the rest, COMMIT included.
            // The type of a rule's target account decides its work-list row.
            QString targetIspop;
            if (rule.MailMove && !rule.MailDelete) {
                const qint64 target = num(rule.MovePopID);
                targetIspop = target == account ? ispop : accountInfo(conn.exec(kAccountSql, {target})).ispop;
            }

            std::vector<mt::db::Statement> tx;
            if (restore) {
                // The old copy's identity is read inside the transaction that replaces it.
                std::vector<mt::db::Statement> head{{QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ")},
                                                    {kAccountLiveSql, {account}},
                                                    {m_options.deferFlush ? kNoFlushSql : QStringLiteral("SELECT 1")},
                                                    {QStringLiteral("SELECT txid_current()::text AS xid")},
                                                    {QStringLiteral("DELETE FROM imapworklist WHERE mailid = $1"), {id}}};
                if (info.activeImap)
                    head.push_back({QStringLiteral("SELECT \"UIDL\", uidiid FROM mulid WHERE \"MailID\" = $1"), {id}});
                const auto h = conn.pipeline(head);
                accountGone = !h[1].ok && h[1].sqlState == QLatin1String("22012");
                for (const auto &r : h)
                    r.get();
                restoreXid = h[3].result.text(0, QStringLiteral("xid"));
                if (info.activeImap) {
                    const mt::db::Result &old = h[5].result;
                    if (old.rowCount() == 1 && !TrimText(old.text(0, QStringLiteral("UIDL"))).isEmpty())
                        tx.push_back({worklistDelete, {id, account, num(ispop), jsonDir, old.text(0, QStringLiteral("UIDL")),
                                                       folderOrNull(old.toInt(0, QStringLiteral("uidiid")))}});
                }
                for (const QString &del : sql.deletes)
                    tx.push_back({del, {id}});
            } else {
                tx.push_back({QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ")});
                liveAt = tx.size();
                tx.push_back({kAccountLiveSql, {account}});
                if (m_options.deferFlush)
                    tx.push_back({kNoFlushSql});
            }

            tx.push_back({sql.insMail,
                          {id, num(js, "mail.Pri"), num(js, "mail.Atta"), trimmed(str(js, "mail.MSubject")),
                           trimmed(str(js, "mail.DispFromMail")), trimmed(str(js, "mail.DispToMail")),
                           trimmed(str(js, "mail.DispCC")), sendDate, createDate, num(js, "mail.MSize"),
                           num(js, "mail.isSend"), str(js, "mail.MFrom"), fileGuid, fileDate, account,
                           str(js, "mail.FileNGuid"), readReceipt,
                           imageGuid.isEmpty() ? nullText : QVariant(imageGuid)}});

            tx.push_back({sql.insMfrom,
                          {id, lowered(str(js, "mfrom.FromMail")), lowered(str(js, "mfrom.ToMail")),
                           lowered(str(js, "mfrom.CC")), lowered(str(js, "mfrom.BCC")), lowered(str(js, "mail.MSubject")),
                           trimmed(str(js, "mail.ReplyMail"))}});

            tx.push_back({sql.insMdfrom,
                          {id, trimmed(str(js, "mfrom.FromMail")), trimmed(str(js, "mfrom.ToMail")),
                           trimmed(str(js, "mfrom.CC")), trimmed(str(js, "mfrom.BCC"))}});

            QVariantList action{id,
                                composed ? 1 : num(js, "maction.MRead"),
                                status,
                                num(js, "maction.MPopID"),
                                num(js, "maction.CustID"),
                                num(js, "maction.CustFolderID"),
                                reid,
                                num(js, "maction.CustLinkID"),
                                status == 30 ? 1 : 0};
            if (m_options.writeMrepi)
                action << (TrimText(readReceipt).isEmpty() ? 0 : 1);
            tx.push_back({m_options.writeMrepi ? sql.insActionMrepi : sql.insAction, action});

            // The server folder the UID belongs to, so it is never used with another one.
            tx.push_back({QStringLiteral("INSERT INTO mulid (\"MailID\", \"UIDL\", \"MessageID\", popid, folderid, msenddate, uidiid) "
                                         "VALUES ($1, $2, $3, $4, $5, $6, $7)"),
                          {id, group ? nullText : QVariant(uidl), trimmed(str(js, "mulid.MessageID")), account, dirid,
                           sendDate, folderOrNull(uidFolder)}});

            tx.push_back({sql.insMtext, {id, lowered(str(js, "mtext.HText"))}});

            auto parts = js.find("matta");
            if (parts != js.end() && parts->is_array()) {
                for (const auto &p : *parts) {
                    const qint64 type = num(p, "FileType");
                    hasAtta = hasAtta || type == 4;
                    tx.push_back({sql.insMatta, {id, str(p, "AttaGuid"), type, lowered(str(p, "FileName")),
                                                 num(p, "FileSize"), str(p, "ContentID"), trimmed(str(p, "FileName")),
                                                 account}});
                }
            }
            tx.push_back({sql.insHtml, {id, str(js, "mhtml"), account}});

            tx.push_back({sql.insRef, {id, trimmed(str(js, "mail.References")), trimmed(str(js, "mulid.MessageID"))}});

            // The server side follows a rule's decision; queued with the mail so that
            // neither exists without the other.
            if (rule.MailDelete && !uidl.isEmpty() && info.activeImap) {
                tx.push_back({worklistDelete, {id, account, num(ispop), oldDir, uidl, folderOrNull(uidFolder)}});
            } else if (rule.MailMove) {
                const qint64 target = num(rule.MovePopID);
                if (ispop == QLatin1String("0") || targetIspop == QLatin1String("0")) {
                    if (ispop.isEmpty() || targetIspop.isEmpty()) {
                        wLog(QStringLiteral("mime rule --account %1 or %2 has no type; work-list row skipped")
                                 .arg(account)
                                 .arg(target));
                    } else {
                        tx.push_back({QStringLiteral("INSERT INTO imapworklist (mailid, oldpop, oldpoptype, newpop, "
                                                     "newpoptype, oldboxid, newboxid, listtype) "
                                                     "VALUES ($1, $2, $3, $4, $5, $6, $7, 0)"),
                                      {id, account, num(ispop), target, num(targetIspop), oldDir, num(rule.MoveFolderID)}});
                    }
                }
            }
            const size_t commitAt = tx.size();
            tx.push_back({QStringLiteral("COMMIT")});
            // Let go right after the commit, in the same round trip; when anything failed it
            // is skipped with the rest, and the lock's owner lets go after the rollback.
            size_t unlockAt = SIZE_MAX, followAt = SIZE_MAX;
            if (identity) {
                unlockAt = tx.size();
                tx.push_back(identity->unlockStatement());
            }
            if (m_followUp) {
                if (auto st = m_followUp(QString::number(dirid))) {
                    followAt = tx.size();
                    tx.push_back(std::move(*st));
                }
            }

            const auto done = conn.pipeline(tx);
            if (liveAt != SIZE_MAX)
                accountGone = !done[liveAt].ok && done[liveAt].sqlState == QLatin1String("22012");
            // The first failure is the one that says why.
            for (size_t i = 0; i <= commitAt; ++i)
                done[i].get();
            // A commit whose unlock did not come back leaves the lock to its owner.
            if (identity && done[unlockAt].ok)
                identity->setHeld(false);
            if (followAt != SIZE_MAX)
                m_followUpResult = done[followAt];
        } catch (const std::exception &e) {
            try {
                conn.rollback();
            } catch (...) {
            }
            if (accountGone) {
                m_lastError = QStringLiteral("account %1 is deleted").arg(account);
                m_lastResult = Result::AccountGone;
                return false;
            }
            // When the connection went while the batch was out, the server may have
            // committed it: only a fresh connection can tell. It throws while the database
            // is still away, which leaves the outcome open (a retry finds a committed mail
            // under its identity).
            if (!mt::db::isUnavailable(e) || !committedAfterAll(id, restore, restoreXid)) {
                if (mt::db::isUnavailable(e))
                    throw;
                wLog(QStringLiteral("TRcvJsonToDB.DoJsonToDBJob  -- -- ") + QString::fromUtf8(e.what()));
                m_lastError = QString::fromUtf8(e.what());
                return false;
            }
        }
        identity.reset();
        connHolder.reset();

        DirID = QString::number(dirid);
        m_lastResult = Result::Stored;
        m_lastRule = rule;
        m_rawInUse = true;

        if (m_notifier) {
            StoredMail sm;
            sm.mailId = id;
            sm.dirId = DirID;
            sm.subject = str(js, "mail.MSubject");
            auto &n = sm.node;
            auto put = [&n](const char *key, const QString &v) { n[key] = v.toStdString(); };
            put("MailID", MailID);
            put("FromMail", str(js, "mail.DispFromMail"));
            put("ToMail", str(js, "mail.DispToMail"));
            put("SendDate", str(js, "mail.SendDate"));
            put("hasRead", composed ? QStringLiteral("1") : str(js, "maction.MRead"));
            put("Subject", sm.subject);
            put("Mailsize", str(js, "mail.MSize"));
            put("hasAtta", hasAtta ? QStringLiteral("1") : QStringLiteral("0"));
            put("Pri", str(js, "mail.Pri"));
            put("MailTop", QStringLiteral("0"));
            put("FileGuid", fileGuid);
            put("FileNGuid", str(js, "mail.FileNGuid"));
            put("FileDate", fileDate);
            put("RecpopID", str(js, "mail.RecpopID"));
            put("Status", str(js, "maction.MStatus"));
            put("IsGB", str(js, "maction.IsGB"));
            put("isSend", QStringLiteral("0"));
            put("CustID", str(js, "maction.CustID"));
            put("CustFolderID", str(js, "maction.CustFolderID"));
            put("CustLinkID", str(js, "maction.CustLinkID"));
            put("dirid", DirID);
            put("issave", str(js, "issave"));
            // The account whose boxes list the mail (a rule may file it under another).
            put("MPopID", str(js, "maction.MPopID"));
            try {
                m_notifier(sm);
            } catch (const std::exception &e) {
                wLog(QStringLiteral("TRcvJsonToDB.DoJsonToDBJob.NewMailToNode --") + QString::fromUtf8(e.what()));
            }
        }
        return true;
    } catch (const std::exception &e) {
        fail(e, failPrefix);
    }
    return false;
}
