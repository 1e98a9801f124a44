// The thumbnail cache shared with other desktop programs: PNG files under
// $XDG_CACHE_HOME/thumbnails/normal (longest side 128) and large (256), each
// named by the MD5 of the picture's file URI and carrying that URI, the
// picture's modification time and size, and its size in pixels. Pictures
// that cannot be read are recorded under fail/vantile-<version>/ so that they
// are not tried again while unchanged.
#pragma once

#include "thumbs/Thumbnails.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>

class QFileInfo;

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

    enum class Found { None, Thumbnail, Failure };
    // Looks the picture up: a valid thumbnail (URI and modification time of
    // the picture, its size in pixels given) in normal/ or large/, made by
    // any program, into `source` (the cached pixels standing for the
    // picture's natural size); else a failure recorded by this version for
    // the unchanged file. A stale, partial or corrupt entry counts as none.
    Found find(const QString& absolutePath, const QFileInfo& info, ThumbnailSource& source) const;

    // Whether a thumbnail of a picture of this natural size is worth keeping:
    // one no larger than the cached thumbnail is as quick to decode itself.
    static bool Worth(const QSize& natural);

    // Writes the thumbnail of the picture loaded as `source` into normal/,
    // replacing what was there, through a temporary file renamed over it.
    // Once a write fails the cache takes no more writes: the run goes on
    // uncached, silently.
    void store(const QString& absolutePath, const QFileInfo& info, const ThumbnailSource& source);
    // Records that the picture cannot be read.
    void storeFailure(const QString& absolutePath, const QFileInfo& info);

    bool writable() const { return !m_writeFailed.load(std::memory_order_relaxed); }

    // The folder for this version's failure records.
    static QString FailFolderName();

private:
    bool write(const QString& folder, const QString& name, const QImage& image);
    QString m_root;
    std::atomic<bool> m_writeFailed{false};
};

} // namespace vantile
