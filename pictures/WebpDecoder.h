// WebP files through libwebp: lossy and lossless, with or without alpha; an
// animated file shows its first frame on a transparent canvas, as a GIF does.
//
// The EXIF chunk's orientation turns the picture upright and the ICCP
// chunk's profile converts it to sRGB. A file cut short is read through the
// incremental decoder: the rows it got are shown, the rest are transparent;
// only a file that yields no row is refused, with the cause. A still picture
// can be decoded scaled down by the library, for thumbnails.
#pragma once

#include "pictures/Decoded.h"

#include <QByteArrayView>
#include <QSize>

namespace vantile::pictures {

// Whether the bytes start as a WebP file: "RIFF", a size, "WEBP".
bool LooksLikeWebp(QByteArrayView file);

// What the file's headers say.
struct WebpHeader {
    QSize stored;        // the canvas as stored; invalid when the headers are not there
    int orientation = 1; // EXIF orientation, 1 when none or invalid
    bool animated = false;
    QSize natural() const;
};

WebpHeader ReadWebpHeader(QByteArrayView file);

// The size, as stored, that a decode covering `need` (stored orientation)
// makes: the stored size scaled down, its aspect kept and each side rounded
// up, so that it covers `need` both ways; the stored size itself when `need`
// is not smaller, or the file is animated (decoded whole).
QSize WebpScaledSize(const WebpHeader& header, const QSize& need);

// Decodes the file (starting as LooksLikeWebp) at `scaled`, a size from
// WebpScaledSize (invalid: whole), then upright and in sRGB.
Decoded DecodeWebp(QByteArrayView file, const QSize& scaled = QSize());

} // namespace vantile::pictures
