#include "viewer/PicturePrefetch.h"

#include "system/Error.h"
#include "system/Memory.h"
#include "system/Paths.h"
#include "pictures/PictureLoader.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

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
                -1};
    }
}

namespace {

PreparedPicture decodeForViewer(const QString& path, int firstRows, decoding::Role role)
{
    // A large JPEG in bands on several threads of a worker (perhaps only its
    // first rows); whatever the bands do not take, the usual way, which also
    // gives every failure its reason. Opened by the name's exact bytes, never
    // waiting on a FIFO or device.
    const QImage picture = decoding::DecodeJpegInBands(role, path, firstRows);
    if (!picture.isNull())
        return {picture, QString(), firstRows > 0 && firstRows < picture.height() ? firstRows : -1};
    try {
        return {decoding::LoadPicture(role, path), QString(), -1};
    } catch (const system::Error& e) {
        return {QImage(), e.description(), -1};
    }
}

// Whether the picture may be decoded ahead: the loader's decode of it and the
// file's bytes hold no more than `budget`. Asking Qt's GIF reader even for
// the size decodes the first frame, so a GIF waits until the viewer reaches it.
bool MayPrepare(const QString& path, qint64 budget)
{
    system::PathFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true; // the decode gives the reason, reported when reached
    if (file.peek(4).startsWith("GIF8"))
        return false;
    const qint64 fileBytes = file.size();
    file.close();
    const pictures::DecodePlan plan = decoding::PlanPictureFile(decoding::Role::Prepared, path);
    if (!plan.size.isValid())
        return true; // the decode finds the problem and reports it when reached
    const qint64 pixels = std::max(plan.bytes, qint64(plan.size.width()) * plan.size.height() * 4);
    return pixels + fileBytes <= budget;
}

// Maps every page of `picture` into this process now. A picture that a
// decoder worker wrote into shared memory is mapped here page by page as it
// is first read, which would put some thousand page faults into the paint
// after the step (3 to 7 ms for a screenful of a 6000-pixel-wide picture).
void MapPagesNow(const QImage& picture)
{
    if (picture.isNull())
        return;
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    const uchar* const first = picture.constBits();
    const auto bytes = std::size_t(picture.sizeInBytes());
    const std::size_t lead = std::uintptr_t(first) % page;
    // Only read: the advice changes no byte of the mapping.
    void* const from = const_cast<uchar*>(first - lead);
    if (madvise(from, lead + bytes, MADV_POPULATE_READ) == 0)
        return;
    // A kernel before 5.14: one read a page.
    for (std::size_t at = 0; at < bytes; at += at == 0 ? page - lead : page)
        (void)*static_cast<const volatile uchar*>(first + at);
}

} // namespace

qint64 PrefetchBudget()
{
    if (const std::optional<qint64> available = system::AvailableMemory())
        return *available / 2;
    return qint64(PrefetchFallbackMB) << 20;
}

PicturePrefetch::PicturePrefetch()
    : m_worker([this](QString& path, const JobTicket&) { return prepareOnWorker(path); }, WithoutThread::Decline)
{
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

PicturePrefetch::~PicturePrefetch()
{
    {
        std::lock_guard lock(m_releaseMutex);
        m_releaseStop = true;
    }
    m_releaseWork.notify_all();
    if (m_releaser.joinable())
        m_releaser.join(); // it lets go of every picture before it ends
}

void PicturePrefetch::releaseLater(QImage picture)
{
    if (picture.isNull())
        return;
    {
        std::lock_guard lock(m_releaseMutex);
        if (!m_releaser.joinable()) {
            try {
                m_releaser = std::thread([this] { releaseOnThread(); });
            } catch (const std::exception&) {
                // No thread: this picture is let go of here, below.
            }
        }
        if (m_releaser.joinable()) {
            m_toRelease.push_back(std::move(picture));
            picture = QImage();
        }
    }
    if (picture.isNull()) {
        m_releaseWork.notify_one();
        return;
    }
    picture = QImage(); // no thread: let go here
    ++m_released;
}

void PicturePrefetch::releaseOnThread()
{
    std::unique_lock lock(m_releaseMutex);
    for (;;) {
        m_releaseWork.wait(lock, [this] { return m_releaseStop || !m_toRelease.empty(); });
        if (m_toRelease.empty()) // stopped, nothing left
            return;
        std::vector<QImage> batch = std::move(m_toRelease);
        m_toRelease.clear();
        m_releasing = true;
        lock.unlock();
        const int n = int(batch.size());
        batch.clear();
        decoding::WaitForReleasedPixels();
        ReturnFreedMemory();
        m_released += n;
        lock.lock();
        m_releasing = false;
        if (m_toRelease.empty())
            m_releaseDone.notify_all();
    }
}

void PicturePrefetch::waitReleased()
{
    std::unique_lock lock(m_releaseMutex);
    m_releaseDone.wait(lock, [this] { return m_toRelease.empty() && !m_releasing; });
}

void PicturePrefetch::prepare(const QString& path)
{
    // What may be prepared is judged now, by the memory the system has left,
    // counting the pictures still being let go as free: the decode starts
    // once they are gone.
    qint64 pending = 0;
    {
        std::lock_guard lock(m_releaseMutex);
        for (const QImage& p : m_toRelease)
            pending += p.sizeInBytes();
    }
    m_budget = PrefetchBudget() + pending / 2;
    // When the system has no thread to spare, nothing is prepared and the
    // viewer decodes each picture when it reaches it.
    if (m_worker.request(path))
        m_path = path;
}

void PicturePrefetch::clear()
{
    m_path.clear();
    m_worker.cancel();
}

std::optional<PreparedPicture> PicturePrefetch::take(const QString& path)
{
    if (m_path.isEmpty() || m_path != path) {
        clear();
        return std::nullopt;
    }
    m_path.clear();
    std::optional<Prepared> prepared = m_worker.waitAndTake();
    // A file replaced or deleted since its decode began is read again now.
    if (!prepared || prepared->skipped || !prepared->stamp.valid || stampOf(path) != prepared->stamp)
        return std::nullopt;
    ++m_handedOver;
    return std::move(prepared->picture);
}

QString PicturePrefetch::preparedPath() const { return m_path; }

bool PicturePrefetch::ready() const { return m_worker.ended(); }

PicturePrefetch::Counts PicturePrefetch::counts() const
{
    return {m_decoded, m_declined, m_handedOver, m_released};
}

bool PicturePrefetch::busy() const { return m_worker.working(); }

PicturePrefetch::Prepared PicturePrefetch::prepareOnWorker(const QString& path)
{
    // The stamp first: a change during the decode shows as a change.
    Prepared prepared;
    prepared.stamp = stampOf(path);
    prepared.skipped = true;
    // The picture let go just before is gone before this one is decoded.
    waitReleased();
    try {
        prepared.skipped = !MayPrepare(path, m_budget);
        if (!prepared.skipped) {
            prepared.picture = DecodeForViewer(path, -1, decoding::Role::Prepared);
            MapPagesNow(prepared.picture.picture);
        }
    } catch (...) {
        prepared.skipped = true; // decoded again when reached, failing there as it would
    }
    ++(prepared.skipped ? m_declined : m_decoded);
    return prepared;
}

} // namespace vantile
