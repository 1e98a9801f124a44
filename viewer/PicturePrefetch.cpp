#include "viewer/PicturePrefetch.h"

#include "system/Error.h"
#include "system/Paths.h"
#include "pictures/PictureLoader.h"
#include "viewer/JpegBands.h"

#include <QImageReader>

#include <new>
#include <system_error>

#include <sys/stat.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vantile {

namespace {

PreparedPicture decodeForViewer(const QString& path, int firstRows, decoding::Role role);

} // namespace

PreparedPicture DecodeForViewer(const QString& path, int firstRows, decoding::Role role)
{
    try {
        return decodeForViewer(path, firstRows, role);
    } catch (const std::bad_alloc&) {
        return {QImage(),
                QStringLiteral("%1 を読み込めません: 画像が大きすぎます (メモリが足りません)。")
                    .arg(system::DisplayPath(path)),
                QByteArray(), -1};
    }
}

namespace {

PreparedPicture decodeForViewer(const QString& path, int firstRows, decoding::Role role)
{
    // A large JPEG in bands on several threads (perhaps only its first rows);
    // whatever the bands do not take, the usual way, which also gives every
    // failure its reason. Opened by the name's exact bytes, never waiting on
    // a FIFO or device.
    system::PathFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.size() <= qint64(pictures::DecoderLimitMB) * 1024 * 1024 &&
        file.peek(2) == QByteArray("\xff\xd8", 2)) {
        const QByteArray bytes = file.readAll();
        QSize size;
        if (TakesJpeg(bytes, &size)) {
            if (firstRows > 0 && firstRows < size.height()) {
                QImage top = BlackPicture(size);
                if (!top.isNull() && DecodeJpegRows(bytes, top, 0, 0, firstRows, ViewerDecodeThreads()))
                    return {top, QString(), bytes, firstRows};
            } else {
                const QImage whole = DecodeJpegInBands(bytes, ViewerDecodeThreads());
                if (!whole.isNull())
                    return {whole, QString(), QByteArray(), -1};
            }
        }
    }
    file.close();
    try {
        return {decoding::LoadPicture(role, path), QString(), QByteArray(), -1};
    } catch (const system::Error& e) {
        return {QImage(), e.description(), QByteArray(), -1};
    }
}

// Whether the picture may be decoded ahead: its header claims no more than
// the prefetch limit. Asking Qt's GIF reader even for the size decodes the
// first frame, so a GIF waits until the viewer reaches it.
bool MayPrepare(const QString& path)
{
    system::PathFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true; // the decode gives the reason, reported when reached
    if (file.peek(4).startsWith("GIF8"))
        return false;
    QImageReader reader(&file);
    if (reader.format() == "gif")
        return false;
    const QSize size = reader.size();
    if (!size.isValid())
        return true; // the decode finds the problem and reports it when reached
    return qint64(size.width()) * size.height() * 4 <= qint64(PrefetchLimitMB) * 1024 * 1024;
}

} // namespace

PicturePrefetch::PicturePrefetch() = default;

PicturePrefetch::~PicturePrefetch()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        ++m_generation;
    }
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

PicturePrefetch::FileStamp PicturePrefetch::stampOf(const QString& path)
{
    FileStamp s;
    const system::FileStatus st = system::StatusOfPath(path);
    if (st.kind == system::PathKind::Missing)
        return s;
    s.inode = st.inode;
    s.size = std::uint64_t(st.size);
    s.mtimeNs = st.mtimeNs;
    s.ctimeNs = st.ctimeNs;
    s.valid = true;
    return s;
}

void PicturePrefetch::prepare(const QString& path)
{
    // The worker starts at the first picture prepared; when the system has
    // no thread to spare, nothing is prepared and the viewer decodes each
    // picture when it reaches it.
    if (!m_worker.joinable()) {
        if (m_noWorker)
            return;
        try {
            m_worker = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            m_noWorker = true;
            return;
        }
    }
    PreparedPicture dropped;
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_path = path;
        m_pending = true;
        m_ready = false;
        m_skipped = false;
        dropped = std::move(m_result);
        m_result = PreparedPicture();
    }
    m_wake.notify_all();
    // `dropped` lets go of the old picture here, outside the lock.
}

void PicturePrefetch::clear()
{
    PreparedPicture dropped;
    std::lock_guard lock(m_mutex);
    ++m_generation;
    m_path.clear();
    m_pending = false;
    m_ready = false;
    m_skipped = false;
    dropped = std::move(m_result);
    m_result = PreparedPicture();
}

std::optional<PreparedPicture> PicturePrefetch::take(const QString& path)
{
    PreparedPicture result;
    bool skipped = false;
    FileStamp stamp;
    {
        std::unique_lock lock(m_mutex);
        if (m_path.isEmpty() || m_path != path) {
            lock.unlock();
            clear();
            return std::nullopt;
        }
        m_done.wait(lock, [&] { return m_ready; });
        result = std::move(m_result);
        m_result = PreparedPicture();
        skipped = m_skipped;
        stamp = m_stamp;
        ++m_generation;
        m_path.clear();
        m_ready = false;
    }
    // A file replaced or deleted since its decode began is read again now.
    if (skipped || !stamp.valid || stampOf(path) != stamp)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    ++m_counts.handedOver;
    return result;
}

QString PicturePrefetch::preparedPath() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

bool PicturePrefetch::ready() const
{
    std::lock_guard lock(m_mutex);
    return m_ready;
}

PicturePrefetch::Counts PicturePrefetch::counts() const
{
    std::lock_guard lock(m_mutex);
    return m_counts;
}

bool PicturePrefetch::busy() const
{
    std::lock_guard lock(m_mutex);
    return m_busy || m_pending;
}

void PicturePrefetch::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || m_pending; });
        if (m_stop)
            return;
        m_pending = false;
        m_busy = true;
        const std::uint64_t generation = m_generation;
        const QString path = m_path;
        lock.unlock();

        // The stamp first: a change during the decode shows as a change.
        const FileStamp stamp = stampOf(path);
        PreparedPicture result;
        bool skipped = true;
        try {
            skipped = !MayPrepare(path);
            if (!skipped)
                result = DecodeForViewer(path, -1, decoding::Role::Prepared);
        } catch (...) {
            skipped = true; // decoded again when reached, failing there as it would
        }

#ifdef __GLIBC__
        // The band threads' arenas give their freed memory back to the system.
        malloc_trim(0);
#endif
        lock.lock();
        m_busy = false;
        ++(skipped ? m_counts.declined : m_counts.decoded);
        if (generation == m_generation) {
            m_result = std::move(result);
            m_skipped = skipped;
            m_stamp = stamp;
            m_ready = true;
        } else {
            // No longer wanted: let go of it outside the lock.
            lock.unlock();
            result = PreparedPicture();
            lock.lock();
        }
        m_done.notify_all();
    }
}

} // namespace vantile
