// Arbitrary bytes through the BMP decoder (every header version, depth, bit
// fields, run-length), as the viewer and thumbnails decode them, here and
// in a decoder worker.
#include "DecoderFuzz.h"
#include "FuzzSupport.h"

#include "fixture/BadFiles.h"

using namespace vantile;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::InitOnce(argc, argv);
    QList<QByteArray> files;
    for (const QList<test::MadeFile>& list : {test::BmpVariants(), test::RefusedVariants()})
        for (const test::MadeFile& f : list)
            if (f.name.endsWith(QLatin1String(".bmp")))
                files.append(f.bytes);
    fuzz::WriteSeedsIfEmpty(*argc, *argv, fuzz::DecoderSeeds(files));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::FuzzDecode(data, size); }
