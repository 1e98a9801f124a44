/*
 * Builds what decoders return: failures that pair a null image with a Japanese reason and its
 * kind, and the pixel memory of pictures. NewImage asks the process-wide allocator first, then
 * chooses by size between Qt's own memory and a block aligned for huge pages. The allocator and
 * its threshold are atomics, as decoders on several threads read them.
 */
#include "pictures/Decoded.h"

#include <atomic>
#include <climits>
#include <cstdlib>

#include <sys/mman.h>

namespace vantile::pictures {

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

namespace {
std::atomic<ImageAllocator> allocator{nullptr};
std::atomic<qint64> allocatorFrom{0};
} // namespace

void SetImageAllocator(ImageAllocator allocate, qint64 bytes)
{
    // The threshold goes first, so a thread that sees the new allocator also sees its threshold.
    allocatorFrom = bytes;
    allocator = allocate;
}

QImage NewImage(int width, int height, QImage::Format format)
{
    constexpr size_t HugePage = size_t(2) * 1024 * 1024;
    if (width <= 0 || height <= 0)
        return QImage();
    const size_t bytes = size_t(width) * size_t(height) * 4;
    if (const ImageAllocator allocate = allocator.load(); allocate && qint64(bytes) >= allocatorFrom.load())
        if (QImage image = allocate(width, height, format); !image.isNull())
            return image;
    if (bytes < 4 * HugePage || size_t(width) * 4 > size_t(INT_MAX))
        return QImage(width, height, format);
    // aligned_alloc wants a multiple of the alignment: 3000 x 1000 pixels take 12,000,000 bytes,
    // rounded up to six huge pages (12,582,912).
    const size_t rounded = (bytes + HugePage - 1) / HugePage * HugePage;
    void* p = std::aligned_alloc(HugePage, rounded);
    if (!p)
        return QImage();
    madvise(p, rounded, MADV_HUGEPAGE); // a hint: without huge pages it is plain memory
    QImage image(static_cast<uchar*>(p), width, height, qsizetype(width) * 4, format, std::free, p);
    // A null image has not taken over the buffer; otherwise its last copy frees it.
    if (image.isNull())
        std::free(p);
    return image;
}

QImage BlackPicture(const QSize& size)
{
    const qsizetype stride = qsizetype(size.width()) * 4;
    // Zero bytes read as black because RGB32 ignores the alpha byte.
    void* pixels = std::calloc(size_t(stride) * size_t(size.height()), 1);
    if (!pixels)
        return QImage();
    return QImage(static_cast<uchar*>(pixels), size.width(), size.height(), stride, QImage::Format_RGB32, std::free,
                  pixels);
}

QString CutShortCause() { return QStringLiteral("ファイルが途中で切れています"); }

} // namespace vantile::pictures
