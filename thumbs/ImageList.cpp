/*
 * Codes pictures to and from a lossless byte stream and serves a numbered list of them from it.
 * Encoder and decoder walk the pixels row by row and keep matching state, the previous pixel and a
 * colour table, so a change to one side needs its counterpart in the other. Adding an entry puts
 * its packed bytes in memory or, past the cap, at the end of a temporary file, and places the
 * picture in a ring of decoded ones. Reading tries the ring first, then fetches and decodes the
 * bytes and puts the result in the ring.
 */
#include "thumbs/ImageList.h"

#include <QDir>
#include <QFile>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace vantile {

namespace {

// Header: "VPK", the format (1: RGB32, 2: ARGB32), width and height as
// 32-bit little-endian. The pixel stream codes each pixel against the one
// before it: a run of repeats, a hit in a table of 64 recent colours, a small
// difference per channel, a difference around the green one, or the bytes.
constexpr char Magic[3] = {'V', 'P', 'K'};
constexpr int HeaderBytes = 12;
// The top two bits tell the first four codes apart and the low six carry their value. The last two
// codes take the bytes that runs of 63 and 64 would have had.
constexpr unsigned char OpIndex = 0x00, OpDiff = 0x40, OpLuma = 0x80, OpRun = 0xc0, OpRgb = 0xfe, OpRgba = 0xff;

inline int Slot(QRgb c) { return (qRed(c) * 3 + qGreen(c) * 5 + qBlue(c) * 7 + qAlpha(c) * 11) % 64; }

// The difference of two channel values, wrapped into -128..127 as the
// decoder's 8-bit addition undoes it.
inline int WrappedDiff(int a, int b) { return ((a - b + 128) & 0xff) - 128; }

void PutU32(unsigned char* p, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (v >> (8 * i)) & 0xff;
}

quint32 GetU32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | quint32(p[3]) << 24; }

} // namespace

QByteArray PackImage(const QImage& picture)
{
    if (picture.isNull())
        return QByteArray();
    const bool alpha = picture.hasAlphaChannel();
    const QImage img = picture.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const int w = img.width(), h = img.height();
    // Worst case: five bytes a pixel.
    QByteArray out(HeaderBytes + qsizetype(w) * h * 5, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    std::memcpy(o, Magic, 3);
    o[3] = alpha ? 2 : 1;
    PutU32(o + 4, quint32(w));
    PutU32(o + 8, quint32(h));
    unsigned char* p = o + HeaderBytes;
    QRgb seen[64] = {};
    QRgb prev = qRgba(0, 0, 0, 255);
    int run = 0;
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            // The top byte of an RGB32 pixel need not be 255. Forcing it keeps equal colours equal
            // in the comparisons below and the alpha constant, so an opaque picture never needs
            // OpRgba.
            const QRgb c = alpha ? line[x] : (line[x] | 0xff000000u);
            if (c == prev) {
                // A run goes on across row ends and is written out at 62 pixels, as 0xfd; one more
                // would give 0xfe, which is OpRgb.
                if (++run == 62) {
                    *p++ = OpRun | (run - 1);
                    run = 0;
                }
                continue;
            }
            if (run > 0) {
                *p++ = OpRun | (run - 1);
                run = 0;
            }
            const int slot = Slot(c);
            // Different colours can share a slot, so the whole colour is compared before its index
            // is written.
            if (seen[slot] == c) {
                *p++ = OpIndex | slot;
            } else {
                seen[slot] = c;
                if (qAlpha(c) == qAlpha(prev)) {
                    // A step from 255 to 1 counts as +2 here, not -254, so it can still take a
                    // short form.
                    const int dr = WrappedDiff(qRed(c), qRed(prev)), dg = WrappedDiff(qGreen(c), qGreen(prev)),
                              db = WrappedDiff(qBlue(c), qBlue(prev));
                    // With dr 12, dg 10 and db 5, drg is 2 and dbg is -5: the two luma bytes are
                    // 0xaa and 0xa3.
                    const int drg = dr - dg, dbg = db - dg;
                    if (dr >= -2 && dr <= 1 && dg >= -2 && dg <= 1 && db >= -2 && db <= 1) {
                        *p++ = OpDiff | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2);
                    } else if (dg >= -32 && dg <= 31 && drg >= -8 && drg <= 7 && dbg >= -8 && dbg <= 7) {
                        *p++ = OpLuma | (dg + 32);
                        *p++ = (drg + 8) << 4 | (dbg + 8);
                    } else {
                        *p++ = OpRgb;
                        *p++ = qRed(c);
                        *p++ = qGreen(c);
                        *p++ = qBlue(c);
                    }
                } else {
                    *p++ = OpRgba;
                    *p++ = qRed(c);
                    *p++ = qGreen(c);
                    *p++ = qBlue(c);
                    *p++ = qAlpha(c);
                }
            }
            prev = c;
        }
    }
    if (run > 0)
        *p++ = OpRun | (run - 1);
    out.resize(p - o);
    out.squeeze();
    return out;
}

QImage UnpackImage(const QByteArray& packed)
{
    const auto* s = reinterpret_cast<const unsigned char*>(packed.constData());
    const qsizetype size = packed.size();
    if (size < HeaderBytes || std::memcmp(s, Magic, 3) != 0 || (s[3] != 1 && s[3] != 2))
        return QImage();
    const bool alpha = s[3] == 2;
    const quint32 w = GetU32(s + 4), h = GetU32(s + 8);
    if (w == 0 || h == 0 || w > 65535 || h > 65535)
        return QImage();
    QImage img(int(w), int(h), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (img.isNull())
        return QImage();
    const unsigned char* p = s + HeaderBytes;
    const unsigned char* end = s + size;
    QRgb seen[64] = {};
    QRgb c = qRgba(0, 0, 0, 255);
    int run = 0;
    for (int y = 0; y < int(h); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < int(w); ++x) {
            if (run > 0) {
                --run;
            } else {
                if (p >= end)
                    return QImage();
                const unsigned char op = *p++;
                // These two must be tested before the two-bit codes, since their top bits are
                // those of a run.
                if (op == OpRgb || op == OpRgba) {
                    const int n = op == OpRgb ? 3 : 4;
                    if (end - p < n)
                        return QImage();
                    c = qRgba(p[0], p[1], p[2], n == 4 ? p[3] : qAlpha(c));
                    p += n;
                } else if ((op & 0xc0) == OpIndex) {
                    c = seen[op];
                } else if ((op & 0xc0) == OpDiff) {
                    c = qRgba((qRed(c) + ((op >> 4) & 3) - 2) & 0xff, (qGreen(c) + ((op >> 2) & 3) - 2) & 0xff,
                              (qBlue(c) + (op & 3) - 2) & 0xff, qAlpha(c));
                } else if ((op & 0xc0) == OpLuma) {
                    if (p >= end)
                        return QImage();
                    const int dg = (op & 0x3f) - 32;
                    const int drg = (*p >> 4) - 8, dbg = (*p & 0x0f) - 8;
                    ++p;
                    c = qRgba((qRed(c) + dg + drg) & 0xff, (qGreen(c) + dg) & 0xff, (qBlue(c) + dg + dbg) & 0xff,
                              qAlpha(c));
                } else {
                    run = op & 0x3f; // this pixel and `run` more repeat the last one
                }
                // Runs store their colour here too, which the encoder does not do. It makes a
                // difference only for opaque black at the very start, and the encoder writes an
                // index only for a colour its own table holds.
                seen[Slot(c)] = c;
            }
            line[x] = c;
        }
    }
    return img;
}

ImageList::~ImageList()
{
    if (m_spill >= 0)
        ::close(m_spill);
}

void ImageList::Clear()
{
    m_entries.clear();
    m_entries.shrink_to_fit();
    m_inMemory = 0;
    if (m_spill >= 0 && ::ftruncate(m_spill, 0) != 0) {
        ::close(m_spill); // start afresh with a new file when next needed
        m_spill = -1;
    }
    m_spillEnd = 0;
    // Numbers start again at 1 after this, so a picture left here would be returned for a new
    // entry of the same number.
    for (Decoded& d : m_decoded)
        d = Decoded();
    m_nextSlot = 0;
}

void ImageList::Add(const QImage& picture, QByteArray packed)
{
    Entry e;
    e.size = int(packed.size());
    // The test is made for each entry: with a cap of 100 and 90 bytes held, one of 20 spills and a
    // later one of 8 still stays in memory.
    if (m_inMemory + e.size > m_inMemoryCap && !m_spillFailed) {
        if (m_spill < 0) {
            // Unnamed: nothing is left behind, whatever way the program ends.
            m_spill = ::open(QFile::encodeName(QDir::tempPath()).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            m_spillFailed = m_spill < 0;
        }
        // The end moves only after a complete write, so no entry refers to the bytes of a partial
        // one.
        if (m_spill >= 0 && ::pwrite(m_spill, packed.constData(), size_t(e.size), m_spillEnd) == e.size) {
            e.offset = m_spillEnd;
            m_spillEnd += e.size;
        } else {
            m_spillFailed = true; // a full disk: the rest stays in memory
        }
    }
    if (e.offset < 0) {
        m_inMemory += e.size;
        e.bytes = std::move(packed);
    }
    m_entries.push_back(std::move(e));
    QImage kept = picture;
    kept.setDevicePixelRatio(m_ratio);
    keep(Count(), kept);
}

void ImageList::keep(int n, const QImage& image) const
{
    // Overwrites the oldest place, whether or not it was read since. This changes the list even
    // from const ListImage, so concurrent reads need a lock outside.
    m_decoded[m_nextSlot] = Decoded{n, image};
    m_nextSlot = (m_nextSlot + 1) % DecodedKept;
}

QImage ImageList::ListImage(int n) const
{
    if (n < 1 || n > Count())
        throw system::Error(QStringLiteral("イメージ リストに %1 番の画像はありません。").arg(n));
    // Unused places hold number 0, which the range check above has already refused, so they never
    // match.
    for (const Decoded& d : m_decoded)
        if (d.n == n)
            return d.image;
    const Entry& e = m_entries[size_t(n) - 1];
    QByteArray bytes = e.bytes;
    if (e.offset >= 0) {
        bytes = QByteArray(e.size, Qt::Uninitialized);
        if (::pread(m_spill, bytes.data(), size_t(e.size), e.offset) != e.size)
            bytes.clear(); // unreadable: a null picture
    }
    QImage image = UnpackImage(bytes);
    image.setDevicePixelRatio(m_ratio);
    keep(n, image);
    return image;
}

} // namespace vantile
