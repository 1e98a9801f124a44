// The rows of a large JPEG that the viewer did not decode before showing it,
// decoded on a worker thread, by a decoder worker process, straight into the
// picture it shows (which decoding::DecodeJpegInBands made).
//
// The worker writes only the rows it was given, which the GUI thread neither
// paints nor touches until the worker has ended; it keeps its own reference
// to the picture (which keeps the file's bytes), so a picture let go
// meanwhile stays valid until the worker has let go of it too. The end is told to the GUI
// thread by a queued call of a method of `context`, which carries nothing
// (Qt queues it). A decode no longer wanted stops at its next row.
//
// When no thread can be created, the rows are decoded on the caller's thread
// inside start(), and the end is told in the same way.
#pragma once

#include "viewer/Worker.h"

#include <QImage>
#include <QList>
#include <QPair>

#include <optional>

class QObject;

namespace vantile {

// Rows [first, second) of a picture.
using RowRange = QPair<int, int>;

class RestOfPicture {
public:
    // The invokable method `arrived` of `context` runs on its thread once a
    // decode that is still wanted ends.
    RestOfPicture(QObject* context, const char* arrived);
    // Stops a decode in progress and waits for the worker.
    ~RestOfPicture();
    RestOfPicture(const RestOfPicture&) = delete;
    RestOfPicture& operator=(const RestOfPicture&) = delete;

    // Starts decoding `rows` of `picture` (made by decoding::DecodeJpegInBands
    // with rows to come), whose pixels a decoder worker writes in place, in
    // place of any other decode.
    void start(const QImage& picture, const QList<RowRange>& rows);
    // Lets go of the decode wanted; one in progress stops at its next row.
    void cancel();
    // As cancel(), and returns once the worker writes no more rows.
    void stop();

    // Whether the wanted decode has ended and how: nothing while it runs (or
    // when none is wanted), else true when every row came without a warning
    // or error from the library. Taking it ends the wanted decode.
    std::optional<bool> take();
    // Whether a decode is wanted or running (also one to be thrown away), or
    // its outcome waits to be taken.
    bool busy() const;

    // For tests: while an instance lives, every worker waits before decoding
    // (a cancel still ends the wait), so that what is shown before the rest
    // arrives can be checked without a race.
    class HoldForTests {
    public:
        HoldForTests();
        ~HoldForTests();
        HoldForTests(const HoldForTests&) = delete;
        HoldForTests& operator=(const HoldForTests&) = delete;
    };

private:
    struct Job {
        QImage picture;
        QList<RowRange> rows;
    };
    static bool decode(Job& job, const JobTicket& ticket);

    Worker<Job, bool> m_worker;
};

} // namespace vantile
