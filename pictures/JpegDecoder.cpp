#include "pictures/JpegDecoder.h"

#include "pictures/ColourProfile.h"
#include "pictures/Orientation.h"
#include "pictures/DecoderLimit.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace vantile::pictures {

namespace {

// More scans than any encoder writes; the rest of such a file is left out so
// that a small file cannot make the decoder pass over a large picture
// thousands of times.
constexpr int MaxScans = 256;

int be16(const uchar* p) { return p[0] << 8 | p[1]; }

bool isFrameMarker(int m) { return m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc; }

// The library's error manager, one for every decode: a fatal error keeps
// its code, message and place in the data and jumps back to the set-up; a
// warning is noted. It lives on the heap or in a frame that outlasts the
// decode, so that nothing it holds is a local that a longjmp could leave stale.
struct Errors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    const JOCTET* base = nullptr;
    bool fatal = false;
    int code = 0;
    char message[JMSG_LENGTH_MAX] = {};
    qsizetype errorOffset = -1;
    bool warned = false;           // any warning at all
    bool ended = false;            // the data ran out (a fake end marker stands in)
    bool cutShort = false;         // ... before the picture did
    JDIMENSION cutRow = 0;         // rows output when it did
    bool started = false;          // output has begun
};

// What the decode loop keeps besides.
struct State : Errors {
    bool multiScan = false;
    QImage image;
    JDIMENSION rows = 0;           // rows decoded
    QByteArray profile;
    std::vector<uchar> cmyk; // one row of CMYK samples
    std::unique_ptr<CmykToSrgb> cmykProfile; // the embedded CMYK profile, when usable
};

[[noreturn]] void onError(j_common_ptr cinfo)
{
    Errors* e = reinterpret_cast<Errors*>(cinfo->err);
    e->fatal = true;
    e->code = e->pub.msg_code;
    (*cinfo->err->format_message)(cinfo, e->message);
    const j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->src && e->base)
        e->errorOffset = d->src->next_input_byte - e->base;
    std::longjmp(e->jump, 1);
}

void onMessage(j_common_ptr cinfo, int level)
{
    Errors* e = reinterpret_cast<Errors*>(cinfo->err);
    if (level >= 0)
        return;
    e->warned = true;
    // Running out of data is no cut when the data held all it needed (a file
    // that lacks only its end marker); it is when the entropy decoder then
    // finds too little.
    if (e->pub.msg_code == JWRN_JPEG_EOF)
        e->ended = true;
    if (e->pub.msg_code == JWRN_HIT_MARKER && e->ended && !e->cutShort) {
        e->cutShort = true;
        e->cutRow = e->started ? reinterpret_cast<j_decompress_ptr>(cinfo)->output_scanline : 0;
    }
}

void onOutput(j_common_ptr) {}

// Ties the error manager to `cinfo`, before the set-up's setjmp.
void useErrors(jpeg_decompress_struct& cinfo, Errors& e, QByteArrayView data)
{
    cinfo.err = jpeg_std_error(&e.pub);
    e.pub.error_exit = onError;
    e.pub.emit_message = onMessage;
    e.pub.output_message = onOutput;
    e.base = reinterpret_cast<const JOCTET*>(data.data());
}

// After the setjmp: the decompressor over `data` in memory, its header read
// with the colour profile's markers kept.
void openAndReadHeader(jpeg_decompress_struct& cinfo, const Errors& e, QByteArrayView data)
{
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, e.base, static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xffff);
    jpeg_read_header(&cinfo, TRUE);
}

// The embedded ICC profile; empty when there is none (or it is incomplete).
QByteArray profileOf(jpeg_decompress_struct& cinfo)
{
    JOCTET* icc = nullptr;
    unsigned int iccSize = 0;
    if (!jpeg_read_icc_profile(&cinfo, &icc, &iccSize))
        return QByteArray();
    QByteArray profile(reinterpret_cast<const char*>(icc), qsizetype(iccSize));
    std::free(icc);
    return profile;
}

// Sets the samples the library gives: CMYK as stored (converted row by row),
// else 32-bit pixels with 0xff in the fourth byte. True for CMYK.
bool chooseOutput(jpeg_decompress_struct& cinfo)
{
    const bool isCmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = isCmyk ? JCS_CMYK : JCS_EXT_BGRX;
    return isCmyk;
}

// CMYK as libjpeg gives it to RGB, without a profile. The samples are taken
// as inverted (255 is no ink), as Photoshop, the main writer of CMYK JPEG,
// stores them, also when its Adobe marker is missing or damaged.
void cmykToRgb(const uchar* in, QRgb* out, JDIMENSION width)
{
    for (JDIMENSION x = 0; x < width; ++x, in += 4) {
        const int c = in[0], m = in[1], y = in[2], k = in[3];
        out[x] = qRgb(c * k / 255, m * k / 255, y * k / 255);
    }
}

// One pass of the library over `data`; the rows it gave are in s.image.
void attempt(QByteArrayView data, int eighths, State& s)
{
    jpeg_decompress_struct cinfo{};
    useErrors(cinfo, s, data);
    if (setjmp(s.jump) == 0) {
        openAndReadHeader(cinfo, s, data);
        s.multiScan = jpeg_has_multiple_scans(&cinfo);
        s.profile = profileOf(cinfo);
        if (!WithinDecoderLimit(cinfo.image_width, cinfo.image_height)) {
            s.fatal = true;
            s.code = -1;
            jpeg_destroy_decompress(&cinfo);
            return;
        }
        const bool isCmyk = chooseOutput(cinfo);
        cinfo.scale_num = unsigned(std::clamp(eighths, 1, 8));
        cinfo.scale_denom = 8;
        jpeg_calc_output_dimensions(&cinfo);
        // The picture and, for a file of several scans, the library's buffer
        // of every coefficient of the whole picture, both within the limit;
        // the library is held to what the picture leaves, so that anything
        // else it would need beyond that fails as too large, not by the system.
        const qint64 limit = DecoderLimitBytes;
        const qint64 picture = qint64(cinfo.output_width) * cinfo.output_height * 4;
        qint64 held = picture;
        if (s.multiScan)
            for (int c = 0; c < cinfo.num_components; ++c) {
                const jpeg_component_info& comp = cinfo.comp_info[c];
                const qint64 across = (qint64(comp.width_in_blocks) + comp.h_samp_factor - 1) / comp.h_samp_factor;
                const qint64 down = (qint64(comp.height_in_blocks) + comp.v_samp_factor - 1) / comp.v_samp_factor;
                held += across * comp.h_samp_factor * down * comp.v_samp_factor * DCTSIZE2 * qint64(sizeof(JCOEF));
            }
        if (held > limit) {
            s.fatal = true;
            s.code = -1;
            jpeg_destroy_decompress(&cinfo);
            return;
        }
        cinfo.mem->max_memory_to_use = long(limit - picture);
        jpeg_start_decompress(&cinfo);
        s.image = NewImage(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB32);
        if (s.image.isNull()) {
            s.fatal = true;
            s.code = -1;
            jpeg_destroy_decompress(&cinfo);
            return;
        }
        s.started = true;
        if (isCmyk)
            s.cmyk.resize(size_t(cinfo.output_width) * 4);
        if (isCmyk && !s.profile.isEmpty()) {
            s.cmykProfile = std::make_unique<CmykToSrgb>(s.profile);
            if (!s.cmykProfile->isValid())
                s.cmykProfile.reset();
        }
        while (cinfo.output_scanline < cinfo.output_height) {
            if (isCmyk) {
                JSAMPROW row = s.cmyk.data();
                jpeg_read_scanlines(&cinfo, &row, 1);
                QRgb* out = reinterpret_cast<QRgb*>(s.image.scanLine(int(cinfo.output_scanline - 1)));
                if (s.cmykProfile)
                    s.cmykProfile->convert(s.cmyk.data(), out, int(cinfo.output_width));
                else
                    cmykToRgb(s.cmyk.data(), out, cinfo.output_width);
            } else {
                JSAMPROW rows[16];
                const JDIMENSION at = cinfo.output_scanline;
                const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.output_height - at);
                for (JDIMENSION i = 0; i < count; ++i)
                    rows[i] = s.image.scanLine(int(at + i));
                jpeg_read_scanlines(&cinfo, rows, count);
            }
            s.rows = cinfo.output_scanline;
        }
        jpeg_finish_decompress(&cinfo);
    } else if (s.started) {
        s.rows = std::min(s.rows, cinfo.output_scanline);
    }
    jpeg_destroy_decompress(&cinfo);
}

// The position of the next start-of-scan marker (FF DA) from `from`; -1 when
// there is none. Entropy-coded data never holds one (an FF there is followed
// by 00 or a restart number).
qsizetype nextScan(QByteArrayView data, qsizetype from)
{
    const char* d = data.data();
    const qsizetype n = data.size();
    while (from + 1 < n) {
        const void* ff = std::memchr(d + from, 0xff, size_t(n - 1 - from));
        if (!ff)
            return -1;
        from = static_cast<const char*>(ff) - d;
        if (uchar(d[from + 1]) == 0xda)
            return from;
        ++from;
    }
    return -1;
}

// The position of the last start-of-scan marker after `first` and before
// `limit`; -1 when there is none.
qsizetype lastScanBefore(QByteArrayView data, qsizetype first, qsizetype limit)
{
    qsizetype found = -1;
    for (qsizetype i = nextScan(data, first + 2); i >= 0 && i + 1 < limit; i = nextScan(data, i + 2))
        found = i;
    return found;
}

// `data` up to `at`, closed with an end-of-image marker.
QByteArray cutAt(QByteArrayView data, qsizetype at)
{
    QByteArray b(data.first(at).data(), at);
    b.append("\xff\xd9", 2);
    return b;
}

QString causeOf(const State& s)
{
    if (s.ended)
        return CutShortCause();
    if (s.fatal && s.message[0])
        return QString::fromLatin1(s.message);
    return CutShortCause();
}

} // namespace

QSize JpegHeader::natural() const { return OrientedSize(stored, orientation); }

JpegHeader ReadJpegHeader(QByteArrayView file)
{
    JpegHeader h;
    const uchar* d = reinterpret_cast<const uchar*>(file.data());
    const qsizetype n = file.size();
    if (n < 4 || d[0] != 0xff || d[1] != 0xd8)
        return h;
    qsizetype p = 2;
    bool exifSeen = false;
    while (p + 4 <= n) {
        if (d[p] != 0xff) { // stray bytes between segments, as libjpeg tolerates
            ++p;
            continue;
        }
        const int marker = d[p + 1];
        if (marker == 0xff) {
            ++p;
            continue;
        }
        if (marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker == 0x01) {
            p += 2;
            continue;
        }
        if (marker == 0xda) {
            h.firstScan = p;
            if (p + 4 < n && d[p + 4] < h.sampling.size())
                h.multiScan = true;
        }
        if (marker == 0xda || marker == 0xd9)
            break;
        const int len = be16(d + p + 2);
        if (len < 2)
            break;
        const qsizetype body = p + 4, end = std::min<qsizetype>(n, p + 2 + len);
        if (marker == 0xe1 && !exifSeen && end > body) {
            const QByteArrayView app1 = file.sliced(body, end - body);
            if (app1.startsWith(QByteArrayView("Exif\0\0", 6))) {
                exifSeen = true;
                h.orientation = ExifOrientation(app1);
            }
        } else if (isFrameMarker(marker) && !h.stored.isValid() && body + 5 <= n) {
            h.frameMarker = marker;
            h.precision = d[body];
            h.stored = QSize(be16(d + body + 3), be16(d + body + 1));
            const int count = body + 5 < n ? d[body + 5] : 0;
            for (qsizetype c = 0; c < count && body + 6 + 3 * c + 1 < n; ++c) {
                const int hv = d[body + 6 + 3 * c + 1];
                h.sampling.append(QSize(std::clamp(hv >> 4, 1, 4), std::clamp(hv & 15, 1, 4)));
            }
            // Progressive (SOF2, 6, 10, 14) files hold several scans.
            if ((marker & 3) == 2)
                h.multiScan = true;
        }
        p += 2 + len;
    }
    return h;
}

namespace {

// Blocks of each component at the stored size, as the library lays them
// out (rounded up to whole blocks, then to the component's sampling factors
// for its buffer); `padded` false gives the blocks the data must code.
qint64 blocksOf(const JpegHeader& header, bool padded)
{
    int hMax = 1, vMax = 1;
    for (const QSize& s : header.sampling) {
        hMax = std::max(hMax, s.width());
        vMax = std::max(vMax, s.height());
    }
    auto up = [](qint64 a, qint64 b) { return (a + b - 1) / b; };
    qint64 blocks = 0;
    for (const QSize& s : header.sampling) {
        qint64 across = up(qint64(header.stored.width()) * s.width(), qint64(8) * hMax);
        qint64 down = up(qint64(header.stored.height()) * s.height(), qint64(8) * vMax);
        if (padded) {
            across = up(across, s.width()) * s.width();
            down = up(down, s.height()) * s.height();
        }
        blocks += across * down;
    }
    return blocks;
}

} // namespace

qint64 JpegLeastDataBytes(const JpegHeader& header)
{
    if (!header.stored.isValid() || header.sampling.isEmpty())
        return 0;
    if (header.frameMarker >= 0xc8) // arithmetic coding
        return 0;
    const bool progressive = (header.frameMarker & 3) == 2;
    const qint64 bits = blocksOf(header, false) * (progressive ? 1 : 2);
    return bits / 8;
}

QSize JpegScaledSize(const QSize& stored, int eighths)
{
    const qint64 m = std::clamp(eighths, 1, 8);
    return QSize(int((qint64(stored.width()) * m + 7) / 8), int((qint64(stored.height()) * m + 7) / 8));
}

qint64 JpegDecodeBytes(const JpegHeader& header, int eighths)
{
    if (!header.stored.isValid())
        return -1;
    const QSize scaled = JpegScaledSize(header.stored, eighths);
    qint64 bytes = qint64(scaled.width()) * scaled.height() * 4;
    if (header.multiScan)
        bytes += blocksOf(header, true) * 64 * qint64(sizeof(JCOEF));
    return bytes;
}

int JpegEighthsCovering(const QSize& stored, const QSize& need)
{
    for (int m = 1; m < 8; ++m) {
        const QSize scaled = JpegScaledSize(stored, m);
        if (scaled.width() >= need.width() && scaled.height() >= need.height())
            return m;
    }
    return 8;
}

Decoded DecodeJpeg(QByteArrayView file, int eighths)
{
    const JpegHeader header = ReadJpegHeader(file);
    if (header.stored.isValid()) {
        if (header.precision != 8)
            return UnsupportedFailure(QStringLiteral("%1 ビットの JPEG").arg(header.precision));
        switch (header.frameMarker) {
        case 0xc3:
        case 0xcb:
            return UnsupportedFailure(QStringLiteral("ロスレス JPEG"));
        case 0xc5:
        case 0xc6:
        case 0xc7:
        case 0xcd:
        case 0xce:
        case 0xcf:
            return UnsupportedFailure(QStringLiteral("階層型 JPEG"));
        default:
            break;
        }
        if (!WithinDecoderLimit(header.stored.width(), header.stored.height()) ||
            JpegDecodeBytes(header, eighths) > DecoderLimitBytes)
            return TooLargeFailure(header.stored.width(), header.stored.height());
    }

    // A file of more scans than any encoder writes is read up to the last of them.
    QByteArray owned;
    QByteArrayView data = file;
    {
        int scans = 0;
        for (qsizetype i = nextScan(file, 0); i >= 0; i = nextScan(file, i + 2))
            if (++scans > MaxScans) {
                owned = cutAt(file, i);
                data = owned;
                break;
            }
    }

    auto state = std::make_unique<State>();
    attempt(data, eighths, *state);
    // A progressive file whose later scan breaks fatally shows the scans
    // before it: read again without the broken scan.
    auto outOfMemory = [](const State& st) {
        return st.code == -1 || st.code == JERR_OUT_OF_MEMORY || st.code == JERR_NO_BACKING_STORE ||
               st.code == JERR_TFILE_CREATE;
    };
    for (int retry = 0; retry < 4 && state->fatal && !outOfMemory(*state) && state->rows == 0 && state->multiScan &&
                        state->errorOffset > 0;
         ++retry) {
        const qsizetype at = lastScanBefore(data, header.firstScan, state->errorOffset);
        if (at <= 0 || header.firstScan < 0)
            break;
        owned = cutAt(data, at);
        data = owned;
        auto again = std::make_unique<State>();
        attempt(data, eighths, *again);
        state = std::move(again);
    }

    State& s = *state;
    if (outOfMemory(s) && s.image.isNull())
        return TooLargeFailure(header.stored.width(), header.stored.height());
    if (s.code == JERR_BAD_PRECISION)
        return UnsupportedFailure(QStringLiteral("8 ビット以外の JPEG"));
    if (s.code == JERR_SOF_UNSUPPORTED || s.code == JERR_NOTIMPL)
        return UnsupportedFailure(QString::fromLatin1(s.message));
    JDIMENSION shown = s.rows;
    if (s.cutShort && !s.multiScan)
        shown = std::min(shown, s.cutRow);
    if (shown == 0 || s.image.isNull())
        return DamagedFailure(causeOf(s));
    QImage image = std::move(s.image);
    if (shown < JDIMENSION(image.height())) {
        // The rows the file did not give are transparent.
        image.reinterpretAsFormat(QImage::Format_ARGB32);
        for (int y = int(shown); y < image.height(); ++y)
            std::memset(image.scanLine(y), 0, size_t(image.bytesPerLine()));
    }
    if (!s.profile.isEmpty())
        ConvertToSrgb(image, s.profile); // an RGB profile; a CMYK one was applied row by row
    return {Oriented(image, header.orientation), QString(), DecodeFailure::None};
}

namespace {

// Skipping a row costs about this share of decoding it (the entropy decoding
// that cannot be skipped), measured on photographs; it sets the band heights.
constexpr double SkipCost = 0.3;

// Runs `body` on a decompressor over `file` whose header is read; false
// when the library fails fatally on the way (the jump comes back here, so
// `body` keeps nothing that needs destroying across a library call).
template <typename Body>
bool withHeader(const QByteArray& file, Body body)
{
    jpeg_decompress_struct cinfo{};
    Errors err;
    useErrors(cinfo, err, file);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    openAndReadHeader(cinfo, err, file);
    const bool ok = body(cinfo, err);
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

// Reads the header: whether the bands may decode the picture, its size and
// the rows of one band unit (an iMCU row).
bool Takes(const QByteArray& file, QSize& size, int& rowUnit)
{
    if (file.size() < 4 || uchar(file[0]) != 0xff || uchar(file[1]) != 0xd8)
        return false;
    bool takes = false;
    const bool read = withHeader(file, [&](jpeg_decompress_struct& cinfo, const Errors& err) {
        const bool profile = !profileOf(cinfo).isEmpty();
        // Else converted from its profile, or turned upright, by the usual decode.
        takes = !err.warned && cinfo.data_precision == 8 && !cinfo.progressive_mode && cinfo.num_components == 3 &&
                cinfo.jpeg_color_space == JCS_YCbCr && !profile && ReadJpegHeader(file).orientation == 1;
        size = QSize(int(cinfo.image_width), int(cinfo.image_height));
        rowUnit = cinfo.max_v_samp_factor * DCTSIZE;
        return true;
    });
    return read && takes && qint64(size.width()) * size.height() >= BandsMinPixels && WithinDecoderLimit(size);
}

// Decodes rows [first, end) of the picture into `bits`, which holds row
// `offset` first; false on any warning or error.
bool DecodeRows(const QByteArray& file, uchar* bits, qsizetype stride, unsigned offset, unsigned first, unsigned end,
                const std::function<bool()>& unwanted)
{
    if (first >= end)
        return true;
    return withHeader(file, [&](jpeg_decompress_struct& cinfo, const Errors& err) {
        chooseOutput(cinfo); // a YCbCr picture: 32-bit pixels
        jpeg_start_decompress(&cinfo);
        bool ok = first == 0 || jpeg_skip_scanlines(&cinfo, first) == first;
        while (ok && cinfo.output_scanline < end) {
            if (unwanted && unwanted()) {
                ok = false;
                break;
            }
            JSAMPROW row = bits + stride * qsizetype(cinfo.output_scanline - offset);
            ok = jpeg_read_scanlines(&cinfo, &row, 1) == 1;
        }
        if (ok && end == cinfo.output_height)
            jpeg_finish_decompress(&cinfo); // reads to the end marker, where a warning may still come
        else
            jpeg_abort_decompress(&cinfo);
        return ok && !err.warned;
    });
}

} // namespace

bool TakesJpeg(const QByteArray& file, QSize* size)
{
    int unit = 0;
    return Takes(file, *size, unit);
}

namespace {

// Rows [first, end) into `bits`, which holds picture row `offset` first and
// `height` rows.
bool decodeBands(const QByteArray& file, uchar* bits, qsizetype stride, int width, int offset, int height, int first,
                 int end, int threads, const std::function<bool()>& unwanted)
{
    QSize size;
    int unit = 16;
    if (!Takes(file, size, unit) || width != size.width() || first < offset || end > offset + height ||
        end > size.height() || first < 0)
        return false;
    threads = std::clamp(threads, 1, std::max(1, (end - first) / (4 * unit)));

    // With r(0) = first and every band taking the same time T to skip to its
    // start (s a row) and decode its rows: r(k + 1) = (1 - s) r(k) + T, so
    // r(k) = T / s + (first - T / s) (1 - s)^k, and r(threads) = end gives T.
    const double s = SkipCost, q = std::pow(1 - s, threads);
    const double T = s * (end - first * q) / (1 - q);
    std::vector<unsigned> starts{unsigned(first)};
    for (int k = 1; k < threads; ++k) {
        const double r = T / s + (first - T / s) * std::pow(1 - s, k);
        const int row = int(std::lround(r / unit)) * unit;
        starts.push_back(unsigned(std::clamp(row, int(starts.back()), end)));
    }
    starts.push_back(unsigned(end));

    std::vector<char> ok(size_t(threads), 0);
    const auto band = [&](int k) {
        try {
            ok[size_t(k)] = DecodeRows(file, bits, stride, unsigned(offset), starts[size_t(k)],
                                       starts[size_t(k) + 1], unwanted);
        } catch (...) { // no memory for the library's buffers
            ok[size_t(k)] = 0;
        }
    };
    std::vector<std::thread> workers;
    int started = 1; // bands 1 to started - 1 run on threads of their own
    try {
        workers.reserve(size_t(threads - 1));
        for (; started < threads; ++started)
            workers.emplace_back(band, started);
    } catch (const std::exception&) {
        // No thread (or no memory for one) to spare: the rest here, in turn.
    }
    band(0);
    for (int k = started; k < threads; ++k)
        band(k);
    for (std::thread& t : workers)
        t.join();
    return std::find(ok.begin(), ok.end(), 0) == ok.end();
}

} // namespace

bool DecodeJpegRows(const QByteArray& file, QImage& into, int offset, int first, int end, int threads)
{
    if (into.format() != QImage::Format_RGB32)
        return false;
    return decodeBands(file, into.bits(), into.bytesPerLine(), into.width(), offset, into.height(), first, end,
                       threads, {});
}

bool DecodeJpegRows(const QByteArray& file, uchar* bits, qsizetype stride, const QSize& size, int first, int end,
                    int threads, const std::function<bool()>& unwanted)
{
    if (!bits)
        return false;
    return decodeBands(file, bits, stride, size.width(), 0, size.height(), first, end, threads, unwanted);
}

QImage DecodeJpegInBands(const QByteArray& file, int threads)
{
    QSize size;
    if (!TakesJpeg(file, &size))
        return QImage();
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull() || !DecodeJpegRows(file, image, 0, 0, size.height(), threads))
        return QImage();
    return image;
}

} // namespace vantile::pictures
