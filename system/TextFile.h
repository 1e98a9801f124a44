// Sequential text files in the system's 8-bit encoding, one line at a time.
// Here that is UTF-8, and a line's bytes convert as a path's do (Paths.h):
// bytes that are not UTF-8 are kept, so a path read from a folder is written
// and read back as its exact bytes.
#pragma once

#include "system/Paths.h"

#include <QSaveFile>
#include <QString>

namespace vantile::system {

// Reads a text file line by line. Only a regular file (or a link to one) is
// read, opened without blocking (OpenRegularFile), so a FIFO, socket or
// device is refused at once. A line ends in CR LF, LF, CR or the end of the
// file; a UTF-8 byte-order mark at the start of the file is not part of the
// first line.
class TextReader {
public:
    // Opens the file; fails with an Error naming the file and the reason.
    explicit TextReader(const QString& path);
    bool AtEnd() const;
    // The next line without its line end; fails with an Error on a read failure.
    QString ReadLine();

private:
    PathFile m_file;
};

// Writes a text file line by line into a temporary file that replaces the
// old one only when Close() succeeds, so a failed write leaves the old file
// whole. Destroying a writer that was not closed discards what it wrote.
// A symbolic link to a regular file stays: the file it leads to is replaced,
// in that file's folder. Anything else in the way (a FIFO, socket or device,
// a link to one, a link that leads nowhere or in a loop) is refused, and
// nothing is written.
class TextWriter {
public:
    // Fails with an Error naming the file and the reason.
    explicit TextWriter(const QString& path);
    // Writes the text, then CR LF.
    void WriteLine(const QString& text);
    // Puts the new file in place of the old; fails with an Error naming the
    // file and the reason, leaving the old file as it was.
    void Close();

private:
    [[noreturn]] void fail();
    QString m_shown; // the file as named in messages
    QSaveFile m_file;
    bool m_first = true;
};

} // namespace vantile::system
