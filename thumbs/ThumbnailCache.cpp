#include "thumbs/ThumbnailCache.h"

#include "VersionInfo.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QImageWriter>
#include <QMap>
#include <QRandomGenerator>

#include <png.h>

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

// ------------------------------------------------------------ entry files
//
// An entry is read from memory with libpng, in two steps: its header and the
// text chunks before its pixels, and only for an entry that these show valid
// its pixels. Every chunk must lie within the file, and libpng's own limits
// keep a hostile file small: no side beyond the folder's, at most EntryTexts
// text chunks kept, none longer or inflated beyond EntryTextBytes.

constexpr int EntryTexts = 32;
constexpr qint64 EntryTextBytes = qint64(32) << 10;

// The most memory one entry read holds: its bytes, its text, and its pixels
// with one converted copy.
qint64 EntryCost(qint64 bytes, int maxSide)
{
    return bytes + EntryTexts * EntryTextBytes + qint64(maxSide) * maxSide * 8;
}

struct PngInput {
    const uchar* data;
    size_t size;
    size_t at;
};

void pngRead(png_structp png, png_bytep out, size_t n)
{
    auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
    if (n > in->size - in->at)
        png_error(png, "cut short");
    std::memcpy(out, in->data + in->at, n);
    in->at += n;
}

// Errors end the read at the setjmp of the step; nothing is printed.
[[noreturn]] void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// The steps that libpng may leave by its error jump hold nothing that needs
// destroying, so the jump skips no destructor.
bool pngReadHeader(png_structp png, png_infop info, PngInput* in, int maxSide)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, in, pngRead);
    png_set_user_limits(png, png_uint_32(maxSide), png_uint_32(maxSide));
    png_set_chunk_cache_max(png, EntryTexts + 1); // libpng counts one more
    png_set_chunk_malloc_max(png, png_alloc_size_t(EntryTextBytes));
    png_read_info(png, info);
    return true;
}

bool pngReadRgba(png_structp png, png_infop info, png_bytepp rows, size_t rowBytes)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_expand(png); // palette and low depths to 8 bits, tRNS to alpha
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != rowBytes)
        return false;
    png_read_image(png, rows);
    return true;
}

// Whether every chunk of the PNG in `bytes` lies within them, up to IEND, and
// no text chunk is longer than EntryTextBytes. libpng allocates what a
// chunk's length field claims before it reads the chunk, so a 40-byte file
// could ask it for 2 GB.
bool ChunksFit(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n < 8 || png_sig_cmp(p, 0, 8) != 0)
        return false;
    for (qsizetype at = 8; n - at >= 12;) {
        const quint32 length = quint32(p[at]) << 24 | quint32(p[at + 1]) << 16 | quint32(p[at + 2]) << 8 | p[at + 3];
        if (length > quint32(n - at - 12))
            return false;
        const QByteArrayView type(bytes.constData() + at + 4, 4);
        if (type == "IEND")
            return true;
        if ((type == "tEXt" || type == "zTXt" || type == "iTXt") && length > EntryTextBytes)
            return false;
        at += 12 + qsizetype(length);
    }
    return false;
}

class PngReader {
public:
    PngReader() : m_png(png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning))
    {
        if (m_png)
            m_info = png_create_info_struct(m_png);
    }
    ~PngReader()
    {
        if (m_png)
            png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr);
    }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // Reads the header and the text before the pixels of `bytes`, which
    // must outlive the reader.
    bool readHeader(const QByteArray& bytes, int maxSide)
    {
        m_input = PngInput{reinterpret_cast<const uchar*>(bytes.constData()), size_t(bytes.size()), 0};
        return m_png && m_info && ChunksFit(bytes) && pngReadHeader(m_png, m_info, &m_input, maxSide);
    }
    QSize size() const { return QSize(int(png_get_image_width(m_png, m_info)), int(png_get_image_height(m_png, m_info))); }
    // The text chunks, each key's first value (tEXt and zTXt in Latin-1,
    // iTXt in UTF-8; the keys compared here are ASCII).
    QMap<QByteArray, QByteArray> text() const
    {
        QMap<QByteArray, QByteArray> out;
        png_textp texts = nullptr;
        const int n = png_get_text(m_png, m_info, &texts, nullptr);
        for (int i = 0; i < n; ++i) {
            const size_t length = texts[i].compression > 0 ? texts[i].itxt_length : texts[i].text_length;
            const QByteArray key(texts[i].key);
            if (!out.contains(key))
                out.insert(key, QByteArray(texts[i].text ? texts[i].text : "", qsizetype(length)));
        }
        return out;
    }
    // The pixels, once the header is read; null when they cannot be read.
    QImage pixels()
    {
        const QSize s = size();
        const bool alpha = (png_get_color_type(m_png, m_info) & PNG_COLOR_MASK_ALPHA) ||
                           png_get_valid(m_png, m_info, PNG_INFO_tRNS);
        QImage image(s, QImage::Format_RGBA8888);
        if (image.isNull())
            return QImage();
        std::vector<png_bytep> rows(size_t(s.height()));
        for (int y = 0; y < s.height(); ++y)
            rows[size_t(y)] = image.scanLine(y);
        if (!pngReadRgba(m_png, m_info, rows.data(), size_t(s.width()) * 4))
            return QImage();
        return image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }

private:
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    PngInput m_input{nullptr, 0, 0};
};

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
        // No more than the size found at the open, should the file grow.
        const QByteArray bytes = files[i]->read(files[i]->size());
        files[i].reset();
        PngReader png;
        if (!png.readHeader(bytes, places[i].maxSide))
            continue;
        const QMap<QByteArray, QByteArray> text = png.text();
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
        QImage pixels = png.pixels();
        if (pixels.isNull())
            continue;
        source.pixels = std::move(pixels);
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
