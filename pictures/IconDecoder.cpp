/*
 * Decodes one picture out of an icon or cursor file. The size query and the decode both go through
 * the same entry choice, so they agree on which entry is meant. That choice reads sizes and depths
 * from the entries' own image headers, not from the directory. A bitmap entry is then handed to
 * the bitmap decoder, a PNG entry to Qt's reader.
 */
#include "pictures/IconDecoder.h"

#include "pictures/BmpDecoder.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>

namespace vantile::pictures {

namespace {

quint32 u16(const uchar* p) { return quint32(p[0]) | quint32(p[1]) << 8; }
quint32 u32(const uchar* p) { return u16(p) | u16(p + 2) << 16; }
quint32 be32(const uchar* p) { return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]; }

// `data` is a view into the caller's file, which must outlive the entry.
struct Entry {
    QByteArrayView data; // as much of it as the file holds
    QSize size;
    int bpp = 0;
    bool png = false;
};

bool isPng(QByteArrayView d) { return d.startsWith("\x89PNG\r\n\x1a\n"); }

// The entry to show; false when no entry's header can be read.
bool chooseEntry(QByteArrayView file, Entry& best)
{
    if (!LooksLikeIcon(file))
        return false;
    const uchar* d = reinterpret_cast<const uchar*>(file.data());
    const qsizetype n = file.size();
    const int count = int(u16(d + 4));
    bool found = false;
    // The directory is 6 bytes, then 16 per entry; a count larger than the file holds ends the
    // loop early.
    for (int i = 0; i < count && 6 + 16 * (i + 1) <= n; ++i) {
        const uchar* e = d + 6 + qsizetype(16) * i;
        const qsizetype offset = u32(e + 12), bytes = u32(e + 8);
        if (offset >= n)
            continue;
        Entry c;
        c.data = file.sliced(offset, std::min<qsizetype>(bytes, n - offset));
        if (isPng(c.data)) {
            // Width and height are the big-endian words at 16 and 20, so 24 bytes are needed.
            if (c.data.size() < 24)
                continue;
            const uchar* h = reinterpret_cast<const uchar*>(c.data.data());
            c.png = true;
            c.size = QSize(int(std::min<quint32>(be32(h + 16), INT_MAX)), int(std::min<quint32>(be32(h + 20), INT_MAX)));
            // Assumed, not read: at equal size a PNG beats a 24-bit bitmap.
            c.bpp = 32;
        } else {
            c.size = IconBitmapClaimedSize(c.data);
            if (!c.size.isValid())
                continue;
            const uchar* h = reinterpret_cast<const uchar*>(c.data.data());
            c.bpp = int(u32(h) == 12 ? u16(h + 10) : u16(h + 14));
        }
        const qint64 area = qint64(c.size.width()) * c.size.height(), bestArea = qint64(best.size.width()) * best.size.height();
        // An unset `best` has size -1 x -1, thus area 1, so `found` is what admits a first entry
        // of 0 or 1 pixels. On a full tie the earlier entry stays.
        if (!found || area > bestArea || (area == bestArea && c.bpp > best.bpp)) {
            best = c;
            found = true;
        }
    }
    return found;
}

} // namespace

bool LooksLikeIcon(QByteArrayView file)
{
    if (file.size() < 6)
        return false;
    const uchar* d = reinterpret_cast<const uchar*>(file.data());
    return u16(d) == 0 && (u16(d + 2) == 1 || u16(d + 2) == 2) && u16(d + 4) > 0;
}

QSize IconClaimedSize(QByteArrayView file)
{
    Entry e;
    return chooseEntry(file, e) ? e.size : QSize();
}

Decoded DecodeIcon(QByteArrayView file)
{
    Entry e;
    // 22 bytes are the 6-byte header and one directory entry.
    if (!chooseEntry(file, e))
        return DamagedFailure(file.size() < 22 ? CutShortCause() : QStringLiteral("読み取れる項目がありません"));
    // Checked on the claimed size, before any pixels are decoded.
    if (!WithinDecoderLimit(e.size.width(), e.size.height()))
        return TooLargeFailure(e.size.width(), e.size.height());
    if (!e.png)
        return DecodeIconBitmap(e.data);
    QByteArray png = e.data.toByteArray();
    QBuffer buffer(&png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    const QImage image = reader.read();
    if (image.isNull())
        return DamagedFailure(QStringLiteral("PNG の項目: %1").arg(reader.errorString()));
    return {image, QString(), DecodeFailure::None};
}

} // namespace vantile::pictures
