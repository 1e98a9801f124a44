// The orientation that a camera records in a JPEG's EXIF block (tag 0x0112):
// 1 upright, 2 mirrored left to right, 3 turned half round, 4 mirrored top
// to bottom, 5 mirrored along the main diagonal, 6 to be turned a quarter
// clockwise, 7 mirrored along the other diagonal, 8 to be turned a quarter
// anticlockwise.
#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QSize>

namespace vantile::pictures {

// The orientation in an APP1 segment's payload ("Exif\0\0" and a TIFF block,
// either byte order), stored as a SHORT or a LONG; 1 when there is none or it
// is not valid. Every decode path reads the orientation here.
int ExifOrientation(QByteArrayView app1);

// Whether the orientation swaps width and height.
inline bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// The size of a picture of stored size `stored` once turned upright.
QSize OrientedSize(const QSize& stored, int orientation);

// The picture turned upright.
QImage Oriented(const QImage& stored, int orientation);

} // namespace vantile::pictures
