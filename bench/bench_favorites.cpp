// Favorites: reading the file into the list and the menu at start-up,
// writing it at shut-down, and rebuilding the menu entries after a change.
#include "app/Module.h"
#include "app/frmMain.h"
#include "favorites/Favorites.h"
#include "forms/FormSeams.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace vantile;

namespace {

// The favorites file lives in a temporary folder; message boxes are not shown.
class BenchSeams : public system::Seams, public forms::FormSeams {
public:
    QString folder;
    void messageBox(const QString&, forms::MsgIcon) override {}
    QString appFolder() override { return folder; }
};

QString pathNumber(int i)
{
    // The album number keeps each path distinct while the set number cycles through 0 to 6: 8
    // gives "album 8/photos, set 1".
    return QStringLiteral("/home/user/Pictures/album %1/photos, set %2").arg(i).arg(i % 7);
}

// A started main window whose favorites file holds `count` favorites.
struct Session {
    // Declared before the seams, so destroyed after them: the folder still exists while the
    // destructor body resets the module.
    QTemporaryDir dir;
    BenchSeams seams;
    explicit Session(int count)
    {
        seams.folder = dir.path();
        QFile f(dir.filePath(QStringLiteral("favorites.fav")));
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write the favorites file");
        for (int i = 0; i < count; ++i)
            f.write(pathNumber(i).toLocal8Bit() + "\r\n");
        // Closing flushes the buffered lines, so the whole list is on disk before the window is
        // created.
        f.close();
        // The seams go in before the window is made, so that a folder lookup during its start gets
        // the temporary one.
        forms::InstallSeams(&seams);
        Module::Reset();
        Module::frmMain();
    }
    ~Session()
    {
        // The reset runs with the seams still installed; the defaults then return before the seams
        // member is destroyed, so no pointer to it is left behind.
        Module::Reset();
        forms::RestoreDefaultSeams();
    }
};

void BM_LoadFavorites(benchmark::State& state)
{
    Session s(int(state.range(0)));
    for (auto _ : state) {
        // Emptying the list and its menu is kept off the clock, so each pass times a load into an
        // empty list.
        state.PauseTiming();
        Module::colFavorites.Clear();
        RebuildFavoritesMenu();
        state.ResumeTiming();
        LoadFavorites();
    }
    // Checked once, after the last pass: a count too low or too high marks the run as failed.
    if (Module::colFavorites.Count() != state.range(0))
        state.SkipWithError("favorites were not all loaded");
    // Items are favorites, so the reported rate is per favorite: 50 passes over 100 count as 5000.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadFavorites)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_SaveFavorites(benchmark::State& state)
{
    Session s(int(state.range(0)));
    for (auto _ : state)
        SaveFavorites();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveFavorites)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_RebuildFavoritesMenu(benchmark::State& state)
{
    Session s(int(state.range(0)));
    for (auto _ : state)
        RebuildFavoritesMenu();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RebuildFavoritesMenu)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Module::InitApplication(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
