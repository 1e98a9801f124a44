// The memory the system can still give the program without swapping, as the
// kernel estimates it (MemAvailable in /proc/meminfo, read through the seams).
#pragma once

#include <QByteArray>

#include <optional>

namespace vantile::system {

// MemAvailable from the text of a meminfo file, in bytes; nothing when the
// text holds no such line, or one that is not a plain count of kB that fits.
std::optional<qint64> ParseMemAvailable(const QByteArray& text);

// MemAvailable of the meminfo file that the seams name, in bytes; nothing
// when it cannot be read (not a regular file, no such line). Reads at most
// the file's first 64 KiB and never waits on a FIFO or device.
std::optional<qint64> AvailableMemory();

} // namespace vantile::system
