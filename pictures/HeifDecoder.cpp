#include "pictures/HeifDecoder.h"

#include "pictures/ColourProfile.h"
#include "system/Load.h"

#include <libheif/heif.h>
#include <lcms2.h>
#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>

namespace vantile::pictures {

namespace {

// libheif's own refusal of a side beyond this, set rather than left to its
// default; the decoder limit judges the area.
constexpr int MaxSide = 32768;

// Grid pictures (a camera's HEIC is tiles of 512 x 512) decode their tiles
// on this many threads for the viewer's whole decode; a thumbnail decodes on
// its own thread, as the run already has a worker a core.
constexpr unsigned MaxTileThreads = 8;


// The cores this process may run on, at most MaxTileThreads.
int tileThreads() { return std::clamp(system::UsableCores(), 1, int(MaxTileThreads)); }

struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct NclxFree {
    void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleFree>;
using Image = std::unique_ptr<heif_image, ImageFree>;

QString noMemory() { return QStringLiteral("画像が大きすぎます (メモリが足りません)。"); }

// Whether the file's top-level boxes run past its end: a file cut short,
// whatever libheif then finds missing.
bool cutShort(QByteArrayView file)
{
    const auto* p = reinterpret_cast<const uchar*>(file.data());
    qint64 at = 0;
    const qint64 end = file.size();
    while (at + 8 <= end) {
        qint64 size = qint64(p[at]) << 24 | qint64(p[at + 1]) << 16 | qint64(p[at + 2]) << 8 | qint64(p[at + 3]);
        if (size == 1) { // a 64-bit size after the type
            if (at + 16 > end)
                return true;
            size = 0;
            for (int i = 0; i < 8; ++i)
                size = size << 8 | qint64(p[at + 8 + i]);
            if (size < 0)
                return false;
        } else if (size == 0) { // to the end of the file
            return false;
        }
        if (size < 8)
            return false; // not a box: damaged, not cut
        if (size > end - at)
            return true;
        at += size;
    }
    return at != end;
}

// The reason for libheif's error (its message is copied before the context
// that may own it goes).
Decoded failureOf(const heif_error& e, QByteArrayView file)
{
    const QString what = QString::fromUtf8(e.message ? e.message : "").trimmed();
    if (e.subcode == heif_suberror_Security_limit_exceeded)
        return {QImage(), QStringLiteral("画像が大きすぎます (libheif: %1)。").arg(what), DecodeFailure::TooLarge};
    if (e.code == heif_error_Memory_allocation_error)
        return {QImage(), noMemory(), DecodeFailure::TooLarge};
    if (e.subcode == heif_suberror_End_of_data || cutShort(file))
        return DamagedFailure(CutShortCause());
    if (e.code == heif_error_Unsupported_feature)
        return UnsupportedFailure(QStringLiteral("HEIF: %1").arg(what));
    return DamagedFailure(QStringLiteral("libheif: %1").arg(what));
}

struct Opened {
    Context context;
    Handle primary;
    QSize natural;
    Decoded problem;
};

// The file's boxes read and its primary picture found. With `headOnly` the
// bytes may be the file's first part: pixel data that lies beyond them
// (libheif's "end of data", after it has read every box) is no failure.
Opened open(QByteArrayView file, int tileThreads, bool headOnly = false)
{
    Opened o;
    o.context.reset(heif_context_alloc());
    if (!o.context) {
        o.problem = {QImage(), noMemory(), DecodeFailure::TooLarge};
        return o;
    }
    heif_context_set_maximum_image_size_limit(o.context.get(), MaxSide);
    heif_context_set_max_decoding_threads(o.context.get(), tileThreads);
    heif_error e = heif_context_read_from_memory_without_copy(o.context.get(), file.data(), size_t(file.size()), nullptr);
    const bool dataBeyond = headOnly && e.subcode == heif_suberror_End_of_data;
    if (e.code != heif_error_Ok && !dataBeyond) {
        o.problem = failureOf(e, file);
        return o;
    }
    heif_image_handle* primary = nullptr;
    e = heif_context_get_primary_image_handle(o.context.get(), &primary);
    o.primary.reset(primary);
    if (e.code != heif_error_Ok || !primary) {
        o.problem = failureOf(e, file);
        return o;
    }
    // The size upright (libheif turns the stored size by irot); the stored
    // one counts against the limit too.
    const int w = heif_image_handle_get_width(primary), h = heif_image_handle_get_height(primary);
    const int sw = heif_image_handle_get_ispe_width(primary), sh = heif_image_handle_get_ispe_height(primary);
    if (!WithinDecoderLimit(w, h) || !WithinDecoderLimit(sw, sh)) {
        o.problem = TooLargeFailure(std::max(w, sw), std::max(h, sh));
        return o;
    }
    if (w <= 0 || h <= 0) {
        o.problem = DamagedFailure(QStringLiteral("画像の大きさが %1 x %2").arg(w).arg(h));
        return o;
    }
    o.natural = QSize(w, h);
    return o;
}

// The smallest thumbnail of the file that covers `cover` and has the
// picture's shape (one whose sides disagree with it is not the picture's).
Handle coveringThumbnail(const Opened& o, const QSize& cover)
{
    const int count = heif_image_handle_get_number_of_thumbnails(o.primary.get());
    if (count <= 0 || count > 64)
        return Handle();
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    const int listed = heif_image_handle_get_list_of_thumbnail_IDs(o.primary.get(), ids.data(), count);
    Handle best;
    qint64 bestArea = 0;
    const qint64 W = o.natural.width(), H = o.natural.height();
    for (int i = 0; i < listed; ++i) {
        heif_image_handle* t = nullptr;
        if (heif_image_handle_get_thumbnail(o.primary.get(), ids[size_t(i)], &t).code != heif_error_Ok || !t)
            continue;
        Handle thumb(t);
        const qint64 w = heif_image_handle_get_width(t), h = heif_image_handle_get_height(t);
        const bool covers = w >= cover.width() && h >= cover.height() && w <= W && h <= H;
        const bool sameShape = std::abs(w * H - h * W) <= std::max(W, H);
        if (covers && sameShape && (!best || w * h < bestArea)) {
            best = std::move(thumb);
            bestArea = w * h;
        }
    }
    return best;
}

// The size of the whole picture scaled down so that it still covers `cover`.
QSize scaledCovering(const QSize& natural, const QSize& cover)
{
    if (!cover.isValid() || cover.width() <= 0 || cover.height() <= 0)
        return natural;
    const double s = std::max(double(cover.width()) / natural.width(), double(cover.height()) / natural.height());
    if (s >= 1.0)
        return natural;
    return QSize(std::clamp(int(std::ceil(natural.width() * s)), 1, natural.width()),
                 std::clamp(int(std::ceil(natural.height() * s)), 1, natural.height()));
}

// A profile of the nclx primaries and transfer, for Little CMS; empty when
// the pixels are sRGB already (BT.709 primaries with the sRGB or BT.709
// curve, as displays show them) or the transfer is one it has no curve for
// (PQ, HLG: shown as stored).
QByteArray nclxProfile(const heif_color_profile_nclx& n)
{
    const int primaries = n.color_primaries, transfer = n.transfer_characteristics;
    const bool srgbCurve = transfer == 1 || transfer == 2 || transfer == 6 || transfer == 13 || transfer == 14 ||
                           transfer == 15;
    if ((primaries == 1 || primaries == 2) && srgbCurve)
        return QByteArray();
    cmsToneCurve* curve = nullptr;
    if (transfer == 13 || transfer == 2) {
        const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        curve = cmsBuildParametricToneCurve(nullptr, 4, p);
    } else if (transfer == 1 || transfer == 6 || transfer == 14 || transfer == 15) {
        const cmsFloat64Number p[5] = {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081};
        curve = cmsBuildParametricToneCurve(nullptr, 4, p);
    } else if (transfer == 8) {
        curve = cmsBuildGamma(nullptr, 1.0);
    } else if (transfer == 4) {
        curve = cmsBuildGamma(nullptr, 2.2);
    } else if (transfer == 5) {
        curve = cmsBuildGamma(nullptr, 2.8);
    }
    if (!curve)
        return QByteArray();
    const auto valid = [](float v) { return std::isfinite(v) && v > 0.0f && v < 1.0f; };
    QByteArray bytes;
    if (valid(n.color_primary_red_x) && valid(n.color_primary_red_y) && valid(n.color_primary_green_x) &&
        valid(n.color_primary_green_y) && valid(n.color_primary_blue_x) && valid(n.color_primary_blue_y) &&
        valid(n.color_primary_white_x) && valid(n.color_primary_white_y)) {
        const cmsCIExyY white{n.color_primary_white_x, n.color_primary_white_y, 1.0};
        const cmsCIExyYTRIPLE rgb{{n.color_primary_red_x, n.color_primary_red_y, 1.0},
                                  {n.color_primary_green_x, n.color_primary_green_y, 1.0},
                                  {n.color_primary_blue_x, n.color_primary_blue_y, 1.0}};
        cmsToneCurve* curves[3] = {curve, curve, curve};
        if (cmsHPROFILE p = cmsCreateRGBProfile(&white, &rgb, curves)) {
            cmsUInt32Number length = 0;
            if (cmsSaveProfileToMem(p, nullptr, &length) && length > 0) {
                bytes.resize(qsizetype(length));
                if (!cmsSaveProfileToMem(p, bytes.data(), &length))
                    bytes.clear();
            }
            cmsCloseProfile(p);
        }
    }
    cmsFreeToneCurve(curve);
    return bytes;
}

// The profile the picture's colour is converted from: its ICC profile, else
// one made of its nclx; empty when there is nothing to convert.
QByteArray profileOf(const heif_image_handle* handle)
{
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
        if (size == 0 || size > (size_t(16) << 20))
            return QByteArray();
        QByteArray icc(qsizetype(size), Qt::Uninitialized);
        if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
            return QByteArray();
        return icc;
    }
    heif_color_profile_nclx* nclx = nullptr;
    const heif_error e = heif_image_handle_get_nclx_color_profile(handle, &nclx);
    const std::unique_ptr<heif_color_profile_nclx, NclxFree> held(nclx);
    if (e.code != heif_error_Ok || !nclx)
        return QByteArray();
    return nclxProfile(*nclx);
}

struct Picture {
    Decoded decoded;
    QByteArray profile; // to convert from to sRGB; empty: as stored
};

bool isDeep(const heif_image_handle* handle) { return heif_image_handle_get_luma_bits_per_pixel(handle) > 8; }

// What decoding `handle` to a picture of `out` holds at once: libheif's
// coded planes and its interleaved RGB(A) (counted at 4:4:4, two bytes a
// sample beyond 8 bits), our copy at full size where one is made (deep
// samples, or no scaling), and the picture made.
qint64 heldBytes(const heif_image_handle* handle, const QSize& out)
{
    const qint64 pixels = qint64(heif_image_handle_get_width(handle)) * heif_image_handle_get_height(handle);
    const qint64 samples = heif_image_handle_has_alpha_channel(handle) ? 4 : 3;
    const bool deep = isDeep(handle);
    const qint64 outPixels = qint64(out.width()) * out.height();
    const qint64 copy = deep && outPixels < pixels ? pixels * 4 : 0;
    return pixels * samples * (deep ? 2 : 1) * 2 + copy + outPixels * 4;
}

// No colour above its alpha in a premultiplied picture, whatever the file holds.
void clampToAlpha(QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int a = qAlpha(line[x]);
            line[x] = qRgba(std::min(qRed(line[x]), a), std::min(qGreen(line[x]), a), std::min(qBlue(line[x]), a), a);
        }
    }
}

// One row of libheif's interleaved RGB to opaque 32-bit pixels.
void copyOpaqueRow(const uint8_t* in, QRgb* out, int width)
{
    for (int x = 0; x < width; ++x, in += 3)
        out[x] = 0xff000000u | quint32(in[0]) << 16 | quint32(in[1]) << 8 | in[2];
}

// One row of RGB(A), 8 bits a sample or (`Deep`) 16-bit little-endian ones
// rounded to 8 through `eight`, to 32-bit pixels.
template <bool Deep>
void copyRow(const uint8_t* in, QRgb* out, int width, bool alpha, bool premultiplied, const uchar* eight)
{
    const int step = (alpha ? 4 : 3) * (Deep ? 2 : 1);
    for (int x = 0; x < width; ++x, in += step) {
        quint32 r, g, b, a = 255;
        if constexpr (Deep) {
            r = eight[in[0] | in[1] << 8];
            g = eight[in[2] | in[3] << 8];
            b = eight[in[4] | in[5] << 8];
            if (alpha)
                a = eight[in[6] | in[7] << 8];
        } else {
            r = in[0];
            g = in[1];
            b = in[2];
            if (alpha)
                a = in[3];
        }
        if (premultiplied) { // no colour above its alpha, whatever the file holds
            r = std::min(r, a);
            g = std::min(g, a);
            b = std::min(b, a);
        }
        out[x] = a << 24 | r << 16 | g << 8 | b;
    }
}

// Decodes one picture of the file (the primary or a thumbnail) to 32 bits,
// copied on up to `threads` threads; with a valid `scaleTo`, scaled to that size straight from libheif's
// pixels (8-bit samples: no copy at full size is made).
Picture decodeHandle(heif_image_handle* handle, QByteArrayView file, int threads, const QSize& scaleTo = QSize())
{
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    const bool premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(handle) != 0;
    const bool deep = isDeep(handle);
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(heif_decoding_options_alloc(),
                                                                                    heif_decoding_options_free);
    if (!options)
        return {{QImage(), noMemory(), DecodeFailure::TooLarge}, {}};
    options->convert_hdr_to_8bit = 0; // rounded here, not cut
    heif_image* decoded = nullptr;
    const heif_error e = heif_decode_image(handle, &decoded, heif_colorspace_RGB, chroma, options.get());
    Image held(decoded);
    if (e.code != heif_error_Ok || !decoded)
        return {failureOf(e, file), {}};
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    if (!plane || width <= 0 || height <= 0)
        return {DamagedFailure(QStringLiteral("libheif: 画素がありません")), {}};
    if (!WithinDecoderLimit(width, height))
        return {TooLargeFailure(width, height), {}};
    const int channels = alpha ? 4 : 3;
    const int bytesPer = deep ? 2 : 1;
    if (stride < width * channels * bytesPer)
        return {DamagedFailure(QStringLiteral("libheif: 行の長さが不正です")), {}};
    const QImage::Format format = alpha ? (premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32)
                                        : QImage::Format_RGB32;
    if (!deep && scaleTo.isValid() && scaleTo != QSize(width, height)) {
        // libheif's buffer seen as a picture (read only), scaled, then made 32-bit.
        const QImage view(plane, width, height, stride,
                          alpha ? (premultiplied ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888)
                                : QImage::Format_RGB888);
        Picture picture;
        picture.decoded.image =
            view.scaled(scaleTo, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(format);
        if (premultiplied)
            clampToAlpha(picture.decoded.image);
        picture.profile = profileOf(handle);
        return picture; // a null picture (no memory) is told by the caller
    }
    QImage image = NewImage(width, height, format);
    if (image.isNull())
        return {{QImage(), noMemory(), DecodeFailure::TooLarge}, {}};
    // Deep samples to 8 bits, rounded: v * 255 / max to the nearest.
    std::vector<uchar> eight;
    if (deep) {
        const int bits = std::clamp(heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved), 9, 16);
        const quint32 max = (1u << bits) - 1;
        eight.resize(65536);
        for (quint32 v = 0; v < 65536; ++v)
            eight[v] = uchar((std::min(v, max) * 255 + max / 2) / max);
    }
    const auto copyRows = [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const uint8_t* in = plane + qsizetype(stride) * y;
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            if (deep)
                copyRow<true>(in, out, width, alpha, premultiplied, eight.data());
            else if (alpha)
                copyRow<false>(in, out, width, true, premultiplied, nullptr);
            else
                copyOpaqueRow(in, out, width);
        }
    };
    // A large picture is copied on the threads the tiles had.
    const int bands = qint64(width) * height >= (qint64(1) << 20) ? std::max(threads, 1) : 1;
    const auto band = [&](int k) { return int(qint64(height) * k / bands); };
    std::vector<std::thread> workers;
    int started = 1;
    try {
        for (; started < bands; ++started)
            workers.emplace_back(copyRows, band(started), band(started + 1));
    } catch (const std::system_error&) {
        // No thread to be had: this one copies the rest.
    }
    copyRows(0, band(1));
    copyRows(band(started), height);
    for (std::thread& w : workers)
        w.join();
    Picture picture;
    picture.profile = profileOf(handle);
    held.reset(); // libheif's planes go before the colour is converted
    picture.decoded.image = std::move(image);
    return picture;
}

} // namespace

bool LooksLikeHeif(QByteArrayView file)
{
    if (file.size() < 12 || file.sliced(4, 4) != "ftyp")
        return false;
    const auto* data = reinterpret_cast<const uint8_t*>(file.data());
    const int length = int(std::min<qsizetype>(file.size(), 4096));
    const heif_filetype_result kind = heif_check_filetype(data, length);
    return kind == heif_filetype_yes_supported || kind == heif_filetype_yes_unsupported;
}

HeifHeader ReadHeifHeader(QByteArrayView file, const QSize& cover)
{
    HeifHeader header;
    Opened o = open(file, 0, true);
    if (o.problem.failure != DecodeFailure::None) {
        header.problem = std::move(o.problem);
        return header;
    }
    header.natural = o.natural;
    if (const Handle thumb = cover.isValid() ? coveringThumbnail(o, cover) : Handle()) {
        header.decoded = QSize(heif_image_handle_get_width(thumb.get()), heif_image_handle_get_height(thumb.get()));
        header.fromThumbnail = true;
        header.bytes = heldBytes(thumb.get(), header.decoded);
        return header;
    }
    header.decoded = scaledCovering(o.natural, cover);
    header.bytes = heldBytes(o.primary.get(), header.decoded);
    return header;
}

Decoded DecodeHeif(QByteArrayView file, const QSize& cover)
{
    const bool reduced = cover.isValid();
    const int threads = reduced ? 0 : tileThreads();
    Opened o = open(file, threads);
    if (o.problem.failure != DecodeFailure::None)
        return std::move(o.problem);
    const Handle thumb = reduced ? coveringThumbnail(o, cover) : Handle();
    Picture picture = thumb ? decodeHandle(thumb.get(), file, 1) : Picture();
    const bool fromThumbnail = !picture.decoded.image.isNull();
    if (!fromThumbnail) // no thumbnail that covers, or a damaged one: the picture itself
        picture = decodeHandle(o.primary.get(), file, threads, reduced ? scaledCovering(o.natural, cover) : QSize());
    Decoded& d = picture.decoded;
    if (d.image.isNull())
        return d;
    if (reduced && !fromThumbnail) {
        // Scaled before its colour is converted: fewer pixels to convert
        // (8-bit pictures come scaled already).
        const QSize scaled = scaledCovering(o.natural, cover);
        if (scaled != d.image.size())
            d.image = d.image.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (d.image.isNull())
            return Decoded{}; // no memory for the copy
    }
    if (!picture.profile.isEmpty())
        ConvertToSrgb(d.image, picture.profile);
    return d;
}

} // namespace vantile::pictures
