/*
 * Decodes one input and aborts when the result breaks a rule. FuzzDecode takes the first byte as
 * the mode, then hands the rest to FuzzBands or decodes it once, in this process or through a
 * worker that reads it from InputFile. A refused picture is a normal return. All worker inputs
 * share that one file, so they must run one at a time.
 */
#include "DecoderFuzz.h"
#include "FuzzSupport.h"

#include "decoding/DecoderClient.h"
#include "pictures/JpegDecoder.h"
#include "pictures/PictureLoader.h"

#include <QFile>

#include <cstdlib>

namespace vantile::fuzz {

namespace {

// The file a worker is handed, rewritten for every input.
QString InputFile()
{
    // Fixed at the first call, so InitOnce must have made the work folder by then.
    static const QString file = WorkFolder() + QStringLiteral("/decoder-input");
    return file;
}

void WriteInput(const QByteArrayView& bytes)
{
    QFile f(InputFile());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes.data(), bytes.size()) != bytes.size())
        std::abort();
}

// Every pixel row of a picture can be read (a mapping of a worker's memfd).
void TouchRows(const QImage& image)
{
    // Volatile keeps the reads from being optimised away; the last byte of each row shows that the
    // mapping reaches its end.
    volatile uint32_t sum = 0;
    for (int y = 0; y < image.height(); ++y)
        sum = sum + uint32_t(image.constScanLine(y)[image.bytesPerLine() - 1]);
}

// The viewer's bands: the first rows, then the rest (here or by a worker).
// Only pictures the bands take come out, whole and as large as their header
// says.
void FuzzBands(const QByteArrayView& bytes, bool worker)
{
    const QByteArray file = bytes.toByteArray();
    constexpr int FirstRows = 40;
    QImage picture;
    if (worker) {
        WriteInput(bytes);
        picture = decoding::DecodeJpegInBands(decoding::Role::Viewer, InputFile(), FirstRows);
        if (picture.isNull())
            return;
        if (picture.height() > FirstRows &&
            (!decoding::HasJpegRowsToCome(picture) ||
             !decoding::DecodeJpegRows(decoding::Role::Viewer, picture, FirstRows, picture.height())))
            return;
    } else {
        QSize size;
        if (!pictures::TakesJpeg(file, &size))
            return;
        picture = pictures::BlackPicture(size);
        // A 24-row picture gives the ranges 0 to 24 and 24 to 24, the second one empty.
        if (picture.isNull() ||
            !pictures::DecodeJpegRows(file, picture, 0, 0, std::min(FirstRows, size.height()), 3) ||
            !pictures::DecodeJpegRows(file, picture, 0, std::min(FirstRows, size.height()), size.height(), 3))
            return;
    }
    if (!pictures::WithinDecoderLimit(picture.size()) || picture.format() != QImage::Format_RGB32)
        std::abort();
    TouchRows(picture);
}

} // namespace

int FuzzDecode(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool worker = data[0] & ThroughWorker;
    // Leaves 0 to 63. The remainder by 4 picks the request: 0 full size, 1 side 74, 2 side 1, 3
    // the mode itself as the side.
    const int mode = data[0] & ~(ThroughWorker | InBands);
    const QByteArrayView bytes(data + 1, qsizetype(size - 1));
    if (data[0] & InBands) {
        FuzzBands(bytes, worker);
        return 0;
    }
    // Stays invalid unless cover is called, which skips the coverage check below.
    QSize need;
    const pictures::CoverFor cover = [&](const QSize& natural) {
        // A thumbnail's rectangle: the longer side fills the square.
        const int side = mode % 4 == 1 ? 74 : mode % 4 == 2 ? 1 : mode;
        // A 400x300 picture with side 7 gives 7x5; side 1 gives 1x0, which QSize still counts as
        // valid. The maximum with 1 prevents division by zero.
        need = natural.width() >= natural.height()
                   ? QSize(side, int(qint64(side) * natural.height() / std::max(1, natural.width())))
                   : QSize(int(qint64(side) * natural.width() / std::max(1, natural.height())), side);
        return need;
    };
    pictures::PictureRead r;
    if (worker) {
        if (bytes.isEmpty())
            return 0; // refused before any worker is asked
        WriteInput(bytes);
        r = mode % 4 == 0 ? decoding::ReadPicture(decoding::Role::Viewer, InputFile())
                          : decoding::ReadPictureCovering(decoding::Role::Thumbnails, InputFile(), cover);
    } else {
        r = mode % 4 == 0 ? pictures::DecodePicture(bytes) : pictures::DecodePicture(bytes, cover);
    }
    // Passes only when exactly one of picture and reason is present.
    if (r.image.isNull() != !r.problem.isEmpty())
        std::abort();
    if (r.image.isNull())
        return 0;
    if (!pictures::WithinDecoderLimit(r.image.size()) || !r.natural.isValid())
        std::abort();
    if (mode % 4 == 0 && r.image.size() != r.natural)
        std::abort();
    // The natural size caps the demand: a 10x10 picture asked to cover 74x74 passes at 10x10.
    if (need.isValid() && (r.image.width() < std::min(need.width(), r.natural.width()) ||
                           r.image.height() < std::min(need.height(), r.natural.height())))
        std::abort();
    if (worker)
        TouchRows(r.image);
    return 0;
}

QList<QByteArray> DecoderSeeds(const QList<QByteArray>& files, bool bands)
{
    QList<QByteArray> seeds;
    for (const QByteArray& f : files) {
        for (char mode : {char(0), char(1), char(2)})
            seeds.append(QByteArray(1, mode) + f);
        for (char mode : {char(0), char(1)})
            seeds.append(QByteArray(1, char(ThroughWorker | mode)) + f);
        // The low bits stay zero because FuzzDecode ignores them for bands.
        if (bands)
            for (char mode : {char(InBands), char(ThroughWorker | InBands)})
                seeds.append(QByteArray(1, mode) + f);
    }
    return seeds;
}

} // namespace vantile::fuzz
