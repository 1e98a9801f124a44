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

// A favorite's menu caption: the path as shown (DisplayPath), its "&"
// doubled, since a menu caption shows "&" as a mnemonic mark; PathOfCaption
// undoes the doubling. The entry's data holds the path itself.
QString FavoriteCaption(const QString& path);
QString PathOfCaption(const QString& caption);

} // namespace vantile
