#include "pictures/GifDecoder.h"

#include "pictures/Lzw.h"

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

// The first frame's flags and colours: its own table, else the global one;
// past its end (or with no table), black; the transparent index clear.
struct Frame {
    bool interlaced = false;
    std::array<QRgb, 4096> colours;
};

// Reads the frame's flags and colour table into `frame`; gives the offset of
// its data (the LZW code size), which may lie past the file's end.
qsizetype readFrameColours(QByteArrayView file, const Layout& l, Frame& frame)
{
    const uchar* d = reinterpret_cast<const uchar*>(file.data());
    const qsizetype n = file.size();
    qsizetype p = l.frame + 8;
    const uchar flags = d[p++];
    frame.interlaced = flags & 0x40;
    qsizetype table = l.globalTable;
    int count = l.globalCount;
    if (flags & 0x80) {
        table = p;
        count = 2 << (flags & 7);
        p += qsizetype(3) * count;
    }
    frame.colours.fill(qRgb(0, 0, 0));
    for (int i = 0; i < count && table >= 0 && table + qsizetype(3) * i + 2 < n; ++i) {
        const uchar* rgb = d + table + qsizetype(3) * i;
        frame.colours[size_t(i)] = qRgb(rgb[0], rgb[1], rgb[2]);
    }
    if (l.transparent >= 0)
        frame.colours[size_t(l.transparent)] = 0;
    return p;
}

// Places the frame's rows on the canvas at its place, in stored order (an
// interlaced frame's passes where they belong); gives the pixels the data
// gave, the rest staying as they were.
qint64 placeFrame(LzwDecoder& lzw, const Layout& l, const Frame& frame, QImage& canvas)
{
    std::vector<uchar> indices(size_t(l.width));
    qint64 done = 0;
    for (int fy = 0; fy < l.height; ++fy) {
        const qsizetype got = lzw.read(indices.data(), l.width);
        if (got > 0) {
            const int y = l.top + (frame.interlaced ? interlacedRow(fy, l.height) : fy);
            QRgb* line = reinterpret_cast<QRgb*>(canvas.scanLine(y)) + l.left;
            for (qsizetype x = 0; x < got; ++x)
                line[x] = frame.colours[indices[size_t(x)]];
        }
        done += got;
        if (got < l.width)
            break;
    }
    return done;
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
    if (!file.startsWith("GIF8"))
        return DamagedFailure(QStringLiteral("GIF の印がありません"));
    Layout l;
    QString cause;
    if (!readLayout(reinterpret_cast<const uchar*>(file.data()), file.size(), l, cause))
        return DamagedFailure(cause);
    const int cw = std::max(l.screenW, l.left + l.width), ch = std::max(l.screenH, l.top + l.height);
    if (!WithinDecoderLimit(cw, ch))
        return TooLargeFailure(cw, ch);
    if (cw <= 0 || ch <= 0)
        return DamagedFailure(QStringLiteral("大きさが %1 x %2").arg(cw).arg(ch));

    Frame frame;
    const qsizetype data = readFrameColours(file, l, frame);
    QImage canvas = NewImage(cw, ch, QImage::Format_ARGB32);
    if (canvas.isNull())
        return TooLargeFailure(cw, ch);
    canvas.fill(0);
    qint64 done = 0;
    if (data < file.size() && qint64(l.width) * l.height > 0) {
        const int minSize = uchar(file[data]);
        if (minSize < 1 || minSize > 11)
            return DamagedFailure(QStringLiteral("LZW の符号長 %1").arg(minSize));
        LzwDecoder lzw(file.sliced(data + 1), minSize);
        done = placeFrame(lzw, l, frame, canvas);
    }
    // A frame that gives no pixel (no width or height, no data, or data that
    // decodes to nothing) yields no picture.
    if (l.width == 0 || l.height == 0)
        return DamagedFailure(QStringLiteral("フレームの大きさが %1 x %2").arg(l.width).arg(l.height));
    if (done == 0)
        return DamagedFailure(data + 1 >= file.size() ? CutShortCause()
                                                      : QStringLiteral("フレームに画素のデータがありません"));
    const bool covered =
        done == qint64(l.width) * l.height && l.left == 0 && l.top == 0 && l.width == cw && l.height == ch;
    if (covered && l.transparent < 0)
        canvas.reinterpretAsFormat(QImage::Format_RGB32);
    return {canvas, QString(), DecodeFailure::None};
}

} // namespace vantile::pictures
