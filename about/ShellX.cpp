#include "about/ShellX.h"

#include "system/Shell.h"

#include <QFileInfo>

namespace vantile {

bool FindInSearchPath(const QString& name, QString& folder)
{
    const QString path = system::SearchPath(name);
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

CommandSplit SplitCommandLine(const QString& strCommandLine)
{
    const QChar blank(QLatin1Char(' '));
    // Positions are 0-based here; a blank at position 0 is never a split point.
    qsizetype pos = strCommandLine.indexOf(blank);
    QString folder;
    while (pos > 0) {
        const QString file = strCommandLine.left(pos);
        if (FindInSearchPath(file, folder))
            return {file, strCommandLine.mid(pos + 1)};
        pos = strCommandLine.indexOf(blank, pos + 1);
    }
    return {strCommandLine, QString()};
}

bool ShellX(const QString& strCommandLine, int WindowStyle, WId lngOwnerhWnd, bool blnWait)
{
    const CommandSplit split = SplitCommandLine(strCommandLine);
    system::ShellRequest request;
    request.verb = QStringLiteral("open");
    request.file = split.file;
    request.parameters = split.parameters;
    // Qt's opener and started programs place their own windows: the window
    // style and the owner are part of the launcher's call, not of a launch.
    (void)WindowStyle;
    (void)lngOwnerhWnd;
    request.keepProcess = blnWait;
    system::ShellResult shell = system::ShellExecute(request);
    if (shell.ok) {
        if (blnWait)
            system::WaitForProcess(shell.process.get());
        return true;
    }

    // The shell could not open it: start the whole line as a program.
    system::StartResult started = system::StartCommandLine(strCommandLine, blnWait);
    if (started.id == 0)
        return false;
    if (blnWait)
        system::WaitForProcess(started.process.get());
    return true;
}

} // namespace vantile
