#include "platform/PictureLoader.h"

#include "platform/Error.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>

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
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo fi(path);
    if (!fi.exists())
        throw Error(QStringLiteral("%1 を読み込めません: ファイルが見つかりません。").arg(shown));
    if (!fi.isFile())
        throw Error(QStringLiteral("%1 を読み込めません: 画像ファイルではありません。").arg(shown));
    QImageReader reader(path);
    const QString sizeProblem = ClaimedSizeProblem(reader.size(), fi.size(), reader.format());
    if (!sizeProblem.isEmpty())
        throw Error(QStringLiteral("%1 を読み込めません: %2").arg(shown, sizeProblem));
    QImage image = reader.read();
    if (image.isNull())
        throw Error(QStringLiteral("%1 を読み込めません: %2").arg(shown, ReaderProblem(reader)));
    return image;
}

} // namespace vantile::platform
