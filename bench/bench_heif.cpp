// HEIC and AVIF: the whole decode of a 12-megapixel picture through our
// decoder beside libheif's plain read loop (context, primary picture, decode
// to interleaved RGB) in this process at the same tile thread count, and the
// same through a decoder worker; then the thumbnail run over 60 camera-size
// (4000 x 3000) pictures, half HEIC and half AVIF, on every core, beside a
// one-core loop of the reduced decode of the same files. Passes alternate so
// that both sides see the same load; the summary takes the quickest of each.
//
// The corpus is made once beside the executable (heif-corpus/): six lossy
// 4:2:0 pictures, three of each format: the HEICs with a 320 x 240
// thumbnail, as phones write them, the AVIFs without, as web pages and
// converters write them (their thumbnails are the scaled decode); and
// camera/ with 60 copies of them under their own names.
#include "BenchUtil.h"
#include "fixture/MadeHeif.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "decoding/DecoderClient.h"
#include "forms/PictureBox.h"
#include "pictures/PictureLoader.h"
#include "thumbs/ThumbnailJobs.h"

#include <benchmark/benchmark.h>
#include <libheif/heif.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include <sched.h>

using namespace vantile;

namespace {

QString CorpusRoot() { return QCoreApplication::applicationDirPath() + QStringLiteral("/heif-corpus"); }

QString Source(int i) { return CorpusRoot() + QStringLiteral("/photo%1.%2").arg(i).arg(i % 2 ? "avif" : "heic"); }

void MakeCorpus()
{
    WriteCorpusOnce(CorpusRoot(), 6, 6, "the HEIC and AVIF corpus", [](size_t i) {
        test::HeifMaking making;
        making.avif = i % 2 == 1;
        making.lossless = false;
        if (!making.avif)
            making.thumbnail = PhotoLike(320, 240, unsigned(i));
        const QByteArray bytes = test::MadeHeifWith(PhotoLike(4000, 3000, unsigned(i)), making);
        QFile out(Source(int(i)));
        return !bytes.isEmpty() && out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
    });
    QDir().mkpath(CorpusRoot() + QStringLiteral("/camera"));
    for (int i = 0; i < 60; ++i) {
        const QString copy = CorpusRoot() + QStringLiteral("/camera/p%1.%2").arg(i, 2, 10, QLatin1Char('0'))
                                                .arg(i % 2 ? "avif" : "heic");
        if (!QFile::exists(copy) && !QFile::copy(Source(i % 6), copy)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(copy));
            std::exit(1);
        }
    }
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The tile threads our whole decode uses: the cores, at most 8.
int TileThreads()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return std::clamp(sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1, 1, 8);
}

// libheif on its own: the file's bytes to interleaved RGB.
bool PlainLibheifDecode(const QByteArray& bytes)
{
    heif_context* ctx = heif_context_alloc();
    heif_context_set_max_decoding_threads(ctx, TileThreads());
    bool ok = heif_context_read_from_memory_without_copy(ctx, bytes.constData(), size_t(bytes.size()), nullptr).code ==
              heif_error_Ok;
    heif_image_handle* handle = nullptr;
    ok = ok && heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok;
    heif_image* image = nullptr;
    ok = ok && heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
                   heif_error_Ok;
    int stride = 0;
    ok = ok && heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride) != nullptr;
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(ctx);
    return ok;
}

std::map<std::string, double> g_best; // quickest pass in ms, by name

void Keep(const std::string& name, double ms)
{
    auto [it, fresh] = g_best.emplace(name, ms);
    if (!fresh)
        it->second = std::min(it->second, ms);
}

template <typename F>
double Timed(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// One pass of each way, alternating, over the 12-megapixel picture of the format.
void BM_WholeDecode(benchmark::State& state, const char* format)
{
    const QString path = Source(std::string(format) == "avif" ? 1 : 0);
    const QByteArray bytes = ReadAll(path);
    for (auto _ : state) {
        Keep(std::string("ours/") + format, Timed([&] {
                 if (pictures::DecodePicture(bytes).image.size() != QSize(4000, 3000))
                     state.SkipWithError("our decode failed");
             }));
        Keep(std::string("plain/") + format, Timed([&] {
                 if (!PlainLibheifDecode(bytes))
                     state.SkipWithError("libheif's decode failed");
             }));
        Keep(std::string("worker/") + format, Timed([&] {
                 if (decoding::ReadPicture(decoding::Role::Viewer, path).image.size() != QSize(4000, 3000))
                     state.SkipWithError("the worker's decode failed");
             }));
    }
}

QTemporaryDir* g_cacheHome = nullptr;
int g_cacheCount = 0;

// The thumbnail run over camera/ on a fresh shared cache, then the one-core
// reduced decode of the same files, alternating.
void BM_CameraThumbnails(benchmark::State& state)
{
    if (!Module::frmMain.IsLoaded())
        Module::frmMain().Show();
    frmMain& m = Module::frmMain();
    const QString folder = CorpusRoot() + QStringLiteral("/camera");
    m.Dir->setPath(folder);
    const int n = m.File->listCount();
    QList<QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name))
        files.append(ReadAll(folder + QLatin1Char('/') + name));
    const int side = m.Picture3->width();
    const pictures::CoverFor cover = [side](const QSize& natural) {
        const QSizeF fit = pictures::FitInSquare(float(natural.width()), float(natural.height()), float(side));
        return QSize(int(fit.width()), int(fit.height()));
    };
    for (auto _ : state) {
        const QString cache = g_cacheHome->filePath(QStringLiteral("c%1").arg(++g_cacheCount));
        QDir().mkpath(cache);
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
        Keep("run", Timed([&] { m.MakeThumbnails(); }) / n);
        if (Module::intThumbCount != n)
            state.SkipWithError("the run did not make every thumbnail");
        // The floor on one core: dav1d and libde265 then start no threads of their own.
        cpu_set_t all, one;
        CPU_ZERO(&one);
        sched_getaffinity(0, sizeof(all), &all);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &all)) {
                CPU_SET(c, &one);
                break;
            }
        sched_setaffinity(0, sizeof(one), &one);
        Keep("floor", Timed([&] {
                 for (const QByteArray& f : files)
                     if (pictures::DecodePicture(f, cover).image.isNull())
                         state.SkipWithError("a reduced decode failed");
             }) / double(files.size()));
        sched_setaffinity(0, sizeof(all), &all);
    }
}

void PrintSummary()
{
    std::printf("\nWhole decode of a 4000 x 3000 picture (quickest pass), %d tile threads\n", TileThreads());
    std::printf("(ours makes a fresh picture each pass; the worker writes into the memfd it has ready, as for the viewer)\n");
    std::printf("%-6s %12s %14s %8s %14s %8s %8s\n", "format", "ours ms", "libheif ms", "ratio", "worker ms", "ratio",
                "target");
    for (const char* f : {"heic", "avif"}) {
        const double ours = g_best[std::string("ours/") + f], plain = g_best[std::string("plain/") + f];
        const double worker = g_best[std::string("worker/") + f];
        if (plain <= 0)
            continue;
        std::printf("%-6s %12.1f %14.1f %8.3f %14.1f %8.3f %8.2f\n", f, ours, plain, ours / plain, worker,
                    worker / plain, 1.1);
    }
    const int cores = ThumbnailJobs::AvailableCores();
    const double target = std::max(0.3, 1.4 / std::min(cores, 8));
    const double run = g_best["run"], floor = g_best["floor"];
    if (floor <= 0)
        return;
    std::printf("\nThumbnail run over 60 camera-size HEIC and AVIF pictures, %d cores\n", cores);
    std::printf("run %.2f ms a picture, one-core reduced decode %.2f ms: ratio %.3f, target <= max(0.3, 1.4 / "
                "min(cores, 8)) = %.3f\n",
                run, floor, floor > 0 ? run / floor : 0.0, target);
}

} // namespace

BENCHMARK_CAPTURE(BM_WholeDecode, heic, "heic")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_WholeDecode, avif, "avif")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CameraThumbnails)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir cacheHome;
    g_cacheHome = &cacheHome;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path())); // never the user's cache
    Module::InitApplication(app);
    MakeCorpus();
    RunBenchmarks(argc, argv);
    PrintSummary();
    Module::Reset();
    return 0;
}
