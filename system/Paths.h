// Path rules that differ between systems, and the file-system calls that
// take a path exactly as the system holds it.
//
// A path on Linux is a string of bytes with no encoding of its own. Vantile
// holds every path as a QString in which bytes that form valid UTF-8 read as
// those characters, and every other byte 0x80..0xFF stands as the character
// U+EF00 + byte (U+EF80..U+EFFF, private use), as MirBSD's OPTU-8 does. Valid
// UTF-8 that encodes one of those characters is held byte by byte the same
// way, so PathBytes(PathFromBytes(b)) == b for every b: a name read from a
// folder reaches every later file-system call with its bytes unchanged.
// Qt's own file classes encode a QString as UTF-8 and would turn the stand-in
// characters into other bytes; the calls below go through PathBytes instead.
// DisplayPath gives the text to show for such a path.
#pragma once

#include "system/Seams.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <cstdint>

namespace vantile::system {

// The native separator: "/" here, "\" on Windows.
QChar PathSeparator();

// Joins a folder path and a file name with the separator between them,
// unless the folder already ends with it (a drive root).
QString JoinPath(const QString& folder, const QString& name);

// The drive that holds an absolute path: the drive with the longest root that
// is a prefix of it, as the drive list's value. Empty when the path holds no
// drive (it is not absolute, or no drive holds it).
// On Windows the drive is the part up to and including the first ":".
QString DriveOfPath(const QString& path);

// The drive among `drives` that holds `path`, or nullptr.
const DriveInfo* DriveHolding(const QList<DriveInfo>& drives, const QString& path);

// The bytes of a path held as above, for a file-system call.
QByteArray PathBytes(const QString& path);
// A path (or name) as the system gave it, held as above.
QString PathFromBytes(const QByteArray& bytes);
// The text to show for a path or name: each part between separators that is
// valid UTF-8 as it is; any other part decoded as CP932 (Shift_JIS, the usual
// legacy encoding of Japanese names) when it is valid CP932, else as UTF-8
// with U+FFFD for each byte that cannot be decoded. Separators are native.
QString DisplayPath(const QString& path);

enum class PathKind { Missing, Folder, File, Other };
// What the path names, following symbolic links.
PathKind KindOfPath(const QString& path);
// Whether the folder's entries can be read (read and search permission).
bool CanListFolder(const QString& path);
// The size of a file in bytes, -1 when it cannot be read.
qint64 FileSize(const QString& path);

// What the system says of a path, following symbolic links: its kind, and
// for an existing path its size, inode and times.
struct FileStatus {
    PathKind kind = PathKind::Missing;
    qint64 size = -1;
    std::uint64_t inode = 0;
    qint64 mtimeSeconds = 0;   // whole seconds since the epoch
    std::int64_t mtimeNs = 0;  // nanoseconds since the epoch
    std::int64_t ctimeNs = 0;
};
FileStatus StatusOfPath(const QString& path);

struct FolderEntry {
    QString name;
    bool folder; // a folder (or a link to one), else a file
};
// The entries of a folder, without "." and "..", hidden entries (names
// starting with ".") and entries that are neither file nor folder (broken
// links, devices); unsorted. Fails with an Error naming the folder and the
// reason when it cannot be read.
QList<FolderEntry> ReadFolder(const QString& folder);

// The process's current folder. When it has been deleted, the path it had;
// empty when even that is unknown.
QString CurrentFolder();
// `path` itself when it can be listed, else its nearest parent that can,
// stopping at `top` (default the root, returned even when it cannot be listed).
QString NearestListableFolder(const QString& path, const QString& top = QString());

// Opens a file from outside for reading without ever blocking: the open
// itself cannot wait (O_NONBLOCK, so a FIFO or a device opens at once or
// fails), and anything that is not a regular file is closed again and
// refused. A link to a regular file is followed unless `followLinks` is false
// (entries of a shared folder, where the link itself is suspect). Returns the
// descriptor, in blocking mode again, or -1 with `problem` set to the reason
// to show ("通常のファイルではありません。" for a FIFO, socket or device).
int OpenRegularFile(const QString& path, QString* problem, bool followLinks = true);
// Up to `cap` bytes read from `fd` until its end (kernel files such as
// /proc's say their size is 0), then `fd` closed.
QByteArray ReadAtMostAndClose(int fd, qsizetype cap);
// The reason shown for a path that is not a regular file.
QString NotRegularFileReason();

// A file opened for reading by its exact bytes, through OpenRegularFile
// (links followed unless `followLinks` is false). Qt's readers take it as a
// device; fileName() gives the path as held, so suffix rules still apply.
class PathFile : public QFile {
public:
    explicit PathFile(const QString& path, bool followLinks = true) : m_path(path), m_followLinks(followLinks) {}
    ~PathFile() override;
    PathFile(const PathFile&) = delete;
    PathFile& operator=(const PathFile&) = delete;
    // Only reading is supported.
    bool open(OpenMode mode) override;
    void close() override;
    QString fileName() const override { return m_path; }
    // Whether the last open failed because the path is no regular file (a
    // FIFO, socket or device, or a link when links are not followed).
    bool notRegular() const { return m_notRegular; }

private:
    QString m_path;
    bool m_followLinks = true;
    bool m_notRegular = false;
    int m_fd = -1; // ours to close, so that the descriptor's end is in our code
};

} // namespace vantile::system
