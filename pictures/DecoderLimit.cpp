#include "pictures/DecoderLimit.h"

namespace vantile::pictures {

bool WithinDecoderLimit(qint64 width, qint64 height)
{
    if (width <= 0 || height <= 0)
        return true;
    // Compared in pixels so that no product can overflow.
    const qint64 maxPixels = DecoderLimitBytes / 4;
    return width <= maxPixels && height <= maxPixels / width;
}

bool WithinDecoderLimit(const QSize& size)
{
    // An empty size allocates nothing; the decoder judges the file.
    return WithinDecoderLimit(qint64(size.width()), qint64(size.height()));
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
    // (PNG: 1-bit pixels, of which deflate packs at most 1032 bytes into one;
    // TIFF: its fax coding packs a blank scan line into a few bits.)
    const qint64 perByte = format == "jpeg" || format == "jpg" || format == "tiff" ? 65536
                           : format == "png"                                       ? 8256
                                                                                   : 4096;
    if (pixels > qint64(16) * 1024 * 1024 && pixels / perByte > fileBytes)
        return QStringLiteral("画像のデータが壊れています (%1 x %2 の画像には小さすぎるファイルです)。")
            .arg(claimed.width())
            .arg(claimed.height());
    return QString();
}

} // namespace vantile::pictures
