#include "plugins/courier/TFCourier.h"

#include "Public/gui/WindowPlacement.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

using mt::courier::SendOutcome;

// Reports of the worker, carried to the main thread (the window outlives the worker).
class TFCourier::Sink : public mt::courier::CourierSink
{
public:
    explicit Sink(TFCourier *w) : m_w(w) {}
    void row(const QString &task, const QString &state) override
    {
        QMetaObject::invokeMethod(m_w, [w = m_w, task, state] { w->Display(task, state); }, Qt::QueuedConnection);
    }
    void progress(qint64 done, qint64 total) override
    {
        QMetaObject::invokeMethod(m_w, [w = m_w, done, total] { w->clSmtpProgress(done, total); }, Qt::QueuedConnection);
    }
    void caption(const QString &text) override
    {
        QMetaObject::invokeMethod(m_w, [w = m_w, text] { w->setWindowTitle(text); }, Qt::QueuedConnection);
    }
    void groupMailSent(const QString &mailId) override
    {
        QMetaObject::invokeMethod(
            m_w, [mailId] { CallFormDropped<IHelm>(QStringLiteral("Helm"), [&](IHelm *h) { h->SetMailtoList(mailId); }); },
            Qt::QueuedConnection);
    }

private:
    TFCourier *m_w;
};

TFCourier::TFCourier(QWidget *parent) : TFBasefrom(parent)
{
    setObjectName(QStringLiteral("FCourier"));
    TFCourier::FormCreate();
}

TFCourier::~TFCourier()
{
    // Close waits for the worker; this only guards a window deleted without closing.
    if (m_thread) {
        m_courier->stopForShutdown();
        m_thread->wait();
        // Its finished() never reaches sendDone() now, which would have freed it.
        delete m_thread;
    }
}

void TFCourier::FormCreate()
{
    TFBasefrom::FormCreate();
    if (LetterRollLog)
        return;
    m_t = mt::courier::CourierTexts::load();
    setWindowTitle(m_t.s100);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);

    LetterRollLog = new QTreeWidget(this);
    LetterRollLog->setObjectName(QStringLiteral("LetterRollLog"));
    LetterRollLog->setRootIsDecorated(false);
    LetterRollLog->setUniformRowHeights(true);
    LetterRollLog->setSelectionMode(QAbstractItemView::SingleSelection);
    LetterRollLog->setHeaderLabels({m_t.s101, m_t.s102, m_t.s103});
    LetterRollLog->header()->setStretchLastSection(false);
    LetterRollLog->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    LetterRollLog->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    LetterRollLog->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    LetterRollLog->setColumnWidth(0, 150);

    LabelFileSize = new QLabel(this);
    LabelFileSize->setObjectName(QStringLiteral("LabelFileSize"));
    Gauge1 = new QProgressBar(this);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setRange(0, 1000);
    Gauge1->setValue(0);
    Gauge1->setTextVisible(false);
    Button1 = new QPushButton(m_t.s104, this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(Button1, &QPushButton::clicked, this, &TFCourier::Button1Click);

    auto *bar = new QHBoxLayout;
    bar->addWidget(Gauge1, 1);
    bar->addWidget(Button1);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(8, 8, 8, 8);
    lay->setSpacing(4);
    lay->addWidget(LetterRollLog, 1);
    lay->addWidget(LabelFileSize);
    lay->addLayout(bar);
    resize(538, 205);
    setMinimumSize(538, 205);

    m_sink = std::make_unique<Sink>(this);
    m_courier = std::make_unique<mt::courier::MailCourier>(*m_sink);
    TimerSend = new QTimer(this);
    TimerSend->setSingleShot(true);
    TimerSend->setInterval(50);
    connect(TimerSend, &QTimer::timeout, this, &TFCourier::TimerSendTimer);
    TimerSend->start();
}

void TFCourier::FormShow()
{
    TFBasefrom::FormShow();
    // Cancel must be reachable: the window opens whole on the screen.
    PlaceOnScreen(this);
}

void TFCourier::SetSend(const QString &MailID, int GroupMails_)
{
    SendMessageID = MailID;
    GroupMails = QString::number(GroupMails_);
}

void TFCourier::SetSendUnattended(const QString &MailID)
{
    SetSend(MailID, 0);
    m_unattended = true;
}

QStringList TFCourier::logRows() const
{
    QStringList out;
    for (int i = 0; i < LetterRollLog->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *it = LetterRollLog->topLevelItem(i);
        out << it->text(0) + QLatin1Char('|') + it->text(1);
    }
    return out;
}

void TFCourier::Display(const QString &task, const QString &state)
{
    try {
        auto *it = new QTreeWidgetItem({task, state, DateTimeToText(QDateTime::currentDateTime())});
        it->setToolTip(1, state);
        LetterRollLog->insertTopLevelItem(0, it);
        LetterRollLog->setCurrentItem(it);
        LetterRollLog->scrollToItem(it);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFCourier.Display --") + QString::fromUtf8(e.what()));
    }
}

void TFCourier::clSmtpProgress(qint64 done, qint64 total)
{
    // The bar counts in thousandths: byte counts exceed its int range.
    if (done != 0 && total > 0)
        Gauge1->setValue(int(std::min<qint64>(1000, done * 1000 / total)));
    LabelFileSize->setText(SizeToStr(done) + QLatin1Char('/') + SizeToStr(total));
}

void TFCourier::TimerSendTimer()
{
    TimerSend->stop();
    if (m_thread || CloseSend)
        return;
    const QString id = SendMessageID, group = GroupMails;
    mt::courier::MailCourier *courier = m_courier.get();
    m_thread = QThread::create([this, courier, id, group] {
        courier->closeConnection();
        m_outcome = courier->SendMail(id, group);
        courier->closeConnection();
    });
    m_thread->setObjectName(QStringLiteral("courier send"));
    connect(m_thread, &QThread::finished, this, &TFCourier::sendDone);
    m_thread->start();
}

void TFCourier::sendDone()
{
    m_thread->deleteLater();
    m_thread = nullptr;
    const SendOutcome o = m_outcome;
    QString result;
    bool closeNow = false;
    switch (o.kind) {
    case SendOutcome::Sent:
        result = QStringLiteral("OK");
        closeNow = true;
        if (!o.mailId.isEmpty()) {
            CallFormDropped<IHelm>(QStringLiteral("Helm"), [&](IHelm *h) { h->SetMailtoList(o.mailId); });
            CallFormDropped<IGetLetterRoll>(QStringLiteral("LetterRoll"), [&](IGetLetterRoll *l) { l->Deldraft(o.mailId); });
            // The window closes at once: the status bar keeps the word that the mail went.
            if (auto *reg = SysHostIntf<IClsRegister>())
                reg->ShowStatusMsg(1, QStringLiteral("已发送 ") + o.subject);
        }
        break;
    case SendOutcome::Stopped:
        break;
    case SendOutcome::Failed:
        if (o.cancelled || CloseSend) {
            result = QStringLiteral("Error");
        } else if (SendTryCount == 0 && !o.groupBegun && !o.transferred && !o.permanent && !o.answerLost) {
            Display(m_t.s112, o.error);
            Display(m_t.s115, QString());
            result = m_t.s115;
            TimerSend->start();
        } else {
            result = QStringLiteral("Error");
            // Not tried again: the log still names the failure once. A lost answer is told
            // also after a retry: the user must know the mail may have gone.
            if ((SendTryCount == 0 || o.answerLost) && !o.groupBegun && !o.transferred)
                Display(m_t.s112, o.error);
            if (m_unattended) {
                // The subject as the window showed it when the send began (newest row first).
                QString what = o.subject;
                for (int i = 0; what.isEmpty() && i < LetterRollLog->topLevelItemCount(); ++i)
                    if (LetterRollLog->topLevelItem(i)->text(0) == m_t.s107)
                        what = LetterRollLog->topLevelItem(i)->text(1);
                if (what.isEmpty())
                    what = SendMessageID;
                wLog(QStringLiteral("TFCourier.SendMail --") + SendMessageID
                     + (o.transferred  ? QStringLiteral(" -- sent by a rule, accepted by the server but not filed as sent -- ")
                        : o.answerLost ? QStringLiteral(" -- sent by a rule, outcome unknown (no answer after the data); "
                                                        "it stays in the drafts box and is not sent again -- ")
                                       : QStringLiteral(" -- sent by a rule, not sent; it stays in the drafts box -- "))
                     + o.error);
                if (auto *reg = SysHostIntf<IClsRegister>())
                    reg->ShowStatusMsg(1, m_t.s112 + QLatin1Char(' ') + what + QStringLiteral(": ") + o.error);
                closeNow = true;
            } else if (!o.groupBegun) {
                m_box = new QMessageBox(QMessageBox::Warning, m_t.s112, o.error, QMessageBox::Ok, this);
                m_box->setAttribute(Qt::WA_DeleteOnClose);
                m_box->open();
            }
        }
        ++SendTryCount;
        break;
    }
    m_lastResult = result;
    Display(m_t.s116, result);
    if (closeNow || m_closeWhenDone)
        close();
}

void TFCourier::Button1Click()
{
    CloseSend = true;
    TimerSend->stop();
    m_courier->stop();
    close();
}

void TFCourier::closeEvent(QCloseEvent *event)
{
    if (m_thread) {
        // The send must end before the window goes: stop it, close once it has. Closed by
        // the user (Cancel, the close box) it stops as Cancel does; closed by the program as
        // it ends, an unfinished group stays marked and goes on at the next start.
        if (CloseSend || event->spontaneous())
            m_courier->stop();
        else
            m_courier->stopForShutdown();
        CloseSend = true;
        m_closeWhenDone = true;
        event->ignore();
        return;
    }
    TimerSend->stop();
    TFBasefrom::closeEvent(event);
}
