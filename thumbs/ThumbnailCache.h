// The thumbnail cache shared with other desktop programs: PNG files under
// $XDG_CACHE_HOME/thumbnails/normal (longest side 128) and large (256), each
// named by the MD5 of the picture's file URI and carrying that URI, the
// picture's modification time and size, and its size in pixels. Pictures
// that cannot be read are recorded under fail/vantile-<version>/ so that they
// are not tried again while unchanged.
#pragma once

#include "system/Paths.h"
#include "thumbs/Thumbnails.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>

namespace vantile {

class ThumbnailCache {
public:
    // The cache of the current environment: $XDG_CACHE_HOME/thumbnails, or
    // ~/.cache/thumbnails when that is unset or not an absolute path.
    ThumbnailCache();
    // A cache in the folder `root` (the thumbnails folder itself).
    explicit ThumbnailCache(const QString& root);

    const QString& root() const { return m_root; }

    // The file URI of a local path, percent-encoded as the desktop does.
    static QByteArray FileUri(const QString& absolutePath);
    // The cache file name for a URI: its MD5 in lower-case hex, then ".png".
    static QString FileName(const QByteArray& uri);

    // The largest entry file read; a larger one is another program's
    // mistake or an attack, and is ignored.
    static constexpr qint64 MaxEntryBytes = qint64(4) << 20;
    // The longest side of an entry in normal/ (and fail/) and in large/.
    static constexpr int LargeThumbnailSide = 256;

    enum class Found { None, Thumbnail, Failure };
    // Looks the picture up: a valid thumbnail (URI and modification time of
    // the picture, its size in pixels given) in normal/ or large/, made by
    // any program, into `source` (the cached pixels standing for the
    // picture's natural size); else a failure recorded by this version for
    // the unchanged file. The cache is foreign data: an entry is read only
    // when it is a regular file itself (no link, FIFO or device) of at most
    // MaxEntryBytes, and its pixels are decoded only after its header and
    // text have shown it valid and no larger than its folder allows. A stale,
    // oversized, partial or corrupt entry counts as none. `beforeRead`, when
    // given, is called once before any entry is read, with the most memory
    // the reads will hold at once.
    // Entries smaller than a thumbnail of side `side` needs (normal/ for a
    // side above 128 device pixels, on a scaled screen) are passed over.
    Found find(const QString& absolutePath, const system::FileStatus& status, ThumbnailSource& source,
               const std::function<void(qint64)>& beforeRead = {}, int side = CachedThumbnailSide) const;

    // Whether a thumbnail of a picture of this natural size is worth keeping
    // as an entry of longest side `entrySide`: one no larger than the entry
    // is as quick to decode itself.
    static bool Worth(const QSize& natural, int entrySide = CachedThumbnailSide);

    // Writes the thumbnail of the picture loaded as `source` into normal/
    // (for a thumbnail side of up to 128 device pixels, else into large/),
    // replacing what was there, through a temporary file renamed over it.
    // Once a write fails the cache takes no more writes: the run goes on
    // uncached, silently.
    void store(const QString& absolutePath, const system::FileStatus& status, const ThumbnailSource& source,
               int side = CachedThumbnailSide);
    // Records that the picture cannot be read.
    void storeFailure(const QString& absolutePath, const system::FileStatus& status);

    bool writable() const { return !m_writeFailed.load(std::memory_order_relaxed); }

    // The folder for this version's failure records.
    static QString FailFolderName();

private:
    bool write(const QString& folder, const QString& name, const QImage& image);
    QString m_root;
    std::atomic<bool> m_writeFailed{false};
};

} // namespace vantile
