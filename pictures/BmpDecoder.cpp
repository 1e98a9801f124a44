#include "pictures/BmpDecoder.h"

#include "pictures/ColourProfile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace vantile::pictures {

namespace {

quint32 u16(const uchar* p) { return quint32(p[0]) | quint32(p[1]) << 8; }
quint32 u32(const uchar* p) { return u16(p) | u16(p + 2) << 16; }
qint32 i32(const uchar* p) { return qint32(u32(p)); }

enum Compression : quint32 {
    Rgb = 0,
    Rle8 = 1,
    Rle4 = 2,
    BitFields = 3,
    Jpeg = 4,
    Png = 5,
    AlphaBitFields = 6,
};

constexpr quint32 ProfileEmbedded = 0x4D424544; // 'MBED'

// One channel of a bit-field pixel: its mask and the exact scaling of the
// masked value to 0-255.
struct Channel {
    quint32 mask = 0;
    int shift = 0;
    quint32 max = 0;
    std::vector<uchar> lut; // value -> 0-255, for channels up to 16 bits wide

    void setMask(quint32 m)
    {
        mask = m;
        shift = m ? std::countr_zero(m) : 0;
        max = m >> shift;
        lut.clear();
        if (max && max <= 0xffff) {
            lut.resize(size_t(max) + 1);
            for (quint32 v = 0; v <= max; ++v)
                lut[v] = uchar((quint64(v) * 255 + max / 2) / max);
        }
    }
    int value(quint32 pixel) const
    {
        if (!max)
            return 0;
        const quint32 v = (pixel & mask) >> shift;
        return lut.empty() ? int((quint64(v) * 255 + max / 2) / max) : lut[v];
    }
};

// What the headers say.
struct Dib {
    qint64 width = 0, height = 0; // height positive; topDown tells the order
    bool topDown = false;
    int bpp = 0;
    quint32 compression = Rgb;
    bool os2 = false;
    qsizetype headerSize = 0;
    qsizetype paletteOffset = 0; // from the header's start
    int paletteEntry = 4;        // bytes a palette entry
    qint64 paletteCount = 0;     // entries the header asks for
    Channel r, g, b, a;
    bool alpha = false;           // the alpha mask applies
    qsizetype profileOffset = -1; // embedded colour profile, from the header's start
    qsizetype profileSize = 0;
};

// Reads the headers of the bitmap at `p` (n bytes to the end of the data);
// an empty result when they describe a bitmap that can be decoded.
Decoded readHeader(const uchar* p, qsizetype n, Dib& dib, bool icon = false)
{
    if (n < 4)
        return DamagedFailure(CutShortCause());
    const quint32 hs = u32(p);
    dib.headerSize = hs;
    if (hs == 12) { // OS/2 1.x
        if (n < 12)
            return DamagedFailure(CutShortCause());
        dib.width = u16(p + 4);
        dib.height = u16(p + 6);
        dib.bpp = int(u16(p + 10));
        dib.os2 = true;
        dib.paletteEntry = 3;
    } else if (hs >= 16 && hs <= 64 && hs != 40 && hs != 52 && hs != 56) { // OS/2 2.x, perhaps shortened
        if (n < qsizetype(hs))
            return DamagedFailure(CutShortCause());
        dib.width = i32(p + 4);
        dib.height = i32(p + 8);
        dib.bpp = int(u16(p + 14));
        dib.compression = hs >= 20 ? u32(p + 16) : Rgb;
        dib.paletteCount = hs >= 36 ? u32(p + 32) : 0;
        dib.os2 = true;
        if (dib.compression == 3)
            return UnsupportedFailure(QStringLiteral("Huffman 1D で圧縮された BMP"));
        if (dib.compression == 4)
            return UnsupportedFailure(QStringLiteral("24 ビットのランレングス圧縮の BMP"));
        if (dib.compression > Rle4)
            return DamagedFailure(QStringLiteral("不明な圧縮方式 %1").arg(dib.compression));
    } else if (hs >= 40 && hs <= 0x10000) { // Windows: 40, 52, 56, 108, 124 bytes, or longer
        if (n < qsizetype(hs))
            return DamagedFailure(CutShortCause());
        dib.width = i32(p + 4);
        dib.height = i32(p + 8);
        dib.bpp = int(u16(p + 14));
        dib.compression = u32(p + 16);
        dib.paletteCount = u32(p + 32);
        if (dib.compression == Jpeg || dib.compression == Png)
            return UnsupportedFailure(dib.compression == Jpeg ? QStringLiteral("JPEG を埋め込んだ BMP")
                                                              : QStringLiteral("PNG を埋め込んだ BMP"));
        if (dib.compression >= 11 && dib.compression <= 13)
            return UnsupportedFailure(QStringLiteral("CMYK の BMP"));
        if (dib.compression > AlphaBitFields)
            return DamagedFailure(QStringLiteral("不明な圧縮方式 %1").arg(dib.compression));
        // With the 40-byte header the masks follow it; longer headers hold them.
        qsizetype maskBytes = 0;
        if (hs == 40)
            maskBytes = dib.compression == BitFields ? 12 : dib.compression == AlphaBitFields ? 16 : 0;
        if (dib.compression == BitFields || dib.compression == AlphaBitFields) {
            const bool withAlpha = dib.compression == AlphaBitFields || hs >= 56;
            if (n < 40 + (withAlpha ? 16 : 12))
                return DamagedFailure(CutShortCause());
            dib.r.setMask(u32(p + 40));
            dib.g.setMask(u32(p + 44));
            dib.b.setMask(u32(p + 48));
            if (withAlpha) {
                dib.a.setMask(u32(p + 52));
                dib.alpha = dib.a.mask != 0;
            }
        }
        dib.paletteOffset = hs + maskBytes;
        if (hs >= 124 && u32(p + 56) == ProfileEmbedded) {
            dib.profileOffset = u32(p + 112);
            dib.profileSize = u32(p + 116);
        }
    } else {
        return DamagedFailure(QStringLiteral("不明なヘッダー (%1 バイト)").arg(hs));
    }
    if (!dib.paletteOffset)
        dib.paletteOffset = hs;
    if (dib.height < 0) {
        dib.topDown = true;
        dib.height = -dib.height;
    }
    if (icon && dib.height > 1)
        dib.height /= 2; // the stored height of an icon bitmap counts the AND mask's rows too
    if (dib.width <= 0 || dib.height <= 0)
        return DamagedFailure(QStringLiteral("大きさが %1 x %2").arg(dib.width).arg(dib.height));

    switch (dib.compression) {
    case Rgb:
        if (dib.bpp == 64)
            return UnsupportedFailure(QStringLiteral("64 ビットの BMP"));
        if (dib.bpp != 1 && dib.bpp != 2 && dib.bpp != 4 && dib.bpp != 8 && dib.bpp != 16 && dib.bpp != 24 &&
            dib.bpp != 32)
            return DamagedFailure(QStringLiteral("%1 ビットの画素").arg(dib.bpp));
        break;
    case Rle8:
    case Rle4:
        if (dib.bpp != (dib.compression == Rle8 ? 8 : 4))
            return DamagedFailure(QStringLiteral("%1 ビットの画素のランレングス圧縮").arg(dib.bpp));
        break;
    default: // bit fields
        if (dib.bpp != 16 && dib.bpp != 32)
            return UnsupportedFailure(QStringLiteral("%1 ビットのビットフィールドの BMP").arg(dib.bpp));
        if (!dib.r.mask && !dib.g.mask && !dib.b.mask) // no masks at all: the usual ones
            dib.compression = Rgb;
        break;
    }
    if (dib.compression == Rgb && (dib.bpp == 16 || dib.bpp == 32)) {
        dib.r.setMask(dib.bpp == 16 ? 0x7c00 : 0xff0000);
        dib.g.setMask(dib.bpp == 16 ? 0x03e0 : 0x00ff00);
        dib.b.setMask(dib.bpp == 16 ? 0x001f : 0x0000ff);
        dib.alpha = false;
    }
    if (dib.bpp <= 8) {
        const qint64 full = qint64(1) << dib.bpp;
        if (dib.paletteCount <= 0 || dib.paletteCount > full)
            dib.paletteCount = full;
    } else if (dib.paletteCount > 0x10000) {
        dib.paletteCount = 0; // a palette that would not fit any file: the rows follow the header
    }
    if (!WithinDecoderLimit(dib.width, dib.height))
        return TooLargeFailure(dib.width, dib.height);
    return {};
}

// Decodes the rows of the bitmap whose header is at p (n bytes to the end of
// the data); the pixel data starts at `pixels` from the header, or after the
// palette when that is negative.
class Decoder {
public:
    Decoder(const uchar* p, qsizetype n, Dib& dib) : m_p(p), m_n(n), m_dib(dib) {}

    Decoded run(qsizetype pixels, bool iconMask)
    {
        if (iconMask && maskOnly())
            return decodeMaskOnly();
        // The palette: as many entries as asked for and present before the pixels.
        qint64 count = m_dib.bpp <= 8 ? m_dib.paletteCount : 0;
        const qsizetype paletteEnd = m_dib.paletteOffset + qsizetype(m_dib.paletteCount) * m_dib.paletteEntry;
        if (pixels < m_dib.paletteOffset)
            pixels = paletteEnd; // no offset, or one inside the headers
        else if (m_dib.bpp <= 8)
            count = std::min<qint64>(count, (pixels - m_dib.paletteOffset) / m_dib.paletteEntry);
        count = std::min<qint64>(count, std::max<qint64>(0, (m_n - m_dib.paletteOffset) / m_dib.paletteEntry));
        std::fill(std::begin(m_palette), std::end(m_palette), qRgb(0, 0, 0)); // past the palette: black
        for (qint64 i = 0; i < count; ++i) {
            const uchar* e = m_p + m_dib.paletteOffset + i * m_dib.paletteEntry;
            m_palette[i] = qRgb(e[2], e[1], e[0]);
        }
        if (pixels >= m_n)
            return DamagedFailure(CutShortCause());

        m_image = NewImage(int(m_dib.width), int(m_dib.height), QImage::Format_ARGB32);
        if (m_image.isNull())
            return TooLargeFailure(m_dib.width, m_dib.height);
        const qsizetype stride = qsizetype((m_dib.width * m_dib.bpp + 31) / 32 * 4);
        qint64 rows = 0;
        if (m_dib.compression == Rle8 || m_dib.compression == Rle4) {
            m_image.fill(0);
            rows = runLength(pixels);
            m_transparent = true;
        } else {
            rows = std::min<qint64>(m_dib.height, (m_n - pixels) / stride);
            for (qint64 r = 0; r < rows; ++r)
                decodeRow(m_p + pixels + r * stride, line(r));
            if (m_dib.alpha && noAlphaAnywhere(rows))
                makeOpaque(rows);
            for (qint64 r = rows; r < m_dib.height; ++r)
                std::memset(line(r), 0, size_t(m_dib.width) * 4);
            if (rows < m_dib.height)
                m_transparent = true;
            if (iconMask && rows == m_dib.height)
                applyMask(pixels + qsizetype(m_dib.height) * stride);
        }
        if (rows == 0)
            return DamagedFailure(CutShortCause());
        applyProfile();
        if (!m_transparent && !m_dib.alpha)
            m_image.reinterpretAsFormat(QImage::Format_RGB32);
        return {m_image, QString(), DecodeFailure::None};
    }

private:
    // The image line of the r-th row in the file.
    QRgb* line(qint64 r)
    {
        return reinterpret_cast<QRgb*>(m_image.scanLine(int(m_dib.topDown ? r : m_dib.height - 1 - r)));
    }

    void decodeRow(const uchar* s, QRgb* out)
    {
        const qint64 w = m_dib.width;
        switch (m_dib.bpp) {
        case 1:
        case 2:
        case 4: {
            const int bpp = m_dib.bpp, perByte = 8 / bpp, top = 8 - bpp, mask = (1 << bpp) - 1;
            for (qint64 x = 0; x < w; ++x)
                out[x] = m_palette[(s[x / perByte] >> (top - bpp * (x % perByte))) & mask];
            break;
        }
        case 8:
            for (qint64 x = 0; x < w; ++x)
                out[x] = m_palette[s[x]];
            break;
        case 24:
            for (qint64 x = 0; x < w; ++x, s += 3)
                out[x] = qRgb(s[2], s[1], s[0]);
            break;
        case 16:
            for (qint64 x = 0; x < w; ++x, s += 2)
                out[x] = fields(u16(s));
            break;
        default: // 32
            if (!m_dib.alpha && m_dib.r.mask == 0xff0000 && m_dib.g.mask == 0xff00 && m_dib.b.mask == 0xff) {
                for (qint64 x = 0; x < w; ++x, s += 4)
                    out[x] = qRgb(s[2], s[1], s[0]);
            } else {
                for (qint64 x = 0; x < w; ++x, s += 4)
                    out[x] = fields(u32(s));
            }
            break;
        }
    }

    QRgb fields(quint32 px) const
    {
        return qRgba(m_dib.r.value(px), m_dib.g.value(px), m_dib.b.value(px), m_dib.alpha ? m_dib.a.value(px) : 255);
    }

    // A 1-bit icon entry whose data after the header holds one plane of rows
    // and no room for the palette besides: the AND mask alone, with no colour
    // part.
    bool maskOnly() const
    {
        if (m_dib.bpp != 1 || m_dib.compression != Rgb)
            return false;
        const qsizetype plane = qsizetype((m_dib.width + 31) / 32 * 4) * qsizetype(m_dib.height);
        const qsizetype after = m_n - m_dib.headerSize;
        return after >= plane && after < plane + qsizetype(m_dib.paletteCount) * m_dib.paletteEntry;
    }

    // The mask alone: set bits show what lies behind (transparent), clear
    // ones black, which is what an all-zero colour part would add to them.
    Decoded decodeMaskOnly()
    {
        m_image = NewImage(int(m_dib.width), int(m_dib.height), QImage::Format_ARGB32);
        if (m_image.isNull())
            return TooLargeFailure(m_dib.width, m_dib.height);
        const qsizetype stride = qsizetype((m_dib.width + 31) / 32 * 4);
        for (qint64 r = 0; r < m_dib.height; ++r) {
            const uchar* s = m_p + m_dib.headerSize + r * stride;
            QRgb* out = line(r);
            for (qint64 x = 0; x < m_dib.width; ++x) {
                const bool clear = s[x / 8] & (0x80 >> (x % 8));
                out[x] = clear ? 0 : qRgb(0, 0, 0);
                m_transparent = m_transparent || clear;
            }
        }
        if (!m_transparent)
            m_image.reinterpretAsFormat(QImage::Format_RGB32);
        return {m_image, QString(), DecodeFailure::None};
    }

    // Whether every pixel of the first `rows` rows has alpha 0: an alpha mask
    // that no pixel uses, which writers leave in files meant to be opaque.
    bool noAlphaAnywhere(qint64 rows)
    {
        for (qint64 r = 0; r < rows; ++r) {
            const QRgb* in = line(r);
            for (qint64 x = 0; x < m_dib.width; ++x)
                if (qAlpha(in[x]))
                    return false;
        }
        return true;
    }

    // Shows the first `rows` rows opaque and drops the alpha mask.
    void makeOpaque(qint64 rows)
    {
        m_dib.alpha = false;
        for (qint64 r = 0; r < rows; ++r) {
            QRgb* out = line(r);
            for (qint64 x = 0; x < m_dib.width; ++x)
                out[x] |= 0xff000000u;
        }
    }

    // Run-length data from `at`; gives the rows it reached.
    qint64 runLength(qsizetype at)
    {
        const bool four = m_dib.compression == Rle4;
        const qint64 w = m_dib.width, h = m_dib.height;
        qint64 x = 0, y = 0;
        auto put = [&](int index) {
            if (x < w)
                line(y)[x] = m_palette[index];
            ++x;
        };
        qsizetype p = at;
        while (p + 1 < m_n && y < h) {
            const int count = m_p[p], code = m_p[p + 1];
            p += 2;
            if (count) { // a run of one index (RLE4: two alternating)
                for (int i = 0; i < count && x < w; ++i)
                    put(four ? (i & 1 ? code & 15 : code >> 4) : code);
            } else if (code == 0) { // end of line
                x = 0;
                ++y;
            } else if (code == 1) { // end of bitmap
                y = h;
                break;
            } else if (code == 2) { // move right and up
                if (p + 1 >= m_n)
                    break;
                x += m_p[p];
                y += m_p[p + 1];
                p += 2;
            } else { // `code` indexes stored as they are, padded to 16 bits
                const qsizetype bytes = four ? (code + 1) / 2 : code;
                for (int i = 0; i < code; ++i) {
                    const qsizetype b = p + (four ? i / 2 : i);
                    if (b >= m_n)
                        break;
                    put(four ? (i & 1 ? m_p[b] & 15 : m_p[b] >> 4) : m_p[b]);
                }
                p += bytes + (bytes & 1);
            }
        }
        // A picture whose data ended before its last line has reached the
        // lines up to the one being drawn.
        return std::min(h, y + 1);
    }

    // The AND mask after the colour rows of an icon bitmap.
    void applyMask(qsizetype at)
    {
        const qint64 w = m_dib.width, h = m_dib.height;
        const qsizetype stride = qsizetype((w + 31) / 32 * 4);
        if (m_dib.bpp == 32 && m_dib.alpha)
            return;
        if (m_dib.bpp == 32) {
            // Alpha in the fourth byte where any pixel has some; else the mask.
            const qsizetype rowBytes = qsizetype((w * 32 + 31) / 32 * 4);
            const qsizetype start = at - rowBytes * qsizetype(h);
            bool anyAlpha = false;
            for (qint64 r = 0; r < h && !anyAlpha; ++r)
                for (qint64 x = 0; x < w && !anyAlpha; ++x)
                    anyAlpha = m_p[start + r * rowBytes + x * 4 + 3] != 0;
            if (anyAlpha) {
                for (qint64 r = 0; r < h; ++r) {
                    QRgb* out = line(r);
                    for (qint64 x = 0; x < w; ++x)
                        out[x] = (out[x] & 0xffffff) | QRgb(m_p[start + r * rowBytes + x * 4 + 3]) << 24;
                }
                m_transparent = true;
                return;
            }
        }
        if (at + stride * qsizetype(h) > m_n)
            return; // no mask in the file: the colours as they are
        for (qint64 r = 0; r < h; ++r) {
            const uchar* s = m_p + at + r * stride;
            QRgb* out = line(r);
            for (qint64 x = 0; x < w; ++x)
                if (s[x / 8] & (0x80 >> (x % 8))) {
                    out[x] = 0;
                    m_transparent = true;
                }
        }
    }

    void applyProfile()
    {
        if (m_dib.profileOffset < 0 || m_dib.profileSize <= 0 || m_dib.profileOffset > m_n ||
            m_dib.profileSize > m_n - m_dib.profileOffset)
            return;
        ConvertToSrgb(m_image, QByteArrayView(m_p + m_dib.profileOffset, m_dib.profileSize));
    }

    const uchar* m_p;
    qsizetype m_n;
    Dib& m_dib;
    QRgb m_palette[256];
    QImage m_image;
    bool m_transparent = false;
};

const uchar* bytes(QByteArrayView v) { return reinterpret_cast<const uchar*>(v.data()); }

} // namespace

QSize BmpClaimedSize(QByteArrayView file)
{
    Dib dib;
    if (file.size() < 14 || !file.startsWith("BM"))
        return QSize();
    const Decoded d = readHeader(bytes(file) + 14, file.size() - 14, dib);
    if (d.failure != DecodeFailure::None && d.failure != DecodeFailure::TooLarge)
        return QSize();
    return QSize(int(std::min<qint64>(dib.width, INT_MAX)), int(std::min<qint64>(dib.height, INT_MAX)));
}

Decoded DecodeBmp(QByteArrayView file)
{
    if (file.size() < 14 || !file.startsWith("BM"))
        return DamagedFailure(file.size() < 14 ? CutShortCause() : QStringLiteral("BMP の印がありません"));
    Dib dib;
    const uchar* p = bytes(file) + 14;
    const qsizetype n = file.size() - 14;
    Decoded header = readHeader(p, n, dib);
    if (header.failure != DecodeFailure::None)
        return header;
    const qint64 offBits = qint64(u32(bytes(file) + 10)) - 14;
    return Decoder(p, n, dib).run(qsizetype(offBits), false);
}

QSize IconBitmapClaimedSize(QByteArrayView dib)
{
    Dib d;
    const Decoded r = readHeader(bytes(dib), dib.size(), d, true);
    if (r.failure != DecodeFailure::None && r.failure != DecodeFailure::TooLarge)
        return QSize();
    return QSize(int(std::min<qint64>(d.width, INT_MAX)), int(std::min<qint64>(d.height, INT_MAX)));
}

Decoded DecodeIconBitmap(QByteArrayView data)
{
    Dib dib;
    Decoded header = readHeader(bytes(data), data.size(), dib, true);
    if (header.failure != DecodeFailure::None)
        return header;
    dib.profileOffset = -1;
    return Decoder(bytes(data), data.size(), dib).run(-1, dib.compression != Rle8 && dib.compression != Rle4);
}

} // namespace vantile::pictures
