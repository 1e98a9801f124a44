#include "thumbs/Thumbnails.h"

#include "platform/PictureBox.h"
#include "platform/Paths.h"
#include "platform/PictureLoader.h"
#include "platform/StretchBlt.h"

#include <QImageReader>

#include <cmath>

namespace vantile {

QRect ThumbnailRect(float W, float H, float S)
{
    // Single precision throughout, as the canvases measure; the scaled side
    // is the quotient times the side, rounded down, never to nearest.
    float w = 0, h = 0;
    int x = 0, y = 0;
    if (W > H) {
        w = S;
        h = std::floor(H / W * S);
        y = int(std::lrint(S - h)) / 2;
    } else {
        if (H != 0) // a picture without pixels keeps a width of 0
            w = std::floor(W / H * S);
        h = S;
        x = int(std::lrint(S - w)) / 2;
    }
    return QRect(x, y, int(w), int(h));
}

QSize ReducedDecodeSize(const QSize& natural, const QSize& dest)
{
    // The reader picks the eighth from the requested size; asking for the
    // eighth rounded down makes it pick exactly that one.
    const int needW = std::max(1, dest.width()), needH = std::max(1, dest.height());
    for (int m = 1; m < 8; ++m) {
        const qint64 w = qint64(natural.width()) * m / 8, h = qint64(natural.height()) * m / 8;
        if (w >= needW && h >= needH)
            return QSize(int(w), int(h));
    }
    return QSize();
}

namespace {

// Loads the picture into `source` for drawing as a thumbnail of side `side`;
// false when the file gives no picture.
bool LoadForThumbnail(platform::PictureBox& source, const QString& path, float side)
{
    if (path.isEmpty())
        return false;
    platform::InitPictureLoader();
    // Opened by the name's exact bytes (the reader still sees its suffix).
    platform::PathFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&file);
    if (!platform::PictureSizeProblem(reader, path).isEmpty())
        return false;
    QSize natural = reader.size();
    bool reduced = false;
    if (natural.width() > 0 && natural.height() > 0 && reader.format() == "jpeg") {
        // JPEG decodes at a fraction of its size for a fraction of the work.
        const QRect r = ThumbnailRect(float(natural.width()), float(natural.height()), side);
        const QSize request = ReducedDecodeSize(natural, r.size());
        if (request.isValid()) {
            reader.setScaledSize(request);
            reduced = true;
        }
    }
    const QImage picture = reader.read();
    if (picture.isNull())
        return false;
    if (!reduced)
        natural = picture.size();
    source.setPicture(picture, natural);
    return true;
}

} // namespace

void DrawThumbnail(platform::PictureBox& target, platform::PictureBox& source, const QString& path)
{
    target.cls();
    const float S = float(target.scaleWidth());
    if (LoadForThumbnail(source, path, S)) {
        const float W = float(source.scaleWidth());
        const float H = float(source.scaleHeight());
        const QRect r = ThumbnailRect(W, H, S);
        platform::StretchBlt(target.hdc(), r.x(), r.y(), r.width(), r.height(), source.hdc(), 0, 0,
                             int(std::lrint(W)), int(std::lrint(H)));
    }
    // A file that gives no picture leaves the cleared square: a blank thumbnail.
    target.refresh();
    source.setPicture(QImage());
}

QString ShortenName(const QString& name)
{
    if (name.size() <= 10)
        return name;
    return name.left(10) + QStringLiteral("...");
}

} // namespace vantile
