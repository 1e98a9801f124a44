#include "viewer/PicturePrefetch.h"

#include "system/Error.h"
#include "system/Paths.h"
#include "pictures/PictureLoader.h"

#include <new>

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

// Whether the picture may be decoded ahead: the loader's decode of it holds
// no more than the prefetch limit of pixels. Asking Qt's GIF reader even for
// the size decodes the first frame, so a GIF waits until the viewer reaches it.
bool MayPrepare(const QString& path)
{
    system::PathFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true; // the decode gives the reason, reported when reached
    if (file.peek(4).startsWith("GIF8"))
        return false;
    file.close();
    const QSize size = decoding::PlanPictureFile(decoding::Role::Prepared, path).size;
    if (!size.isValid())
        return true; // the decode finds the problem and reports it when reached
    return qint64(size.width()) * size.height() * 4 <= qint64(PrefetchLimitMB) * 1024 * 1024;
}

} // namespace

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

void PicturePrefetch::prepare(const QString& path)
{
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

PicturePrefetch::Counts PicturePrefetch::counts() const { return {m_decoded, m_declined, m_handedOver}; }

bool PicturePrefetch::busy() const { return m_worker.working(); }

PicturePrefetch::Prepared PicturePrefetch::prepareOnWorker(const QString& path)
{
    // The stamp first: a change during the decode shows as a change.
    Prepared prepared;
    prepared.stamp = stampOf(path);
    prepared.skipped = true;
    try {
        prepared.skipped = !MayPrepare(path);
        if (!prepared.skipped)
            prepared.picture = DecodeForViewer(path, -1, decoding::Role::Prepared);
    } catch (...) {
        prepared.skipped = true; // decoded again when reached, failing there as it would
    }
    ++(prepared.skipped ? m_declined : m_decoded);
    return prepared;
}

} // namespace vantile
