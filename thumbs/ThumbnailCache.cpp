#include "thumbs/ThumbnailCache.h"

#include "VersionInfo.h"
#include "decoding/DecoderClient.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QImageWriter>
#include <QMap>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantile {

using system::PathBytes;

namespace {

QString DefaultRoot()
{
    // The environment's bytes, so that a folder whose name is not UTF-8 works.
    QString base = system::PathFromBytes(qgetenv("XDG_CACHE_HOME"));
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        const QByteArray home = qgetenv("HOME");
        base = (home.isEmpty() ? QDir::homePath() : system::PathFromBytes(home)) + QStringLiteral("/.cache");
    }
    return QDir::cleanPath(base) + QStringLiteral("/thumbnails");
}

// The modification time in whole seconds since the epoch, as the file system
// gives it: no conversion through the local time zone, which is not safe to
// do on several threads at once.
QByteArray MTimeText(const system::FileStatus& status)
{
    if (status.kind == system::PathKind::Missing)
        return QByteArray();
    return QByteArray::number(status.mtimeSeconds);
}

// Makes `path` a folder only its owner can enter, with any missing parents;
// an existing folder is left as it is.
bool MakePrivateFolder(const QString& path)
{
    const QByteArray native = system::PathBytes(path);
    auto isFolder = [&] { return system::KindOfPath(path) == system::PathKind::Folder; };
    if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST)
        return isFolder();
    if (errno != ENOENT)
        return false;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    if (parent == path || !MakePrivateFolder(parent))
        return false;
    return (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST) && isFolder();
}

// Entries are read by a decoder worker (pictures/CacheEntry.h), whose answer
// is checked here as if it were hostile.

// The most memory one entry read holds: its bytes, its text, and its pixels
// with one converted copy.
qint64 EntryCost(qint64 bytes, int maxSide)
{
    return bytes + pictures::EntryTexts * pictures::EntryTextBytes + qint64(maxSide) * maxSide * 8;
}

} // namespace

ThumbnailCache::ThumbnailCache() : m_root(DefaultRoot()) {}

ThumbnailCache::ThumbnailCache(const QString& root) : m_root(QDir::cleanPath(root)) {}

QByteArray ThumbnailCache::FileUri(const QString& absolutePath)
{
    // The path's own bytes, percent-encoded: letters, digits and -._~ stay as
    // they are, and so do the characters that the desktop's own file URIs
    // leave unescaped.
    return QByteArrayLiteral("file://") + PathBytes(QDir::cleanPath(absolutePath)).toPercentEncoding("/!$&'()*+,:=@");
}

QString ThumbnailCache::FileName(const QByteArray& uri)
{
    return QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
           QStringLiteral(".png");
}

QString ThumbnailCache::FailFolderName()
{
    return QStringLiteral("fail/vantile-%1.%2.%3")
        .arg(system::VersionInfo::Major)
        .arg(system::VersionInfo::Minor)
        .arg(system::VersionInfo::Revision);
}

bool ThumbnailCache::Worth(const QSize& natural, int entrySide)
{
    return natural.width() > entrySide || natural.height() > entrySide;
}

ThumbnailCache::Found ThumbnailCache::find(const QString& absolutePath, const system::FileStatus& status,
                                           ThumbnailSource& source,
                                           const std::function<void(qint64)>& beforeRead, int side) const
{
    if (status.kind != system::PathKind::File)
        return Found::None;
    const QByteArray uri = FileUri(absolutePath);
    const QString name = FileName(uri);
    const QByteArray mtime = MTimeText(status);
    const QByteArray size = QByteArray::number(status.size);
    auto matches = [&](const QMap<QByteArray, QByteArray>& text) {
        if (text.value("Thumb::URI") != uri || text.value("Thumb::MTime") != mtime)
            return false;
        // The size is optional; when it is given it must hold too.
        const QByteArray recorded = text.value("Thumb::Size");
        return recorded.isEmpty() || recorded == size;
    };
    struct Place {
        QString folder;
        int maxSide;
        bool thumbnail; // else a failure record
    };
    const std::array<Place, 3> places{{{QStringLiteral("normal"), CachedThumbnailSide, true},
                                       {QStringLiteral("large"), LargeThumbnailSide, true},
                                       {FailFolderName(), CachedThumbnailSide, false}}};
    // Every entry opened first (the entry itself, never through a link), so
    // that the memory asked for covers what is then read.
    std::array<std::unique_ptr<system::PathFile>, 3> files;
    qint64 most = 0;
    for (size_t i = 0; i < places.size(); ++i) {
        if (places[i].thumbnail && places[i].maxSide < CacheEntrySide(side))
            continue; // too small to serve the thumbnail crisply
        auto f = std::make_unique<system::PathFile>(m_root + QLatin1Char('/') + places[i].folder +
                                                          QLatin1Char('/') + name,
                                                      false);
        if (!f->open(QIODevice::ReadOnly))
            continue;
        const qint64 bytes = f->size();
        if (bytes <= 0 || bytes > MaxEntryBytes)
            continue;
        most = std::max(most, EntryCost(bytes, places[i].maxSide));
        files[i] = std::move(f);
    }
    if (most == 0)
        return Found::None;
    if (beforeRead)
        beforeRead(most);
    for (size_t i = 0; i < places.size(); ++i) {
        if (!files[i])
            continue;
        // Read by a worker, no more than the size found at the open, should
        // the file grow; the pixels only of a thumbnail.
        const pictures::CacheEntryRead entry =
            decoding::ReadCacheEntry(decoding::Role::Thumbnails, files[i]->handle(), files[i]->size(),
                                     places[i].maxSide, places[i].thumbnail);
        files[i].reset();
        if (!entry.read)
            continue;
        const QMap<QByteArray, QByteArray>& text = entry.text;
        if (!matches(text))
            continue;
        if (!places[i].thumbnail)
            return Found::Failure;
        // The placement on the square needs the picture's own size.
        bool okW = false, okH = false;
        const int w = text.value("Thumb::Image::Width").toInt(&okW);
        const int h = text.value("Thumb::Image::Height").toInt(&okH);
        if (!okW || !okH || w <= 0 || h <= 0)
            continue;
        if (entry.pixels.isNull())
            continue;
        source.pixels = entry.pixels;
        source.natural = QSize(w, h);
        return Found::Thumbnail;
    }
    return Found::None;
}

bool ThumbnailCache::write(const QString& folder, const QString& name, const QImage& image)
{
    if (!writable())
        return false;
    const QString dir = m_root + QLatin1Char('/') + folder;
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        writer.setCompression(1); // quick to write; the entries are small anyway
        if (!writer.write(image))
            return false;
    }
    bool ok = MakePrivateFolder(dir);
    if (ok) {
        // A temporary file of the owner's only, renamed over the entry when
        // whole, so that no reader ever sees a part of it.
        const QString temp = dir + QStringLiteral("/.%1.vantile-%2-%3.tmp")
                                       .arg(name)
                                       .arg(::getpid())
                                       .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const QByteArray tempNative = system::PathBytes(temp);
        const int fd = ::open(tempNative.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ok = fd >= 0;
        if (ok) {
            const char* p = png.constData();
            qsizetype left = png.size();
            while (ok && left > 0) {
                const ssize_t n = ::write(fd, p, size_t(left));
                if (n < 0 && errno == EINTR)
                    continue;
                ok = n > 0;
                p += n;
                left -= n;
            }
            ok = ::close(fd) == 0 && ok;
            const QByteArray target = system::PathBytes(dir + QLatin1Char('/') + name);
            ok = ok && ::rename(tempNative.constData(), target.constData()) == 0;
            if (!ok)
                ::unlink(tempNative.constData());
        }
    }
    if (!ok)
        m_writeFailed.store(true, std::memory_order_relaxed);
    return ok;
}

void ThumbnailCache::store(const QString& absolutePath, const system::FileStatus& status,
                           const ThumbnailSource& source, int side)
{
    const int entrySide = CacheEntrySide(side);
    if (!writable() || source.pixels.isNull() || !Worth(source.natural, entrySide))
        return;
    // Longest side 128 (or 256), the other in proportion, rounded (at least one pixel).
    const QSize natural = source.natural;
    const int longer = std::max(natural.width(), natural.height());
    auto fitted = [&](int s) { return std::max(1, int((qint64(s) * entrySide + longer / 2) / longer)); };
    const QSize fit(fitted(natural.width()), fitted(natural.height()));
    QImage image = source.pixels.scaled(fit, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const QByteArray uri = FileUri(absolutePath);
    image.setText(QStringLiteral("Thumb::URI"), QString::fromUtf8(uri));
    image.setText(QStringLiteral("Thumb::MTime"), QString::fromLatin1(MTimeText(status)));
    image.setText(QStringLiteral("Thumb::Size"), QString::number(status.size));
    image.setText(QStringLiteral("Thumb::Image::Width"), QString::number(natural.width()));
    image.setText(QStringLiteral("Thumb::Image::Height"), QString::number(natural.height()));
    image.setText(QStringLiteral("Software"), QStringLiteral("Vantile"));
    write(entrySide > CachedThumbnailSide ? QStringLiteral("large") : QStringLiteral("normal"), FileName(uri), image);
}

void ThumbnailCache::storeFailure(const QString& absolutePath, const system::FileStatus& status)
{
    if (!writable())
        return;
    QImage mark(1, 1, QImage::Format_ARGB32);
    mark.fill(Qt::transparent);
    const QByteArray uri = FileUri(absolutePath);
    mark.setText(QStringLiteral("Thumb::URI"), QString::fromUtf8(uri));
    mark.setText(QStringLiteral("Thumb::MTime"), QString::fromLatin1(MTimeText(status)));
    mark.setText(QStringLiteral("Thumb::Size"), QString::number(status.size));
    mark.setText(QStringLiteral("Software"), QStringLiteral("Vantile"));
    write(FailFolderName(), FileName(uri), mark);
}

} // namespace vantile
