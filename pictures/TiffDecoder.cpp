#include "pictures/TiffDecoder.h"

#include "pictures/ColourProfile.h"
#include "pictures/DecoderLimit.h"
#include "pictures/Orientation.h"

#include <QByteArray>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include <tiffio.h>

namespace vantile::pictures {

namespace {

// The file as libtiff reads it: through the client procedures, mapped (so
// strips are read in place, never copied) and never written.
struct Source {
    const char* data;
    toff_t size;
    toff_t at = 0;
};

tmsize_t readProc(thandle_t h, void* to, tmsize_t n)
{
    auto* s = static_cast<Source*>(h);
    if (n <= 0 || s->at >= s->size)
        return 0;
    const toff_t got = std::min<toff_t>(toff_t(n), s->size - s->at);
    std::memcpy(to, s->data + s->at, size_t(got));
    s->at += got;
    return tmsize_t(got);
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) { return 0; }

toff_t seekProc(thandle_t h, toff_t off, int whence)
{
    auto* s = static_cast<Source*>(h);
    const toff_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->size : 0;
    if (off > ~toff_t(0) - base)
        return toff_t(-1);
    s->at = base + off;
    return s->at;
}

int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return static_cast<Source*>(h)->size; }

int mapProc(thandle_t h, void** base, toff_t* size)
{
    auto* s = static_cast<Source*>(h);
    *base = const_cast<char*>(s->data);
    *size = s->size;
    return 1;
}

void unmapProc(thandle_t, void*, toff_t) {}

// The library's messages of one file: the first error is the cause named.
struct Messages {
    QString error;
};

int onError(TIFF*, void* user, const char*, const char* format, va_list args)
{
    auto* m = static_cast<Messages*>(user);
    if (m->error.isEmpty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        m->error = QString::fromUtf8(text).trimmed();
    }
    return 1; // handled: nothing reaches the library's global handler
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Closes the file when it goes out of scope.
struct Handle {
    TIFF* tif = nullptr;
    ~Handle()
    {
        if (tif)
            TIFFClose(tif);
    }
};

// Opens the bytes; the library's single allocations capped at `maxAlloc`.
TIFF* openTiff(Source& source, Messages& messages, qint64 maxAlloc)
{
    static std::once_flag silenced;
    std::call_once(silenced, [] {
        // Messages not tied to a file would go to stderr.
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(maxAlloc));
    TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, &messages);
    TIFF* tif = TIFFClientOpenExt("picture", "r", &source, readProc, writeProc, seekProc, closeProc, sizeProc,
                                  mapProc, unmapProc, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

QSize directorySize(TIFF* tif)
{
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h))
        return QSize();
    if (w == 0 || h == 0 || w > uint32_t(INT_MAX) || h > uint32_t(INT_MAX))
        return QSize(int(std::min<uint32_t>(w, INT_MAX)), int(std::min<uint32_t>(h, INT_MAX)));
    return QSize(int(w), int(h));
}

// The buffers for one strip or tile of every plane: a page in separate
// planes has a strip or tile of each sample at the same place.
qint64 workBytes(TIFF* tif)
{
    const uint64_t one = TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    uint16_t planar = PLANARCONFIG_CONTIG, spp = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    const uint64_t planes = planar == PLANARCONFIG_SEPARATE ? std::max<uint16_t>(spp, 1) : 1;
    if (one > uint64_t(std::numeric_limits<qint64>::max()) / planes)
        return std::numeric_limits<qint64>::max();
    return qint64(one) * qint64(planes);
}

// A reduced page of the same picture as `main`: NewSubfileType's bit 0, no
// side beyond the main page's, and the same shape to within a pixel.
bool isReducedPage(TIFF* tif, const QSize& main, QSize& size)
{
    uint32_t type = 0;
    if (!TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &type) || !(type & FILETYPE_REDUCEDIMAGE))
        return false;
    size = directorySize(tif);
    if (size.width() <= 0 || size.height() <= 0 || size.width() > main.width() || size.height() > main.height())
        return false;
    const qint64 skew = qint64(size.width()) * main.height() - qint64(size.height()) * main.width();
    return std::abs(skew) <= std::max(main.width(), main.height());
}

// At most this many IFDs and SubIFDs are looked at for reduced pages.
constexpr int MaxPagesLooked = 32;

TiffHeader readHeader(TIFF* tif)
{
    TiffHeader header;
    header.stored = directorySize(tif);
    if (header.stored.width() <= 0 || header.stored.height() <= 0)
        return header;
    uint16_t orientation = 1;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
        header.orientation = orientation;
    header.pages.append(TiffPage{header.stored, 0, 0, workBytes(tif)});
    if (!WithinDecoderLimit(header.stored))
        return header; // refused anyway: nothing more is read
    uint16_t subCount = 0;
    uint64_t* subOffsets = nullptr;
    std::vector<uint64_t> subs;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &subCount, &subOffsets) && subOffsets)
        subs.assign(subOffsets, subOffsets + std::min<int>(subCount, MaxPagesLooked));
    for (const uint64_t offset : subs) {
        QSize size;
        if (offset != 0 && TIFFSetSubDirectory(tif, offset) && isReducedPage(tif, header.stored, size))
            header.pages.append(TiffPage{size, 0, offset, workBytes(tif)});
    }
    if (!subs.empty() && !TIFFSetDirectory(tif, 0))
        return header;
    for (int directory = 1; directory < MaxPagesLooked && TIFFReadDirectory(tif); ++directory) {
        QSize size;
        if (isReducedPage(tif, header.stored, size))
            header.pages.append(TiffPage{size, directory, 0, workBytes(tif)});
    }
    return header;
}

QString noHeaderCause(const Messages& m)
{
    return m.error.isEmpty() ? QStringLiteral("TIFF の見出しを読めません") : m.error;
}

// 32-bit pixels as libtiff's RGBA reader packs them (red in the low byte)
// to QRgb (blue in the low byte), in place.
void toQRgb(quint32* p, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i) {
        const quint32 v = p[i];
        p[i] = (v & 0xff00ff00u) | ((v & 0xffu) << 16) | ((v >> 16) & 0xffu);
    }
}

// What became of the page's strips or tiles.
struct Outcome {
    int goodRows = 0;   // rows of which some part was decoded
    bool holes = false; // some band or tile stayed transparent
};

// Grey, palette, RGB, YCbCr and bilevel pages through the library's RGBA
// reader, a band of whole strips or tile rows at a time; a band it cannot
// decode is tried a strip or tile row at a time, and what still fails stays
// transparent.
Outcome readRgba(TIFF* tif, QImage& image, Decoded& refusal)
{
    Outcome outcome;
    char emsg[1024] = {};
    TIFFRGBAImage img{};
    if (!TIFFRGBAImageOK(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, 1, emsg)) {
        refusal = UnsupportedFailure(QString::fromUtf8(emsg).trimmed());
        return outcome;
    }
    struct End {
        TIFFRGBAImage* img;
        ~End() { TIFFRGBAImageEnd(img); }
    } end{&img};
    // Rows come top down as stored; the Orientation tag is applied afterwards.
    img.orientation = ORIENTATION_TOPLEFT;
    img.req_orientation = ORIENTATION_TOPLEFT;
    const int width = int(img.width), height = int(img.height);
    image = NewImage(width, height, img.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (image.isNull())
        return outcome;
    uint32_t unit = 0;
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
    const int unitRows = int(std::clamp<uint32_t>(unit, 1, uint32_t(height)));
    // Bands of at least 64 rows: each call of the reader has its set-up.
    const int bandRows = unitRows * std::max(1, (64 + unitRows - 1) / unitRows);
    auto rows = [&](int y) { return reinterpret_cast<uint32_t*>(image.scanLine(y)); };
    // Rows [y, y + n) read and made QRgb, or transparent.
    auto get = [&](int y, int n) {
        img.row_offset = y;
        img.col_offset = 0;
        if (TIFFRGBAImageGet(&img, rows(y), uint32_t(width), uint32_t(n))) {
            toQRgb(reinterpret_cast<quint32*>(rows(y)), qsizetype(width) * n);
            outcome.goodRows += n;
            return true;
        }
        std::memset(rows(y), 0, size_t(image.bytesPerLine()) * size_t(n));
        outcome.holes = true;
        return false;
    };
    for (int y = 0; y < height; y += bandRows) {
        const int n = std::min(bandRows, height - y);
        if (n <= unitRows) {
            get(y, n);
            continue;
        }
        img.row_offset = y;
        img.col_offset = 0;
        if (TIFFRGBAImageGet(&img, rows(y), uint32_t(width), uint32_t(n))) {
            toQRgb(reinterpret_cast<quint32*>(rows(y)), qsizetype(width) * n);
            outcome.goodRows += n;
            continue;
        }
        for (int u = y; u < y + n; u += unitRows)
            get(u, std::min(unitRows, y + n - u));
    }
    return outcome;
}

// A 16-bit sample rounded to 8 bits.
inline uchar to8(quint16 v) { return uchar((quint32(v) * 255 + 32767) / 65535); }

// Pages whose samples are read here rather than by the RGBA reader, which
// cuts 16-bit samples to their high byte and knows no CMYK profile:
// grey and RGB of 16 bits (with or without alpha), and CMYK (ink amounts,
// 0 no ink) of 8 or 16 bits, interleaved or in separate planes. CMYK goes through the embedded
// CMYK profile when it is usable, else by the plain product R = (255 - C)
// (255 - K) / 255 rounded down (so for G and B), as libtiff's RGBA reader
// converts; its further samples (alpha) are ignored.
struct SamplePage {
    enum Colour { Grey, WhiteIsZero, Rgb, Cmyk } colour = Rgb;
    int samples = 3; // a pixel's samples, the colour ones first
    int bits = 16;
    int alpha = 0;   // 0 none, 1 associated, 2 unassociated: the sample after the colour ones
    bool planar = false; // each sample in a plane of its own
};

bool samplePage(TIFF* tif, SamplePage& page)
{
    uint16_t photometric = 0, inkSet = INKSET_CMYK, planar = PLANARCONFIG_CONTIG, spp = 1, bps = 1;
    uint16_t format = SAMPLEFORMAT_UINT, extras = 0;
    uint16_t* extraTypes = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extras, &extraTypes);
    int colours = 0;
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        page.colour = photometric == PHOTOMETRIC_MINISBLACK ? SamplePage::Grey : SamplePage::WhiteIsZero;
        colours = 1;
        break;
    case PHOTOMETRIC_RGB:
        page.colour = SamplePage::Rgb;
        colours = 3;
        break;
    case PHOTOMETRIC_SEPARATED:
        if (inkSet != INKSET_CMYK)
            return false;
        page.colour = SamplePage::Cmyk;
        colours = 4;
        break;
    default:
        return false;
    }
    if ((planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE) || format != SAMPLEFORMAT_UINT || spp - extras != colours || spp > 8 ||
        (bps != 16 && (bps != 8 || page.colour != SamplePage::Cmyk)))
        return false;
    page.samples = spp;
    page.bits = bps;
    page.alpha = 0;
    page.planar = planar == PLANARCONFIG_SEPARATE;
    if (extras > 0 && extraTypes && page.colour != SamplePage::Cmyk)
        page.alpha = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA ? 1 : extraTypes[0] == EXTRASAMPLE_UNASSALPHA ? 2 : 0;
    return true;
}

class SampleRows {
public:
    SampleRows(const SamplePage& page, QByteArrayView profile)
        : m_page(page), m_profile(page.colour == SamplePage::Cmyk ? profile : QByteArrayView())
    {
    }
    QImage::Format format() const
    {
        return m_page.alpha == 1 ? QImage::Format_ARGB32_Premultiplied
               : m_page.alpha == 2 ? QImage::Format_ARGB32
                                   : QImage::Format_RGB32;
    }
    // `n` pixels of samples (native byte order) to QRgb in format(): sample
    // c of pixel x at in[c][x * step], counted in samples.
    void convert(const uchar* const* in, int step, QRgb* out, int n)
    {
        auto sample = [&](int x, int c) {
            const qsizetype i = qsizetype(x) * step;
            return m_page.bits == 8 ? in[c][i] : to8(reinterpret_cast<const quint16*>(in[c])[i]);
        };
        switch (m_page.colour) {
        case SamplePage::Grey:
        case SamplePage::WhiteIsZero:
            for (int x = 0; x < n; ++x) {
                int v = sample(x, 0);
                if (m_page.colour == SamplePage::WhiteIsZero)
                    v = 255 - v;
                const int a = m_page.alpha ? sample(x, 1) : 255;
                if (m_page.alpha == 1)
                    v = std::min(v, a); // premultiplied colour never exceeds its alpha
                out[x] = qRgba(v, v, v, a);
            }
            return;
        case SamplePage::Rgb:
            for (int x = 0; x < n; ++x) {
                const int a = m_page.alpha ? sample(x, 3) : 255;
                const int top = m_page.alpha == 1 ? a : 255;
                out[x] = qRgba(std::min<int>(sample(x, 0), top), std::min<int>(sample(x, 1), top),
                               std::min<int>(sample(x, 2), top), a);
            }
            return;
        case SamplePage::Cmyk:
            break;
        }
        m_inks.resize(size_t(n) * 4);
        for (int x = 0; x < n; ++x)
            for (int c = 0; c < 4; ++c)
                m_inks[size_t(x) * 4 + size_t(c)] = sample(x, c);
        if (m_profile.isValid()) {
            // The transform takes samples as Adobe stores them (255 no ink).
            for (uchar& v : m_inks)
                v = uchar(255 - v);
            m_profile.convert(m_inks.data(), out, n);
            return;
        }
        for (int x = 0; x < n; ++x) {
            const uchar* p = m_inks.data() + size_t(x) * 4;
            const int k = 255 - p[3];
            out[x] = qRgb(k * (255 - p[0]) / 255, k * (255 - p[1]) / 255, k * (255 - p[2]) / 255);
        }
    }

private:
    SamplePage m_page;
    CmykToSrgb m_profile;
    std::vector<uchar> m_inks;
};

Outcome readSamples(TIFF* tif, const SamplePage& page, QByteArrayView profile, QImage& image, qint64 maxAlloc)
{
    Outcome outcome;
    const QSize size = directorySize(tif);
    const int width = size.width(), height = size.height();
    const qint64 bufferBytes = workBytes(tif);
    if (bufferBytes <= 0 || bufferBytes > maxAlloc)
        return outcome;
    SampleRows rows(page, profile);
    image = NewImage(width, height, rows.format());
    std::vector<uchar> buffer;
    try {
        buffer.resize(size_t(bufferBytes));
    } catch (const std::bad_alloc&) {
        image = QImage();
        return outcome;
    }
    if (image.isNull())
        return outcome;
    // Interleaved: one buffer, its samples side by side. Separate planes:
    // a part of the buffer for each plane's strip or tile, one sample a pixel.
    const int planes = page.planar ? page.samples : 1;
    const qsizetype sampleBytes = page.bits / 8;
    const qsizetype unitBytes = page.planar ? sampleBytes : sampleBytes * page.samples; // a pixel within a plane
    const qsizetype planeBytes = qsizetype(bufferBytes / planes);
    const int step = page.planar ? 1 : page.samples;
    const uchar* at[8] = {};
    // Sample pointers for the pixel at byte `offset` of each plane.
    auto point = [&](qsizetype offset) {
        for (int c = 0; c < page.samples; ++c)
            at[c] = page.planar ? buffer.data() + planeBytes * c + offset
                                : buffer.data() + offset + sampleBytes * c;
        return at;
    };
    // Reads the strip or tile `unitOf(plane)` of every plane: false when
    // any of them fails or comes short of `need` bytes.
    auto read = [&](auto readUnit, auto unitOf, qint64 need) {
        for (int c = 0; c < planes; ++c) {
            const tmsize_t got =
                readUnit(tif, unitOf(uint16_t(c)), buffer.data() + planeBytes * c, tmsize_t(planeBytes));
            if (got < tmsize_t(need))
                return false;
        }
        return true;
    };
    auto clear = [&](int x, int y, int w, int h) {
        for (int r = y; r < y + h; ++r)
            std::memset(image.scanLine(r) + qsizetype(x) * 4, 0, size_t(w) * 4);
        outcome.holes = true;
    };
    if (!TIFFIsTiled(tif)) {
        uint32_t rps = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        const int stripRows = int(std::clamp<uint32_t>(rps, 1, uint32_t(height)));
        const qsizetype rowBytes = unitBytes * width;
        for (int y = 0; y < height; y += stripRows) {
            const int n = std::min(stripRows, height - y);
            auto strip = [&](uint16_t plane) { return TIFFComputeStrip(tif, uint32_t(y), plane); };
            if (!read(TIFFReadEncodedStrip, strip, qint64(rowBytes) * n)) {
                clear(0, y, width, n);
                continue;
            }
            for (int r = 0; r < n; ++r)
                rows.convert(point(rowBytes * r), step, reinterpret_cast<QRgb*>(image.scanLine(y + r)), width);
            outcome.goodRows += n;
        }
        return outcome;
    }
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const qint64 tileBytes = qint64(tw) * th * unitBytes;
    if (tw == 0 || th == 0 || tileBytes > planeBytes)
        return outcome;
    for (uint32_t ty = 0; ty < uint32_t(height); ty += th) {
        const int n = int(std::min<uint32_t>(th, uint32_t(height) - ty));
        bool anyTile = false;
        for (uint32_t tx = 0; tx < uint32_t(width); tx += tw) {
            const int w = int(std::min<uint32_t>(tw, uint32_t(width) - tx));
            auto tile = [&](uint16_t plane) { return TIFFComputeTile(tif, tx, ty, 0, plane); };
            if (!read(TIFFReadEncodedTile, tile, tileBytes)) {
                clear(int(tx), int(ty), w, n);
                continue;
            }
            for (int r = 0; r < n; ++r)
                rows.convert(point(qsizetype(tw) * unitBytes * r), step,
                             reinterpret_cast<QRgb*>(image.scanLine(int(ty) + r)) + tx, w);
            anyTile = true;
        }
        if (anyTile)
            outcome.goodRows += n;
    }
    return outcome;
}

// How many strips or tiles of the current page lie within the file, and
// how many reach (partly) past its end.
struct Striles {
    uint32_t inside = 0, past = 0;
};

Striles striles(TIFF* tif, toff_t fileBytes)
{
    Striles s;
    const uint32_t n = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < n; ++i) {
        int err = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &err);
        const uint64_t count = TIFFGetStrileByteCountWithErr(tif, i, &err);
        if (err || offset > fileBytes || count > fileBytes - offset)
            ++s.past;
        else if (count > 0)
            ++s.inside;
    }
    return s;
}

} // namespace

bool LooksLikeTiff(QByteArrayView b)
{
    return b.startsWith("II*\0") || b.startsWith("MM\0*") || b.startsWith("II+\0") || b.startsWith("MM\0+");
}

QSize TiffHeader::natural() const { return OrientedSize(stored, orientation); }

TiffHeader ReadTiffHeader(QByteArrayView bytes)
{
    Source source{bytes.data(), toff_t(bytes.size())};
    Messages messages;
    Handle h{openTiff(source, messages, DecoderLimitBytes)};
    if (!h.tif) {
        TiffHeader none;
        none.problem = noHeaderCause(messages);
        return none;
    }
    TiffHeader header = readHeader(h.tif);
    if (!header.stored.isValid())
        header.problem = noHeaderCause(messages);
    return header;
}

int TiffPageCovering(const TiffHeader& header, const QSize& upright)
{
    if (upright.isEmpty() || header.pages.isEmpty())
        return 0;
    const QSize want = OrientedSize(upright, header.orientation);
    int best = 0;
    for (int i = 1; i < header.pages.size(); ++i) {
        const QSize s = header.pages[i].size;
        const QSize b = header.pages[best].size;
        if (s.width() >= want.width() && s.height() >= want.height() &&
            qint64(s.width()) * s.height() < qint64(b.width()) * b.height())
            best = i;
    }
    return best;
}

Decoded DecodeTiff(QByteArrayView bytes, int pageIndex)
{
    const TiffHeader header = ReadTiffHeader(bytes);
    if (header.pages.isEmpty())
        return DamagedFailure(header.problem);
    if (!WithinDecoderLimit(header.stored))
        return TooLargeFailure(header.stored.width(), header.stored.height());
    const TiffPage page = header.pages.value(pageIndex, header.pages.first());
    // The library's own buffers get what the picture leaves of the limit.
    const qint64 pictureBytes = qint64(page.size.width()) * page.size.height() * 4;
    const qint64 maxAlloc = std::max(DecoderLimitBytes - pictureBytes, qint64(64) << 20);
    Source source{bytes.data(), toff_t(bytes.size())};
    Messages messages;
    Handle h{openTiff(source, messages, maxAlloc)};
    if (!h.tif)
        return DamagedFailure(noHeaderCause(messages));
    const bool found = page.subOffset != 0 ? TIFFSetSubDirectory(h.tif, page.subOffset)
                                           : TIFFSetDirectory(h.tif, tdir_t(page.directory));
    if (!found || directorySize(h.tif) != page.size)
        return DamagedFailure(noHeaderCause(messages));
    if (page.workBytes > maxAlloc)
        return TooLargeFailure(header.stored.width(), header.stored.height());
    // A page none of whose strips or tiles the file holds gives no pixel:
    // refused before its picture is allocated.
    const Striles held = striles(h.tif, toff_t(bytes.size()));
    if (held.inside == 0 && held.past > 0)
        return DamagedFailure(CutShortCause());
    if (held.inside == 0)
        return DamagedFailure(messages.error.isEmpty() ? QStringLiteral("画素のデータがありません") : messages.error);
    QByteArray profile;
    uint32_t profileBytes = 0;
    void* profileData = nullptr;
    if (TIFFGetField(h.tif, TIFFTAG_ICCPROFILE, &profileBytes, &profileData) && profileData)
        profile = QByteArray(static_cast<const char*>(profileData), qsizetype(profileBytes));
    QImage image;
    Outcome outcome;
    SamplePage samples;
    const bool bySample = samplePage(h.tif, samples);
    if (bySample) {
        outcome = readSamples(h.tif, samples, profile, image, maxAlloc);
    } else {
        Decoded refusal;
        outcome = readRgba(h.tif, image, refusal);
        if (refusal.failure != DecodeFailure::None)
            return refusal;
    }
    if (image.isNull())
        return TooLargeFailure(header.stored.width(), header.stored.height());
    if (outcome.goodRows == 0 && outcome.holes) {
        if (held.past > 0)
            return DamagedFailure(CutShortCause());
        return DamagedFailure(messages.error.isEmpty() ? QStringLiteral("画素のデータを読めません") : messages.error);
    }
    if (outcome.holes && image.format() == QImage::Format_RGB32)
        image.reinterpretAsFormat(QImage::Format_ARGB32); // the holes are transparent
    if ((!bySample || samples.colour != SamplePage::Cmyk) && !profile.isEmpty())
        ConvertToSrgb(image, profile);
    return {Oriented(image, header.orientation), QString(), DecodeFailure::None};
}

} // namespace vantile::pictures
