// A thumbnail run over a folder of 100,000 small pictures: pictures a second,
// event-loop passes during the run (the window stays responsive after every
// picture), resident memory against the idle window, and the page refilled
// at every step of a drag of the scroll thumb over the whole store.
//
// The rate is meant for a real X server (QT_QPA_PLATFORM=xcb under Xvfb),
// where every repaint travels to the server; offscreen it is printed too.
// The folder is generated once beside the executable (many-corpus/).
//
// Then the same run, alternating, in new processes of this program and of
// bench_many_pictures_in_process, the window built to decode in its own
// process as before the decoder workers: the workers' rate against it.
#include "BenchUtil.h"
#include "app/Module.h"
#include "app/frmMain.h"
#include "thumbs/Thumbnails.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <malloc.h>

namespace {

constexpr int PictureCount = 100000;

QString CorpusFolder() { return QCoreApplication::applicationDirPath() + QStringLiteral("/many-corpus"); }

// 32 x 24 pictures of one colour each, one in ten a bitmap, the rest JPEG.
void GenerateCorpus()
{
    const QString dir = CorpusFolder();
    const QByteArray what = QByteArray::number(PictureCount) + " pictures";
    WriteCorpusOnce(dir, PictureCount, 8, what.constData(), [&](size_t index) {
        const int i = int(index);
        QImage img(32, 24, QImage::Format_RGB32);
        img.fill(QColor::fromHsv(i % 360, 200, 200));
        const QString name = dir + QStringLiteral("/p%1.%2").arg(i, 6, 10, QLatin1Char('0')).arg(i % 10 ? "jpg" : "bmp");
        return QImageWriter(name).write(img);
    });
}

struct Figures {
    double perSecond = 0, idle = 0, peak = 0, dragStepMaxMs = 0, dragStepMeanMs = 0;
    int passes = 0, dragSteps = 0;
} g;

void BM_ThumbnailRun100k(benchmark::State& state)
{
    vantile::frmMain& m = vantile::Module::frmMain();
    m.Dir->setPath(CorpusFolder());
    if (m.File->listCount() != PictureCount) {
        state.SkipWithError("folder not listed");
        return;
    }
    for (auto _ : state) {
        // Idle window before the run, with an empty store.
        m.Dir->setPath(QDir::rootPath());
        m.Dir->setPath(CorpusFolder());
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        malloc_trim(0);
        g.idle = ResidentMB();
        int passes = 0;
        QTimer probe;
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [&] { ++passes; });
        probe.start();
        RssSampler sampler;
        const auto t0 = std::chrono::steady_clock::now();
        m.MakeThumbnails();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        probe.stop();
        g.peak = sampler.stop();
        g.perSecond = PictureCount / seconds;
        g.passes = passes;
        if (vantile::Module::intThumbCount != PictureCount) {
            state.SkipWithError("the run did not make every thumbnail");
            return;
        }

        // Drag the thumb over the whole store: the page follows at every step.
        const int max = m.VScroll1->max();
        const int stride = std::max(1, max / 997);
        double total = 0;
        g.dragStepMaxMs = 0;
        g.dragSteps = 0;
        m.VScroll1->setSliderDown(true);
        for (int p = 1; p <= max; p += stride) {
            const auto s0 = std::chrono::steady_clock::now();
            m.VScroll1->setSliderPosition(p);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s0).count();
            if (m.Command1[0]->caption() != vantile::ShortenName(m.File->list(2 * p)) ||
                m.Command1[5]->picture() != m.ImageList1.ListImage(2 * p + 6)) {
                state.SkipWithError("the page did not follow the thumb");
                break;
            }
            total += ms;
            g.dragStepMaxMs = std::max(g.dragStepMaxMs, ms);
            ++g.dragSteps;
        }
        m.VScroll1->setSliderDown(false);
        g.dragStepMeanMs = g.dragSteps ? total / g.dragSteps : 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * PictureCount);
    state.counters["pictures_per_s"] = g.perSecond;
    state.counters["loop_passes"] = g.passes;
    state.counters["rss_over_idle_MB"] = g.peak - g.idle;
    state.counters["drag_step_max_ms"] = g.dragStepMaxMs;
}

BENCHMARK(BM_ThumbnailRun100k)->Iterations(1)->Unit(benchmark::kSecond);

// Set in the runs this program starts for the comparison.
constexpr char OneRun[] = "VANTILE_BENCH_ONE_RUN";

// The rate that one run of `program` prints; 0 when it prints none.
double RateOfRun(const QString& program)
{
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(OneRun), QStringLiteral("1"));
    run.setProcessEnvironment(env);
    run.start(program, {});
    if (!run.waitForFinished(10 * 60 * 1000)) {
        run.kill();
        run.waitForFinished();
        return 0;
    }
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("small pictures on \\S+: (\\d+) pictures/s")).match(QString::fromLocal8Bit(run.readAll()));
    return run.exitCode() == 0 && m.hasMatch() ? m.captured(1).toDouble() : 0;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Three runs each of the workers' program and the in-process one, each
// first in turn.
void CompareWithInProcess()
{
    const QString self = QCoreApplication::applicationFilePath();
    const QString inProcess = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_many_pictures_in_process");
    if (!QFile::exists(inProcess))
        return;
    std::vector<double> workers, own;
    for (int round = 0; round < 3; ++round) {
        if (round % 2) {
            workers.push_back(RateOfRun(self));
            own.push_back(RateOfRun(inProcess));
        } else {
            own.push_back(RateOfRun(inProcess));
            workers.push_back(RateOfRun(self));
        }
    }
    const auto list = [](const std::vector<double>& v) {
        QStringList s;
        for (const double r : v)
            s << QString::number(r, 'f', 0);
        return s.join(QStringLiteral(", "));
    };
    const double w = Median(workers), p = Median(own);
    if (w <= 0 || p <= 0 || std::find(workers.begin(), workers.end(), 0.0) != workers.end() ||
        std::find(own.begin(), own.end(), 0.0) != own.end()) {
        std::printf("\nthe comparison with the in-process window failed: workers %s, in process %s\n",
                    qPrintable(list(workers)), qPrintable(list(own)));
        return;
    }
    std::printf("\nbeside the window decoding in its own process, three runs each, alternating:\n"
                "workers %s pictures/s (median %.0f), in process %s (median %.0f): %.2f x (target at least 0.80)\n",
                qPrintable(list(workers)), w, qPrintable(list(own)), p, w / p);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir cacheHome; // never the user's thumbnail cache
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));
    QApplication app(argc, argv);
    vantile::Module::InitApplication(app);
    GenerateCorpus();
    vantile::Module::frmMain().Show();
    RunBenchmarks(argc, argv);
    std::printf("\n%d small pictures on %s: %.0f pictures/s, %d event-loop passes, resident %.1f MB over the idle "
                "%.1f MB;\ndrag over the store: %d steps, the page refilled at each, %.3f ms a step on average, "
                "%.3f ms at most\n",
                PictureCount, qPrintable(QGuiApplication::platformName()), g.perSecond, g.passes, g.peak - g.idle,
                g.idle, g.dragSteps, g.dragStepMeanMs, g.dragStepMaxMs);
    std::printf("targets: >= 5000 pictures/s on a real X server (xcb); resident <= idle + 300 MB\n");
    vantile::Module::Reset();
#ifndef VANTILE_BENCH_IN_PROCESS
    if (qEnvironmentVariableIsEmpty(OneRun))
        CompareWithInProcess();
#endif
    return 0;
}
