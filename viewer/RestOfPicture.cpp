#include "viewer/RestOfPicture.h"

#include "pictures/JpegDecoder.h"

#include <QMetaObject>
#include <QObject>

#include <system_error>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vantile {

namespace {

std::mutex holdMutex;
std::condition_variable holdChanged;
int holders = 0;

} // namespace

RestOfPicture::HoldForTests::HoldForTests()
{
    std::lock_guard lock(holdMutex);
    ++holders;
}

RestOfPicture::HoldForTests::~HoldForTests()
{
    {
        std::lock_guard lock(holdMutex);
        --holders;
    }
    holdChanged.notify_all();
}

RestOfPicture::RestOfPicture(QObject* context, const char* arrived) : m_context(context), m_arrived(arrived) {}

RestOfPicture::~RestOfPicture()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_wanted = ++m_generation;
    }
    m_wake.notify_all();
    {
        std::lock_guard lock(holdMutex);
    }
    holdChanged.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

bool RestOfPicture::ensureWorker()
{
    if (m_worker.joinable())
        return true;
    if (m_noWorker)
        return false;
    try {
        m_worker = std::thread([this] { run(); });
        return true;
    } catch (const std::system_error&) {
        m_noWorker = true; // the system has no thread to spare: decode on the caller's
        return false;
    }
}

void RestOfPicture::start(const QByteArray& file, const QImage& picture, const QList<RowRange>& rows)
{
    Job dropped;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        m_wanted = generation = ++m_generation;
        dropped = std::move(m_job);
        m_job = Job{file, picture, rows};
        m_pending = true;
        m_result.reset();
    }
    if (ensureWorker()) {
        m_wake.notify_all();
        return;
    }
    // No worker: the rows now, and their end told as the worker would.
    Job job;
    {
        std::lock_guard lock(m_mutex);
        m_pending = false;
        job = std::move(m_job);
        m_job = Job();
    }
    const bool ok = decode(job, generation, false);
    job = Job();
    std::lock_guard lock(m_mutex);
    if (generation == m_generation) {
        m_result = ok;
        QMetaObject::invokeMethod(m_context, m_arrived, Qt::QueuedConnection);
    }
}

void RestOfPicture::cancel()
{
    Job dropped;
    {
        std::lock_guard lock(m_mutex);
        m_wanted = ++m_generation;
        m_pending = false;
        dropped = std::move(m_job);
        m_job = Job();
        m_result.reset();
    }
    {
        std::lock_guard lock(holdMutex); // a worker held for a test sees the cancel
    }
    holdChanged.notify_all();
}

void RestOfPicture::stop()
{
    cancel();
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return !m_running; });
}

std::optional<bool> RestOfPicture::take()
{
    std::lock_guard lock(m_mutex);
    std::optional<bool> result = m_result;
    m_result.reset();
    return result;
}

bool RestOfPicture::busy() const
{
    std::lock_guard lock(m_mutex);
    return m_pending || m_running || m_result.has_value();
}

bool RestOfPicture::decode(Job& job, std::uint64_t generation, bool mayHold)
{
    if (mayHold) {
        std::unique_lock lock(holdMutex);
        holdChanged.wait(lock, [&] { return holders == 0 || m_wanted != generation; });
    }
    const auto unwanted = [this, generation] { return m_wanted.load(std::memory_order_relaxed) != generation; };
    uchar* bits = const_cast<uchar*>(job.picture.constBits()); // written in place, never detached
    bool ok = !job.picture.isNull();
    try {
        for (const RowRange& r : job.rows)
            ok = ok && !unwanted() &&
                 pictures::DecodeJpegRows(job.file, bits, job.picture.bytesPerLine(), job.picture.size(), r.first, r.second,
                                pictures::JpegBandThreads(), unwanted);
    } catch (...) { // no memory for the library's buffers
        ok = false;
    }
    return ok;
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
        Job job = std::move(m_job);
        m_job = Job();
        lock.unlock();

        const bool ok = decode(job, generation, true);
        job = Job(); // the picture and the file let go before the GUI thread hears of the end
#ifdef __GLIBC__
        // The band threads' arenas give their freed memory back to the system.
        malloc_trim(0);
#endif

        lock.lock();
        m_running = false;
        m_idle.notify_all();
        if (generation != m_generation)
            continue; // no longer wanted
        m_result = ok;
        // Queued: runs on the context's thread, which takes the outcome under
        // the lock. By name, so that the queued call is made inside Qt alone.
        QMetaObject::invokeMethod(m_context, m_arrived, Qt::QueuedConnection);
    }
}

} // namespace vantile
