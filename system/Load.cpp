#include "system/Load.h"

#include "system/Paths.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include <sched.h>
#include <unistd.h>

namespace vantile::system {

std::optional<int> ParseRunnable(const QByteArray& text)
{
    static const QByteArray key("procs_running ");
    const qsizetype at = text.startsWith(key) ? 0 : text.indexOf("\n" + key);
    if (at < 0)
        return std::nullopt;
    const qsizetype from = at + (at == 0 ? 0 : 1) + key.size();
    qsizetype end = text.indexOf('\n', from);
    if (end < 0)
        end = text.size();
    const QByteArray digits = text.mid(from, end - from);
    // Up to 9 digits: a count of threads, well inside an int.
    if (digits.isEmpty() || digits.size() > 9)
        return std::nullopt;
    int n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

int IdleCores(int cores, int runnable)
{
    cores = std::max(cores, 1);
    // The caller counts among the runnable ones, and its core is its own.
    return std::clamp(cores - std::max(runnable, 1) + 1, 1, cores);
}

int UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? std::max(CPU_COUNT(&set), 1) : 1;
}

Cores CoresNow()
{
    const int cores = UsableCores();
    const int fd = OpenRegularFile(QStringLiteral("/proc/stat"), nullptr);
    if (fd < 0)
        return {cores, cores};
    // The kernel's file says its size is 0; procs_running stands near its
    // end, after a line for each processor: 64 KiB hold it for hundreds.
    constexpr qsizetype Cap = qsizetype(64) * 1024;
    const QByteArray text = ReadAtMostAndClose(fd, Cap);
    const std::optional<int> runnable = ParseRunnable(text);
    return {cores, runnable ? IdleCores(cores, *runnable) : cores};
}

} // namespace vantile::system
