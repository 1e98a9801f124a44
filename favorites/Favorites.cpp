#include "favorites/Favorites.h"

namespace vantile {

void LoadFavorites() {}
void SaveFavorites() {}
void RebuildFavoritesMenu() {}

} // namespace vantile
