// The main window's help menu handler.
#include "app/frmMain.h"

namespace vantile {

void frmMain::mnuHelp_About_Click() {}

} // namespace vantile
