// A large JPEG decoded for the viewer in horizontal bands, one thread a band.
//
// The entropy-coded data can only be read from its start, so each band's
// thread skips the rows above its band (reading their coefficients but
// neither transforming nor converting them) and decodes its own; bands
// further down are made shorter so that all threads end together.
#pragma once

#include <QByteArray>
#include <QImage>

#include <functional>

namespace vantile {

// Pictures smaller than this are decoded the usual way.
constexpr qint64 BandsMinPixels = 2'000'000;

// The number of bands (and threads) a picture is decoded in.
int ViewerDecodeThreads();

// Whether the bands take the JPEG file `file`, and the picture's size: a
// baseline or sequential 8-bit JPEG in YCbCr (a grey one is decoded to grey)
// of at least BandsMinPixels and within the decoder limit, with no EXIF
// orientation or colour profile to apply.
bool TakesJpeg(const QByteArray& file, QSize* size);

// Decodes rows [first, end) of a picture that TakesJpeg took into `into`,
// whose row 0 holds picture row `offset`, in `threads` bands. False on any
// warning or error from the library in any band. Bands whose thread cannot
// be created are decoded on the calling thread.
bool DecodeJpegRows(const QByteArray& file, QImage& into, int offset, int first, int end, int threads);

// The same into the 32-bit pixels at `bits` (rows `stride` bytes apart) of a
// picture of `size`, touching no other row. A decode for which `unwanted`
// turns true stops at the next row of each band and gives false.
bool DecodeJpegRows(const QByteArray& file, uchar* bits, qsizetype stride, const QSize& size, int first, int end,
                    int threads, const std::function<bool()>& unwanted = {});

// A picture of this size whose rows are black until they are written,
// without touching its memory (pages of zeros until then).
QImage BlackPicture(const QSize& size);

// The whole picture that the JPEG file `file` holds, decoded in `threads`
// bands, pixel for pixel what a whole decode gives. Null when the bands do
// not take the file or the decode meets any warning or error, for the caller
// to decode it the usual way.
QImage DecodeJpegInBands(const QByteArray& file, int threads);

} // namespace vantile
