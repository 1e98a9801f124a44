/*
 * Builds the failed results that decoders return, a null image with a message and a failure kind,
 * and judges whether a size is within the decoder limit.
 */
#include "platform/Decoded.h"

#include "platform/PictureLoader.h"

namespace vantile::platform {

Decoded TooLargeFailure(qint64 width, qint64 height)
{
    return {QImage(), QStringLiteral("画像が大きすぎます (%1 x %2)。").arg(width).arg(height), DecodeFailure::TooLarge};
}

Decoded UnsupportedFailure(const QString& what)
{
    return {QImage(), QStringLiteral("この種類の画像には対応していません (%1)。").arg(what), DecodeFailure::Unsupported};
}

Decoded DamagedFailure(const QString& cause)
{
    return {QImage(), QStringLiteral("画像のデータが壊れています (%1)。").arg(cause), DecodeFailure::Damaged};
}

bool WithinDecoderLimit(qint64 width, qint64 height)
{
    // An empty or negative size passes, which also keeps zero out of the division below.
    if (width <= 0 || height <= 0)
        return true;
    // Compared in pixels so that no product can overflow.
    const qint64 maxPixels = qint64(DecoderLimitMB) * 1024 * 1024 / 4;
    // With 100 pixels allowed, width 30 permits height 3 (100 / 30 rounded down).
    return width <= maxPixels && height <= maxPixels / width;
}

QString CutShortCause() { return QStringLiteral("ファイルが途中で切れています"); }

} // namespace vantile::platform
