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
    const QSize claimed = reader.size();
    if (!WithinDecoderLimit(claimed))
        throw Error(QStringLiteral("%1 を読み込めません: 画像が大きすぎます (%2 x %3)。")
                        .arg(shown)
                        .arg(claimed.width())
                        .arg(claimed.height()));
    QImage image = reader.read();
    if (image.isNull())
        throw Error(QStringLiteral("%1 を読み込めません: %2").arg(shown, ReaderProblem(reader)));
    return image;
}

} // namespace vantile::platform
