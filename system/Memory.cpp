#include "system/Memory.h"

#include "system/Paths.h"
#include "system/Seams.h"

#include <cerrno>
#include <cstddef>

#include <unistd.h>

namespace vantile::system {

std::optional<qint64> ParseMemAvailable(const QByteArray& text)
{
    static const QByteArray key("MemAvailable:");
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            end = text.size();
        const QByteArray line = text.mid(at, end - at);
        at = end + 1;
        if (!line.startsWith(key))
            continue;
        // "MemAvailable:   20833468 kB": blanks, digits, one blank, kB.
        const QList<QByteArray> parts = line.mid(key.size()).simplified().split(' ');
        if (parts.size() != 2 || parts[1] != "kB")
            return std::nullopt;
        const QByteArray& digits = parts[0];
        // Up to 15 digits: 10^15 kB in bytes stays far inside 64 bits.
        if (digits.isEmpty() || digits.size() > 15)
            return std::nullopt;
        qint64 kB = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return std::nullopt;
            kB = kB * 10 + (c - '0');
        }
        return kB * 1024;
    }
    return std::nullopt;
}

std::optional<qint64> AvailableMemory()
{
    const int fd = OpenRegularFile(seams().memInfoPath(), nullptr);
    if (fd < 0)
        return std::nullopt;
    // The kernel's file says its size is 0: read until the end, or the cap.
    constexpr qsizetype Cap = qsizetype(64) * 1024;
    QByteArray text = ReadAtMostAndClose(fd, Cap);
    if (text.size() == Cap) // a line cut by the cap says nothing
        text.truncate(text.lastIndexOf('\n') + 1);
    return ParseMemAvailable(text);
}

} // namespace vantile::system
