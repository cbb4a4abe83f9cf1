#pragma once
// The compose window under test: a private database and program folder with sender
// accounts, composer settings and signatures, received mails stored by the real store
// step, the reading pane's hand-over (CurrHtml / CurrMailID from the display cache), and
// a signature service that serves files the test wrote.
#include "Public/core/Globals.h"
#include "Public/htmledit/HtmlEdit.h"
#include "Public/reading/DisplayCache.h"
#include "Public/frame/uHotIntf.h"
#include "platform/plexor/Plexor.h"
#include "plugins/letterpad/TFLetterPad.h"
#include "tests/reading/ReadingFixture.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/SignatureFiles.h"
#include "tests/support/TimeScale.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QTest>
#include <memory>

// Readable failures for texts (ADL finds it next to QString).
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace mt::test::compose {

using mt::test::store::Env;

// Account 1 sends as "我<me@pop.example>" with its own font, default Cc and three default
// signatures (new, reply, forward); account 2 has one other signature and another Cc.
inline const char *kComposeSeed = R"SQL(
UPDATE emailuser SET "Sendname" = '我', cc = 'boss@x.example' WHERE "Userid" = 1;
UPDATE emailuser SET cc = 'team@imap.example', bcc = 'audit@imap.example' WHERE "Userid" = 2;
INSERT INTO mailsigend (sid, popid, name, fileguid) VALUES
  (1, 1, '新邮件签名', 'SIGNEW'), (2, 1, '回复签名', 'SIGRE'), (3, 1, '转发签名', 'SIGFW'), (4, 2, '另一个签名', 'SIGTWO');
INSERT INTO mailsetsigend (popid, new, re, fw, fontname, fontsize, fontcolor) VALUES
  (1, 1, 2, 3, '宋体', '12pt', 255);
)SQL";

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class ComposeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_env = std::make_unique<Env>();
        m_env->db().exec(QString::fromUtf8(kComposeSeed));
        for (const auto &[guid, text] : {std::pair{"SIGNEW", "签名-新邮件"}, {"SIGRE", "签名-回复"}, {"SIGFW", "签名-转发"}, {"SIGTWO", "签名-二"}})
            writeFile(mt::reading::CacheFolder(QString::fromLatin1(guid)) + QStringLiteral("qm.html"),
                      QStringLiteral("<div>%1</div>").arg(QString::fromUtf8(text)).toUtf8());
        m_signatures = std::make_unique<TIntfFactory>(QString::fromLatin1(ISignedDecode_iid), [] { return new mt::test::SignatureFiles; });
        CurrHtml.clear();
        CurrMailID.clear();
        MailForwardToAttaPath.clear();
    }
    void TearDown() override
    {
        QList<QPointer<QWidget>> windows;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<TFLetterPad *>(w))
                windows << w;
        for (const QPointer<QWidget> &w : windows)
            delete w.data();
        m_signatures.reset();
        CurrHtml.clear();
        CurrMailID.clear();
        m_env.reset();
    }

    Env &env() { return *m_env; }
    TestDb &db() { return m_env->db(); }

    // A received mail stored into account 1; raw text as a server would deliver it.
    qint64 receive(const mt::test::reading::MailParts &parts, int mstatus = 0, const QByteArray &extraHeaders = {},
                   const QByteArray &from = {})
    {
        mt::test::reading::MailParts withBody = parts;
        if (withBody.html.isEmpty())
            withBody.html = mt::test::reading::defaultHtml();
        QByteArray raw = mt::test::reading::composeMail(withBody);
        if (!from.isEmpty()) {
            const int end = raw.indexOf("\r\n");
            raw = "From: " + from + raw.mid(end);
        }
        if (!extraHeaders.isEmpty())
            raw = extraHeaders + raw;
        return mt::test::reading::storeMail(*m_env, raw, mstatus);
    }

    static void showInPane(qint64 id) { mt::test::reading::showInPane(id); }

    // A compose window opened as the callers do, filled and with its editor loaded.
    TFLetterPad *open(quint8 mode, const QString &mailId, QWidget *from = nullptr, bool wait = true)
    {
        auto *w = new TFLetterPad;
        w->freeSpaceMB = [] { return qint64(100000); };
        w->show();
        w->setMailMode(mode, mailId, from);
        if (wait) {
            EXPECT_TRUE(mt::test::qWaitFor([w] { return w->filled() && w->editor()->isReady(); }, 20000));
        }
        return w;
    }

    static QLineEdit *field(TFLetterPad *w, const char *name) { return w->findChild<QLineEdit *>(QString::fromLatin1(name)); }

private:
    std::unique_ptr<Env> m_env;
    std::unique_ptr<TIntfFactory> m_signatures;
};

} // namespace mt::test::compose
