#include "viewer/RestOfPicture.h"

#include "decoding/DecoderClient.h"

#include <condition_variable>
#include <mutex>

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

RestOfPicture::RestOfPicture(QObject* context, const char* arrived)
    : m_worker(&RestOfPicture::decode, WithoutThread::RunHere, context, arrived)
{
}

RestOfPicture::~RestOfPicture()
{
    cancel(); // a worker held for a test lets go; the worker's end then joins it
}

void RestOfPicture::start(const QImage& picture, const QList<RowRange>& rows)
{
    // Without a worker thread the rows are decoded here, their end told alike.
    m_worker.request(Job{picture, rows});
}

void RestOfPicture::cancel()
{
    m_worker.cancel();
    {
        std::lock_guard lock(holdMutex); // a worker held for a test sees the cancel
    }
    holdChanged.notify_all();
}

void RestOfPicture::stop()
{
    cancel();
    m_worker.waitIdle();
}

std::optional<bool> RestOfPicture::take() { return m_worker.take(); }

bool RestOfPicture::busy() const { return m_worker.working() || m_worker.ended(); }

bool RestOfPicture::decode(Job& job, const JobTicket& ticket)
{
    if (ticket.onWorker()) {
        std::unique_lock lock(holdMutex);
        holdChanged.wait(lock, [&] { return holders == 0 || ticket.unwanted(); });
    }
    const auto unwanted = [&ticket] { return ticket.unwanted(); };
    bool ok = !job.picture.isNull();
    try {
        for (const RowRange& r : job.rows)
            ok = ok && !unwanted() &&
                 decoding::DecodeJpegRows(decoding::Role::Viewer, job.picture, r.first, r.second, unwanted);
    } catch (...) { // no memory
        ok = false;
    }
    return ok;
}

} // namespace vantile
