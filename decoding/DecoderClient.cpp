#include "decoding/DecoderClient.h"

#include "decoding/Protocol.h"
#include "decoding/TemplateStart.h"
#include "pictures/JpegDecoder.h"
#include "system/Error.h"
#include "system/Load.h"
#include "system/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <csignal>
#include <sched.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>


namespace vantile::decoding {

using pictures::DecodeFailure;
using pictures::PictureRead;

QString DecoderEndedProblem() { return QStringLiteral("画像の読み込み中にデコーダが異常終了しました。"); }
QString DecoderTimedOutProblem() { return QStringLiteral("画像の読み込みに時間がかかりすぎたため中止しました。"); }
QString DecoderMalformedProblem() { return QStringLiteral("デコーダの応答が不正です。"); }

namespace {

constexpr std::int64_t LimitBytes = std::int64_t(pictures::DecoderLimitMB) << 20;
// Pixels up to this size are copied out of their memfd, larger ones mapped.
constexpr std::int64_t SmallPictureBytes = std::int64_t(1) << 20;
// A picture file up to this size is decoded on the CPU of the thread waiting for it.
constexpr qint64 PinnedFileBytes = qint64(256) << 10;
// A worker that does not greet within this is taken for one that cannot start.
constexpr int StartTimeLimitMs = 5'000;

PictureRead refused(const QString& problem, DecodeFailure failure = DecodeFailure::Damaged)
{
    PictureRead r;
    r.problem = problem;
    r.failure = failure;
    return r;
}

struct Worker {
    pid_t pid = -1;
    int socket = -1;
    int pidfd = -1; // a worker forked by the template; -1 for the template itself
    int cpu = -1;   // the one CPU it runs on, -1: any
    std::uint32_t protections = 0;
    int error = 0; // why it could not start
};

std::mutex unreapedMutex;
std::vector<pid_t> unreaped; // killed workers that had not ended yet

// Reaps what has ended of `pids`, keeping the rest.
void reapEnded(std::vector<pid_t>& pids)
{
    std::erase_if(pids, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

// Kills the worker (a no-op for one that already ended) and reaps it,
// waiting at most a second: one that takes longer is reaped later.
void discard(Worker& w)
{
    if (w.socket >= 0)
        close(w.socket);
    if (w.pidfd >= 0) {
        // The template's child, reaped by the template: killed through its
        // pidfd (never another process that took its pid), and waited for
        // until it has ended, at most a second.
        syscall(SYS_pidfd_send_signal, w.pidfd, SIGKILL, nullptr, 0);
        pollfd p{w.pidfd, POLLIN, 0};
        while (poll(&p, 1, 1000) < 0 && errno == EINTR) {
        }
        close(w.pidfd);
    } else if (w.pid > 0) {
        kill(w.pid, SIGKILL);
        const std::int64_t until = NowMs() + 1000;
        pid_t got = 0;
        while ((got = waitpid(w.pid, nullptr, WNOHANG)) == 0 && NowMs() < until)
            usleep(1000);
        std::lock_guard lock(unreapedMutex);
        if (got == 0)
            unreaped.push_back(w.pid);
        reapEnded(unreaped);
    }
    w = Worker();
}

std::atomic<int> timeLimitOverride{0};

int timeLimitMs()
{
    const int ms = timeLimitOverride.load();
    return ms > 0 ? ms : PictureTimeLimitMs;
}

std::mutex programMutex;
QString programOverride;

// Starts the template process of `program`.
Worker spawnNow(const QByteArray& program)
{
    const StartedTemplate started = SpawnTemplate(program.constData());
    Worker w;
    w.pid = started.pid;
    w.socket = started.socket;
    w.error = started.error;
    return w;
}

// The template is started from one thread that lives as long as the
// program: its death signal follows the thread that started it, and the
// thumbnail run's threads come and go. Workers die with the template.
class Spawner {
public:
    static Spawner& instance()
    {
        static Spawner* s = new Spawner; // never destroyed: its thread outlives static destruction
        return *s;
    }
    Worker spawn(const QByteArray& program)
    {
        std::unique_lock lock(m_mutex);
        const std::uint64_t ticket = ++m_asked;
        m_programs.push_back(program);
        m_wake.notify_all();
        m_done.wait(lock, [&] { return m_results.count(ticket) != 0; });
        const Worker w = m_results[ticket];
        m_results.erase(ticket);
        return w;
    }

private:
    Spawner()
    {
        std::thread([this] {
            std::unique_lock lock(m_mutex);
            for (;;) {
                m_wake.wait(lock, [&] { return !m_programs.empty(); });
                const QByteArray program = m_programs.front();
                m_programs.pop_front();
                lock.unlock();
                const Worker w = spawnNow(program);
                lock.lock();
                m_results[++m_served] = w;
                m_done.notify_all();
            }
        }).detach();
    }
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::deque<QByteArray> m_programs;
    std::map<std::uint64_t, Worker> m_results;
    std::uint64_t m_asked = 0, m_served = 0;
};

// An idle worker says nothing: one whose socket reads or hung up has ended
// or misbehaves.
bool ended(const Worker& w)
{
    pollfd p{w.socket, POLLIN, 0};
    return poll(&p, 1, 0) != 0;
}

// The template of the workers: one at a time, for the current program.
std::mutex templateMutex;
Worker templateProcess;
QString templateProgram;
bool templateGreeted = true; // false for an adopted template until its Hello is read

// Waits for `w`'s greeting; discards it when none comes in time.
bool greeted(Worker& w)
{
    WorkerMessage hello;
    if (ReceivePacket(w.socket, &hello, sizeof(hello), NowMs() + StartTimeLimitMs, nullptr) != PacketStatus::Ok ||
        hello.magic != ProtocolMagic || hello.type != MessageType::Hello) {
        discard(w);
        w.error = ECHILD;
        return false;
    }
    w.protections = hello.protections;
    return true;
}

// An adopted template greets before anything else; one that does not is
// discarded. Called with templateMutex held.
void takeAdoptedGreeting()
{
    if (templateGreeted)
        return;
    templateGreeted = true;
    if (!greeted(templateProcess))
        templateProcess = Worker();
}

// A new worker forked by the template (started first when there is none,
// it ended or its program changed); its pid is -1 when none could be made.
// A template that ends, hangs or answers wrongly is replaced once.
Worker forkWorker()
{
    const QString program = WorkerProgram();
    std::lock_guard lock(templateMutex);
    takeAdoptedGreeting();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (templateProcess.pid < 0 || templateProgram != program || ended(templateProcess)) {
            discard(templateProcess);
            Worker t = Spawner::instance().spawn(system::PathBytes(program));
            if (t.pid < 0 || !greeted(t))
                return t;
            templateProcess = t;
            templateProgram = program;
        }
        Worker w;
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            w.error = errno;
            return w;
        }
        // Room for a small picture's rows in one packet.
        const int buffer = int(InlinePixelBytes) * 2;
        setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
        ForkRequest request;
        const bool sent = SendPacket(templateProcess.socket, &request, sizeof(request), pair[1]);
        close(pair[1]);
        ForkAnswer answer;
        int pidfd = -1;
        const PacketStatus got = sent ? ReceivePacket(templateProcess.socket, &answer, sizeof(answer),
                                                      NowMs() + StartTimeLimitMs, &pidfd)
                                      : PacketStatus::Closed;
        const bool wellFormed = got == PacketStatus::Ok && answer.magic == ProtocolMagic;
        if (wellFormed && answer.pid > 0 && pidfd >= 0) {
            w.pid = answer.pid;
            w.socket = pair[0];
            w.pidfd = pidfd;
            return w;
        }
        if (pidfd >= 0)
            close(pidfd);
        close(pair[0]);
        if (wellFormed && answer.pid == -1 && pidfd < 0) {
            // The fork failed: this picture fails, the template stays.
            w.error = answer.error > 0 ? answer.error : EAGAIN;
            return w;
        }
        discard(templateProcess);
    }
    Worker none;
    none.error = ECHILD;
    return none;
}

// A started worker that has greeted; its pid is -1 when it could not start.
Worker startWorker()
{
    Worker w = forkWorker();
    if (w.pid >= 0)
        greeted(w);
    return w;
}

class Pool {
public:
    ~Pool()
    {
        for (auto& idle : m_idle)
            for (Worker& w : idle)
                discard(w);
    }
    // An idle worker of the role, else none (pid -1).
    Worker take(Role role)
    {
        std::unique_lock lock(m_mutex);
        auto& idle = m_idle[int(role)];
        while (!idle.empty()) {
            Worker w = idle.back();
            idle.pop_back();
            if (!ended(w))
                return w;
            lock.unlock();
            discard(w);
            lock.lock();
        }
        return Worker();
    }
    void give(Role role, Worker w)
    {
        std::unique_lock lock(m_mutex);
        auto& idle = m_idle[int(role)];
        static const std::size_t cores = std::size_t(std::max(1, QThread::idealThreadCount()));
        const std::size_t keep = role == Role::Thumbnails ? cores : 1;
        if (idle.size() < keep) {
            idle.push_back(w);
            return;
        }
        lock.unlock();
        discard(w);
    }
    QList<qint64> ids()
    {
        std::unique_lock lock(m_mutex);
        QList<qint64> out;
        for (auto& idle : m_idle)
            for (auto w = idle.begin(); w != idle.end();) {
                if (ended(*w)) {
                    Worker gone = *w;
                    w = idle.erase(w);
                    discard(gone);
                    continue;
                }
                out.append(w->pid);
                ++w;
            }
        for (const qint64 pid : m_busy)
            out.append(pid);
        return out;
    }
    void busy(pid_t pid, bool on)
    {
        std::lock_guard lock(m_mutex);
        if (on)
            m_busy.append(pid);
        else
            m_busy.removeOne(pid);
    }

private:
    std::mutex m_mutex;
    std::vector<Worker> m_idle[3];
    QList<qint64> m_busy;
};

Pool& pool()
{
    static Pool p;
    return p;
}

bool allowedFormat(std::int32_t f, int* bytesPerPixel)
{
    switch (QImage::Format(f)) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        *bytesPerPixel = 4;
        return true;
    case QImage::Format_Grayscale8:
        *bytesPerPixel = 1;
        return true;
    default:
        return false;
    }
}

// Mapped pixels are unmapped on a thread of their own: the last unmapping
// of a memfd returns its pages to the system, which takes a while for a
// large picture, and the thread that drops the picture need not wait.
class Unmapper {
public:
    static Unmapper& instance()
    {
        static Unmapper* u = new Unmapper; // never destroyed: its thread outlives static destruction
        return *u;
    }
    // `fd`, when given, is closed after the unmapping: the memfd's pages go
    // with the last of the two.
    void unmap(void* at, size_t bytes, int fd = -1)
    {
        std::lock_guard lock(m_mutex);
        m_regions.push_back(Region{at, bytes, fd});
        m_wake.notify_one();
    }
    void drain()
    {
        std::unique_lock lock(m_mutex);
        m_drained.wait(lock, [&] { return m_regions.empty() && !m_busy; });
    }

private:
    Unmapper()
    {
        std::thread([this] {
            std::unique_lock lock(m_mutex);
            for (;;) {
                m_wake.wait(lock, [&] { return !m_regions.empty(); });
                const Region r = m_regions.front();
                m_regions.pop_front();
                m_busy = true;
                lock.unlock();
                munmap(r.at, r.bytes);
                if (r.fd >= 0)
                    close(r.fd);
                lock.lock();
                m_busy = false;
                if (m_regions.empty())
                    m_drained.notify_all();
            }
        }).detach();
    }
    std::mutex m_mutex;
    std::condition_variable m_wake, m_drained;
    bool m_busy = false;
    struct Region {
        void* at;
        size_t bytes;
        int fd;
    };
    std::deque<Region> m_regions;
};

void unmapPixels(void* info)
{
    const auto* region = static_cast<std::pair<void*, size_t>*>(info);
    Unmapper::instance().unmap(region->first, region->second);
    delete region;
}

enum class Outcome { Answered, Ended, TimedOut, Malformed };

// The bytes of a Result's pixels when its geometry holds (sizes within the
// limit and the natural size, a known format, a stride that fits), else -1.
std::int64_t resultBytes(const WorkerMessage& m)
{
    int bpp = 0;
    if (m.width <= 0 || m.height <= 0 || !allowedFormat(m.pixelFormat, &bpp))
        return -1;
    const QSize size(m.width, m.height), natural(m.naturalWidth, m.naturalHeight);
    if (!pictures::WithinDecoderLimit(size) || natural.isEmpty() || !pictures::WithinDecoderLimit(natural) ||
        m.width > natural.width() || m.height > natural.height())
        return -1;
    const std::int64_t row = std::int64_t(m.width) * bpp;
    if (m.stride < row || m.stride > row + 64 || m.stride % 4 != 0)
        return -1;
    const std::int64_t bytes = m.stride * m.height;
    return bytes <= LimitBytes ? bytes : -1;
}

// The pixels of a Result in a memfd, checked against everything the message
// claims; null when anything disagrees, or (with `noMemory` set) when there
// is no room for them.
QImage mapResult(const WorkerMessage& m, int fd, bool* noMemory)
{
    const std::int64_t bytes = resultBytes(m);
    if (fd < 0 || bytes < 0)
        return QImage();
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != bytes)
        return QImage();
    const int seals = fcntl(fd, F_GET_SEALS);
    constexpr int needed = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
    if (seals < 0 || (seals & needed) != needed)
        return QImage();
    if (bytes <= SmallPictureBytes) {
        // Read rather than mapped: a mapping made and dropped for every small
        // picture contends for the address space with the run's other threads.
        QImage image(m.width, m.height, QImage::Format(m.pixelFormat));
        if (image.isNull()) {
            *noMemory = true;
            return QImage();
        }
        const size_t row = size_t(image.bytesPerLine()) < size_t(m.stride) ? size_t(image.bytesPerLine())
                                                                             : size_t(m.stride);
        for (int y = 0; y < m.height; ++y)
            if (pread(fd, image.scanLine(y), row, off_t(m.stride) * y) != ssize_t(row))
                return QImage();
        return image;
    }
    // Mapped as it is read: the viewer draws a screenful of a large picture,
    // and a mapping made whole here costs as long again to take down. The
    // picture prepared ahead maps every page on its own thread.
    void* at = mmap(nullptr, size_t(bytes), PROT_READ, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) {
        *noMemory = true;
        return QImage();
    }
    auto* region = new std::pair<void*, size_t>(at, size_t(bytes));
    QImage image(static_cast<const uchar*>(at), m.width, m.height, qsizetype(m.stride), QImage::Format(m.pixelFormat),
                 unmapPixels, region);
    if (image.isNull())
        unmapPixels(region);
    return image;
}

// The pixels of a small Result, which came in its packet: exactly the
// bytes the geometry claims, else the answer is malformed.
Outcome rowsOf(const WorkerMessage& m, const char* rows, std::size_t rowBytes, PictureRead& out)
{
    const std::int64_t bytes = resultBytes(m);
    if (bytes < 0 || bytes > InlinePixelBytes || std::size_t(bytes) != rowBytes)
        return Outcome::Malformed;
    QImage image(m.width, m.height, QImage::Format(m.pixelFormat));
    if (image.isNull()) {
        out = refused(QStringLiteral("画像が大きすぎます (メモリが足りません)。"), DecodeFailure::TooLarge);
        return Outcome::Answered;
    }
    const size_t row = std::min<size_t>(size_t(image.bytesPerLine()), size_t(m.stride));
    for (int y = 0; y < m.height; ++y)
        std::memcpy(image.scanLine(y), rows + m.stride * y, row);
    out.image = std::move(image);
    out.natural = QSize(m.naturalWidth, m.naturalHeight);
    return Outcome::Answered;
}

// One request on a greeted worker.
// What a request asks for: a cover asked of the caller, or the sides of
// the squares the picture is fitted into; neither: the whole picture.
struct Wanted {
    const pictures::CoverFor& cover;
    int fit[2];
};

// The answer for one picture, the `index` of its request (0 unless a
// batch): the questions it asks, then its Result; any message of another
// picture's is malformed.
Outcome answerOf(Worker& w, const Wanted& wanted, const pictures::HoldFor& hold, int index, PictureRead& out,
                 bool* anyAnswer)
{
    const pictures::CoverFor& cover = wanted.cover;
    std::int64_t deadline = NowMs() + timeLimitMs();
    bool askedCover = false, askedHold = false;
    // The rows of a small picture arrive in the Result's packet.
    thread_local std::vector<char> rows = std::vector<char>(size_t(InlinePixelBytes));
    for (;;) {
        WorkerMessage m;
        int fd = -1;
        std::size_t rowBytes = 0;
        const PacketStatus got =
            ReceivePacket(w.socket, &m, sizeof(m), rows.data(), rows.size(), &rowBytes, deadline, &fd);
        if (got == PacketStatus::Closed || got == PacketStatus::Failed)
            return Outcome::Ended;
        if (got == PacketStatus::TimedOut)
            return Outcome::TimedOut;
        if (got == PacketStatus::Malformed || m.magic != ProtocolMagic) {
            if (fd >= 0)
                close(fd);
            return Outcome::Malformed;
        }
        *anyAnswer = true;
        if (m.index != index || (rowBytes > 0 && m.type != MessageType::Result)) {
            if (fd >= 0)
                close(fd);
            return Outcome::Malformed;
        }
        if (m.type == MessageType::Natural && fd < 0 && cover && !askedCover && !askedHold) {
            askedCover = true;
            const QSize natural(m.naturalWidth, m.naturalHeight);
            if (natural.isEmpty() || !pictures::WithinDecoderLimit(natural))
                return Outcome::Malformed;
            const QSize need = cover(natural);
            Reply reply;
            reply.width = need.width();
            reply.height = need.height();
            if (!SendPacket(w.socket, &reply, sizeof(reply)))
                return Outcome::Ended;
            continue;
        }
        if (m.type == MessageType::Hold && fd < 0 && hold && !askedHold) {
            askedHold = true;
            if (m.holdBytes < 0 || m.holdBytes > 4 * LimitBytes)
                return Outcome::Malformed;
            hold(m.holdBytes);
            // Time spent waiting for memory here is the window's, not the worker's.
            deadline = NowMs() + timeLimitMs();
            Reply reply;
            if (!SendPacket(w.socket, &reply, sizeof(reply)))
                return Outcome::Ended;
            continue;
        }
        if (m.type != MessageType::Result || m.problemBytes > std::uint32_t(MaxProblemBytes) || m.failure < 0 ||
            m.failure > int(DecodeFailure::Damaged) || m.holdTold > 1 ||
            (m.holdTold && (askedHold || m.holdBytes < 0 || m.holdBytes > HoldAskedAbove))) {
            if (fd >= 0)
                close(fd);
            return Outcome::Malformed;
        }
        // A small hold, told with the result: the caller hears of it first.
        if (m.holdTold && hold)
            hold(m.holdBytes);
        if (m.failure != int(DecodeFailure::None) && rowBytes > 0)
            return Outcome::Malformed;
        if (m.failure != int(DecodeFailure::None)) {
            if (fd >= 0) {
                close(fd);
                return Outcome::Malformed;
            }
            out = refused(QString::fromUtf8(m.problem, m.problemBytes).left(200), DecodeFailure(m.failure));
            if (out.problem.isEmpty())
                return Outcome::Malformed;
            return Outcome::Answered;
        }
        if (fd < 0)
            return rowsOf(m, rows.data(), rowBytes, out);
        if (rowBytes > 0) {
            close(fd);
            return Outcome::Malformed;
        }
        bool noMemory = false;
        out.image = mapResult(m, fd, &noMemory);
        if (fd >= 0)
            close(fd);
        if (noMemory) {
            out = refused(QStringLiteral("画像が大きすぎます (メモリが足りません)。"), DecodeFailure::TooLarge);
            return Outcome::Answered;
        }
        if (out.image.isNull())
            return Outcome::Malformed;
        out.natural = QSize(m.naturalWidth, m.naturalHeight);
        return Outcome::Answered;
    }
}

// One request on a greeted worker.
Outcome exchange(Worker& w, Role role, int file, const Wanted& wanted, const pictures::HoldFor& hold,
                 PictureRead& out, bool* anyAnswer)
{
    Request request;
    request.fitSides[0] = wanted.fit[0];
    request.fitSides[1] = wanted.fit[1];
    // The viewer's pictures come one after another, mostly of one size.
    request.keepSpare = role == Role::Thumbnails ? 0 : 1;
    request.kind = wanted.cover || wanted.fit[0] > 0 ? DecodeKind::Covering : DecodeKind::Whole;
    request.tellHold = hold ? 1 : 0;
    request.limitBytes = LimitBytes;
    *anyAnswer = false;
    if (!SendPacket(w.socket, &request, sizeof(request), file))
        return Outcome::Ended;
    return answerOf(w, wanted, hold, 0, out, anyAnswer);
}

// A picture file of a batch: its descriptor and its place in the caller's list.
struct BatchFile {
    int fd = -1;
    int place = 0;
};

// Pictures [from, end) of `files` in one Batch request on a greeted worker,
// each answer handed to `each` as it comes; `*answered` counts those handed
// over. Stops (with `*stopped`) when `each` says so.
Outcome batchExchange(Worker& w, const std::vector<BatchFile>& files, std::size_t from, const int fit[2],
                      const HoldAt& hold, const EachRead& each, std::size_t* answered, bool* anyAnswer,
                      bool* stopped)
{
    const int count = int(files.size() - from);
    Request request;
    request.kind = DecodeKind::Batch;
    request.batchCount = count;
    request.fitSides[0] = fit[0];
    request.fitSides[1] = fit[1];
    request.tellHold = hold ? 1 : 0;
    request.limitBytes = LimitBytes;
    int fds[MaxBatchPictures];
    for (int j = 0; j < count; ++j)
        fds[j] = files[from + std::size_t(j)].fd;
    *answered = 0;
    *anyAnswer = false;
    *stopped = false;
    if (!SendPacket(w.socket, &request, sizeof(request), fds, count))
        return Outcome::Ended;
    static const pictures::CoverFor none;
    const Wanted wanted{none, {fit[0], fit[1]}};
    for (int j = 0; j < count; ++j) {
        const int place = files[from + std::size_t(j)].place;
        pictures::HoldFor holdOne;
        if (hold)
            holdOne = [&](qint64 bytes) { hold(place, bytes); };
        PictureRead out;
        bool answeredHere = false;
        const Outcome o = answerOf(w, wanted, holdOne, j, out, &answeredHere);
        *anyAnswer = *anyAnswer || answeredHere;
        if (o != Outcome::Answered)
            return o;
        ++*answered;
        if (!each(place, out)) {
            *stopped = true;
            return Outcome::Answered;
        }
    }
    return Outcome::Answered;
}

// A small file's worker runs on the CPU of the thread that waits for it,
// and that thread stays there until the answer: the request and the answer
// each wake a thread on the CPU that sent them. (Waking a thread on an idle
// CPU can take longer than the whole decode, notably under virtualisation.)
// A large file's worker runs anywhere.
class Placement {
public:
    Placement(Worker& w, qint64 fileBytes)
    {
        const int cpu = fileBytes <= PinnedFileBytes ? sched_getcpu() : -1;
        if (cpu >= 0 && sched_getaffinity(0, sizeof(m_mask), &m_mask) == 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            m_pinned = sched_setaffinity(0, sizeof(one), &one) == 0;
        }
        if (cpu == w.cpu)
            return;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (cpu >= 0)
            CPU_SET(cpu, &set);
        else if (sched_getaffinity(0, sizeof(set), &set) != 0)
            return;
        // Only while it runs (its pidfd does not read): until the template
        // reaps it, its pid is not another process's.
        pollfd p{w.pidfd, POLLIN, 0};
        if (w.pidfd < 0 || poll(&p, 1, 0) != 0)
            return;
        if (sched_setaffinity(w.pid, sizeof(set), &set) == 0)
            w.cpu = cpu;
    }
    ~Placement()
    {
        if (m_pinned)
            sched_setaffinity(0, sizeof(m_mask), &m_mask);
    }
    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;

private:
    cpu_set_t m_mask{};
    bool m_pinned = false;
};

PictureRead failureOf(Outcome o)
{
    switch (o) {
    case Outcome::TimedOut:
        return refused(DecoderTimedOutProblem());
    case Outcome::Malformed:
        return refused(DecoderMalformedProblem());
    default:
        return refused(DecoderEndedProblem());
    }
}

PictureRead startFailure(const Worker& w)
{
    return refused(w.error == ENOMEM ? QStringLiteral("画像が大きすぎます (メモリが足りません)。")
                                     : QStringLiteral("デコーダを起動できません。"),
                   DecodeFailure::TooLarge);
}

PictureRead decodeFile(Role role, int file, qint64 fileBytes, const Wanted& wanted, const pictures::HoldFor& hold)
{
    // A worker that was idle may have ended meanwhile (killed from outside):
    // its picture goes to a new one once, before any answer came.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Worker w = pool().take(role);
        const bool fresh = w.pid < 0;
        if (fresh)
            w = startWorker();
        if (w.pid < 0)
            return startFailure(w);
        pool().busy(w.pid, true);
        PictureRead out;
        bool anyAnswer = false;
        Outcome o;
        {
            const Placement placed(w, fileBytes);
            o = exchange(w, role, file, wanted, hold, out, &anyAnswer);
        }
        pool().busy(w.pid, false);
        if (o == Outcome::Answered) {
            pool().give(role, w);
            return out;
        }
        discard(w);
        if (o == Outcome::Ended && !fresh && !anyAnswer)
            continue;
        return failureOf(o);
    }
    return refused(DecoderEndedProblem());
}

// The small files of a batch, in turns on the role's workers: a worker
// that fails on a picture (ends, runs past the time limit, answers wrongly)
// costs that picture alone; the pictures after it go to a new worker. One
// that was idle and ended before answering anything costs none. False when
// `each` said stop.
bool decodeBatch(Role role, const std::vector<BatchFile>& files, const int fit[2], const HoldAt& hold,
                 const EachRead& each)
{
    std::size_t next = 0;
    while (next < files.size()) {
        Worker w = pool().take(role);
        const bool fresh = w.pid < 0;
        if (fresh)
            w = startWorker();
        if (w.pid < 0) {
            for (; next < files.size(); ++next) {
                PictureRead failed = startFailure(w);
                if (!each(files[next].place, failed))
                    return false;
            }
            return true;
        }
        pool().busy(w.pid, true);
        std::size_t answered = 0;
        bool anyAnswer = false, stopped = false;
        Outcome o;
        {
            const Placement placed(w, BatchedFileBytes);
            o = batchExchange(w, files, next, fit, hold, each, &answered, &anyAnswer, &stopped);
        }
        pool().busy(w.pid, false);
        next += answered;
        if (stopped) {
            discard(w); // still busy with the rest of the batch
            return false;
        }
        if (o == Outcome::Answered) {
            pool().give(role, w);
            return true;
        }
        discard(w);
        if (o == Outcome::Ended && !fresh && !anyAnswer)
            continue;
        PictureRead failed = failureOf(o);
        if (!each(files[next].place, failed))
            return false;
        ++next;
    }
    return true;
}

// A picture whose pixels workers write in place: a memfd that the window
// maps read-only (what a worker writes there is only pixels) and that no
// worker can shrink or grow under the mapping. While its rows are still
// wanted it keeps its JPEG file open, with what fstat said of it when the
// first rows were decoded: rows decoded after any change would mix two
// pictures, so they fail instead.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};
};

bool stampOf(int fd, FileStamp* stamp)
{
    struct stat st{};
    if (fstat(fd, &st) != 0)
        return false;
    *stamp = FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    return true;
}

bool sameStamp(const FileStamp& a, const FileStamp& b)
{
    const auto same = [](const timespec& x, const timespec& y) { return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec; };
    return a.device == b.device && a.inode == b.inode && a.size == b.size && same(a.modified, b.modified) &&
           same(a.changed, b.changed);
}

// Whether the file open at `fd` is still as `stamp` says.
bool unchanged(int fd, const FileStamp& stamp)
{
    FileStamp now;
    return stampOf(fd, &now) && sameStamp(now, stamp);
}

struct RowsTarget {
    int pixels = -1;
    void* at = MAP_FAILED;
    size_t bytes = 0;
    int fileFd = -1;
    FileStamp stamp;
};

std::mutex targetsMutex;
std::map<const uchar*, RowsTarget*> targets;

void closeFileOf(RowsTarget& t)
{
    if (t.fileFd >= 0)
        close(t.fileFd);
    t.fileFd = -1;
}

void releaseTarget(void* info)
{
    auto* t = static_cast<RowsTarget*>(info);
    {
        std::lock_guard lock(targetsMutex);
        targets.erase(static_cast<const uchar*>(t->at));
    }
    Unmapper::instance().unmap(t->at, t->bytes, t->pixels);
    closeFileOf(*t);
    delete t;
}

// A black 32-bit picture of `size` in a new memfd; null without memory.
QImage newRowsPicture(const QSize& size, RowsTarget** target)
{
    const qsizetype stride = qsizetype(size.width()) * 4;
    const std::int64_t bytes = std::int64_t(stride) * size.height();
    if (size.isEmpty() || bytes > LimitBytes)
        return QImage();
    const int fd = memfd_create("vantile-rows", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return QImage();
    void* at = MAP_FAILED;
    if (ftruncate(fd, bytes) == 0 && fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        at = mmap(nullptr, size_t(bytes), PROT_READ, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) {
        close(fd);
        return QImage();
    }
    auto* t = new RowsTarget{fd, at, size_t(bytes), -1, {}};
    QImage image(static_cast<const uchar*>(at), size.width(), size.height(), stride, QImage::Format_RGB32,
                 releaseTarget, t);
    if (image.isNull()) {
        releaseTarget(t);
        return QImage();
    }
    std::lock_guard lock(targetsMutex);
    targets[static_cast<const uchar*>(at)] = t;
    *target = t;
    return image;
}

// While the worker decodes the first rows, this thread (which would only
// wait) maps their pages into the window's process, from the last row up, so
// that the pages the decoder has not reached yet are made here, beside it,
// and the first paint takes no page fault. Stops once the answer is there.
void mapRowsWhileWaiting(const Worker& w, const RowsTarget& t, const QSize& size, int end)
{
    constexpr size_t Part = size_t(2) << 20;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t bytes = std::min(t.bytes, size_t(size.width()) * 4 * size_t(std::min(end, size.height())));
    auto* const base = static_cast<char*>(t.at);
    for (size_t top = (bytes + page - 1) / page * page; top > 0;) {
        pollfd p{w.socket, POLLIN, 0};
        if (poll(&p, 1, 0) != 0)
            return;
        const size_t from = top > Part ? top - Part : 0;
        if (madvise(base + from, top - from, MADV_POPULATE_READ) != 0)
            return;
        top = from;
    }
}

// How often a wait for rows looks whether they are still wanted.
constexpr int RowsStopCheckMs = 20;

// Rows [first, end) (end -1: to the last) of the JPEG in `fileFd`, decoded
// by `w` into the pixels `target` gives for the size the worker reads (null:
// none, and the worker is let go). `*rowsOk` tells whether every row came;
// `*keep` whether the worker may serve again.
Outcome rowsExchange(Worker& w, int fileFd, int first, int end, int threads,
                     const std::function<RowsTarget*(QSize)>& target, const std::function<bool()>& unwanted,
                     bool* rowsOk, bool* anyAnswer, bool* keep)
{
    Request request;
    request.kind = DecodeKind::Rows;
    request.limitBytes = LimitBytes;
    request.firstRow = first;
    request.endRow = end;
    request.threads = threads;
    *rowsOk = false;
    *anyAnswer = false;
    *keep = true;
    if (!SendPacket(w.socket, &request, sizeof(request), fileFd))
        return Outcome::Ended;
    const std::int64_t deadline = NowMs() + timeLimitMs();
    bool sentPixels = false, sentStop = false;
    for (;;) {
        WorkerMessage m;
        int fd = -1;
        const bool watching = sentPixels && !sentStop && unwanted;
        const std::int64_t until = watching ? std::min(deadline, NowMs() + RowsStopCheckMs) : deadline;
        const PacketStatus got = ReceivePacket(w.socket, &m, sizeof(m), until, &fd);
        if (got == PacketStatus::TimedOut && until < deadline) {
            if (unwanted()) {
                Reply stop;
                if (!SendPacket(w.socket, &stop, sizeof(stop)))
                    return Outcome::Ended;
                sentStop = true;
            }
            continue;
        }
        if (got == PacketStatus::Closed || got == PacketStatus::Failed)
            return Outcome::Ended;
        if (got == PacketStatus::TimedOut)
            return Outcome::TimedOut;
        if (fd >= 0)
            close(fd); // no answer here carries a descriptor
        if (got == PacketStatus::Malformed || m.magic != ProtocolMagic || fd >= 0)
            return Outcome::Malformed;
        *anyAnswer = true;
        if (m.type == MessageType::Natural && !sentPixels) {
            const QSize size(m.naturalWidth, m.naturalHeight);
            if (size.isEmpty() || !pictures::WithinDecoderLimit(size) || std::int64_t(size.width()) * 4 * size.height() > LimitBytes)
                return Outcome::Malformed;
            const RowsTarget* t = target(size);
            if (!t) {
                *keep = false;
                return Outcome::Answered;
            }
            Reply reply;
            reply.width = size.width();
            reply.height = size.height();
            if (!SendPacket(w.socket, &reply, sizeof(reply), t->pixels))
                return Outcome::Ended;
            sentPixels = true;
            if (first == 0 && end > 0)
                mapRowsWhileWaiting(w, *t, size, end);
            continue;
        }
        if (m.type != MessageType::Result || m.failure < 0 || m.failure > int(DecodeFailure::Damaged) ||
            m.problemBytes > std::uint32_t(MaxProblemBytes) ||
            (m.failure == int(DecodeFailure::None) && !sentPixels))
            return Outcome::Malformed;
        // A stop the worker never read would be taken for its next request.
        if (sentStop && m.stopRead != 1)
            *keep = false;
        *rowsOk = m.failure == int(DecodeFailure::None) && !sentStop;
        return Outcome::Answered;
    }
}

// Rows by a worker of `role` in `threads` bands; false on any fault of the
// file or the worker.
bool decodeRows(Role role, int fileFd, int first, int end, int threads,
                const std::function<RowsTarget*(QSize)>& target, const std::function<bool()>& unwanted)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        Worker w = pool().take(role);
        const bool fresh = w.pid < 0;
        if (fresh)
            w = startWorker();
        if (w.pid < 0)
            return false;
        pool().busy(w.pid, true);
        bool ok = false, anyAnswer = false, keep = true;
        const Outcome o = rowsExchange(w, fileFd, first, end, threads, target, unwanted, &ok, &anyAnswer, &keep);
        pool().busy(w.pid, false);
        if (o == Outcome::Answered && keep) {
            pool().give(role, w);
            return ok;
        }
        discard(w);
        if (o == Outcome::Ended && !fresh && !anyAnswer)
            continue;
        return o == Outcome::Answered && ok;
    }
    return false;
}

// The text records of an entry, each checked; false when any lies outside
// an entry's limits.
bool parseEntryText(int fd, QMap<QByteArray, QByteArray>* text)
{
    constexpr std::int64_t most =
        std::int64_t(pictures::EntryTexts + 1) * (8 + MaxEntryKeyBytes + pictures::EntryTextBytes);
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size > most)
        return false;
    QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
    if (!bytes.isEmpty() && pread(fd, bytes.data(), size_t(bytes.size()), 0) != ssize_t(bytes.size()))
        return false;
    for (qsizetype at = 0; at < bytes.size();) {
        std::uint32_t lengths[2];
        if (bytes.size() - at < qsizetype(sizeof(lengths)) || text->size() > pictures::EntryTexts)
            return false;
        std::memcpy(lengths, bytes.constData() + at, sizeof(lengths));
        at += qsizetype(sizeof(lengths));
        if (lengths[0] == 0 || lengths[0] > std::uint32_t(MaxEntryKeyBytes) ||
            lengths[1] > std::uint32_t(pictures::EntryTextBytes) ||
            std::uint64_t(bytes.size() - at) < std::uint64_t(lengths[0]) + lengths[1])
            return false;
        const QByteArray key = bytes.mid(at, lengths[0]);
        if (text->contains(key))
            return false;
        text->insert(key, bytes.mid(at + lengths[0], lengths[1]));
        at += qsizetype(lengths[0]) + qsizetype(lengths[1]);
    }
    return true;
}

Outcome entryExchange(Worker& w, int file, qint64 bytes, int maxSide, bool wantPixels, pictures::CacheEntryRead& out,
                      bool* anyAnswer)
{
    Request request;
    request.kind = DecodeKind::CacheEntry;
    request.limitBytes = bytes;
    request.maxSide = maxSide;
    request.wantPixels = wantPixels ? 1 : 0;
    *anyAnswer = false;
    if (!SendPacket(w.socket, &request, sizeof(request), file))
        return Outcome::Ended;
    const std::int64_t deadline = NowMs() + timeLimitMs();
    bool gotText = false;
    for (;;) {
        WorkerMessage m;
        int fd = -1;
        const PacketStatus got = ReceivePacket(w.socket, &m, sizeof(m), deadline, &fd);
        if (got == PacketStatus::Closed || got == PacketStatus::Failed)
            return Outcome::Ended;
        if (got == PacketStatus::TimedOut)
            return Outcome::TimedOut;
        struct Close {
            int fd;
            ~Close()
            {
                if (fd >= 0)
                    close(fd);
            }
        } closeFd{fd};
        if (got == PacketStatus::Malformed || m.magic != ProtocolMagic)
            return Outcome::Malformed;
        *anyAnswer = true;
        if (m.type == MessageType::EntryText && !gotText) {
            if (fd < 0 || !parseEntryText(fd, &out.text))
                return Outcome::Malformed;
            gotText = true;
            continue;
        }
        if (m.type != MessageType::Result || m.failure < 0 || m.failure > int(DecodeFailure::Damaged) ||
            m.problemBytes > std::uint32_t(MaxProblemBytes))
            return Outcome::Malformed;
        if (m.failure != int(DecodeFailure::None)) {
            if (fd >= 0)
                return Outcome::Malformed;
            out.read = gotText; // the text without pixels, or nothing
            return Outcome::Answered;
        }
        if (!gotText || !wantPixels || m.width > maxSide || m.height > maxSide)
            return Outcome::Malformed;
        bool noMemory = false;
        out.pixels = mapResult(m, fd, &noMemory);
        if (out.pixels.isNull() && !noMemory)
            return Outcome::Malformed;
        out.read = true;
        return Outcome::Answered;
    }
}

Outcome planExchange(Worker& w, int file, pictures::DecodePlan& out, bool* anyAnswer)
{
    Request request;
    request.kind = DecodeKind::Plan;
    request.limitBytes = LimitBytes;
    *anyAnswer = false;
    if (!SendPacket(w.socket, &request, sizeof(request), file))
        return Outcome::Ended;
    WorkerMessage m;
    int fd = -1;
    const PacketStatus got = ReceivePacket(w.socket, &m, sizeof(m), NowMs() + timeLimitMs(), &fd);
    if (got == PacketStatus::Closed || got == PacketStatus::Failed)
        return Outcome::Ended;
    if (got == PacketStatus::TimedOut)
        return Outcome::TimedOut;
    if (fd >= 0)
        close(fd);
    *anyAnswer = true;
    if (got == PacketStatus::Malformed || m.magic != ProtocolMagic || m.type != MessageType::Result || fd >= 0 ||
        m.failure != int(DecodeFailure::None))
        return Outcome::Malformed;
    const QSize size(m.naturalWidth, m.naturalHeight);
    if (size == QSize(-1, -1))
        return Outcome::Answered; // no plan: the header gives none
    if (size.isEmpty() || m.holdBytes < 0)
        return Outcome::Malformed;
    out.size = size;
    out.bytes = m.holdBytes;
    return Outcome::Answered;
}

} // namespace

QString WorkerProgram()
{
    {
        std::lock_guard lock(programMutex);
        if (!programOverride.isEmpty())
            return programOverride;
    }
    // The program's own folder from the kernel, not from Qt: this runs on the
    // workers' threads too, and QCoreApplication's path is not thread-safe on
    // its first use, nor safe while the application is made or ends.
    static const QString folder =
        QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(QLatin1Char('/'), 0, -2);
    // The window's program is installed beside it (libexec/vantile/).
    const QString sibling = folder + QStringLiteral("/vantile-decoder");
    if (QFileInfo(sibling).isExecutable())
        return sibling;
    const QString installed = QDir::cleanPath(folder + QStringLiteral("/../libexec/vantile/vantile-decoder"));
    if (QFileInfo(installed).isExecutable())
        return installed;
    return QStringLiteral(VANTILE_BUILD_DECODER);
}

void SetPictureTimeLimit(int ms) { timeLimitOverride = ms; }

void WaitForReleasedPixels() { Unmapper::instance().drain(); }

void SetWorkerProgram(const QString& path)
{
    std::lock_guard lock(programMutex);
    programOverride = path;
}

namespace {

// Opens a picture file for a worker: its descriptor and size, or (-1) the
// reason it cannot be decoded in `*refusal`.
int openPicture(const QString& path, qint64* bytes, PictureRead* refusal)
{
    const system::PathKind kind = path.isEmpty() ? system::PathKind::Missing : system::KindOfPath(path);
    if (kind == system::PathKind::Missing) {
        *refusal = refused(QStringLiteral("ファイルが見つかりません。"));
        return -1;
    }
    if (kind == system::PathKind::Other) {
        *refusal = refused(system::NotRegularFileReason());
        return -1;
    }
    if (kind != system::PathKind::File) {
        *refusal = refused(QStringLiteral("画像ファイルではありません。"));
        return -1;
    }
    QString problem;
    const int file = system::OpenRegularFile(path, &problem);
    if (file < 0) {
        *refusal = refused(problem.isEmpty() ? QStringLiteral("ファイルを読み取れません。") : problem);
        return -1;
    }
    struct stat st{};
    if (fstat(file, &st) != 0)
        *refusal = refused(QStringLiteral("ファイルを読み取れません。"));
    else if (st.st_size <= 0)
        *refusal = refused(QStringLiteral("ファイルが空です。"));
    else if (st.st_size > LimitBytes)
        *refusal = refused(QStringLiteral("画像が大きすぎます (%1 MB のファイル)。").arg(qint64(st.st_size) / (qint64(1024) * 1024)),
                           DecodeFailure::TooLarge);
    else {
        *bytes = qint64(st.st_size);
        return file;
    }
    close(file);
    return -1;
}

#ifdef VANTILE_BENCH_IN_PROCESS
// The benchmarks' build of the window decodes in its own process, as before
// the workers, to measure them against it in the same run. Never built into
// the program.
PictureRead inProcess(const QString& path, const Wanted& wanted, const pictures::HoldFor& hold)
{
    if (wanted.fit[0] <= 0)
        return pictures::ReadPictureCovering(path, wanted.cover, hold);
    const pictures::CoverFor fitted = [&](const QSize& natural) {
        return pictures::CoverOfSquares(natural, wanted.fit[0], wanted.fit[1]);
    };
    return pictures::ReadPictureCovering(path, fitted, hold);
}
#endif

PictureRead readFile(Role role, const QString& path, const Wanted& wanted, const pictures::HoldFor& hold)
{
#ifdef VANTILE_BENCH_IN_PROCESS
    (void)role;
    return inProcess(path, wanted, hold);
#else
    PictureRead refusal;
    qint64 bytes = 0;
    const int file = openPicture(path, &bytes, &refusal);
    if (file < 0)
        return refusal;
    struct Close {
        int fd;
        ~Close() { close(fd); }
    } closeFile{file};
    return decodeFile(role, file, bytes, wanted, hold);
#endif
}

} // namespace

PictureRead ReadPictureCovering(Role role, const QString& path, const pictures::CoverFor& cover,
                                const pictures::HoldFor& hold)
{
    return readFile(role, path, Wanted{cover, {0, 0}}, hold);
}

PictureRead ReadPictureFitting(Role role, const QString& path, int side, int otherSide,
                               const pictures::HoldFor& hold)
{
    static const pictures::CoverFor none;
    return readFile(role, path, Wanted{none, {std::max(side, 1), std::max(otherSide, 1)}}, hold);
}

void ReadPicturesFitting(Role role, const QStringList& paths, int side, int otherSide, const EachRead& each,
                         const HoldAt& hold)
{
#ifdef VANTILE_BENCH_IN_PROCESS
    for (int i = 0; i < int(paths.size()); ++i) {
        PictureRead read = ReadPictureFitting(role, paths[i], side, otherSide, [&](qint64 bytes) {
            if (hold)
                hold(i, bytes);
        });
        if (!each(i, read))
            return;
    }
#else
    const int fit[2] = {std::max(side, 1), std::max(otherSide, 1)};
    std::vector<BatchFile> batch;
    batch.reserve(MaxBatchPictures);
    struct CloseAll {
        std::vector<BatchFile>& files;
        ~CloseAll() { clear(); }
        void clear()
        {
            for (const BatchFile& f : files)
                close(f.fd);
            files.clear();
        }
    } closeAll{batch};
    const auto flush = [&] {
        const bool goOn = batch.empty() || decodeBatch(role, batch, fit, hold, each);
        closeAll.clear();
        return goOn;
    };
    static const pictures::CoverFor none;
    const Wanted wanted{none, {fit[0], fit[1]}};
    for (int i = 0; i < int(paths.size()); ++i) {
        PictureRead read;
        qint64 bytes = 0;
        const int file = openPicture(paths[i], &bytes, &read);
        if (file >= 0 && bytes <= BatchedFileBytes) {
            batch.push_back(BatchFile{file, i});
            if (int(batch.size()) == MaxBatchPictures && !flush())
                return;
            continue;
        }
        // Kept in list order: the batch so far first.
        if (!flush()) {
            if (file >= 0)
                close(file);
            return;
        }
        if (file >= 0) {
            pictures::HoldFor holdOne;
            if (hold)
                holdOne = [&](qint64 held) { hold(i, held); };
            read = decodeFile(role, file, bytes, wanted, holdOne);
            close(file);
        }
        if (!each(i, read))
            return;
    }
    flush();
#endif
}

PictureRead ReadPicture(Role role, const QString& path) { return ReadPictureCovering(role, path, {}); }

QImage LoadPicture(Role role, const QString& path)
{
    if (path.isEmpty())
        return QImage();
    PictureRead r = ReadPicture(role, path);
    if (r.image.isNull())
        throw system::Error(QStringLiteral("%1 を読み込めません: %2").arg(system::DisplayPath(path), r.problem));
    return std::move(r.image);
}

int FirstRowsBandThreads()
{
    // On a busier machine one band, a serial decode, ends first: measured
    // with the first screenful of a 12000 x 9000 JPEG, 8 bands took 2.9 x
    // and 4 bands 1.8 x the time of one at a load of 15 on 15 processors.
    const system::Cores cores = system::CoresNow();
    return std::clamp(cores.idle - cores.usable / 2, 1, pictures::JpegBandThreads());
}

QImage DecodeJpegInBands(Role role, const QString& path, int firstRows)
{
    QString problem;
    const int file = path.isEmpty() ? -1 : system::OpenRegularFile(path, &problem);
    if (file < 0)
        return QImage(); // the usual decode gives the reason
    FileStamp stamp;
    char start[2] = {};
    if (!stampOf(file, &stamp) || stamp.size < 4 || stamp.size > LimitBytes || pread(file, start, 2, 0) != 2 ||
        uchar(start[0]) != 0xff || uchar(start[1]) != 0xd8) {
        close(file);
        return QImage();
    }
    QImage picture;
    RowsTarget* made = nullptr;
    const auto target = [&](const QSize& size) -> RowsTarget* {
        picture = newRowsPicture(size, &made);
        return made;
    };
    // The worker reads the file itself, through the descriptor.
    const int threads = firstRows > 0 ? FirstRowsBandThreads() : pictures::JpegBandThreads();
    const bool ok = decodeRows(role, file, 0, firstRows > 0 ? firstRows : -1, threads, target, {});
    if (!ok || picture.isNull() || !unchanged(file, stamp)) {
        close(file);
        return QImage();
    }
    if (firstRows > 0 && firstRows < picture.height()) {
        std::lock_guard lock(targetsMutex);
        made->fileFd = file; // for the rest
        made->stamp = stamp;
    } else {
        close(file);
    }
    return picture;
}

bool DecodeJpegRows(Role role, const QImage& picture, int first, int end, const std::function<bool()>& unwanted)
{
    if (picture.isNull() || first < 0 || first > end || end > picture.height())
        return false;
    RowsTarget* t = nullptr;
    int fileFd = -1;
    FileStamp stamp;
    {
        std::lock_guard lock(targetsMutex);
        const auto found = targets.find(picture.constBits());
        if (found == targets.end() || found->second->fileFd < 0)
            return false; // not a picture with rows to come
        t = found->second;
        fileFd = fcntl(t->fileFd, F_DUPFD_CLOEXEC, 0); // ForgetJpegFile may close the kept one meanwhile
        stamp = t->stamp;
    }
    if (fileFd < 0)
        return false;
    struct Close {
        int fd;
        ~Close() { close(fd); }
    } closeFile{fileFd};
    if (first == end)
        return true;
    const QSize size = picture.size();
    const auto target = [&](const QSize& read) -> RowsTarget* { return read == size ? t : nullptr; };
    // A file changed since its first rows fails its rest, before and after.
    return unchanged(fileFd, stamp) && decodeRows(role, fileFd, first, end, pictures::JpegBandThreads(), target, unwanted) &&
           unchanged(fileFd, stamp);
}

bool HasJpegRowsToCome(const QImage& picture)
{
    std::lock_guard lock(targetsMutex);
    const auto found = targets.find(picture.constBits());
    return found != targets.end() && found->second->fileFd >= 0;
}

void ForgetJpegFile(const QImage& picture)
{
    std::lock_guard lock(targetsMutex);
    const auto found = targets.find(picture.constBits());
    if (found != targets.end())
        closeFileOf(*found->second);
}

pictures::CacheEntryRead ReadCacheEntry(Role role, int fd, qint64 bytes, int maxSide, bool wantPixels)
{
    if (fd < 0 || bytes <= 0 || maxSide <= 0)
        return {};
#ifdef VANTILE_BENCH_IN_PROCESS
    {
        QByteArray text(qsizetype(std::min<qint64>(bytes, 16 << 20)), Qt::Uninitialized);
        const ssize_t n = pread(fd, text.data(), size_t(text.size()), 0);
        return n > 0 ? pictures::ReadCacheEntry(text.left(qsizetype(n)), maxSide, wantPixels)
                     : pictures::CacheEntryRead();
    }
#else
    for (int attempt = 0; attempt < 2; ++attempt) {
        Worker w = pool().take(role);
        const bool fresh = w.pid < 0;
        if (fresh)
            w = startWorker();
        if (w.pid < 0)
            return {};
        pool().busy(w.pid, true);
        pictures::CacheEntryRead out;
        bool anyAnswer = false;
        const Outcome o = entryExchange(w, fd, bytes, maxSide, wantPixels, out, &anyAnswer);
        pool().busy(w.pid, false);
        if (o == Outcome::Answered) {
            pool().give(role, w);
            return out;
        }
        discard(w);
        if (o == Outcome::Ended && !fresh && !anyAnswer)
            continue;
        return {};
    }
    return {};
#endif
}

pictures::DecodePlan PlanPictureFile(Role role, const QString& path)
{
    QString problem;
    const int file = path.isEmpty() ? -1 : system::OpenRegularFile(path, &problem);
    if (file < 0)
        return {};
    struct Close {
        int fd;
        ~Close() { close(fd); }
    } closeFile{file};
    for (int attempt = 0; attempt < 2; ++attempt) {
        Worker w = pool().take(role);
        const bool fresh = w.pid < 0;
        if (fresh)
            w = startWorker();
        if (w.pid < 0)
            return {};
        pool().busy(w.pid, true);
        pictures::DecodePlan out;
        bool anyAnswer = false;
        const Outcome o = planExchange(w, file, out, &anyAnswer);
        pool().busy(w.pid, false);
        if (o == Outcome::Answered) {
            pool().give(role, w);
            return out;
        }
        discard(w);
        if (o == Outcome::Ended && !fresh && !anyAnswer)
            continue;
        return {};
    }
    return {};
}

QString ProtectionsText()
{
    Worker w = startWorker();
    if (w.pid < 0)
        return QStringLiteral("デコーダ: 起動できません (%1)").arg(WorkerProgram());
    const std::uint32_t p = w.protections;
    discard(w);
    QStringList on;
    on << QStringLiteral("別プロセス");
    if (p & NoNewPrivileges)
        on << QStringLiteral("no_new_privs");
    if (p & SyscallFilter)
        on << ((p & FilterRelaxed) ? QStringLiteral("seccomp (緩和)") : QStringLiteral("seccomp"));
    if (p & FilesDenied)
        on << QStringLiteral("Landlock");
    if (p & MemoryLimited)
        on << QStringLiteral("RLIMIT_AS");
    if (p & DiesWithWindow)
        on << QStringLiteral("PDEATHSIG");
    return QStringLiteral("デコーダの保護: %1").arg(on.join(QStringLiteral(", ")));
}

QList<qint64> WorkerIds() { return pool().ids(); }

void AdoptStartedTemplate()
{
    const char* value = std::getenv(StartedTemplateVariable);
    if (!value)
        return;
    const QByteArray text(value);
    unsetenv(StartedTemplateVariable);
    // "<socket>:<pid>:<program>"
    const QList<QByteArray> parts = text.split(':');
    if (parts.size() < 3)
        return;
    bool fdOk = false, pidOk = false;
    const int fd = parts[0].toInt(&fdOk);
    const int pid = parts[1].toInt(&pidOk);
    const QString program = system::PathFromBytes(text.mid(parts[0].size() + parts[1].size() + 2));
    // Only a Unix packet socket (never standard input, output or error) is
    // taken; any other descriptor is left alone.
    struct stat st{};
    int type = 0, domain = 0;
    socklen_t typeBytes = sizeof type, domainBytes = sizeof domain;
    if (!fdOk || !pidOk || fd <= STDERR_FILENO || pid <= 0 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeBytes) != 0 || type != SOCK_SEQPACKET ||
        getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &domainBytes) != 0 || domain != AF_UNIX)
        return;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    // A running child of this process, of the program the workers come from.
    siginfo_t info{};
    const bool running = waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    Worker adopted;
    adopted.pid = pid;
    adopted.socket = fd;
    if (!running) {
        close(fd);
        if (info.si_pid == pid)
            waitpid(pid, nullptr, 0);
        return;
    }
    const QString wanted = WorkerProgram();
    std::lock_guard lock(templateMutex);
    if (templateProcess.pid >= 0 || QFileInfo(program).canonicalFilePath() != QFileInfo(wanted).canonicalFilePath()) {
        discard(adopted);
        return;
    }
    templateProcess = adopted;
    templateProgram = wanted;
    templateGreeted = false;
}

qint64 TemplateId()
{
    std::lock_guard lock(templateMutex);
    takeAdoptedGreeting();
    return templateProcess.pid > 0 && !ended(templateProcess) ? templateProcess.pid : -1;
}

void StartWorkersAhead()
{
    // Joined before the pool goes at exit (statics end in reverse order).
    struct Ahead {
        std::mutex mutex;
        std::thread thread;
        ~Ahead()
        {
            if (thread.joinable())
                thread.join();
        }
    };
    pool();
    static Ahead ahead;
    std::lock_guard lock(ahead.mutex);
    if (ahead.thread.joinable())
        return;
    ahead.thread = std::thread([] {
        for (const Role role : {Role::Viewer, Role::Prepared})
            if (Worker w = startWorker(); w.pid >= 0)
                pool().give(role, w);
    });
}

} // namespace vantile::decoding
