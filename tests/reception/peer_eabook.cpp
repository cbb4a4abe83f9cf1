// The enterprise address-book download against a scripted TLS address-book server: what
// goes over the wire, and what ends up in Storage/TarvoEa/ for each kind of answer.
#include "Public/reception/EaBook.h"
#include "Public/frame/uHotIntf.h"
#include "Public/core/uQvunit.h"
#include "platform/plexor/Plexor.h"
#include "platform/win/Charsets.h"
#include "platform/win/IniFile.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/Peers.h"
#include "tests/support/SlowLink.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <optional>

using mt::reception::EaBookDownload;
using Outcome = mt::reception::EaBookDownload::Outcome;

namespace {

// Over 57 bytes, so its Base64 breaks after 76 columns; "+", blanks and Chinese travel whole.
const QString kPassword = QStringLiteral("p+w rd 密码 ") + QString(50, QLatin1Char('x'));
const QByteArray kPasswordBase64 =
    "cCt3IHJkIOWvhueggSB4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4\r\neHh4eHh4eA==";
const QString kEmail = QStringLiteral("li@Corp.Test");
const QString kDomain = QStringLiteral("corp.test");
// The stamp a request carries while no stamp is saved. It is 32 bytes long, the same length as
// kOldStamp and kNewStamp.
const QByteArray kZeros(32, '0');
// saveOld() writes this into Ea.ini. Scenarios that start with a saved book expect it in the
// request, and expect it kept unless a new book replaces the old one.
const QByteArray kOldStamp = "OLDSTAMP0123456789abcdef01234567";
const QByteArray kNewStamp = "NEWSTAMP0123456789abcdef01234567";
// The book saved by an earlier download. When a download saves nothing, the file must still hold
// exactly these bytes.
const QByteArray kOldXml = "\xEF\xBB\xBFold address book\n";

QByteArray request(int n, const QByteArray &stamp)
{
    return "TarvoEAP01010" + QByteArray::number(n) + "|" + kEmail.toUtf8() + "|" + kPasswordBase64 + "|1|" + stamp;
}

// The book the server sends. Its declaration names gb2312, yet the bytes go out in GB18030 and are
// saved as UTF-8, and savedXml() expects that declaration line kept word for word.
const QStringList kBookLines = {
    QStringLiteral("<?xml version=\"1.0\" encoding=\"gb2312\"?>"),
    QStringLiteral("<address>"),
    QStringLiteral("<info type=\"version\" value=\"2\"/>"),
    QStringLiteral("<info type=\"addressbegin\" id=\"1\" name=\"总部\" parent=\"0\"/>"),
    QStringLiteral("<info type=\"child\" id=\"zhang@corp.test\" name=\"张三\" parent=\"1\"/>"),
    QStringLiteral("<info type=\"closed\" id=\"1\"/>"),
    QStringLiteral("<info type=\"letterrollbegin\" id=\"9\" name=\"邮件列表\" list=\"\" parent=\"0\"/>"),
    QStringLiteral("<info type=\"letterroll\" list=\"all@corp.test\" name=\"全体\" parent=\"9\" remark=\"全体员工\"/>"),
    QStringLiteral("</address>"),
};

// Dereferences the optional result of Charsets::encode, so every text passed here must be
// encodable in GB18030.
QByteArray gb18030(const QString &text)
{
    return *mt::Charsets::encode(text, QStringLiteral("GB18030"));
}

// What the server sends: stamp, one separator, the XML in GB18030 with CR LF lines.
QByteArray bookData(const QStringList &lines = kBookLines)
{
    // The lines are joined with CR LF and the last one has no line break, so the data ends in
    // "</address>". The piece scenario relies on that ending.
    return kNewStamp + "|" + gb18030(lines.join(QStringLiteral("\r\n")));
}

// The file as it must be saved: BOM, UTF-8, one line each.
QByteArray savedXml(const QStringList &lines = kBookLines)
{
    QByteArray out("\xEF\xBB\xBF");
    // Every line ends in a single LF, the last one included; the CR LF of the sent data is not
    // kept.
    for (const QString &l : lines)
        out += l.toUtf8() + '\n';
    return out;
}

// Script steps for the server as JSON objects. A recv step waits for as many bytes as expected
// holds, so only its length goes into the script; the bytes actually read are compared later
// through received().
QJsonObject recv(const QByteArray &expected) { return {{"recv", expected.size()}}; }
// The bytes travel as Base64 so that GB18030 and binary data survive the JSON text.
QJsonObject send(const QByteArray &bytes) { return {{"send", QString::fromLatin1(bytes.toBase64())}}; }
// The pause is given in seconds, for example 0.2 between pieces.
QJsonObject pause(double s) { return {{"pause", s}}; }
// A silence step keeps the connection open without answering; a hangUp step closes it from the
// server's side.
QJsonObject silence() { return {{"silence", true}}; }
QJsonObject hangUp() { return {{"close", true}}; }

// One server behaviour and what must hold after a single download. The fields after received have
// defaults, so short rows can stop early in aggregate initialisation.
struct Scenario
{
    const char *name;
    QJsonArray steps;
    // Compared with download()'s result, which is nullopt when the download never ends.
    Outcome outcome;
    QByteArray received;                      // all the client sent
    bool savedBefore = false;                 // an old book and stamp exist at the start
    std::optional<QByteArray> xml = {};       // the file afterwards (none: as before)
    QByteArray stamp = {};                    // Ea.ini afterwards (empty: as before)
    QString log = {};                         // a line the log must hold
    std::function<void()> settings = {};      // changes to the settings
};

class EaBookTest : public ::testing::Test
{
protected:
    // One server serves the whole suite, so its connection numbers keep counting across tests.
    // Each check therefore takes a count before it starts.
    static void SetUpTestSuite() { s_server = new mt::test::EaBookServer(); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override
    {
        // Every test stops here if the server failed to start, with the server's error in the
        // message.
        ASSERT_TRUE(s_server->ok()) << s_server->error().toStdString();
        // Each test gets its own program folder in m_prog, which is removed together with the
        // fixture.
        useProgramFolder(m_prog.path());
    }
    // Drops the program folder path once the test ends, before the fixture's m_prog is destroyed.
    void TearDown() override { SetExePathForTesting(QString()); }

    // A program folder whose settings point at the server and trust its CA.
    static void useProgramFolder(const QString &path)
    {
        // Set first: the settings below and the Storage/TarvoEa paths used by this fixture all lie
        // under this folder.
        SetExePathForTesting(path + QStringLiteral("/"));
        setting(QStringLiteral("Host"), s_server->host());
        setting(QStringLiteral("Port"), QString::number(s_server->port()));
        setting(QStringLiteral("CAFile"), s_server->caFile());
        // A default time-out of 20 s; the silence scenario lowers it to 2 s after this call.
        setting(QStringLiteral("TimeoutSec"), QStringLiteral("20"));
    }

    static void setting(const QString &key, const QString &value)
    {
        // Every download setting lives in the AddressBook section of Mail.ini. Writing the same
        // key again replaces its value, which is how scenarios and tests override these defaults.
        WriteIniFile(GetOptionDir() + QStringLiteral("Mail.ini"), QStringLiteral("AddressBook"), key, value);
    }

    // Runs one download to its end; the outcome, or nullopt when it never ended.
    static std::optional<Outcome> download(const QString &email, const QString &password)
    {
        // Shared so that the slot still has somewhere to write if it runs after this function has
        // returned.
        auto result = std::make_shared<std::optional<Outcome>>();
        // A null from start() is treated like a download that never ended.
        EaBookDownload *d = EaBookDownload::start(email, password);
        if (!d)
            return std::nullopt;
        QObject::connect(d, &EaBookDownload::finished, [result](Outcome o) { *result = o; });
        // Waits at most 60 s. If finished never comes, result stays empty and nullopt is returned.
        mt::test::pumpUntil([&] { return result->has_value(); }, 60000);
        return *result;
    }

    // The file is named after the lower-cased domain of kEmail, not the mixed-case form that the
    // request carries.
    static QString xmlPath() { return GetExePath() + QStringLiteral("Storage/TarvoEa/corp.test.xml"); }
    static QString iniPath() { return GetExePath() + QStringLiteral("Storage/TarvoEa/Ea.ini"); }
    // The saved stamp is kept per domain in section EAADD. The checks expect an empty string when
    // none was saved.
    static QString stamp() { return mt::IniFile(iniPath()).readString(QStringLiteral("EAADD"), kDomain); }
    // Reads the whole monthly log on each call, so checks also see lines written by earlier
    // scenarios.
    static QString log() { return QString::fromUtf8(mt::test::readFile(MonthlyLogPath())); }
    // Puts in place the state of an earlier successful download: kOldXml as the book and kOldStamp
    // as its stamp.
    static void saveOld()
    {
        mt::test::writeFile(xmlPath(), kOldXml);
        WriteIniFile(iniPath(), QStringLiteral("EAADD"), kDomain, QString::fromLatin1(kOldStamp));
    }

    QTemporaryDir m_prog;
    static mt::test::EaBookServer *s_server;
};

mt::test::EaBookServer *EaBookTest::s_server = nullptr;

// The service keeps no handle to the download it starts: this one is caught on its first
// event in the main thread, and its end and release are followed from there.
class DownloadWatch : public QObject
{
public:
    // Filters the events of every object in the application, so it can catch a download it holds
    // no pointer to. It must therefore be made before the download starts.
    DownloadWatch() { QCoreApplication::instance()->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *d = qobject_cast<EaBookDownload *>(watched);
        // Only the first download seen is followed; any later one passes unwatched.
        if (d && !m_seen) {
            m_seen = true;
            connect(d, &EaBookDownload::finished, this, [this](Outcome o) { outcome = o; });
            connect(d, &QObject::destroyed, this, [this] { gone = true; });
        }
        // Hands every event on unchanged, so the filter never stops its delivery.
        return QObject::eventFilter(watched, event);
    }
    // Set from finished; gone becomes true when the object is destroyed.
    std::optional<Outcome> outcome;
    bool gone = false;

private:
    bool m_seen = false;
};

TEST_F(EaBookTest, EachAnswerOfTheServerLeavesTheExpectedFiles)
{
    // One copy of the book data, which the piece scenario cuts up below.
    const QByteArray data = bookData();
    // The data cut where a reader of single pieces goes wrong: inside a Chinese character,
    // inside "</address>", and a last piece of five bytes.
    const qsizetype inChar = data.indexOf(gb18030(QStringLiteral("张三"))) + 1;
    // The last five bytes are "ress>", so this cut falls inside "</address>".
    const qsizetype inEnd = data.size() - 5;
    // The pieces are the first 20 bytes (inside the 32-byte stamp), then up to inChar (one byte
    // into the two-byte GB18030 form of 张), then up to inEnd, then the last five bytes. They are
    // sent with 0.2 s pauses between them.
    QJsonArray pieces{recv(request(1, kZeros)), send(data.left(20)), pause(0.2), send(data.mid(20, inChar - 20)),
                      pause(0.2), send(data.mid(inChar, inEnd - inChar)), pause(0.2), send(data.mid(inEnd))};

    QStringList repairable = kBookLines;
    repairable[4] = QStringLiteral("<info type=\"child\" id=\"wang@corp.test\" name=\"王? parent=\"1\"/>");
    QStringList repaired = kBookLines;
    repaired[4] = QStringLiteral("<info type=\"child\" id=\"wang@corp.test\" name=\"王?\" parent=\"1\"/>");
    QStringList broken = kBookLines;
    broken[4] = QStringLiteral("<info type=\"child\" id=\"a@corp.test\" name=\"A & B\" parent=\"1\"/>");

    // Each row gives, in order: name, steps, outcome, bytes received, whether a book was saved
    // before, the file afterwards, the stamp afterwards, a log line and settings. For example, "2
    // asks for request 2" expects a second request with the same stamp after the one-byte answer
    // "2", then the saving of the data that follows.
    const Scenario scenarios[] = {
        {"first download sends 32 zeros and saves", {recv(request(1, kZeros)), send(data)}, Outcome::Saved,
         request(1, kZeros), false, savedXml(), kNewStamp},
        {"3 keeps file and stamp", {recv(request(1, kOldStamp)), send("3\r\n")}, Outcome::Unchanged,
         request(1, kOldStamp), true},
        {"2 asks for request 2, then data", {recv(request(1, kZeros)), send("2"), recv(request(2, kZeros)), send(data)},
         Outcome::Saved, request(1, kZeros) + request(2, kZeros), false, savedXml(), kNewStamp},
        {"another code is logged, nothing saved", {recv(request(1, kOldStamp)), send("9\r\n")}, Outcome::ServerCode,
         request(1, kOldStamp), true, std::nullopt, {}, QStringLiteral("EA = corp.test -- 9")},
        {"data in pieces is joined", pieces, Outcome::Saved, request(1, kZeros), false, savedXml(), kNewStamp},
        {"a first piece of 3 to 9 characters is passed over",
         {recv(request(1, kZeros)), send(" abcde\r\n"), pause(0.2), send("123456789"), pause(0.2), send(data)}, Outcome::Saved,
         request(1, kZeros), false, savedXml(), kNewStamp},
        {"a repairable line is saved repaired", {recv(request(1, kZeros)), send(bookData(repairable))},
         Outcome::Saved, request(1, kZeros), false, savedXml(repaired), kNewStamp},
        {"an unrepairable line saves nothing", {recv(request(1, kOldStamp)), send(bookData(broken))},
         Outcome::Invalid, request(1, kOldStamp), true, std::nullopt, {}, QStringLiteral("TRecEaLinker.SaveXML 1 --")},
        {"silence ends at the time-out", {recv(request(1, kOldStamp)), silence()}, Outcome::TimedOut,
         request(1, kOldStamp), true, std::nullopt, {}, QStringLiteral("no complete answer within 2 s"),
         [] { setting(QStringLiteral("TimeoutSec"), QStringLiteral("2")); }},
        {"a book over the size cap is dropped",
         {recv(request(1, kOldStamp)), send(kNewStamp + "|<address>\r\n" + QByteArray(1100 * 1024, 'x'))},
         Outcome::TooLarge, request(1, kOldStamp), true, std::nullopt, {}, QStringLiteral("larger than 1048576 bytes"),
         [] { setting(QStringLiteral("MaxMB"), QStringLiteral("1")); }},
        {"a server closing early saves nothing", {recv(request(1, kOldStamp)), send(data.left(100)), hangUp()},
         Outcome::Failed, request(1, kOldStamp), true, std::nullopt, {}, QStringLiteral("closed the connection")},
    };
    for (const Scenario &sc : scenarios) {
        SCOPED_TRACE(sc.name);
        // Each scenario gets a fresh program folder, so no book or stamp from one scenario reaches
        // the next.
        QTemporaryDir prog;
        useProgramFolder(prog.path());
        // Settings run after useProgramFolder so that they replace its defaults; for example,
        // TimeoutSec 20 becomes 2 for the silence scenario.
        if (sc.settings)
            sc.settings();
        if (sc.savedBefore)
            saveOld();
        s_server->setScenario(QJsonDocument(sc.steps).toJson(QJsonDocument::Compact));
        // Connections are counted before the download; exactly one more must follow it.
        const int before = s_server->connections();

        EXPECT_EQ(download(kEmail, kPassword), sc.outcome);
        ASSERT_EQ(s_server->connections(), before + 1);
        // What the server read; the rest of the connection is read on until the client goes.
        EXPECT_TRUE(mt::test::waitFor([&] { return s_server->received(before + 1) == sc.received; }, 5000))
            << s_server->received(before + 1).toStdString();

        const QByteArray xml = mt::test::readFile(xmlPath());
        // Three cases: a given file must match byte for byte; without one, an old book must be
        // untouched; without an old book, no book may exist.
        if (sc.xml) {
            EXPECT_EQ(xml, *sc.xml);
        } else if (sc.savedBefore) {
            EXPECT_EQ(xml, kOldXml);
        } else {
            EXPECT_FALSE(QFile::exists(xmlPath()));
        }
        // The expected stamp is the scenario's own; failing that, kOldStamp when one was saved
        // before; failing that, an empty string for no stamp at all.
        EXPECT_EQ(stamp(), QString::fromLatin1(!sc.stamp.isEmpty() ? sc.stamp : sc.savedBefore ? kOldStamp : QByteArray()));
        if (!sc.log.isEmpty()) {
            EXPECT_TRUE(log().contains(sc.log)) << log().toStdString();
        }
        // Neither the password nor the request reaches the log.
        EXPECT_FALSE(log().contains(QString::fromLatin1(kPasswordBase64.left(20)))) << log().toStdString();
        EXPECT_FALSE(log().contains(QStringLiteral("TarvoEAP")));
        // No temporary file stays behind (Ea.ini.lock is the INI file's lock).
        QStringList files = QDir(GetExePath() + QStringLiteral("Storage/TarvoEa")).entryList(QDir::Files | QDir::Hidden);
        files.removeAll(QStringLiteral("Ea.ini.lock"));
        // The folder may hold only the book and Ea.ini, each counted only if it exists. Any other
        // file fails the check and is listed in the message.
        EXPECT_EQ(files.size(), (QFile::exists(xmlPath()) ? 1 : 0) + (QFile::exists(iniPath()) ? 1 : 0))
            << files.join(QLatin1Char(' ')).toStdString();
    }
}

// Over a slow network: a first SYN dropped by the server's full queue, or every chunk
// (the TLS handshake included) 300 ms late each way.
TEST_F(EaBookTest, ADownloadOverASlowLinkIsSaved)
{
    // One link condition: a delay each way in milliseconds, and whether the first SYN is dropped.
    struct Kind
    {
        const char *name;
        int delayMs;
        bool dropSyn;
    };
    // Two runs: one drops the first SYN and adds no delay, the other delays every chunk by 300 ms
    // and drops nothing.
    for (const Kind &kind : {Kind{"first SYN dropped", 0, true}, Kind{"300 ms each way", 300, false}}) {
        SCOPED_TRACE(kind.name);
        QTemporaryDir prog;
        useProgramFolder(prog.path());
        // SlowLink forwards to the server's port with the given delay; the client is pointed at
        // the link's own port below.
        mt::test::SlowLink link(s_server->port(), kind.delayMs);
        ASSERT_TRUE(link.ok()) << link.error().toStdString();
        setting(QStringLiteral("Port"), QString::number(link.port()));
        s_server->setScenario(QJsonDocument(QJsonArray{recv(request(1, kZeros)), send(bookData())}).toJson(QJsonDocument::Compact));
        // hold() must succeed before the download starts, so that the download's first SYN meets
        // it.
        if (kind.dropSyn) {
            ASSERT_TRUE(link.hold());
        }
        EXPECT_EQ(download(kEmail, kPassword), Outcome::Saved) << log().toStdString();
        EXPECT_EQ(mt::test::readFile(xmlPath()), savedXml());
        if (kind.dropSyn) {
            // The link must have released the held connection after dropping exactly one SYN.
            EXPECT_TRUE(link.waitReleased());
            EXPECT_EQ(link.droppedSyns(), 1);
        }
        // Whatever the retries, exactly one connection went through the link.
        EXPECT_EQ(link.accepted(), 1);
    }
}

TEST_F(EaBookTest, NothingIsSentForABadDomainOrWithoutTheServerSetting)
{
    // A full scenario is set, so that any connection a refused download made would be served and
    // counted.
    s_server->setScenario(QJsonDocument(QJsonArray{recv(request(1, kZeros)), send(bookData())}).toJson());
    const int before = s_server->connections();
    // Each address has path characters, an empty label, a leading hyphen, no "@" or no domain.
    // Each must be refused before any connection is made.
    for (const char *email : {"a@corp/../evil", "a@corp..test", "a@..", "a@corp.test/x", "a@corp\\test", "a@-corp.test",
                              "no-at-sign", "a@"}) {
        SCOPED_TRACE(email);
        EXPECT_EQ(download(QString::fromLatin1(email), kPassword), Outcome::Refused);
    }
    // The log quotes the refused domain exactly as it was given.
    EXPECT_TRUE(log().contains(QStringLiteral("mail domain refused: \"corp/../evil\""))) << log().toStdString();

    // An empty Host makes the download not configured; the other settings stay as they were.
    setting(QStringLiteral("Host"), QString());
    EXPECT_EQ(download(kEmail, kPassword), Outcome::NotConfigured);
    EXPECT_TRUE(log().contains(QStringLiteral("EA = corp.test -- the address-book server is not configured")));

    // A connection of our own, made after them, is the marker: the server takes its
    // connections in order, so any the refused downloads made came before it.
    {
        QTcpSocket marker;
        marker.connectToHost(QHostAddress::LocalHost, quint16(s_server->port()));
        ASSERT_TRUE(marker.waitForConnected(mt::test::scaledMs(10000)));
        ASSERT_TRUE(mt::test::waitFor([&] { return s_server->connections() > before; }, 10000));
    }
    // Waits until every connection from before + 1 onwards has ended. The marker's connection ends
    // once its socket is destroyed at the close of the block above.
    ASSERT_TRUE(mt::test::waitFor([&] {
        for (int n = before + 1; n <= s_server->connections(); ++n)
            if (!s_server->ended(n))
                return false;
        return true;
    }, 20000));
    // Exactly one new connection: the marker.
    EXPECT_EQ(s_server->connections(), before + 1) << "only the marker came";
    EXPECT_FALSE(QFile::exists(xmlPath()));
    // Not even Ea.ini is written for a refused or unconfigured download.
    EXPECT_EQ(QDir(GetExePath() + QStringLiteral("Storage/TarvoEa")).entryList(QDir::Files).size(), 0);
}

TEST_F(EaBookTest, AServerCertificateFromAnotherAuthorityIsRefused)
{
    QTemporaryDir other;
    // A second, unrelated certificate authority whose CA file replaces the one that signed the
    // server.
    mt::test::TestCa otherCa(other.path());
    ASSERT_TRUE(otherCa.ok());
    setting(QStringLiteral("CAFile"), otherCa.caFile());
    s_server->setScenario(QJsonDocument(QJsonArray{recv(request(1, kZeros)), send(bookData())}).toJson());
    const int before = s_server->connections();

    // The TLS handshake fails, so the download fails after a single connection.
    EXPECT_EQ(download(kEmail, kPassword), Outcome::Failed);
    ASSERT_EQ(s_server->connections(), before + 1);
    // Waited on first, so that the received() check below sees all of that connection's data.
    ASSERT_TRUE(mt::test::waitFor([&] { return s_server->ended(before + 1); }, 20000)) << "the client hung up";
    EXPECT_TRUE(s_server->received(before + 1).isEmpty()) << "the request must not be sent";
    EXPECT_FALSE(QFile::exists(xmlPath()));
    // The log line names the connect step and the domain.
    EXPECT_TRUE(log().contains(QStringLiteral("TRecEaLinker.OnConnect --EA = corp.test -- "))) << log().toStdString();

    // A CA file with no certificate in it trusts nothing; nothing is sent.
    mt::test::writeFile(other.path() + QStringLiteral("/empty.pem"), "not a certificate\n");
    setting(QStringLiteral("CAFile"), other.path() + QStringLiteral("/empty.pem"));
    // With the empty CA file the client fails before connecting, so the count stays at before + 1.
    EXPECT_EQ(download(kEmail, kPassword), Outcome::Failed);
    EXPECT_EQ(s_server->connections(), before + 1);
}

TEST_F(EaBookTest, TheIntakeServiceStartsADownloadThatRunsOnItsOwn)
{
    mt::test::ModuleHost({QStringLiteral("Intake")});
    // The download started through the service reads the settings that SetUp wrote into m_prog.
    SetExePathForTesting(m_prog.path() + QStringLiteral("/"));
    s_server->setScenario(QJsonDocument(QJsonArray{recv(request(1, kZeros)), send(bookData())}).toJson());
    // Made before the service call, so its filter is in place when the new download gets its first
    // event.
    DownloadWatch watch;
    {
        auto service = SysQuery<IRecEaLinker>();
        ASSERT_TRUE(service);
        service->GetTarvoEa(kEmail, kPassword);
    }   // the caller lets go at once; the download carries on
    // Until it has finished and freed itself: the stamp is written before that.
    ASSERT_TRUE(mt::test::pumpUntil([&] { return watch.gone; }, 30000));
    // The outcome comes from the caught download's finished signal.
    EXPECT_EQ(watch.outcome, Outcome::Saved);
    EXPECT_EQ(stamp(), QString::fromLatin1(kNewStamp));
    EXPECT_EQ(mt::test::readFile(xmlPath()), savedXml());
}

} // namespace
