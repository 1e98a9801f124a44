// The picture loader's JPEG decode beside libjpeg-turbo's own, in the same
// run: a 24-megapixel photograph decoded whole (the viewer's decode) and at
// one eighth of its size (a thumbnail's decode), from the file each time.
// The library's side reads the file with its own stdio source and decodes
// every row into a picture buffer of its default RGB output.
#include "platform/PictureLoader.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <jpeglib.h>

using namespace vantile;

namespace {

constexpr int PictureWidth = 6000, PictureHeight = 4000;
const QSize ThumbnailNeed(74, 49);
QString g_picture;

// Gradients with a little noise, as a photograph has, so that the decoder does
// as much work as on a real one.
void WritePhotoLikeJpeg(const QString& path)
{
    QImage img(PictureWidth, PictureHeight, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < PictureHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < PictureWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int((seed >> 24) & 0x1f) - 16;
            line[x] = qRgb(qBound(0, x * 255 / PictureWidth + noise, 255), qBound(0, y * 255 / PictureHeight + noise, 255),
                           qBound(0, (x + y) * 255 / (PictureWidth + PictureHeight) - noise, 255));
        }
    }
    QImageWriter writer(path, "jpg");
    writer.setQuality(90);
    if (!writer.write(img))
        qFatal("cannot write %s", qPrintable(path));
}

// libjpeg-turbo on its own: the whole picture, or one eighth of it.
QSize LibraryDecode(const QByteArray& path, unsigned scaleDenom)
{
    FILE* f = std::fopen(path.constData(), "rb");
    if (!f)
        return QSize();
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = scaleDenom;
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t(cinfo.output_width) * cinfo.output_components;
    std::unique_ptr<unsigned char[]> pixels(new unsigned char[stride * cinfo.output_height]);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.get() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    benchmark::DoNotOptimize(pixels.get());
    const QSize size(int(cinfo.output_width), int(cinfo.output_height));
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return size;
}

template <typename F>
void Timed(benchmark::State& state, F decode, const QSize& want)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const QSize got = decode();
        const auto end = std::chrono::steady_clock::now();
        if (got != want)
            state.SkipWithError("wrong size");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

void BM_LibraryFull(benchmark::State& state)
{
    const QByteArray path = g_picture.toLocal8Bit();
    Timed(state, [&] { return LibraryDecode(path, 1); }, QSize(PictureWidth, PictureHeight));
}

void BM_LoaderFull(benchmark::State& state)
{
    Timed(state, [] { return platform::ReadPicture(g_picture).image.size(); }, QSize(PictureWidth, PictureHeight));
}

void BM_LibraryEighth(benchmark::State& state)
{
    const QByteArray path = g_picture.toLocal8Bit();
    Timed(state, [&] { return LibraryDecode(path, 8); }, QSize(PictureWidth / 8, PictureHeight / 8));
}

void BM_LoaderEighth(benchmark::State& state)
{
    Timed(state,
          [] { return platform::ReadPictureCovering(g_picture, [](const QSize&) { return ThumbnailNeed; }).image.size(); },
          QSize(PictureWidth / 8, PictureHeight / 8));
}

// Each pair alternates so that the machine's state drifts alike for both.
BENCHMARK(BM_LibraryFull)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15)->Repetitions(3);
BENCHMARK(BM_LoaderFull)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15)->Repetitions(3);
BENCHMARK(BM_LibraryEighth)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(3);
BENCHMARK(BM_LoaderEighth)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(3);

// Keeps the median time of each benchmark, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                times[r.run_name.function_name] = r.GetAdjustedRealTime();
        benchmark::ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("cannot make a temporary folder");
    g_picture = dir.filePath(QStringLiteral("photo.jpg"));
    WritePhotoLikeJpeg(g_picture);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* ours, const char* theirs, const char* what, double target) {
        const auto a = reporter.times.find(ours), b = reporter.times.find(theirs);
        if (a != reporter.times.end() && b != reporter.times.end() && b->second > 0)
            std::printf("%s: loader %.1f ms / libjpeg-turbo %.1f ms = %.3f (target at most %.2f)\n", what, a->second,
                        b->second, a->second / b->second, target);
    };
    ratio("BM_LoaderFull", "BM_LibraryFull", "JPEG full decode", 1.0);
    ratio("BM_LoaderEighth", "BM_LibraryEighth", "JPEG 1/8 decode", 1.05);
    benchmark::Shutdown();
    return 0;
}
