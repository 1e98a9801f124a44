// The general launcher of the About box: opens an address, a document or a
// program with its parameters, and can wait until the started program ends.
#pragma once

#include <QString>
#include <QtGui/qwindowdefs.h>

namespace vantile {

// Splits `strCommandLine` into file and parameters (SplitCommandLine), asks
// the shell to open the file with the verb "open", and when that fails starts
// the whole line as a process. With `blnWait` it returns only when the
// started program has ended, letting the event loop run meanwhile.
// True when something was opened or started. Nothing is ever reported to the
// user. `WindowStyle` and `lngOwnerhWnd` stay in the call that the About box
// and its tests make, but nothing on this system uses them: the opener and
// started programs place their own windows.
bool ShellX(const QString& strCommandLine, int WindowStyle = 0, WId lngOwnerhWnd = 0, bool blnWait = false);

struct CommandSplit {
    QString file;
    QString parameters; // empty: none
    bool operator==(const CommandSplit&) const = default;
};

// The shortest leading part of the line that ends just before a blank and
// that FindInSearchPath finds is the file, everything after that blank the
// parameters. Otherwise, and always for a line that begins with a blank, the
// file is the whole line and there are no parameters.
CommandSplit SplitCommandLine(const QString& strCommandLine);

// Looks `name` up with the platform's search order (the name as given, the
// application folder, PATH). On success `folder` is the found path without
// the name at its end (the folder with its trailing "/" for a plain name);
// when the found path does not end with the name as written (a name with
// "." or ".." in it), it is the found file's folder with a trailing "/".
bool FindInSearchPath(const QString& name, QString& folder);

} // namespace vantile
