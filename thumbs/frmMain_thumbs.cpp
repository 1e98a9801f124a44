// The main window's thumbnail handlers: the build run and the page.
#include "app/frmMain.h"

namespace vantile {

void frmMain::cmdShow_Click() {}
void frmMain::cmdCancel_Click() {}
void frmMain::Command1_Click(int index) { (void)index; }
void frmMain::VScroll1_Change() {}
void frmMain::VScroll1_Scroll() {}
void frmMain::MakeThumbnails() {}
void frmMain::ShowThumbnails() {}

} // namespace vantile
