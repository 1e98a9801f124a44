// The main window's help menu handler.
#include "app/frmMain.h"

#include "about/frmAbout.h"
#include "app/Module.h"

namespace vantile {

// Shows the About dialog modally, with no owner window; returns when it is
// hidden again.
void frmMain::mnuHelp_About_Click() { Module::frmAbout().Show(true); }

} // namespace vantile
