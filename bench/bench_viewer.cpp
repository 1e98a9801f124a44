// Opening a 24-megapixel JPEG in the full-screen viewer, from setting the file
// list's selection to the picture being ready to paint, beside a bare decode
// of the same file with QImageReader; and the resident memory after closing
// the viewer against before opening it.
#include "BenchUtil.h"
#include "app/Module.h"
#include "app/frmMain.h"
#include "platform/Seams.h"
#include "viewer/frmFullScreen.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>

using namespace vantile;

namespace {

constexpr int PictureWidth = 6000, PictureHeight = 4000;

QString g_folder;
QString g_picture;

// Message boxes would wait for a user: report them on stderr instead.
class BenchSeams : public platform::Seams {
public:
    void messageBox(const QString& text, platform::MsgIcon) override
    {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    }
    void beep() override {}
    QString appFolder() override { return g_folder; }
};


// Smooth gradients with a little noise, as a photograph has, so that the
// decoder does as much work as it would on a real one.
void WritePhotoLikeJpeg(const QString& path)
{
    QImage img(PictureWidth, PictureHeight, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < PictureHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < PictureWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int((seed >> 24) & 0x1f) - 16;
            const int r = (x * 255) / PictureWidth + noise;
            const int g = (y * 255) / PictureHeight + noise;
            const int b = ((x + y) * 255) / (PictureWidth + PictureHeight) - noise;
            line[x] = qRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255));
        }
    }
    QImageWriter writer(path, "jpg");
    writer.setQuality(90);
    if (!writer.write(img))
        qFatal("cannot write %s: %s", qPrintable(path), qPrintable(writer.errorString()));
}

void BM_BareDecode(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QImageReader reader(g_picture);
        QImage img = reader.read();
        const auto end = std::chrono::steady_clock::now();
        if (img.size() != QSize(PictureWidth, PictureHeight))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(img.constBits());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

void BM_ViewerOpen(benchmark::State& state)
{
    frmMain& m = Module::frmMain();
    frmFullScreen& v = Module::frmFullScreen();
    // One open and close first, so that one-time set-up (plugins, the
    // window's backing store) is not counted as memory the picture kept.
    m.File->setListIndex(0);
    v.Form_Click();
    m.File->setListIndex(-1);
    const double before = ResidentMB();
    double whileOpen = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        m.File->setListIndex(0); // raises the list's click, which opens the viewer
        const auto end = std::chrono::steady_clock::now();
        if (!v.isVisible() || v.Picture1->picture().size() != QSize(PictureWidth, PictureHeight))
            state.SkipWithError("the viewer did not open the picture");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        whileOpen = ResidentMB();
        v.Form_Click(); // close: releases the picture
        m.File->setListIndex(-1);
    }
    state.counters["rss_before_open_MB"] = before;
    state.counters["rss_while_open_MB"] = whileOpen;
    state.counters["rss_after_close_MB"] = ResidentMB();
}

BENCHMARK(BM_BareDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ViewerOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Keeps each run's time per iteration, to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            times[r.benchmark_name()] = r.GetAdjustedRealTime();
        benchmark::ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Module::InitApplication(app);
    benchmark::Initialize(&argc, argv);

    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("cannot make a temporary folder");
    g_folder = dir.path();
    g_picture = dir.filePath(QStringLiteral("photo.jpg"));
    WritePhotoLikeJpeg(g_picture);

    BenchSeams seams;
    const platform::ScopedSeams installed(seams);
    frmMain& m = Module::frmMain();
    m.Dir->setPath(g_folder);
    if (m.File->path() != g_folder)
        m.File->setPath(g_folder);
    if (m.File->listCount() != 1)
        qFatal("the file list does not hold the picture");

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto decode = reporter.times.find("BM_BareDecode/iterations:10/manual_time");
    const auto open = reporter.times.find("BM_ViewerOpen/iterations:10/manual_time");
    if (decode != reporter.times.end() && open != reporter.times.end() && decode->second > 0)
        std::printf("viewer open / bare decode: %.3f (target at most 1.15)\n", open->second / decode->second);

    Module::Reset();
    benchmark::Shutdown();
    return 0;
}
