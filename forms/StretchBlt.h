// The stretching copy between two drawing surfaces, with the argument order of
// the GDI call: destination, x, y, width, height, source, x, y, width, height.
// The resampling is area-averaging: every destination pixel is the mean of the
// source area it covers, so a reduction blends pixels instead of dropping them.
#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>

#include <optional>

namespace vantile::forms {

// A drawing surface in its own coordinates: the pixels, and the size in
// coordinate units that they stand for. A picture held at a reduced
// resolution keeps the coordinates of its natural size.
struct DeviceContext {
    QImage* pixels = nullptr;
    QSize size; // coordinate extent; empty means that of the pixels

    QSize extent() const;
};

// Copies the source rectangle (sx, sy, sw, sh) onto the destination
// rectangle (x, y, w, h), stretching or shrinking it to fit. All coordinates
// are in each surface's pixels. A zero or negative extent on either side, an
// empty source or an empty destination copies nothing and gives false.
// Destination pixels outside the destination image are left out; source
// coordinates outside the source image read its nearest edge. The result is
// opaque: transparent source pixels are taken as they are stored, or, with
// a `backdrop`, seen over that colour (composited while resampling, the same
// as compositing the whole source first, within one level).
bool StretchBlt(QImage& dest, int x, int y, int w, int h, const QImage& src, int sx, int sy, int sw,
                int sh, std::optional<QRgb> backdrop = std::nullopt);

// The same between two device contexts: the rectangles are in each context's
// coordinates and are mapped onto its pixels.
bool StretchBlt(const DeviceContext& dest, int x, int y, int w, int h, const DeviceContext& src, int sx,
                int sy, int sw, int sh, std::optional<QRgb> backdrop = std::nullopt);

// The core: a source rectangle in (fractional) source pixels.
bool StretchCopy(QImage& dest, const QRect& destRect, const QImage& src, const QRectF& srcRect,
                 std::optional<QRgb> backdrop = std::nullopt);

} // namespace vantile::forms
