#include "thumbs/Thumbnails.h"

#include "system/Paths.h"
#include "pictures/PictureLoader.h"
#include "decoding/DecoderClient.h"
#include "forms/StretchBlt.h"


#include <cmath>

namespace vantile {

QRect ThumbnailRect(float W, float H, float S)
{
    // Single precision throughout, as the canvases measure; the scaled side
    // is the quotient times the side, rounded down, never to nearest.
    const QSizeF fitted = pictures::FitInSquare(W, H, S);
    const float w = float(fitted.width()), h = float(fitted.height());
    int x = 0, y = 0;
    if (W > H)
        y = int(std::lrint(S - h)) / 2;
    else
        x = int(std::lrint(S - w)) / 2;
    return QRect(x, y, int(w), int(h));
}

int CacheEntrySide(int side) { return side > CachedThumbnailSide ? 256 : CachedThumbnailSide; }

bool LoadThumbnailSource(const QString& path, int side, ThumbnailSource& out,
                         const std::function<void(qint64)>& beforeDecode)
{
    out = ThumbnailSource();
    if (path.isEmpty())
        return false;
    // A JPEG decodes at the smallest eighth of its size that covers both the
    // thumbnail and the cached thumbnail; the geometry comes from the natural size.
    const pictures::PictureRead read = decoding::ReadPictureFitting(decoding::Role::Thumbnails, path, side, CacheEntrySide(side), [&](qint64 bytes) {
        // What the decoder holds; the thumbnail is drawn from it without a copy.
        if (beforeDecode)
            beforeDecode(bytes);
    });
    if (read.image.isNull())
        return false;
    out.pixels = read.image;
    out.natural = read.natural;
    return true;
}

QImage RenderThumbnail(const ThumbnailSource& source, int side, const QColor& targetBack, const QColor& sourceBack)
{
    QImage target(side, side, QImage::Format_RGB32);
    target.fill(targetBack);
    if (source.pixels.isNull() || side <= 0)
        return target;
    // Transparent pixels over the canvas's background, composited while
    // stretching (no full-size copy).
    const float W = float(source.natural.width()), H = float(source.natural.height());
    const QRect r = ThumbnailRect(W, H, float(side));
    QImage pixels = source.pixels; // shared, not copied
    forms::StretchBlt(forms::DeviceContext{&target, QSize(side, side)}, r.x(), r.y(), r.width(), r.height(),
                         forms::DeviceContext{&pixels, source.natural}, 0, 0, int(std::lrint(W)),
                         int(std::lrint(H)), sourceBack.rgb());
    return target;
}

bool BarEdgeMoved(float before, float x)
{
    // The filled rectangle and its outline land on pixels by rounding down or
    // to nearest: either kind of step shows.
    return std::floor(before) != std::floor(x) || std::floor(before + 0.5f) != std::floor(x + 0.5f);
}

QString ShortenName(const QString& name)
{
    if (name.size() <= 10)
        return name;
    return name.left(10) + QStringLiteral("...");
}

} // namespace vantile
