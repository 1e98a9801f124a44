#include "about/ShellX.h"

#include "system/Shell.h"

namespace vantile {

bool ShellX(const QString& strCommandLine, int WindowStyle, WId lngOwnerhWnd, bool blnWait)
{
    // Qt's opener and started programs place their own windows: the window
    // style and the owner are part of the launcher's call, not of a launch.
    (void)WindowStyle;
    (void)lngOwnerhWnd;
    return system::LaunchCommandLine(strCommandLine, blnWait);
}

} // namespace vantile
