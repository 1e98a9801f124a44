// Arbitrary bytes through the HEIC and AVIF decoder (libheif: the container,
// the HEVC and AV1 data, thumbnails, transforms, colour), as the viewer and
// thumbnails decode them, here and in a decoder worker.
#include "DecoderFuzz.h"
#include "FuzzSupport.h"

#include "fixture/MadeHeif.h"

using namespace vantile;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::InitOnce(argc, argv);
    QImage picture(24, 16, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgba(x * 10, y * 15, (x * y) & 255, 128 + x * 5));
    QImage thumbnail(12, 8, QImage::Format_RGB32);
    thumbnail.fill(Qt::darkGreen);
    QList<QByteArray> files;
    for (const bool avif : {false, true}) {
        files.append(test::MadeHeif(picture, avif));
        test::HeifMaking making;
        making.avif = avif;
        making.orientation = 5;
        making.thumbnail = thumbnail;
        making.primaries = 12;
        making.lossless = false;
        making.bits = avif ? 12 : 10;
        files.append(test::MadeHeifWith(picture.convertToFormat(QImage::Format_RGB32), making));
    }
    fuzz::WriteSeedsIfEmpty(*argc, *argv, fuzz::DecoderSeeds(files));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::FuzzDecode(data, size); }
