#include "pictures/PngDecoder.h"

#include "pictures/ColourProfile.h"
#include "pictures/DecoderLimit.h"
#include "pictures/Orientation.h"

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>

#include <lcms2.h>
#include <png.h>
#include <zlib.h>

namespace vantile::pictures {

namespace {

// Largest chunk libpng may allocate (an iCCP profile inflated, an eXIf
// block); no camera or scanner writes a larger profile.
constexpr png_alloc_size_t MaxChunkBytes = png_alloc_size_t(16) << 20;
// Text and other chunks are not kept; this bounds what libpng would cache.
constexpr png_uint_32 MaxCachedChunks = 32;

// The chunks read besides the critical ones and tRNS; all others are skipped
// unread (no text is inflated or kept).
constexpr png_byte ColourChunks[] = "gAMA\0sRGB\0iCCP\0cHRM\0eXIf";
constexpr png_byte HeaderChunks[] = "eXIf";

// One libpng read over bytes in memory. It lives in a frame that outlasts
// every libpng call, so that nothing libpng's error jump leaves is stale.
struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const uchar* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    bool cutShort = false; // the data ran out
    char message[160] = {};

    explicit Reader(QByteArrayView file)
        : data(reinterpret_cast<const uchar*>(file.data())), size(size_t(file.size()))
    {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, onError, onWarning);
        if (png)
            info = png_create_info_struct(png);
    }
    ~Reader()
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    [[noreturn]] static void onError(png_structp png, png_const_charp text)
    {
        auto* r = static_cast<Reader*>(png_get_error_ptr(png));
        std::strncpy(r->message, text ? text : "", sizeof r->message - 1);
        png_longjmp(png, 1);
    }
    static void onWarning(png_structp, png_const_charp) {}
    static void onRead(png_structp png, png_bytep out, size_t n)
    {
        auto* r = static_cast<Reader*>(png_get_io_ptr(png));
        if (n > r->size - r->at) {
            r->cutShort = true;
            png_error(png, "cut short");
        }
        std::memcpy(out, r->data + r->at, n);
        r->at += n;
    }

    // The chunks up to the picture data, with libpng's limits set and the
    // chunks in `wanted` (5 bytes each) read; false on a fatal error.
    bool readInfo(const png_byte* wanted, int count, png_uint_32 maxSide)
    {
        if (!png || !info)
            return false;
        if (setjmp(png_jmpbuf(png)))
            return false;
        png_set_read_fn(png, this, onRead);
        png_set_user_limits(png, maxSide, maxSide);
        png_set_chunk_cache_max(png, MaxCachedChunks);
        png_set_chunk_malloc_max(png, MaxChunkBytes);
        // What libpng can use of a chunk whose CRC is wrong is shown; a
        // damaged ancillary chunk is left out.
        png_set_crc_action(png, PNG_CRC_WARN_USE, PNG_CRC_DEFAULT);
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, wanted, count);
        png_read_info(png, info);
        return true;
    }

    QSize storedSize() const
    {
        return QSize(int(png_get_image_width(png, info)), int(png_get_image_height(png, info)));
    }

    int orientation() const
    {
        png_bytep exif = nullptr;
        png_uint_32 bytes = 0;
        if (!png_get_eXIf_1(png, info, &bytes, &exif) || !exif)
            return 1;
        QByteArray app1("Exif\0\0", 6);
        app1.append(reinterpret_cast<const char*>(exif), qsizetype(bytes));
        return ExifOrientation(app1);
    }

    // Sets the transforms to 32-bit pixels as QImage lays them out; the
    // number of passes, or 0 when the rows do not come out so.
    int setTransforms(bool alpha)
    {
        if (setjmp(png_jmpbuf(png)))
            return 0;
        png_set_expand(png);   // palette and depths below 8 to 8 bits, tRNS to alpha
        png_set_scale_16(png); // 16 bits to 8, rounded
        png_set_gray_to_rgb(png);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        png_set_bgr(png);
        if (!alpha)
            png_set_filler(png, 0xff, PNG_FILLER_AFTER);
#else
        if (alpha)
            png_set_swap_alpha(png);
        else
            png_set_filler(png, 0xff, PNG_FILLER_BEFORE);
#endif
        const int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        if (png_get_rowbytes(png, info) != size_t(png_get_image_width(png, info)) * 4)
            return 0;
        return passes;
    }

    // Reads every row of every pass into `image`; false on a fatal error,
    // with libpng's row and pass at that moment.
    bool readRows(QImage& image, int passes)
    {
        if (setjmp(png_jmpbuf(png)))
            return false;
        const int height = image.height();
        for (int pass = 0; pass < passes; ++pass)
            for (int y = 0; y < height; ++y)
                png_read_row(png, image.scanLine(y), nullptr);
        return true;
    }
};

bool isPng(QByteArrayView file) { return file.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(file.data()), 0, 8) == 0; }

PngHeader headerOf(Reader& r)
{
    PngHeader h;
    h.stored = r.storedSize();
    h.orientation = r.orientation();
    h.bitsPerPixel = int(png_get_bit_depth(r.png, r.info)) * int(png_get_channels(r.png, r.info));
    return h;
}

double fixedToDouble(png_fixed_point v) { return double(v) / PNG_FP_1; }

// An ICC profile of the picture's gAMA and cHRM (sRGB's curve or primaries
// where one is missing); empty when the picture is sRGB as far as they tell
// (no chunk, or a gAMA of 1/2.2 without other primaries).
QByteArray profileFromChunks(png_structp png, png_infop info)
{
    png_fixed_point gamma = 0;
    const bool hasGamma = png_get_gAMA_fixed(png, info, &gamma) && gamma > 0;
    png_fixed_point wx, wy, rx, ry, gx, gy, bx, by;
    const bool hasChrm = png_get_cHRM_fixed(png, info, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by) != 0;
    if (!hasGamma && !hasChrm)
        return QByteArray();
    // sRGB's chromaticities, as the PNG standard gives them.
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    bool srgbPrimaries = true;
    if (hasChrm) {
        const cmsCIExyY w{fixedToDouble(wx), fixedToDouble(wy), 1.0};
        const cmsCIExyYTRIPLE p{{fixedToDouble(rx), fixedToDouble(ry), 1.0},
                                {fixedToDouble(gx), fixedToDouble(gy), 1.0},
                                {fixedToDouble(bx), fixedToDouble(by), 1.0}};
        auto near = [](const cmsCIExyY& a, const cmsCIExyY& b) {
            return std::abs(a.x - b.x) <= 0.01 && std::abs(a.y - b.y) <= 0.01;
        };
        srgbPrimaries = near(w, white) && near(p.Red, primaries.Red) && near(p.Green, primaries.Green) &&
                        near(p.Blue, primaries.Blue);
        white = w;
        primaries = p;
    }
    // Writers that mean sRGB for older readers write a gAMA of 1/2.2.
    const double exponent = hasGamma ? PNG_FP_1 / double(gamma) : 0;
    if (srgbPrimaries && (!hasGamma || std::abs(exponent - 2.2) < 0.02))
        return QByteArray();
    cmsToneCurve* curve = nullptr;
    if (hasGamma) {
        curve = cmsBuildGamma(nullptr, exponent);
    } else {
        const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    }
    if (!curve)
        return QByteArray();
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (!profile)
        return QByteArray();
    QByteArray bytes;
    cmsUInt32Number length = 0;
    if (cmsSaveProfileToMem(profile, nullptr, &length) && length > 0) {
        bytes.resize(qsizetype(length));
        if (!cmsSaveProfileToMem(profile, bytes.data(), &length))
            bytes.clear();
    }
    cmsCloseProfile(profile);
    // The creation time in the header, zeroed: the same chunks make the same
    // profile, whose transform is then kept.
    if (bytes.size() >= 36)
        std::memset(bytes.data() + 24, 0, 12);
    return bytes;
}

// The profile to convert the picture from; empty when it is shown as stored.
QByteArray profileOf(png_structp png, png_infop info)
{
    png_charp name = nullptr;
    int compression = 0;
    png_bytep icc = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &icc, &length) && icc && length > 0)
        return QByteArray(reinterpret_cast<const char*>(icc), qsizetype(length));
    if (png_get_valid(png, info, PNG_INFO_sRGB))
        return QByteArray();
    return profileFromChunks(png, info);
}

quint32 be32(const uchar* p) { return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]; }

// A file that ends inside an IDAT chunk (cut short, or a length that runs
// past the end) with that chunk closed where the bytes end, so that libpng
// inflates what is there; empty when no IDAT runs past the end.
QByteArray closedAtCut(QByteArrayView file)
{
    const auto* d = reinterpret_cast<const uchar*>(file.data());
    const qsizetype n = file.size();
    for (qsizetype at = 8; n - at >= 8;) {
        const qint64 length = be32(d + at);
        const bool idat = std::memcmp(d + at + 4, "IDAT", 4) == 0;
        if (length + 12 <= n - at) {
            at += 12 + length;
            continue;
        }
        if (!idat || length + 8 <= n - at) // not IDAT, or only its CRC cut: libpng meets the end by itself
            return QByteArray();
        const quint32 kept = quint32(n - at - 8);
        QByteArray closed(file.data(), n);
        for (int i = 0; i < 4; ++i)
            closed[at + i] = char(kept >> (24 - 8 * i));
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(closed.constData() + at + 4), uInt(kept + 4));
        for (int i = 0; i < 4; ++i)
            closed.append(char(crc >> (24 - 8 * i)));
        return closed;
    }
    return QByteArray();
}

Decoded failure(const Reader& r)
{
    if (r.cutShort)
        return DamagedFailure(CutShortCause());
    const QString message = QString::fromLatin1(r.message);
    if (message.contains(QLatin1String("out of memory"), Qt::CaseInsensitive))
        return {QImage(), QString(), DecodeFailure::None}; // the loader names it
    return DamagedFailure(message.isEmpty() ? QStringLiteral("PNG") : message);
}

} // namespace

QSize PngHeader::natural() const { return OrientedSize(stored, orientation); }

PngHeader ReadPngHeader(QByteArrayView file)
{
    if (!isPng(file))
        return PngHeader();
    auto r = std::make_unique<Reader>(file);
    // Any side PNG allows, so that the claim is told; no row is allocated here.
    // A header libpng took is told also when a later chunk fails.
    if (!r->readInfo(HeaderChunks, 1, PNG_UINT_31_MAX) && (!r->png || !r->info || png_get_image_width(r->png, r->info) == 0))
        return PngHeader();
    return headerOf(*r);
}

qint64 PngLeastDataBytes(const PngHeader& header)
{
    if (!header.stored.isValid() || header.bitsPerPixel <= 0)
        return 0;
    const qint64 row = 1 + (qint64(header.stored.width()) * header.bitsPerPixel + 7) / 8;
    return row * header.stored.height() / 1032;
}

Decoded DecodePng(QByteArrayView file)
{
    if (!isPng(file))
        return DamagedFailure(file.size() < 8 ? CutShortCause() : QStringLiteral("PNG の署名がありません"));
    const QSize claimed = ReadPngHeader(file).stored;
    if (!WithinDecoderLimit(claimed) || claimed.width() > PngMaxSide || claimed.height() > PngMaxSide)
        return TooLargeFailure(claimed.width(), claimed.height());
    const QByteArray closed = closedAtCut(file);
    auto r = std::make_unique<Reader>(closed.isEmpty() ? file : QByteArrayView(closed));
    if (!r->png || !r->info)
        return Decoded();
    if (!r->readInfo(ColourChunks, 5, png_uint_32(PngMaxSide)))
        return failure(*r);
    const PngHeader header = headerOf(*r);
    const QSize size = header.stored;
    const bool alpha = (png_get_color_type(r->png, r->info) & PNG_COLOR_MASK_ALPHA) ||
                       png_get_valid(r->png, r->info, PNG_INFO_tRNS);
    const int passes = r->setTransforms(alpha);
    if (passes == 0)
        return failure(*r);
    QImage image = NewImage(size.width(), size.height(), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return Decoded();
    // A pass writes only its own pixels: those that no pass reaches stay
    // transparent.
    if (passes > 1)
        std::memset(image.bits(), 0, size_t(image.sizeInBytes()));
    if (!r->readRows(image, passes)) {
        const png_uint_32 row = png_get_current_row_number(r->png);
        const int pass = png_get_current_pass_number(r->png);
        if (passes > 1 ? pass == 0 && row == 0 : row == 0)
            return failure(*r);
        // The rows not decoded are transparent.
        image.reinterpretAsFormat(QImage::Format_ARGB32);
        if (passes == 1)
            for (int y = int(std::min<png_uint_32>(row, png_uint_32(size.height()))); y < size.height(); ++y)
                std::memset(image.scanLine(y), 0, size_t(image.bytesPerLine()));
    }
    const QByteArray profile = profileOf(r->png, r->info);
    if (!profile.isEmpty())
        ConvertToSrgb(image, profile);
    return {Oriented(image, header.orientation), QString(), DecodeFailure::None};
}

} // namespace vantile::pictures
