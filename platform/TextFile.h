// Sequential text files in the system's 8-bit encoding, one line at a time.
// Here that is UTF-8, and a line's bytes convert as a path's do (Paths.h):
// bytes that are not UTF-8 are kept, so a path read from a folder is written
// and read back as its exact bytes.
#pragma once

#include <QFile>
#include <QSaveFile>
#include <QString>

namespace vantile::platform {

// Reads a text file line by line. A line ends in CR LF, LF or the end of the
// file; carriage returns before the line end are not part of the line.
class TextReader {
public:
    // Opens the file; fails with an Error naming the file and the reason.
    explicit TextReader(const QString& path);
    bool AtEnd() const;
    // The next line without its line end; fails with an Error on a read failure.
    QString ReadLine();

private:
    QFile m_file;
};

// Writes a text file line by line into a temporary file that replaces the
// old one only when Close() succeeds, so a failed write leaves the old file
// whole. Destroying a writer that was not closed discards what it wrote.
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
    QSaveFile m_file;
};

} // namespace vantile::platform
