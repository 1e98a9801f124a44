// The thumbnail build run over folders of large pictures, beside the JPEG
// decoder's own 1/8 scaled decode of the same files on one core (the floor
// that one thread cannot go below), with the resident memory of the run
// against the idle window; the first visit of a folder (an empty shared
// cache, filled by the run) and the second (read from the cache).
//
// Beside the machine's limit too (the floor over the cores), and beside the
// same decode on one thread a core at once (the parallel floor: what the
// cores give together, sharing caches, memory and clock).
//
// The corpus is generated once and kept beside the executable
// (thumbs-corpus/): 100 JPEGs of 4000 x 3000 (4:2:0) and 100 of 1920 x 1080
// with gradients and noise like a photograph, a few BMP and GIF files, and
// camera/: links to 60 of the 4000 x 3000 ones. The shared cache lives in a
// temporary folder of the benchmark's own.
#include "BenchUtil.h"
#include "fixture/Fixture.h"
#include "app/Module.h"
#include "app/frmMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include "thumbs/ThumbnailJobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

using namespace vantile;

namespace {

QString CorpusRoot() { return QCoreApplication::applicationDirPath() + QStringLiteral("/thumbs-corpus"); }

struct CorpusFile {
    QString path;
    int w, h;
    unsigned seed;
};

void GenerateCorpus()
{
    const QString root = CorpusRoot();
    std::vector<CorpusFile> files;
    files.reserve(100 + 100 + 4 + 4);
    for (int i = 0; i < 100; ++i)
        files.push_back({QStringLiteral("%1/large/photo%2.jpg").arg(root).arg(i, 3, 10, QLatin1Char('0')), 4000, 3000,
                         unsigned(i)});
    for (int i = 0; i < 100; ++i)
        files.push_back({QStringLiteral("%1/hd/frame%2.jpg").arg(root).arg(i, 3, 10, QLatin1Char('0')), 1920, 1080,
                         unsigned(1000 + i)});
    for (int i = 0; i < 4; ++i)
        files.push_back({QStringLiteral("%1/mixed/scan%2.bmp").arg(root).arg(i), 1920, 1080, unsigned(2000 + i)});
    for (int i = 0; i < 4; ++i)
        files.push_back({QStringLiteral("%1/mixed/anim%2.gif").arg(root).arg(i), 800, 600, unsigned(3000 + i)});
    for (const char* sub : {"large", "hd", "mixed"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));

    WriteCorpusOnce(root, files.size(), 16, "the thumbnail corpus", [&](size_t i) {
        const CorpusFile& f = files[i];
        const QImage img = PhotoLike(f.w, f.h, f.seed);
        if (f.path.endsWith(QLatin1String(".gif"))) {
            QFile out(f.path);
            return out.open(QIODevice::WriteOnly) && out.write(vantile::test::EncodeGif(img)) > 0;
        }
        QImageWriter writer(f.path);
        writer.setQuality(88);
        return writer.write(img);
    });
    malloc_trim(0);
}

// camera/: 60 of the large photographs, linked.
void LinkCameraFolder()
{
    const QString root = CorpusRoot();
    QDir().mkpath(root + QStringLiteral("/camera"));
    for (int i = 0; i < 60; ++i) {
        const QString name = QStringLiteral("/photo%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        const QString link = root + QStringLiteral("/camera") + name;
        if (!QFile::exists(link) && !QFile::link(root + QStringLiteral("/large") + name, link)) {
            std::fprintf(stderr, "cannot link %s\n", qPrintable(link));
            std::exit(1);
        }
    }
}

// The shared cache of the runs: a fresh empty one for each first visit.
QTemporaryDir* g_cacheHome = nullptr;
int g_cacheCount = 0;
QString FreshCache()
{
    const QString dir = g_cacheHome->filePath(QStringLiteral("c%1").arg(++g_cacheCount));
    QDir().mkpath(dir);
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir));
    return dir;
}

QStringList CorpusFiles(const QString& sub)
{
    QDir d(CorpusRoot() + QLatin1Char('/') + sub);
    QStringList out;
    for (const QString& n : d.entryList(QDir::Files, QDir::Name))
        out << d.filePath(n);
    return out;
}

struct Result {
    double msPerPicture = 0;
    double rssIdle = 0, rssPeak = 0;
    double guiMsPerPicture = 0; // the GUI thread's processor time (the quickest pass)
};

// The calling thread's processor time in seconds.
double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
std::map<std::string, Result> g_results; // by "thumbs/<corpus>" and "floor/<corpus>"
double g_idleRss = 0;

frmMain& MainWindow()
{
    if (!Module::frmMain.IsLoaded())
        Module::frmMain().Show();
    return Module::frmMain();
}

// `second`: the folder's second visit, from a cache that a first run filled
// (untimed); else each pass is a first visit, on an empty cache.
void RunThumbnails(benchmark::State& state, const char* corpus, bool second)
{
    frmMain& m = MainWindow();
    m.Dir->setPath(CorpusRoot() + QLatin1Char('/') + QLatin1String(corpus));
    const int n = m.File->listCount();
    if (n == 0) {
        state.SkipWithError("empty corpus");
        return;
    }
    if (second) {
        FreshCache();
        m.MakeThumbnails();
    }
    QCoreApplication::processEvents();
    malloc_trim(0);
    RssSampler sampler;
    double best = 1e300; // the quickest pass, least disturbed by other load
    double bestGui = 1e300;
    for (auto _ : state) {
        if (!second) {
            state.PauseTiming();
            FreshCache();
            state.ResumeTiming();
        }
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = ThreadCpuSeconds();
        m.MakeThumbnails();
        bestGui = std::min(bestGui, ThreadCpuSeconds() - cpu0);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(Module::intThumbCount);
    }
    const double peak = sampler.stop();
    if (Module::intThumbCount != n)
        state.SkipWithError("the run did not make every thumbnail");
    state.SetItemsProcessed(state.iterations() * n);
    Result& r = g_results[std::string(second ? "second/" : "thumbs/") + corpus];
    r.msPerPicture = best * 1000.0 / n;
    r.guiMsPerPicture = bestGui * 1000.0 / n;
    r.rssIdle = g_idleRss;
    r.rssPeak = peak;
    state.counters["ms_per_picture"] = r.msPerPicture;
    state.counters["gui_ms_per_picture"] = r.guiMsPerPicture;
    state.counters["rss_over_idle_MB"] = peak - g_idleRss;
}

void BM_MakeThumbnails(benchmark::State& state, const char* corpus) { RunThumbnails(state, corpus, false); }
void BM_SecondVisit(benchmark::State& state, const char* corpus) { RunThumbnails(state, corpus, true); }

#ifdef VANTILE_HAVE_LIBJPEG
// libjpeg-turbo's own 1/8 decode of the corpus: on this thread (the floor,
// "floor/"), or on `threads` at once, each taking the next file (the
// parallel floor, "parallel/").
void LibjpegEighth(benchmark::State& state, const char* corpus, int threads, const char* key)
{
    std::vector<QByteArray> paths;
    for (const QString& p : CorpusFiles(QLatin1String(corpus)))
        paths.push_back(QFile::encodeName(p));
    if (paths.empty()) {
        state.SkipWithError("empty corpus");
        return;
    }
    double best = 1e300;
    for (auto _ : state) {
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        const auto decodeAll = [&] {
            std::vector<unsigned char> row;
            for (size_t i = next++; i < paths.size(); i = next++)
                if (!LibjpegDecodeFile(paths[i], 8, &row).isValid())
                    failed = true;
            benchmark::DoNotOptimize(row.data());
        };
        const auto t0 = std::chrono::steady_clock::now();
        if (threads <= 1) {
            decodeAll();
        } else {
            std::vector<std::thread> team;
            team.reserve(size_t(threads));
            for (int t = 0; t < threads; ++t)
                team.emplace_back(decodeAll);
            for (std::thread& t : team)
                t.join();
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (failed)
            state.SkipWithError("cannot read a corpus file");
    }
    state.SetItemsProcessed(state.iterations() * int64_t(paths.size()));
    Result& r = g_results[std::string(key) + corpus];
    r.msPerPicture = best * 1000.0 / double(paths.size());
    state.counters["ms_per_picture"] = r.msPerPicture;
}

void BM_LibjpegEighth(benchmark::State& state, const char* corpus) { LibjpegEighth(state, corpus, 1, "floor/"); }

void BM_LibjpegEighthParallel(benchmark::State& state, const char* corpus)
{
    LibjpegEighth(state, corpus, ThumbnailJobs::AvailableCores(), "parallel/");
}
#endif

void PrintSummary()
{
    const int cores = ThumbnailJobs::AvailableCores();
    const double target = std::max(0.3, 1.4 / std::min(cores, 8));
    std::printf("\nThumbnail run per picture (quickest pass, first visit) beside the one-core 1/8 decode floor\n"
                "(%d cores available, idle window %.1f MB resident)\n",
                cores, g_idleRss);
    std::printf("%-8s %12s %14s %12s %8s %16s %14s %8s\n", "corpus", "ms/picture", "pictures/s", "floor ms",
                "ratio", "RSS over idle MB", "2nd visit ms", "2nd/1st");
    for (const char* c : {"camera", "large", "hd", "mixed"}) {
        const auto t = g_results.find(std::string("thumbs/") + c);
        if (t == g_results.end() || t->second.msPerPicture <= 0)
            continue;
        const auto f = g_results.find(std::string("floor/") + c);
        const double floorMs = f == g_results.end() ? 0 : f->second.msPerPicture;
        const auto s2 = g_results.find(std::string("second/") + c);
        const double secondMs = s2 == g_results.end() ? 0 : s2->second.msPerPicture;
        std::printf("%-8s %12.3f %14.1f %12s %8s %16.1f %14s %8s\n", c, t->second.msPerPicture,
                    1000.0 / t->second.msPerPicture,
                    floorMs > 0 ? QByteArray::number(floorMs, 'f', 2).constData() : "-",
                    floorMs > 0 ? QByteArray::number(t->second.msPerPicture / floorMs, 'f', 3).constData() : "-",
                    t->second.rssPeak - t->second.rssIdle,
                    secondMs > 0 ? QByteArray::number(secondMs, 'f', 3).constData() : "-",
                    secondMs > 0 ? QByteArray::number(secondMs / t->second.msPerPicture, 'f', 3).constData() : "-");
    }
    std::printf("targets: camera ratio <= max(0.3, 1.4 / min(cores, 8)) = %.3f; RSS over idle <= 100 MB;\n"
                "         second visit <= 0.1 x the first\n",
                target);
    // The machine's limit: every core decoding at the one-core floor.
    std::printf("\nBeside the machine's limit (the floor / %d cores) and the GUI thread's work per picture\n", cores);
    std::printf("%-8s %12s %12s %8s %8s %16s %8s %13s %11s %9s\n", "corpus", "ms/picture", "limit ms", "ratio",
                "target", "GUI ms/picture", "target", "parallel ms", "its ratio", "run/it");
    for (const auto& [c, limitTarget] : {std::pair{"large", 1.2}, std::pair{"hd", 1.5}}) {
        const auto t = g_results.find(std::string("thumbs/") + c);
        const auto f = g_results.find(std::string("floor/") + c);
        if (t == g_results.end() || f == g_results.end() || f->second.msPerPicture <= 0)
            continue;
        const double limit = f->second.msPerPicture / cores;
        const auto p = g_results.find(std::string("parallel/") + c);
        const double parallel = p == g_results.end() ? 0 : p->second.msPerPicture;
        std::printf("%-8s %12.3f %12.3f %8.2f %8.2f %16.4f %8.2f %13s %11s %9s\n", c, t->second.msPerPicture, limit,
                    t->second.msPerPicture / limit, limitTarget, t->second.guiMsPerPicture, 0.05,
                    parallel > 0 ? QByteArray::number(parallel, 'f', 3).constData() : "-",
                    parallel > 0 ? QByteArray::number(parallel / limit, 'f', 2).constData() : "-",
                    parallel > 0 ? QByteArray::number(t->second.msPerPicture / parallel, 'f', 2).constData() : "-");
    }
    std::printf("parallel: the one-core floor's decodes on %d threads at once; its ratio: to the limit; run/it: the "
                "run's time to it\n",
                cores);
}

} // namespace

// Each run beside the floor of the same files, interleaved so that both see
// the same machine load; the summary takes the quickest pass of each.
BENCHMARK_CAPTURE(BM_MakeThumbnails, camera, "camera")->Unit(benchmark::kMillisecond)->Iterations(7);
#ifdef VANTILE_HAVE_LIBJPEG
BENCHMARK_CAPTURE(BM_LibjpegEighth, camera, "camera")->Unit(benchmark::kMillisecond)->Iterations(5);
#endif
BENCHMARK_CAPTURE(BM_SecondVisit, camera, "camera")->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(BM_MakeThumbnails, large, "large")->Unit(benchmark::kMillisecond)->Iterations(5);
#ifdef VANTILE_HAVE_LIBJPEG
BENCHMARK_CAPTURE(BM_LibjpegEighth, large, "large")->Unit(benchmark::kMillisecond)->Iterations(3);
#endif
#ifdef VANTILE_HAVE_LIBJPEG
BENCHMARK_CAPTURE(BM_LibjpegEighthParallel, large, "large")->Unit(benchmark::kMillisecond)->Iterations(5);
#endif
BENCHMARK_CAPTURE(BM_SecondVisit, large, "large")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_MakeThumbnails, hd, "hd")->Unit(benchmark::kMillisecond)->Iterations(10);
#ifdef VANTILE_HAVE_LIBJPEG
BENCHMARK_CAPTURE(BM_LibjpegEighth, hd, "hd")->Unit(benchmark::kMillisecond)->Iterations(5);
#endif
#ifdef VANTILE_HAVE_LIBJPEG
BENCHMARK_CAPTURE(BM_LibjpegEighthParallel, hd, "hd")->Unit(benchmark::kMillisecond)->Iterations(5);
#endif
BENCHMARK_CAPTURE(BM_SecondVisit, hd, "hd")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_MakeThumbnails, mixed, "mixed")->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir cacheHome;
    g_cacheHome = &cacheHome;
    FreshCache(); // never the user's cache
    Module::InitApplication(app);
    GenerateCorpus();
    LinkCameraFolder();
    // The idle window: shown, on a folder of the corpus, nothing running.
    frmMain& m = MainWindow();
    m.Dir->setPath(CorpusRoot() + QStringLiteral("/large"));
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    malloc_trim(0);
    g_idleRss = ResidentMB();

    RunBenchmarks(argc, argv);
    PrintSummary();
    Module::Reset();
    return 0;
}
