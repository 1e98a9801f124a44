#include "platform/ColourProfile.h"

#include <QByteArray>
#include <QColorSpace>

#include <algorithm>
#include <list>
#include <mutex>
#include <utility>

#include <lcms2.h>

namespace vantile::platform {

namespace {

// QRgb as it lies in memory.
constexpr cmsUInt32Number PixelFormat = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TYPE_BGRA_8 : TYPE_ARGB_8;

// Profiles larger than this are not read: no camera or scanner writes one.
constexpr qsizetype MaxProfileBytes = qsizetype(16) * 1024 * 1024;

// How many transforms are kept.
constexpr size_t CacheSize = 8;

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
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        cmsDoTransform(t.get(), row, row, cmsUInt32Number(image.width()));
    }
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

} // namespace vantile::platform
