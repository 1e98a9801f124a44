// The favorites list, its file and the favorite entries of the menu.
#pragma once

namespace vantile {

void LoadFavorites();
void SaveFavorites();
void RebuildFavoritesMenu();

} // namespace vantile
