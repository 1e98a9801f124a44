#include "pictures/GifDecoder.h"

#include <algorithm>
#include <array>
#include <vector>

namespace vantile::pictures {

namespace {

int u16(const uchar* p) { return p[0] | p[1] << 8; }

// Where the first frame stands, and what precedes it.
struct Layout {
    int screenW = 0, screenH = 0;
    qsizetype globalTable = -1; // offset of the global colour table
    int globalCount = 0;
    int transparent = -1; // the frame's transparent index, from the last graphic control block
    qsizetype frame = -1; // offset of the image descriptor (after its ',')
    int left = 0, top = 0, width = 0, height = 0;
};

// Walks the blocks up to the first image descriptor; false when the file
// ends first or holds something that is no block.
bool readLayout(const uchar* d, qsizetype n, Layout& l, QString& cause)
{
    cause = CutShortCause();
    if (n < 13)
        return false;
    l.screenW = u16(d + 6);
    l.screenH = u16(d + 8);
    qsizetype p = 13;
    if (d[10] & 0x80) {
        l.globalTable = p;
        l.globalCount = 2 << (d[10] & 7);
        p += qsizetype(3) * l.globalCount;
    }
    while (p < n) {
        const uchar kind = d[p++];
        if (kind == 0x2c) {
            if (p + 9 > n)
                return false;
            l.frame = p;
            l.left = u16(d + p);
            l.top = u16(d + p + 2);
            l.width = u16(d + p + 4);
            l.height = u16(d + p + 6);
            return true;
        }
        if (kind == 0x3b) {
            cause = QStringLiteral("画像がありません");
            return false;
        }
        if (kind != 0x21) {
            cause = QStringLiteral("不明なブロック");
            return false;
        }
        if (p >= n)
            return false;
        const uchar label = d[p++];
        if (label == 0xf9 && p + 5 <= n && d[p] >= 4)
            l.transparent = d[p + 1] & 1 ? d[p + 4] : -1;
        // The sub-blocks, up to the empty one.
        while (p < n && d[p] != 0)
            p += 1 + d[p];
        ++p;
    }
    return false;
}

// Reads the codes of the frame's data across its sub-blocks.
class CodeReader {
public:
    CodeReader(const uchar* d, qsizetype n, qsizetype p) : m_d(d), m_n(n), m_p(p) {}

    // The next code of `size` bits; -1 when the data has ended.
    int next(int size)
    {
        while (m_bits < size) {
            if (m_left == 0) {
                if (m_p >= m_n || m_d[m_p] == 0)
                    return -1;
                m_left = m_d[m_p++];
            }
            if (m_p >= m_n)
                return -1;
            m_acc |= quint32(m_d[m_p++]) << m_bits;
            m_bits += 8;
            --m_left;
        }
        const int code = int(m_acc & ((1u << size) - 1));
        m_acc >>= size;
        m_bits -= size;
        return code;
    }

private:
    const uchar* m_d;
    qsizetype m_n, m_p;
    int m_left = 0; // bytes left in the current sub-block
    quint32 m_acc = 0;
    int m_bits = 0;
};

// Rows of an interlaced frame in the order they are stored.
int interlacedRow(int i, int h)
{
    const int pass1 = (h + 7) / 8, pass2 = (h + 3) / 8, pass3 = (h + 1) / 4;
    if (i < pass1)
        return i * 8;
    i -= pass1;
    if (i < pass2)
        return 4 + i * 8;
    i -= pass2;
    if (i < pass3)
        return 2 + i * 4;
    i -= pass3;
    return 1 + i * 2;
}

} // namespace

QSize GifClaimedSize(QByteArrayView file)
{
    Layout l;
    QString cause;
    if (!file.startsWith("GIF8") || !readLayout(reinterpret_cast<const uchar*>(file.data()), file.size(), l, cause))
        return QSize();
    return QSize(std::max(l.screenW, l.left + l.width), std::max(l.screenH, l.top + l.height));
}

Decoded DecodeGif(QByteArrayView file)
{
    const uchar* d = reinterpret_cast<const uchar*>(file.data());
    const qsizetype n = file.size();
    if (!file.startsWith("GIF8"))
        return DamagedFailure(QStringLiteral("GIF の印がありません"));
    Layout l;
    QString cause;
    if (!readLayout(d, n, l, cause))
        return DamagedFailure(cause);
    const int cw = std::max(l.screenW, l.left + l.width), ch = std::max(l.screenH, l.top + l.height);
    if (!WithinDecoderLimit(cw, ch))
        return TooLargeFailure(cw, ch);
    if (cw <= 0 || ch <= 0)
        return DamagedFailure(QStringLiteral("大きさが %1 x %2").arg(cw).arg(ch));

    // The colours: the frame's own table, else the global one; past its end, black.
    qsizetype p = l.frame + 8;
    const uchar flags = d[p++];
    qsizetype table = l.globalTable;
    int count = l.globalCount;
    if (flags & 0x80) {
        table = p;
        count = 2 << (flags & 7);
        p += qsizetype(3) * count;
    }
    std::array<QRgb, 4096> colours;
    colours.fill(qRgb(0, 0, 0));
    for (int i = 0; i < count && table >= 0 && table + qsizetype(3) * i + 2 < n; ++i) {
        const uchar* rgb = d + table + qsizetype(3) * i;
        colours[i] = qRgb(rgb[0], rgb[1], rgb[2]);
    }
    if (l.transparent >= 0)
        colours[l.transparent] = 0;

    QImage canvas = NewImage(cw, ch, QImage::Format_ARGB32);
    if (canvas.isNull())
        return TooLargeFailure(cw, ch);
    canvas.fill(0);
    const qint64 total = qint64(l.width) * l.height;
    qint64 done = 0;
    const bool interlaced = flags & 0x40;
    int fx = 0, fy = 0; // the next pixel's place in the frame, in stored order
    QRgb* line = nullptr;
    auto put = [&](int index) {
        if (fx == 0)
            line = reinterpret_cast<QRgb*>(canvas.scanLine(l.top + (interlaced ? interlacedRow(fy, l.height) : fy))) + l.left;
        line[fx] = colours[index];
        if (++fx == l.width) {
            fx = 0;
            ++fy;
        }
        ++done;
    };

    if (p < n && total > 0) {
        const int minSize = d[p++];
        if (minSize < 1 || minSize > 11)
            return DamagedFailure(QStringLiteral("LZW の符号長 %1").arg(minSize));
        const int clear = 1 << minSize, end = clear + 1;
        std::vector<quint16> prefix(4096), first(4096);
        std::vector<uchar> suffix(4096), stack(4097);
        for (int i = 0; i < clear; ++i) {
            suffix[i] = uchar(i);
            first[i] = quint16(i);
        }
        int size = minSize + 1, nextCode = clear + 2, prev = -1;
        CodeReader codes(d, n, p);
        while (done < total) {
            const int code = codes.next(size);
            if (code < 0 || code == end)
                break;
            if (code == clear) {
                size = minSize + 1;
                nextCode = clear + 2;
                prev = -1;
                continue;
            }
            if (prev < 0) {
                if (code >= clear)
                    break; // a string before any was defined
                put(code);
                prev = code;
                continue;
            }
            if (code > nextCode || (code == nextCode && nextCode >= 4096))
                break; // a code not yet defined
            // The string of `code` (for the code being defined: prev's string
            // and its own first index), written out back to front.
            int sp = 0, c = code;
            if (code == nextCode) {
                stack[sp++] = uchar(first[prev]);
                c = prev;
            }
            while (c >= clear) {
                stack[sp++] = suffix[c];
                c = prefix[c];
            }
            stack[sp++] = uchar(c);
            while (sp > 0 && done < total)
                put(stack[--sp]);
            if (nextCode < 4096) {
                prefix[nextCode] = quint16(prev);
                suffix[nextCode] = uchar(c);
                first[nextCode] = first[prev];
                ++nextCode;
                if (nextCode == (1 << size) && size < 12)
                    ++size;
            }
            prev = code;
        }
    }
    // A frame that gives no pixel (no width or height, no data, or data that
    // decodes to nothing) yields no picture.
    if (l.width == 0 || l.height == 0)
        return DamagedFailure(QStringLiteral("フレームの大きさが %1 x %2").arg(l.width).arg(l.height));
    if (done == 0)
        return DamagedFailure(p >= n ? CutShortCause() : QStringLiteral("フレームに画素のデータがありません"));
    const bool covered = done == total && l.left == 0 && l.top == 0 && l.width == cw && l.height == ch;
    if (covered && l.transparent < 0)
        canvas.reinterpretAsFormat(QImage::Format_RGB32);
    return {canvas, QString(), DecodeFailure::None};
}

} // namespace vantile::pictures
