// The viewer's picture prepared ahead: one picture file decoded on a worker
// thread while another is shown, handed over when the viewer reaches it.
//
// The worker touches nothing but its own copy of the path and the result it
// hands back; the caller (the GUI thread) takes the result. At most one
// picture is prepared or being prepared for the caller; a decode that the
// caller no longer wants runs to its end and is thrown away. When no thread
// can be created, nothing is prepared.
#pragma once

#include "decoding/DecoderClient.h"
#include "viewer/Worker.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vantile {

// What a picture's decode ahead may hold (its pixels and its file's bytes):
// half the memory that the system has available, so that the rest of the
// machine keeps the other half; when that cannot be read, 256 MB (64
// megapixels). A larger picture is decoded when the viewer reaches it.
constexpr int PrefetchFallbackMB = 256;
qint64 PrefetchBudget();

// Decodes a picture file for the viewer: the picture, or the loader's failure.
struct PreparedPicture {
    QImage picture;
    QString problem; // the description of the failure; empty when decoded
    // When only the first rows are decoded: the rows from `restFrom` on,
    // black until decoding::DecodeJpegRows decodes them into `picture`.
    int restFrom = -1;
};

// Decodes `path` as the viewer shows it (the same outcome on any thread).
// With `firstRows`, a large JPEG taller than that may come with only its
// first rows decoded, the rest left to the caller. Whatever the bands do not
// take is decoded by the worker of `role`.
PreparedPicture DecodeForViewer(const QString& path, int firstRows = -1,
                                decoding::Role role = decoding::Role::Viewer);

class PicturePrefetch {
public:
    PicturePrefetch();
    // Lets go of the pictures handed to releaseLater, then waits for a decode
    // in progress.
    ~PicturePrefetch();
    PicturePrefetch(const PicturePrefetch&) = delete;
    PicturePrefetch& operator=(const PicturePrefetch&) = delete;

    // Starts preparing `path`, in place of whatever was prepared.
    void prepare(const QString& path);
    // The prepared result for `path`, waiting for its decode if it is still
    // running; nothing when `path` is not the one prepared, was too large to
    // prepare, or the file changed since its decode started. Whatever was
    // prepared is let go either way.
    std::optional<PreparedPicture> take(const QString& path);
    // Lets go of whatever is prepared; a decode in progress is thrown away.
    void clear();
    // Lets go of `picture` (the last reference to a picture no longer shown)
    // on a thread of its own, so that the caller need not wait while the
    // system takes back its memory; on the caller's thread when no thread can
    // be had. A decode ahead starts only once such pictures are gone, so that
    // it never holds its picture beside them.
    void releaseLater(QImage picture);

    // The path being prepared or prepared; empty when none.
    QString preparedPath() const;
    // Whether the prepared picture's decode has ended.
    bool ready() const;
    // Whether the worker is decoding (also a decode that will be thrown away).
    bool busy() const;

    // What the worker did so far: pictures decoded ahead, pictures it
    // declined to decode (too large, a GIF, or a decode that threw),
    // prepared pictures handed over by take(), and pictures let go by
    // releaseLater.
    struct Counts {
        int decoded = 0;
        int declined = 0;
        int handedOver = 0;
        int released = 0;
    };
    Counts counts() const;

private:
    // The identity of a file's contents: a change of any means a new picture.
    struct FileStamp {
        std::uint64_t inode = 0, size = 0;
        std::int64_t mtimeNs = 0, ctimeNs = 0;
        bool valid = false;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp stampOf(const QString& path);

    // What the worker hands back for a path.
    struct Prepared {
        PreparedPicture picture;
        bool skipped = false; // too large, or the worker could not decode it
        FileStamp stamp;      // the file when its decode began
    };
    Prepared prepareOnWorker(const QString& path);
    void releaseOnThread();
    // Waits until every picture handed to releaseLater is gone.
    void waitReleased();

    QString m_path; // the wanted picture; the caller's thread alone
    std::atomic<int> m_decoded{0}, m_declined{0}, m_handedOver{0}, m_released{0};
    // The budget for the decode requested last, read when it was requested.
    std::atomic<qint64> m_budget{qint64(PrefetchFallbackMB) << 20};

    std::mutex m_releaseMutex;
    std::condition_variable m_releaseWork; // a picture to let go, or stop
    std::condition_variable m_releaseDone; // none left
    std::vector<QImage> m_toRelease;
    bool m_releasing = false; // the thread is letting one go
    bool m_releaseStop = false;
    std::thread m_releaser; // started at the first releaseLater
    // Last: its thread ends before the members above go.
    Worker<QString, Prepared> m_worker;
};

} // namespace vantile
