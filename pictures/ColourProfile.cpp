#include "pictures/ColourProfile.h"

#include "system/Load.h"

#include <QByteArray>
#include <QColorSpace>

#include <algorithm>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <lcms2.h>
#include <sched.h>

namespace vantile::pictures {

namespace {

// QRgb as it lies in memory.
constexpr cmsUInt32Number PixelFormat = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TYPE_BGRA_8 : TYPE_ARGB_8;

// Profiles larger than this are not read: no camera or scanner writes one.
constexpr qsizetype MaxProfileBytes = qsizetype(16) * 1024 * 1024;

// How many transforms are kept.
constexpr size_t CacheSize = 8;

// Pictures of this many pixels and more are converted on several threads
// (the library converts some 60 megapixels a second on one).
constexpr qint64 ThreadedPixels = qint64(1) << 20;
constexpr unsigned MaxThreads = 8;

struct Cached {
    QByteArray profile;
    cmsUInt32Number input;
    std::shared_ptr<void> transform; // null: the profile cannot be used, or is sRGB
    bool srgb;                       // the profile is sRGB itself: nothing to convert
};

std::mutex cacheLock;
std::list<Cached> cache; // most recently used first

// The transform from `profile` (pixels of `input`) to sRGB; its transform is
// null when the profile cannot be used for them or is sRGB already (most
// cameras embed it; Qt's parser tells it cheaply). Shared transforms carry no
// cache of their own, so threads may use one at once.
Cached transformFor(QByteArrayView profile, cmsColorSpaceSignature space, cmsUInt32Number input,
                    cmsUInt32Number flags)
{
    if (profile.isEmpty() || profile.size() > MaxProfileBytes)
        return Cached{{}, input, nullptr, false};
    const std::lock_guard<std::mutex> lock(cacheLock);
    for (auto it = cache.begin(); it != cache.end(); ++it)
        if (it->input == input && it->profile == profile) {
            cache.splice(cache.begin(), cache, it);
            return *it;
        }
    const QByteArray bytes = profile.toByteArray();
    const bool srgb = space == cmsSigRgbData && QColorSpace::fromIccProfile(bytes) == QColorSpace(QColorSpace::SRgb);
    std::shared_ptr<void> made;
    cmsHPROFILE source = srgb ? nullptr : cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
    if (source && cmsGetColorSpace(source) == space) {
        if (cmsHPROFILE target = cmsCreate_sRGBProfile()) {
            if (cmsHTRANSFORM t = cmsCreateTransform(source, input, target, PixelFormat, INTENT_PERCEPTUAL,
                                                     flags | cmsFLAGS_NOCACHE))
                made = std::shared_ptr<void>(t, [](void* p) { cmsDeleteTransform(p); });
            cmsCloseProfile(target);
        }
    }
    if (source)
        cmsCloseProfile(source);
    cache.push_front(Cached{bytes, input, made, srgb});
    if (cache.size() > CacheSize)
        cache.pop_back();
    return cache.front();
}

// The cores this process may run on.
unsigned usableCores() { return unsigned(system::UsableCores()); }

} // namespace

bool ConvertToSrgb(QImage& image, QByteArrayView profile)
{
    if (image.isNull())
        return false;
    const Cached c = transformFor(profile, cmsSigRgbData, PixelFormat, cmsFLAGS_COPY_ALPHA);
    if (c.srgb)
        return true;
    const std::shared_ptr<void>& t = c.transform;
    if (!t)
        return false;
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const int height = image.height(), width = image.width();
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    auto convertRows = [&](int first, int end) {
        for (int y = first; y < end; ++y)
            cmsDoTransform(t.get(), bits + stride * y, bits + stride * y, cmsUInt32Number(width));
    };
    const int threads = qint64(width) * height < ThreadedPixels
                            ? 1
                            : int(std::clamp(usableCores(), 1u, MaxThreads));
    auto band = [&](int k) { return int(qint64(height) * k / threads); };
    std::vector<std::thread> workers;
    int started = 1; // bands 1 .. started - 1 have their thread
    try {
        for (; started < threads; ++started)
            workers.emplace_back(convertRows, band(started), band(started + 1));
    } catch (const std::system_error&) {
        // No thread to be had: this one converts the rest.
    }
    convertRows(0, band(1));
    convertRows(band(started), height);
    for (std::thread& w : workers)
        w.join();
    return true;
}

CmykToSrgb::CmykToSrgb(QByteArrayView profile)
    : m_transform(transformFor(profile, cmsSigCmykData, TYPE_CMYK_8_REV, 0).transform)
{
}

CmykToSrgb::~CmykToSrgb() = default;

void CmykToSrgb::convert(const uchar* cmyk, QRgb* out, int width) const
{
    cmsDoTransform(m_transform.get(), cmyk, out, cmsUInt32Number(width));
    for (int x = 0; x < width; ++x)
        out[x] |= 0xff000000u;
}

} // namespace vantile::pictures
