// BMP files and the bitmaps inside icon and cursor entries: OS/2 1.x and 2.x
// headers and the Windows headers of 40, 52, 56, 108 and 124 bytes; 1, 2, 4,
// 8, 16, 24 and 32 bits a pixel; run-length 4 and 8; bit-field masks of any
// width, with alpha where the header carries an alpha mask (opaque when every
// pixel's alpha is 0: no alpha anywhere); rows stored bottom-up or top-down.
// Narrow channels are scaled exactly to 0-255. An embedded colour profile
// (V5 header) is converted to sRGB.
//
// Pixels the file does not define are transparent: pixels that run-length
// data skips or never reaches and the rows of a file cut short. A palette
// index past the end of the palette is black. 64-bit pixels, embedded JPEG or
// PNG, CMYK, Huffman 1D and 24-bit run-length are refused as unsupported.
#pragma once

#include "pictures/Decoded.h"

#include <QByteArrayView>
#include <QSize>

namespace vantile::pictures {

// The size a BMP file's header claims (height as a positive number); an
// invalid size when the file has no BMP header.
QSize BmpClaimedSize(QByteArrayView file);

// Decodes a BMP file (starting with "BM").
Decoded DecodeBmp(QByteArrayView file);

// The size an icon or cursor bitmap claims (half the stored height, which
// counts the AND mask too); invalid when the header is not there.
QSize IconBitmapClaimedSize(QByteArrayView dib);

// Decodes the bitmap of an icon or cursor entry: header, palette, colour rows
// and the AND mask, whose set bits make pixels transparent for 24 bits a pixel
// and less (and for 32 bits when no pixel carries alpha). A 1-bit entry that
// holds one plane of rows after its header and no room for a palette besides
// is the AND mask alone: transparent where set, black elsewhere.
Decoded DecodeIconBitmap(QByteArrayView data);

} // namespace vantile::pictures
