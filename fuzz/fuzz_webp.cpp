// Arbitrary bytes through the WebP decoder (lossy, lossless, alpha,
// animations, the EXIF and ICCP chunks, files cut short, the scaled decode),
// as the viewer and thumbnails decode them, here and in a decoder worker.
#include "DecoderFuzz.h"
#include "FuzzSupport.h"

#include "fixture/MadeWebp.h"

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
    const QByteArray lossless = test::MadeWebp(opaque);
    QList<QByteArray> files{
        lossless,
        test::MadeWebp(alpha),
        test::MadeLossyWebp(opaque),
        test::MadeLossyWebp(alpha),
        test::WithWebpChunks(lossless, test::ExifTiffBlock(6), QColorSpace(QColorSpace::AdobeRgb).iccProfile()),
        test::MadeAnimatedWebp({alpha, opaque}),
        lossless.left(lossless.size() / 2),
    };
    fuzz::WriteSeedsIfEmpty(*argc, *argv, fuzz::DecoderSeeds(files));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::FuzzDecode(data, size); }
