#include "Public/reception/ImapWorkList.h"

#include "Public/MailServers.h"
#include "Public/ReceptionFiles.h"
#include "Public/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/mail/ImapClient.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QFileInfo>
#include <QMutexLocker>
#include <array>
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
};

namespace {

struct ImapBox
{
    QString name;
    qint64 iid = 0;
    bool found() const { return iid > 0; }
};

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
    const mt::db::Result r = mt::db::execSql(
        QStringLiteral("SELECT sdirname, iid FROM emaildirimap WHERE dirpopid = $1 AND dirid = $2 AND sdirver >= 0"),
        {userid, folderId});
    ImapBox b;
    if (r.rowCount() == 1) {
        b.name = r.text(0, QStringLiteral("sdirname"));
        b.iid = r.toInt(0, QStringLiteral("iid"));
    }
    return b;
}

struct MailIdentity
{
    QString uid;
    QString messageId;
};

MailIdentity GetMailUid(qint64 mailid)
{
    const mt::db::Result r =
        mt::db::execSql(QStringLiteral("SELECT \"UIDL\", \"MessageID\" FROM mulid WHERE \"MailID\" = $1"), {mailid});
    MailIdentity m;
    if (r.rowCount() == 1) {
        m.uid = r.text(0, QStringLiteral("UIDL")).trimmed();
        m.messageId = r.text(0, QStringLiteral("MessageID")).trimmed();
    }
    return m;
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

void SetworkList(qint64 ilistid, qint64 mailid, qint64 popid, qint64 folderid, const QString &uidl, bool markOnly)
{
    try {
        mt::db::Connection conn;
        mt::db::Transaction tx(conn);
        conn.exec(QStringLiteral("UPDATE imapworklist SET isok = 1 WHERE ilistid = $1"), {ilistid});
        if (!markOnly && uidl.isEmpty())
            conn.exec(QStringLiteral("UPDATE mulid SET folderid = -11, \"UIDL\" = NULL WHERE \"MailID\" = $1"), {mailid});
        else if (!markOnly)
            conn.exec(QStringLiteral("UPDATE mulid SET \"UIDL\" = $1, popid = $2, folderid = $3 WHERE \"MailID\" = $4"),
                      {uidl, popid, folderid, mailid});
        tx.commit();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFImapSynMail.DoSynMail.SetworkList --") + errorText(e));
        throw;
    }
}

void mark(qint64 ilistid, ImapReplayFigures &f)
{
    SetworkList(ilistid, 0, 0, 0, {}, true);
    ++f.marked;
}

// The new copy exists and the mail's row names it: what is left is deleting the old copy,
// which the row now says as a delete of its own kind, so a failure there is retried as a
// delete and never copies or uploads a second time.
void becomeOldCopyDelete(qint64 ilistid, qint64 mailid, qint64 popid, qint64 folderid, const QString &newUid,
                         const QString &oldUid)
{
    mt::db::Connection conn;
    mt::db::Transaction tx(conn);
    conn.exec(QStringLiteral("UPDATE mulid SET \"UIDL\" = $1, popid = $2, folderid = $3 WHERE \"MailID\" = $4"),
              {newUid.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(newUid), popid, folderid, mailid});
    if (oldUid.isEmpty())
        conn.exec(QStringLiteral("UPDATE imapworklist SET isok = 1 WHERE ilistid = $1"), {ilistid});
    else
        conn.exec(QStringLiteral("UPDATE imapworklist SET listtype = 1, uidl = $2 WHERE ilistid = $1"), {ilistid, oldUid});
    tx.commit();
}

bool connectTo(ImapClient &imap, const MailServer &server, const QString &step)
{
    imap.close();
    Setimap(imap, server);
    imap.clearSelected();
    return ImapOpen(imap, step) && imap.isConnected();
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

// The UID of the copy just made in box (selected afterwards) when the server did not say:
// the newest message carrying the Message-ID.
QString findByMessageId(ImapClient &imap, const ImapBox &box, const QString &messageId)
{
    if (messageId.isEmpty())
        return {};
    imap.select(box.name);
    const QList<quint32> hits = imap.uidSearchHeader(QStringLiteral("Message-ID"), messageId);
    if (hits.isEmpty())
        return {};
    return QString::number(*std::max_element(hits.begin(), hits.end()));
}

// APPENDs the stored file; the new UID ("" when the server accepted it but it cannot be
// found), nullopt when there is no stored file.
std::optional<QString> upload(ImapClient &imap, const QString &path, int read, const ImapBox &box, const QString &messageId)
{
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.readAll();
    const auto got = imap.append(box.name, bytes, read == 1 ? QStringList{QStringLiteral("\\Seen")} : QStringList());
    if (got.valid && !got.destUids.isEmpty())
        return got.destUids;
    return findByMessageId(imap, box, messageId);
}

QString head(const char *step, qint64 mailid)
{
    return QLatin1String(step) + QString::number(mailid) + QStringLiteral(" -- ");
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

void ImapReplay::use(ImapClient *client)
{
    QMutexLocker lock(&m_lock);
    m_imap = client;
}

void ImapReplay::SynMailStop()
{
    try {
        QMutexLocker lock(&m_lock);
        m_cancel = true;
        if (m_imap)
            m_imap->cancel();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFImapSynMail.SynMailStop --") + errorText(e));
    }
}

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
    ImapClient imap;
    use(&imap);
    try {
        QList<Row> rows;
        const mt::db::Result r = mt::db::execSql(
            QStringLiteral("SELECT * FROM imapworklist WHERE isok ISNULL OR isok = 0 ORDER BY ilistid"));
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
            rows << row;
        }
        f.rows = int(rows.size());
        for (const Row &row : rows) {
            if (m_cancel)
                break;
            if (beforeRow)
                beforeRow(row.ilistid);
            // Each step checks its own condition; one that says "next row" ends the row.
            if (stepDelete(row, imap, f) || stepMoveWithin(row, imap, f) || stepUpload(row, imap, f)
                || stepMoveBetween(row, imap, f))
                continue;
        }
        imap.close();
        if (!rows.isEmpty())
            mt::db::execSql(QStringLiteral("DELETE FROM imapworklist WHERE isok = 1"));
    } catch (const std::exception &e) {
        wLog(QStringLiteral("ImapSyn Works --") + errorText(e));
    }
    try {
        imap.close();
    } catch (...) {
    }
    use(nullptr);
    QMutexLocker lock(&m_lock);
    m_synWork = false;
    return f;
}

bool ImapReplay::stepDelete(const Row &r, ImapClient &imap, ImapReplayFigures &f)
{
    if (!((r.oldpoptype == 0 && r.newpoptype == 1 && r.listtype == 0) || r.listtype == 1 || r.listtype == 3))
        return false;
    try {
        MailServer server;
        if (!GetMailUser(r.oldpop, server))
            return true;
        const ImapBox box = GetUserIDImapBox(r.oldpop, r.oldboxid);
        if (!box.found()) {
            mark(r.ilistid, f);
            return true;
        }
        if (!connectTo(imap, server, QStringLiteral("ImapSyn 1.1")))
            return true;
        const QString uid = r.listtype == 0 ? GetMailUid(r.mailid).uid : r.uidl;
        if (!uid.isEmpty()) {
            imap.select(box.name);
            deleteByUid(imap, uid);
        }
        if (!uid.isEmpty() && r.listtype == 0)
            SetworkList(r.ilistid, r.mailid, r.newpop, r.newboxid, {}, false), ++f.marked;
        else
            mark(r.ilistid, f);
    } catch (const std::exception &e) {
        wLog(head("ImapSyn 1.2 -- ", r.mailid) + errorText(e));
    }
    imap.close();
    return true;
}

bool ImapReplay::stepMoveWithin(const Row &r, ImapClient &imap, ImapReplayFigures &f)
{
    if (!(r.oldpoptype == 0 && r.newpoptype == 0 && r.oldpop == r.newpop && r.listtype == 0))
        return false;
    try {
        if (r.oldboxid == r.newboxid) {
            mt::db::execSql(QStringLiteral("UPDATE imapworklist SET isok = 1 WHERE ilistid = $1"), {r.ilistid});
            ++f.marked;
            return false;
        }
        MailServer server;
        if (!GetMailUser(r.oldpop, server))
            return true;
        const ImapBox from = GetUserIDImapBox(r.oldpop, r.oldboxid);
        const bool purge = r.newboxid == -11;
        const ImapBox to = purge ? ImapBox() : GetUserIDImapBox(r.oldpop, r.newboxid);
        if (!from.found() || (!purge && !to.found())) {
            mark(r.ilistid, f);
            return true;
        }
        if (!connectTo(imap, server, QStringLiteral("ImapSyn 2.0")))
            return true;
        const MailIdentity mail = GetMailUid(r.mailid);
        if (mail.uid.isEmpty()) {
            mark(r.ilistid, f);
            imap.close();
            return false;
        }
        imap.select(from.name);
        if (purge) {
            deleteByUid(imap, mail.uid);
            SetworkList(r.ilistid, r.mailid, r.newpop, r.newboxid, {}, false);
            ++f.marked;
        } else {
            const auto copy = imap.uidCopy(mail.uid, to.name);
            QString newUid = copy.valid ? copy.destUids : findByMessageId(imap, to, mail.messageId);
            if (newUid.isEmpty()) {
                // The copy is there but cannot be named: the old one stays, nothing is uploaded.
                wLog(head("ImapSyn 2.1-- ", r.mailid) + QStringLiteral("the copy in ") + to.name
                     + QStringLiteral(" returned no UID and was not found by its Message-ID"));
                mark(r.ilistid, f);
            } else {
                AppendUidLine(ImapUidPath(r.newpop, to.iid), newUid);
                becomeOldCopyDelete(r.ilistid, r.mailid, r.newpop, r.newboxid, newUid, mail.uid);
                imap.select(from.name);
                deleteByUid(imap, mail.uid);
                mark(r.ilistid, f);
            }
        }
    } catch (const std::exception &e) {
        wLog(head("ImapSyn 2.1-- ", r.mailid) + errorText(e));
    }
    imap.close();
    return true;
}

bool ImapReplay::stepUpload(const Row &r, ImapClient &imap, ImapReplayFigures &f)
{
    if (!((r.oldpoptype == 1 && r.newpoptype == 0 && r.listtype == 0) || r.listtype == 2))
        return false;
    try {
        MailServer server;
        if (!GetMailUser(r.newpop, server))
            return true;
        const ImapBox to = GetUserIDImapBox(r.newpop, r.newboxid);
        if (!to.found()) {
            mark(r.ilistid, f);
            return true;
        }
        if (!connectTo(imap, server, QStringLiteral("ImapSyn 3.0")))
            return true;
        int read = 0;
        const QString path = GetMailFile(r.mailid, read);
        const auto uid = upload(imap, path, read, to, GetMailUid(r.mailid).messageId);
        if (!uid) {
            wLog(QStringLiteral("ImapSyn 3.1 --") + QString::number(r.mailid) + QStringLiteral(" -- the stored file is gone"));
        } else if (uid->isEmpty()) {
            // Accepted by the server but not found again: marked, so it is never uploaded twice.
            wLog(QStringLiteral("ImapSyn 3.1 --") + QString::number(r.mailid) + QStringLiteral(" -- uploaded to ")
                 + to.name + QStringLiteral(" without a UID"));
            mark(r.ilistid, f);
        } else {
            AppendUidLine(ImapUidPath(r.newpop, to.iid), *uid);
            SetworkList(r.ilistid, r.mailid, r.newpop, r.newboxid, *uid, false);
            ++f.marked;
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("ImapSyn 3.1 --") + errorText(e));
    }
    imap.close();
    return true;
}

bool ImapReplay::stepMoveBetween(const Row &r, ImapClient &imap, ImapReplayFigures &f)
{
    if (!(r.oldpoptype == 0 && r.newpoptype == 0 && r.oldpop != r.newpop && r.listtype == 0))
        return false;
    try {
        MailServer oldServer, newServer;
        if (!GetMailUser(r.oldpop, oldServer))
            return true;
        const ImapBox from = GetUserIDImapBox(r.oldpop, r.oldboxid);
        if (!from.found()) {
            mark(r.ilistid, f);
            return true;
        }
        // The new copy first: while the target account or server is out of reach, the
        // old copy stays where it is and the row stays pending.
        if (!GetMailUser(r.newpop, newServer))
            return true;
        const ImapBox to = GetUserIDImapBox(r.newpop, r.newboxid);
        if (!to.found()) {
            mark(r.ilistid, f);
            return true;
        }
        int read = 0;
        const QString path = GetMailFile(r.mailid, read);
        if (path.isEmpty()) {
            wLog(QStringLiteral("ImapSyn 4.2.1 --") + QString::number(r.mailid) + QStringLiteral(" -- no stored file; the server copy stays"));
            mark(r.ilistid, f);
            return true;
        }
        if (!connectTo(imap, newServer, QStringLiteral("ImapSyn 4.2")))
            return true;
        const MailIdentity mail = GetMailUid(r.mailid);
        const auto uid = upload(imap, path, read, to, mail.messageId);
        imap.close();
        if (!uid)
            return true;
        if (!uid->isEmpty())
            AppendUidLine(ImapUidPath(r.newpop, to.iid), *uid);
        becomeOldCopyDelete(r.ilistid, r.mailid, r.newpop, r.newboxid, *uid, mail.uid);
        if (mail.uid.isEmpty()) {
            ++f.marked;
            return true;
        }
        if (!connectTo(imap, oldServer, QStringLiteral("ImapSyn 4.1")))
            return true;
        imap.select(from.name);
        deleteByUid(imap, mail.uid);
        mark(r.ilistid, f);
    } catch (const std::exception &e) {
        wLog(head("ImapSyn 4.1.1 -- ", r.mailid) + errorText(e));
    }
    imap.close();
    return true;
}

} // namespace mt::reception
