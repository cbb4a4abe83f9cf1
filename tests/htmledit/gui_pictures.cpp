// Picture type by the first bytes, the stored copies under Temp/Img/ and the clipboard's picture.
#include "Public/htmledit/HtmlEdit.h"
#include "Public/core/uQvunit.h"
#include "tests/support/TestFiles.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace mt::test;

namespace {

// The fixture points the program path at a throwaway folder, so every Temp/Img copy is made inside
// it and removed with it.
struct PicturesTest : ::testing::Test
{
    QTemporaryDir program;
    void SetUp() override { SetExePathForTesting(program.path()); }
    void TearDown() override { SetExePathForTesting(QString()); }
    QString path(const QString &name) const { return program.filePath(name); }
};

// A whole 1x1 GIF: kept byte for byte.
const QByteArray kGif = QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");

} // namespace

TEST_F(PicturesTest, TypeByTheFirstTwoBytes)
{
    // Each byte string is written to its own file, f0, f1 and so on. Starts that are too short or
    // unknown give ERR; an empty file gives 错误, like the missing file at 627.
    const struct { QByteArray bytes; const char *type; } cases[] = {
        {QByteArray("BM\x10\x00", 4), "BMP"},   {QByteArray("\xFF\xD8\xFF", 3), "JPEG"},
        {"GIF89a", "GIF"},                       {QByteArray("\x0A\x05\x01", 3), "PCX"},
        {QByteArray("\x89PNG", 4), "PNG"},       {"8BPS", "PSD"},
        {QByteArray("\x59\xA6\x6A\x95", 4), "RAS"}, {QByteArray("\x01\xDA\x01", 3), "SGI"},
        {"II*\0", "TIFF"},                       {"MM\0*", "ERR"},
        {QByteArray("\xD8\xFF", 2), "ERR"},      {"G", "ERR"},
        {QByteArray(), "错误"},
    };
    int n = 0;
    for (const auto &c : cases) {
        const QString file = path(QStringLiteral("f%1").arg(n++));
        ASSERT_TRUE(writeFile(file, c.bytes));
        // On a failure, the case's bytes are printed in hex.
        EXPECT_EQ(PictureType(file), QString::fromUtf8(c.type)) << c.bytes.toHex().constData();
    }
    EXPECT_EQ(PictureType(path(QStringLiteral("missing"))), QStringLiteral("错误"));
}

TEST_F(PicturesTest, StoredCopiesAreJpegOrTheOriginalBytesUnderUniqueNames)
{
    QImage img(33, 21, QImage::Format_ARGB32);
    // A half-transparent colour is used, so the PNG and BMP inputs carry alpha that the JPEG copy
    // can't keep; only the size is compared.
    img.fill(QColor(0, 128, 0, 128));
    ASSERT_TRUE(img.save(path(QStringLiteral("a.png")), "PNG"));
    ASSERT_TRUE(img.save(path(QStringLiteral("a.bmp")), "BMP"));
    ASSERT_TRUE(img.save(path(QStringLiteral("a.jpeg")), "JPEG"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("a.gif")), kGif));

    // Copy names are the fixed prefix, 14 digits, an optional -N suffix, and always .jpg.
    const QRegularExpression name(QStringLiteral("^Brinmoor\\d{14}(-\\d+)?\\.jpg$"));
    QStringList made;
    // PNG, BMP and JPEG sources each come back as a JPEG copy of the same 33×21 size in Temp/Img.
    for (const char *src : {"a.png", "a.bmp", "a.jpeg"}) {
        const QString out = GetPicPath(path(QLatin1String(src)));
        ASSERT_FALSE(out.isEmpty()) << src;
        EXPECT_EQ(QFileInfo(out).absolutePath(), QFileInfo(path(QStringLiteral("Temp/Img"))).absoluteFilePath());
        EXPECT_TRUE(name.match(QFileInfo(out).fileName()).hasMatch()) << out.toStdString();
        EXPECT_EQ(PictureType(out), QStringLiteral("JPEG")) << src;
        EXPECT_EQ(QImage(out).size(), QSize(33, 21)) << src;
        made << out;
    }
    // The GIF copy keeps its bytes unchanged even though its name ends in .jpg.
    const QString gif = GetPicPath(path(QStringLiteral("a.gif")));
    EXPECT_TRUE(gif.endsWith(QStringLiteral(".jpg")));
    EXPECT_EQ(readFile(gif), kGif);
    made << gif;
    // Four pictures within a second or two: every one keeps its own file.
    made.removeDuplicates();
    EXPECT_EQ(made.size(), 4);
    EXPECT_EQ(readFile(gif), kGif);
    EXPECT_EQ(PictureType(made.first()), QStringLiteral("JPEG"));

    // Not a picture, or empty: nothing stored.
    ASSERT_TRUE(writeFile(path(QStringLiteral("text.jpg")), "hello"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("empty.png")), ""));
    ASSERT_TRUE(writeFile(path(QStringLiteral("broken.png")), QByteArray("\x89PNG\r\n\x1a\nbroken", 14)));
    // Text content, an empty file, a truncated PNG and a missing file all give an empty path.
    for (const char *bad : {"text.jpg", "empty.png", "broken.png", "missing.png"})
        EXPECT_EQ(GetPicPath(path(QLatin1String(bad))), QString()) << bad;
    // Still four files: the failed calls left nothing in Temp/Img.
    EXPECT_EQ(QDir(path(QStringLiteral("Temp/Img"))).entryList(QDir::Files).size(), 4);
}

TEST_F(PicturesTest, ClipboardPictureOnlyWhenNoTextIsThere)
{
    QClipboard *clip = QGuiApplication::clipboard();
    clip->clear();
    // ClipbrdImage gives a path only when the clipboard holds an image and no text. An empty
    // clipboard, text alone and image plus text all give an empty string.
    EXPECT_EQ(ClipbrdImage(), QString());
    clip->setText(QStringLiteral("文字"));
    EXPECT_EQ(ClipbrdImage(), QString());

    QImage img(12, 9, QImage::Format_RGB32);
    img.fill(Qt::magenta);
    auto *both = new QMimeData;
    both->setImageData(img);
    both->setText(QStringLiteral("caption"));
    // The clipboard takes ownership of the mime data, so it is not deleted here.
    clip->setMimeData(both);
    EXPECT_EQ(ClipbrdImage(), QString());

    clip->setImage(img);
    const QString out = ClipbrdImage();
    ASSERT_FALSE(out.isEmpty());
    // The returned path is absolute and lies directly in Temp/Img.
    EXPECT_TRUE(out.startsWith(QFileInfo(path(QStringLiteral("Temp/Img"))).absoluteFilePath() + u'/'));
    EXPECT_EQ(PictureType(out), QStringLiteral("JPEG"));
    EXPECT_EQ(QImage(out).size(), QSize(12, 9));
    clip->clear();
}
