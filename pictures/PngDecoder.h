// PNG files through libpng: every colour type and bit depth (16-bit samples
// rounded to 8 bits, palette and single-colour transparency to alpha),
// interlaced or not; the picture of the IDAT chunks (an animated PNG shows
// its default picture). Colour: an iCCP profile converted to sRGB; else an
// sRGB chunk, or a gAMA of 1/2.2 with no other primaries than sRGB's, shown
// as stored; else gAMA and cHRM (the missing one taken as sRGB's) converted
// to sRGB. An eXIf chunk before the picture data turns the picture upright.
//
// CRC errors do not stop the decode: libpng's data is used. After a fatal
// error, or where the file ends early, the pixels decoded so far are shown
// and the rest are transparent (of an interlaced file, the passes and rows
// decoded); a file that yields no row is refused with the cause.
#pragma once

#include "pictures/Decoded.h"

#include <QByteArrayView>
#include <QSize>

namespace vantile::pictures {

// Longest side libpng is allowed (its user limits), so that its row buffers
// stay within 128 MB whatever the picture's area.
constexpr int PngMaxSide = 1 << 24;

// What the chunks before the picture data say, as libpng reads them.
struct PngHeader {
    QSize stored;          // invalid when there is no readable header
    int orientation = 1;   // from eXIf; 1 when none or invalid
    int bitsPerPixel = 0;  // as stored: bit depth times samples a pixel
    QSize natural() const;
};

PngHeader ReadPngHeader(QByteArrayView file);

// The fewest bytes in which the compressed rows of a picture of this header
// fit: deflate packs at most 1032 bytes into one, and each row is a filter
// byte and its packed samples. 0 when the header gives no size.
qint64 PngLeastDataBytes(const PngHeader& header);

// Decodes a PNG file (starting with its signature), upright and in sRGB.
Decoded DecodePng(QByteArrayView file);

} // namespace vantile::pictures
