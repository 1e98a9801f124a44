// The TIFF decode beside libtiff's own, in the same run and alternating: a
// 12-megapixel photograph-like RGB picture, LZW-coded and uncompressed,
// decoded whole from memory. The library's side is its plain read loops on
// the same bytes: TIFFReadRGBAImageOriented into a fresh picture buffer, and
// TIFFReadScanline row by row into one.
#include "pictures/PictureLoader.h"

#include "fixture/MadeTiff.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <tiffio.h>

using namespace vantile;

namespace {

// Builds one synthetic picture, stores it as two in-memory TIFF files in g_files, and times two
// decoders on each. main fills g_files before the benchmarks run; paired looks a file up by name,
// times both decoders through seconds, and leaves the mean times in g_ratios, which main prints
// afterwards. Every decode must return exactly this width and height, or the benchmark is marked
// as failed.
constexpr int PictureWidth = 4000, PictureHeight = 3000;
// The keys must match the names the BM_ functions pass: operator[] in paired would insert an empty
// file for an unknown one.
std::map<std::string, QByteArray> g_files;
std::map<std::string, std::pair<double, double>> g_ratios; // ours ms, library ms

// Smooth gradients with a little noise, as a photograph has (the same
// picture in every run).
QImage photoLike(int width, int height)
{
    QImage img(width, height, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Unsigned overflow is intended: the sequence runs modulo 2^32. The noise comes from
            // the high bits, five of them less 16, so it ranges from -16 to 15.
            seed = seed * 1664525u + 1013904223u;
            const int noise = int((seed >> 24) & 0x1f) - 16;
            // The clamp is needed because qRgb keeps only the low eight bits. At x = 3999 the
            // gradient is 254; with noise 15 it would be 269 and wrap to 13, but stays at 255.
            line[x] = qRgb(qBound(0, x * 255 / width + noise, 255), qBound(0, y * 255 / height + noise, 255),
                           qBound(0, (x + y) * 255 / (width + height) - noise, 255));
        }
    }
    return img;
}

// A read position over borrowed bytes. libtiff holds this struct's address as its handle, so both
// it and the array must outlive the TIFF.
struct Memory {
    const QByteArray* bytes;
    toff_t at = 0;
};

tmsize_t readMem(thandle_t h, void* to, tmsize_t n)
{
    auto* m = static_cast<Memory*>(h);
    // The comparison comes first because toff_t is unsigned: a position past the end must give 0,
    // not a huge difference. With 100 bytes, position 90 and n = 20, 10 bytes are copied.
    const toff_t left = toff_t(m->bytes->size()) > m->at ? toff_t(m->bytes->size()) - m->at : 0;
    const toff_t got = std::min<toff_t>(toff_t(n), left);
    std::memcpy(to, m->bytes->constData() + m->at, size_t(got));
    m->at += got;
    return tmsize_t(got);
}
tmsize_t writeMem(thandle_t, void*, tmsize_t) { return 0; }
toff_t seekMem(thandle_t h, toff_t off, int whence)
{
    auto* m = static_cast<Memory*>(h);
    m->at = (whence == SEEK_CUR ? m->at : whence == SEEK_END ? toff_t(m->bytes->size()) : 0) + off;
    return m->at;
}
int closeMem(thandle_t) { return 0; }
toff_t sizeMem(thandle_t h) { return toff_t(static_cast<Memory*>(h)->bytes->size()); }
// Returning 1 tells libtiff that the whole file is addressable, so it can take strip data straight
// from the array instead of copying it through readMem.
int mapMem(thandle_t h, void** base, toff_t* size)
{
    auto* m = static_cast<Memory*>(h);
    *base = const_cast<char*>(m->bytes->constData());
    *size = toff_t(m->bytes->size());
    return 1;
}
// Nothing to release: mapMem lent out the array's own memory.
void unmapMem(thandle_t, void*, toff_t) {}

TIFF* openMem(Memory& m)
{
    return TIFFClientOpen("bench", "r", &m, readMem, writeMem, seekMem, closeMem, sizeMem, mapMem, unmapMem);
}

// Returns an empty size on failure, which seconds reports as a wrong size.
QSize libtiffRgba(const QByteArray& bytes)
{
    Memory m{&bytes};
    TIFF* tif = openMem(m);
    if (!tif)
        return QSize();
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // Left uninitialised, so no zero fill is added to the library's time. Widening w first keeps
    // the product out of 32-bit arithmetic.
    std::unique_ptr<uint32_t[]> raster(new uint32_t[size_t(w) * h]);
    const bool ok = TIFFReadRGBAImageOriented(tif, w, h, raster.get(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(tif);
    benchmark::DoNotOptimize(raster[size_t(w) * h / 2]);
    return ok ? QSize(int(w), int(h)) : QSize();
}

QSize libtiffScanlines(const QByteArray& bytes)
{
    Memory m{&bytes};
    TIFF* tif = openMem(m);
    if (!tif)
        return QSize();
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    const tmsize_t line = TIFFScanlineSize(tif);
    std::unique_ptr<uchar[]> picture(new uchar[size_t(line) * h]);
    bool ok = true;
    // Rows are asked for in ascending order because a compressed strip decodes sequentially; going
    // back would restart it. The first failed row ends the loop.
    for (uint32_t y = 0; ok && y < h; ++y)
        ok = TIFFReadScanline(tif, picture.get() + size_t(line) * y, y, 0) == 1;
    TIFFClose(tif);
    benchmark::DoNotOptimize(picture[size_t(line) * h / 2]);
    return ok ? QSize(int(w), int(h)) : QSize();
}

// The library's buffers are freed before its decode function returns, so allocation and release
// count in the measured time.
double seconds(const std::function<QSize()>& decode, benchmark::State& state)
{
    const auto start = std::chrono::steady_clock::now();
    const QSize got = decode();
    const auto end = std::chrono::steady_clock::now();
    if (got != QSize(PictureWidth, PictureHeight))
        state.SkipWithError("wrong size");
    return std::chrono::duration<double>(end - start).count();
}

// Ours and the library's alternate, each first every other iteration.
void paired(benchmark::State& state, const std::string& file, bool scanlines)
{
    const QByteArray& bytes = g_files[file];
    const auto library = [&] { return scanlines ? libtiffScanlines(bytes) : libtiffRgba(bytes); };
    const auto ours = [&] { return pictures::DecodePicture(bytes).image.size(); };
    double a = 0, b = 0;
    // The library leads the first iteration. The even iteration counts registered below let each
    // side lead equally often.
    bool oursFirst = false;
    for (auto _ : state) {
        double x = 0, y = 0;
        if (oursFirst) {
            x = seconds(ours, state);
            y = seconds(library, state);
        } else {
            y = seconds(library, state);
            x = seconds(ours, state);
        }
        oursFirst = !oursFirst;
        a += x;
        b += y;
        // Only our time becomes the benchmark's reported time; the library's appears in the
        // counters.
        state.SetIterationTime(x);
    }
    const double n = double(state.iterations());
    // Totals are in seconds: 2 s over 20 iterations gives 100 ms.
    state.counters["libtiff_ms"] = b * 1000 / n;
    state.counters["ratio"] = a / b;
    g_ratios[file + (scanlines ? " / scanline loop" : " / TIFFReadRGBAImageOriented")] = {a * 1000 / n, b * 1000 / n};
}

void BM_LzwBesideRgba(benchmark::State& s) { paired(s, "LZW", false); }
void BM_LzwBesideScanlines(benchmark::State& s) { paired(s, "LZW", true); }
void BM_PlainBesideRgba(benchmark::State& s) { paired(s, "uncompressed", false); }
void BM_PlainBesideScanlines(benchmark::State& s) { paired(s, "uncompressed", true); }

BENCHMARK(BM_LzwBesideRgba)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LzwBesideScanlines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PlainBesideRgba)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_PlainBesideScanlines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const QImage photo = photoLike(PictureWidth, PictureHeight);
    test::TiffPageWrite page;
    page.width = PictureWidth;
    page.height = PictureHeight;
    // 3000 rows make 187 full strips and a last one of 8 rows.
    page.rowsPerStrip = 16;
    page.data = test::RgbSamples(photo);
    // Relies on the page's default compression being LZW. Only the compression changes for the
    // second file, so both hold the same samples.
    g_files["LZW"] = test::WriteTiff({page});
    page.compression = COMPRESSION_NONE;
    g_files["uncompressed"] = test::WriteTiff({page});

    benchmark::RunSpecifiedBenchmarks();
    // Benchmarks left out by a command-line filter never enter the map and print nothing.
    for (const auto& [what, r] : g_ratios)
        if (r.second > 0)
            std::printf("TIFF %s: ours %.1f ms / libtiff %.1f ms = %.3f (target at most 1.10)\n", what.c_str(), r.first,
                        r.second, r.first / r.second);
    benchmark::Shutdown();
    return 0;
}
