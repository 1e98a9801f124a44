// How soon a menu appears when it is opened during a thumbnail run over
// 12-megapixel JPEGs, against the same menu opened on the idle window. A
// helper thread stands for the user: at irregular moments it hands the GUI
// thread a click on the menu's title (queued, as input arrives), and the
// time runs until the menu paints itself. The run decodes on its workers;
// the GUI thread only takes the finished thumbnails in, so a click waits at
// most for the next one.
//
// The pictures are generated once beside the executable (menu-corpus/); each
// run starts on an empty shared cache so that every picture is decoded.
#include "BenchUtil.h"
#include "app/Module.h"
#include "app/frmMain.h"
#include "thumbs/ThumbnailJobs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

using namespace vantile;

namespace {

constexpr int PictureCount = 48;
constexpr int Samples = 60;

QString CorpusFolder() { return QCoreApplication::applicationDirPath() + QStringLiteral("/menu-corpus"); }

void GenerateCorpus()
{
    const QString dir = CorpusFolder();
    const QByteArray what = QByteArray::number(PictureCount) + " photographs of 4000 x 3000";
    WriteCorpusOnce(dir, PictureCount, 12, what.constData(), [&](size_t index) {
        const int i = int(index);
        QImage img(4000, 3000, QImage::Format_RGB32);
        quint32 s = quint32(i) * 2654435761u + 1;
        for (int y = 0; y < img.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x) {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                const int n = int(s % 17);
                line[x] = qRgb((x / 16 + n + i * 9) & 255, (y / 12 + n) & 255, ((x + y) / 28 + n) & 255);
            }
        }
        QImageWriter w(dir + QStringLiteral("/photo%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        w.setQuality(88);
        return w.write(img);
    });
}

// Clicks the menu's title now and then and measures until the menu paints.
class MenuProbe : public QObject {
public:
    MenuProbe(QMenuBar* bar, QMenu* menu) : m_bar(bar), m_menu(menu) { menu->installEventFilter(this); }

    // Runs the clicks on a helper thread until `count` latencies are taken
    // or `stop` is called; the GUI thread must be running its event loop.
    void start(int count)
    {
        m_wanted = count;
        m_done = false;
        m_thread = std::thread([this] {
            std::mt19937 random(7); // NOLINT(bugprone-random-generator-seed): the same pauses in every run
            while (!m_done) {
                std::this_thread::sleep_for(std::chrono::microseconds(15000 + random() % 20000));
                m_waiting = true;
                m_sent.restart();
                QMetaObject::invokeMethod(
                    m_bar,
                    [this] {
                        const QPoint at = m_bar->actionGeometry(m_menu->menuAction()).center();
                        QMouseEvent press(QEvent::MouseButtonPress, at, m_bar->mapToGlobal(at), Qt::LeftButton,
                                          Qt::LeftButton, Qt::NoModifier);
                        QApplication::sendEvent(m_bar, &press);
                        QMouseEvent release(QEvent::MouseButtonRelease, at, m_bar->mapToGlobal(at), Qt::LeftButton,
                                            Qt::NoButton, Qt::NoModifier);
                        QApplication::sendEvent(m_bar, &release);
                    },
                    Qt::QueuedConnection);
                while (m_waiting && !m_done)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }
    void stop()
    {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool complete() const { return int(m_latencies.size()) >= m_wanted; }
    std::vector<double> take() { return std::exchange(m_latencies, {}); }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && m_waiting) {
            m_latencies.push_back(double(m_sent.nsecsElapsed()) / 1e6);
            m_waiting = false;
            if (complete())
                m_done = true;
            QMetaObject::invokeMethod(m_menu, [this] { m_menu->hide(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QMenuBar* m_bar;
    QMenu* m_menu;
    std::thread m_thread;
    std::atomic<bool> m_waiting{false}, m_done{false};
    QElapsedTimer m_sent; // written before each click is queued, read after its paint
    std::vector<double> m_latencies;
    int m_wanted = 0;
};

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Percentile90(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 9 / 10)];
}

QTemporaryDir* g_caches = nullptr;
int g_cacheCount = 0;
std::vector<double> g_idle, g_busy;
int g_runs = 0;

void BM_MenuLatency(benchmark::State& state)
{
    frmMain& m = Module::frmMain();
    m.Dir->setPath(CorpusFolder());
    if (m.File->listCount() != PictureCount) {
        state.SkipWithError("corpus not listed");
        return;
    }
    QMenuBar* bar = m.menuBar();
    for (auto _ : state) {
        MenuProbe probe(bar, m.mnuHelp);
        // Idle: the event loop waits for input.
        probe.start(Samples);
        QEventLoop loop;
        while (!probe.complete())
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        probe.stop();
        g_idle = probe.take();
        // During runs, each from an empty cache, until enough clicks landed.
        probe.start(Samples);
        while (!probe.complete()) {
            qputenv("XDG_CACHE_HOME", QFile::encodeName(g_caches->filePath(QString::number(++g_cacheCount))));
            m.MakeThumbnails();
            ++g_runs;
        }
        probe.stop();
        g_busy = probe.take();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    state.counters["idle_median_ms"] = Median(g_idle);
    state.counters["run_median_ms"] = Median(g_busy);
    state.counters["ratio"] = Median(g_busy) / std::max(1e-9, Median(g_idle));
}

BENCHMARK(BM_MenuLatency)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir caches; // never the user's thumbnail cache
    g_caches = &caches;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(caches.filePath("0")));
    QApplication app(argc, argv);
    Module::InitApplication(app);
    GenerateCorpus();
    Module::frmMain().Show();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    RunBenchmarks(argc, argv);
    const double idle = Median(g_idle), busy = Median(g_busy);
    std::printf("\nHelp menu opened by a click on its title, until it paints (%s, %d workers, %d runs of %d "
                "photographs of 4000 x 3000):\n"
                "idle window: median %.3f ms, 90th percentile %.3f ms\n"
                "during a run: median %.3f ms, 90th percentile %.3f ms\n"
                "ratio of the medians %.2f (target <= 2)\n",
                qPrintable(QGuiApplication::platformName()), std::min(ThumbnailJobs::AvailableCores(), 32), g_runs,
                PictureCount, idle, Percentile90(g_idle), busy, Percentile90(g_busy), busy / std::max(1e-9, idle));
    Module::Reset();
    return 0;
}
