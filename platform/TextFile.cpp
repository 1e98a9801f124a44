#include "platform/TextFile.h"

#include "platform/Error.h"
#include "platform/Paths.h"

#include <QDir>

namespace vantile::platform {

static QString fileProblem(const QString& what, const QString& path, const QString& reason)
{
    return QStringLiteral("ファイル %1 を%2: %3").arg(DisplayPath(path), what, reason);
}

TextReader::TextReader(const QString& path) : m_file(path)
{
    if (!m_file.open(QIODevice::ReadOnly))
        throw Error(fileProblem(QStringLiteral("開けません"), path, m_file.errorString()));
}

bool TextReader::AtEnd() const { return m_file.atEnd(); }

QString TextReader::ReadLine()
{
    QByteArray line = m_file.readLine();
    if (m_file.error() != QFileDevice::NoError)
        throw Error(fileProblem(QStringLiteral("読み取れません"), m_file.fileName(), m_file.errorString()));
    if (line.endsWith('\n'))
        line.chop(1);
    while (line.endsWith('\r'))
        line.chop(1);
    return PathFromBytes(line);
}

TextWriter::TextWriter(const QString& path) : m_file(path)
{
    // Unbuffered: a buffered save file takes a short write at its final flush
    // for success and would put a cut file in place of the old one.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail();
}

void TextWriter::WriteLine(const QString& text)
{
    QByteArray line = PathBytes(text);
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
    throw Error(fileProblem(QStringLiteral("書き込めません"), m_file.fileName(), reason));
}

} // namespace vantile::platform
