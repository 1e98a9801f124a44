// Arbitrary bytes as an entry of the shared thumbnail cache, in normal/,
// large/ or this version's fail/ folder (the first byte chooses), looked up
// for a fixed picture: never faults, and an entry that is used has pixels no
// larger than its folder allows and a positive natural size. The lookup has
// a decoder worker read the entry through the protocol; with the first
// byte's bit 0x80 the entry is read here instead (pictures::ReadCacheEntry),
// so that a fault of the reader itself shows.
#include "FuzzSupport.h"

#include "pictures/CacheEntry.h"
#include "system/Paths.h"
#include "thumbs/ThumbnailCache.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>

using namespace vantile;

namespace {

// A fixed place and time, so that the seeds' keys match in every run.
const QString Folder = QStringLiteral("/tmp/vantile-fuzz-cache-entry");
const QString Picture = Folder + QStringLiteral("/p.bmp");
const QString Root = Folder + QStringLiteral("/thumbnails");
constexpr qint64 MTime = 1000000000;
constexpr int InProcess = 0x80;

QString EntryFolder(int choice)
{
    switch (choice % 3) {
    case 0:
        return QStringLiteral("normal");
    case 1:
        return QStringLiteral("large");
    default:
        return ThumbnailCache::FailFolderName();
    }
}

QByteArray Entry(const QSize& pixels, bool alpha)
{
    QImage img(pixels, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    img.fill(QColor(20, 200, 40, alpha ? 128 : 255));
    img.setText(QStringLiteral("Thumb::URI"), QString::fromLatin1(ThumbnailCache::FileUri(Picture)));
    img.setText(QStringLiteral("Thumb::MTime"), QString::number(MTime));
    img.setText(QStringLiteral("Thumb::Size"), QString::number(QFileInfo(Picture).size()));
    img.setText(QStringLiteral("Thumb::Image::Width"), QStringLiteral("400"));
    img.setText(QStringLiteral("Thumb::Image::Height"), QStringLiteral("300"));
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    QImageWriter(&buf, "png").write(img);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::InitOnce(argc, argv);
    QDir().mkpath(Folder);
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::red);
    if (!picture.save(Picture, "BMP"))
        std::abort();
    const timespec times[2] = {{MTime, 0}, {MTime, 0}};
    if (::utimensat(AT_FDCWD, QFile::encodeName(Picture).constData(), times, 0) != 0)
        std::abort();
    // The third: a text chunk whose length claims 1.5 GB (libpng allocates
    // what the length says before reading the chunk).
    QByteArray claim = Entry({128, 96}, false);
    claim.insert(33, QByteArray::fromHex("5e17007f") + "tEXtThumb::Note");
    QList<QByteArray> seeds{QByteArray(1, '\0') + Entry({128, 96}, false),
                            QByteArray(1, '\1') + Entry({256, 192}, true),
                            QByteArray(1, '\2') + Entry({1, 1}, true), QByteArray(1, '\0') + claim};
    for (qsizetype i = 0, n = seeds.size(); i < n; ++i)
        seeds.append(QByteArray(1, char(uchar(seeds[i][0]) | InProcess)) + seeds[i].mid(1));
    fuzz::WriteSeedsIfEmpty(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] & InProcess) {
        const int side = (data[0] & 0x7f) % 3 == 1 ? ThumbnailCache::LargeThumbnailSide : CachedThumbnailSide;
        const pictures::CacheEntryRead entry = pictures::ReadCacheEntry(
            QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)), side, true);
        if (!entry.read && (!entry.text.isEmpty() || !entry.pixels.isNull()))
            std::abort();
        if (entry.text.size() > pictures::EntryTexts + 1 ||
            (!entry.pixels.isNull() && (entry.pixels.width() > side || entry.pixels.height() > side)))
            std::abort();
        return 0;
    }
    const QString dir = Root + QLatin1Char('/') + EntryFolder(data[0]);
    QDir().mkpath(dir);
    const QString file =
        dir + QLatin1Char('/') + ThumbnailCache::FileName(ThumbnailCache::FileUri(Picture));
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    }
    const ThumbnailCache cache(Root);
    ThumbnailSource source;
    qint64 asked = 0;
    const ThumbnailCache::Found found =
        cache.find(Picture, system::StatusOfPath(Picture), source, [&](qint64 bytes) { asked = bytes; });
    if (found == ThumbnailCache::Found::Thumbnail) {
        const int side = data[0] % 3 == 1 ? ThumbnailCache::LargeThumbnailSide : CachedThumbnailSide;
        if (source.pixels.isNull() || source.pixels.width() > side || source.pixels.height() > side ||
            source.natural.width() <= 0 || source.natural.height() <= 0 || asked < qint64(size - 1))
            std::abort();
    }
    QFile::remove(file);
    return 0;
}
