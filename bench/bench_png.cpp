// The picture loader's PNG decode beside libpng's own plain read loop, in
// the same run and alternating: two 12-megapixel pictures decoded whole from
// their files, one like a screenshot (flat areas, thin lines, compresses
// about 34:1) and one like a photograph (smooth light with sensor noise,
// about 2:1). The library's side reads the file into memory and runs
// png_read_image into one buffer of the same 32-bit pixels the loader
// gives (BGRX, libpng's own bgr and filler transforms), on one thread as
// the decoder does; its time with libpng's untransformed 24-bit rows is
// shown beside it.
#include "fixture/MadePng.h"
#include "pictures/PictureLoader.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <png.h>

using namespace vantile;

namespace {

constexpr int PictureWidth = 4000, PictureHeight = 3000;
QString g_screenshot, g_photo;
std::map<std::string, std::pair<double, double>> g_ratios; // loader ms, library ms

QImage ScreenshotLike()
{
    QImage image(PictureWidth, PictureHeight, QImage::Format_RGB32);
    image.fill(QColor(246, 246, 246));
    QRandomGenerator rng(12);
    for (int w = 0; w < 40; ++w) { // windows with title bars and lines of "text"
        const int x0 = rng.bounded(PictureWidth - 800), y0 = rng.bounded(PictureHeight - 600);
        const int ww = 300 + rng.bounded(500), wh = 200 + rng.bounded(400);
        const QRgb face = qRgb(200 + rng.bounded(56), 200 + rng.bounded(56), 200 + rng.bounded(56));
        for (int y = y0; y < y0 + wh; ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = x0; x < x0 + ww; ++x)
                row[x] = y < y0 + 24 ? qRgb(40, 90, 160) : face;
            if (y > y0 + 30 && (y - y0) % 16 < 9)
                for (int x = x0 + 8; x < x0 + ww - 8; ++x)
                    if (rng.bounded(3) == 0)
                        row[x] = qRgb(20, 20, 20);
        }
    }
    return image;
}

QImage PhotoLike()
{
    QImage image(PictureWidth, PictureHeight, QImage::Format_RGB32);
    QRandomGenerator rng(7);
    for (int y = 0; y < PictureHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < PictureWidth; ++x) {
            const double l = 0.5 + 0.4 * std::sin(x / 310.0) * std::cos(y / 270.0);
            auto channel = [&](double k) {
                return std::clamp(int(255 * l * k) + int(rng.bounded(9)) - 4, 0, 255);
            };
            row[x] = qRgb(channel(1.0), channel(0.85), channel(0.7));
        }
    }
    return image;
}

struct Input {
    const QByteArray* bytes;
    size_t at;
};

void readFromMemory(png_structp png, png_bytep out, size_t n)
{
    auto* in = static_cast<Input*>(png_get_io_ptr(png));
    if (n > size_t(in->bytes->size()) - in->at)
        png_error(png, "cut short");
    std::memcpy(out, in->bytes->constData() + in->at, n);
    in->at += n;
}

// libpng's plain read loop over the file: into 32-bit BGRX as the loader
// gives, or its own 24-bit rows.
QSize LibpngDecodeFile(const QString& path, bool bgrx)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QSize();
    const QByteArray bytes = f.readAll();
    Input in{&bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::unique_ptr<png_byte[]> pixels; // left uninitialised, as the loader's picture
    std::vector<png_bytep> rows;
    QSize size;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &in, readFromMemory);
        png_read_info(png, info);
        if (bgrx) {
            png_set_bgr(png);
            png_set_filler(png, 0xff, PNG_FILLER_AFTER);
        }
        png_read_update_info(png, info);
        const size_t rowBytes = png_get_rowbytes(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        pixels.reset(new png_byte[rowBytes * height]);
        for (png_uint_32 y = 0; y < height; ++y)
            rows.push_back(pixels.get() + rowBytes * y);
        png_read_image(png, rows.data());
        size = QSize(int(png_get_image_width(png, info)), int(height));
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return size;
}

double Seconds(const std::function<QSize()>& decode, benchmark::State& state)
{
    const auto start = std::chrono::steady_clock::now();
    const QSize got = decode();
    const auto end = std::chrono::steady_clock::now();
    if (got != QSize(PictureWidth, PictureHeight))
        state.SkipWithError("wrong size");
    return std::chrono::duration<double>(end - start).count();
}

// The loader, libpng into the same pixels and libpng's own rows, each going
// first in turn, so that a busy machine weighs on all alike; the iteration's
// time is the loader's.
void Paired(benchmark::State& state, const QString& path, const char* name)
{
    double ours = 0, theirs = 0, native = 0;
    int turn = 0;
    const std::function<QSize()> decodes[3] = {
        [&] { return pictures::ReadPicture(path).image.size(); },
        [&] { return LibpngDecodeFile(path, true); },
        [&] { return LibpngDecodeFile(path, false); },
    };
    for (auto _ : state) {
        double t[3] = {};
        for (int k = 0; k < 3; ++k) {
            const int which = (turn + k) % 3;
            t[which] = Seconds(decodes[which], state);
        }
        turn = (turn + 1) % 3;
        ours += t[0];
        theirs += t[1];
        native += t[2];
        state.SetIterationTime(t[0]);
    }
    const double n = double(state.iterations());
    state.counters["libpng_ms"] = theirs * 1000 / n;
    state.counters["libpng_rgb24_ms"] = native * 1000 / n;
    state.counters["ratio"] = ours / theirs;
    g_ratios[name] = {ours * 1000 / n, theirs * 1000 / n};
}

void BM_Screenshot(benchmark::State& state) { Paired(state, g_screenshot, "screenshot"); }
void BM_Photo(benchmark::State& state) { Paired(state, g_photo, "photo"); }

BENCHMARK(BM_Screenshot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Photo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void Write(const QString& path, const QImage& image)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(test::MadePng(image)) <= 0)
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("cannot make a temporary folder");
    g_screenshot = dir.filePath(QStringLiteral("screenshot.png"));
    g_photo = dir.filePath(QStringLiteral("photo.png"));
    Write(g_screenshot, ScreenshotLike());
    Write(g_photo, PhotoLike());
    std::printf("screenshot %lld bytes, photo %lld bytes\n", QFile(g_screenshot).size(), QFile(g_photo).size());

    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [key, what] : {std::pair{"screenshot", "PNG screenshot 12 MP"}, std::pair{"photo", "PNG photo 12 MP"}}) {
        const auto r = g_ratios.find(key);
        if (r != g_ratios.end() && r->second.second > 0)
            std::printf("%s: loader %.1f ms / libpng %.1f ms = %.3f (target at most 1.10)\n", what, r->second.first,
                        r->second.second, r->second.first / r->second.second);
    }
    benchmark::Shutdown();
    return 0;
}
