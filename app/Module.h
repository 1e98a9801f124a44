// The shared module: state that the windows share for the whole run, and the
// single instances of the four windows.
#pragma once

#include "favorites/Favorites.h"
#include "forms/Form.h"
#include "forms/KeyedCollection.h"

#include <QIcon>
#include <QString>

class QApplication;

namespace vantile {

class frmMain;
class frmFullScreen;
class frmAddDelete;
class frmAbout;

namespace Module {

// Thumbnails that the page may show; set by the build run.
extern int intThumbCount;
// Highest index of the thumbnail buttons (5 once start-up has run).
extern int intLastButton;
// Drive value of the last drive the folder list was switched to without error.
extern QString strLastDrive;
// The favorite folder paths, in the order added; kept with their file and
// menu in favorites/.
using vantile::colFavorites;

extern forms::FormRef<vantile::frmMain> frmMain;
extern forms::FormRef<vantile::frmFullScreen> frmFullScreen;
extern forms::FormRef<vantile::frmAddDelete> frmAddDelete;
extern forms::FormRef<vantile::frmAbout> frmAbout;

// The program's icon at every size it is drawn in (16 to 256 px), so that
// the window system gets the one it asks for instead of a scaled 32 px one.
QIcon ApplicationIcon();
// Application-wide set-up: style, font, icon, decoder limit, resources.
void InitApplication(QApplication& app);
// Destroys every window without running handlers and puts the state back to
// its process-start values (end of the process, and between tests).
void Reset();

} // namespace Module
} // namespace vantile
