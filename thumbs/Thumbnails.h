// Drawing one thumbnail: a picture file aspect-fitted and centred on a square
// canvas, and the shortened file names that the thumbnail buttons show.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

namespace vantile {

// Where a picture of W x H pixels lands on a square of side S: the longer side
// fills the square, the other is scaled in proportion and rounded down, and
// the picture is centred with the odd pixel of free space going to the bottom
// or right band. A result of zero width or height draws nothing.
QRect ThumbnailRect(float W, float H, float S);

// The longest side of the thumbnails kept in the shared cache ("normal").
constexpr int CachedThumbnailSide = 128;
// The longest side of the cached thumbnail that serves a thumbnail of side
// `side` (in device pixels): "normal" up to 128, else "large" (256).
int CacheEntrySide(int side);

// What a thumbnail is drawn from: the picture as decoded, perhaps at a
// reduced resolution, and the natural size in pixels that it stands for.
struct ThumbnailSource {
    QImage pixels;
    QSize natural;
};

// Loads the picture at `path` for a thumbnail of side `side` (and for a
// cached one of CacheEntrySide(side)): a JPEG at the smallest eighth that
// covers both, anything else in full. `beforeDecode`, when given, is called
// with the bytes the decode is expected to take, after the header has been
// read and before the pixels are. False when the file gives no picture.
// Safe on any thread.
bool LoadThumbnailSource(const QString& path, int side, ThumbnailSource& out,
                         const std::function<void(qint64)>& beforeDecode = {});

// The thumbnail of `source` on a square of side `side` cleared to
// `targetBack`, transparent pixels seen over `sourceBack`, the background of
// the canvas the picture stands on. A null source gives the blank square.
// Safe on any thread.
QImage RenderThumbnail(const ThumbnailSource& source, int side, const QColor& targetBack,
                       const QColor& sourceBack);

// Whether the right edge of the progress bar at `x` pixels stands on other
// pixels than at `before`, so that the bar must be shown again.
bool BarEdgeMoved(float before, float x);

// A file name for a button caption: at most 10 UTF-16 code units, else the
// first 10 followed by "...".
QString ShortenName(const QString& name);

} // namespace vantile
