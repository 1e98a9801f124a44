// The picture loader's JPEG decode beside libjpeg-turbo's own, in the same
// run and alternating: a 24-megapixel photograph decoded whole (the viewer's
// decode) and at one eighth of its size (a thumbnail's decode), from the file
// each time. The library's side reads the file with its own stdio source and
// decodes every row into a picture buffer of its default RGB output.
#include "BenchUtil.h"
#include "pictures/PictureLoader.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

using namespace vantile;

namespace {

constexpr int PictureWidth = 6000, PictureHeight = 4000;
const QSize ThumbnailNeed(74, 49);
QString g_picture;
std::map<std::string, std::pair<double, double>> g_ratios; // loader ms, library ms

double Seconds(const std::function<QSize()>& decode, const QSize& want, benchmark::State& state)
{
    const auto start = std::chrono::steady_clock::now();
    const QSize got = decode();
    const auto end = std::chrono::steady_clock::now();
    if (got != want)
        state.SkipWithError("wrong size");
    return std::chrono::duration<double>(end - start).count();
}

// The two decodes of one pair alternate, each going first every other
// iteration, so that a busy machine weighs on both alike; the iteration's
// time is the loader's, the library's is kept beside it.
void Paired(benchmark::State& state, const std::function<QSize()>& library, const std::function<QSize()>& loader,
            const QSize& want, const char* name)
{
    double ours = 0, theirs = 0;
    bool loaderFirst = false;
    for (auto _ : state) {
        double a = 0, b = 0;
        if (loaderFirst) {
            a = Seconds(loader, want, state);
            b = Seconds(library, want, state);
        } else {
            b = Seconds(library, want, state);
            a = Seconds(loader, want, state);
        }
        loaderFirst = !loaderFirst;
        ours += a;
        theirs += b;
        state.SetIterationTime(a);
    }
    state.counters["libjpeg_ms"] = theirs * 1000 / double(state.iterations());
    state.counters["ratio"] = ours / theirs;
    g_ratios[name] = {ours * 1000 / double(state.iterations()), theirs * 1000 / double(state.iterations())};
}

void BM_FullDecode(benchmark::State& state)
{
    const QByteArray path = g_picture.toLocal8Bit();
    Paired(
        state, [&] { return LibjpegDecodeFile(path, 1); }, [] { return pictures::ReadPicture(g_picture).image.size(); },
        QSize(PictureWidth, PictureHeight), "full");
}

void BM_EighthDecode(benchmark::State& state)
{
    const QByteArray path = g_picture.toLocal8Bit();
    Paired(
        state, [&] { return LibjpegDecodeFile(path, 8); },
        [] { return pictures::ReadPictureCovering(g_picture, [](const QSize&) { return ThumbnailNeed; }).image.size(); },
        QSize(PictureWidth / 8, PictureHeight / 8), "eighth");
}

BENCHMARK(BM_FullDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_EighthDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("cannot make a temporary folder");
    g_picture = dir.filePath(QStringLiteral("photo.jpg"));
    WritePhotoLikeJpeg(g_picture, PictureWidth, PictureHeight);

    benchmark::RunSpecifiedBenchmarks();
    auto ratio = [](const char* key, const char* what, double target) {
        const auto r = g_ratios.find(key);
        if (r != g_ratios.end() && r->second.second > 0)
            std::printf("%s: loader %.1f ms / libjpeg-turbo %.1f ms = %.3f (target at most %.2f)\n", what, r->second.first,
                        r->second.second, r->second.first / r->second.second, target);
    };
    ratio("full", "JPEG full decode", 1.0);
    ratio("eighth", "JPEG 1/8 decode", 1.05);
    benchmark::Shutdown();
    return 0;
}
