// The main window's handler that opens the viewer.
#include "app/Module.h"
#include "app/frmMain.h"
#include "system/Paths.h"
#include "viewer/frmFullScreen.h"

namespace vantile {

// The file list reports a click: show its selected entry full screen.
void frmMain::File_Click()
{
    const int index = File->listIndex();
    if (index < 0)
        return;
    Module::frmFullScreen().OpenPicture(system::JoinPath(File->path(), File->list(index)));
}

} // namespace vantile
