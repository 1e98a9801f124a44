// One worker thread that runs its owner's jobs, only ever the one wanted now.
//
// The owner (one thread, the GUI thread) requests a job in place of any
// other, cancels it, and takes its result. The worker runs a job with the
// lock released and keeps its result only while that job is still the one
// wanted; a job replaced or cancelled meanwhile runs until it sees that it is
// unwanted, and its result is let go outside the lock. The thread starts at
// the first request; when none can be created, the owner has chosen whether
// the job is declined or run on the owner's thread inside request(). A
// wanted job's end can be told to the owner's thread by a queued call of an
// invokable method of a context object; the call carries nothing, the owner
// takes the result.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace vantile {

// What request() does when no thread can be created.
enum class WithoutThread {
    Decline, // the job is not taken, and request() says so
    RunHere, // the job runs on the owner's thread inside request()
};

// What a running job may ask of its worker.
class JobTicket {
public:
    JobTicket(const std::atomic<std::uint64_t>& wanted, std::uint64_t generation, bool onWorker)
        : m_wanted(wanted), m_generation(generation), m_onWorker(onWorker)
    {
    }
    // Whether the owner no longer wants this job (cancelled or replaced it);
    // a long job asks between its steps and stops early. Any thread may ask.
    bool unwanted() const { return m_wanted.load(std::memory_order_relaxed) != m_generation; }
    // False when the job runs on the owner's thread for want of a worker.
    bool onWorker() const { return m_onWorker; }

private:
    const std::atomic<std::uint64_t>& m_wanted;
    std::uint64_t m_generation;
    bool m_onWorker;
};

// After a job on the worker: the memory it let go of goes back to the system
// (threads the job started leave theirs in arenas of their own).
void ReturnFreedMemory();

template <typename Job, typename Result>
class Worker {
public:
    // Runs one job; it must not throw.
    using Work = std::function<Result(Job&, const JobTicket&)>;

    // With a `context`, its invokable method `arrived` runs on the context's
    // thread once a job that is still wanted has ended. The context outlives
    // the worker.
    Worker(Work work, WithoutThread withoutThread, QObject* context = nullptr, const char* arrived = nullptr)
        : m_work(std::move(work)), m_withoutThread(withoutThread), m_context(context), m_arrived(arrived)
    {
    }
    // A job in progress is no longer wanted; waits for the thread to end.
    ~Worker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_wanted = ++m_generation;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Makes `job` the wanted one in place of any other, whose result is let
    // go. False when no thread could be created and the job was declined.
    bool request(Job job)
    {
        if (ensureThread()) {
            want(std::optional<Job>(std::move(job)));
            m_wake.notify_all();
            return true;
        }
        if (m_withoutThread == WithoutThread::Decline)
            return false;
        // No worker: the job now, and its end told as the worker would.
        const std::uint64_t generation = want(std::nullopt);
        std::optional<Job> here(std::move(job));
        std::optional<Result> result(m_work(*here, JobTicket(m_wanted, generation, false)));
        here.reset();
        std::lock_guard lock(m_mutex);
        if (generation == m_generation) {
            m_result = std::move(result);
            announce();
        }
        return true;
    }

    // Lets go of the wanted job and its result; one in progress runs on
    // until it sees that it is unwanted.
    void cancel()
    {
        std::optional<Job> droppedJob;
        std::optional<Result> droppedResult;
        std::lock_guard lock(m_mutex); // released before the dropped ones go
        m_wanted = ++m_generation;
        m_pending = false;
        m_active = false;
        droppedJob = std::exchange(m_job, std::nullopt);
        droppedResult = std::exchange(m_result, std::nullopt);
    }

    // Returns once no job runs (after a cancel(): once the worker has seen it).
    void waitIdle()
    {
        std::unique_lock lock(m_mutex);
        m_ended.wait(lock, [&] { return !m_running; });
    }

    // The wanted job's result once it has ended, which ends the wish for it;
    // nothing while it runs or when no job is wanted.
    std::optional<Result> take()
    {
        std::lock_guard lock(m_mutex);
        return takeLocked();
    }

    // As take(), first waiting for the wanted job to end.
    std::optional<Result> waitAndTake()
    {
        std::unique_lock lock(m_mutex);
        m_ended.wait(lock, [&] { return m_result.has_value() || !m_active; });
        return takeLocked();
    }

    // Whether a job waits for the worker or runs (also one no longer wanted).
    bool working() const
    {
        std::lock_guard lock(m_mutex);
        return m_pending || m_running;
    }

    // Whether the wanted job has ended and its result waits to be taken.
    bool ended() const
    {
        std::lock_guard lock(m_mutex);
        return m_result.has_value();
    }

private:
    bool ensureThread()
    {
        if (m_thread.joinable())
            return true;
        if (m_noThread)
            return false;
        try {
            m_thread = std::thread([this] { run(); });
            return true;
        } catch (const std::system_error&) {
            m_noThread = true; // the system has no thread to spare
            return false;
        }
    }

    // Makes a new job the wanted one, in place of any other; `job`, when
    // given, waits for the worker. Returns the new job's generation.
    std::uint64_t want(std::optional<Job> job)
    {
        std::optional<Job> droppedJob;
        std::optional<Result> droppedResult;
        std::lock_guard lock(m_mutex); // released before the dropped ones go
        const std::uint64_t generation = ++m_generation;
        m_wanted = generation;
        droppedJob = std::exchange(m_job, std::move(job));
        droppedResult = std::exchange(m_result, std::nullopt);
        m_pending = m_job.has_value();
        m_active = true;
        return generation;
    }

    std::optional<Result> takeLocked()
    {
        std::optional<Result> result = std::exchange(m_result, std::nullopt);
        if (result)
            m_active = false;
        return result;
    }

    // Under the lock. Queued: runs on the context's thread, which takes the
    // result under the lock. By name, so that the queued call is made inside
    // Qt alone.
    void announce()
    {
        if (m_context)
            QMetaObject::invokeMethod(m_context, m_arrived, Qt::QueuedConnection);
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || m_pending; });
            if (m_stop)
                return;
            m_pending = false;
            m_running = true;
            const std::uint64_t generation = m_generation;
            std::optional<Job> job = std::exchange(m_job, std::nullopt);
            if (!job) { // a wake-up with nothing queued
                m_running = false;
                m_ended.notify_all();
                continue;
            }
            lock.unlock();

            std::optional<Result> result(m_work(*job, JobTicket(m_wanted, generation, true)));
            job.reset(); // the job let go before the owner hears of its end
            ReturnFreedMemory();

            lock.lock();
            m_running = false;
            if (generation == m_generation) {
                m_result = std::move(result);
                announce();
            } else {
                // No longer wanted: let go of it outside the lock.
                lock.unlock();
                result.reset();
                lock.lock();
            }
            m_ended.notify_all();
        }
    }

    const Work m_work;
    const WithoutThread m_withoutThread;
    QObject* const m_context;
    const char* const m_arrived;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;  // the worker: a job or the end
    std::condition_variable m_ended; // the owner: a job ended
    std::uint64_t m_generation = 0;  // raised whenever the wanted job changes
    std::atomic<std::uint64_t> m_wanted{0}; // m_generation, for running jobs to poll
    bool m_stop = false;
    bool m_pending = false; // the wanted job waits for the worker to start it
    bool m_running = false;
    bool m_active = false; // a job is wanted whose result has not been taken
    std::optional<Job> m_job;
    std::optional<Result> m_result;
    bool m_noThread = false; // the thread could not be created
    std::thread m_thread;    // last: started once the members above exist
};

} // namespace vantile
