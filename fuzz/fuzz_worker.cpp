// Arbitrary bytes through a decoder worker, as the viewer and the thumbnail
// run have them decoded: the file handed over, the questions answered, the
// sealed pixels checked and mapped. Every decoder is reached (the contents
// choose it); a worker that ends on some input is a message here, so a crash
// found is the window process's own. Seeds: every made picture file.
#include "FuzzSupport.h"

#include "decoding/DecoderClient.h"
#include "fixture/BadFiles.h"

#include <QFile>

#include <cstdlib>

using namespace vantile;

namespace {

QString g_file;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::InitOnce(argc, argv);
    g_file = fuzz::WorkFolder() + QStringLiteral("/worker-input");
    QList<QByteArray> files;
    for (const QList<test::MadeFile>& list : {test::BmpVariants(), test::GifVariants(), test::IconVariants(),
                                              test::DamagedJpegs(), test::RefusedVariants()})
        for (const test::MadeFile& f : list)
            files.append(QByteArray(1, '\0') + f.bytes);
    files.append(QByteArray(1, '\1') + test::MakeJpeg(test::VariantSource(64, 48)));
    fuzz::WriteSeedsIfEmpty(*argc, *argv, files);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first byte chooses a whole decode or one covering a thumbnail.
    const bool covering = data[0] & 1;
    {
        QFile f(g_file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            f.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1)) != qint64(size - 1))
            std::abort();
    }
    QSize need;
    const pictures::PictureRead r =
        covering ? decoding::ReadPictureCovering(decoding::Role::Thumbnails, g_file,
                                                 [&](const QSize&) { return need = QSize(74, 49); })
                 : decoding::ReadPicture(decoding::Role::Viewer, g_file);
    if (r.image.isNull() == r.problem.isEmpty())
        std::abort();
    if (r.image.isNull())
        return 0;
    if (!pictures::WithinDecoderLimit(r.image.size()) || r.natural.isEmpty() ||
        r.image.width() > r.natural.width() || r.image.height() > r.natural.height())
        std::abort();
    if (!covering && r.image.size() != r.natural)
        std::abort();
    // Every pixel of the mapping can be read.
    volatile uint32_t sum = 0;
    for (int y = 0; y < r.image.height(); ++y)
        sum = sum + uint32_t(r.image.constScanLine(y)[r.image.bytesPerLine() - 1]);
    return 0;
}
