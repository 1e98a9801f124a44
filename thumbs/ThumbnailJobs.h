// The thumbnails of a build run, made ahead on worker threads: each worker
// takes the next picture in list order, reads it (from the shared cache when
// it holds a valid thumbnail), draws it on the square and packs it for the
// store. The GUI thread takes the results one by one in list order. Workers
// touch no widget and no application state: everything they need is copied
// in at the start.
#pragma once

#include "system/Paths.h"
#include "thumbs/ThumbnailCache.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QAbstractEventDispatcher;

namespace vantile {

class ThumbnailJobs {
public:
    struct Result {
        QImage image;      // the thumbnail, side x side
        QByteArray packed; // its packed form for the store
    };

    // Starts the workers over `paths` (full paths, in list order) for
    // thumbnails of side `side`, cleared to `targetBack`, with transparent
    // pixels over `sourceBack`. `workers` 0 means one per available core.
    // `cache` null: no shared cache.
    ThumbnailJobs(QStringList paths, int side, const QColor& targetBack, const QColor& sourceBack,
                  std::unique_ptr<ThumbnailCache> cache, int workers = 0);
    // Stops the workers: each ends with the picture it is on, whose result
    // is dropped. Returns when none is left running.
    ~ThumbnailJobs();
    ThumbnailJobs(const ThumbnailJobs&) = delete;
    ThumbnailJobs& operator=(const ThumbnailJobs&) = delete;

    // The thumbnail of picture i, waiting for it if need be. Pictures are
    // taken in order, each once: i is the number taken so far. On the GUI
    // thread the wait serves the window: input, painting and posted events
    // are handled as they come, timers are not (they wait for the run's own
    // pass after each picture). A handler run there may have ended the
    // window or replaced the file list by the time this returns.
    Result take(int i);
    // take(i), then the results after it that are in already, in order, up
    // to `most` in all: what arrived together, for one store step.
    std::vector<Result> takeReady(int i, int most);

    int workers() const { return int(m_threads.size()); }
    // The most pictures held made or in work ahead of the one taken (those
    // of large files: a MaxBatchPictures-th of it).
    int ahead() const { return int(m_slots.size()); }

    // The cores this process may run on.
    static int AvailableCores();
    // Bytes of decoded pixels that the workers may hold at once; a picture
    // larger than that is decoded alone.
    static constexpr qint64 DecodeBudget = qint64(96) << 20;
    // Decodes up to this size go ahead without asking for the budget: the
    // most the workers hold of them at once is small.
    static constexpr qint64 SmallDecode = qint64(2) << 20;

private:
    void work();
    // Makes the thumbnails of pictures `indices` (the first's file status
    // given), handing each to `deliver` (false: stop, the rest dropped);
    // a blank thumbnail where memory runs out. False when told to stop.
    bool makeAll(const std::vector<int>& indices, const system::FileStatus& firstStatus,
                 const std::function<bool(int, Result&&)>& deliver);
    Result blank() const;
    // Returns budget taken for a decode.
    void giveBack(qint64 bytes);

    const QStringList m_paths;
    const int m_side;
    const QColor m_targetBack, m_sourceBack;
    const std::unique_ptr<ThumbnailCache> m_cache;
    QAbstractEventDispatcher* const m_gui; // woken when the awaited result is in

    struct Slot {
        int index = -1; // the picture whose result this holds; -1: none
        Result result;
    };
    std::mutex m_mutex;
    std::condition_variable m_slotFree;     // a slot came free, or stop
    std::condition_variable m_budgetFree;   // budget came back, or stop
    std::condition_variable m_resultReady;  // the result the GUI thread waits for is in
    int m_slotWaiters = 0;                  // workers waiting for a free slot
    int m_budgetWaiters = 0;                // workers waiting for budget
    int m_wanted = -1;                      // the picture the GUI thread waits for
    std::vector<Slot> m_slots; // picture i goes to slot i % size
    int m_workerCount = 0;     // the workers meant to run (set before they start)
    int m_next = 0;            // the next picture to start
    int m_taken = 0;           // pictures taken by the GUI thread
    qint64 m_inDecode = 0;     // budget held by decodes under way
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

} // namespace vantile
