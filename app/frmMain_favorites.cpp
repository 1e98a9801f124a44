// The main window's favorites menu handlers; the list, its file and the
// menu entries are the favorites' own (favorites/Favorites.h).
#include "app/frmMain.h"

#include "app/Module.h"
#include "favorites/Favorites.h"
#include "favorites/frmAddDelete.h"
#include "system/Error.h"
#include "forms/Events.h"
#include "system/Paths.h"

#include <algorithm>

namespace vantile {

void frmMain::mnuBookMark_Click()
{
    // Decided each time the menu opens: never offered for an empty list.
    mnuBookMark_Del->setEnabled(colFavorites.Count() > 0);
}

void frmMain::mnuBookMark_Add_Click()
{
    if (!AddFavorite(Dir->path()))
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
