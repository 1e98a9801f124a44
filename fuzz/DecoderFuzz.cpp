#include "DecoderFuzz.h"

#include "pictures/PictureLoader.h"

#include <cstdlib>

namespace vantile::fuzz {

int FuzzDecode(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int mode = data[0];
    const QByteArrayView bytes(data + 1, qsizetype(size - 1));
    QSize need;
    pictures::PictureRead r;
    if (mode % 4 == 0) {
        r = pictures::DecodePicture(bytes);
    } else {
        const int side = mode % 4 == 1 ? 74 : mode % 4 == 2 ? 1 : mode;
        r = pictures::DecodePicture(bytes, [&](const QSize& natural) {
            // A thumbnail's rectangle: the longer side fills the square.
            need = natural.width() >= natural.height()
                       ? QSize(side, int(qint64(side) * natural.height() / std::max(1, natural.width())))
                       : QSize(int(qint64(side) * natural.width() / std::max(1, natural.height())), side);
            return need;
        });
    }
    if (r.image.isNull() != !r.problem.isEmpty())
        std::abort();
    if (r.image.isNull())
        return 0;
    if (!pictures::WithinDecoderLimit(r.image.size()) || !r.natural.isValid())
        std::abort();
    if (mode % 4 == 0 && r.image.size() != r.natural)
        std::abort();
    if (need.isValid() && (r.image.width() < std::min(need.width(), r.natural.width()) ||
                           r.image.height() < std::min(need.height(), r.natural.height())))
        std::abort();
    return 0;
}

QList<QByteArray> DecoderSeeds(const QList<QByteArray>& files)
{
    QList<QByteArray> seeds;
    for (const QByteArray& f : files)
        for (char mode : {char(0), char(1), char(2)})
            seeds.append(QByteArray(1, mode) + f);
    return seeds;
}

} // namespace vantile::fuzz
