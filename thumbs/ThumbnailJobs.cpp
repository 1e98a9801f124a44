#include "thumbs/ThumbnailJobs.h"

#include "decoding/DecoderClient.h"
#include "decoding/Protocol.h"
#include "thumbs/ImageList.h"
#include "thumbs/Thumbnails.h"
#include "system/Load.h"
#include "system/Memory.h"
#include "system/Paths.h"
#include "pictures/PictureLoader.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <algorithm>
#include <utility>

#include <pthread.h>
#include <sched.h>

namespace vantile {

int ThumbnailJobs::AvailableCores()
{
    return system::UsableCores();
}

qint64 ThumbnailJobs::DecodeBudgetFor(std::optional<qint64> available)
{
    if (!available)
        return LeastDecodeBudget;
    return std::clamp(*available / 4, LeastDecodeBudget, MostDecodeBudget);
}

ThumbnailJobs::ThumbnailJobs(QStringList paths, int side, const QColor& targetBack, const QColor& sourceBack,
                             std::unique_ptr<ThumbnailCache> cache, int workers)
    : m_paths(std::move(paths)), m_side(side), m_targetBack(targetBack), m_sourceBack(sourceBack),
      m_cache(std::move(cache)),
      m_gui(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()
                ? QAbstractEventDispatcher::instance()
                : nullptr)
{
    if (m_paths.isEmpty())
        return;
    m_budget = DecodeBudgetFor(system::AvailableMemory());
    if (workers <= 0)
        workers = std::min(AvailableCores(), 32);
    workers = std::min<qsizetype>(workers, m_paths.size());
    // Two batches a worker ahead (two pictures a worker when their files
    // are large).
    m_slots.resize(2 * size_t(workers) * decoding::MaxBatchPictures);
    pictures::InitPictureLoader(); // the reader's limit is set before any worker reads
    // As many workers as the system lets start; with none, take() makes
    // each thumbnail itself.
    m_workerCount = workers;
    try {
        m_threads.reserve(size_t(workers));
        for (int t = 0; t < workers; ++t)
            m_threads.emplace_back([this] { work(); });
    } catch (const std::exception&) {
        // No further thread to be had: the run goes on with those started.
    }
}

ThumbnailJobs::~ThumbnailJobs()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_slotFree.notify_all();
    m_budgetFree.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

ThumbnailJobs::Result ThumbnailJobs::take(int i)
{
    if (m_threads.empty()) {
        m_taken = i + 1;
        Result made;
        makeAll({i}, system::StatusOfPath(m_paths[i]), [&made](int, Result&& r) {
            made = std::move(r);
            return true;
        });
        return made;
    }
    Result r;
    bool wake = false;
    {
        std::unique_lock lock(m_mutex);
        Slot& slot = m_slots[size_t(i) % m_slots.size()];
        if (slot.index != i) {
            m_wanted = i;
            if (m_gui) {
                // The window answers while the picture is made: the worker
                // that stores it wakes the event loop.
                while (slot.index != i) {
                    lock.unlock();
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::X11ExcludeTimers);
                    lock.lock();
                }
            } else {
                m_resultReady.wait(lock, [&] { return slot.index == i; });
            }
            m_wanted = -1;
        }
        r = std::move(slot.result);
        slot = Slot();
        m_taken = i + 1;
        wake = m_slotWaiters > 0;
    }
    if (wake) // the slot just freed lets one more picture start
        m_slotFree.notify_one();
    return r;
}

std::vector<ThumbnailJobs::Result> ThumbnailJobs::takeReady(int i, int most)
{
    std::vector<Result> batch;
    batch.push_back(take(i));
    if (m_threads.empty())
        return batch;
    int freed = 0;
    {
        std::lock_guard lock(m_mutex);
        for (int k = i + 1; k < int(m_paths.size()) && int(batch.size()) < most; ++k) {
            Slot& slot = m_slots[size_t(k) % m_slots.size()];
            if (slot.index != k)
                break;
            batch.push_back(std::move(slot.result));
            slot = Slot();
            m_taken = k + 1;
            ++freed;
        }
        if (m_slotWaiters == 0)
            freed = 0;
    }
    if (freed > 1)
        m_slotFree.notify_all();
    else if (freed == 1)
        m_slotFree.notify_one();
    return batch;
}

void ThumbnailJobs::work()
{
    // Batch scheduling: the same share of the processor, but a waking GUI
    // thread goes first, so the window answers at once even with every core
    // busy decoding.
    const sched_param batch{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    const int n = int(m_paths.size());
    const int wide = int(m_slots.size());
    const int narrow = wide / decoding::MaxBatchPictures;
    bool small = true; // the last picture's file was small: a batch may follow
    for (;;) {
        std::vector<int> claimed;
        {
            std::unique_lock lock(m_mutex);
            const int window = small ? wide : narrow;
            auto ready = [&] { return m_stop || m_next >= n || m_next < m_taken + window; };
            if (!ready()) {
                ++m_slotWaiters;
                m_slotFree.wait(lock, ready);
                --m_slotWaiters;
            }
            if (m_stop || m_next >= n)
                return;
            claimed.push_back(m_next++);
        }
        // A small file takes the next few along to its worker in one
        // request, no more than an even share of what is left.
        const system::FileStatus first = system::StatusOfPath(m_paths[claimed.front()]);
        small = first.kind == system::PathKind::File && first.size <= decoding::BatchedFileBytes;
        if (small) {
            std::lock_guard lock(m_mutex);
            const int share = (n - m_next) / std::max(1, m_workerCount);
            const int most = std::min(decoding::MaxBatchPictures, 1 + share);
            while (int(claimed.size()) < most && m_next < n && m_next < m_taken + wide)
                claimed.push_back(m_next++);
        }
        const bool goOn = makeAll(claimed, first, [this](int i, Result&& r) {
            bool wake = false;
            {
                std::lock_guard lock(m_mutex);
                if (m_stop)
                    return false; // the run is over: nobody takes it
                Slot& slot = m_slots[size_t(i) % m_slots.size()];
                slot.index = i;
                slot.result = std::move(r);
                wake = m_wanted == i;
            }
            if (wake) {
                m_resultReady.notify_one();
                if (m_gui)
                    m_gui->wakeUp();
            }
            return true;
        });
        if (!goOn)
            return;
    }
}

ThumbnailJobs::Result ThumbnailJobs::blank() const
{
    Result r;
    try {
        r.image = RenderThumbnail(ThumbnailSource(), m_side, m_targetBack, m_sourceBack);
        r.packed = PackImage(r.image);
    } catch (...) {
        r = Result();
    }
    return r;
}

bool ThumbnailJobs::makeAll(const std::vector<int>& indices, const system::FileStatus& firstStatus,
                            const std::function<bool(int, Result&&)>& deliver)
{
    // Budget taken for the decoded picture in hand, given back once it is
    // drawn (or when memory runs out on the way). Pictures are in hand one
    // at a time.
    struct Held {
        ThumbnailJobs& jobs;
        qint64 bytes = 0;
        ~Held() { jobs.giveBack(bytes); }
    } held{*this};
    const auto reserve = [this, &held](qint64 bytes) {
        if (bytes <= SmallDecode)
            return;
        // Wait for room among the large decodes under way; a picture
        // larger than the whole budget waits until it has it alone.
        std::unique_lock lock(m_mutex);
        auto room = [&] { return m_stop || m_inDecode == 0 || m_inDecode + bytes <= m_budget; };
        if (!room()) {
            ++m_budgetWaiters;
            m_budgetFree.wait(lock, room);
            --m_budgetWaiters;
        }
        held.bytes += bytes;
        m_inDecode += bytes;
    };
    struct Pending {
        int index;
        system::FileStatus status;
        ThumbnailCache* cache;
        QString absolute;
    };
    std::vector<Pending> decodes;
    QStringList decodePaths;
    std::vector<bool> delivered(indices.size(), false);
    const auto deliverAt = [&](std::size_t k, Result&& r) {
        delivered[k] = true;
        return deliver(indices[k], std::move(r));
    };
    const auto render = [&](const ThumbnailSource& source, bool loaded) {
        Result r;
        r.image = RenderThumbnail(loaded ? source : ThumbnailSource(), m_side, m_targetBack, m_sourceBack);
        giveBack(std::exchange(held.bytes, 0));
        r.packed = PackImage(r.image);
        return r;
    };
    std::vector<std::size_t> decodeAt; // the place in `indices` of each decode
    try {
        for (std::size_t k = 0; k < indices.size(); ++k) {
            const QString& path = m_paths[indices[k]];
            // The picture as the system holds it, by the name's exact bytes.
            const system::FileStatus status = k == 0 ? firstStatus : system::StatusOfPath(path);
            // The cache's own files are never thumbnailed into it.
            ThumbnailCache* cache = m_cache && status.kind == system::PathKind::File &&
                                            !path.startsWith(m_cache->root() + QLatin1Char('/'))
                                        ? m_cache.get()
                                        : nullptr;
            const QString absolute =
                !cache || QDir::isAbsolutePath(path) ? path : system::JoinPath(system::CurrentFolder(), path);
            if (cache) {
                // A cache entry read counts in the budget like a decode.
                ThumbnailSource source;
                const ThumbnailCache::Found found = cache->find(absolute, status, source, reserve, m_side);
                if (found != ThumbnailCache::Found::None) {
                    if (!deliverAt(k, render(source, found == ThumbnailCache::Found::Thumbnail)))
                        return false;
                    continue;
                }
                // Nothing of a rejected entry is kept: its room goes back
                // before the decode asks for its own, so that no worker
                // waits on itself.
                giveBack(std::exchange(held.bytes, 0));
            }
            decodes.push_back(Pending{indices[k], status, cache, absolute});
            decodePaths << path;
            decodeAt.push_back(k);
        }
        bool stopped = false;
        // A JPEG decodes at the smallest eighth of its size that covers both
        // the thumbnail and the cached thumbnail.
        decoding::ReadPicturesFitting(
            decoding::Role::Thumbnails, decodePaths, m_side, CacheEntrySide(m_side),
            [&](int place, pictures::PictureRead& read) {
                const Pending& p = decodes[size_t(place)];
                ThumbnailSource source;
                const bool loaded = !read.image.isNull();
                if (loaded) {
                    source.pixels = std::move(read.image);
                    source.natural = read.natural;
                }
                Result r;
                try {
                    if (p.cache) {
                        if (loaded)
                            p.cache->store(p.absolute, p.status, source, m_side);
                        else
                            p.cache->storeFailure(p.absolute, p.status);
                    }
                    r = render(source, loaded);
                } catch (...) { // no memory left for this picture: a blank thumbnail
                    giveBack(std::exchange(held.bytes, 0));
                    r = blank();
                }
                stopped = !deliverAt(decodeAt[size_t(place)], std::move(r));
                return !stopped;
            },
            [&](int, qint64 bytes) { reserve(bytes); });
        if (stopped)
            return false;
    } catch (...) { // no memory left: the pictures not yet made are blank
        giveBack(std::exchange(held.bytes, 0));
    }
    for (std::size_t k = 0; k < indices.size(); ++k)
        if (!delivered[k] && !deliverAt(k, blank()))
            return false;
    return true;
}

void ThumbnailJobs::giveBack(qint64 bytes)
{
    if (!bytes)
        return;
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_inDecode -= bytes;
        wake = m_budgetWaiters > 0;
    }
    if (wake)
        m_budgetFree.notify_all();
}

} // namespace vantile
