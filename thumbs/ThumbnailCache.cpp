#include "thumbs/ThumbnailCache.h"

#include "VersionInfo.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantile {

namespace {

QString DefaultRoot()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return QDir::cleanPath(base) + QStringLiteral("/thumbnails");
}

// The modification time in whole seconds since the epoch, read from the file
// itself: no conversion through the local time zone, which is not safe to
// do on several threads at once.
QByteArray MTimeText(const QFileInfo& info)
{
    struct stat st;
    if (::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) != 0)
        return QByteArray();
    return QByteArray::number(qint64(st.st_mtime));
}

// Makes `path` a folder only its owner can enter, with any missing parents;
// an existing folder is left as it is.
bool MakePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST)
        return QFileInfo(path).isDir();
    if (errno != ENOENT)
        return false;
    const QString parent = QFileInfo(path).path();
    if (parent == path || !MakePrivateFolder(parent))
        return false;
    return (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST) && QFileInfo(path).isDir();
}

// A cached entry read in full; null when it is not a readable PNG.
QImage ReadEntry(const QString& file)
{
    QImageReader reader(file, "png");
    reader.setDecideFormatFromContent(false);
    return reader.read();
}

} // namespace

ThumbnailCache::ThumbnailCache() : m_root(DefaultRoot()) {}

ThumbnailCache::ThumbnailCache(const QString& root) : m_root(QDir::cleanPath(root)) {}

QByteArray ThumbnailCache::FileUri(const QString& absolutePath)
{
    // Letters, digits and -._~ stay as they are, and so do the characters
    // that the desktop's own file URIs leave unescaped.
    return QByteArrayLiteral("file://") + QUrl::toPercentEncoding(QDir::cleanPath(absolutePath), "/!$&'()*+,:=@");
}

QString ThumbnailCache::FileName(const QByteArray& uri)
{
    return QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
           QStringLiteral(".png");
}

QString ThumbnailCache::FailFolderName()
{
    return QStringLiteral("fail/vantile-%1.%2.%3")
        .arg(platform::VersionInfo::Major)
        .arg(platform::VersionInfo::Minor)
        .arg(platform::VersionInfo::Revision);
}

bool ThumbnailCache::Worth(const QSize& natural)
{
    return natural.width() > CachedThumbnailSide || natural.height() > CachedThumbnailSide;
}

ThumbnailCache::Found ThumbnailCache::find(const QString& absolutePath, const QFileInfo& info,
                                           ThumbnailSource& source) const
{
    const QByteArray uri = FileUri(absolutePath);
    const QString name = FileName(uri);
    const QByteArray mtime = MTimeText(info);
    if (mtime.isEmpty())
        return Found::None;
    const QByteArray size = QByteArray::number(info.size());
    auto matches = [&](const QImage& entry) {
        if (entry.isNull() || entry.text(QStringLiteral("Thumb::URI")).toUtf8() != uri ||
            entry.text(QStringLiteral("Thumb::MTime")).toLatin1() != mtime)
            return false;
        // The size is optional; when it is given it must hold too.
        const QString recordedSize = entry.text(QStringLiteral("Thumb::Size"));
        return recordedSize.isEmpty() || recordedSize.toLatin1() == size;
    };
    for (const char* folder : {"normal", "large"}) {
        const QString file = m_root + QLatin1Char('/') + QLatin1String(folder) + QLatin1Char('/') + name;
        if (!QFile::exists(file))
            continue;
        const QImage entry = ReadEntry(file);
        if (!matches(entry))
            continue;
        // The placement on the square needs the picture's own size.
        bool okW = false, okH = false;
        const int w = entry.text(QStringLiteral("Thumb::Image::Width")).toInt(&okW);
        const int h = entry.text(QStringLiteral("Thumb::Image::Height")).toInt(&okH);
        if (!okW || !okH || w <= 0 || h <= 0)
            continue;
        source.pixels = entry;
        source.natural = QSize(w, h);
        return Found::Thumbnail;
    }
    const QString failure = m_root + QLatin1Char('/') + FailFolderName() + QLatin1Char('/') + name;
    if (QFile::exists(failure) && matches(ReadEntry(failure)))
        return Found::Failure;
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
        const QByteArray tempNative = QFile::encodeName(temp);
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
            const QByteArray target = QFile::encodeName(dir + QLatin1Char('/') + name);
            ok = ok && ::rename(tempNative.constData(), target.constData()) == 0;
            if (!ok)
                ::unlink(tempNative.constData());
        }
    }
    if (!ok)
        m_writeFailed.store(true, std::memory_order_relaxed);
    return ok;
}

void ThumbnailCache::store(const QString& absolutePath, const QFileInfo& info, const ThumbnailSource& source)
{
    if (!writable() || source.pixels.isNull() || !Worth(source.natural))
        return;
    // Longest side 128, the other in proportion, rounded (at least one pixel).
    const QSize natural = source.natural;
    const int longer = std::max(natural.width(), natural.height());
    auto side = [&](int s) { return std::max(1, int((qint64(s) * CachedThumbnailSide + longer / 2) / longer)); };
    const QSize fit(side(natural.width()), side(natural.height()));
    QImage image = source.pixels.scaled(fit, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const QByteArray uri = FileUri(absolutePath);
    image.setText(QStringLiteral("Thumb::URI"), QString::fromUtf8(uri));
    image.setText(QStringLiteral("Thumb::MTime"), QString::fromLatin1(MTimeText(info)));
    image.setText(QStringLiteral("Thumb::Size"), QString::number(info.size()));
    image.setText(QStringLiteral("Thumb::Image::Width"), QString::number(natural.width()));
    image.setText(QStringLiteral("Thumb::Image::Height"), QString::number(natural.height()));
    image.setText(QStringLiteral("Software"), QStringLiteral("Vantile"));
    write(QStringLiteral("normal"), FileName(uri), image);
}

void ThumbnailCache::storeFailure(const QString& absolutePath, const QFileInfo& info)
{
    if (!writable())
        return;
    QImage mark(1, 1, QImage::Format_ARGB32);
    mark.fill(Qt::transparent);
    const QByteArray uri = FileUri(absolutePath);
    mark.setText(QStringLiteral("Thumb::URI"), QString::fromUtf8(uri));
    mark.setText(QStringLiteral("Thumb::MTime"), QString::fromLatin1(MTimeText(info)));
    mark.setText(QStringLiteral("Thumb::Size"), QString::number(info.size()));
    mark.setText(QStringLiteral("Software"), QStringLiteral("Vantile"));
    write(FailFolderName(), FileName(uri), mark);
}

} // namespace vantile
