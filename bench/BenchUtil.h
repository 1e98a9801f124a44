// Helpers shared by the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QSize>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

#include <jpeglib.h>

// The process's resident memory in megabytes (Linux).
inline double ResidentMB()
{
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        char line[128];
        if (std::fgets(line, sizeof line, f)) {
            char* end = nullptr;
            std::strtol(line, &end, 10); // the total size, then the resident
            resident = std::strtol(end, nullptr, 10);
        }
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Samples the process's resident size every millisecond from construction
// until stop() (or destruction) and keeps the highest seen.
class RssSampler {
public:
    RssSampler()
        : m_thread([this] {
              while (!m_stop) {
                  const double r = ResidentMB();
                  double seen = m_peak.load();
                  while (r > seen && !m_peak.compare_exchange_weak(seen, r)) {
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    RssSampler(const RssSampler&) = delete;
    RssSampler& operator=(const RssSampler&) = delete;
    ~RssSampler() { stop(); }
    // Ends the sampling; the peak in megabytes.
    double stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_peak{0};
    std::thread m_thread;
};

// Photograph-like content: smooth colour gradients with a soft diagonal
// band, plus per-pixel noise, so that a coder has real detail to keep.
inline QImage PhotoLike(int w, int h, unsigned seed)
{
    QImage img(w, h, QImage::Format_RGB32);
    quint32 s = seed * 2654435761u + 1;
    auto noise = [&s] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return int(s % 17) - 8;
    };
    const int phase = int(seed * 97 % 360);
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int band = ((x + y + phase * 10) % 600) < 300 ? 40 : 0;
            const int r = x * 200 / w + band + noise();
            const int g = y * 180 / h + 30 + noise();
            const int b = (x + 2 * y) * 120 / (w + 2 * h) + 60 + band / 2 + noise();
            line[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
        }
    }
    return img;
}

// A width x height JPEG (quality 90) of smooth gradients with a little noise,
// as a photograph has, so that the decoder does as much work as it would on a
// real one. The same seed every time: the same picture in every run.
inline void WritePhotoLikeJpeg(const QString& path, int width, int height)
{
    QImage img(width, height, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int((seed >> 24) & 0x1f) - 16;
            const int r = (x * 255) / width + noise;
            const int g = (y * 255) / height + noise;
            const int b = ((x + y) * 255) / (width + height) - noise;
            line[x] = qRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255));
        }
    }
    QImageWriter writer(path, "jpg");
    writer.setQuality(90);
    if (!writer.write(img))
        qFatal("cannot write %s: %s", qPrintable(path), qPrintable(writer.errorString()));
}

// libjpeg-turbo on its own, reading the file with its stdio source: the
// header, then a decode scaled by 1/scaleDenom to RGB rows. Without `row`
// every row goes into a fresh buffer the size of the picture (as a caller
// that keeps the picture would); with it each row overwrites *row. Returns
// the decoded size, empty when the file cannot be opened.
inline QSize LibjpegDecodeFile(const QByteArray& path, unsigned scaleDenom, std::vector<unsigned char>* row = nullptr)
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
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t(cinfo.output_width) * cinfo.output_components;
    if (row) {
        row->resize(stride);
        JSAMPROW rows[1] = {row->data()};
        while (cinfo.output_scanline < cinfo.output_height)
            jpeg_read_scanlines(&cinfo, rows, 1);
    } else {
        std::unique_ptr<unsigned char[]> pixels(new unsigned char[stride * cinfo.output_height]);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW at = pixels.get() + stride * cinfo.output_scanline;
            jpeg_read_scanlines(&cinfo, &at, 1);
        }
        benchmark::DoNotOptimize(pixels.get());
    }
    const QSize size(int(cinfo.output_width), int(cinfo.output_height));
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return size;
}

// Writes a corpus of `count` files into `dir` once, on up to maxThreads
// threads: `write(i)` writes the i-th file (making any subfolder it needs)
// and says whether it could. A marker file records a complete corpus, which
// later runs reuse as it is; a file that cannot be written ends the program.
inline void WriteCorpusOnce(const QString& dir, size_t count, unsigned maxThreads, const char* what,
                            const std::function<bool(size_t)>& write)
{
    const QString marker = dir + QStringLiteral("/.complete-1");
    if (QFile::exists(marker))
        return;
    std::fprintf(stderr, "generating %s in %s ...\n", what, qPrintable(dir));
    QDir().mkpath(dir);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::max(1u, std::min(maxThreads, std::thread::hardware_concurrency())); ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < count;)
                if (!write(i))
                    failed = true;
        });
    for (auto& t : pool)
        t.join();
    if (failed) {
        std::fprintf(stderr, "cannot write the corpus in %s\n", qPrintable(dir));
        std::exit(1);
    }
    QFile m(marker);
    m.open(QIODevice::WriteOnly);
}

// Runs the benchmarks that the command line selects.
inline void RunBenchmarks(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
