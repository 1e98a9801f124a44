// The full-screen viewer and a 24-megapixel JPEG: opening it cold, from
// setting the file list's selection to the picture being ready to paint, and
// stepping to it with Right once it was prepared ahead, each beside
// libjpeg-turbo's own whole decode of the file (and Qt's image reader) in the
// same run; and the resident memory around the viewer.
#include "BenchUtil.h"
#include "app/Module.h"
#include "app/frmMain.h"
#include "forms/FormSeams.h"
#include "pictures/JpegDecoder.h"
#include "viewer/frmFullScreen.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

#include <jpeglib.h>
#include <xcb/xcb.h>

using namespace vantile;

namespace {

constexpr int PictureWidth = 6000, PictureHeight = 4000;

QString g_folder;
QString g_picture;
QString g_second; // the same photograph under the next name in the list

// Message boxes would wait for a user: report them on stderr instead.
class BenchSeams : public system::Seams, public forms::FormSeams {
public:
    void messageBox(const QString& text, forms::MsgIcon) override
    {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    }
    void beep() override {}
    QString appFolder() override { return g_folder; }
};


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

// libjpeg-turbo's own whole decode, the file read included, into 32-bit pixels.
void BM_LibjpegDecode(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QFile f(g_picture);
        if (!f.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot read the picture");
            return;
        }
        const QByteArray bytes = f.readAll();
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.constData()), (unsigned long)bytes.size());
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_EXT_BGRX;
        jpeg_start_decompress(&cinfo);
        QImage img(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB32);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = img.scanLine(int(cinfo.output_scanline));
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(img.constBits());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

// Closes the viewer and waits until nothing is decoded ahead or below the
// first screenful, so that the next iteration starts cold.
void CloseViewer(frmFullScreen& v, frmMain& m)
{
    v.Form_Click(); // close: releases the picture and what was prepared
    m.File->setListIndex(-1);
    while (v.prefetch().busy() || v.rest().busy())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

double g_rssWhileOpen = 0;

void BM_ViewerOpen(benchmark::State& state)
{
    frmMain& m = Module::frmMain();
    frmFullScreen& v = Module::frmFullScreen();
    // One open and close first, so that one-time set-up (plugins, the
    // window's backing store) is not counted as memory the picture kept.
    m.File->setListIndex(0);
    CloseViewer(v, m);
    const double before = ResidentMB();
    double whole = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        m.File->setListIndex(0); // raises the list's click, which opens the viewer
        const auto end = std::chrono::steady_clock::now();
        if (!v.isVisible() || v.Picture1->picture().size() != QSize(PictureWidth, PictureHeight))
            state.SkipWithError("the viewer did not open the picture");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // The rows below the first screenful, until they are in the picture.
        while (v.rest().busy())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QCoreApplication::processEvents();
        whole += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        CloseViewer(v, m);
    }
    state.counters["whole_picture_in_ms"] = whole / double(state.iterations());
    state.counters["rss_before_open_MB"] = before;
    state.counters["rss_after_close_MB"] = ResidentMB();
}

// Right from the first photograph to the second, prepared while the first
// was shown.
void BM_StepPrepared(benchmark::State& state)
{
    frmMain& m = Module::frmMain();
    frmFullScreen& v = Module::frmFullScreen();
    for (auto _ : state) {
        state.PauseTiming();
        m.File->setListIndex(0);
        // The user looks at the picture: its rest arrives, then the next is prepared.
        while (!v.prefetch().ready())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        g_rssWhileOpen = ResidentMB(); // the shown picture and the prepared one
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(v.Picture1, &press);
        QApplication::sendEvent(v.Picture1, &release); // steps on the release
        const auto end = std::chrono::steady_clock::now();
        if (m.File->listIndex() != 1 || v.Picture1->picture().size() != QSize(PictureWidth, PictureHeight))
            state.SkipWithError("Right did not open the second picture");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.PauseTiming();
        CloseViewer(v, m);
        state.ResumeTiming();
    }
    state.counters["rss_while_open_MB"] = g_rssWhileOpen;
    state.counters["rss_after_close_MB"] = ResidentMB();
}

// Waits until the X server has handled every request sent so far (the
// backing store's copy to the window included); nothing offscreen.
void ServerRoundTrip()
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* c = x11->connection();
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Right from the first photograph to the second, prepared while the first
// was shown, until the window has painted it and the window system has the
// pixels: the key's handling (the hand-over, the layout, the bars) and the
// paint are counted apart.
void BM_StepPreparedPainted(benchmark::State& state)
{
    frmMain& m = Module::frmMain();
    frmFullScreen& v = Module::frmFullScreen();
    double handled = 0, painted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        m.File->setListIndex(0);
        while (!v.prefetch().ready())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        v.repaint();
        ServerRoundTrip();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(v.Picture1, &press);
        QApplication::sendEvent(v.Picture1, &release);
        const auto keyDone = std::chrono::steady_clock::now();
        v.repaint();
        ServerRoundTrip();
        const auto end = std::chrono::steady_clock::now();
        if (m.File->listIndex() != 1 || v.Picture1->picture().size() != QSize(PictureWidth, PictureHeight))
            state.SkipWithError("Right did not open the second picture");
        handled += std::chrono::duration<double, std::milli>(keyDone - start).count();
        painted += std::chrono::duration<double, std::milli>(end - keyDone).count();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.PauseTiming();
        CloseViewer(v, m);
        state.ResumeTiming();
    }
    state.counters["key_handled_ms"] = handled / double(state.iterations());
    state.counters["painted_ms"] = painted / double(state.iterations());
}

// The floor of a step's paint: a plain full-screen widget that paints a
// ready screenful of 32-bit pixels, until the window system has them.
void BM_PaintScreenful(benchmark::State& state)
{
    class Plain : public QWidget {
    public:
        QImage screenful;
        int paints = 0;
        void paintEvent(QPaintEvent*) override
        {
            QPainter(this).drawImage(0, 0, screenful);
            ++paints;
        }
    } w;
    w.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::Tool);
    w.setAttribute(Qt::WA_OpaquePaintEvent);
    QScreen* s = QGuiApplication::primaryScreen();
    w.setGeometry(s->geometry());
    w.screenful = QImage(s->geometry().size() * s->devicePixelRatio(), QImage::Format_RGB32);
    w.screenful.fill(Qt::darkGray);
    w.showFullScreen();
    // Until the window system has shown it: a hidden one does not paint.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (w.paints == 0 && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (w.paints == 0) {
        state.SkipWithError("the window was never painted");
        return;
    }
    ServerRoundTrip();
    bool light = false;
    for (auto _ : state) {
        light = !light;
        w.screenful.fill(light ? Qt::gray : Qt::darkGray); // new pixels each time
        const int before = w.paints;
        const auto start = std::chrono::steady_clock::now();
        w.repaint();
        ServerRoundTrip();
        const auto end = std::chrono::steady_clock::now();
        if (w.paints == before)
            state.SkipWithError("the window did not paint");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    w.hide();
    QCoreApplication::processEvents();
}

// The process's peak resident memory in megabytes since the last reset
// (Linux: VmHWM, reset by writing 5 to clear_refs).
double PeakResidentMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

bool ResetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

constexpr int LargeWidth = 12000, LargeHeight = 9000;
QString g_largeFolder;

// A cold open of a 12000 x 9000 JPEG, alone in its folder, until the whole
// picture is in: the peak resident memory above what the process held
// before, beside the picture's own pixels (target: at most them + 64 MB).
void BM_ViewerPeakLarge(benchmark::State& state)
{
    frmMain& m = Module::frmMain();
    frmFullScreen& v = Module::frmFullScreen();
    m.Dir->setPath(g_largeFolder);
    double over = 0;
    for (auto _ : state) {
        const double before = ResidentMB();
        if (!ResetPeakResident()) {
            state.SkipWithError("cannot reset the peak resident memory");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        m.File->setListIndex(0);
        while (v.rest().busy())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QCoreApplication::processEvents();
        const auto end = std::chrono::steady_clock::now();
        if (!v.isVisible() || v.Picture1->picture().size() != QSize(LargeWidth, LargeHeight))
            state.SkipWithError("the viewer did not open the large picture");
        over = std::max(over, PeakResidentMB() - before);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        CloseViewer(v, m);
    }
    const double picture = double(LargeWidth) * LargeHeight * 4 / (1024.0 * 1024.0);
    state.counters["peak_over_before_MB"] = over;
    state.counters["picture_MB"] = picture;
    state.counters["peak_minus_picture_MB"] = over - picture;
    m.Dir->setPath(g_folder);
}

QString g_stepFolder; // a small picture, then two 12000 x 9000 ones

// Presses and releases Right on the viewer's picture (it steps on the
// release) and lets the window paint, until the window system has the pixels.
void PressRight(frmFullScreen& v)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(v.Picture1, &press);
    QApplication::sendEvent(v.Picture1, &release);
    v.repaint();
    ServerRoundTrip();
}

// Waits until the shown picture's rows are all in and the next is prepared
// (or declined), as while the user looks at it.
void WaitSettled(frmFullScreen& v)
{
    while (v.rest().busy() || !v.prefetch().ready() || v.prefetch().busy())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    QCoreApplication::processEvents();
}

// libjpeg-turbo's own serial decode of the rows a 12000 x 9000 JPEG shows
// first (the screen's height), reading from the file only what they need:
// the floor of the cold open below.
void BM_LargeFirstRowsSerial(benchmark::State& state)
{
    const QByteArray name = QFile::encodeName(QDir(g_stepFolder).filePath(QStringLiteral("b-large.jpg")));
    QScreen* screen = QGuiApplication::primaryScreen();
    const int rows = int(std::lround(screen->geometry().height() * screen->devicePixelRatio()));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        FILE* file = std::fopen(name.constData(), "rb");
        if (!file) {
            state.SkipWithError("cannot read the picture");
            return;
        }
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, file);
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_EXT_BGRX;
        jpeg_start_decompress(&cinfo);
        QImage img(int(cinfo.output_width), rows, QImage::Format_RGB32);
        while (int(cinfo.output_scanline) < rows) {
            JSAMPROW row = img.scanLine(int(cinfo.output_scanline));
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_abort_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(file);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(img.constBits());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

// Right from a small picture to a 12000 x 9000 JPEG that was not prepared:
// an open from a small picture, the yardstick of the step below.
void BM_OpenLargeFromSmall(benchmark::State& state)
{
    frmMain& m = Module::frmMain();
    frmFullScreen& v = Module::frmFullScreen();
    m.Dir->setPath(g_stepFolder);
    for (auto _ : state) {
        state.PauseTiming();
        m.File->setListIndex(0);
        WaitSettled(v);
        v.File_ListReset(); // nothing prepared: opened cold
        while (v.prefetch().busy())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        PressRight(v);
        const auto end = std::chrono::steady_clock::now();
        if (m.File->listIndex() != 1 || v.Picture1->pictureWidth() != LargeWidth)
            state.SkipWithError("Right did not open the large picture");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.PauseTiming();
        CloseViewer(v, m);
        state.ResumeTiming();
    }
    m.Dir->setPath(g_folder);
}

// Right from one 12000 x 9000 JPEG to the next, prepared while the first was
// shown (when the memory available holds it).
void BM_StepLarge(benchmark::State& state)
{
    frmMain& m = Module::frmMain();
    frmFullScreen& v = Module::frmFullScreen();
    m.Dir->setPath(g_stepFolder);
    int prepared = 0;
    for (auto _ : state) {
        state.PauseTiming();
        m.File->setListIndex(1);
        WaitSettled(v);
        const int handedOver = v.prefetch().counts().handedOver;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        PressRight(v);
        const auto end = std::chrono::steady_clock::now();
        prepared += v.prefetch().counts().handedOver > handedOver;
        if (m.File->listIndex() != 2 || v.Picture1->pictureWidth() != LargeWidth)
            state.SkipWithError("Right did not open the second large picture");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.PauseTiming();
        CloseViewer(v, m);
        state.ResumeTiming();
    }
    state.counters["prepared_ahead"] = double(prepared) / double(state.iterations());
    m.Dir->setPath(g_folder);
}

BENCHMARK(BM_LibjpegDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BareDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ViewerOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StepPrepared)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PaintScreenful)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StepPreparedPainted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ViewerPeakLarge)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LargeFirstRowsSerial)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
// Alternating, so that both see the same load.
BENCHMARK(BM_OpenLargeFromSmall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StepLarge)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenLargeFromSmall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_StepLarge)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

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
    WritePhotoLikeJpeg(g_picture, PictureWidth, PictureHeight);
    g_second = dir.filePath(QStringLiteral("photo2.jpg"));
    if (!QFile::copy(g_picture, g_second))
        qFatal("cannot copy the picture");
    QTemporaryDir largeDir;
    if (!largeDir.isValid())
        qFatal("cannot make a temporary folder");
    g_largeFolder = largeDir.path();
    WritePhotoLikeJpeg(largeDir.filePath(QStringLiteral("large.jpg")), LargeWidth, LargeHeight);
    QTemporaryDir stepDir;
    if (!stepDir.isValid())
        qFatal("cannot make a temporary folder");
    g_stepFolder = stepDir.path();
    WritePhotoLikeJpeg(stepDir.filePath(QStringLiteral("a-small.jpg")), 640, 480);
    if (!QFile::copy(largeDir.filePath(QStringLiteral("large.jpg")), stepDir.filePath(QStringLiteral("b-large.jpg"))) ||
        !QFile::copy(largeDir.filePath(QStringLiteral("large.jpg")), stepDir.filePath(QStringLiteral("c-large.jpg"))))
        qFatal("cannot copy the large picture");

    BenchSeams seams;
    const forms::ScopedSeams installed(seams);
    frmMain& m = Module::frmMain();
    m.Dir->setPath(g_folder);
    if (m.File->path() != g_folder)
        m.File->setPath(g_folder);
    if (m.File->listCount() != 2)
        qFatal("the file list does not hold the pictures");

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto time = [&](const char* name, int iterations = 10) {
        const auto it = reporter.times.find(std::string(name) + "/iterations:" + std::to_string(iterations) +
                                            "/manual_time");
        return it == reporter.times.end() ? 0.0 : it->second;
    };
    const double libjpeg = time("BM_LibjpegDecode"), reader = time("BM_BareDecode");
    const double open = time("BM_ViewerOpen"), step = time("BM_StepPrepared");
    std::printf("decoding threads: %d\n", pictures::JpegBandThreads());
    if (libjpeg > 0 && reader > 0 && open > 0 && step > 0) {
        std::printf("cold open / libjpeg-turbo whole decode: %.3f (target at most 0.8)\n", open / libjpeg);
        std::printf("cold open / Qt image reader decode: %.3f\n", open / reader);
        std::printf("Right to a prepared picture / libjpeg-turbo whole decode: %.3f (target at most 0.3)\n",
                    step / libjpeg);
    }
    const double stepPainted = time("BM_StepPreparedPainted"), floorPaint = time("BM_PaintScreenful");
    if (libjpeg > 0 && stepPainted > 0 && floorPaint > 0)
        std::printf("Right to a prepared picture until painted: %.2f ms = %.3f x the libjpeg-turbo whole decode "
                    "(target at most 0.12), %.2f x a bare full-screen paint of %.2f ms\n",
                    stepPainted, stepPainted / libjpeg, stepPainted / floorPaint, floorPaint);
    // Both rounds of each, in the same run.
    const double openLarge = (time("BM_OpenLargeFromSmall", 5) * 5 + time("BM_OpenLargeFromSmall", 6) * 6) / 11;
    const double stepLarge = (time("BM_StepLarge", 5) * 5 + time("BM_StepLarge", 6) * 6) / 11;
    const double serialRows = time("BM_LargeFirstRowsSerial");
    if (openLarge > 0 && serialRows > 0)
        std::printf("cold open of a 12000 x 9000 picture until painted / libjpeg-turbo's serial decode of the rows "
                    "it shows: %.1f / %.1f ms = %.3f (target at most 1.3)\n",
                    openLarge, serialRows, openLarge / serialRows);
    if (openLarge > 0 && stepLarge > 0)
        std::printf("Right between two 12000 x 9000 pictures / an open of one from a small picture: "
                    "%.1f / %.1f ms = %.3f (target at most 1.1)\n",
                    stepLarge, openLarge, stepLarge / openLarge);
    Module::Reset();
    benchmark::Shutdown();
    return 0;
}
