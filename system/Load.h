// How busy the processors are right now, as the kernel counts it
// (procs_running in /proc/stat): work that would spread over threads asks
// how many processors it would find idle.
#pragma once

#include <QByteArray>

#include <optional>

namespace vantile::system {

// procs_running from the text of a stat file; nothing when the text holds no
// such line, or one that is not a plain count.
std::optional<int> ParseRunnable(const QByteArray& text);

// Of `cores` processors, how many stand idle while `runnable` threads are
// ready to run, one of them the caller: at least 1, at most `cores`.
int IdleCores(int cores, int runnable);

// The processors this process may run on (its affinity), at least 1. Asked of
// the kernel directly: the C library's count of online processors reads a
// file in /sys, which a decoder worker's sandbox forbids.
int UsableCores();

// The processors this process may run on, and how many of them stand idle
// now (IdleCores of /proc/stat's count; all of them when that cannot be read).
struct Cores {
    int usable = 1;
    int idle = 1;
};
Cores CoresNow();

} // namespace vantile::system
