// Arbitrary bytes through the JPEG decoder (recovery of damaged files,
// progressive scans, reduced decodes, orientation, colour profiles, the
// viewer's bands), as the viewer and thumbnails decode them, here and in a
// decoder worker.
#include "DecoderFuzz.h"
#include "FuzzSupport.h"

#include "fixture/BadFiles.h"

#include <QColorSpace>

using namespace vantile;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::InitOnce(argc, argv);
    const QImage src = test::VariantSource(40, 24);
    const QByteArray plain = test::MakeJpeg(src), progressive = test::MakeJpeg(src, true);
    QList<QByteArray> files = {plain, progressive, test::WithExifOrientation(plain, 6),
                               test::WithExifOrientation(progressive, 7, true),
                               test::WithIccProfile(plain, QColorSpace(QColorSpace::AdobeRgb).iccProfile())};
    for (const test::MadeFile& f : test::DamagedJpegs())
        files.append(f.bytes);
    // Large enough for the bands.
    files.append(test::MakeJpeg(test::VariantSource(2000, 1000)));
    fuzz::WriteSeedsIfEmpty(*argc, *argv, fuzz::DecoderSeeds(files, true));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::FuzzDecode(data, size); }
