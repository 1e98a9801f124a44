// The main window's handlers that open the viewer.
#include "app/frmMain.h"

namespace vantile {

void frmMain::File_Click() {}

} // namespace vantile
