// Arbitrary bytes through the PNG decoder (every colour type and depth,
// interlacing, transparency, colour chunks, eXIf, damaged and cut data), as
// the viewer and thumbnails decode them, here and in a decoder worker.
#include "DecoderFuzz.h"
#include "FuzzSupport.h"

#include "fixture/MadePng.h"

#include <QColorSpace>

using namespace vantile;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::InitOnce(argc, argv);
    QList<QByteArray> files = test::PngSeeds();
    const QByteArray icc = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    files.append(test::MakePng(test::PngLayout(6, 8).withProfile(icc), 9, 7));
    const QByteArray plain = test::MakePng(test::PngLayout(2, 8, true), 20, 12);
    files.append(plain.left(plain.size() * 3 / 4)); // cut in the data
    fuzz::WriteSeedsIfEmpty(*argc, *argv, fuzz::DecoderSeeds(files));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::FuzzDecode(data, size); }
