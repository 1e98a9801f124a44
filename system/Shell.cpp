#include "system/Shell.h"

#include "system/Seams.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace vantile::system {

Process::Process(std::unique_ptr<QProcess> process) : m_process(std::move(process)) {}

Process::~Process() = default;

qint64 Process::id() const { return m_process->processId(); }

bool Process::Running() const { return m_process->state() != QProcess::NotRunning; }

void Process::WaitForEnd(int ms)
{
    if (Running())
        m_process->waitForFinished(ms);
}

namespace {

// The opener's target for a text without parameters: an existing file, or
// an address with a scheme. A local address must name an existing file, since
// the opener reports a missing one only after it has been started.
QUrl OpenerTarget(const QString& file)
{
    if (file.isEmpty())
        return {};
    const QFileInfo local(file);
    if (local.exists())
        return QUrl::fromLocalFile(local.absoluteFilePath());
    const QUrl url(file, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().size() < 2)
        return {};
    if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile()))
        return {};
    return url;
}

// Starts `program` with `arguments`, detached or kept for waiting.
StartResult Start(const QString& program, const QStringList& arguments, const QString& directory, bool keep)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    if (!directory.isEmpty())
        process->setWorkingDirectory(directory);
    // A program started from the GUI reads nothing from our terminal.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    StartResult result;
    if (keep) {
        process->start();
        if (!process->waitForStarted(-1))
            return {};
        result.id = process->processId();
        result.process = std::make_unique<Process>(std::move(process));
    } else {
        qint64 pid = 0;
        if (!process->startDetached(&pid))
            return {};
        result.id = pid;
    }
    return result;
}

} // namespace

ShellResult ShellExecute(const ShellRequest& request)
{
    ShellResult result;
    if (request.verb.compare(QLatin1String("open"), Qt::CaseInsensitive) != 0)
        return result;
    if (request.parameters.isEmpty()) {
        const QUrl target = OpenerTarget(request.file);
        result.ok = target.isValid() && seams().openUrl(target);
        return result;
    }
    const QString program = SearchPath(request.file);
    if (program.isEmpty())
        return result;
    StartResult started = Start(program, QProcess::splitCommand(request.parameters), request.directory,
                                request.keepProcess);
    result.ok = started.id != 0;
    result.process = std::move(started.process);
    return result;
}

StartResult StartCommandLine(const QString& commandLine, bool keep)
{
    QStringList arguments = QProcess::splitCommand(commandLine);
    if (arguments.isEmpty())
        return {};
    QString program = arguments.takeFirst();
    const QString found = SearchPath(program);
    if (!found.isEmpty())
        program = found;
    return Start(program, arguments, QString(), keep);
}

QString SearchPath(const QString& name)
{
    if (name.isEmpty())
        return {};
    const QFileInfo given(name);
    if (given.isFile())
        return given.absoluteFilePath();
    // A name with a folder part names one place only.
    if (name.contains(QLatin1Char('/')))
        return {};
    QStringList folders{seams().appFolder()};
    folders += QString::fromLocal8Bit(qgetenv("PATH")).split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString& folder : folders) {
        if (folder.isEmpty())
            continue;
        const QFileInfo candidate(QDir(folder).filePath(name));
        if (candidate.isFile())
            return candidate.absoluteFilePath();
    }
    return {};
}

bool FindInSearchPath(const QString& name, QString& folder)
{
    const QString path = SearchPath(name);
    if (path.isEmpty()) {
        folder.clear();
        return false;
    }
    if (path.size() > name.size() && path.endsWith(name))
        folder = path.left(path.size() - name.size());
    else
        folder = QFileInfo(path).absolutePath() + QLatin1Char('/');
    return true;
}

CommandSplit SplitCommandLine(const QString& commandLine)
{
    const QChar blank(QLatin1Char(' '));
    // Positions are 0-based here; a blank at position 0 is never a split point.
    qsizetype pos = commandLine.indexOf(blank);
    QString folder;
    while (pos > 0) {
        const QString file = commandLine.left(pos);
        if (FindInSearchPath(file, folder))
            return {file, commandLine.mid(pos + 1)};
        pos = commandLine.indexOf(blank, pos + 1);
    }
    return {commandLine, QString()};
}

bool LaunchCommandLine(const QString& commandLine, bool wait)
{
    const CommandSplit split = SplitCommandLine(commandLine);
    ShellRequest request;
    request.verb = QStringLiteral("open");
    request.file = split.file;
    request.parameters = split.parameters;
    request.keepProcess = wait;
    ShellResult shell = ShellExecute(request);
    if (shell.ok) {
        if (wait)
            WaitForProcess(shell.process.get());
        return true;
    }

    // The shell could not open it: start the whole line as a program.
    StartResult started = StartCommandLine(commandLine, wait);
    if (started.id == 0)
        return false;
    if (wait)
        WaitForProcess(started.process.get());
    return true;
}

void WaitForProcess(Process* process)
{
    for (;;) {
        const bool running = process && process->Running();
        // One pass of the event loop, so that the window stays live.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!running)
            return;
        process->WaitForEnd(PollMs);
    }
}

} // namespace vantile::system
