// The picture loader's JPEG XL decode beside libjxl's own command-line
// decoder on the same file, alternating in one run: a 12-megapixel
// photograph-like lossy JPEG XL decoded whole (the viewer's decode), from the
// file each time. djxl's side is the time its own figure gives ("MP/s", the
// decode to pixels without the process start or any output file), at the
// same thread count as the loader's (the library's pool, as many threads as
// the process's CPUs, at most 8).
#include "BenchUtil.h"
#include "fixture/MadeJxl.h"
#include "pictures/JxlDecoder.h"
#include "pictures/PictureLoader.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

using namespace vantile;

namespace {

constexpr int PictureWidth = 4000, PictureHeight = 3000;
QString g_picture;
double g_ours = 0, g_theirs = 0;

// djxl's own decode time of the file in seconds; negative when it fails.
double DjxlSeconds()
{
    QProcess p;
    p.start(QStringLiteral("djxl"),
            {g_picture, QStringLiteral("--num_threads=%1").arg(pictures::JxlViewerThreads())});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    const QString out = QString::fromLocal8Bit(p.readAllStandardError() + p.readAllStandardOutput());
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("([0-9.]+) MP/s")).match(out);
    if (!m.hasMatch() || m.captured(1).toDouble() <= 0)
        return -1;
    return double(PictureWidth) * PictureHeight / 1e6 / m.captured(1).toDouble();
}

double LoaderSeconds(benchmark::State& state)
{
    const auto start = std::chrono::steady_clock::now();
    const QSize got = pictures::ReadPicture(g_picture).image.size();
    const auto end = std::chrono::steady_clock::now();
    if (got != QSize(PictureWidth, PictureHeight))
        state.SkipWithError("wrong size");
    return std::chrono::duration<double>(end - start).count();
}

void BM_JxlWholeDecode(benchmark::State& state)
{
    double ours = 0, theirs = 0;
    bool loaderFirst = false;
    for (auto _ : state) {
        double a = 0, b = 0;
        if (loaderFirst) {
            a = LoaderSeconds(state);
            b = DjxlSeconds();
        } else {
            b = DjxlSeconds();
            a = LoaderSeconds(state);
        }
        if (b < 0) {
            state.SkipWithError("djxl failed (is the libjxl-tools package installed?)");
            break;
        }
        loaderFirst = !loaderFirst;
        ours += a;
        theirs += b;
        state.SetIterationTime(a);
    }
    if (theirs > 0) {
        state.counters["djxl_ms"] = theirs * 1000 / double(state.iterations());
        state.counters["ratio"] = ours / theirs;
        state.counters["threads"] = pictures::JxlViewerThreads();
        g_ours = ours * 1000 / double(state.iterations());
        g_theirs = theirs * 1000 / double(state.iterations());
    }
}

BENCHMARK(BM_JxlWholeDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("cannot make a temporary folder");
    const QString jpeg = dir.filePath(QStringLiteral("photo.jpg"));
    WritePhotoLikeJpeg(jpeg, PictureWidth, PictureHeight);
    g_picture = dir.filePath(QStringLiteral("photo.jxl"));
    test::JxlMaking lossy;
    lossy.lossless = false;
    QFile f(g_picture);
    if (!f.open(QIODevice::WriteOnly) || f.write(test::MadeJxl(QImage(jpeg), lossy)) <= 0)
        qFatal("cannot write the JPEG XL file");
    f.close();

    benchmark::RunSpecifiedBenchmarks();
    if (g_theirs > 0)
        std::printf("JPEG XL whole decode on %d threads: loader %.1f ms / djxl %.1f ms = %.3f (target at most 1.10)\n",
                    pictures::JxlViewerThreads(), g_ours, g_theirs, g_ours / g_theirs);
    benchmark::Shutdown();
    return 0;
}
