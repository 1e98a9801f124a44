// Arbitrary bytes through the JPEG XL decoder (lossless and lossy, alpha,
// 16-bit samples, grey, orientations, ICC profiles, files cut short, the
// progressive DC of thumbnails), as the viewer and thumbnails decode them,
// here and in a decoder worker.
#include "DecoderFuzz.h"
#include "FuzzSupport.h"

#include "fixture/MadeJxl.h"

#include <QColorSpace>

using namespace vantile;

namespace {

QImage seedPicture(int width, int height, bool alpha)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 9, y * 13, (x + y) * 5, alpha ? x * 255 / width : 255));
    return image;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::InitOnce(argc, argv);
    const QImage opaque = seedPicture(24, 16, false), alpha = seedPicture(24, 16, true);
    test::JxlMaking lossy;
    lossy.lossless = false;
    test::JxlMaking sixteen;
    sixteen.sixteenBits = true;
    test::JxlMaking grey;
    grey.grey = true;
    test::JxlMaking turned;
    turned.orientation = 6;
    turned.icc = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    const QByteArray lossless = test::MadeJxl(opaque);
    const QList<QByteArray> files{
        lossless,
        test::MadeJxl(alpha),
        test::MadeJxl(alpha, lossy),
        test::MadeJxl(alpha, sixteen),
        test::MadeJxl(opaque, grey),
        test::MadeJxl(opaque, turned),
        lossless.left(lossless.size() / 2),
    };
    fuzz::WriteSeedsIfEmpty(*argc, *argv, fuzz::DecoderSeeds(files));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::FuzzDecode(data, size); }
