// HEIF files, HEVC-coded (HEIC) and AV1-coded (AVIF), through libheif from
// the bytes in memory: the primary picture with its transforms (irot, imir,
// clap) applied by libheif once, and never again by an EXIF orientation;
// alpha (premultiplied where the file says so); an ICC profile, or the nclx
// primaries and transfer, converted to sRGB; samples of more than 8 bits
// rounded to 8. A thumbnail request takes the file's own thumbnail when it
// covers the size asked for, else the whole decode scaled down to it.
#pragma once

#include "pictures/Decoded.h"

#include <QByteArrayView>
#include <QSize>

namespace vantile::pictures {

// Whether the bytes start with an `ftyp` box whose brands libheif reads.
bool LooksLikeHeif(QByteArrayView file);

// What the header says, before any pixel.
struct HeifHeader {
    QSize natural;    // the primary picture upright; invalid when the file cannot be read
    QSize decoded;    // what a decode covering the asked size makes
    qint64 bytes = 0; // what that decode holds at once
    bool fromThumbnail = false;
    Decoded problem;  // why the header cannot be read (failure None when it can)
};

// The header, and the decode that covers `cover` (invalid: the whole
// picture); `file` may be the file's first part (as the plan reads it).
HeifHeader ReadHeifHeader(QByteArrayView file, const QSize& cover = QSize());

// Decodes the primary picture; with a valid `cover`, the file's thumbnail
// covering it or the picture scaled down to cover it.
Decoded DecodeHeif(QByteArrayView file, const QSize& cover = QSize());

} // namespace vantile::pictures
