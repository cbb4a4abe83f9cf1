// Untangle.so loaded with dlopen from a temporary program folder, as display-mode callers do.
#include "Public/mime/Untangle.h"
#include "tests/support/Paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <thread>
#include <vector>

namespace {

// An unreadable or missing file gives an empty array, so a missing output compares equal to an
// empty file.
QByteArray readAll(const QString &p)
{
    QFile f(p);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Copies the library into its own temporary folder and opens it there; handle and fn stay null if
// the copy, load or lookup fails, which the tests assert.
struct Lib
{
    QTemporaryDir dir;
    void *handle = nullptr;
    UntangleDFunc fn = nullptr;
    Lib()
    {
        const QString path = dir.path() + QStringLiteral("/Untangle.so");
        QFile::copy(mt::test::builtProgramDir() + QStringLiteral("/Untangle.so"), path);
        // RTLD_NOW resolves every symbol at load time; RTLD_LOCAL keeps the library's symbols out
        // of global lookup.
        handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (handle)
            fn = reinterpret_cast<UntangleDFunc>(dlsym(handle, "UntangleD"));
    }
    // The destructor body closes the library before dir is destroyed and its folder removed.
    ~Lib()
    {
        if (handle)
            dlclose(handle);
    }
    // Writes the message into the library's folder and returns its path for the entry call.
    QString writeMsg(const QString &name, const QByteArray &raw)
    {
        const QString p = dir.path() + QLatin1Char('/') + name;
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write(raw);
        return p;
    }
    QString outDir(const QString &name)
    {
        const QString p = dir.path() + QLatin1Char('/') + name;
        QDir().mkpath(p);
        return p;
    }
};

// The HTML charset is quoted with spaces, so the record must show it trimmed to "utf-8".
const QByteArray kAlt = "From: a@b\r\nContent-Type: multipart/alternative; boundary=A\r\n\r\n"
                        "--A\r\nContent-Type: text/plain; charset=gbk\r\n\r\nplain\r\n"
                        "--A\r\nContent-Type: text/html; charset=\" utf-8 \"\r\n\r\n<b>html</b>\r\n--A--\r\n";
// No Content-Type header, so the library picks the text charset itself.
const QByteArray kText = "From: a@b\r\nSubject: t\r\n\r\nline one\r\nline two\r\n";
// The only part is a zip file, so there is neither text nor HTML.
const QByteArray kNoBody = "From: a@b\r\nContent-Type: multipart/mixed; boundary=M\r\n\r\n"
                           "--M\r\nContent-Type: application/zip\r\n\r\nPK\r\n--M--\r\n";

} // namespace

TEST(Untangle, ExportsOnlyTheEntryAndFillsTheRecord)
{
    Lib lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    ASSERT_NE(lib.fn, nullptr);
    // Nothing but the entry is visible to callers.
    EXPECT_EQ(dlsym(lib.handle, "g_mime_init"), dlsym(RTLD_DEFAULT, "g_mime_init"));

    {   // HTML mail: three files, clmsg.txt equals the HTML body, charsets trimmed
        const QString out = lib.outDir("alt");
        // The entry takes the message path and output folder as encoded bytes and returns a record
        // pointer.
        const clMail *r = lib.fn(QFile::encodeName(lib.writeMsg("alt.eml", kAlt)).constData(), QFile::encodeName(out).constData());
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(r->HasText && r->HasHtml && r->HasMsg);
        EXPECT_STREQ(r->TextCharSet, "gbk");
        EXPECT_STREQ(r->HtmlCharSet, "utf-8");
        EXPECT_EQ(readAll(out + "/clHtml.Html"), readAll(out + "/clmsg.txt"));
        EXPECT_EQ(readAll(out + "/cltxt.txt"), QByteArray("plain"));  // the line break before a boundary belongs to it
    }
    {   // text-only without a charset parameter
        const QString out = lib.outDir("text/");   // a trailing slash is accepted
        const clMail *r = lib.fn(QFile::encodeName(lib.writeMsg("t.eml", kText)).constData(), QFile::encodeName(out).constData());
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(r->HasText);
        EXPECT_FALSE(r->HasHtml);
        EXPECT_TRUE(r->HasMsg);
        // With no charset parameter the text charset is reported as "iso-8859-1".
        EXPECT_STREQ(r->TextCharSet, "iso-8859-1");
        EXPECT_EQ(r->HtmlCharSet, nullptr);
        EXPECT_EQ(readAll(out + "/cltxt.txt"), readAll(out + "/clmsg.txt"));
    }
    {   // no bodies at all
        const QString out = lib.outDir("none");
        const clMail *r = lib.fn(QFile::encodeName(lib.writeMsg("n.eml", kNoBody)).constData(), QFile::encodeName(out).constData());
        ASSERT_NE(r, nullptr);
        EXPECT_FALSE(r->HasText || r->HasHtml || r->HasMsg);
        EXPECT_EQ(r->TextCharSet, nullptr);
        EXPECT_TRUE(QDir(out).isEmpty());
    }
    {   // a missing file: null and nothing written
        const QString out = lib.outDir("missing");
        // A missing input file returns null.
        EXPECT_EQ(lib.fn(QFile::encodeName(lib.dir.path() + "/nope.eml").constData(), QFile::encodeName(out).constData()), nullptr);
        EXPECT_TRUE(QDir(out).isEmpty());
    }
}

// Each thread owns its record: results never mix, however many threads call at once.
TEST(Untangle, SeveralThreads)
{
    Lib lib;
    ASSERT_NE(lib.fn, nullptr);
    const QByteArray alt = QFile::encodeName(lib.writeMsg("alt.eml", kAlt));
    const QByteArray text = QFile::encodeName(lib.writeMsg("t.eml", kText));
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each thread writes to its own output folder but reads the same two message files.
        const QByteArray out = QFile::encodeName(lib.outDir(QStringLiteral("th%1").arg(t)));
        threads.emplace_back([&, t, out] {
            for (int i = 0; i < 100; ++i) {
                // Parity of t + i alternates the message, so threads run both kinds at once.
                const bool html = (t + i) % 2 == 0;
                const clMail *r = lib.fn(html ? alt.constData() : text.constData(), out.constData());
                // A record overwritten by another thread would show the wrong HasHtml or text
                // charset.
                if (!r || r->HasHtml != html || std::string(r->TextCharSet ? r->TextCharSet : "") != (html ? "gbk" : "iso-8859-1"))
                    ++bad;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(Untangle, LoaderWithoutLibraryGoesOn)
{
    QTemporaryDir dir;
    // The library path names a file that does not exist; the call reports it as not loaded and not
    // ok.
    const auto r = mt::mime::callUntangle(dir.path() + "/x.eml", dir.path(), dir.path() + "/Untangle.so");
    EXPECT_FALSE(r.loaded);
    EXPECT_FALSE(r.ok);
}
