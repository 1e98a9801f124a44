// The picture loader's WebP decode beside libwebp's own command-line decoder
// on the same file, alternating in one run: a 12-megapixel photograph-like
// lossy WebP decoded whole (the viewer's decode), from the file each time.
// dwebp's side is the decode time it prints itself (`-v`: "Time to decode
// picture"), without starting the process or writing its output, into
// 4-byte RGBA pixels as the loader's BGRA (its PAM output); both
// decode on one thread (dwebp without -mt, the loader always).
#include "BenchUtil.h"
#include "fixture/MadeWebp.h"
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
QString g_picture, g_output;
double g_ours = 0, g_theirs = 0;

// dwebp's own decode time of the file in seconds; negative when it fails.
double DwebpSeconds()
{
    QProcess p;
    p.start(QStringLiteral("dwebp"), {QStringLiteral("-v"), QStringLiteral("-nodither"), g_picture,
                                      QStringLiteral("-pam"), QStringLiteral("-o"), g_output});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    const QString out = QString::fromLocal8Bit(p.readAllStandardError() + p.readAllStandardOutput());
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Time to decode picture: ([0-9.]+)s")).match(out);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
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

void BM_WebpWholeDecode(benchmark::State& state)
{
    double ours = 0, theirs = 0;
    bool loaderFirst = false;
    for (auto _ : state) {
        double a = 0, b = 0;
        if (loaderFirst) {
            a = LoaderSeconds(state);
            b = DwebpSeconds();
        } else {
            b = DwebpSeconds();
            a = LoaderSeconds(state);
        }
        if (b < 0) {
            state.SkipWithError("dwebp failed (is the webp package installed?)");
            break;
        }
        loaderFirst = !loaderFirst;
        ours += a;
        theirs += b;
        state.SetIterationTime(a);
    }
    if (theirs > 0) {
        state.counters["dwebp_ms"] = theirs * 1000 / double(state.iterations());
        state.counters["ratio"] = ours / theirs;
        g_ours = ours * 1000 / double(state.iterations());
        g_theirs = theirs * 1000 / double(state.iterations());
    }
}

BENCHMARK(BM_WebpWholeDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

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
    g_picture = dir.filePath(QStringLiteral("photo.webp"));
    g_output = dir.filePath(QStringLiteral("out.pam"));
    QFile f(g_picture);
    if (!f.open(QIODevice::WriteOnly) || f.write(test::MadeLossyWebp(QImage(jpeg), 90)) <= 0)
        qFatal("cannot write the WebP");
    f.close();

    benchmark::RunSpecifiedBenchmarks();
    if (g_theirs > 0)
        std::printf("WebP whole decode: loader %.1f ms / dwebp %.1f ms = %.3f (target at most 1.10)\n", g_ours, g_theirs,
                    g_ours / g_theirs);
    benchmark::Shutdown();
    return 0;
}
