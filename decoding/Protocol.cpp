/*
 * Moves single packets over a socket, with optional descriptors attached and an optional tail
 * behind the fixed part. The public overloads only arrange arguments: sending ends in sendWith,
 * receiving in receiveWith. Receiving tries the socket first and goes to awaitPacket only when it
 * is empty, then tries again. Deadlines are absolute times on the clock NowMs reads, so retries
 * don't lengthen them. Nothing is kept between calls; descriptors handed out with Ok belong to the
 * caller, and any other status hands out none.
 */
#include "decoding/Protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantile::decoding {

std::int64_t NowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // The division drops part milliseconds: 5 s and 1,999,999 ns give 5001.
    return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

bool SendPacket(int socket, const void* data, std::size_t size, int fd)
{
    return SendPacket(socket, data, size, nullptr, 0, fd);
}

namespace {

bool sendWith(int socket, const void* data, std::size_t size, const void* tail, std::size_t tailSize,
              const int* fds, int count)
{
    // The control buffer below has room for MaxBatchPictures descriptors, so a larger count would
    // make the memcpy run past it.
    if (count < 0 || count > MaxBatchPictures)
        return false;
    iovec iov[2] = {{const_cast<void*>(data), size}, {const_cast<void*>(tail), tailSize}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = tailSize > 0 ? 2 : 1;
    // From here size is the whole packet, which the result of sendmsg is compared with.
    size += tailSize;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MaxBatchPictures)] = {};
    if (count > 0) {
        msg.msg_control = control;
        // The buffer length counts the padding after the data, cmsg_len does not: for one
        // descriptor on 64-bit Linux that is 24 against 20. The receiver works out the number of
        // descriptors from cmsg_len. This length must be set before CMSG_FIRSTHDR, which gives
        // null for a buffer too short for a header.
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * std::size_t(count));
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * std::size_t(count));
        std::memcpy(CMSG_DATA(c), fds, sizeof(int) * std::size_t(count));
    }
    for (;;) {
        // With MSG_NOSIGNAL a peer that has gone shows as an error here; otherwise SIGPIPE would
        // by default end the process.
        const ssize_t n = sendmsg(socket, &msg, MSG_NOSIGNAL);
        if (n == ssize_t(size))
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// Waits for a packet until the deadline; Ok when one is there.
PacketStatus awaitPacket(int socket, std::int64_t deadlineMs)
{
    for (;;) {
        int wait = -1;
        if (deadlineMs >= 0) {
            // Worked out anew each turn, so a poll cut short by a signal waits only for what is
            // left. A negative deadline skips this and leaves -1, poll's endless wait.
            const std::int64_t left = deadlineMs - NowMs();
            if (left <= 0)
                return PacketStatus::TimedOut;
            wait = int(left);
        }
        pollfd p{socket, POLLIN, 0};
        const int r = poll(&p, 1, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return PacketStatus::Failed;
        if (r == 0)
            continue; // the deadline is judged above
        // A hang-up or socket error also ends the poll and counts as Ok; the recvmsg that follows
        // tells which it was.
        return PacketStatus::Ok;
    }
}

PacketStatus receiveWith(int socket, void* data, std::size_t size, void* tail, std::size_t tailMax,
                         std::size_t* tailSize, std::int64_t deadlineMs, int* fds, int maxFds, int* count)
{
    if (tailSize)
        *tailSize = 0;
    *count = 0;
    // A longer packet shows as truncated; room for more descriptors than
    // wanted shows a sender that attached too many.
    constexpr int Room = MaxBatchPictures + 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * Room)] = {};
    iovec iov[2] = {{data, size}, {tail, tailMax}};
    msghdr msg{};
    ssize_t n;
    // A packet already queued (the next answers of a batch, mostly) is
    // taken at once: the wait is only for an empty socket.
    for (;;) {
        // recvmsg overwrites the control length and the flags, so the header is filled afresh for
        // each try.
        msg = msghdr{};
        msg.msg_iov = iov;
        msg.msg_iovlen = tailMax > 0 ? 2 : 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        // MSG_DONTWAIT leaves waiting to awaitPacket, which knows the deadline. MSG_CMSG_CLOEXEC
        // marks descriptors as they arrive, leaving no moment in which another thread's exec could
        // inherit them.
        n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            break;
        if (const PacketStatus waited = awaitPacket(socket, deadlineMs); waited != PacketStatus::Ok)
            return waited;
    }
    // Zero bytes mean the peer has closed; an empty packet looks the same.
    if (n == 0)
        return PacketStatus::Closed;
    if (n < 0)
        return errno == ECONNRESET ? PacketStatus::Closed : PacketStatus::Failed;
    int received[Room];
    int got = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // CMSG_LEN(0) is the header with its padding, so what remains is descriptor data: 8 bytes
        // for two.
        const std::size_t bytes = c->cmsg_len - CMSG_LEN(0);
        for (std::size_t i = 0; i + sizeof(int) <= bytes && got < Room; i += sizeof(int))
            std::memcpy(&received[got++], CMSG_DATA(c) + i, sizeof(int));
    }
    // With size 16 and no tail, 12 bytes fail the first test and a packet of 20 sets MSG_TRUNC.
    // With a tail, any length from size to size + tailMax passes.
    const bool wellFormed = std::size_t(n) >= size && !(msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) && got <= maxFds;
    if (!wellFormed) {
        // The numbers received are already open descriptors in this process and would leak if
        // merely forgotten.
        for (int i = 0; i < got; ++i)
            close(received[i]);
        return PacketStatus::Malformed;
    }
    std::memcpy(fds, received, sizeof(int) * std::size_t(got));
    *count = got;
    if (tailSize)
        *tailSize = std::size_t(n) - size;
    return PacketStatus::Ok;
}

} // namespace

bool SendPacket(int socket, const void* data, std::size_t size, const void* tail, std::size_t tailSize, int fd)
{
    // A negative fd gives a count of 0, and its address is then not read.
    return sendWith(socket, data, size, tail, tailSize, &fd, fd >= 0 ? 1 : 0);
}

bool SendPacket(int socket, const void* data, std::size_t size, const int* fds, int count)
{
    return sendWith(socket, data, size, nullptr, 0, fds, count);
}

PacketStatus ReceivePacket(int socket, void* data, std::size_t size, std::int64_t deadlineMs, int* fd)
{
    return ReceivePacket(socket, data, size, nullptr, 0, nullptr, deadlineMs, fd);
}

PacketStatus ReceivePacket(int socket, void* data, std::size_t size, void* tail, std::size_t tailMax,
                           std::size_t* tailSize, std::int64_t deadlineMs, int* fd)
{
    if (fd)
        *fd = -1;
    int one = -1, count = 0;
    const PacketStatus got = receiveWith(socket, data, size, tail, tailMax, tailSize, deadlineMs, &one, fd ? 1 : 0, &count);
    // A null fd asks for at most 0 descriptors, so a count of 1 implies that fd can be written.
    if (got == PacketStatus::Ok && count == 1)
        *fd = one;
    return got;
}

PacketStatus ReceivePacket(int socket, void* data, std::size_t size, std::int64_t deadlineMs, int* fds, int maxFds,
                           int* count)
{
    // The cap stays one below the room in receiveWith, so a descriptor too many can still be
    // noticed.
    return receiveWith(socket, data, size, nullptr, 0, nullptr, deadlineMs, fds,
                       std::clamp(maxFds, 0, MaxBatchPictures), count);
}

} // namespace vantile::decoding
