// JPEG files through libjpeg-turbo, at full size or at an eighth-step scale.
//
// A warning from the library is no failure. After a fatal error the rows
// decoded so far are shown and the rest are transparent; a progressive file
// shows the scans decoded before the broken one; rows that a file cut short
// no longer holds are transparent. Only a file that yields no rows is
// refused, with the cause. The picture is turned upright by its EXIF
// orientation and converted to sRGB from its embedded ICC profile (an RGB
// one, or a CMYK one for CMYK samples). CMYK samples are taken as inverted,
// as Photoshop stores them, with or without its Adobe marker.
#pragma once

#include "platform/Decoded.h"

#include <QByteArrayView>
#include <QSize>

namespace vantile::platform {

// What the markers before the picture's data say.
struct JpegHeader {
    QSize stored;        // width and height as coded; invalid when the file has no frame header
    int precision = 8;   // bits a sample
    int frameMarker = 0; // 0xc0 to 0xcf
    int orientation = 1; // EXIF orientation, 1 when none or invalid
    qsizetype firstScan = -1; // offset of the first start-of-scan marker
    QSize natural() const;
};

JpegHeader ReadJpegHeader(QByteArrayView file);

// The smallest scale m / 8 (m from 1 to 8) at which a picture of stored size
// `stored`, decoded by libjpeg (which rounds each side up), covers `need`
// both ways; 8 when none smaller does.
int JpegEighthsCovering(const QSize& stored, const QSize& need);

// Decodes at `eighths` / 8 of the stored size (libjpeg rounds each side up),
// then turns the picture upright.
Decoded DecodeJpeg(QByteArrayView file, int eighths = 8);

} // namespace vantile::platform
