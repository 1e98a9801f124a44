// Drawing one thumbnail: a picture file aspect-fitted and centred on a square
// canvas, and the shortened file names that the thumbnail buttons show.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>

namespace vantile {

namespace platform {
class PictureBox;
}

// Where a picture of W x H pixels lands on a square of side S: the longer side
// fills the square, the other is scaled in proportion and rounded down, and
// the picture is centred with the odd pixel of free space going to the bottom
// or right band. A result of zero width or height draws nothing.
QRect ThumbnailRect(float W, float H, float S);

// The decode size asked of the image reader for a picture of `natural` size
// that is drawn as `dest`: the smallest reduction that the JPEG decoder makes
// natively (eighths of the natural size) that still covers the destination.
// An invalid size means a full decode.
QSize ReducedDecodeSize(const QSize& natural, const QSize& dest);

// Draws the picture at `path` on `target` (cleared first), fitted and centred
// on the square whose side is the target's inner width, through `source`,
// which holds the loaded picture during the drawing and an empty picture
// afterwards. A file that cannot be loaded gives a blank square; nothing is
// reported.
void DrawThumbnail(platform::PictureBox& target, platform::PictureBox& source, const QString& path);

// A file name for a button caption: at most 10 UTF-16 code units, else the
// first 10 followed by "...".
QString ShortenName(const QString& name);

} // namespace vantile
