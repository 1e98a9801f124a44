/*
 * Finds the orientation in an Exif block and applies it to a size or an image. ExifOrientation()
 * searches only the first TIFF directory and falls back to 1, so callers get a value from 1 to 8.
 * OrientedSize() and Oriented() need the same value for their sizes to agree.
 */
#include "pictures/Orientation.h"

#include <QTransform>

namespace vantile::pictures {

int ExifOrientation(QByteArrayView app1)
{
    if (!app1.startsWith(QByteArrayView("Exif\0\0", 6)) || app1.size() < 6 + 8)
        return 1;
    // TIFF offsets count from the byte order mark, so both t and n leave out the six-byte prefix.
    const uchar* t = reinterpret_cast<const uchar*>(app1.data()) + 6;
    const qsizetype n = app1.size() - 6;
    const bool big = t[0] == 'M' && t[1] == 'M';
    if (!big && (t[0] != 'I' || t[1] != 'I'))
        return 1;
    auto u16 = [&](qsizetype at) { return big ? t[at] << 8 | t[at + 1] : t[at] | t[at + 1] << 8; };
    auto u32 = [&](qsizetype at) { return big ? quint32(u16(at)) << 16 | quint32(u16(at + 2)) : quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    if (u16(2) != 42)
        return 1;
    const qsizetype ifd = u32(4);
    // The TIFF header fills the first 8 bytes, and the entry count needs two bytes at ifd.
    if (ifd < 8 || ifd > n - 2)
        return 1;
    const int entries = u16(ifd);
    for (int i = 0; i < entries; ++i) {
        const qsizetype e = ifd + 2 + qsizetype(i) * 12;
        if (e + 12 > n)
            return 1;
        if (u16(e) == 0x0112) {
            // A SHORT as the TIFF rules have it, or a LONG as some writers store it.
            const int type = u16(e + 2);
            // A SHORT fills the first two bytes of the value field in either byte order:
            // big-endian 00 06 00 00 is 6 here, but would be 393216 as a LONG.
            const quint32 value = type == 3 ? quint32(u16(e + 8)) : type == 4 ? u32(e + 8) : 0;
            return u32(e + 4) == 1 && value >= 1 && value <= 8 ? int(value) : 1;
        }
    }
    return 1;
}

QSize OrientedSize(const QSize& stored, int orientation)
{
    return SwapsSides(orientation) ? stored.transposed() : stored;
}

QImage Oriented(const QImage& stored, int orientation)
{
    switch (orientation) {
    case 2:
        return stored.mirrored(true, false);
    case 3:
        return stored.mirrored(true, true);
    case 4:
        return stored.mirrored(false, true);
    case 5: // mirrored left to right, then a quarter anticlockwise
        // The two steps together take the stored pixel (x, y) to (y, x).
        return stored.mirrored(true, false).transformed(QTransform().rotate(270));
    case 6:
        return stored.transformed(QTransform().rotate(90));
    case 7: // mirrored left to right, then a quarter clockwise
        return stored.mirrored(true, false).transformed(QTransform().rotate(90));
    case 8:
        return stored.transformed(QTransform().rotate(270));
    default:
        return stored;
    }
}

} // namespace vantile::pictures
