#include "system/Paths.h"

#include "system/Error.h"

#include <QDir>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantile::system {

QChar PathSeparator() { return QDir::separator(); }

QString JoinPath(const QString& folder, const QString& name)
{
    if (folder.endsWith(PathSeparator()))
        return folder + name;
    return folder + PathSeparator() + name;
}

static bool rootHolds(const QString& root, const QString& path)
{
    // The root "/" already ends with the separator, so a plain prefix test is enough. Any other
    // root needs the separator after it: "/media/usb" holds "/media/usb/a" but not
    // "/media/usb2/a".
    if (root.endsWith(PathSeparator()))
        return path.startsWith(root) || path == root.chopped(1);
    return path == root || path.startsWith(root + PathSeparator());
}

const DriveInfo* DriveHolding(const QList<DriveInfo>& drives, const QString& path)
{
    const DriveInfo* best = nullptr;
    for (const DriveInfo& d : drives) {
        // Mounts nest, so both "/" and "/media/usb" hold "/media/usb/a"; the longer root wins. Of
        // two equal roots the earlier stays.
        if (rootHolds(d.root, path) && (!best || d.root.size() > best->root.size()))
            best = &d;
    }
    return best;
}

QString DriveOfPath(const QString& path)
{
    if (!QDir::isAbsolutePath(path))
        return QString();
    // Kept in a variable because DriveHolding returns a pointer into this list, which must live
    // until value() has been called.
    const QList<DriveInfo> drives = seams().drives();
    const DriveInfo* d = DriveHolding(drives, path);
    return d ? d->value() : QString();
}

// ------------------------------------------------------------- byte paths

namespace {
constexpr char16_t EscapeBase = 0xEF00; // byte b stands as EscapeBase + b
// Byte 0x83 stands as U+EF83. The range starts at byte 0x80, as ASCII bytes are always valid
// UTF-8. The parameter is 32 bits wide so that a code point above U+FFFF is not cut down into the
// range.
bool isEscape(char32_t c) { return c >= EscapeBase + 0x80 && c <= EscapeBase + 0xFF; }

// The code point of the valid UTF-8 sequence at `p` and its length; length 0
// when the bytes there are not valid UTF-8 (overlong forms and surrogates
// included).
std::pair<char32_t, int> utf8At(const uchar* p, const uchar* end)
{
    const uchar b = *p;
    int len;
    char32_t c, min;
    if (b < 0x80)
        return {b, 1};
    // 0xC0 and 0xC1 could start only overlong forms, and 0xF5 and up only values past U+10FFFF, so
    // they are no lead bytes here. `min` is the smallest value that needs this length.
    if (b >= 0xC2 && b <= 0xDF)
        len = 2, c = b & 0x1F, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF)
        len = 3, c = b & 0x0F, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4)
        len = 4, c = b & 0x07, min = 0x10000;
    else
        return {0, 0};
    // Checked before the loop reads on, so a sequence cut off by the end of the bytes is invalid
    // and nothing past `end` is read.
    if (end - p < len)
        return {0, 0};
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return {0, 0};
        // Each further byte adds six bits: E3 81 82 gives 3, then 0xC1, then 0x3042.
        c = c << 6 | (p[i] & 0x3F);
    }
    // E0 80 80 has the right shape but gives 0, below 0x800, and is refused as overlong.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return {0, 0};
    return {c, len};
}

bool hasEscapes(const QString& s)
{
    for (QChar ch : s)
        if (isEscape(ch.unicode()))
            return true;
    return false;
}
} // namespace

QByteArray PathBytes(const QString& path)
{
    if (!hasEscapes(path))
        return path.toUtf8();
    QByteArray out;
    out.reserve(path.size() * 3);
    qsizetype runStart = 0;
    auto flush = [&](qsizetype upTo) {
        if (upTo > runStart)
            out += QStringView(path).sliced(runStart, upTo - runStart).toUtf8();
    };
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path[i].unicode();
        if (isEscape(c)) {
            flush(i);
            out += char(c - EscapeBase);
            runStart = i + 1;
        }
    }
    flush(path.size());
    return out;
}

QString PathFromBytes(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const uchar* end = p + bytes.size();
    bool ascii = true;
    for (const uchar* q = p; q < end; ++q)
        if (*q >= 0x80) {
            ascii = false;
            break;
        }
    // ASCII bytes read the same in Latin-1 and UTF-8, so most work is spared for plain names.
    if (ascii)
        return QString::fromLatin1(bytes);
    QString out;
    out.reserve(bytes.size());
    while (p < end) {
        const auto [c, len] = utf8At(p, end);
        if (len == 0 || isEscape(c)) {
            // Every byte that is not valid UTF-8 on its own stands for itself.
            const int n = len == 0 ? 1 : len;
            for (int i = 0; i < n; ++i)
                out += QChar(char16_t(EscapeBase + p[i]));
            p += n;
            continue;
        }
        if (c < 0x10000) {
            out += QChar(char16_t(c));
        } else {
            out += QChar(QChar::highSurrogate(c));
            out += QChar(QChar::lowSurrogate(c));
        }
        p += len;
    }
    return out;
}

static QString displayPart(QStringView part)
{
    const QString held = part.toString();
    if (!hasEscapes(held))
        return held;
    // The whole part goes back to bytes first, since a CP932 name can contain bytes that happen to
    // form valid UTF-8 and were held as characters.
    const QByteArray bytes = PathBytes(held);
    QStringDecoder cp932("CP932", QStringDecoder::Flag::Stateless);
    // False when Qt has no converter of this name; the part then falls through to UTF-8.
    if (cp932.isValid()) {
        // decode() does its work when its result becomes a QString, so hasError() means something
        // only after this line.
        const QString text = cp932.decode(bytes);
        if (!cp932.hasError())
            return text;
    }
    return QString::fromUtf8(bytes);
}

QString DisplayPath(const QString& path)
{
    if (!hasEscapes(path))
        return QDir::toNativeSeparators(path);
    // Each part is decoded on its own, so a CP932 name inside a UTF-8 folder leaves the folder's
    // name readable.
    const QList<QStringView> parts = QStringView(path).split(QLatin1Char('/'));
    QString out;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += PathSeparator();
        out += displayPart(parts[i]);
    }
    return out;
}

// ------------------------------------------------------- file-system calls

PathKind KindOfPath(const QString& path)
{
    struct stat st;
    // Any failure of stat counts as missing, including a broken link or a parent folder that may
    // not be searched.
    if (path.isEmpty() || ::stat(PathBytes(path).constData(), &st) != 0)
        return PathKind::Missing;
    if (S_ISDIR(st.st_mode))
        return PathKind::Folder;
    if (S_ISREG(st.st_mode))
        return PathKind::File;
    return PathKind::Other;
}

bool CanListFolder(const QString& path)
{
    // Listing needs read permission; search permission is needed as well to ask for the type of an
    // entry, as ReadFolder does for links.
    return KindOfPath(path) == PathKind::Folder && ::access(PathBytes(path).constData(), R_OK | X_OK) == 0;
}

qint64 FileSize(const QString& path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(PathBytes(path).constData(), &st) != 0)
        return -1;
    return qint64(st.st_size);
}

FileStatus StatusOfPath(const QString& path)
{
    FileStatus s;
    struct stat st;
    if (path.isEmpty() || ::stat(PathBytes(path).constData(), &st) != 0)
        return s;
    s.kind = S_ISDIR(st.st_mode) ? PathKind::Folder : S_ISREG(st.st_mode) ? PathKind::File : PathKind::Other;
    s.size = qint64(st.st_size);
    s.inode = std::uint64_t(st.st_ino);
    s.mtimeSeconds = qint64(st.st_mtim.tv_sec);
    // Widened to 64 bits before multiplying: 1,700,000,000 seconds make 1.7 * 10^18 ns, below the
    // limit of about 9.2 * 10^18.
    s.mtimeNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

static QString reason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QList<FolderEntry> ReadFolder(const QString& folder)
{
    const QByteArray bytes = PathBytes(folder);
    DIR* dir = ::opendir(bytes.constData());
    if (!dir)
        throw Error(QStringLiteral("フォルダ %1 を読み取れません: %2").arg(DisplayPath(folder), reason(errno)));
    QList<FolderEntry> entries;
    const int fd = ::dirfd(dir);
    // readdir returns null both at the end and on failure; only errno tells the two apart.
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue; // ".", ".." and hidden entries
        bool isFolder;
        if (e->d_type == DT_DIR) {
            isFolder = true;
        } else if (e->d_type == DT_REG) {
            isFolder = false;
        } else {
            // A link, or a file system that does not give the type: ask.
            struct stat st;
            // The name is looked up relative to the open folder, and flags of 0 follow links, so a
            // link to a folder counts as a folder.
            if (::fstatat(fd, e->d_name, &st, 0) != 0)
                continue;
            if (S_ISDIR(st.st_mode))
                isFolder = true;
            else if (S_ISREG(st.st_mode))
                isFolder = false;
            else
                continue;
        }
        entries.append(FolderEntry{PathFromBytes(QByteArray(e->d_name)), isFolder});
        errno = 0;
    }
    // Saved before closedir can change it.
    const int err = errno;
    ::closedir(dir);
    if (err != 0)
        throw Error(QStringLiteral("フォルダ %1 を読み取れません: %2").arg(DisplayPath(folder), reason(err)));
    return entries;
}

QString CurrentFolder()
{
    if (char* cwd = ::getcwd(nullptr, 0)) {
        const QString path = PathFromBytes(QByteArray(cwd));
        std::free(cwd);
        return path;
    }
    // A deleted current folder: the kernel still knows the path it had.
    QByteArray link(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/cwd", link.data(), link.size());
    // readlink does not say when it cuts the path short; a full buffer may be a cut one and is
    // refused.
    if (n <= 0 || n >= link.size())
        return QString();
    link.truncate(n);
    if (link.endsWith(" (deleted)"))
        link.chop(10);
    return link.startsWith('/') ? PathFromBytes(link) : QString();
}

QString NearestListableFolder(const QString& path, const QString& top)
{
    const QString root = top.isEmpty() ? QDir::rootPath() : QDir::cleanPath(top);
    if (!QDir::isAbsolutePath(path))
        return root;
    QString p = QDir::cleanPath(path);
    // The path is tried before the top is considered. If "/a/b/c" and "/a/b" cannot be listed and
    // `top` is "/a", the loop climbs to "/a" and returns it either way.
    while (!CanListFolder(p)) {
        const QString parent = QDir::cleanPath(p + QStringLiteral("/.."));
        if (p == root || parent == p || !p.startsWith(root))
            return root;
        p = parent;
    }
    return p;
}

QByteArray ReadAtMostAndClose(int fd, qsizetype cap)
{
    QByteArray text(cap, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < cap) {
        const ssize_t n = ::read(fd, text.data() + got, std::size_t(cap - got));
        if (n < 0 && errno == EINTR)
            continue;
        // A read error ends the loop like the end of the file, and the bytes so far are returned.
        // A result of exactly `cap` bytes may be cut, which AvailableMemory checks for.
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    text.truncate(got);
    return text;
}

QString NotRegularFileReason() { return QStringLiteral("通常のファイルではありません。"); }

namespace {
// Whether `bytes` names something other than a regular file (the link itself
// when links are not followed); false when nothing is there.
bool namesNonRegular(const QByteArray& bytes, bool followLinks)
{
    struct stat st;
    const int rc = followLinks ? ::stat(bytes.constData(), &st) : ::lstat(bytes.constData(), &st);
    return rc == 0 && !S_ISREG(st.st_mode);
}

int openRegular(const QString& path, QString* problem, bool followLinks, bool* notRegular)
{
    *notRegular = false;
    // O_NOCTTY keeps a terminal from becoming the process's controlling one, and O_CLOEXEC keeps
    // the descriptor from programs started by exec.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (!followLinks)
        flags |= O_NOFOLLOW;
    const QByteArray bytes = PathBytes(path);
    // A device is not even opened when the path names one (opening some has
    // effects of its own); the check on the open descriptor below covers a
    // path replaced in between.
    if (namesNonRegular(bytes, followLinks)) {
        *notRegular = true;
        if (problem)
            *problem = NotRegularFileReason();
        errno = EINVAL;
        return -1;
    }
    const int fd = ::open(bytes.constData(), flags);
    if (fd < 0) {
        // Saved because the second look at the path and the building of the message can change
        // errno; it is put back just before returning.
        const int err = errno;
        // A socket (ENXIO), a device without a driver or on a volume that
        // allows none, a link refused by O_NOFOLLOW (ELOOP): the kind is the
        // reason, not the system's word for it.
        *notRegular = err != ENOENT && namesNonRegular(bytes, followLinks);
        if (problem)
            *problem = *notRegular ? NotRegularFileReason() : reason(err);
        errno = err;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *notRegular = true;
        if (problem)
            *problem = NotRegularFileReason();
        errno = EINVAL;
        return -1;
    }
    // Reads of a regular file never wait on a writer; back to blocking mode so
    // that readers see no EAGAIN.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}
} // namespace

int OpenRegularFile(const QString& path, QString* problem, bool followLinks)
{
    bool notRegular = false;
    return openRegular(path, problem, followLinks, &notRegular);
}

bool PathFile::open(OpenMode mode)
{
    // ReadWrite contains the WriteOnly bit, so it is refused too.
    if (isOpen() || (mode & WriteOnly)) {
        setErrorString(QStringLiteral("読み取り専用です。"));
        return false;
    }
    QString problem;
    const int fd = openRegular(m_path, &problem, m_followLinks, &m_notRegular);
    if (fd < 0) {
        setErrorString(problem);
        return false;
    }
    // DontCloseHandle leaves the descriptor to this class: closed here if QFile refuses it,
    // otherwise by close().
    if (!QFile::open(fd, mode, DontCloseHandle)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void PathFile::close()
{
    // QFile lets go of the descriptor before it is closed. Setting m_fd to -1 makes a second call
    // harmless, as when the destructor follows an explicit close().
    QFile::close();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// ~QFile cannot reach this class's close(), so without this call the descriptor would stay open.
PathFile::~PathFile() { PathFile::close(); }

} // namespace vantile::system
