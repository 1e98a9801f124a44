// Listing a folder of 20,000 files of which 10,000 match the picture
// pattern: the file list from setting its path to its count being ready,
// beside a plain directory scan of the same folder.
#include "forms/Lists.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Stays null until folder() first runs; main deletes it after the benchmarks, which removes the
// files from disk.
QTemporaryDir* g_dir = nullptr;

const QString& folder()
{
    if (!g_dir) {
        g_dir = new QTemporaryDir;
        const char* matching[] = {"jpg", "JPEG", "gif", "bmp", "ico"};
        const char* other[] = {"txt", "png", "tif", "jpe", "html"};
        // Each turn makes one empty file of either kind, 2,000 per extension: i = 7 gives
        // picture_7.gif and other_7.tif.
        for (int i = 0; i < 10000; ++i) {
            QFile(g_dir->filePath(QStringLiteral("picture_%1.%2").arg(i).arg(QLatin1String(matching[i % 5]))))
                .open(QIODevice::WriteOnly);
            QFile(g_dir->filePath(QStringLiteral("other_%1.%2").arg(i).arg(QLatin1String(other[i % 5]))))
                .open(QIODevice::WriteOnly);
        }
    }
    static const QString path = g_dir->path();
    return path;
}

void BM_PlainScan(benchmark::State& state)
{
    // Fetched before the loop, so that creating the files is never timed.
    const QString& path = folder();
    for (auto _ : state) {
        int n = 0;
        QDirIterator it(path, QDir::Files | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            it.next();
            ++n;
        }
        // Keeps the compiler from dropping the count as unused.
        benchmark::DoNotOptimize(n);
    }
}

void BM_FileListSetPath(benchmark::State& state)
{
    const QString& path = folder();
    vantile::forms::FileListBox list;
    for (auto _ : state) {
        list.setPath(path);
        benchmark::DoNotOptimize(list.listCount());
    }
    // Exactly the picture_ files must be listed: "JPEG" has to match despite its capitals, while
    // "jpe" and "png" must not.
    if (list.listCount() != 10000)
        state.SkipWithError("wrong count");
}

BENCHMARK(BM_PlainScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileListSetPath)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication, which picks its platform plugin when constructed; a
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_dir;
    return 0;
}
