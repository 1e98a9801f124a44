// A thumbnail run over a folder of 10,000 small pictures: time per picture,
// event-loop passes during the run (the window stays responsive after every
// picture), and resident memory against the store's own thumbnails.
#include "BenchUtil.h"
#include "app/Module.h"
#include "app/frmMain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

constexpr int PictureCount = 10000;

QString makeFolder(QTemporaryDir& dir)
{
    QImage img(64, 48, QImage::Format_RGB32);
    for (int i = 0; i < PictureCount; ++i) {
        img.fill(QColor::fromHsv(i % 360, 200, 200));
        const QString name = dir.filePath(QStringLiteral("p%1.%2").arg(i, 5, 10, QLatin1Char('0')).arg(i % 10 ? "jpg" : "bmp"));
        QImageWriter(name).write(img);
    }
    return dir.path();
}

void BM_ThumbnailRun10k(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString folder = makeFolder(dir);
    vantile::frmMain& m = vantile::Module::frmMain();
    m.Dir->setPath(folder);
    if (m.File->listCount() != PictureCount) {
        state.SkipWithError("folder not listed");
        return;
    }
    for (auto _ : state) {
        // Idle window before the run, with an empty store.
        m.Dir->setPath(QDir::rootPath());
        m.Dir->setPath(folder);
        const double idle = ResidentMB();
        int passes = 0;
        double atTenth = 0, peak = idle;
        QTimer probe;
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            ++passes;
            const double now = ResidentMB();
            peak = std::max(peak, now);
            if (passes == PictureCount / 10)
                atTenth = now;
        });
        probe.start();
        m.MakeThumbnails();
        probe.stop();
        const double storeMB = double(m.ImageList1.Count()) * 74 * 74 * 4 / (1024.0 * 1024.0);
        state.counters["pictures"] = m.ImageList1.Count();
        state.counters["loop_passes"] = passes;
        state.counters["rss_idle_MB"] = idle;
        state.counters["rss_peak_MB"] = peak;
        state.counters["store_MB"] = storeMB;
        state.counters["growth_beyond_store_MB"] = peak - idle - storeMB;
        state.counters["growth_from_10pct_to_end_beyond_store_MB"] =
            (peak - atTenth) - storeMB * 0.9;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * PictureCount);
}

BENCHMARK(BM_ThumbnailRun10k)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vantile::Module::InitApplication(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vantile::Module::Reset();
    return 0;
}
