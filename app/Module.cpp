#include "app/Module.h"

#include "about/frmAbout.h"
#include "app/CommandLine.h"
#include "app/frmMain.h"
#include "favorites/frmAddDelete.h"
#include "forms/Accessibility.h"
#include "forms/Application.h"
#include "forms/Keyboard.h"
#include "pictures/PictureLoader.h"
#include "viewer/frmFullScreen.h"

#include "VersionInfo.h"

#include <QApplication>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <map>
#include <utility>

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
    f.decodedAhead = [](const QString& path, int firstRows) { return TakeDecodedAhead(path, firstRows); };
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

namespace {

// An icon of one PNG a size that reads each size at its first use: at
// start-up nothing of it is needed before the first paint (the image plugins
// are not even loaded), and a window system that wants every size asks for
// each.
class SizedPngIcon : public QIconEngine {
public:
    explicit SizedPngIcon(std::map<int, QString> files) : m_files(std::move(files)) {}

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const auto& [side, file] : m_files)
            sizes << QSize(side, side);
        return sizes;
    }
    // The largest size that fits, else the smallest scaled down to fit.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = sideFor(size);
        return fits(side, size) ? QSize(side, side) : QSize(side, side).scaled(size, Qt::KeepAspectRatio);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = sideFor(size);
        QPixmap& p = m_loaded[side];
        if (p.isNull())
            p = QPixmap(m_files.at(side), "PNG");
        return fits(side, size) ? p : p.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }
    QIconEngine* clone() const override { return new SizedPngIcon(*this); }

private:
    static bool fits(int side, const QSize& size) { return side <= size.width() && side <= size.height(); }
    int sideFor(const QSize& size) const
    {
        const int want = std::min(size.width(), size.height());
        int best = m_files.begin()->first;
        for (const auto& [side, file] : m_files)
            if (side <= want)
                best = side;
        return best;
    }
    std::map<int, QString> m_files;
    std::map<int, QPixmap> m_loaded;
};

} // namespace

QIcon ApplicationIcon()
{
    std::map<int, QString> files;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        files[size] = QStringLiteral(":/icons/vantile-%1.png").arg(size);
    return QIcon(new SizedPngIcon(std::move(files)));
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
    forms::InstallAccessibleInterfaces();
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
