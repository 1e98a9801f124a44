#include "app/Module.h"

#include "about/frmAbout.h"
#include "app/frmMain.h"
#include "favorites/frmAddDelete.h"
#include "forms/Application.h"
#include "forms/Keyboard.h"
#include "pictures/PictureLoader.h"
#include "viewer/frmFullScreen.h"

#include "VersionInfo.h"

#include <QApplication>
#include <QIcon>

static void initVantileResources() { Q_INIT_RESOURCE(resources); }

namespace vantile::Module {

int intThumbCount = 0;
int intLastButton = 0;
QString strLastDrive;

// The windows below the main window get what they need of it here.
forms::FormRef<vantile::frmMain> frmMain([](vantile::frmMain&) {
    SetFavoritesMenu([]() -> forms::MenuArray* {
        const vantile::frmMain* m = frmMain.get();
        return m ? m->mnuBookMark_Fold : nullptr;
    });
});
forms::FormRef<vantile::frmFullScreen> frmFullScreen([](vantile::frmFullScreen& f) {
    f.fileList = [] { return frmMain().File; };
    f.ownerWindow = []() -> QWidget* { return frmMain.get(); };
});
forms::FormRef<vantile::frmAddDelete> frmAddDelete([](vantile::frmAddDelete& d) {
    d.favorites = &colFavorites;
    d.ownerWindow = []() -> QWidget* { return frmMain.get(); };
    d.centredOn = d.ownerWindow;
    d.onRemoved = [] { RebuildFavoritesMenu(); };
});
forms::FormRef<vantile::frmAbout> frmAbout([](vantile::frmAbout& a) {
    a.centredOn = []() -> QWidget* { return frmMain.get(); };
    a.ownerIcon = [] {
        const vantile::frmMain* m = frmMain.get();
        return m ? m->windowIcon() : QApplication::windowIcon();
    };
});

QIcon ApplicationIcon()
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/vantile-%1.png").arg(size), QSize(size, size));
    return icon;
}

void InitApplication(QApplication& /*app: must exist; its settings are static*/)
{
    initVantileResources();
    QApplication::setApplicationName(QStringLiteral("vantile"));
    // No application display name: the xcb and Wayland integrations append it
    // to every window title that does not end with it ("フォルダのアドレスを削除
    // — Vantile"), and each window's caption is its whole title.
    QApplication::setApplicationVersion(QStringLiteral("%1.%2.%3")
                                  .arg(system::VersionInfo::Major)
                                  .arg(system::VersionInfo::Minor)
                                  .arg(system::VersionInfo::Revision));
    QApplication::setWindowIcon(ApplicationIcon());
    forms::SetApplicationLook();
    pictures::InitPictureLoader();
    forms::InitKeyboard();
}

void Reset()
{
    frmAbout.Destroy();
    frmAddDelete.Destroy();
    frmFullScreen.Destroy();
    frmMain.Destroy();
    intThumbCount = 0;
    intLastButton = 0;
    strLastDrive.clear();
    ResetFavorites();
}

} // namespace vantile::Module
