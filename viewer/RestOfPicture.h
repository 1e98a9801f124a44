// The rows of a large JPEG below its first screenful, decoded on a worker
// thread once the viewer shows the first screenful.
//
// The worker touches only its own copy of the file's bytes and the rows it
// makes; it hands them over under the lock and tells the GUI thread by a
// queued call of a method of `context`, which carries nothing (Qt queues it).
// The GUI thread takes the rows and copies them into the picture it shows.
// A decode no longer wanted is thrown away at its end.
#pragma once

#include <QByteArray>
#include <QImage>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

class QObject;

namespace vantile {

class RestOfPicture {
public:
    // The invokable method `arrived` of `context` runs on its thread once a
    // decode that is still wanted ends.
    RestOfPicture(QObject* context, const char* arrived);
    // Waits for a decode in progress.
    ~RestOfPicture();
    RestOfPicture(const RestOfPicture&) = delete;
    RestOfPicture& operator=(const RestOfPicture&) = delete;

    // Starts decoding rows [first, height) of the JPEG in `file` (which the
    // bands take), in place of any other.
    void start(const QByteArray& file, const QSize& size, int first);
    // Lets go of the rows wanted or made; a decode in progress is thrown away.
    void cancel();

    struct Rows {
        QImage rows; // rows [first, height), when decoded
        int first = 0;
        bool ok = false; // false: a warning or error from the library
    };
    // The rows of the wanted decode once it has ended; nothing otherwise.
    std::optional<Rows> take();
    // Whether a decode is wanted or running (also one to be thrown away), or
    // its rows wait to be taken.
    bool busy() const;

private:
    void run();

    QObject* m_context; // outlives the worker, which its owner joins first
    const char* m_arrived;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::uint64_t m_generation = 0;
    bool m_stop = false;
    bool m_pending = false;
    bool m_running = false;
    QByteArray m_file;
    QSize m_size;
    int m_first = 0;
    std::optional<Rows> m_result;
    std::thread m_worker; // last: started once the members above exist
};

} // namespace vantile
