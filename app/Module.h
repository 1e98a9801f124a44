// The shared module: state that the windows share for the whole run, and the
// single instances of the four windows.
#pragma once

#include "favorites/Favorites.h"
#include "platform/Form.h"
#include "platform/KeyedCollection.h"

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
// The favorite folder paths, in the order added.
extern platform::KeyedCollection colFavorites;
// Where the favorites file lives for this run.
extern FavoritesFile favoritesFile;

extern platform::FormRef<vantile::frmMain> frmMain;
extern platform::FormRef<vantile::frmFullScreen> frmFullScreen;
extern platform::FormRef<vantile::frmAddDelete> frmAddDelete;
extern platform::FormRef<vantile::frmAbout> frmAbout;

// Application-wide set-up: style, font, icon, decoder limit, resources.
void InitApplication(QApplication& app);
// Destroys every window without running handlers and puts the state back to
// its process-start values (end of the process, and between tests).
void Reset();

} // namespace Module
} // namespace vantile
