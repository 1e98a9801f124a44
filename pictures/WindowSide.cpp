#include "pictures/PictureLoader.h"

#include <algorithm>
#include <cmath>

// What the window process takes from the loader's interface, apart from the
// decoders: linking this pulls in no codec library.
namespace vantile::pictures {

QSizeF FitInSquare(float W, float H, float S)
{
    if (W > H)
        return QSizeF(S, std::floor(H / W * S));
    return QSizeF(H != 0 ? std::floor(W / H * S) : 0.0f, S);
}

QSize CoverOfSquares(const QSize& natural, int side, int otherSide)
{
    const float W = float(natural.width()), H = float(natural.height());
    const QSizeF a = FitInSquare(W, H, float(side));
    const QSizeF b = FitInSquare(W, H, float(std::max(otherSide, 1)));
    return QSize(int(a.width()), int(a.height())).expandedTo(QSize(int(b.width()), int(b.height())));
}

QImage ReleasedPicture() { return QImage(); }

} // namespace vantile::pictures
