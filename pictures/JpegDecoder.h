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

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSize>

#include <algorithm>
#include <functional>
#include <thread>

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

// A large JPEG decoded in horizontal bands, one thread a band, for the
// viewer. The entropy-coded data can only be read from its start, so each
// band's thread skips the rows above its band (reading their coefficients but
// neither transforming nor converting them) and decodes its own; bands
// further down are made shorter so that all threads end together.

// Pictures smaller than this are decoded the usual way.
constexpr qint64 BandsMinPixels = 2'000'000;

// The number of bands (and threads) a picture is decoded in. Inline: the
// window asks it for its requests without linking the decoder.
inline int JpegBandThreads() { return int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)); }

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

// The whole picture that the JPEG file `file` holds, decoded in `threads`
// bands, pixel for pixel what a whole decode gives. Null when the bands do
// not take the file or the decode meets any warning or error, for the caller
// to decode it the usual way.
QImage DecodeJpegInBands(const QByteArray& file, int threads);

} // namespace vantile::pictures
