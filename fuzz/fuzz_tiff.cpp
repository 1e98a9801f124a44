// Arbitrary bytes through the TIFF decoder (strips and tiles, every sample
// layout, reduced pages for thumbnails), as the viewer and thumbnails decode
// them, here and in a decoder worker.
#include "DecoderFuzz.h"
#include "FuzzSupport.h"

#include "fixture/MadeTiff.h"

using namespace vantile;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::InitOnce(argc, argv);
    QList<QByteArray> files;
    for (const test::MadeFile& f : test::TiffVariants())
        files.append(f.bytes);
    fuzz::WriteSeedsIfEmpty(*argc, *argv, fuzz::DecoderSeeds(files));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::FuzzDecode(data, size); }
