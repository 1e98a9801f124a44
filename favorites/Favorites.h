// The favorites list, its file and the favorite entries of the menu.
#pragma once

#include <QString>

namespace vantile {

// Reads the favorites file into colFavorites and the menu (last step of
// start-up). Decides first where the file lives for this run.
void LoadFavorites();
// Writes colFavorites to the favorites file (first step of shut-down).
void SaveFavorites();
// Makes the favorite entries of the menu equal to colFavorites again.
void RebuildFavoritesMenu();

// The favorites file of this run: "favorites.fav" in the application folder,
// or in the per-user application data folder when the application folder
// cannot be written.
QString FavoritesFileName();
// Whether a file can be created in `folder`.
bool FolderWritable(const QString& folder);

// A menu caption shows "&" as a mnemonic mark, so a path's "&" is doubled
// in its menu entry; PathOfCaption undoes that.
QString FavoriteCaption(const QString& path);
QString PathOfCaption(const QString& caption);

} // namespace vantile
