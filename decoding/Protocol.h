// The messages between the window process and a decoder worker. They travel
// over a socketpair(AF_UNIX, SOCK_SEQPACKET), one message a packet, each of
// exactly its struct's size; descriptors ride along with SCM_RIGHTS: the
// picture file with a request, a sealed memfd of pixels with a result.
//
//   worker -> client  Hello (once, after the sandbox is in place)
//   client -> worker  Request + the file's descriptor
//   worker -> client  Natural   (only when the request asks for a cover)
//   client -> worker  Reply     (the size to cover)
//   worker -> client  Hold      (only when the request asks to be told)
//   client -> worker  Reply     (go on)
//   worker -> client  Result [+ memfd when there is a picture]; the rows of a
//                     picture of up to InlinePixelBytes follow the Result in
//                     its packet instead
//
// Workers are forked from a template process that has loaded everything the
// decoders need (it never decodes), over its own socket:
//   template -> client  Hello (once, without protections)
//   client -> template  ForkRequest + the new worker's socket
//   template -> client  ForkAnswer [+ a pidfd of the new worker]
//
// Rows of a JPEG that the bands take go into pixels the client made:
//
//   client -> worker  Request (kind Rows) + the file's descriptor
//   worker -> client  Natural   (the stored size), or a Result refusing
//   client -> worker  Reply     (the picture's size) + the pixels' memfd
//   client -> worker  Reply     (optional: stop at the next row)
//   worker -> client  Result    (no memfd: the rows are in the client's pixels)
//
// A shared-cache entry (kind CacheEntry):
//
//   client -> worker  Request + the entry file's descriptor
//   worker -> client  EntryText + memfd of its text, or a Result refusing
//   worker -> client  Result [+ memfd of its pixels]
//
// A decode's plan (kind Plan): Request + the file, then a Result whose
// natural size is the plan's size (-1 x -1: none) and holdBytes its bytes.
//
// Several small pictures of the thumbnail run (kind Batch), each fitted as
// Covering with fitSides, never asking the size to cover:
//
//   client -> worker  Request (batchCount n) + the n files' descriptors
//   then for each picture j = 0 .. n-1 in turn, every message carrying
//   index j:
//   worker -> client  Hold      (only when the request asks to be told)
//   client -> worker  Reply     (go on)
//   worker -> client  Result [+ memfd], as for one picture
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantile::decoding {

constexpr std::uint32_t ProtocolMagic = 0x56444543; // "VDEC"

// The descriptor the worker finds its socket on.
constexpr int WorkerSocketFd = 3;

enum class DecodeKind : std::uint32_t {
    Whole = 1,    // the picture at its full size
    Covering = 2, // a JPEG at the smallest eighth covering the size the Reply gives
    Rows = 3,     // rows [firstRow, endRow) of a JPEG the bands take, in `threads` bands
    CacheEntry = 4, // a shared-cache entry: its text (EntryText), then its pixels if `wantPixels`
    Plan = 5,       // what a whole decode would make, from the header: a Result without pixels
    Batch = 6,      // batchCount pictures, one after another, each as Covering with fitSides
};

// The most pictures a Batch request carries (their descriptors count
// against the worker's small limit of open files).
constexpr int MaxBatchPictures = 8;

// Protections the worker put in place, as bits of Hello::protections.
enum Protection : std::uint32_t {
    NoNewPrivileges = 1u << 0,
    SyscallFilter = 1u << 1,   // the seccomp allow-list
    FilesDenied = 1u << 2,     // Landlock
    MemoryLimited = 1u << 3,   // RLIMIT_AS
    DiesWithWindow = 1u << 4,  // PR_SET_PDEATHSIG
    FilterRelaxed = 1u << 5,   // the sanitizer build's looser filter
};

struct Request {
    std::uint32_t magic = ProtocolMagic;
    DecodeKind kind = DecodeKind::Whole;
    std::uint32_t tellHold = 0; // whether to send Hold before decoding
    std::uint32_t keepSpare = 0; // whether to prepare memory for the next large picture after answering
    std::int64_t limitBytes = 0; // largest picture the client accepts, in bytes of 32-bit pixels
    // Covering without asking: the natural size fitted into squares of these
    // sides (pictures::FitInSquare), the larger of the two; 0: asked (Natural).
    std::int32_t fitSides[2] = {0, 0};
    std::int32_t firstRow = 0;   // Rows only; endRow -1: to the last row
    std::int32_t endRow = 0;
    std::int32_t threads = 1;
    std::int32_t maxSide = 0;    // CacheEntry: the folder's largest side
    std::int32_t wantPixels = 0; // CacheEntry
    std::int32_t batchCount = 0; // Batch: the descriptors attached, 1 to MaxBatchPictures
};

struct Reply {
    std::uint32_t magic = ProtocolMagic;
    std::int32_t width = 0; // the size to cover (Natural), unused after Hold
    std::int32_t height = 0;
    std::uint32_t reserved = 0;
};

enum class MessageType : std::uint32_t { Hello = 1, Natural = 2, Hold = 3, Result = 4, EntryText = 5 };

// A cache entry's text travels in a memfd attached to EntryText, as records
// of a key's length and its value's length (native 32-bit each), then the
// key's and the value's bytes.
constexpr int MaxEntryKeyBytes = 79; // as PNG allows


constexpr int MaxProblemBytes = 1024;

// A hold of at most this many bytes is not asked: the worker goes on and
// tells it in the Result (holdTold), before which the client is told it
// (the run waits for memory only for larger decodes).
constexpr std::int64_t HoldAskedAbove = std::int64_t(2) << 20;

// Pictures up to this size travel in a packet after the Result, larger
// ones in a memfd (socket buffers hold a little more).
constexpr std::int64_t InlinePixelBytes = std::int64_t(128) << 10;

struct WorkerMessage {
    std::uint32_t magic = ProtocolMagic;
    MessageType type = MessageType::Result;
    std::uint32_t protections = 0; // Hello
    std::int32_t failure = 0;      // Result: a pictures::DecodeFailure
    std::int32_t naturalWidth = 0; // Natural, Result
    std::int32_t naturalHeight = 0;
    std::int32_t width = 0; // Result: the pixels in the memfd
    std::int32_t height = 0;
    std::int32_t pixelFormat = 0; // a QImage::Format
    std::uint32_t holdTold = 0;   // Result: holdBytes is a hold not asked
    std::uint32_t stopRead = 0;   // Result of Rows: the client's stop was read
    std::int32_t index = 0;       // Natural, Hold, Result: the picture of a Batch it answers (else 0)
    std::int64_t stride = 0;    // bytes from one row to the next
    std::int64_t holdBytes = 0; // Hold; Result with holdTold
    std::uint32_t problemBytes = 0;
    char problem[MaxProblemBytes] = {}; // UTF-8, not terminated
};

struct ForkRequest {
    std::uint32_t magic = ProtocolMagic;
    std::uint32_t reserved = 0;
};

struct ForkAnswer {
    std::uint32_t magic = ProtocolMagic;
    std::int32_t pid = -1; // the new worker, -1 when it could not be made
    std::int32_t error = 0; // errno of the failed fork
    std::uint32_t reserved = 0;
};

// Sends `size` bytes of `data` as one packet, with `fd` attached unless it
// is -1. False on any failure.
bool SendPacket(int socket, const void* data, std::size_t size, int fd = -1);
// The same with `tailSize` bytes of `tail` after `data`, in the one packet.
bool SendPacket(int socket, const void* data, std::size_t size, const void* tail, std::size_t tailSize, int fd);

// The same with `count` descriptors attached (at most MaxBatchPictures).
bool SendPacket(int socket, const void* data, std::size_t size, const int* fds, int count);

// Receives one packet of exactly `size` bytes into `data`, waiting at most
// until `deadlineMs` on the monotonic clock (-1: no limit, for the worker).
// A descriptor that came along goes to `*fd` (else -1); with `fd` null any
// descriptor is closed. A packet of another size, truncated or with more
// than one descriptor is Malformed (its descriptors closed).
enum class PacketStatus { Ok, Closed, TimedOut, Malformed, Failed };
PacketStatus ReceivePacket(int socket, void* data, std::size_t size, std::int64_t deadlineMs, int* fd);
// The same for a packet of `size` bytes and a tail of up to `tailMax` bytes
// after them, which go to `tail`; their count to `*tailSize`.
PacketStatus ReceivePacket(int socket, void* data, std::size_t size, void* tail, std::size_t tailMax,
                           std::size_t* tailSize, std::int64_t deadlineMs, int* fd);
// The same for a packet with up to `maxFds` descriptors (at most
// MaxBatchPictures), which go to `fds`, their count to `*count`; more than
// `maxFds` is Malformed.
PacketStatus ReceivePacket(int socket, void* data, std::size_t size, std::int64_t deadlineMs, int* fds, int maxFds,
                           int* count);

// Milliseconds on the monotonic clock.
std::int64_t NowMs();

} // namespace vantile::decoding
