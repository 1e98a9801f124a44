#include "system/TextFile.h"

#include "system/Error.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vantile::system {

namespace {

QString fileProblem(const QString& what, const QString& shown, const QString& reason)
{
    return QStringLiteral("ファイル %1 を%2: %3").arg(shown, what, reason);
}

const char Bom[] = "\xEF\xBB\xBF";
constexpr int BomSize = 3;
// As many links as the system follows in one path (Linux's MAXSYMLINKS).
constexpr int MaxLinks = 40;

// The file that a save of `path` replaces: `path` itself, or where the
// symbolic links starting there lead. `problem` is set when that is no file
// a save may replace: a FIFO, socket or device, a link that leads nowhere or
// goes round in a loop. A folder is left to the save file, which refuses it
// with its own reason, as is a path that cannot be looked at (no folder, no
// permission).
struct SaveTarget {
    QByteArray path;
    bool throughLink = false;
    QString problem;
};

SaveTarget saveTarget(const QString& path)
{
    SaveTarget t{PathBytes(path), false, QString()};
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(t.path.constData(), &st) != 0) {
            const int err = errno;
            if (hops > 0)
                t.problem = err == ENOENT ? QStringLiteral("リンク先がありません。") : qt_error_string(err);
            return t;
        }
        if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
            return t;
        if (!S_ISLNK(st.st_mode)) {
            t.problem = NotRegularFileReason();
            return t;
        }
        if (hops == MaxLinks) {
            t.problem = qt_error_string(ELOOP);
            return t;
        }
        QByteArray next(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(t.path.constData(), next.data(), size_t(next.size()));
        if (n < 0 || n >= next.size()) {
            t.problem = qt_error_string(n < 0 ? errno : ENAMETOOLONG);
            return t;
        }
        next.truncate(n);
        // A relative link is taken from the link's own folder.
        if (!next.startsWith('/'))
            next.prepend(t.path.left(t.path.lastIndexOf('/') + 1));
        t.path = next;
        t.throughLink = true;
    }
}

} // namespace

TextReader::TextReader(const QString& path) : m_file(path)
{
    if (!m_file.open(QIODevice::ReadOnly))
        throw Error(fileProblem(QStringLiteral("開けません"), DisplayPath(path), m_file.errorString()));
    // Some editors start a UTF-8 file with a byte-order mark.
    char head[BomSize];
    if (m_file.peek(head, BomSize) == BomSize && std::memcmp(head, Bom, BomSize) == 0)
        m_file.skip(BomSize);
}

bool TextReader::AtEnd() const { return m_file.atEnd(); }

QString TextReader::ReadLine()
{
    QByteArray line;
    char c = 0;
    while (m_file.getChar(&c)) {
        if (c == '\n')
            break;
        if (c == '\r') {
            // CR LF is one line end; a CR alone (an old Mac editor's) is one too.
            char next = 0;
            if (m_file.peek(&next, 1) == 1 && next == '\n')
                m_file.skip(1);
            break;
        }
        line.append(c);
    }
    if (m_file.error() != QFileDevice::NoError)
        throw Error(fileProblem(QStringLiteral("読み取れません"), DisplayPath(m_file.fileName()), m_file.errorString()));
    return PathFromBytes(line);
}

TextWriter::TextWriter(const QString& path)
{
    const SaveTarget target = saveTarget(path);
    const QString to = PathFromBytes(target.path);
    m_shown = target.throughLink ? QStringLiteral("%1 (リンク先 %2)").arg(DisplayPath(path), DisplayPath(to))
                                 : DisplayPath(path);
    if (!target.problem.isEmpty())
        throw Error(fileProblem(QStringLiteral("書き込めません"), m_shown, target.problem));
    // The link stays; the file it leads to is replaced in its own folder.
    m_file.setFileName(to);
    // Unbuffered: a buffered save file takes a short write at its final flush
    // for success and would put a cut file in place of the old one.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail();
}

void TextWriter::WriteLine(const QString& text)
{
    QByteArray line = PathBytes(text);
    // A first line that itself starts with the bytes of a byte-order mark
    // gets one in front, which the reader drops, so it reads back whole.
    if (m_first && line.startsWith(Bom))
        line.prepend(Bom);
    m_first = false;
    line.append("\r\n", 2);
    // A short write (full disk) is retried until it fails with its reason.
    for (qint64 done = 0; done < line.size();) {
        const qint64 n = m_file.write(line.constData() + done, line.size() - done);
        if (n <= 0)
            fail();
        done += n;
    }
}

void TextWriter::Close()
{
    if (!m_file.commit())
        fail();
}

void TextWriter::fail()
{
    const QString reason = m_file.errorString();
    m_file.cancelWriting();
    throw Error(fileProblem(QStringLiteral("書き込めません"), m_shown, reason));
}

} // namespace vantile::system
