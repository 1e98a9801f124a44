// vantile-decoder: decodes pictures for the window process, one request at
// a time (a batch of small pictures one after another), inside the sandbox it puts up before reading the first. Its
// socket is descriptor 3; it ends when the window process closes it.
#include "decoding/Protocol.h"
#include "decoding/worker/Sandbox.h"
#include "pictures/CacheEntry.h"
#include "pictures/JpegDecoder.h"
#include "pictures/PictureLoader.h"

#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <poll.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef VANTILE_TEST_DECODER
#include <sys/socket.h>
#include <vector>
#endif

using namespace vantile;
using namespace vantile::decoding;

namespace {

void setProblem(WorkerMessage& m, const QString& problem)
{
    const QByteArray utf8 = problem.toUtf8();
    // Cut at a character boundary.
    qsizetype n = std::min<qsizetype>(utf8.size(), MaxProblemBytes);
    while (n > 0 && n < utf8.size() && (uchar(utf8[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(m.problem, utf8.constData(), size_t(n));
    m.problemBytes = std::uint32_t(n);
}

// Up to `max` bytes from the start of the file, fewer where it ends.
QByteArray readUpTo(int fd, qsizetype max)
{
    QByteArray bytes(std::max<qsizetype>(0, max), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = pread(fd, bytes.data() + got, size_t(bytes.size() - got), got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

// A file's bytes, read whole. A large file goes into memory of its own that
// asks for huge pages: read into small pages, a photograph's file costs
// thousands of page faults before the decode starts.
struct FileBytes {
    QByteArray bytes;
    void* at = MAP_FAILED;
    size_t length = 0;
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() { drop(); }
    void drop()
    {
        bytes = QByteArray();
        if (at != MAP_FAILED)
            munmap(at, length);
        at = MAP_FAILED;
    }
};

constexpr qint64 OwnMemoryFileBytes = qint64(1) << 20;

bool readWhole(int fd, FileBytes& file, qint64 limit)
{
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > limit)
        return false;
    if (st.st_size < OwnMemoryFileBytes) {
        file.bytes = readUpTo(fd, qsizetype(st.st_size));
        return file.bytes.size() == st.st_size;
    }
    const size_t size = size_t(st.st_size);
    file.at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (file.at == MAP_FAILED)
        return false;
    file.length = size;
    madvise(file.at, size, MADV_HUGEPAGE);
    char* const to = static_cast<char*>(file.at);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, to + got, size - got, off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    file.bytes = QByteArray::fromRawData(to, qsizetype(size));
    return true;
}

// The picture's rows in a new memfd, sealed so that nothing can change them
// once the window process maps them.
int sealedPixels(const QImage& image)
{
    const int fd = memfd_create("vantile-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    const qint64 bytes = qint64(image.bytesPerLine()) * image.height();
    bool ok = ftruncate(fd, bytes) == 0;
    const char* from = reinterpret_cast<const char*>(image.constBits());
    for (qint64 at = 0; ok && at < bytes;) {
        const ssize_t n = pwrite(fd, from + at, size_t(bytes - at), at);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        at += n;
    }
    ok = ok && fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0;
    if (!ok) {
        close(fd);
        return -1;
    }
    return fd;
}

// The pages of [at, at + bytes) made by a thread beside the decoder, from
// the top down, a part at a time: a memfd's small pages cost several
// microseconds each to make, as long as a sixth of a whole decode when the
// decoder met them one fault at a time or waited for all of them first. The
// decoders write from the top, slower than the pages are made, so they find
// them ready after the first rows.
class PageMaker {
public:
    PageMaker(char* at, size_t bytes)
    {
        try {
            m_thread = std::thread([this, at, bytes] { make(at, bytes); });
        } catch (const std::exception&) {
            make(at, bytes); // no thread to spare: made here first
        }
    }
    ~PageMaker()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    PageMaker(const PageMaker&) = delete;
    PageMaker& operator=(const PageMaker&) = delete;

private:
    void make(char* at, size_t bytes)
    {
        constexpr size_t Part = size_t(2) << 20;
        for (size_t from = 0; from < bytes && !m_stop.load(std::memory_order_relaxed); from += Part) {
#ifdef MADV_POPULATE_WRITE
            if (madvise(at + from, std::min(Part, bytes - from), MADV_POPULATE_WRITE) == 0)
                continue;
#endif
            return; // kernels before 5.14: the decoder makes them
        }
    }
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Large pictures are decoded straight into a memfd: the rows the decoder
// writes are the rows sent, sealed once the mapping is gone.
struct MemfdRows {
    int fd = -1;
    size_t bytes = 0;
    bool taken = false; // the descriptor is being sent, not closed
    std::unique_ptr<PageMaker> pages;
};
std::mutex memfdMutex;
std::map<const void*, MemfdRows> memfdRows;

void dropMemfdRows(void* at)
{
    MemfdRows rows;
    {
        std::lock_guard lock(memfdMutex);
        const auto found = memfdRows.find(at);
        if (found == memfdRows.end())
            return;
        rows = std::move(found->second);
        memfdRows.erase(found);
    }
    rows.pages.reset(); // its pages no longer made before the mapping goes
    munmap(at, rows.bytes);
    if (!rows.taken)
        close(rows.fd);
}

// Memory made ready for the next large picture while the worker waits for
// it (the viewer's pictures come one after another, mostly of one size):
// a memfd whose pages are already there, so that the decoder writes into
// them at once. Dropped when the next picture does not fit it, or unused
// for SpareKeptMs.
struct Spare {
    int fd = -1;
    void* at = nullptr;
    size_t bytes = 0;
};
Spare spare;
size_t lastLargeBytes = 0; // the last picture made in a memfd
constexpr int SpareKeptMs = 10'000;

void dropSpare()
{
    if (spare.fd >= 0) {
        munmap(spare.at, spare.bytes);
        close(spare.fd);
    }
    spare = Spare();
}

// Makes the spare for a picture of the last large one's size, a part at a
// time, stopping (the rest comes on first use) as soon as a request waits.
void prepareSpare(int socket)
{
    if (lastLargeBytes == 0 || (spare.fd >= 0 && spare.bytes == lastLargeBytes))
        return;
    dropSpare();
    const size_t bytes = lastLargeBytes;
    const int fd = memfd_create("vantile-rows", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return;
    void* at = ftruncate(fd, off_t(bytes)) == 0 ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                                                : MAP_FAILED;
    if (at == MAP_FAILED) {
        close(fd);
        return;
    }
    spare = Spare{fd, at, bytes};
    constexpr size_t Part = size_t(8) << 20;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    for (size_t from = 0; from < bytes; from += Part) {
        pollfd p{socket, POLLIN, 0};
        if (poll(&p, 1, 0) != 0)
            return;
        char* part = static_cast<char*>(at) + from;
        const size_t length = std::min(Part, bytes - from);
#ifdef MADV_POPULATE_WRITE
        if (madvise(part, length, MADV_POPULATE_WRITE) == 0)
            continue;
#endif
        for (size_t i = 0; i < length; i += page) // kernels before 5.14
            part[i] = 0;
    }
}

QImage memfdImage(int width, int height, QImage::Format format)
{
    const qsizetype stride = qsizetype(width) * 4;
    const size_t bytes = size_t(stride) * size_t(height);
    lastLargeBytes = bytes;
    int fd = -1;
    void* at = MAP_FAILED;
    if (spare.fd >= 0 && bytes <= spare.bytes && bytes * 2 >= spare.bytes &&
        ftruncate(spare.fd, off_t(bytes)) == 0) {
        // The spare, cut to the picture: the pages beyond it go.
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t kept = (bytes + page - 1) / page * page;
        if (kept < spare.bytes)
            munmap(static_cast<char*>(spare.at) + kept, spare.bytes - kept);
        fd = spare.fd;
        at = spare.at;
        spare = Spare();
    } else {
        dropSpare(); // within the address-space limit, the picture comes first
        fd = memfd_create("vantile-rows", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0)
            return QImage();
        at = ftruncate(fd, off_t(bytes)) == 0 ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                                              : MAP_FAILED;
    }
    if (at == MAP_FAILED) {
        close(fd);
        return QImage();
    }
    // The pages the spare does not hold yet (a picture asked for right
    // after the last one, or of another size) made beside the decoder.
    std::unique_ptr<PageMaker> pages;
    try {
        pages = std::make_unique<PageMaker>(static_cast<char*>(at), bytes);
    } catch (const std::bad_alloc&) {
        // made by the decoder's faults
    }
    {
        std::lock_guard lock(memfdMutex);
        memfdRows[at] = MemfdRows{fd, bytes, false, std::move(pages)};
    }
    QImage image(static_cast<uchar*>(at), width, height, stride, format, dropMemfdRows, at);
    if (image.isNull())
        dropMemfdRows(at);
    return image;
}

// The sealed memfd of `image` (released here) when the decoder made it in
// one and nothing else shares it; else a sealed copy; -1 without memory.
int sentPixels(QImage& image)
{
    int fd = -1;
    if (image.isDetached()) {
        std::lock_guard lock(memfdMutex);
        const auto rows = memfdRows.find(image.constBits());
        if (rows != memfdRows.end() && size_t(image.bytesPerLine()) * size_t(image.height()) == rows->second.bytes) {
            rows->second.taken = true;
            fd = rows->second.fd;
        }
    }
    if (fd < 0)
        return sealedPixels(image);
    const QSize size = image.size();
    const qsizetype stride = image.bytesPerLine();
    const QImage::Format format = image.format();
    image = QImage(); // unmapped: no writable mapping may stay for the seal
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        return fd;
    // Not sealable after all: the rows copied into a memfd that is.
    int copy = -1;
    const size_t bytes = size_t(stride) * size_t(size.height());
    if (void* at = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0); at != MAP_FAILED) {
        copy = sealedPixels(QImage(static_cast<const uchar*>(at), size.width(), size.height(), stride, format));
        munmap(at, bytes);
    }
    close(fd);
    return copy;
}

QImage inSentFormat(QImage image)
{
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_Grayscale8:
        return image;
    default:
        return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
}

#ifdef VANTILE_TEST_DECODER
// Files that start with a marker make this test worker misbehave, as a
// decoder with a fault would; the shipped worker has no such path.
bool misbehave(const QByteArray& bytes, int socket, WorkerMessage& lie, int count)
{
    if (bytes.startsWith("\xff\xd8") && bytes.contains("VANTILE-TEST-crash-rows"))
        raise(SIGSEGV); // whole, as below its first rows (serveRows)
    if (!bytes.startsWith("VANTILE-TEST-"))
        return false;
    const QByteArray what = bytes.mid(13).trimmed();
    if (what == "crash")
        raise(SIGSEGV);
    if (what == "loop") {
        volatile bool spinning = true;
        while (spinning) {
        }
    }
    if (what == "alloc") {
        // Address space, 64 MB at a time, until refused; left untouched and
        // stopped at 8 GB, so that a worker without its limit neither takes
        // the machine's memory nor fails for want of it.
        std::vector<char*> held;
        for (int i = 0; i < 128; ++i) {
            char* p = new (std::nothrow) char[size_t(64) << 20];
            if (!p)
                throw std::bad_alloc();
            p[0] = 1;
            held.push_back(p);
        }
    }
    if (what == "passwd") {
        const int fd = open("/etc/passwd", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            _exit(1); // refused without the filter ending the worker: it ends all the same
        close(fd);
    }
    if (what == "socket") {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            _exit(1);
        close(fd);
    }
    if (what == "geometry" || what == "unsealed") {
        // A picture claimed far larger than the pixels sent; or the right
        // size in a memfd that the worker could still change.
        const bool big = what == "geometry";
        QImage small(4, 4, QImage::Format_RGB32);
        small.fill(Qt::red);
        int fd = -1;
        if (big) {
            fd = sealedPixels(small);
        } else {
            fd = memfd_create("vantile-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
            if (fd < 0 || pwrite(fd, small.constBits(), size_t(small.sizeInBytes()), 0) != small.sizeInBytes())
                _exit(1);
        }
        lie.type = MessageType::Result;
        lie.naturalWidth = lie.width = big ? 4000 : 4;
        lie.naturalHeight = lie.height = big ? 3000 : 4;
        lie.pixelFormat = QImage::Format_RGB32;
        lie.stride = std::int64_t(lie.width) * 4;
        SendPacket(socket, &lie, sizeof(lie), fd);
        close(fd);
        return true;
    }
    if (what == "batch-twice" || what == "batch-ahead" || what == "batch-unasked") {
        // A well-formed small picture, answered for another picture of the
        // batch: one answered already, the next one, one not asked for.
        lie.type = MessageType::Result;
        lie.index = what == "batch-twice" ? lie.index - 1 : what == "batch-ahead" ? lie.index + 1 : count;
        lie.naturalWidth = lie.width = 4;
        lie.naturalHeight = lie.height = 4;
        lie.pixelFormat = QImage::Format_RGB32;
        lie.stride = 16;
        const char rows[64] = {};
        SendPacket(socket, &lie, sizeof(lie), rows, sizeof(rows), -1);
        return true;
    }
    if (what == "rows") {
        // A small picture whose rows, in the Result's packet, are fewer than it claims.
        lie.type = MessageType::Result;
        lie.naturalWidth = lie.width = 4;
        lie.naturalHeight = lie.height = 4;
        lie.pixelFormat = QImage::Format_RGB32;
        lie.stride = 16;
        const char rows[40] = {};
        SendPacket(socket, &lie, sizeof(lie), rows, sizeof(rows), -1);
        return true;
    }
    // Whatever the sandbox let through: a small picture, which the test
    // takes for a missing wall.
    return false;
}
#endif

// One picture; `index` of a batch of `count` (0 of 1 for a single request).
bool serve(int socket, const Request& request, int file, int index = 0, int count = 1)
{
    const auto answer = [&](WorkerMessage& m, int fd) {
        m.index = index;
        return SendPacket(socket, &m, sizeof(m), fd);
    };
    WorkerMessage result;
    result.type = MessageType::Result;
    result.index = index;
    FileBytes fileBytes;
    if (!readWhole(file, fileBytes, request.limitBytes)) {
        result.failure = int(pictures::DecodeFailure::Damaged);
        setProblem(result, QStringLiteral("ファイルを読み取れません。"));
        return answer(result, -1);
    }
    const QByteArray& bytes = fileBytes.bytes;
#ifdef VANTILE_TEST_DECODER
    if (misbehave(bytes, socket, result, count))
        return true;
#else
    (void)count;
#endif
    bool lost = false; // the window process went away during a question
    // Only a JPEG's, a reduced TIFF's, a HEIC's or an AVIF's decode depends on the answer: for the rest nothing is asked.
    const bool askCover = pictures::CoverCanReduce(bytes);
    const pictures::CoverFor cover = [&](const QSize& natural) {
        if (!askCover)
            return natural;
        if (request.fitSides[0] > 0)
            return pictures::CoverOfSquares(natural, request.fitSides[0], request.fitSides[1]);
        WorkerMessage m;
        m.type = MessageType::Natural;
        m.naturalWidth = natural.width();
        m.naturalHeight = natural.height();
        Reply reply;
        if (lost || !answer(m, -1) ||
            ReceivePacket(socket, &reply, sizeof(reply), -1, nullptr) != PacketStatus::Ok ||
            reply.magic != ProtocolMagic) {
            lost = true;
            return QSize(1, 1);
        }
        return QSize(reply.width, reply.height);
    };
    const pictures::HoldFor hold = [&](qint64 held) {
        if (held >= 0 && held <= HoldAskedAbove) {
            result.holdTold = 1;
            result.holdBytes = held;
            return;
        }
        WorkerMessage m;
        m.type = MessageType::Hold;
        m.holdBytes = held;
        Reply reply;
        if (lost || !answer(m, -1) || ReceivePacket(socket, &reply, sizeof(reply), -1, nullptr) != PacketStatus::Ok)
            lost = true;
    };
    pictures::PictureRead read = pictures::DecodePicture(
        bytes, request.kind == DecodeKind::Covering ? cover : pictures::CoverFor(),
        request.tellHold ? hold : pictures::HoldFor());
    fileBytes.drop();
    if (lost)
        return false;
    if (read.image.isNull()) {
        result.failure = int(read.failure == pictures::DecodeFailure::None ? pictures::DecodeFailure::Damaged
                                                                           : read.failure);
        setProblem(result, read.problem);
        return answer(result, -1);
    }
    QImage image = inSentFormat(std::move(read.image));
    read.image = QImage();
    result.naturalWidth = read.natural.width();
    result.naturalHeight = read.natural.height();
    result.width = image.width();
    result.height = image.height();
    result.pixelFormat = int(image.format());
    result.stride = image.bytesPerLine();
    const qint64 rowBytes = qint64(image.bytesPerLine()) * image.height();
    if (rowBytes <= InlinePixelBytes)
        return SendPacket(socket, &result, sizeof(result), image.constBits(), size_t(rowBytes), -1);
    const int pixels = sentPixels(image);
    if (pixels < 0) {
        WorkerMessage failed;
        failed.type = MessageType::Result;
        failed.index = index;
        failed.holdTold = result.holdTold;
        failed.holdBytes = result.holdBytes;
        failed.failure = int(pictures::DecodeFailure::TooLarge);
        setProblem(failed, QStringLiteral("メモリが足りません。"));
        return answer(failed, -1);
    }
    const bool sent = answer(result, pixels);
    close(pixels);
    return sent;
}

// The pictures of a batch one after another, each as a Covering request,
// each file closed once its picture is answered.
bool serveBatch(int socket, const Request& request, const int* files, int count)
{
    Request one = request;
    one.kind = DecodeKind::Covering;
    bool served = true;
    for (int j = 0; j < count; ++j) {
        if (served) {
            try {
                served = serve(socket, one, files[j], j, count);
            } catch (const std::bad_alloc&) {
                WorkerMessage m;
                m.type = MessageType::Result;
                m.index = j;
                m.failure = int(pictures::DecodeFailure::TooLarge);
                setProblem(m, QStringLiteral("メモリが足りません。"));
                served = SendPacket(socket, &m, sizeof(m));
            }
        }
        close(files[j]);
    }
    return served;
}

// A mapping let go when it goes out of scope.
struct Mapping {
    void* at = MAP_FAILED;
    size_t bytes = 0;
    Mapping(int fd, size_t size, int protection) : bytes(size)
    {
        if (size > 0)
            at = mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
    }
    ~Mapping()
    {
        if (at != MAP_FAILED)
            munmap(at, bytes);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    bool ok() const { return at != MAP_FAILED; }
};

// Rows of a JPEG that the bands take, written into the pixels the client
// sends once it knows the size; the client may ask to stop at any row.
bool serveRows(int socket, const Request& request, int file)
{
    WorkerMessage result;
    result.type = MessageType::Result;
    const auto refuse = [&](const char* why) {
        result.failure = int(pictures::DecodeFailure::Damaged);
        setProblem(result, QString::fromUtf8(why));
        return SendPacket(socket, &result, sizeof(result));
    };
    // Mapped, not read: the first screenful of a large picture needs only
    // the file's first part, and reading a 12000 x 9000 photograph whole takes
    // longer than decoding those rows. A file that shrinks under the mapping
    // ends this worker (SIGBUS), which the window takes as any worker's
    // fault: the picture loader then reads the file; one changed in place is
    // found by the window's stamp and read again the same way.
    struct stat fileStatus{};
    if (fstat(file, &fileStatus) != 0 || !S_ISREG(fileStatus.st_mode) || fileStatus.st_size <= 0 ||
        fileStatus.st_size > request.limitBytes)
        return refuse("ファイルを読み取れません。");
    const Mapping fileMap(file, size_t(fileStatus.st_size), PROT_READ);
    FileBytes read;
    if (fileMap.ok())
        read.bytes = QByteArray::fromRawData(static_cast<const char*>(fileMap.at), qsizetype(fileStatus.st_size));
    else if (!readWhole(file, read, request.limitBytes)) // a file system that does not map files
        return refuse("ファイルを読み取れません。");
    const QByteArray& bytes = read.bytes;
    QSize size;
    if (!pictures::TakesJpeg(bytes, &size))
        return refuse("帯に分けて読めない JPEG です。");
#ifdef VANTILE_TEST_DECODER
    // A JPEG whose comment names a marker crashes below its first row, as
    // a decoder with a fault in the middle of a picture would.
    if (request.firstRow > 0 && bytes.contains("VANTILE-TEST-crash-rows"))
        raise(SIGSEGV);
#endif
    WorkerMessage natural;
    natural.type = MessageType::Natural;
    natural.naturalWidth = size.width();
    natural.naturalHeight = size.height();
#ifdef VANTILE_TEST_DECODER
    // Another size for the rest than for the first rows.
    if (request.firstRow > 0 && bytes.contains("VANTILE-TEST-lie-rows"))
        natural.naturalWidth += 16;
#endif
    if (!SendPacket(socket, &natural, sizeof(natural)))
        return false;
    Reply reply;
    int pixels = -1;
    if (ReceivePacket(socket, &reply, sizeof(reply), -1, &pixels) != PacketStatus::Ok || reply.magic != ProtocolMagic ||
        pixels < 0) {
        if (pixels >= 0)
            close(pixels);
        return false;
    }
    struct Close {
        int fd;
        ~Close() { close(fd); }
    } closePixels{pixels};
    const qsizetype stride = qsizetype(size.width()) * 4;
    const int end = request.endRow < 0 ? size.height() : std::min(request.endRow, size.height());
    struct stat st{};
    if (QSize(reply.width, reply.height) != size || request.firstRow < 0 || request.firstRow > end ||
        fstat(pixels, &st) != 0 || st.st_size != qint64(stride) * size.height())
        return refuse("画素の大きさが合いません。");
    const Mapping pixelMap(pixels, size_t(st.st_size), PROT_READ | PROT_WRITE);
    if (!pixelMap.ok())
        return refuse("メモリが足りません。");
    // The client's stop is a packet waiting on the socket; looked for every
    // few rows, it is read once the rows end.
    std::atomic<bool> stopped{false};
    std::atomic<int> calls{0};
#ifdef VANTILE_TEST_DECODER
    const bool slow = bytes.contains("VANTILE-TEST-slow-rows"); // 2 ms a row, so that a stop finds it busy
#endif
    const auto unwanted = [&] {
#ifdef VANTILE_TEST_DECODER
        if (slow)
            usleep(2000);
#endif
        if (stopped.load(std::memory_order_relaxed))
            return true;
        if (calls.fetch_add(1, std::memory_order_relaxed) % 8 != 0)
            return false;
        pollfd p{socket, POLLIN, 0};
        if (poll(&p, 1, 0) == 0)
            return false;
        stopped = true;
        return true;
    };
    const bool ok = pictures::DecodeJpegRows(bytes, static_cast<uchar*>(pixelMap.at), stride, size, request.firstRow,
                                             end, std::clamp(request.threads, 1, 8), unwanted);
    if (stopped) {
        Reply stop;
        if (ReceivePacket(socket, &stop, sizeof(stop), -1, nullptr) != PacketStatus::Ok)
            return false;
    }
    if (!ok) {
        result.stopRead = stopped ? 1 : 0;
        return refuse(stopped ? "中止しました。" : "画像のデータが壊れています。");
    }
    result.naturalWidth = size.width();
    result.naturalHeight = size.height();
    result.stopRead = stopped ? 1 : 0; // a stop that came too late is still on the socket
    return SendPacket(socket, &result, sizeof(result));
}

// A sealed memfd holding `bytes`; -1 on failure.
int sealedBytes(const QByteArray& bytes)
{
    const int fd = memfd_create("vantile-text", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    bool ok = true;
    for (qsizetype at = 0; ok && at < bytes.size();) {
        const ssize_t n = pwrite(fd, bytes.constData() + at, size_t(bytes.size() - at), at);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        at += n;
    }
    if (!ok || fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A shared-cache entry: its text, then its pixels.
bool serveEntry(int socket, const Request& request, int file)
{
    WorkerMessage result;
    result.type = MessageType::Result;
    const auto refuse = [&](const char* why) {
        result.failure = int(pictures::DecodeFailure::Damaged);
        setProblem(result, QString::fromUtf8(why));
        return SendPacket(socket, &result, sizeof(result));
    };
    // No more than the size the client found when it opened the entry.
    const QByteArray bytes = readUpTo(file, qsizetype(std::min<std::int64_t>(request.limitBytes, 16 << 20)));
#ifdef VANTILE_TEST_DECODER
    if (bytes.contains("VANTILE-TEST-crash-entry"))
        raise(SIGSEGV);
#endif
    const pictures::CacheEntryRead entry =
        pictures::ReadCacheEntry(bytes, std::clamp(request.maxSide, 1, 4096), request.wantPixels != 0);
    if (!entry.read)
        return refuse("サムネイルの項目を読めません。");
    QByteArray text;
    for (auto it = entry.text.begin(); it != entry.text.end(); ++it) {
        const std::uint32_t lengths[2] = {std::uint32_t(it.key().size()), std::uint32_t(it.value().size())};
        text.append(reinterpret_cast<const char*>(lengths), sizeof(lengths)).append(it.key()).append(it.value());
    }
#ifdef VANTILE_TEST_DECODER
    // A record whose value runs past the end of the text.
    if (bytes.contains("VANTILE-TEST-lie-entry")) {
        const std::uint32_t lengths[2] = {4, 1u << 20};
        text.append(reinterpret_cast<const char*>(lengths), sizeof(lengths)).append("Lies");
    }
#endif
    const int textFd = sealedBytes(text);
    if (textFd < 0)
        return refuse("メモリが足りません。");
    WorkerMessage m;
    m.type = MessageType::EntryText;
    const bool sent = SendPacket(socket, &m, sizeof(m), textFd);
    close(textFd);
    if (!sent)
        return false;
    if (entry.pixels.isNull())
        return refuse("サムネイルの画素を読めません。");
    const QImage image = inSentFormat(entry.pixels);
    const int pixels = sealedPixels(image);
    if (pixels < 0)
        return refuse("メモリが足りません。");
    result.naturalWidth = result.width = image.width();
    result.naturalHeight = result.height = image.height();
    result.pixelFormat = int(image.format());
    result.stride = image.bytesPerLine();
    const bool answered = SendPacket(socket, &result, sizeof(result), pixels);
    close(pixels);
    return answered;
}

// What a whole decode of the file would make, judged from its first bytes
// as pictures::PlanPictureFile does.
bool servePlan(int socket, int file)
{
    constexpr qsizetype HeadBytes = qsizetype(4) << 20;
    const QByteArray head = readUpTo(file, HeadBytes);
    const pictures::DecodePlan plan = pictures::PlanDecode(head);
    WorkerMessage result;
    result.type = MessageType::Result;
    result.naturalWidth = plan.size.isValid() ? plan.size.width() : -1;
    result.naturalHeight = plan.size.isValid() ? plan.size.height() : -1;
    result.holdBytes = plan.size.isValid() ? plan.bytes : -1;
    return SendPacket(socket, &result, sizeof(result));
}

// Serves requests on the socket at WorkerSocketFd until it closes.
int runWorker()
{
    const std::int64_t limit = std::int64_t(pictures::DecoderLimitMB) << 20;
    pictures::SetImageAllocator(memfdImage, InlinePixelBytes + 1);
    WorkerMessage hello;
    hello.type = MessageType::Hello;
    hello.protections = ApplySandbox(limit);
    if (!SendPacket(WorkerSocketFd, &hello, sizeof(hello)))
        return 1;
    for (;;) {
        Request request;
        int files[MaxBatchPictures];
        int count = 0;
        PacketStatus got = ReceivePacket(WorkerSocketFd, &request, sizeof(request),
                                         spare.fd >= 0 ? NowMs() + SpareKeptMs : -1, files, MaxBatchPictures, &count);
        if (got == PacketStatus::TimedOut) {
            dropSpare();
            got = ReceivePacket(WorkerSocketFd, &request, sizeof(request), -1, files, MaxBatchPictures, &count);
        }
        if (got == PacketStatus::Closed)
            return 0;
        const bool batch = got == PacketStatus::Ok && request.kind == DecodeKind::Batch;
        if (got != PacketStatus::Ok || request.magic != ProtocolMagic || count < 1 ||
            (batch ? request.batchCount != count : count != 1)) {
            for (int j = 0; j < count; ++j)
                close(files[j]);
            return 1;
        }
        request.limitBytes = std::min(request.limitBytes, limit);
        if (batch) {
            if (!serveBatch(WorkerSocketFd, request, files, count))
                return 1;
            dropSpare();
            continue;
        }
        const int file = files[0];
        bool served = false;
        try {
            if (request.kind == DecodeKind::Rows)
                served = serveRows(WorkerSocketFd, request, file);
            else if (request.kind == DecodeKind::CacheEntry)
                served = serveEntry(WorkerSocketFd, request, file);
            else if (request.kind == DecodeKind::Plan)
                served = servePlan(WorkerSocketFd, file);
            else
                served = serve(WorkerSocketFd, request, file);
        } catch (const std::bad_alloc&) {
            WorkerMessage m;
            m.type = MessageType::Result;
            m.failure = int(pictures::DecodeFailure::TooLarge);
            setProblem(m, QStringLiteral("メモリが足りません。"));
            served = SendPacket(WorkerSocketFd, &m, sizeof(m));
        }
        close(file);
        if (!served)
            return 1;
        if (request.keepSpare)
            prepareSpare(WorkerSocketFd);
        else
            dropSpare();
    }
}

// The template: loaded and initialised once, it forks a worker for each
// socket the window sends, answering with the worker's pid and a pidfd by
// which the window kills it. It reaps its workers; it never decodes.
int runTemplate()
{
    const pid_t self = getpid();
    WorkerMessage hello;
    hello.type = MessageType::Hello;
    if (!SendPacket(WorkerSocketFd, &hello, sizeof(hello)))
        return 1;
    for (;;) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        ForkRequest request;
        int socket = -1;
        // Woken every second to reap the workers that ended.
        const PacketStatus got = ReceivePacket(WorkerSocketFd, &request, sizeof(request), NowMs() + 1000, &socket);
        if (got == PacketStatus::TimedOut)
            continue;
        if (got != PacketStatus::Ok || request.magic != ProtocolMagic || socket < 0)
            return got == PacketStatus::Closed ? 0 : 1;
#ifdef VANTILE_TEST_FORK_FAILS
        // As when the system has no room for another process.
        const pid_t pid = -1;
        errno = EAGAIN;
#else
        const pid_t pid = fork();
#endif
        if (pid == 0) {
            // The new worker, on its own socket; it dies with the template,
            // which dies with the window.
            dup2(socket, WorkerSocketFd);
            close(socket);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != self)
                _exit(0);
            return runWorker();
        }
        ForkAnswer answer;
        int pidfd = -1;
        if (pid < 0) {
            answer.error = errno;
        } else {
            // Opened before the worker can be reaped: the pidfd is this worker's.
            pidfd = int(syscall(SYS_pidfd_open, pid, 0));
            if (pidfd < 0) {
                answer.error = errno;
                kill(pid, SIGKILL);
            } else {
                answer.pid = pid;
            }
        }
        close(socket);
        const bool sent = SendPacket(WorkerSocketFd, &answer, sizeof(answer), pidfd);
        if (pidfd >= 0)
            close(pidfd);
        if (!sent)
            return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // One malloc arena for every thread: glibc's extra arenas read a file in
    // /proc when they shrink, which the sandbox forbids (the band threads).
    // Set before the template forks, so every worker has it.
    mallopt(M_ARENA_MAX, 1);
    PrepareWorker();
    if (argc > 1 && std::strcmp(argv[1], "--template") == 0)
        return runTemplate();
    return runWorker();
}
