#include "platform/PictureLoader.h"

#include "platform/Error.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>

namespace vantile::platform {

void InitPictureLoader()
{
    static const bool done = [] {
        QImageReader::setAllocationLimit(DecoderLimitMB);
        return true;
    }();
    (void)done;
}

bool WithinDecoderLimit(const QSize& size)
{
    if (size.width() <= 0 || size.height() <= 0)
        return true; // nothing to allocate; the decoder judges the file
    const qint64 bytes = qint64(size.width()) * qint64(size.height()) * 4;
    return bytes <= qint64(DecoderLimitMB) * 1024 * 1024;
}

QString ClaimedSizeProblem(const QSize& claimed, qint64 fileBytes, const QByteArray& format)
{
    if (!WithinDecoderLimit(claimed))
        return QStringLiteral("画像が大きすぎます (%1 x %2)。").arg(claimed.width()).arg(claimed.height());
    if (claimed.width() <= 0 || claimed.height() <= 0)
        return QString();
    // Pictures up to 16 megapixels are left to the decoder. Beyond that, the
    // file must be large enough for the pixels it claims: LZW and run-length
    // coding pack at most a few thousand pixels into a byte, JPEG's
    // progressive and arithmetic coding more.
    const qint64 pixels = qint64(claimed.width()) * qint64(claimed.height());
    const qint64 perByte = format == "jpeg" || format == "jpg" ? 65536 : 4096;
    if (pixels > 16 * 1024 * 1024 && pixels / perByte > fileBytes)
        return QStringLiteral("画像のデータが壊れています (%1 x %2 の画像には小さすぎるファイルです)。")
            .arg(claimed.width())
            .arg(claimed.height());
    return QString();
}

namespace {

// The largest canvas Qt's GIF reader may make for the first frame: the
// logical screen or the frame's extent (left + width, top + height), the
// larger each way, read from the header and blocks; an invalid size when the
// file does not get that far.
QSize gifFirstFrameExtent(const QString& path)
{
    PathFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QSize();
    const QByteArray head = f.read(13);
    if (head.size() < 13)
        return QSize();
    auto u8 = [](const QByteArray& b, int i) { return int(uchar(b[i])); };
    const int flags = u8(head, 10);
    if (flags & 0x80 && !f.skip(3 * (2 << (flags & 7))))
        return QSize();
    for (int blocks = 0; blocks < 100000; ++blocks) {
        char kind = 0;
        if (!f.getChar(&kind))
            return QSize();
        if (kind == 0x2c) {
            const QByteArray d = f.read(8);
            if (d.size() < 8)
                return QSize();
            const int left = u8(d, 0) | u8(d, 1) << 8, top = u8(d, 2) | u8(d, 3) << 8;
            const int width = u8(d, 4) | u8(d, 5) << 8, height = u8(d, 6) | u8(d, 7) << 8;
            const int screenWidth = u8(head, 6) | u8(head, 7) << 8, screenHeight = u8(head, 8) | u8(head, 9) << 8;
            return QSize(std::max(screenWidth, left + width), std::max(screenHeight, top + height));
        }
        if (kind != 0x21 || !f.skip(1))
            return QSize();
        // Sub-blocks of the extension, up to the empty one.
        char len = 0;
        while (f.getChar(&len) && len != 0)
            if (!f.skip(uchar(len)))
                return QSize();
    }
    return QSize();
}

} // namespace

QByteArray PictureFormat(QImageReader& reader, const QString& path)
{
    // The reader names the format it recognised by content; a file it does not
    // recognise is still read by the decoder its suffix names.
    const QByteArray byContent = reader.format();
    return byContent.isEmpty() ? QFileInfo(path).suffix().toLower().toLatin1() : byContent;
}

bool LooksLikeGif(const QString& path)
{
    PathFile f(path);
    return f.open(QIODevice::ReadOnly) && f.read(4).startsWith("GIF8");
}

QString PictureSizeProblem(QImageReader& reader, const QString& path)
{
    const qint64 bytes = FileSize(path);
    if (LooksLikeGif(path)) {
        // Asking Qt's GIF reader for anything decodes the first frame into a
        // canvas of the size the file claims; judge that size from the file
        // itself before the reader sees it.
        const QSize canvas = gifFirstFrameExtent(path);
        if (!canvas.isValid())
            return QStringLiteral("画像のデータが壊れています。");
        return ClaimedSizeProblem(canvas, bytes, "gif");
    }
    // Qt's GIF reader would take a file under a .gif name whatever its
    // contents, unchecked: let the contents alone choose the decoder.
    if (QFileInfo(path).suffix().compare(QLatin1String("gif"), Qt::CaseInsensitive) == 0)
        reader.setDecideFormatFromContent(true);
    return ClaimedSizeProblem(reader.size(), bytes, PictureFormat(reader, path));
}

QString ReaderProblem(const QImageReader& reader)
{
    switch (reader.error()) {
    case QImageReader::FileNotFoundError:
        return QStringLiteral("ファイルが見つかりません。");
    case QImageReader::DeviceError:
        return QStringLiteral("ファイルを読み取れません。");
    case QImageReader::UnsupportedFormatError:
        return QStringLiteral("画像の形式が不明か、対応していない形式です。");
    case QImageReader::InvalidDataError:
        return QStringLiteral("画像のデータが壊れています。");
    default:
        return QStringLiteral("画像を読み込めません。");
    }
}

QImage LoadPicture(const QString& path)
{
    if (path.isEmpty())
        return QImage();
    InitPictureLoader();
    const QString shown = DisplayPath(path);
    const PathKind kind = KindOfPath(path);
    if (kind == PathKind::Missing)
        throw Error(QStringLiteral("%1 を読み込めません: ファイルが見つかりません。").arg(shown));
    if (kind != PathKind::File)
        throw Error(QStringLiteral("%1 を読み込めません: 画像ファイルではありません。").arg(shown));
    // Opened by the name's exact bytes (the reader still sees its suffix).
    PathFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1 を読み込めません: %2").arg(shown, file.errorString()));
    QImageReader reader(&file);
    const QString sizeProblem = PictureSizeProblem(reader, path);
    if (!sizeProblem.isEmpty())
        throw Error(QStringLiteral("%1 を読み込めません: %2").arg(shown, sizeProblem));
    QImage image = reader.read();
    if (image.isNull())
        throw Error(QStringLiteral("%1 を読み込めません: %2").arg(shown, ReaderProblem(reader)));
    return image;
}

} // namespace vantile::platform
