// vantile-decoder: decodes pictures for the window process, one request at
// a time, inside the sandbox it puts up before reading the first. Its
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
#include <cstring>
#include <new>

#include <poll.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef VANTILE_TEST_DECODER
#include <csignal>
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

bool readWhole(int fd, QByteArray& bytes, qint64 limit)
{
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > limit)
        return false;
    bytes.resize(qsizetype(st.st_size));
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t n = pread(fd, bytes.data() + at, size_t(bytes.size() - at), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
    }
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
bool misbehave(const QByteArray& bytes, int socket, WorkerMessage& lie)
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
    // Whatever the sandbox let through: a small picture, which the test
    // takes for a missing wall.
    return false;
}
#endif

bool serve(int socket, const Request& request, int file)
{
    const auto answer = [&](WorkerMessage& m, int fd) { return SendPacket(socket, &m, sizeof(m), fd); };
    WorkerMessage result;
    result.type = MessageType::Result;
    QByteArray bytes;
    if (!readWhole(file, bytes, request.limitBytes)) {
        result.failure = int(pictures::DecodeFailure::Damaged);
        setProblem(result, QStringLiteral("ファイルを読み取れません。"));
        return answer(result, -1);
    }
#ifdef VANTILE_TEST_DECODER
    if (misbehave(bytes, socket, result))
        return true;
#endif
    bool lost = false; // the window process went away during a question
    const pictures::CoverFor cover = [&](const QSize& natural) {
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
    bytes = QByteArray();
    if (lost)
        return false;
    if (read.image.isNull()) {
        result.failure = int(read.failure == pictures::DecodeFailure::None ? pictures::DecodeFailure::Damaged
                                                                           : read.failure);
        setProblem(result, read.problem);
        return answer(result, -1);
    }
    const QImage image = inSentFormat(std::move(read.image));
    const int pixels = sealedPixels(image);
    if (pixels < 0) {
        result.failure = int(pictures::DecodeFailure::TooLarge);
        setProblem(result, QStringLiteral("メモリが足りません。"));
        return answer(result, -1);
    }
    result.naturalWidth = read.natural.width();
    result.naturalHeight = read.natural.height();
    result.width = image.width();
    result.height = image.height();
    result.pixelFormat = int(image.format());
    result.stride = image.bytesPerLine();
    const bool sent = answer(result, pixels);
    close(pixels);
    return sent;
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
    // Read into the worker's own memory: the file may change or shrink
    // under a mapping.
    QByteArray bytes;
    if (!readWhole(file, bytes, request.limitBytes))
        return refuse("ファイルを読み取れません。");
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
        result.reserved = stopped ? 1 : 0;
        return refuse(stopped ? "中止しました。" : "画像のデータが壊れています。");
    }
    result.naturalWidth = size.width();
    result.naturalHeight = size.height();
    result.reserved = stopped ? 1 : 0; // a stop that came too late is still on the socket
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
    QByteArray bytes(qsizetype(std::max<std::int64_t>(0, std::min<std::int64_t>(request.limitBytes, 16 << 20))),
                     Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = pread(file, bytes.data() + got, size_t(bytes.size() - got), got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    bytes.truncate(got);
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
    QByteArray head(HeadBytes, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < head.size()) {
        const ssize_t n = pread(file, head.data() + got, size_t(head.size() - got), got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    head.truncate(got);
    const pictures::DecodePlan plan = pictures::PlanDecode(head);
    WorkerMessage result;
    result.type = MessageType::Result;
    result.naturalWidth = plan.size.isValid() ? plan.size.width() : -1;
    result.naturalHeight = plan.size.isValid() ? plan.size.height() : -1;
    result.holdBytes = plan.size.isValid() ? plan.bytes : -1;
    return SendPacket(socket, &result, sizeof(result));
}

} // namespace

int main()
{
    // One malloc arena for every thread: glibc's extra arenas read a file in
    // /proc when they shrink, which the sandbox forbids (the band threads).
    mallopt(M_ARENA_MAX, 1);
    PrepareWorker();
    const std::int64_t limit = std::int64_t(pictures::DecoderLimitMB) << 20;
    WorkerMessage hello;
    hello.type = MessageType::Hello;
    hello.protections = ApplySandbox(limit);
    if (!SendPacket(WorkerSocketFd, &hello, sizeof(hello)))
        return 1;
    for (;;) {
        Request request;
        int file = -1;
        const PacketStatus got = ReceivePacket(WorkerSocketFd, &request, sizeof(request), -1, &file);
        if (got == PacketStatus::Closed)
            return 0;
        if (got != PacketStatus::Ok || request.magic != ProtocolMagic || file < 0)
            return 1;
        request.limitBytes = std::min(request.limitBytes, limit);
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
    }
}
