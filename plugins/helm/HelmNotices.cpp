// New-mail notices: a stored mail becomes a row of the open list and, once its account's
// reception is over, part of one alert per account and folder.
#include "plugins/helm/TFHelm.h"
#include "plugins/helm/HelmText.h"

#include "Public/core/Globals.h"
#include "Public/frame/MailRecords.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "Public/reception/ReceptionFiles.h"
#include "platform/db/Db.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

using helm::AsciiJson;
using helm::PositiveId;
using helm::Text;

namespace {
// Quiet times (3 s each) an alert waits for the decoder's last jobs after the reception.
constexpr int kMaxJobWaits = 20;
} // namespace

void TFHelm::MailRcvToNode(const QString &Json)
{
    Guarded("MailRcvToNode", [this, &Json] {
        if (ListIsQuery)
            return;
        const QJsonDocument doc = QJsonDocument::fromJson(Json.toUtf8());
        if (!doc.isObject())
            throw std::runtime_error("notice is not a JSON object");
        const QJsonObject node = doc.object();
        const QString pop = Text(node, "RecpopID");
        const QString dir = Text(node, "dirid");
        const QString status = Text(node, "Status");
        // Mail a rule purged (200) or the blacklist put away (50) is no news to announce.
        const bool putAway = status == QLatin1String("200") || status == QLatin1String("50");
        if (Text(node, "issave") != QLatin1String("1") && !putAway) {
            if (RecCount > 0 && (pop != RecPop || dir != RecFolder)) {
                ShowPendingAlert();
                RecCount = 1;
                m_heldForReception = false;
                m_heldForJobs = 0;
            } else {
                ++RecCount;
            }
            RecPop = pop;
            RecFolder = dir;
            RecSubject = Text(node, "Subject");
            RecFromMail = Text(node, "FromMail");
            TimerShowMsg->start();
        }
        // Purged mail is in no list.
        if (status == QLatin1String("200"))
            return;
        // The boxes of the account that files the mail list it (a rule may file it under
        // another account than the one that received it).
        const QString listPop = Text(node, "MPopID").isEmpty() ? pop : Text(node, "MPopID");
        const MailTree *focused = GetFocusedBoxNode();
        if (focused && focused->POPID == listPop && focused->FolderID == dir)
            CallFormDropped<IGetLetterRoll>(QStringLiteral("LetterRoll"), [&Json](IGetLetterRoll *l) { l->SetReceiveData(Json); });
    });
}

void TFHelm::ShowPendingAlert()
{
    if (RecCount == 1) {
        GetShowAlert(RecFromMail, RecSubject, 0, QString(), 4);
    } else if (RecCount > 1) {
        GetShowAlert(GetMailUserAddr(RecPop),
                     Lang(125, QStringLiteral("您收到新邮件")) + QLatin1Char(' ') + QString::number(RecCount) + QLatin1Char(' ')
                         + Lang(126, QStringLiteral("封")),
                     0, QString(), 4);
    }
}

// Job files of the account still in its In folder: the decoder has mail of this reception
// to store yet (on a busy machine it can lag the reception by more than one quiet time).
bool TFHelm::DecoderHasJobsOfPendingAccount() const
{
    const qint64 id = PositiveId(RecPop);
    if (id <= 0)
        return false;
    // The first one answers: a large reception's folder is not listed whole every quiet time.
    for (QDirIterator it(mt::reception::InDir(id), QDir::Files); it.hasNext();) {
        it.next();
        if (mt::reception::IsJobFileName(it.fileName()))
            return true;
    }
    return false;
}

bool TFHelm::ReceivingPendingAccount() const
{
    bool receiving = false;
    CallFormDropped<IPReceive>(QStringLiteral("popreceive"),
                               [this, &receiving](IPReceive *r) { receiving = r->IsReceiving(RecPop); });
    return receiving;
}

void TFHelm::TimerShowMsgTimer()
{
    Guarded("MailRcvToNode", [this] {
        TimerShowMsg->stop();
        // While the account is still being received the decoder stores its mail in several
        // passes: the group waits, and after the reception it waits one more quiet time
        // for the mails whose job files came last, so one reception gives one alert.
        if (RecCount != 0 && ReceivingPendingAccount()) {
            m_heldForReception = true;
            TimerShowMsg->start();
            return;
        }
        if (RecCount != 0 && m_heldForReception) {
            m_heldForReception = false;
            TimerShowMsg->start();
            return;
        }
        // Then while the decoder still has jobs of the account, for a bounded time: a job it
        // cannot store must not hold the alert back for good.
        if (RecCount != 0 && m_heldForJobs < kMaxJobWaits && DecoderHasJobsOfPendingAccount()) {
            ++m_heldForJobs;
            TimerShowMsg->start();
            return;
        }
        m_heldForReception = false;
        m_heldForJobs = 0;
        if (RecCount != 0)
            ShowPendingAlert();
        RecCount = 0;
        RecPop.clear();
        RecFolder.clear();
        RecFromMail.clear();
    });
}

QString TFHelm::GetMailUserAddr(const QString &Userid) const
{
    // The id comes from a notice file another process wrote: only a number is looked up.
    const qint64 id = PositiveId(Userid);
    if (id <= 0)
        return {};
    QString addr;
    Guarded("GetMailUserAddr", [id, &addr] {
        mt::db::Connection conn;
        const mt::db::Result r = conn.exec(QStringLiteral("SELECT * FROM emailuser WHERE \"Userid\" = $1"), {id});
        if (r.rowCount() > 0)
            addr = TrimText(r.text(0, QStringLiteral("EmailAddr")));
    });
    return addr;
}

void TFHelm::SetMailtoList(const QString &MailID)
{
    Guarded("SetMailtoList", [this, &MailID] {
        const qint64 id = PositiveId(MailID);
        if (id <= 0)
            throw std::runtime_error("not a mail id: " + MailID.toStdString());
        mt::db::Connection conn;
        QJsonObject j;
        j.insert(QStringLiteral("MailID"), QString::number(id));
        const mt::db::Result m =
            conn.exec(QStringLiteral("SELECT * FROM ") + mt::db::shardTable(QStringLiteral("mail"), id)
                          + QStringLiteral("  WHERE \"MailID\"=$1"),
                      {id});
        auto put = [&j](const char *key, const QString &value) { j.insert(QLatin1String(key), value); };
        if (m.rowCount() > 0) {
            put("FromMail", m.text(0, QStringLiteral("DispFromMail")));
            put("ToMail", m.text(0, QStringLiteral("DispToMail")));
            put("SendDate", DateTimeToText(m.toDateTime(0, QStringLiteral("SendDate"))));
            put("Subject", m.text(0, QStringLiteral("MSubject")));
            put("Mailsize", m.text(0, QStringLiteral("MSize")));
            put("hasAtta", m.text(0, QStringLiteral("Atta")));
            put("Pri", m.text(0, QStringLiteral("Pri")));
            put("MailTop", QStringLiteral("0"));
            for (const char *c : {"FileGuid", "FileNGuid", "FileDate", "RecpopID", "isSend"})
                put(c, m.text(0, QLatin1String(c)));
        }
        const mt::db::Result a =
            conn.exec(QStringLiteral("SELECT * FROM ") + mt::db::shardTable(QStringLiteral("maction"), id)
                          + QStringLiteral("  WHERE \"MailID\"=$1"),
                      {id});
        if (a.rowCount() > 0) {
            put("Status", a.text(0, QStringLiteral("MStatus")));
            put("MPopID", a.text(0, QStringLiteral("MPopID")));
            put("hasRead", a.text(0, QStringLiteral("MRead")));
        }
        const mt::db::Result u = conn.exec(QStringLiteral("SELECT * FROM mulid WHERE \"MailID\" =$1"), {id});
        if (u.rowCount() > 0)
            put("dirid", u.text(0, QStringLiteral("folderid")));
        put("issave", QStringLiteral("1"));
        conn.release();
        if (!loadLetterRoll && !ListIsQuery)
            MailRcvToNode(AsciiJson(j, QJsonDocument::Compact));
    });
}
