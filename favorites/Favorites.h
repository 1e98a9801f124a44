// The favorites of a run: the list of favorite folders, its file and the
// favorite entries of the main window's menu, which always agree.
#pragma once

#include "forms/KeyedCollection.h"

#include <QString>

#include <functional>

class QAction;

namespace vantile {

namespace forms {
class MenuArray;
} // namespace forms

// The favorite folder paths of this run, in the order added (keyed by path,
// letter case ignored). Part of the shared module's state (Module::colFavorites).
extern forms::KeyedCollection colFavorites;

// Where the favorite entries of the menu are: the main window's menu array
// while that window is loaded, else nullptr. Set by the owner as the window
// is created; without it the favorites reach no menu.
void SetFavoritesMenu(std::function<forms::MenuArray*()> entries);

// Reads the file into the list and the menu (last step of start-up).
void LoadFavorites();
// Writes the list to the file (first step of shut-down).
void SaveFavorites();
// Makes the favorite entries of the menu equal to the list again.
void RebuildFavoritesMenu();
// The favorites file of this run.
QString FavoritesFileName();
// Adds `path` to the list unless it is there already, also in other letter
// case; false when it was there. The menu is left to RebuildFavoritesMenu.
bool AddFavorite(const QString& path);
// Empties the list and forgets the file's folder, as at process start.
void ResetFavorites();

// The favorites file of a run: "favorites.fav" in the application folder, or
// in the per-user application data folder when the application folder cannot
// be written. The folder that takes the save is decided once per run, at the
// load; the load reads whichever of the two files was written last.
class FavoritesFile {
public:
    // Decides the folder, then reads the file into `list` and, when given,
    // into `entries` (last step of start-up). A file that is there but cannot
    // be read is reported in a warning box; what was read before is kept.
    void Load(forms::KeyedCollection& list, forms::MenuArray* entries);
    // Writes `list` to the file (first step of shut-down); a failure is
    // reported in a warning box.
    void Save(const forms::KeyedCollection& list);
    // The full name of the file that the save writes; decides the folder if
    // the load has not.
    QString FileName();
    // Forgets the folder, as at process start.
    void Reset() { m_folder.clear(); }

private:
    QString m_folder;
};

// Makes the favorite entries of the menu (from entry 1 on) equal to `list`.
void FillFavoritesMenu(forms::MenuArray& entries, const forms::KeyedCollection& list);

// A favorite's menu caption: the path as shown (DisplayPath), its "&"
// doubled, since a menu caption shows "&" as a mnemonic mark. An entry shows
// a path too wide for the screen with its middle cut; its data holds the
// path itself.
QString FavoriteCaption(const QString& path);
// The whole path of a favorite's menu entry (its caption may show it cut).
QString FavoritePath(const QAction& entry);

} // namespace vantile
