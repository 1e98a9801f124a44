/*
 * Copies a rectangle of one image onto another at a different size, averaging the source pixels
 * that lie under each destination pixel. The device-context overload first turns box coordinates
 * into pixels of the images actually held; both overloads end in StretchCopy. That function weighs
 * columns and rows separately, reduces each source row across, and adds it, weighted, into
 * accumulators for the current destination row. The arithmetic is in 32-bit integers and relies on
 * weights that add up to 256.
 */
#include "forms/StretchBlt.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantile::forms {

// With neither a size nor an image the result is empty, and StretchBlt then refuses the copy.
QSize DeviceContext::extent() const
{
    if (!size.isEmpty())
        return size;
    return pixels ? pixels->size() : QSize();
}

namespace {

// The source pixels that one destination pixel covers along one axis, with
// the share of each in 256ths; the shares of one destination pixel add up to
// exactly 256.
constexpr int WeightOne = 256;

// The entries of all destination pixels lie end to end: pixel i owns count[i] items of pixel and
// weight, starting at first[i].
struct AxisWeights {
    std::vector<int> first; // per destination pixel: index into pixel/weight
    std::vector<int> count;
    std::vector<int> pixel;
    std::vector<quint32> weight;
};

// Each destination pixel covers a span of srcExtent / destCount source pixels, and a source pixel
// weighs as much as the part of the span it fills. Three pixels onto two gives a step of 1.5: the
// first result takes pixel 0 at 171 and pixel 1 at 85, the second takes pixel 1 at 85 and pixel 2
// at 171. Enlarging follows the same rule: with two onto three, the middle result takes 128 of
// each.
AxisWeights MakeWeights(int destCount, double srcStart, double srcExtent, int srcLimit)
{
    AxisWeights a;
    a.first.resize(destCount);
    a.count.resize(destCount);
    const double step = srcExtent / destCount;
    for (int i = 0; i < destCount; ++i) {
        const double lo = srcStart + i * step;
        const double hi = srcStart + (i + 1) * step;
        a.first[i] = int(a.pixel.size());
        const int p0 = int(std::floor(lo));
        const int p1 = std::max(p0 + 1, int(std::ceil(hi)));
        int sum = 0, largest = -1;
        for (int p = p0; p < p1; ++p) {
            const double share = (std::min(hi, double(p + 1)) - std::max(lo, double(p))) / step;
            const int w = int(std::lround(share * WeightOne));
            if (w <= 0)
                continue;
            if (largest < 0 || quint32(w) > a.weight[largest])
                largest = int(a.weight.size());
            // Positions outside the image repeat its edge pixel, so a source rectangle may reach
            // past the image.
            a.pixel.push_back(std::clamp(p, 0, srcLimit - 1));
            a.weight.push_back(quint32(w));
            sum += w;
        }
        if (largest < 0) { // a sliver of a pixel: take the pixel it lies in
            a.pixel.push_back(std::clamp(p0, 0, srcLimit - 1));
            a.weight.push_back(WeightOne);
        } else {
            // Three pixels onto one round to 85 each, 255 in all; the missing 1 goes to the first
            // of them.
            a.weight[largest] += quint32(WeightOne - sum); // rounding left over
        }
        a.count[i] = int(a.pixel.size()) - a.first[i];
    }
    return a;
}

bool IsDirect32(QImage::Format f)
{
    return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 ||
           f == QImage::Format_ARGB32_Premultiplied;
}

// Reads source rows as 32-bit pixels: directly where the image is stored so,
// through the colour table for 8-bit indexed pictures (GIF, many BMPs), and
// from one converted copy for any rarer format. With `premultiplied`, each
// colour comes multiplied by its alpha (row by row, never a whole copy of a
// 32-bit picture).
class RowReader {
public:
    // The reader keeps a reference to the source, which must outlive it. The constructor settles
    // the route that row() takes: the converted copy, premultiplying, the colour table, or direct
    // reading when none of these is set up.
    RowReader(const QImage& src, bool premultiplied) : m_src(src)
    {
        const QImage::Format f = src.format();
        if (f == QImage::Format_RGB32 || f == QImage::Format_ARGB32_Premultiplied ||
            (f == QImage::Format_ARGB32 && !premultiplied))
            return;
        if (f == QImage::Format_ARGB32) {
            m_premultiply = true;
            m_row.resize(size_t(src.width()));
            return;
        }
        if (f == QImage::Format_Indexed8) {
            m_table = src.colorTable();
            // Padding to 256 entries gives every byte value a colour; those missing from the table
            // read as black.
            m_table.resize(256, qRgb(0, 0, 0));
            if (premultiplied)
                for (QRgb& c : m_table)
                    c = qPremultiply(c);
            m_row.resize(size_t(src.width()));
            return;
        }
        m_converted =
            src.convertToFormat(premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
    }
    // Where pixels pass through m_row, the returned pointer is good only until the next call
    // overwrites the buffer. StretchCopy finishes with one row before it asks for another.
    const QRgb* row(int y)
    {
        if (!m_converted.isNull())
            return reinterpret_cast<const QRgb*>(m_converted.constScanLine(y));
        const int width = m_src.width();
        if (m_premultiply) {
            const QRgb* in = reinterpret_cast<const QRgb*>(m_src.constScanLine(y));
            for (int x = 0; x < width; ++x)
                m_row[size_t(x)] = qPremultiply(in[x]);
            return m_row.data();
        }
        if (m_table.isEmpty())
            return reinterpret_cast<const QRgb*>(m_src.constScanLine(y));
        const uchar* in = m_src.constScanLine(y);
        for (int x = 0; x < width; ++x)
            m_row[size_t(x)] = m_table[in[x]];
        return m_row.data();
    }

private:
    const QImage& m_src;
    QImage m_converted;
    QList<QRgb> m_table;
    std::vector<QRgb> m_row;
    bool m_premultiply = false;
};

} // namespace

bool StretchCopy(QImage& dest, const QRect& destRect, const QImage& src, const QRectF& srcRect,
                 std::optional<QRgb> backdrop)
{
    // Written as not greater than zero so that a NaN size is refused as well.
    if (destRect.width() <= 0 || destRect.height() <= 0 || !(srcRect.width() > 0) ||
        !(srcRect.height() > 0) || src.isNull() || dest.isNull())
        return false;
    const QRect clipped = destRect.intersected(dest.rect());
    if (clipped.isEmpty())
        return false;
    // The caller's image itself changes format here, after the checks, so a refused copy leaves it
    // as it was.
    if (!IsDirect32(dest.format()))
        dest = dest.convertToFormat(QImage::Format_RGB32);

    // Weights are made for the whole of destRect, not the clipped part, so clipping does not
    // change the scale. A rectangle that starts 10 pixels left of the image begins at i0 = 10.
    const AxisWeights cols = MakeWeights(destRect.width(), srcRect.x(), srcRect.width(), src.width());
    const AxisWeights rows = MakeWeights(destRect.height(), srcRect.y(), srcRect.height(), src.height());
    // Over a backdrop, colour and alpha are averaged premultiplied and the
    // backdrop fills what the averaged alpha leaves.
    const bool over = backdrop.has_value() && src.hasAlphaChannel();
    RowReader reader(src, over);

    const int i0 = clipped.left() - destRect.left();
    const int i1 = clipped.right() - destRect.left() + 1;
    const size_t span = size_t(i1 - i0);
    // Fixed point: a source row reduced across holds each channel times 256
    // (red and blue in the two halves of one word, green in another); the
    // rows reduced down hold each channel times 65536.
    std::vector<quint32> acrossRB(span), acrossG(span), acrossA(over ? span : 0);
    std::vector<quint32> accR(span), accG(span), accB(span), accA(over ? span : 0);
    int acrossRow = -1; // the row on the boundary of two destination rows is reduced once
    for (int j = clipped.top() - destRect.top(); j <= clipped.bottom() - destRect.top(); ++j) {
        std::fill(accR.begin(), accR.end(), 0u);
        std::fill(accG.begin(), accG.end(), 0u);
        std::fill(accB.begin(), accB.end(), 0u);
        std::fill(accA.begin(), accA.end(), 0u);
        for (int c = rows.first[j]; c < rows.first[j] + rows.count[j]; ++c) {
            // When reducing by 1.5, source row 1 belongs to destination rows 0 and 1; when
            // enlarging, one source row can serve several. The last reduced row is therefore kept.
            if (rows.pixel[c] != acrossRow) {
                acrossRow = rows.pixel[c];
                const QRgb* line = reader.row(acrossRow);
                for (int i = i0; i < i1; ++i) {
                    quint32 rb = 0, g = 0;
                    const int e = cols.first[i] + cols.count[i];
                    for (int k = cols.first[i]; k < e; ++k) {
                        const quint32 p = line[cols.pixel[k]];
                        const quint32 wx = cols.weight[k];
                        // With weights adding up to 256, each channel reaches at most 255 * 256 =
                        // 65280, below 65536, so blue does not carry into red.
                        rb += (p & 0x00FF00FFu) * wx;
                        g += ((p >> 8) & 0xFFu) * wx;
                    }
                    acrossRB[i - i0] = rb;
                    acrossG[i - i0] = g;
                    if (over) {
                        quint32 a = 0;
                        for (int k = cols.first[i]; k < e; ++k)
                            a += (line[cols.pixel[k]] >> 24) * cols.weight[k];
                        acrossA[i - i0] = a;
                    }
                }
            }
            const quint32 wy = rows.weight[c];
            for (size_t q = 0; q < span; ++q) {
                accR[q] += (acrossRB[q] >> 16) * wy;
                accB[q] += (acrossRB[q] & 0xFFFFu) * wy;
                accG[q] += acrossG[q] * wy;
            }
            if (over)
                for (size_t q = 0; q < span; ++q)
                    accA[q] += acrossA[q] * wy;
        }
        QRgb* target = reinterpret_cast<QRgb*>(dest.scanLine(destRect.top() + j)) + destRect.left() + i0;
        if (over) {
            const int br = qRed(*backdrop), bg = qGreen(*backdrop), bb = qBlue(*backdrop);
            for (size_t q = 0; q < span; ++q) {
                // Adding 32768 rounds to nearest before the low 16 bits are dropped. An averaged
                // alpha of 128 leaves 127 for the backdrop, so black at that alpha over white
                // gives 0 + 127.
                const int rest = 255 - int((accA[q] + 32768u) >> 16);
                auto channel = [rest](quint32 acc, int back) {
                    return std::min(255, int((acc + 32768u) >> 16) + (rest * back + 127) / 255);
                };
                target[q] = qRgb(channel(accR[q], br), channel(accG[q], bg), channel(accB[q], bb));
            }
        } else {
            for (size_t q = 0; q < span; ++q)
                target[q] = qRgb(int((accR[q] + 32768u) >> 16), int((accG[q] + 32768u) >> 16),
                                 int((accB[q] + 32768u) >> 16));
        }
    }
    return true;
}

bool StretchBlt(QImage& dest, int x, int y, int w, int h, const QImage& src, int sx, int sy, int sw, int sh,
                std::optional<QRgb> backdrop)
{
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0)
        return false;
    return StretchCopy(dest, QRect(x, y, w, h), src, QRectF(sx, sy, sw, sh), backdrop);
}

bool StretchBlt(const DeviceContext& dest, int x, int y, int w, int h, const DeviceContext& src, int sx, int sy,
                int sw, int sh, std::optional<QRgb> backdrop)
{
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0 || !dest.pixels || !src.pixels || dest.pixels->isNull() ||
        src.pixels->isNull())
        return false;
    const QSize de = dest.extent(), se = src.extent();
    if (de.isEmpty() || se.isEmpty())
        return false;
    const double dfx = double(dest.pixels->width()) / de.width();
    const double dfy = double(dest.pixels->height()) / de.height();
    // Edges are rounded rather than widths, so neighbouring copies meet without a gap or overlap.
    // At a factor of 0.25, 0 to 10 becomes 0 to 3 and 10 to 20 becomes 3 to 5. A copy thinner than
    // one held pixel can come out empty, and StretchCopy then returns false.
    const int x0 = int(std::lround(x * dfx)), x1 = int(std::lround((double(x) + w) * dfx));
    const int y0 = int(std::lround(y * dfy)), y1 = int(std::lround((double(y) + h) * dfy));
    const double sfx = double(src.pixels->width()) / se.width();
    const double sfy = double(src.pixels->height()) / se.height();
    // The source rectangle stays fractional, since MakeWeights can weigh parts of pixels.
    return StretchCopy(*dest.pixels, QRect(x0, y0, x1 - x0, y1 - y0), *src.pixels,
                       QRectF(sx * sfx, sy * sfy, sw * sfx, sh * sfy), backdrop);
}

} // namespace vantile::forms
