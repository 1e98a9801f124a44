#include "pictures/PictureLoader.h"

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

QImage ReleasedPicture() { return QImage(); }

} // namespace vantile::pictures
