#include "pictures/DecoderLimit.h"

#include "pictures/PictureLoader.h"

#include <QImageReader>

#include <pthread.h>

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
    // progressive and arithmetic coding and HEVC and AV1 more.
    const qint64 pixels = qint64(claimed.width()) * qint64(claimed.height());
    // (PNG: 1-bit pixels, of which deflate packs at most 1032 bytes into one;
    // TIFF: its fax coding packs a blank scan line into a few bits; HEVC and
    // AV1 code a flat picture in almost nothing, as arithmetic JPEG does.)
    const qint64 perByte = format == "jpeg" || format == "jpg" || format == "tiff" || format == "heif" ? 65536
                           : format == "png"                                                          ? 8256
                                                                                                      : 4096;
    if (pixels > qint64(16) * 1024 * 1024 && pixels / perByte > fileBytes)
        return QStringLiteral("画像のデータが壊れています (%1 x %2 の画像には小さすぎるファイルです)。")
            .arg(claimed.width())
            .arg(claimed.height());
    return QString();
}

// In this file, not beside the decoders, so that the window process, which
// calls it but decodes nothing, links no codec library.
void InitPictureLoader()
{
    static const bool done = [] {
        QImageReader::setAllocationLimit(DecoderLimitMB);
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // Threads made from now on (decoding bands, thumbnail workers, Qt's
        // painting pool) reserve 1 MB of stack, not the 8 MB default: none
        // needs more, and under a limit on address space a thread is then
        // far less likely to be refused for want of it.
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) == 0) {
            if (pthread_attr_setstacksize(&attr, size_t(1) << 20) == 0)
                pthread_setattr_default_np(&attr);
            pthread_attr_destroy(&attr);
        }
#endif
        return true;
    }();
    (void)done;
}

} // namespace vantile::pictures
