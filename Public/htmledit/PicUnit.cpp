// Pictures for the editor: type by the first two bytes, and the stored copy under
// <program>Temp/Img/ that the document references.
#include "Public/htmledit/HtmlEdit.h"

#include "Public/core/uQvunit.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <memory>

namespace {

void LogPic(const char *routine, const QString &message)
{
    wLog(QStringLiteral("uPicUnit.%1 --%2").arg(QLatin1String(routine), message));
}

// A new file Brinmoor<yyyyMMddHHmmss>.jpg in Temp/Img/, opened for writing. A name taken
// already (two pictures in one second) gets "-2", "-3", ...: a stored picture the
// document still shows is never replaced.
std::unique_ptr<QFile> NewPictureFile()
{
    const QString dir = GetTempDir() + QStringLiteral("Img/");
    DirCreate(dir);
    const QString base = dir + QStringLiteral("Brinmoor")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    for (int n = 1; n <= 1000; ++n) {
        auto f = std::make_unique<QFile>(n == 1 ? base + QStringLiteral(".jpg")
                                                : QStringLiteral("%1-%2.jpg").arg(base).arg(n));
        if (f->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return f;
        if (!f->exists())
            break;   // not a name clash: the folder cannot be written
    }
    return nullptr;
}

// Draws the picture onto a white bitmap (transparent parts become white) and stores it as JPEG.
QString StoreAsJpeg(const QImage &image, const char *routine)
{
    if (image.isNull()) {
        LogPic(routine, QStringLiteral(" the picture cannot be read"));
        return {};
    }
    QImage bitmap(image.size(), QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    {
        QPainter p(&bitmap);
        p.drawImage(0, 0, image);
    }
    std::unique_ptr<QFile> out = NewPictureFile();
    if (!out) {
        LogPic(routine, QStringLiteral(" no picture file can be made in ") + GetTempDir() + QStringLiteral("Img/"));
        return {};
    }
    if (!bitmap.save(out.get(), "JPEG", 90) || !out->flush()) {
        LogPic(routine, QStringLiteral(" %1: %2").arg(out->fileName(), out->errorString()));
        out->remove();
        return {};
    }
    out->close();
    return out->fileName();
}

} // namespace

QString PictureType(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        LogPic("PictureType", QStringLiteral(" %1: %2").arg(file, f.errorString()));
        return QStringLiteral("错误");
    }
    const QByteArray head = f.read(2);
    if (head.isEmpty())
        return QStringLiteral("错误");
    if (head.size() < 2)
        return QStringLiteral("ERR");
    switch (quint16(quint8(head[0])) | quint16(quint8(head[1])) << 8) {
    case 19778: return QStringLiteral("BMP");
    case 55551: return QStringLiteral("JPEG");
    case 18759: return QStringLiteral("GIF");
    case 1290: return QStringLiteral("PCX");
    case 20617: return QStringLiteral("PNG");
    case 16952: return QStringLiteral("PSD");
    case 42585: return QStringLiteral("RAS");
    case 55809: return QStringLiteral("SGI");
    case 18761: return QStringLiteral("TIFF");
    default: return QStringLiteral("ERR");
    }
}

QString GetPicPath(const QString &file)
{
    try {
        const QString type = PictureType(file);
        if (type == QLatin1String("BMP") || type == QLatin1String("JPEG") || type == QLatin1String("PNG"))
            return StoreAsJpeg(QImage(file, type.toLatin1().constData()), "GetPicPath");
        // Not a picture at all: nothing to insert.
        if (type == QLatin1String("ERR") || type == QStringLiteral("错误")) {
            LogPic("GetPicPath", QStringLiteral(" %1 is no picture").arg(file));
            return {};
        }
        // Other picture types are kept byte for byte, under the same name rule.
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) {
            LogPic("GetPicPath", QStringLiteral(" %1: %2").arg(file, in.errorString()));
            return {};
        }
        std::unique_ptr<QFile> out = NewPictureFile();
        if (!out) {
            LogPic("GetPicPath", QStringLiteral(" %1 cannot be copied").arg(file));
            return {};
        }
        const QByteArray bytes = in.readAll();
        if (out->write(bytes) != bytes.size() || !out->flush()) {
            LogPic("GetPicPath", QStringLiteral(" %1: %2").arg(out->fileName(), out->errorString()));
            out->remove();
            return {};
        }
        out->close();
        return out->fileName();
    } catch (const std::exception &e) {
        LogPic("GetPicPath", QString::fromLocal8Bit(e.what()));
        return {};
    }
}

QString ClipbrdImage()
{
    try {
        const QClipboard *clip = QGuiApplication::clipboard();
        const QMimeData *data = clip ? clip->mimeData() : nullptr;
        if (!data || data->hasText() || !data->hasImage())
            return {};
        return StoreAsJpeg(qvariant_cast<QImage>(data->imageData()), "ClipbrdImage");
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFrameHtmlEdit.ClipbrdImage --") + QString::fromLocal8Bit(e.what()));
        return {};
    }
}
