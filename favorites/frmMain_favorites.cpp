// The main window's favorites menu handlers.
#include "app/frmMain.h"

namespace vantile {

void frmMain::mnuBookMark_Click() {}
void frmMain::mnuBookMark_Add_Click() {}
void frmMain::mnuBookMark_Del_Click() {}
void frmMain::mnuBookMark_Fold_Click(int index) { (void)index; }

} // namespace vantile
