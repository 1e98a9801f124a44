// Arbitrary bytes through the icon and cursor decoder (bitmap entries with
// AND masks, PNG entries), as the viewer and thumbnails decode them, here
// and in a decoder worker.
#include "DecoderFuzz.h"
#include "FuzzSupport.h"

#include "fixture/BadFiles.h"

using namespace vantile;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::InitOnce(argc, argv);
    QList<QByteArray> files;
    for (const test::MadeFile& f : test::IconVariants())
        files.append(f.bytes);
    files.append(test::ValidPictureBytes(QStringLiteral("ico"), 16, 16));
    fuzz::WriteSeedsIfEmpty(*argc, *argv, fuzz::DecoderSeeds(files));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::FuzzDecode(data, size); }
