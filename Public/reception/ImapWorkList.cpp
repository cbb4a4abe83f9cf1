#include "Public/reception/ImapWorkList.h"

#include "Public/accounts/MailServers.h"
#include "Public/reception/ReceptionFiles.h"
#include "Public/mime/MailMessage.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/db/SessionClaims.h"
#include "platform/mail/ImapClient.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

using mt::mail::ImapClient;

namespace mt::reception {

namespace {

QVariant opt(const std::optional<qint64> &v)
{
    return v ? QVariant(*v) : QVariant();
}

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

namespace {

// Throws std::invalid_argument when the row lacks a column its kind needs.
void checkWork(const ImapWork &w)
{
    auto need = [](bool ok, const char *what) {
        if (!ok)
            throw std::invalid_argument(std::string("work-list row without ") + what);
    };
    need(w.mailid > 0, "a mail id");
    switch (w.listtype) {
    case 0:
        need(w.oldpop && *w.oldpop > 0 && w.newpop && *w.newpop > 0, "its two accounts");
        need(w.oldpoptype && w.newpoptype && w.oldboxid && w.newboxid, "account kinds and folders");
        break;
    case 1:
    case 3:
        need(w.oldpop && *w.oldpop > 0 && w.oldpoptype && w.oldboxid, "its account and folder");
        need(!w.uidl.trimmed().isEmpty(), "a server UID");
        break;
    case 2:
        need(w.newpop && *w.newpop > 0 && w.newpoptype && w.newboxid, "its target account and folder");
        break;
    default:
        need(false, "a known list type");
    }
}

} // namespace

qint64 queueImapWork(const ImapWork &w, mt::db::Connection *conn)
{
    checkWork(w);
    const QString sql = QStringLiteral(
        "INSERT INTO imapworklist (mailid, oldpop, oldpoptype, newpop, newpoptype, oldboxid, newboxid, listtype, uidl) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) RETURNING ilistid");
    const QVariantList params{w.mailid, opt(w.oldpop), opt(w.oldpoptype), opt(w.newpop), opt(w.newpoptype),
                              opt(w.oldboxid), opt(w.newboxid), w.listtype, w.uidl};
    const mt::db::Result r = conn ? conn->exec(sql, params) : mt::db::execSql(sql, params);
    return r.toInt(0, QStringLiteral("ilistid"));
}

int queueImapWorks(const std::vector<ImapWork> &works, mt::db::Connection &conn)
{
    if (works.empty())
        return 0;
    for (const ImapWork &w : works)
        checkWork(w);
    // One statement: each column travels as one array, in row order.
    enum { Mail, OldPop, OldType, NewPop, NewType, OldBox, NewBox, Kind, Count };
    std::array<QStringList, Count> cols;
    QStringList uidls;
    auto num = [](const std::optional<qint64> &v) { return v ? QString::number(*v) : QStringLiteral("NULL"); };
    for (const ImapWork &w : works) {
        cols[Mail] << QString::number(w.mailid);
        cols[OldPop] << num(w.oldpop);
        cols[OldType] << num(w.oldpoptype);
        cols[NewPop] << num(w.newpop);
        cols[NewType] << num(w.newpoptype);
        cols[OldBox] << num(w.oldboxid);
        cols[NewBox] << num(w.newboxid);
        cols[Kind] << QString::number(w.listtype);
        uidls << w.uidl;
    }
    QVariantList params;
    for (const QStringList &c : cols)
        params << QVariant(QLatin1Char('{') + c.join(QLatin1Char(',')) + QLatin1Char('}'));
    // The server UIDs are outside text: they go as a JSON array, never into array syntax.
    params << QVariant(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(uidls)).toJson(QJsonDocument::Compact)));
    const mt::db::Result r = conn.exec(
        QStringLiteral("INSERT INTO imapworklist (mailid, oldpop, oldpoptype, newpop, newpoptype, oldboxid, newboxid, listtype, uidl) "
                       "SELECT * FROM unnest($1::int[], $2::int[], $3::int[], $4::int[], $5::int[], $6::int[], $7::int[], $8::int[], "
                       "ARRAY(SELECT e FROM jsonb_array_elements_text($9::jsonb) WITH ORDINALITY AS u(e, n) ORDER BY n))"),
        params);
    return r.affectedRows();
}

struct ImapReplay::Row
{
    qint64 ilistid = 0, mailid = 0;
    qint64 oldpop = 0, oldpoptype = -1, newpop = 0, newpoptype = -1, oldboxid = 0, newboxid = 0;
    int listtype = -1;
    QString uidl;
    qint64 uidiid = 0;  // the server folder uidl belongs to (0: not recorded)
    int tried = 0;      // 1 a COPY/APPEND went out, its outcome unknown; 2 taken, not yet named
    // Accounts whose servers the row may touch: its own two, and those of the server
    // copies it and its mail name.
    QList<qint64> accounts() const
    {
        QList<qint64> out;
        for (qint64 a : {oldpop, newpop, rowCopyPop, mailCopyPop, mailPop})
            if (a > 0 && !out.contains(a))
                out << a;
        return out;
    }
    qint64 rowCopyPop = 0, mailCopyPop = 0, mailPop = 0;
};

namespace {

using Row = ImapReplay::Row;

// One server folder of an account as emaildirimap maps it.
struct ImapBox
{
    QString name;
    qint64 iid = 0;
    qint64 ver = -1;   // the UIDVALIDITY its UIDs were recorded under
    qint64 pop = 0;
    qint64 dirid = 0;
    bool found() const { return iid > 0; }
};

ImapBox boxFrom(const mt::db::Result &r)
{
    ImapBox b;
    if (r.rowCount() == 1) {
        b.name = r.text(0, QStringLiteral("sdirname"));
        b.iid = r.toInt(0, QStringLiteral("iid"));
        b.ver = r.toInt(0, QStringLiteral("sdirver"), -1);
        b.pop = r.toInt(0, QStringLiteral("dirpopid"));
        b.dirid = r.toInt(0, QStringLiteral("dirid"));
    }
    return b;
}

// The active account's servers (GetMailUser): exactly one row with Status 0 and IsUse 0.
bool GetMailUser(qint64 userid, MailServer &server)
{
    const mt::db::Result r = mt::db::execSql(
        QStringLiteral("SELECT count(*) AS n FROM emailuser WHERE \"Userid\" = $1 AND \"Status\" = 0 AND \"IsUse\" = 0"),
        {userid});
    return r.toInt(0, QStringLiteral("n")) == 1 && ReadMailServerById(userid, server);
}

ImapBox GetUserIDImapBox(qint64 userid, qint64 folderId)
{
    return boxFrom(mt::db::execSql(QStringLiteral("SELECT sdirname, iid, sdirver, dirpopid, dirid FROM emaildirimap "
                                                  "WHERE dirpopid = $1 AND dirid = $2 AND sdirver >= 0"),
                                   {userid, folderId}));
}

// The server folder a recorded UID belongs to; not found once the folder is gone or came
// back with another UIDVALIDITY (its row was replaced).
ImapBox ImapBoxOf(qint64 iid)
{
    return boxFrom(mt::db::execSql(QStringLiteral("SELECT sdirname, iid, sdirver, dirpopid, dirid FROM emaildirimap "
                                                  "WHERE iid = $1 AND sdirver >= 0"),
                                   {iid}));
}

struct MailIdentity
{
    QString uid;
    QString messageId;
    qint64 iid = 0;
};

MailIdentity GetMailUid(qint64 mailid)
{
    const mt::db::Result r = mt::db::execSql(
        QStringLiteral("SELECT \"UIDL\", \"MessageID\", uidiid FROM mulid WHERE \"MailID\" = $1"), {mailid});
    MailIdentity m;
    if (r.rowCount() == 1) {
        m.uid = r.text(0, QStringLiteral("UIDL")).trimmed();
        m.messageId = r.text(0, QStringLiteral("MessageID")).trimmed();
        m.iid = r.toInt(0, QStringLiteral("uidiid"));
    }
    return m;
}

// A server copy: a UID together with the folder (and UIDVALIDITY) it belongs to.
struct Copy
{
    QString uid;
    ImapBox box;
    bool known() const { return !uid.isEmpty() && box.found(); }
};

// Where the mail's server copy is. A UID stored without its folder (before folders were
// recorded) is taken to live in the row's old folder, as rows were written then.
Copy linkOf(const MailIdentity &m, const Row &r)
{
    if (m.uid.isEmpty())
        return {};
    return {m.uid, m.iid > 0 ? ImapBoxOf(m.iid) : GetUserIDImapBox(r.oldpop, r.oldboxid)};
}

// The copy a row names itself (list types 1 and 3, and the old copy a tried move left).
Copy rowCopy(const Row &r)
{
    if (r.uidl.isEmpty())
        return {};
    return {r.uidl, r.uidiid > 0 ? ImapBoxOf(r.uidiid) : GetUserIDImapBox(r.oldpop, r.oldboxid)};
}

// The stored raw file of the mail ("" when it is gone) and its read flag.
QString GetMailFile(qint64 mailid, int &read)
{
    read = 0;
    const mt::db::Result a = mt::db::execSql(
        QStringLiteral("SELECT \"MRead\" FROM %1 WHERE \"MailID\" = $1").arg(mt::db::shardTable(QStringLiteral("maction"), mailid)),
        {mailid});
    if (a.rowCount() == 1)
        read = int(a.toInt(0, QStringLiteral("MRead")));
    const mt::db::Result m = mt::db::execSql(
        QStringLiteral("SELECT \"RecpopID\", \"FileDate\", \"FileGuid\" FROM %1 WHERE \"MailID\" = $1")
            .arg(mt::db::shardTable(QStringLiteral("mail"), mailid)),
        {mailid});
    if (m.rowCount() != 1)
        return {};
    const QString path = RawMessagePath(m.toInt(0, QStringLiteral("RecpopID")), m.text(0, QStringLiteral("FileDate")),
                                        m.text(0, QStringLiteral("FileGuid")));
    return QFileInfo(path).isFile() ? path : QString();
}

QVariant idOrNull(qint64 id)
{
    return id > 0 ? QVariant(id) : QVariant(QMetaType(QMetaType::LongLong));
}

QString idArray(const QList<qint64> &ids)
{
    QStringList parts;
    for (qint64 id : ids)
        parts << QString::number(id);
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

// The mail's local place (popid, folderid) follows a finished row only when no later row
// of the mail is pending: a later local move already put it elsewhere.
const QString kLastRow = QStringLiteral(
    "NOT EXISTS (SELECT 1 FROM imapworklist w WHERE w.mailid = $1 AND w.ilistid > $2 AND coalesce(w.isok, 0) = 0 "
    "AND NOT w.ilistid = ANY($3::int[]))");

// Marks the rows done and, unless markOnly, updates the mail's server identity: with an
// empty uidl the mail has no server copy any more (folder -11), else it is uidl in the
// server folder iid.
void SetworkList(const QList<qint64> &ilistids, qint64 mailid, qint64 popid, qint64 folderid, const QString &uidl,
                 qint64 iid, bool markOnly, ImapReplayFigures &f)
{
    try {
        mt::db::Connection conn;
        mt::db::Transaction tx(conn);
        const QString ids = idArray(ilistids);
        conn.exec(QStringLiteral("UPDATE imapworklist SET isok = 1 WHERE ilistid = ANY($1::int[])"), {ids});
        if (!markOnly && uidl.isEmpty())
            conn.exec(QStringLiteral("UPDATE mulid SET \"UIDL\" = NULL, uidiid = NULL, folderid = CASE WHEN ") + kLastRow
                          + QStringLiteral(" THEN -11 ELSE folderid END WHERE \"MailID\" = $1"),
                      {mailid, ilistids.last(), ids});
        else if (!markOnly)
            conn.exec(QStringLiteral("UPDATE mulid SET \"UIDL\" = $4, uidiid = $5, popid = CASE WHEN ") + kLastRow
                          + QStringLiteral(" THEN $6 ELSE popid END, folderid = CASE WHEN ") + kLastRow
                          + QStringLiteral(" THEN $7 ELSE folderid END WHERE \"MailID\" = $1"),
                      {mailid, ilistids.last(), ids, uidl, idOrNull(iid), popid, folderid});
        tx.commit();
        f.marked += int(ilistids.size());
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFImapSynMail.DoSynMail.SetworkList --") + errorText(e));
        throw;
    }
}

void mark(const QList<qint64> &ilistids, ImapReplayFigures &f)
{
    SetworkList(ilistids, 0, 0, 0, {}, 0, true, f);
}

// Before a COPY or APPEND goes out: the row says so, names the copy it moves away from,
// and carries the whole chain of moves it stands for (the later rows are done with it).
// A row whose command went out is never sent again blindly: its target is searched first.
void pinRow(const QList<const Row *> &group, const Copy &from, qint64 pop, qint64 poptype, qint64 box,
            ImapReplayFigures &f)
{
    mt::db::Connection conn;
    mt::db::Transaction tx(conn);
    const Row &r = *group.first();
    conn.exec(QStringLiteral("UPDATE imapworklist SET tried = 1, uidl = $2, uidiid = $3, newpop = $4, newpoptype = $5, "
                             "newboxid = $6 WHERE ilistid = $1"),
              {r.ilistid, from.uid, idOrNull(from.box.iid), pop, poptype, box});
    QList<qint64> rest;
    for (int i = 1; i < group.size(); ++i)
        rest << group[i]->ilistid;
    if (!rest.isEmpty())
        conn.exec(QStringLiteral("UPDATE imapworklist SET isok = 1 WHERE ilistid = ANY($1::int[])"), {idArray(rest)});
    tx.commit();
    f.marked += int(rest.size());
}

void setTried(qint64 ilistid, int tried)
{
    mt::db::execSql(QStringLiteral("UPDATE imapworklist SET tried = $2 WHERE ilistid = $1"), {ilistid, tried});
}

// The new copy exists and the mail's row names it: what is left is deleting the old copy,
// which the row now says as a delete of its own kind (with the folder that UID belongs
// to), so a failure there is retried as a delete and never copies or uploads a second time.
void becomeOldCopyDelete(const Row &r, qint64 popid, qint64 folderid, const QString &newUid, qint64 newIid,
                         const Copy &old)
{
    mt::db::Connection conn;
    mt::db::Transaction tx(conn);
    const QString ids = idArray({r.ilistid});
    conn.exec(QStringLiteral("UPDATE mulid SET \"UIDL\" = $4, uidiid = $5, popid = CASE WHEN ") + kLastRow
                  + QStringLiteral(" THEN $6 ELSE popid END, folderid = CASE WHEN ") + kLastRow
                  + QStringLiteral(" THEN $7 ELSE folderid END WHERE \"MailID\" = $1"),
              {r.mailid, r.ilistid, ids, newUid, idOrNull(newIid), popid, folderid});
    if (!old.known())
        conn.exec(QStringLiteral("UPDATE imapworklist SET isok = 1 WHERE ilistid = $1"), {r.ilistid});
    else
        conn.exec(QStringLiteral("UPDATE imapworklist SET listtype = 1, uidl = $2, uidiid = $3, oldpop = $4, "
                                 "oldpoptype = 0, oldboxid = $5, tried = 0 WHERE ilistid = $1"),
                  {r.ilistid, old.uid, old.box.iid, old.box.pop, old.box.dirid});
    tx.commit();
}

// Connects and logs in for the rest of the pass.
bool logIn(ImapClient &imap, const MailServer &server, const QString &step, const std::atomic<bool> &cancel)
{
    Setimap(imap, server);
    return ImapOpen(imap, step, &cancel);
}

// Selects the folder; false when its UIDVALIDITY is not the one its UIDs were recorded
// under (the folder was made anew): those UIDs name nothing there.
bool selectBox(ImapClient &imap, const ImapBox &box)
{
    const auto info = imap.select(box.name);
    return box.ver < 0 || qint64(info.uidValidity) == box.ver;
}

// "<local@domain>" of a Message-ID text.
QString bracketed(const QString &id)
{
    const int open = id.indexOf(QLatin1Char('<'));
    const int close = id.indexOf(QLatin1Char('>'), open + 1);
    return open >= 0 && close > open ? id.mid(open, close - open + 1) : id.trimmed();
}

// True when the message uid of the selected folder is the mail (same Message-ID). A mail
// without a Message-ID cannot be told apart from another and is taken as it.
bool holdsMail(ImapClient &imap, const QString &uid, const QString &messageId)
{
    if (messageId.isEmpty())
        return true;
    bool ok = false;
    const quint32 n = uid.toUInt(&ok);
    if (!ok || n == 0)
        return false;
    QByteArray header;
    try {
        header = imap.uidFetchHeader(n);
    } catch (const mt::mail::MailError &e) {
        if (e.kind() != mt::mail::MailErrorKind::Server)
            throw;
        return false;
    }
    TclMailMessage m;
    return m.LoadFromBytes(header) && bracketed(m.MessageID()) == bracketed(messageId);
}

// Flags one message deleted and removes it; UID EXPUNGE where offered, so messages that
// another client flagged deleted stay.
void deleteByUid(ImapClient &imap, const QString &uid)
{
    imap.uidStore(uid, QStringLiteral("+FLAGS.SILENT"), {QStringLiteral("\\Deleted")});
    if (imap.hasCapability(QStringLiteral("UIDPLUS")))
        imap.uidExpunge(uid);
    else
        imap.expunge();
}

// The copy of the mail in box (selected afterwards), found by its Message-ID: the newest
// message carrying it. "" when there is none, or the mail has no Message-ID to look for.
QString findByMessageId(ImapClient &imap, const ImapBox &box, const QString &messageId)
{
    if (messageId.isEmpty())
        return {};
    imap.select(box.name);
    const QList<quint32> hits = imap.uidSearchHeader(QStringLiteral("Message-ID"), bracketed(messageId));
    if (hits.isEmpty())
        return {};
    return QString::number(*std::max_element(hits.begin(), hits.end()));
}

QString head(const char *step, qint64 mailid)
{
    return QLatin1String(step) + QString::number(mailid) + QStringLiteral(" -- ");
}

QList<qint64> idsOf(const QList<const Row *> &group)
{
    QList<qint64> ids;
    for (const Row *r : group)
        ids << r->ilistid;
    return ids;
}

// One replay pass's server work: a session per account, kept for the whole pass.
struct Pass
{
    ImapReplayFigures &f;
    const std::function<void(qint64)> &after;
    const std::atomic<bool> &cancel;
    // Hands a new client to the replay (SynMailStop reaches it); false once stopping.
    std::function<bool(ImapClient *)> adopt;

    struct Session
    {
        std::unique_ptr<ImapClient> client;
        bool down = false;  // not to be opened again in this pass: the account's rows wait
        bool used = false;  // touched by the row under way
    };
    std::map<qint64, Session> sessions;

    // The account's session, logged in; nullptr when it cannot be had in this pass.
    ImapClient *session(qint64 account, const MailServer &server, const QString &step);
    void beginRow();
    // A session the row used went down under it (not by a stop, not by a failed login).
    bool broke() const;
    // After a second break: those accounts wait for the next pass.
    void giveUpBroken();
    void closeAll();

    // Each returns true when its rows are finished, false when they stay pending.
    bool replayMove(const QList<const Row *> &group);
    bool replayDelete(const Row &r, const QString &messageId = {});
    bool replayUpload(const Row &r);
    bool moveWithin(const QList<const Row *> &group, const Copy &from, const ImapBox &to, const MailIdentity &mail,
                    const MailServer &server);
    bool moveBetween(const QList<const Row *> &group, const Copy &from, const ImapBox &to, const MailIdentity &mail,
                     const MailServer &server);
    // APPENDs the stored file (or finds what an earlier APPEND left): the new UID, nullopt
    // when there is none to name (the row stays pending).
    std::optional<QString> upload(ImapClient &imap, const QList<const Row *> &group, const ImapBox &to, const Copy &from,
                                  const MailIdentity &mail);
};

ImapClient *Pass::session(qint64 account, const MailServer &server, const QString &step)
{
    Session &s = sessions[account];
    if (s.down || cancel)
        return nullptr;
    s.used = true;
    if (!s.client) {
        s.client = std::make_unique<ImapClient>();
        if (!adopt(s.client.get()))
            return nullptr;
    }
    if (s.client->isConnected())
        return s.client.get();
    s.client->clearSelected();
    if (!logIn(*s.client, server, step, cancel) || cancel) {
        // Refused, out of reach or stopped: not tried again row after row.
        s.down = true;
        return nullptr;
    }
    return s.client.get();
}

void Pass::beginRow()
{
    for (auto &[account, s] : sessions)
        s.used = false;
}

bool Pass::broke() const
{
    if (cancel)
        return false;
    for (const auto &[account, s] : sessions)
        if (s.used && !s.down && s.client && !s.client->isConnected())
            return true;
    return false;
}

void Pass::giveUpBroken()
{
    for (auto &[account, s] : sessions)
        if (s.used && !s.down && s.client && !s.client->isConnected()) {
            s.down = true;
            wLog(QStringLiteral("ImapSyn -- the connection of account %1 broke again; its rows wait for the next pass")
                     .arg(account));
        }
}

void Pass::closeAll()
{
    for (auto &[account, s] : sessions)
        if (s.client) {
            try {
                s.client->close();
            } catch (...) {
            }
        }
}

} // namespace

std::shared_ptr<ImapReplay> ImapReplay::create()
{
    return std::make_shared<ImapReplay>();
}

bool ImapReplay::busy() const
{
    QMutexLocker lock(&m_lock);
    return m_synWork;
}

bool ImapReplay::adopt(ImapClient *client)
{
    QMutexLocker lock(&m_lock);
    m_sessions.push_back(client);
    return !m_cancel;
}

void ImapReplay::dropSessions()
{
    QMutexLocker lock(&m_lock);
    m_sessions.clear();
}

void ImapReplay::SynMailStop()
{
    try {
        QMutexLocker lock(&m_lock);
        m_cancel = true;
        for (ImapClient *client : m_sessions)
            client->cancel();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFImapSynMail.SynMailStop --") + errorText(e));
    }
}

namespace {

// The pending rows; only those of ilistids when given.
QList<Row> pendingRows(const QList<qint64> &ilistids = {})
{
    QList<Row> rows;
    const QString sql = QStringLiteral(
        "SELECT w.*, (SELECT d.dirpopid FROM emaildirimap d WHERE d.iid = w.uidiid) AS rowcopypop, "
        "(SELECT d.dirpopid FROM mulid m JOIN emaildirimap d ON d.iid = m.uidiid WHERE m.\"MailID\" = w.mailid) AS mailcopypop, "
        "(SELECT m.popid FROM mulid m WHERE m.\"MailID\" = w.mailid) AS mailpop "
        "FROM imapworklist w WHERE (w.isok ISNULL OR w.isok = 0)");
    const mt::db::Result r = ilistids.isEmpty()
        ? mt::db::execSql(sql + QStringLiteral(" ORDER BY w.ilistid"))
        : mt::db::execSql(sql + QStringLiteral(" AND w.ilistid = ANY($1::int[]) ORDER BY w.ilistid"), {idArray(ilistids)});
    for (int i = 0; i < r.rowCount(); ++i) {
        Row row;
        row.ilistid = r.toInt(i, QStringLiteral("ilistid"));
        row.mailid = r.toInt(i, QStringLiteral("mailid"));
        row.oldpop = r.toInt(i, QStringLiteral("oldpop"));
        row.oldpoptype = r.toInt(i, QStringLiteral("oldpoptype"), -1);
        row.newpop = r.toInt(i, QStringLiteral("newpop"));
        row.newpoptype = r.toInt(i, QStringLiteral("newpoptype"), -1);
        row.oldboxid = r.toInt(i, QStringLiteral("oldboxid"));
        row.newboxid = r.toInt(i, QStringLiteral("newboxid"));
        row.listtype = int(r.toInt(i, QStringLiteral("listtype"), -1));
        row.uidl = r.text(i, QStringLiteral("uidl")).trimmed();
        row.uidiid = r.toInt(i, QStringLiteral("uidiid"));
        row.tried = int(r.toInt(i, QStringLiteral("tried")));
        row.rowCopyPop = r.toInt(i, QStringLiteral("rowcopypop"));
        row.mailCopyPop = r.toInt(i, QStringLiteral("mailcopypop"));
        row.mailPop = r.toInt(i, QStringLiteral("mailpop"));
        rows << row;
    }
    return rows;
}

} // namespace

std::optional<ImapReplayFigures> ImapReplay::DoSynMail()
{
    {
        QMutexLocker lock(&m_lock);
        if (m_synWork)
            return std::nullopt;
        m_synWork = true;
        m_cancel = false;
    }
    ImapReplayFigures f;
    Pass pass{f, afterServerChange, m_cancel, [this](ImapClient *client) { return adopt(client); }, {}};
    // Claims on the accounts this pass replays, held until it ends: a pass of another
    // process or machine on the same database leaves those accounts alone, so no move is
    // carried out twice. A held account is skipped, never waited for; its rows stay
    // pending for a later pass.
    mt::db::SessionClaims claims;
    try {
        QList<qint64> accounts;
        for (const Row &row : pendingRows())
            for (qint64 a : row.accounts())
                if (!accounts.contains(a))
                    accounts << a;
        std::sort(accounts.begin(), accounts.end());
        for (qint64 a : accounts)
            if (!claims.tryTake(QStringLiteral("imapreplay"), a)) {
                ++f.skippedAccounts;
                wLog(QStringLiteral("ImapSyn -- account %1 is being replayed by another program; its rows wait for the next pass")
                         .arg(a));
            }
        // Read again now that the claims are held: a pass that held them before may have
        // carried out rows read the first time.
        const QList<Row> rows = claims.empty() ? QList<Row>() : pendingRows();
        f.rows = int(rows.size());
        auto mine = [&](const QList<const Row *> &group) {
            for (const Row *g : group)
                for (qint64 a : g->accounts())
                    if (!claims.holds(QStringLiteral("imapreplay"), a))
                        return false;
            return true;
        };
        QSet<qint64> taken;  // rows handled with an earlier one of their mail
        QSet<qint64> held;   // mails with a row left pending: their later rows wait
        for (int i = 0; i < rows.size(); ++i) {
            const Row &row = rows[i];
            if (m_cancel)
                break;
            if (taken.contains(row.ilistid) || held.contains(row.mailid))
                continue;
            // Moves of one mail not yet under way collapse into one: only where the mail
            // ends up counts for the server.
            QList<const Row *> group{&row};
            if (row.listtype == 0 && row.tried == 0)
                for (int j = i + 1; j < rows.size(); ++j) {
                    const Row &next = rows[j];
                    if (next.mailid != row.mailid)
                        continue;
                    if (next.listtype != 0 || next.tried != 0)
                        break;
                    group << &next;
                }
            for (const Row *g : group)
                taken.insert(g->ilistid);
            // Rows touching an account another pass holds wait, and so do the later rows
            // of their mail.
            if (!mine(group)) {
                held.insert(row.mailid);
                continue;
            }
            if (beforeRow)
                beforeRow(row.ilistid);
            bool finished = false;
            QList<Row> again;  // the group as the table says after a broken session
            for (int attempt = 0; attempt < 2 && !finished; ++attempt) {
                // The claims went with their connection when it was cut: another pass may
                // hold the accounts by now and carry out these same rows.
                if (!claims.stillHeld()) {
                    f.claimsLost = true;
                    wLog(QStringLiteral("ImapSyn -- the claims on the accounts were lost with their database connection; the "
                                        "pass stops, its rows wait for the next pass"));
                    break;
                }
                pass.beginRow();
                switch (group.first()->listtype) {
                case 0:
                    finished = pass.replayMove(group);
                    break;
                case 1:
                case 3:
                    finished = pass.replayDelete(*group.first());
                    break;
                case 2:
                    finished = pass.replayUpload(*group.first());
                    break;
                default:
                    break;
                }
                if (finished || !pass.broke())
                    break;
                if (attempt == 1) {
                    pass.giveUpBroken();
                    break;
                }
                // The session went down under the row: what its last command did is not
                // known. The row as the table has it now (a COPY or APPEND recorded as
                // sent, the old copy's deletion left) is replayed on a new session, which
                // looks for a copy before it makes one.
                wLog(QStringLiteral("ImapSyn -- the connection broke during mail %1; it is opened again").arg(row.mailid));
                again = pendingRows(idsOf(group));
                if (again.isEmpty()) {
                    finished = true;
                    break;
                }
                group.clear();
                for (const Row &r : again) {
                    if (!group.isEmpty() && (r.listtype != 0 || r.tried != 0 || group.first()->listtype != 0
                                             || group.first()->tried != 0))
                        break;
                    group << &r;
                }
                if (!mine(group))
                    break;
            }
            if (f.claimsLost)
                break;
            if (!finished)
                held.insert(row.mailid);
        }
        if (!rows.isEmpty())
            mt::db::execSql(QStringLiteral("DELETE FROM imapworklist WHERE isok = 1"));
    } catch (const std::exception &e) {
        wLog(QStringLiteral("ImapSyn Works --") + errorText(e));
    }
    pass.closeAll();
    dropSessions();
    QMutexLocker lock(&m_lock);
    m_synWork = false;
    return f;
}

bool Pass::replayDelete(const Row &r, const QString &messageId)
{
    try {
        const Copy copy = rowCopy(r);
        MailServer server;
        const qint64 account = copy.box.found() ? copy.box.pop : r.oldpop;
        if (!GetMailUser(account, server))
            return false;
        if (!copy.box.found()) {
            mark({r.ilistid}, f);
            return true;
        }
        ImapClient *imap = session(account, server, QStringLiteral("ImapSyn 1.1"));
        if (!imap)
            return false;
        // A folder made anew holds other messages under the same UIDs.
        if (!selectBox(*imap, copy.box))
            wLog(head("ImapSyn 1.2 -- ", r.mailid) + copy.box.name + QStringLiteral(" has a new UIDVALIDITY; UID ")
                 + copy.uid + QStringLiteral(" is left alone"));
        else if (holdsMail(*imap, copy.uid, messageId))
            deleteByUid(*imap, copy.uid);
        mark({r.ilistid}, f);
        return true;
    } catch (const std::exception &e) {
        wLog(head("ImapSyn 1.2 -- ", r.mailid) + errorText(e));
        return false;
    }
}

bool Pass::replayUpload(const Row &r)
{
    try {
        const ImapBox to = GetUserIDImapBox(r.newpop, r.newboxid);
        if (!to.found()) {
            mark({r.ilistid}, f);
            return true;
        }
        MailServer server;
        if (!GetMailUser(r.newpop, server))
            return false;
        const MailIdentity mail = GetMailUid(r.mailid);
        // The copy is there already (reception found it in the folder).
        if (!mail.uid.isEmpty() && mail.iid == to.iid) {
            mark({r.ilistid}, f);
            return true;
        }
        ImapClient *imap = session(r.newpop, server, QStringLiteral("ImapSyn 3.0"));
        if (!imap)
            return false;
        const auto uid = upload(*imap, {&r}, to, {}, mail);
        if (!uid)
            return false;
        AppendUidLine(ImapUidPath(r.newpop, to.iid), *uid);
        SetworkList({r.ilistid}, r.mailid, r.newpop, r.newboxid, *uid, to.iid, false, f);
        return true;
    } catch (const std::exception &e) {
        wLog(QStringLiteral("ImapSyn 3.1 --") + QString::number(r.mailid) + QStringLiteral(" -- ") + errorText(e));
        return false;
    }
}

std::optional<QString> Pass::upload(ImapClient &imap, const QList<const Row *> &group, const ImapBox &to, const Copy &from,
                                    const MailIdentity &mail)
{
    const Row &r = *group.first();
    const Row &last = *group.last();
    // A command that went out before: its copy, when there, is the copy.
    if (r.tried > 0) {
        const QString found = findByMessageId(imap, to, mail.messageId);
        if (!found.isEmpty())
            return found;
        if (r.tried == 2 || mail.messageId.isEmpty())
            return std::nullopt;  // taken by the server before, or cannot be told: never again
    }
    int read = 0;
    const QString path = GetMailFile(r.mailid, read);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        wLog(QStringLiteral("ImapSyn 3.1 --") + QString::number(r.mailid) + QStringLiteral(" -- the stored file is gone"));
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    pinRow(group, from, last.newpop, last.newpoptype, last.newboxid, f);
    const auto got = imap.append(to.name, bytes, read == 1 ? QStringList{QStringLiteral("\\Seen")} : QStringList());
    if (after)
        after(r.ilistid);
    if (got.valid && !got.destUids.isEmpty())
        return got.destUids;
    const QString found = findByMessageId(imap, to, mail.messageId);
    if (found.isEmpty()) {
        // Taken by the server but not to be found again: never uploaded a second time.
        setTried(r.ilistid, 2);
        wLog(QStringLiteral("ImapSyn 3.1 --") + QString::number(r.mailid) + QStringLiteral(" -- uploaded to ") + to.name
             + QStringLiteral(" without a UID; not uploaded again"));
        return std::nullopt;
    }
    return found;
}

bool Pass::replayMove(const QList<const Row *> &group)
{
    const Row &r = *group.first();
    const Row &last = *group.last();
    const QList<qint64> ids = idsOf(group);
    try {
        const MailIdentity mail = GetMailUid(r.mailid);
        const Copy link = linkOf(mail, r);
        // The copy to move away from: the one a command already went out for, else the
        // mail's own server copy (wherever the rows say it was).
        const Copy from = r.tried > 0 ? rowCopy(r) : link;

        // Into a POP3 account or purged: only the server copy's deletion is left.
        if (last.newpoptype == 1 || last.newboxid == -11) {
            if (!link.known()) {
                mark(ids, f);
                return true;
            }
            MailServer server;
            if (!GetMailUser(link.box.pop, server))
                return false;
            ImapClient *imap = session(link.box.pop, server, QStringLiteral("ImapSyn 2.0"));
            if (!imap)
                return false;
            if (selectBox(*imap, link.box) && holdsMail(*imap, link.uid, mail.messageId))
                deleteByUid(*imap, link.uid);
            SetworkList(ids, r.mailid, last.newpop, last.newboxid, {}, 0, false, f);
            return true;
        }

        if (last.newpoptype != 0)
            return false;
        MailServer server;
        if (!GetMailUser(last.newpop, server))
            return false;
        const ImapBox to = GetUserIDImapBox(last.newpop, last.newboxid);
        if (!to.found()) {
            mark(ids, f);
            return true;
        }
        // The mail's copy is in the target already (the same folder, or a copy made before
        // that reception or an earlier pass named): what may be left is the old copy.
        if (link.known() && link.box.iid == to.iid) {
            if (from.known() && from.box.iid != to.iid) {
                becomeOldCopyDelete(r, last.newpop, last.newboxid, link.uid, to.iid, from);
                Row asDelete = r;
                asDelete.uidl = from.uid;
                asDelete.uidiid = from.box.iid;
                return replayDelete(asDelete, mail.messageId);
            }
            mark(ids, f);
            return true;
        }
        if (from.known() && from.box.pop == last.newpop)
            return moveWithin(group, from, to, mail, server);
        // Into another account, or no server copy at all: the stored file goes up, and the
        // old copy, if any, is deleted once the new one is named.
        if (from.known() || r.oldpoptype == 1 || r.oldpop != last.newpop)
            return moveBetween(group, from, to, mail, server);
        mark(ids, f);
        return true;
    } catch (const std::exception &e) {
        wLog(head("ImapSyn 2.1-- ", r.mailid) + errorText(e));
        return false;
    }
}

bool Pass::moveWithin(const QList<const Row *> &group, const Copy &from, const ImapBox &to, const MailIdentity &mail,
                      const MailServer &server)
{
    const Row &r = *group.first();
    const Row &last = *group.last();
    ImapClient *session = this->session(last.newpop, server, QStringLiteral("ImapSyn 2.0"));
    if (!session)
        return false;
    ImapClient &imap = *session;
    QString newUid;
    if (r.tried > 0) {
        newUid = findByMessageId(imap, to, mail.messageId);
        if (newUid.isEmpty() && (r.tried == 2 || mail.messageId.isEmpty()))
            return false;  // the copy went out and cannot be found: never copied twice
    }
    if (newUid.isEmpty()) {
        if (!selectBox(imap, from.box) || !holdsMail(imap, from.uid, mail.messageId)) {
            // The UID no longer holds the mail (the folder was made anew, or the message
            // went elsewhere): nothing of it is touched.
            wLog(head("ImapSyn 2.1-- ", r.mailid) + QStringLiteral("UID ") + from.uid + QStringLiteral(" in ")
                 + from.box.name + QStringLiteral(" does not hold the mail; nothing moved"));
            mark(idsOf(group), f);
            return true;
        }
        // A copy that could not be named could never be told from a copy made twice.
        if (!imap.hasCapability(QStringLiteral("UIDPLUS")) && mail.messageId.isEmpty()) {
            wLog(head("ImapSyn 2.1-- ", r.mailid) + QStringLiteral("the server gives no COPY UID and the mail has no "
                                                                   "Message-ID; it stays in ") + from.box.name);
            return false;
        }
        pinRow(group, from, last.newpop, last.newpoptype, last.newboxid, f);
        const auto copy = imap.uidCopy(from.uid, to.name);
        if (after)
            after(r.ilistid);
        newUid = copy.valid ? copy.destUids : findByMessageId(imap, to, mail.messageId);
        if (newUid.isEmpty()) {
            // The copy is there but cannot be named: the old one stays, nothing is uploaded.
            setTried(r.ilistid, 2);
            wLog(head("ImapSyn 2.1-- ", r.mailid) + QStringLiteral("the copy in ") + to.name
                 + QStringLiteral(" returned no UID and was not found by its Message-ID"));
            return false;
        }
    }
    AppendUidLine(ImapUidPath(last.newpop, to.iid), newUid);
    becomeOldCopyDelete(r, last.newpop, last.newboxid, newUid, to.iid, from);
    if (selectBox(imap, from.box))
        deleteByUid(imap, from.uid);
    mark({r.ilistid}, f);
    return true;
}

bool Pass::moveBetween(const QList<const Row *> &group, const Copy &from, const ImapBox &to, const MailIdentity &mail,
                       const MailServer &server)
{
    const Row &r = *group.first();
    const Row &last = *group.last();
    // The new copy first: while either account or server is out of reach, the old copy
    // stays where it is and the row stays pending.
    MailServer oldServer;
    if (from.known() && !GetMailUser(from.box.pop, oldServer))
        return false;
    int read = 0;
    if (r.tried == 0 && GetMailFile(r.mailid, read).isEmpty()) {
        // Nothing to upload: a mail that came from a POP3 account waits for its file,
        // a server copy elsewhere stays where it is.
        wLog(QStringLiteral("ImapSyn 4.2.1 --") + QString::number(r.mailid) + QStringLiteral(" -- no stored file"));
        if (r.oldpoptype == 1 && !from.known())
            return false;
        mark(idsOf(group), f);
        return true;
    }
    ImapClient *imap = session(last.newpop, server, QStringLiteral("ImapSyn 4.2"));
    if (!imap)
        return false;
    const auto uid = upload(*imap, group, to, from, mail);
    if (!uid)
        return false;
    AppendUidLine(ImapUidPath(last.newpop, to.iid), *uid);
    becomeOldCopyDelete(r, last.newpop, last.newboxid, *uid, to.iid, from);
    if (!from.known()) {
        ++f.marked;
        return true;
    }
    Row asDelete = r;
    asDelete.uidl = from.uid;
    asDelete.uidiid = from.box.iid;
    return replayDelete(asDelete, mail.messageId);
}

} // namespace mt::reception
