// Decoding in worker processes beside decoding in the window's own process,
// in the same run and alternating: the camera thumbnail run (60 JPEGs of
// 4000 x 3000 at an eighth, on one thread a core), many small pictures, the
// viewer's whole decode of a 6000 x 4000 JPEG (the cold open's and the
// prepared picture's decode), the viewer's bands (the first screenful of a
// 6000 x 4000 and of a 12000 x 9000 JPEG, the latter also with its rest, and
// a prepared 6000 x 4000 in bands), and a worker's start. Each prints its ratio;
// the pool is warm before each is timed. Last, the window process's peak
// memory during the camera run, each way.
#include "BenchUtil.h"
#include "decoding/DecoderClient.h"
#include "decoding/Protocol.h"
#include "pictures/JpegDecoder.h"
#include "pictures/PictureLoader.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace vantile;

namespace {

const QSize ThumbnailNeed(148, 111);
QStringList g_camera, g_small;
QString g_photo, g_huge;
std::map<std::string, std::pair<double, double>> g_ms; // worker ms, in-process ms

double SecondsOf(const std::function<bool()>& work, benchmark::State& state)
{
    const auto start = std::chrono::steady_clock::now();
    if (!work())
        state.SkipWithError("a picture did not decode");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both sides alternate, each first every other iteration.
void Paired(benchmark::State& state, const std::function<bool()>& inProcess, const std::function<bool()>& worker,
            const char* name)
{
    // The workers are long-lived: their start is measured on its own
    // (BM_WorkerStart), not in every run.
    worker();
    double ours = 0, theirs = 0;
    bool workerFirst = false;
    for (auto _ : state) {
        double a = 0, b = 0;
        if (workerFirst) {
            a = SecondsOf(worker, state);
            b = SecondsOf(inProcess, state);
        } else {
            b = SecondsOf(inProcess, state);
            a = SecondsOf(worker, state);
        }
        workerFirst = !workerFirst;
        ours += a;
        theirs += b;
        state.SetIterationTime(a);
    }
    state.counters["in_process_ms"] = theirs * 1000 / double(state.iterations());
    state.counters["ratio"] = ours / theirs;
    g_ms[name] = {ours * 1000 / double(state.iterations()), theirs * 1000 / double(state.iterations())};
}

// The files decoded covering the thumbnail on one thread a core, as the run does.
bool Run(const QStringList& files, const std::function<pictures::PictureRead(const QString&)>& decode)
{
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    const int count = std::max(1, QThread::idealThreadCount());
    threads.reserve(size_t(count));
    for (int t = 0; t < count; ++t)
        threads.emplace_back([&] {
            for (int i = next++; i < files.size(); i = next++)
                if (decode(files[i]).image.isNull())
                    ok = false;
        });
    for (std::thread& t : threads)
        t.join();
    return ok;
}

const pictures::CoverFor cover = [](const QSize&) { return ThumbnailNeed; };

// The files decoded by workers on one thread a core as the run does: each
// thread takes a few files at a time (no more than an even share of what
// is left) to its worker in one request.
bool RunBatched(const QStringList& files)
{
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    const int count = std::max(1, QThread::idealThreadCount());
    threads.reserve(size_t(count));
    for (int t = 0; t < count; ++t)
        threads.emplace_back([&] {
            for (;;) {
                const int left = int(files.size()) - next.load();
                const int take = std::clamp(1 + left / count, 1, decoding::MaxBatchPictures);
                const int first = next.fetch_add(take);
                if (first >= files.size())
                    return;
                decoding::ReadPicturesFitting(decoding::Role::Thumbnails, files.mid(first, take),
                                              ThumbnailNeed.width(), ThumbnailNeed.height(),
                                              [&](int, pictures::PictureRead& read) {
                                                  if (read.image.isNull())
                                                      ok = false;
                                                  return true;
                                              });
            }
        });
    for (std::thread& t : threads)
        t.join();
    return ok;
}

void BM_CameraRun(benchmark::State& state)
{
    Paired(
        state, [] { return Run(g_camera, [](const QString& f) { return pictures::ReadPictureCovering(f, cover); }); },
        [] {
            return Run(g_camera, [](const QString& f) {
                return decoding::ReadPictureCovering(decoding::Role::Thumbnails, f, cover);
            });
        },
        "camera");
}

void BM_SmallPictures(benchmark::State& state)
{
    Paired(
        state, [] { return Run(g_small, [](const QString& f) { return pictures::ReadPictureCovering(f, cover); }); },
        [] { return RunBatched(g_small); }, "small");
}

// The same, one request a picture (as before batches).
void BM_SmallPicturesOneByOne(benchmark::State& state)
{
    Paired(
        state, [] { return Run(g_small, [](const QString& f) { return pictures::ReadPictureCovering(f, cover); }); },
        [] {
            return Run(g_small, [](const QString& f) {
                return decoding::ReadPictureCovering(decoding::Role::Thumbnails, f, cover);
            });
        },
        "small_single");
}

void BM_ViewerWhole(benchmark::State& state)
{
    Paired(
        state, [] { return !pictures::ReadPicture(g_photo).image.isNull(); },
        [] { return !decoding::ReadPicture(decoding::Role::Viewer, g_photo).image.isNull(); }, "viewer");
}

void BM_PreparedWhole(benchmark::State& state)
{
    Paired(
        state, [] { return !pictures::ReadPicture(g_photo).image.isNull(); },
        [] { return !decoding::ReadPicture(decoding::Role::Prepared, g_photo).image.isNull(); }, "prepared");
}

// The viewer's banded decode: the file read, then its first screenful (the
// window's 800 rows) or the whole picture in bands, in the window's process
// or by a worker writing into the window's memfd.
constexpr int ScreenRows = 800;

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// With `rest`, the rows below the first screenful too, as the viewer then
// decodes them.
bool BandsInProcess(const QString& path, int rows, bool rest = false)
{
    const QByteArray bytes = FileBytes(path);
    QSize size;
    if (!pictures::TakesJpeg(bytes, &size))
        return false;
    if (rows < 0)
        return !pictures::DecodeJpegInBands(bytes, pictures::JpegBandThreads()).isNull();
    QImage top = pictures::BlackPicture(size);
    // As many bands for the first rows as the viewer's worker takes.
    const int threads = decoding::FirstRowsBandThreads();
    return !top.isNull() && pictures::DecodeJpegRows(bytes, top, 0, 0, rows, threads) &&
           (!rest || pictures::DecodeJpegRows(bytes, top, 0, rows, size.height(), pictures::JpegBandThreads()));
}

bool BandsByWorker(decoding::Role role, const QString& path, int rows, bool rest = false)
{
    const QImage picture = decoding::DecodeJpegInBands(role, path, rows);
    return !picture.isNull() && (!rest || decoding::DecodeJpegRows(role, picture, rows, picture.height()));
}

void BM_ViewerColdOpen(benchmark::State& state)
{
    Paired(
        state, [] { return BandsInProcess(g_photo, ScreenRows); },
        [] { return BandsByWorker(decoding::Role::Viewer, g_photo, ScreenRows); }, "cold");
}

void BM_PreparedBands(benchmark::State& state)
{
    Paired(
        state, [] { return BandsInProcess(g_photo, -1); },
        [] { return BandsByWorker(decoding::Role::Prepared, g_photo, -1); }, "bands");
}

void BM_LargeFirstScreen(benchmark::State& state)
{
    Paired(
        state, [] { return BandsInProcess(g_huge, ScreenRows); },
        [] { return BandsByWorker(decoding::Role::Viewer, g_huge, ScreenRows); }, "huge");
}

void BM_LargeWhole(benchmark::State& state)
{
    Paired(
        state, [] { return BandsInProcess(g_huge, ScreenRows, true); },
        [] { return BandsByWorker(decoding::Role::Viewer, g_huge, ScreenRows, true); }, "huge_whole");
}

void BM_WorkerStart(benchmark::State& state)
{
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Started, greeted once its sandbox is up, and ended again.
        const QString text = decoding::ProtectionsText();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!text.contains(QStringLiteral("seccomp")))
            state.SkipWithError("the worker did not start");
        total += s;
        state.SetIterationTime(s);
    }
    g_ms["start"] = {total * 1000 / double(state.iterations()), 0};
}

// A field of /proc/self/status in kB.
long StatusKb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// How far the process's resident memory rose above where it started during
// `work`, in kB (the peak is reset first); -1 where it cannot be reset.
long PeakRiseKb(const std::function<bool()>& work)
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    const long before = StatusKb("VmRSS:");
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return -1;
    clear.close();
    if (!work())
        return -1;
    return StatusKb("VmHWM:") - before;
}

BENCHMARK(BM_CameraRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_SmallPictures)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_SmallPicturesOneByOne)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_ViewerWhole)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(16);
BENCHMARK(BM_PreparedWhole)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(16);
BENCHMARK(BM_ViewerColdOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_PreparedBands)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(16);
BENCHMARK(BM_LargeFirstScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(16);
BENCHMARK(BM_LargeWhole)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_WorkerStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("cannot make a temporary folder");
    const QString camera = dir.filePath(QStringLiteral("camera.jpg"));
    WritePhotoLikeJpeg(camera, 4000, 3000);
    for (int i = 0; i < 60; ++i) {
        const QString f = dir.filePath(QStringLiteral("c%1.jpg").arg(i));
        QFile::copy(camera, f);
        g_camera << f;
    }
    QImage small(64, 48, QImage::Format_RGB32);
    small.fill(Qt::darkGreen);
    for (int i = 0; i < 400; ++i) {
        const QString f = dir.filePath(QStringLiteral("s%1.bmp").arg(i));
        small.save(f, "BMP");
        g_small << f;
    }
    g_photo = dir.filePath(QStringLiteral("photo.jpg"));
    WritePhotoLikeJpeg(g_photo, 6000, 4000);
    g_huge = dir.filePath(QStringLiteral("huge.jpg"));
    WritePhotoLikeJpeg(g_huge, 12000, 9000);

    benchmark::RunSpecifiedBenchmarks();
    auto ratio = [](const char* key, const char* what, double target, bool atMost) {
        const auto r = g_ms.find(key);
        if (r != g_ms.end() && r->second.second > 0)
            std::printf("%s: workers %.1f ms / in process %.1f ms = %.3f (target %s %.2f)\n", what, r->second.first,
                        r->second.second, r->second.first / r->second.second, atMost ? "at most" : "at least", target);
    };
    ratio("camera", "camera thumbnail run, 60 JPEGs of 4000 x 3000", 1.10, true);
    if (const auto r = g_ms.find("small"); r != g_ms.end() && r->second.first > 0)
        std::printf("small pictures, in batches: rate in workers / in process = %.3f (target at least 0.80)\n",
                    r->second.second / r->second.first);
    if (const auto r = g_ms.find("small_single"); r != g_ms.end() && r->second.first > 0)
        std::printf("small pictures, one request each: rate in workers / in process = %.3f\n",
                    r->second.second / r->second.first);
    ratio("viewer", "viewer's whole decode of 6000 x 4000", 1.10, true);
    ratio("prepared", "prepared picture's decode of 6000 x 4000", 1.10, true);
    ratio("cold", "viewer's cold open of 6000 x 4000, first screenful in bands", 1.10, true);
    ratio("bands", "prepared picture of 6000 x 4000 in bands", 1.10, true);
    ratio("huge", "first screenful of 12000 x 9000 in bands", 1.10, true);
    ratio("huge_whole", "12000 x 9000 in bands, first screenful then the rest", 1.10, true);
    if (const auto r = g_ms.find("start"); r != g_ms.end())
        std::printf("worker start: %.2f ms (target at most 5 ms)\n", r->second.first);

    // Memory: the largest rise of five camera runs each way, alternating.
    const auto inProcess = [] {
        return Run(g_camera, [](const QString& f) { return pictures::ReadPictureCovering(f, cover); });
    };
    const auto workers = [] {
        return Run(g_camera, [](const QString& f) {
            return decoding::ReadPictureCovering(decoding::Role::Thumbnails, f, cover);
        });
    };
    long inProcessKb = 0, workersKb = 0;
    for (int i = 0; i < 5; ++i) {
        inProcessKb = std::max(inProcessKb, PeakRiseKb(inProcess));
        workersKb = std::max(workersKb, PeakRiseKb(workers));
    }
    if (inProcessKb > 0 && workersKb >= 0)
        std::printf("window process's peak memory rise during the camera run: workers %ld kB / in process %ld kB = "
                    "%.3f (target at most 1.00)\n",
                    workersKb, inProcessKb, double(workersKb) / double(inProcessKb));
    benchmark::Shutdown();
    return 0;
}
