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

#include "pictures/Decoded.h"

#include <QByteArrayView>
#include <QList>
#include <QSize>

namespace vantile::pictures {

// What the markers before the picture's data say.
struct JpegHeader {
    QSize stored;        // width and height as coded; invalid when the file has no frame header
    int precision = 8;   // bits a sample
    int frameMarker = 0; // 0xc0 to 0xcf
    int orientation = 1; // EXIF orientation, 1 when none or invalid
    qsizetype firstScan = -1; // offset of the first start-of-scan marker
    QList<QSize> sampling;    // each component's horizontal and vertical sampling factors (1 to 4)
    bool multiScan = false;   // progressive, or a first scan that holds fewer than all components
    QSize natural() const;
};

JpegHeader ReadJpegHeader(QByteArrayView file);

// The fewest bytes of coded data in which a whole picture of this header
// fits; 0 when the coding gives no such bound. Every 8 x 8 block of every
// component is coded: in Huffman-coded sequential files with at least its
// DC difference and an end of block, one code of at least one bit each; in
// progressive Huffman-coded files at least the DC difference of its first
// scan (the later scans may end runs of blocks together). Arithmetic coding
// can pack a flat picture into almost nothing, so it has no bound here.
qint64 JpegLeastDataBytes(const JpegHeader& header);

// The size of a picture stored as `stored` decoded at `eighths` / 8 (1 to 8):
// libjpeg rounds each side up.
QSize JpegScaledSize(const QSize& stored, int eighths);

// The memory a decode at `eighths` / 8 holds at once: the 32-bit picture,
// and for a file of several scans (progressive, or components in scans of
// their own) the library's whole-picture buffer of coefficients, 2 bytes a
// sample of every component at the full stored size. -1 for a header without
// a frame.
qint64 JpegDecodeBytes(const JpegHeader& header, int eighths);

// The smallest scale m / 8 (m from 1 to 8) at which a picture of stored size
// `stored`, at JpegScaledSize, covers `need` both ways; 8 when none smaller does.
int JpegEighthsCovering(const QSize& stored, const QSize& need);

// Decodes at `eighths` / 8 of the stored size (libjpeg rounds each side up),
// then turns the picture upright.
Decoded DecodeJpeg(QByteArrayView file, int eighths = 8);

} // namespace vantile::pictures
