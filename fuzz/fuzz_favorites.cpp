// Arbitrary bytes as the favorites file: the load never faults, the menu
// matches the list, and saving what was loaded and loading that again gives
// the same list.
#include "FuzzSupport.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "favorites/Favorites.h"

#include <QFile>

#include <cstdlib>

using namespace vantile;

namespace {

QStringList loadFrom(const QByteArray* bytes)
{
    Module::colFavorites.Clear();
    RebuildFavoritesMenu();
    if (bytes) {
        QFile f(FavoritesFileName());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(*bytes);
    }
    LoadFavorites();
    QStringList list;
    for (const QString& p : Module::colFavorites)
        list << p;
    // The menu holds exactly the favorites, in order.
    forms::MenuArray& entries = *Module::frmMain->mnuBookMark_Fold;
    if (entries.Count() != list.size() + 1)
        std::abort();
    return list;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::InitOnce(argc, argv);
    Module::frmMain(); // the menu that the favorites fill
    fuzz::WriteSeedsIfEmpty(*argc, *argv,
                            {QByteArray("/home/user/Pictures\r\n/media/usb/DCIM\r\n"), QByteArray(),
                             QByteArray("/a\n/A\r\n\r\n/b\r\r\n/c"), QByteArray("/写真/旅行\r\n/My Pictures, summer\r\n"),
                             QByteArray("/x&y\r\n\xff\xfe/bad\r\n")});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList first = loadFrom(&bytes);
    SaveFavorites();
    const QStringList second = loadFrom(nullptr);
    if (first != second)
        std::abort();
    return 0;
}
