// The general launcher of the About box: opens an address, a document or a
// program with its parameters, and can wait until the started program ends.
// The launching itself is the system's (system/Shell.h).
#pragma once

#include <QString>
#include <QtGui/qwindowdefs.h>

namespace vantile {

// Launches `strCommandLine` (system::LaunchCommandLine): splits it into file
// and parameters along the search path, asks the shell to open the file with
// the verb "open", and when that fails starts the whole line as a process.
// With `blnWait` it returns only when the started program has ended, letting
// the event loop run meanwhile. True when something was opened or started.
// Nothing is ever reported to the user. `WindowStyle` and `lngOwnerhWnd` stay
// in the call that the About box and its tests make, but nothing on this
// system uses them: the opener and started programs place their own windows.
bool ShellX(const QString& strCommandLine, int WindowStyle = 0, WId lngOwnerhWnd = 0, bool blnWait = false);

} // namespace vantile
