#include "viewer/RestOfPicture.h"

#include "viewer/JpegBands.h"

#include <QMetaObject>
#include <QObject>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vantile {

RestOfPicture::RestOfPicture(QObject* context, const char* arrived)
    : m_context(context), m_arrived(arrived), m_worker([this] { run(); })
{
}

RestOfPicture::~RestOfPicture()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        ++m_generation;
    }
    m_wake.notify_all();
    m_worker.join();
}

void RestOfPicture::start(const QByteArray& file, const QSize& size, int first)
{
    std::optional<Rows> dropped;
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_file = file;
        m_size = size;
        m_first = first;
        m_pending = true;
        dropped = std::move(m_result);
        m_result.reset();
    }
    m_wake.notify_all();
}

void RestOfPicture::cancel()
{
    std::optional<Rows> dropped;
    QByteArray file;
    std::lock_guard lock(m_mutex);
    ++m_generation;
    m_pending = false;
    file = std::move(m_file);
    m_file = QByteArray();
    dropped = std::move(m_result);
    m_result.reset();
}

std::optional<RestOfPicture::Rows> RestOfPicture::take()
{
    std::lock_guard lock(m_mutex);
    std::optional<Rows> result = std::move(m_result);
    m_result.reset();
    return result;
}

bool RestOfPicture::busy() const
{
    std::lock_guard lock(m_mutex);
    return m_pending || m_running || m_result.has_value();
}

void RestOfPicture::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || m_pending; });
        if (m_stop)
            return;
        m_pending = false;
        m_running = true;
        const std::uint64_t generation = m_generation;
        QByteArray file = std::move(m_file);
        m_file = QByteArray();
        const QSize size = m_size;
        const int first = m_first;
        lock.unlock();

        Rows rows;
        rows.first = first;
        rows.rows = QImage(size.width(), size.height() - first, QImage::Format_RGB32);
        rows.ok = !rows.rows.isNull() &&
                  DecodeJpegRows(file, rows.rows, first, first, size.height(), ViewerDecodeThreads());
        file = QByteArray();
#ifdef __GLIBC__
        // The band threads' arenas give their freed memory back to the system.
        malloc_trim(0);
#endif

        lock.lock();
        m_running = false;
        if (generation != m_generation) {
            lock.unlock();
            rows = Rows(); // no longer wanted
            lock.lock();
            continue;
        }
        m_result = std::move(rows);
        lock.unlock();
        // Queued: runs on the context's thread, which takes the rows under the
        // lock. By name, so that the queued call is made inside Qt alone.
        QMetaObject::invokeMethod(m_context, m_arrived, Qt::QueuedConnection);
        lock.lock();
    }
}

} // namespace vantile
