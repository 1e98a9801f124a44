// The main window's favorites menu handlers, and its favorites file.
#include "app/frmMain.h"

#include "app/Module.h"
#include "favorites/Favorites.h"
#include "favorites/frmAddDelete.h"
#include "system/Error.h"
#include "forms/Events.h"
#include "system/Paths.h"

#include <algorithm>

namespace vantile {

namespace {
forms::MenuArray* favoriteEntries()
{
    frmMain* m = Module::frmMain.get();
    return m ? m->mnuBookMark_Fold : nullptr;
}
} // namespace

void LoadFavorites() { Module::favoritesFile.Load(Module::colFavorites, favoriteEntries()); }

void SaveFavorites() { Module::favoritesFile.Save(Module::colFavorites); }

void RebuildFavoritesMenu()
{
    if (forms::MenuArray* entries = favoriteEntries())
        FillFavoritesMenu(*entries, Module::colFavorites);
}

QString FavoritesFileName() { return Module::favoritesFile.FileName(); }

void frmMain::mnuBookMark_Click()
{
    // Decided each time the menu opens: never offered for an empty list.
    mnuBookMark_Del->setEnabled(Module::colFavorites.Count() > 0);
}

void frmMain::mnuBookMark_Add_Click()
{
    const QString p = Dir->path();
    bool present = false;
    for (const QString& f : Module::colFavorites) {
        if (f == p) {
            present = true;
            break;
        }
    }
    if (!present) {
        try {
            Module::colFavorites.Add(p, p);
        } catch (const system::Error&) {
            // A favorite that differs only in letter case holds the key.
            present = true;
        }
    }
    if (present)
        forms::MsgBox(QStringLiteral("既にフォルダのパスが登録されています"), forms::MsgIcon::Warning);
    RebuildFavoritesMenu();
}

void frmMain::mnuBookMark_Del_Click() { Module::frmAddDelete().Show(true); }

void frmMain::mnuBookMark_Fold_Click(int index)
{
    const QAction* entry = (*mnuBookMark_Fold)[index];
    if (!entry)
        return;
    const QString c = FavoritePath(*entry);
    const QString drive = system::DriveOfPath(c);
    if (drive.isEmpty()) {
        forms::MsgBox(QStringLiteral("パスが存在しません。"), forms::MsgIcon::Stop);
        return;
    }
    // A volume mounted since the drive list was filled is not in it yet.
    const QList<system::DriveInfo> listed = Drive->drives();
    if (std::none_of(listed.cbegin(), listed.cend(), [&](const system::DriveInfo& d) { return d.value() == drive; }))
        Drive->refreshDrives();
    try {
        // Runs the drive change, which reports a drive it cannot read and
        // goes back to the last good drive.
        Drive->setDrive(drive);
    } catch (const system::Error& e) {
        forms::ShowErrorMessage(e.description());
        return;
    }
    if (Drive->drive() != drive)
        return;
    try {
        Dir->setFolder(c);
    } catch (const system::Error& e) {
        // The folder has gone: the lists stay on the drive's current folder.
        forms::ShowErrorMessage(e.description());
    }
}

} // namespace vantile
