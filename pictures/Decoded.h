// What a picture decoder gives: the picture, or the reason it gives none.
// The decoders work on bytes in memory, hold no shared state and may run on
// any thread.
#pragma once

#include "pictures/DecoderLimit.h"

#include <QImage>
#include <QString>

namespace vantile::pictures {

enum class DecodeFailure {
    None,        // a picture (perhaps with pixels the file did not define, made transparent)
    TooLarge,    // the header claims a size beyond the decoder limit
    Unsupported, // a valid file of a kind that is not decoded
    Damaged,     // the data is broken and yields no picture
};

struct Decoded {
    QImage image;
    QString problem; // the Japanese reason when there is no picture
    DecodeFailure failure = DecodeFailure::None;
};

// "画像が大きすぎます (W x H)。"
Decoded TooLargeFailure(qint64 width, qint64 height);
// "この種類の画像には対応していません (what)。"
Decoded UnsupportedFailure(const QString& what);
// "画像のデータが壊れています (cause)。"
Decoded DamagedFailure(const QString& cause);

// A new 32-bit image for a decoder to fill (its pixels undefined until
// written); null when there is no memory for it. Large images sit on huge
// pages where the system offers them, which spares most of the page faults
// of filling a fresh picture.
QImage NewImage(int width, int height, QImage::Format format);

// Where NewImage puts pictures of `bytes` or more from now on: `allocate`
// gives the image (rows of width * 4 bytes), or a null one to fall back on
// the usual memory. A process that hands its pictures to another sets it
// once before decoding (the decoder worker: rows in the memfd it sends).
using ImageAllocator = QImage (*)(int width, int height, QImage::Format format);
void SetImageAllocator(ImageAllocator allocate, qint64 bytes);

// A picture of this size whose rows are black until they are written,
// without touching its memory (pages of zeros until then).
QImage BlackPicture(const QSize& size);

// The cause named when a file ends before its picture starts.
QString CutShortCause();

} // namespace vantile::pictures
