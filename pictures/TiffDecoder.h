// TIFF through libtiff, read from the bytes in memory: the first page (IFD
// 0) in strips or tiles, 1 to 16 bits a sample, bilevel, grey, palette,
// RGB with or without alpha (associated or not), YCbCr and CMYK, with every
// compression the library was built with. A thumbnail may come from a
// reduced page of the same picture (a later IFD, or a SubIFD of the first,
// with bit 0 of NewSubfileType set). The library's messages are collected
// for the reason given, never printed.
#pragma once

#include "pictures/Decoded.h"

#include <QByteArrayView>
#include <QList>
#include <QSize>

namespace vantile::pictures {

// Whether the bytes start as a TIFF does ("II*\0" or "MM\0*", or BigTIFF's
// "II+\0" or "MM\0+").
bool LooksLikeTiff(QByteArrayView bytes);

// One page that can stand for the picture: IFD 0, or one of its reduced
// pages.
struct TiffPage {
    QSize size;          // as stored
    int directory = 0;   // its IFD in the main chain, when `subOffset` is 0
    quint64 subOffset = 0; // else its SubIFD's offset
    qint64 workBytes = 0; // the library's buffer for one strip or tile of it
};

struct TiffHeader {
    QSize stored;        // IFD 0's size, invalid when the file gives none
    int orientation = 1; // IFD 0's Orientation tag (1 to 8, else 1)
    QList<TiffPage> pages; // IFD 0 first, then the reduced pages found
    QString problem;     // why there is no size
    QSize natural() const;
};

// IFD 0 and the reduced pages of the same picture (whose sides are at most
// IFD 0's and whose shape is IFD 0's to within a pixel).
TiffHeader ReadTiffHeader(QByteArrayView bytes);

// The index in `header.pages` of the smallest page that still covers
// `upright` (a size in upright terms); 0 when none smaller does or `upright`
// is empty.
int TiffPageCovering(const TiffHeader& header, const QSize& upright);

// Decodes page `page` of ReadTiffHeader(bytes).pages, turned upright by IFD
// 0's orientation. Strips or tiles the library cannot decode stay
// transparent; a page that yields none is refused with the cause.
Decoded DecodeTiff(QByteArrayView bytes, int page = 0);

} // namespace vantile::pictures
