#include "plugins/courier/CourierSend.h"

#include "Public/compose/GroupSendQueue.h"

#include "Public/mime/AddressList.h"
#include "Public/accounts/MailServers.h"
#include "Public/mime/MailMessage.h"
#include "Public/reception/ImapWorkList.h"
#include "Public/store/Rules.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/db/SessionClaims.h"
#include "platform/win/System.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <chrono>
#include <optional>

using mt::mail::MailError;
using mt::mail::MailErrorKind;

namespace mt::courier {

namespace {

QString text2007(int key, const char *def)
{
    return LangText(QStringLiteral("2007"), QString::number(key), QString::fromUtf8(def));
}

// Length of the top-level header block: up to the first empty line.
qsizetype headerEnd(const QByteArray &m)
{
    qsizetype at = 0;
    while (at < m.size()) {
        const qsizetype nl = m.indexOf('\n', at);
        const qsizetype end = nl < 0 ? m.size() : nl + 1;
        const QByteArray line = m.mid(at, end - at);
        if (line == "\r\n" || line == "\n" || line == "\r")
            return at;
        at = end;
    }
    return m.size();
}

// The header lines of the top-level block, each with its continuation lines.
struct HeaderField
{
    qsizetype begin = 0, end = 0;  // byte range in the message, line breaks included
    QByteArray name;               // lower case
    QByteArray value;              // unfolded
};

QList<HeaderField> headerFields(const QByteArray &m)
{
    QList<HeaderField> out;
    const qsizetype stop = headerEnd(m);
    qsizetype at = 0;
    while (at < stop) {
        qsizetype nl = m.indexOf('\n', at);
        qsizetype end = nl < 0 || nl >= stop ? stop : nl + 1;
        const char first = m[at];
        if ((first == ' ' || first == '\t') && !out.isEmpty()) {
            out.last().end = end;
            out.last().value += ' ' + m.mid(at, end - at).trimmed();
        } else {
            HeaderField f;
            f.begin = at;
            f.end = end;
            const QByteArray line = m.mid(at, end - at);
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) {
                f.name = line.left(colon).trimmed().toLower();
                f.value = line.mid(colon + 1).trimmed();
            }
            out << f;
        }
        at = end;
    }
    return out;
}

QString shardTable(const char *base, qint64 id)
{
    return mt::db::shardTable(QString::fromLatin1(base), id);
}

} // namespace

CourierTexts CourierTexts::load()
{
    CourierTexts t;
    t.s100 = text2007(100, "邮件发送");
    t.s101 = text2007(101, "任务");
    t.s102 = text2007(102, "状态");
    t.s103 = text2007(103, "时间");
    t.s104 = text2007(104, "取消");
    t.s105 = text2007(105, "正在准备连接服务器");
    t.s106 = text2007(106, "服务器连接成功");
    t.s107 = text2007(107, "正在发送");
    t.s108 = text2007(108, "群发邮件");
    t.s109 = text2007(109, "封");
    t.s110 = text2007(110, "群发邮件等待2秒");
    t.s111 = text2007(111, "准备发送第");
    t.s112 = text2007(112, "发送错误");
    t.s113 = text2007(113, "服务器连接失败");
    t.s114 = text2007(114, "没有发现可发送的邮件文件");
    t.s115 = text2007(115, "发送重试");
    t.s116 = t.s100;
    return t;
}

QByteArray WithoutBcc(const QByteArray &message)
{
    QByteArray out;
    out.reserve(message.size());
    qsizetype from = 0;
    for (const HeaderField &f : headerFields(message)) {
        if (f.name != "bcc")
            continue;
        out += message.mid(from, f.begin - from);
        from = f.end;
    }
    out += message.mid(from);
    return out;
}

QStringList EnvelopeRecipients(const QByteArray &message)
{
    QStringList out;
    QSet<QString> seen;
    for (const char *want : {"to", "cc", "bcc"}) {
        for (const HeaderField &f : headerFields(message)) {
            if (f.name != want)
                continue;
            const QString text = mt::mime::decodeHeaderText(f.value, QStringLiteral("utf-8"), true, true);
            for (const MailAddress &a : ParseAddressList(text)) {
                const QString email = a.email.trimmed();
                if (!email.contains(QLatin1Char('@')) || seen.contains(email.toLower()))
                    continue;
                seen.insert(email.toLower());
                out << email;
            }
        }
    }
    return out;
}

QString PlainSendError(const std::exception &e)
{
    const auto *m = dynamic_cast<const MailError *>(&e);
    if (!m)
        return text2007(117, "处理邮件时出错：") + QString::fromUtf8(e.what());
    if (m->cause() == mt::mail::MailCause::AnswerLost)
        return text2007(127, "发送结果不明，请在已发送邮件中核对，必要时手动重新发送");
    // The password was kept back: the user must read why and where to allow it (or mend it).
    if (m->cause() == mt::mail::MailCause::NoTls || m->cause() == mt::mail::MailCause::BadAccountValue)
        return MailFailureText(*m);
    // A refused login is no refused mail: the cause first, then the server's own words.
    if (m->cause() == mt::mail::MailCause::LoginRefused || m->cause() == mt::mail::MailCause::LoginDeferred)
        return MailFailureText(*m) + QStringLiteral("：") + m->text();
    switch (m->kind()) {
    case MailErrorKind::Network:
        return text2007(118, "无法连接邮件服务器或连接中断：") + m->text();
    case MailErrorKind::Timeout:
        return text2007(119, "邮件服务器没有及时应答：") + m->text();
    case MailErrorKind::Cancelled:
        return text2007(120, "发送已取消");
    case MailErrorKind::Tls:
        return text2007(121, "服务器的证书未通过验证，邮件没有发送：") + m->text();
    case MailErrorKind::Server:
        return text2007(122, "邮件服务器拒绝了邮件：") + m->text();
    case MailErrorKind::Protocol:
    case MailErrorKind::TooLarge:
        break;
    }
    return text2007(123, "与邮件服务器的会话失败：") + m->text();
}

// ---- the send ---------------------------------------------------------------------

struct MailCourier::MailRow
{
    qint64 id = 0;
    QString popId, fileGuid, fileDate;
};

struct MailCourier::Account
{
    MailServer server;
    QString popId;
    bool sendGB = false;
    bool imap = false;
};

namespace {

std::optional<qint64> validId(const QString &text)
{
    qint64 id = 0;
    if (!mt::store::parseId(text.trimmed(), &id) || id <= 0)
        return std::nullopt;
    return id;
}

// Step 1 of the send: the mail with its account and file, when there is exactly one row.
template <class Row>
std::optional<Row> readMail(mt::db::Connection &c, qint64 id)
{
    const mt::db::Result r = c.exec(
        QStringLiteral("SELECT m.\"MailID\", a.\"MPopID\", m.\"FileGuid\", m.\"FileDate\" FROM %1 m "
                       "LEFT OUTER JOIN %2 a ON a.\"MailID\" = m.\"MailID\" WHERE m.\"MailID\" = $1")
            .arg(shardTable("mail", id), shardTable("maction", id)),
        {id});
    if (r.rowCount() != 1)
        return std::nullopt;
    Row row;
    row.id = id;
    row.popId = r.text(0, QStringLiteral("MPopID"));
    row.fileGuid = r.text(0, QStringLiteral("FileGuid"));
    row.fileDate = r.text(0, QStringLiteral("FileDate"));
    return row;
}

std::pair<QString, QString> subjectAndTo(mt::db::Connection &c, qint64 id)
{
    const mt::db::Result r = c.exec(
        QStringLiteral("SELECT m.\"MSubject\", f.\"ToMail\" FROM %1 m LEFT OUTER JOIN %2 f ON f.\"MailID\" = m.\"MailID\" "
                       "WHERE m.\"MailID\" = $1")
            .arg(shardTable("mail", id), shardTable("mfrom", id)),
        {id});
    if (r.rowCount() < 1)
        return {};
    return {r.text(0, QStringLiteral("MSubject")), r.text(0, QStringLiteral("ToMail"))};
}

// Single step 3: the mail is in the sent box; the contact match when the account asks for it.
void markSent(mt::db::Connection &c, qint64 id, const QString &popId, bool sendGB, const QString &toMail)
{
    GBData gb;
    if (sendGB)
        GetGB(popId, toMail, 1, gb, &c);
    if (gb.rstul)
        c.exec(QStringLiteral("UPDATE %1 SET \"MStatus\" = 20, \"CustID\" = $2, \"CustLinkID\" = $3 WHERE \"MailID\" = $1")
                   .arg(shardTable("maction", id)),
               {id, gb.CustID.toLongLong(), gb.CustLinkID.toLongLong()});
    else
        c.exec(QStringLiteral("UPDATE %1 SET \"MStatus\" = 20 WHERE \"MailID\" = $1").arg(shardTable("maction", id)), {id});
    c.exec(QStringLiteral("UPDATE %1 SET \"isSend\" = 1 WHERE \"MailID\" = $1").arg(shardTable("mail", id)), {id});
}

bool isAnswerLost(const std::exception &e)
{
    const auto *m = dynamic_cast<const MailError *>(&e);
    return m && m->cause() == mt::mail::MailCause::AnswerLost;
}

void SetMReID(mt::db::Connection &c, qint64 id)
{
    try {
        const mt::db::Result r =
            c.exec(QStringLiteral("SELECT \"MReid\" FROM %1 WHERE \"MailID\" = $1").arg(shardTable("maction", id)), {id});
        if (r.rowCount() != 1)
            return;
        const qint64 replied = r.toInt(0, QStringLiteral("MReid"), 0);
        if (replied <= 0)
            return;
        c.exec(QStringLiteral("UPDATE %1 SET \"MRe\" = $1 WHERE \"MailID\" = $2").arg(shardTable("maction", replied)),
               {id, replied});
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFCourier.SetMReID --") + QString::fromUtf8(e.what()));
    }
}

QByteArray loadMessage(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(path, f.errorString()).toStdString());
    return f.readAll();
}

} // namespace

MailCourier::MailCourier(CourierSink &sink) : m_sink(sink), m_t(CourierTexts::load()) {}

void MailCourier::stop()
{
    {
        std::lock_guard<std::mutex> g(m_waitLock);
        m_close.store(true);
    }
    m_wake.notify_all();
    m_smtp.cancel();
}

void MailCourier::stopForShutdown()
{
    m_shutdown.store(true);
    stop();
}

void MailCourier::closeConnection()
{
    try {
        m_smtp.close();
    } catch (...) {
    }
}

bool MailCourier::pause(int ms)
{
    std::unique_lock<std::mutex> g(m_waitLock);
    return !m_wake.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_close.load(); });
}

void MailCourier::transfer(const QString &file, const Account &account)
{
    const QByteArray stored = loadMessage(file);
    const QByteArray bytes = WithoutBcc(stored);
    m_smtp.sendMail(account.server.EmailAddr, EnvelopeRecipients(stored), bytes,
                    [this](qint64 done, qint64 total) { m_sink.progress(done, total); });
}

SendOutcome MailCourier::SendMail(const QString &mailId, const QString &groupMails)
{
    SendOutcome out;
    m_refusal.clear();
    try {
        const std::optional<qint64> id = validId(mailId);
        mt::db::Connection conn;
        std::optional<MailRow> mail;
        if (id)
            mail = readMail<MailRow>(conn, *id);
        if (!mail) {
            m_sink.row(m_t.s112, QLatin1Char('(') + m_t.s114 + QLatin1Char(')'));
            return out;
        }
        const QString file = GetMailFilePath(mail->popId, mail->fileDate, mail->fileGuid);
        if (mail->fileGuid.isEmpty() || !QFileInfo(file).isFile()) {
            m_sink.row(m_t.s112, m_t.s114);
            return out;
        }
        Account account;
        account.popId = mail->popId;
        {
            const std::optional<qint64> popId = validId(mail->popId);
            mt::db::Query q(&conn);
            q.setSql(QStringLiteral("SELECT * FROM emailuser WHERE \"Userid\" = $1"));
            q.addParam(popId.value_or(-1));
            q.open();
            if (!popId || q.recordCount() != 1) {
                m_sink.row(m_t.s113, QString());
                return out;
            }
            ReadMailServer(q, account.server);
            account.sendGB = q.value(QStringLiteral("SendGB")) == QLatin1String("1");
            account.imap = q.value(QStringLiteral("Ispop")) == QLatin1String("0");
        }
        conn.release();
        if (m_smtp.isConnected())
            return out;
        const QString group = groupMails.trimmed();
        const bool isGroup = !group.isEmpty() && group != QLatin1String("0");
        // One sender per group among every program on this database (another desktop, a
        // second start, a script): it holds the claim until its loop ends, and a crash or
        // kill ends the claim with its connection. The other sender sends no row.
        mt::db::SessionClaims claim;
        if (isGroup && !claim.tryTake(QStringLiteral("groupsend"), mail->id)) {
            wLog(QStringLiteral("TFCourier.SendMail Group --%1 -- another program is sending this group; not sent here")
                     .arg(mail->id));
            m_sink.row(m_t.s108, text2007(124, "另一个程序正在发送这个群发邮件，这里不再发送"));
            return out;
        }
        m_smtp.setSettings(SmtpSettings(account.server));
        m_sink.row(m_t.s105, QString());
        if (m_close.load())
            throw MailError(MailErrorKind::Cancelled, QStringLiteral("cancelled"));
        m_smtp.open();
        m_sink.row(m_t.s106, QString());
        if (isGroup)
            return sendGroup(*mail, account, claim);
        return sendSingle(*mail, account);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFCourier.SendMail --") + mailId + QStringLiteral(" -- ") + QString::fromUtf8(e.what()));
        out.kind = SendOutcome::Failed;
        out.error = PlainSendError(e);
        const auto *m = dynamic_cast<const MailError *>(&e);
        out.cancelled = m_close.load() || (m && m->kind() == MailErrorKind::Cancelled);
        out.permanent = m && mt::mail::isPermanentRefusal(*m);
        return out;
    }
}

SendOutcome MailCourier::sendSingle(const MailRow &mail, const Account &account)
{
    SendOutcome out;
    out.mailId = QString::number(mail.id);
    QString toMail;
    {
        mt::db::Connection conn;
        const auto [subject, to] = subjectAndTo(conn, mail.id);
        toMail = to;
        out.subject = subject;
        m_sink.row(m_t.s107, subject);
    }
    try {
        transfer(GetMailFilePath(account.popId, mail.fileDate, mail.fileGuid), account);
    } catch (const std::exception &e) {
        if (!isAnswerLost(e))
            throw;
        wLog(QStringLiteral("TFCourier.SendMail --") + out.mailId
             + QStringLiteral(" -- the data went out, its answer never came; the outcome is unknown, not sent again -- ")
             + QString::fromUtf8(e.what()));
        try {
            mt::db::Connection conn;
            conn.exec(QStringLiteral("UPDATE %1 SET \"isSend\" = $2 WHERE \"MailID\" = $1 AND \"isSend\" = 0")
                          .arg(shardTable("mail", mail.id)),
                      {mail.id, kMailOutcomeUnknown});
        } catch (const std::exception &e2) {
            wLog(QStringLiteral("TFCourier.SendMail --") + out.mailId + QStringLiteral(" -- outcome unknown, not marked -- ")
                 + QString::fromUtf8(e2.what()));
        }
        out.kind = SendOutcome::Failed;
        out.error = PlainSendError(e);
        out.answerLost = true;
        out.cancelled = m_close.load();
        return out;
    }
    // Accepted by the server: from here on a failure must not send the mail again.
    out.transferred = true;
    try {
        mt::db::Connection conn;
        {
            mt::db::Transaction tx(conn);
            markSent(conn, mail.id, account.popId, account.sendGB, toMail);
            if (account.imap) {
                const mt::db::Result r = conn.exec(
                    QStringLiteral("SELECT \"UIDL\", folderid FROM mulid WHERE \"MailID\" = $1"), {mail.id});
                if (r.rowCount() == 1 && r.toInt(0, QStringLiteral("folderid"), 0) == -6
                    && !r.text(0, QStringLiteral("UIDL")).isEmpty()) {
                    mt::reception::ImapWork w;
                    w.listtype = 3;
                    w.mailid = mail.id;
                    w.oldpop = account.popId.toLongLong();
                    w.oldpoptype = 0;
                    w.oldboxid = -6;
                    w.uidl = r.text(0, QStringLiteral("UIDL"));
                    mt::reception::queueImapWork(w, &conn);
                }
            }
            conn.exec(QStringLiteral("UPDATE mulid SET folderid = -7 WHERE \"MailID\" = $1"), {mail.id});
            // A group row whose outcome was unknown, sent again by the user as a mail of its own.
            conn.exec(QStringLiteral("UPDATE groupsendlink SET sendok = $2, sendpopid = $3 WHERE mailid = $1 AND sendok = $4"),
                      {mail.id, mt::compose::kGroupRowSent, account.popId.toLongLong(), mt::compose::kGroupRowUnderWay});
            tx.commit();
        }
        if (!AppendSendMailBin(out.mailId))
            wLog(QStringLiteral("TFCourier.SendMail -- SendMail.Bin not written for ") + out.mailId);
        SetMReID(conn, mail.id);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFCourier.SendMail --") + out.mailId + QStringLiteral(" -- sent, not marked -- ")
             + QString::fromUtf8(e.what()));
        out.kind = SendOutcome::Failed;
        out.error = PlainSendError(e);
        return out;
    }
    out.kind = SendOutcome::Sent;
    return out;
}

bool MailCourier::OpenSmtp()
{
    const QString user = m_smtp.settings().user;
    auto reconnect = [this] {
        m_smtp.close();
        m_smtp.open();
    };
    try {
        if (m_close.load())
            return false;
        if (!m_smtp.isConnected()) {
            try {
                m_smtp.close();
            } catch (const std::exception &e) {
                wLog(QStringLiteral("ConnImapServer1.1 -- ") + user + QStringLiteral(" -- ") + QString::fromUtf8(e.what()));
            }
            try {
                m_smtp.open();
            } catch (const std::exception &e) {
                wLog(QStringLiteral("ConnImapServer1 -- ") + user + QStringLiteral(" -- ") + QString::fromUtf8(e.what()));
                if (m_close.load())
                    return false;
                // A second try meets the same refusal.
                if (const auto *m = dynamic_cast<const MailError *>(&e); m && mt::mail::isPermanentRefusal(*m)) {
                    m_refusal = PlainSendError(e);
                    return false;
                }
                try {
                    reconnect();
                } catch (const std::exception &e2) {
                    wLog(QStringLiteral("ConnImapServer2 --") + user + QStringLiteral(" -- ") + QString::fromUtf8(e2.what()));
                }
            }
        }
        if (m_smtp.isConnected()) {
            try {
                m_smtp.noop();
            } catch (const MailError &e) {
                // A refusal (reply code not 2xx) or a dead connection: start over once.
                if (e.kind() == MailErrorKind::Server)
                    wLog(QStringLiteral("Smtp Noop Error --") + user + QStringLiteral(" -- ") + m_smtp.lastReply());
                else
                    wLog(QStringLiteral("Smtp  --") + e.text());
                if (m_close.load())
                    return false;
                try {
                    reconnect();
                } catch (...) {
                }
            }
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFCourier.SendMail.OpenSmtp --") + QString::fromUtf8(e.what()));
    }
    return m_smtp.isConnected();
}

SendOutcome MailCourier::sendGroup(const MailRow &group, const Account &account, mt::db::SessionClaims &claim)
{
    SendOutcome out;
    out.groupBegun = true;
    m_sink.caption(m_t.s108);
    qint64 inHand = group.id;
    bool allSent = true;
    bool lostClaim = false;
    QStringList unknown; // rows whose outcome nobody knows, as the user reads them
    const QString claimLost = text2007(126, "与数据库的连接中断，这个群发邮件在这里停止发送，其余的邮件由接手的程序或下次启动继续发送");
    auto stopLost = [&](qint64 gkey, const QString &why) {
        wLog(QStringLiteral("TFCourier.SendMail Group --%1 -- the claim on the group was lost; stopped before row %2%3")
                 .arg(group.id)
                 .arg(gkey)
                 .arg(why.isEmpty() ? QString() : QStringLiteral(" -- ") + why));
        m_sink.row(m_t.s108, claimLost);
        allSent = false;
        lostClaim = true;
    };
    try {
        mt::db::Connection conn;
        // Rows the server accepted before (a send resumed after a restart) and rows that
        // got no mail (blank address) are not sent. n: the row as the group window numbers it.
        const mt::db::Result rows = conn.exec(
            QStringLiteral("SELECT mailid, gkey, sendok, linker_mail, n FROM (SELECT *, row_number() OVER (ORDER BY gkey) AS n "
                           "FROM groupsendlink WHERE sendid = $1) g WHERE sendok IN (%1, %2) AND mailid > 0 ORDER BY gkey")
                .arg(mt::compose::kGroupRowUnsent)
                .arg(mt::compose::kGroupRowUnderWay),
            {group.id});
        // A row the server may hold (nobody heard its answer) stays marked under way; only
        // the user sends it again, after looking in the sent mail.
        auto reportUnknown = [&](int i, qint64 gkey, const QString &what, const QString &done) {
            const QString address = rows.text(i, QStringLiteral("linker_mail"));
            wLog(QStringLiteral("TFCourier.SendMail Group --%1 -- row %2 (%3) %4; its outcome is unknown, it stays "
                                "marked and is %5")
                     .arg(group.id)
                     .arg(gkey)
                     .arg(address, what, done));
            const QString said = text2007(125, "第(%1)行 %2 的邮件发送结果不明，请在已发送邮件中核对，必要时手动重新发送")
                                     .arg(rows.text(i, QStringLiteral("n")), address);
            m_sink.row(m_t.s108, said);
            unknown << said;
            allSent = false;
        };
        // Accepted before, but the database never learnt it: marked now, not sent again.
        const QSet<qint64> accepted = mt::compose::GroupRowsSent(group.id);
        auto markRow = [&](qint64 rowMail, qint64 gkey, const QString &toMail) {
            {
                mt::db::Transaction tx(conn);
                markSent(conn, rowMail, account.popId, account.sendGB, toMail);
                conn.exec(QStringLiteral("UPDATE groupsendlink SET sendok = $3, sendpopid = $1 WHERE gkey = $2"),
                          {account.popId.toLongLong(), gkey, mt::compose::kGroupRowSent});
                conn.exec(QStringLiteral("UPDATE mulid SET \"UIDL\" = '', folderid = -7 WHERE \"MailID\" = $1"), {rowMail});
                tx.commit();
            }
            m_sink.groupMailSent(QString::number(rowMail));
            if (!AppendSendMailBin(QString::number(rowMail)))
                wLog(QStringLiteral("TFCourier.SendMail -- SendMail.Bin not written for %1").arg(rowMail));
        };
        m_sink.row(m_t.s108, QString::number(rows.rowCount()) + m_t.s109);
        int done = 0;
        for (int i = 0; i < rows.rowCount() && !m_close.load(); ++i) {
            const qint64 rowMail = rows.toInt(i, QStringLiteral("mailid"), 0);
            const qint64 gkey = rows.toInt(i, QStringLiteral("gkey"), 0);
            inHand = rowMail;
            if (accepted.contains(gkey)) {
                markRow(rowMail, gkey, subjectAndTo(conn, rowMail).second);
                continue;
            }
            if (rows.toInt(i, QStringLiteral("sendok"), 0) == mt::compose::kGroupRowUnderWay) {
                // Handed to the server by a sender that lost the group before it heard the
                // answer: sent again it may arrive twice, so the user decides.
                reportUnknown(i, gkey, QStringLiteral("was under way in another sender"), QStringLiteral("not sent here"));
                continue;
            }
            const std::optional<MailRow> mail = readMail<MailRow>(conn, rowMail);
            if (!mail)
                continue;
            if (done > 0) {
                m_sink.row(m_t.s110, m_t.s111 + QLatin1Char('(') + QString::number(done) + m_t.s109 + QLatin1Char(')'));
                conn.release();
                if (!pause(kGroupPauseMs))
                    break;
            }
            ++done;
            const auto [subject, toMail] = subjectAndTo(conn, rowMail);
            m_sink.row(m_t.s107, subject);
            const QString file = GetMailFilePath(account.popId, mail->fileDate, mail->fileGuid);
            if (!QFileInfo(file).isFile())
                throw std::runtime_error((m_t.s114 + QStringLiteral(": ") + file).toStdString());
            conn.release();
            // The claim went with its connection (the database restarted, say): another
            // sender may have the group by now, and these rows were read before it.
            if (!claim.stillHeld()) {
                stopLost(gkey, QString());
                break;
            }
            // Under way, committed through the claim's own connection before the data goes
            // out: a sender that takes the group over finds the row marked and leaves it.
            try {
                if (claim.execHeld(QStringLiteral("UPDATE groupsendlink SET sendok = $2 WHERE gkey = $1 AND sendok = $3 "
                                                  "RETURNING gkey"),
                                   {gkey, mt::compose::kGroupRowUnderWay, mt::compose::kGroupRowUnsent})
                        .rowCount()
                    != 1) {
                    wLog(QStringLiteral("TFCourier.SendMail Group --%1 -- row %2 changed meanwhile; not sent").arg(group.id).arg(gkey));
                    allSent = false;
                    continue;
                }
            } catch (const std::exception &e) {
                stopLost(gkey, QString::fromUtf8(e.what()));
                break;
            }
            bool sent = false;
            try {
                if (OpenSmtp()) {
                    transfer(file, account);
                    sent = true;
                } else if (!m_close.load()) {
                    m_sink.row(m_t.s112, m_refusal.isEmpty() ? m_t.s113 : m_refusal);
                }
            } catch (const std::exception &e) {
                wLog(QStringLiteral("TFCourier.SendMail Group Send --") + QString::fromUtf8(e.what()));
                if (isAnswerLost(e)) {
                    // The server may have it: the row stays under way, and only the user
                    // sends it again. The next rows go on over a new connection.
                    reportUnknown(i, gkey, QStringLiteral("sent its data and its answer never came"),
                                  QStringLiteral("not sent again"));
                    continue;
                }
                if (!m_close.load())
                    m_sink.row(m_t.s112, PlainSendError(e));
            }
            if (!sent) {
                // Not accepted by the server: the row stays unsent in the drafts box. Without
                // the claim the mark stays: whoever has the group now leaves the row alone.
                allSent = false;
                try {
                    claim.execHeld(QStringLiteral("UPDATE groupsendlink SET sendok = $2 WHERE gkey = $1 AND sendok = $3"),
                                   {gkey, mt::compose::kGroupRowUnsent, mt::compose::kGroupRowUnderWay});
                } catch (const std::exception &e) {
                    stopLost(gkey, QStringLiteral("the row was not sent and stays marked as under way -- ") + QString::fromUtf8(e.what()));
                    break;
                }
                // The login was refused: every further row would only try it again.
                if (!m_refusal.isEmpty())
                    break;
                continue;
            }
            // On disk before the database hears of it: should the mark below fail (or the
            // program end first), the next start marks the row instead of sending it again.
            if (!mt::compose::RecordGroupRowSent(group.id, gkey))
                wLog(QStringLiteral("TFCourier.SendMail Group -- row %1 of group %2 could not be recorded as accepted")
                         .arg(gkey)
                         .arg(group.id));
            // Also with the claim gone meanwhile: the server has the mail, and a sender that
            // took the group over leaves a row under way alone.
            markRow(rowMail, gkey, toMail);
        }
        if (m_close.load())
            allSent = false;
        // Every row was tried (or the user stopped) and every accepted one is marked in the
        // database: nothing is left for a restart. A failed mark ends up in the catch below,
        // which leaves the group marked.
        if (!m_shutdown.load() && !lostClaim)
            mt::compose::ClearGroupPending(group.id);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFCourier.SendMail Group --%1 -- ").arg(inHand) + QString::fromUtf8(e.what()));
        m_sink.row(m_t.s108, m_t.s112 + QLatin1Char(' ') + QString::fromUtf8(e.what()));
        allSent = false;
    }
    out.kind = allSent ? SendOutcome::Sent : SendOutcome::Failed;
    out.error = unknown.join(QLatin1Char('\n'));
    if (lostClaim)
        out.error = out.error.isEmpty() ? claimLost : out.error + QLatin1Char('\n') + claimLost;
    out.cancelled = m_close.load();
    return out;
}

} // namespace mt::courier
