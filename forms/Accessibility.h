// What a screen reader is told about the form layer's own controls, where
// Qt's interface for the widget they derive from tells it wrong: a window or
// dialog is a frame or a dialog, not a plain widget; a progress box is a
// progress bar with its value; the drive list is named for what it is, not
// for the drive it shows; a picture box is a picture, or a panel when it
// holds controls. Nothing hidden is listed: a container lists its shown
// children only, a menu its visible entries only.
#pragma once

namespace vantile::forms {

// Installs the interfaces (once; needs the application object).
void InstallAccessibleInterfaces();

} // namespace vantile::forms
