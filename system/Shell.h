// Opening addresses and files, starting programs and waiting for them.
//
// Nothing here goes through a shell interpreter: an address or a document
// goes to the desktop's opener, and a program is started directly with its
// arguments, so a command line can run only the program that it names.
#pragma once

#include <QString>

#include <memory>

class QProcess;

namespace vantile::system {

// A started program that can be waited for. Destroying it while the program
// still runs stops the program, so callers keep it until it has ended.
class Process {
public:
    explicit Process(std::unique_ptr<QProcess> process);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    qint64 id() const;
    bool Running() const;
    // Blocks until the program ends or `ms` milliseconds have passed.
    void WaitForEnd(int ms);

private:
    std::unique_ptr<QProcess> m_process;
};

// What the shell is asked to do: open `file` with `verb`. Only "open" is
// known. With no parameters an address (a text with a scheme, such as
// https: or file:) or an existing file goes to the desktop's opener, which
// picks the user's associated program; with parameters `file` is looked up
// with SearchPath and started as a program, the parameters split into its
// arguments by QProcess::splitCommand.
struct ShellRequest {
    QString verb = QStringLiteral("open");
    QString file;
    QString parameters;
    // The started program's working folder; empty: the current folder.
    QString directory;
    // Keep the started program so that the caller can wait for it; otherwise
    // it runs on its own, detached from this process.
    bool keepProcess = false;
};

struct ShellResult {
    bool ok = false;
    // The started program when keepProcess was asked and a program was
    // started; empty for the opener, which gives nothing to wait for.
    std::unique_ptr<Process> process;
};

ShellResult ShellExecute(const ShellRequest& request);

struct StartResult {
    // The process identifier; 0 when nothing was started.
    qint64 id = 0;
    std::unique_ptr<Process> process; // when `keep` was asked
};

// Starts a whole command line as a process: the line is split into program
// and arguments by QProcess::splitCommand, the program looked up with
// SearchPath.
StartResult StartCommandLine(const QString& commandLine, bool keep);

// Looks a program or file name up: the name as given when it names an
// existing file (absolute, or relative to the current folder); for a name
// without a folder part, then the application folder, then each folder of
// PATH. Returns the first regular file's full path, empty when none is found.
QString SearchPath(const QString& name);

// Looks `name` up as SearchPath does. On success `folder` is the found path
// without the name at its end (the folder with its trailing "/" for a plain
// name); when the found path does not end with the name as written (a name
// with "." or ".." in it), it is the found file's folder with a trailing "/".
bool FindInSearchPath(const QString& name, QString& folder);

struct CommandSplit {
    QString file;
    QString parameters; // empty: none
    bool operator==(const CommandSplit&) const = default;
};

// The shortest leading part of the line that ends just before a blank and
// that FindInSearchPath finds is the file, everything after that blank the
// parameters. Otherwise, and always for a line that begins with a blank, the
// file is the whole line and there are no parameters.
CommandSplit SplitCommandLine(const QString& commandLine);

// Splits `commandLine` (SplitCommandLine), asks ShellExecute to open the
// file with the verb "open", and when that fails starts the whole line as a
// process (StartCommandLine). With `wait` it returns only when the started
// program has ended (WaitForProcess). True when something was opened or
// started; nothing is reported to the user.
bool LaunchCommandLine(const QString& commandLine, bool wait);

// Waits until `process` has ended, polling it about every PollMs and letting
// the event loop run once between polls, so that the windows stay responsive.
// A null process (nothing to wait for) ends the wait after one pass.
constexpr int PollMs = 100;
void WaitForProcess(Process* process);

} // namespace vantile::system
