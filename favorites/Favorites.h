// The favorites list, its file and the favorite entries of the menu.
#pragma once

#include <QString>

class QAction;

namespace vantile {

// Reads the favorites file into colFavorites and the menu (last step of
// start-up). Decides first where the file lives for this run.
void LoadFavorites();
// Writes colFavorites to the favorites file (first step of shut-down).
void SaveFavorites();
// Makes the favorite entries of the menu equal to colFavorites again.
void RebuildFavoritesMenu();

// The file that this run saves the favorites to: "favorites.fav" in the
// application folder, or in the per-user application data folder when the
// application folder cannot be written. Start-up reads whichever of the two
// files was written last.
QString FavoritesFileName();

// A menu caption shows "&" as a mnemonic mark, so a path's "&" is doubled
// in its menu entry.
QString FavoriteCaption(const QString& path);
// The whole path of a favorite's menu entry (its caption may show it cut).
QString FavoritePath(const QAction& entry);

} // namespace vantile
