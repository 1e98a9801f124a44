// A large JPEG decoded for the viewer in horizontal bands, one thread a band.
//
// The entropy-coded data can only be read from its start, so each band's
// thread skips the rows above its band (reading their coefficients but
// neither transforming nor converting them) and decodes its own; bands
// further down are made shorter so that all threads end together.
#pragma once

#include <QByteArray>
#include <QImage>

namespace vantile {

// Pictures smaller than this are decoded the usual way.
constexpr qint64 BandsMinPixels = 2'000'000;

// The number of bands (and threads) a picture is decoded in.
int ViewerDecodeThreads();

// The picture that the JPEG file `file` holds, decoded in `threads` bands,
// pixel for pixel what a whole decode gives. Null when the file is not one
// that it takes, for the caller to decode it the usual way: not a baseline or
// sequential 8-bit JPEG in YCbCr (a grey one is decoded to grey), smaller
// than BandsMinPixels, an EXIF orientation or a colour profile to apply,
// beyond the decoder limit, or any warning or error from the library in any
// band.
QImage DecodeJpegInBands(const QByteArray& file, int threads);

} // namespace vantile
