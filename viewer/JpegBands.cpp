#include "viewer/JpegBands.h"

#include "pictures/JpegDecoder.h"
#include "pictures/PictureLoader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <jpeglib.h>

namespace vantile {

namespace {

// Skipping a row costs about this share of decoding it (the entropy decoding
// that cannot be skipped), measured on photographs; it sets the band heights.
constexpr double SkipCost = 0.3;

struct ErrorState {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    bool warned;
};

[[noreturn]] void OnError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorState*>(cinfo->err)->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
        reinterpret_cast<ErrorState*>(cinfo->err)->warned = true;
}

void OnOutput(j_common_ptr) {}

void InitErrors(jpeg_decompress_struct& cinfo, ErrorState& err)
{
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnError;
    err.mgr.emit_message = OnMessage;
    err.mgr.output_message = OnOutput;
    err.warned = false;
}

// Reads the header: whether the bands may decode the picture, its size and
// the rows of one band unit (an iMCU row).
bool Takes(const QByteArray& file, QSize& size, int& rowUnit)
{
    if (file.size() < 4 || uchar(file[0]) != 0xff || uchar(file[1]) != 0xd8)
        return false;
    jpeg_decompress_struct cinfo;
    ErrorState err;
    InitErrors(cinfo, err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.constData()), (unsigned long)file.size());
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xffff);
    jpeg_read_header(&cinfo, TRUE);
    bool takes = !err.warned && cinfo.data_precision == 8 && !cinfo.progressive_mode &&
                 cinfo.num_components == 3 && cinfo.jpeg_color_space == JCS_YCbCr &&
                 pictures::ReadJpegHeader(file).orientation == 1; // else turned upright by the usual decode
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; takes && m; m = m->next) {
        if (m->marker == JPEG_APP0 + 2 && m->data_length >= 12 && std::memcmp(m->data, "ICC_PROFILE", 12) == 0)
            takes = false; // converted from its profile by the usual decode
    }
    size = QSize(int(cinfo.image_width), int(cinfo.image_height));
    rowUnit = cinfo.max_v_samp_factor * DCTSIZE;
    jpeg_destroy_decompress(&cinfo);
    return takes && qint64(size.width()) * size.height() >= BandsMinPixels && pictures::WithinDecoderLimit(size);
}

// Decodes rows [first, end) of the picture into `bits`, which holds row
// `offset` first; false on any warning or error.
bool DecodeRows(const QByteArray& file, uchar* bits, qsizetype stride, unsigned offset, unsigned first, unsigned end,
                const std::function<bool()>& unwanted)
{
    if (first >= end)
        return true;
    jpeg_decompress_struct cinfo;
    ErrorState err;
    InitErrors(cinfo, err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.constData()), (unsigned long)file.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGRX; // 32-bit pixels with 0xff in the fourth byte
    jpeg_start_decompress(&cinfo);
    bool ok = first == 0 || jpeg_skip_scanlines(&cinfo, first) == first;
    while (ok && cinfo.output_scanline < end) {
        if (unwanted && unwanted()) {
            ok = false;
            break;
        }
        JSAMPROW row = bits + stride * qsizetype(cinfo.output_scanline - offset);
        ok = jpeg_read_scanlines(&cinfo, &row, 1) == 1;
    }
    if (ok && end == cinfo.output_height)
        jpeg_finish_decompress(&cinfo); // reads to the end marker, where a warning may still come
    else
        jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return ok && !err.warned;
}

} // namespace

int ViewerDecodeThreads() { return int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)); }

bool TakesJpeg(const QByteArray& file, QSize* size)
{
    int unit = 0;
    return Takes(file, *size, unit);
}

namespace {

// Rows [first, end) into `bits`, which holds picture row `offset` first and
// `height` rows.
bool decodeBands(const QByteArray& file, uchar* bits, qsizetype stride, int width, int offset, int height, int first,
                 int end, int threads, const std::function<bool()>& unwanted)
{
    QSize size;
    int unit = 16;
    if (!Takes(file, size, unit) || width != size.width() || first < offset || end > offset + height ||
        end > size.height() || first < 0)
        return false;
    threads = std::clamp(threads, 1, std::max(1, (end - first) / (4 * unit)));

    // With r(0) = first and every band taking the same time T to skip to its
    // start (s a row) and decode its rows: r(k + 1) = (1 - s) r(k) + T, so
    // r(k) = T / s + (first - T / s) (1 - s)^k, and r(threads) = end gives T.
    const double s = SkipCost, q = std::pow(1 - s, threads);
    const double T = s * (end - first * q) / (1 - q);
    std::vector<unsigned> starts{unsigned(first)};
    for (int k = 1; k < threads; ++k) {
        const double r = T / s + (first - T / s) * std::pow(1 - s, k);
        const int row = int(std::lround(r / unit)) * unit;
        starts.push_back(unsigned(std::clamp(row, int(starts.back()), end)));
    }
    starts.push_back(unsigned(end));

    std::vector<char> ok(size_t(threads), 0);
    const auto band = [&](int k) {
        try {
            ok[size_t(k)] = DecodeRows(file, bits, stride, unsigned(offset), starts[size_t(k)],
                                       starts[size_t(k) + 1], unwanted);
        } catch (...) { // no memory for the library's buffers
            ok[size_t(k)] = 0;
        }
    };
    std::vector<std::thread> workers;
    int started = 1; // bands 1 to started - 1 run on threads of their own
    try {
        workers.reserve(size_t(threads - 1));
        for (; started < threads; ++started)
            workers.emplace_back(band, started);
    } catch (const std::exception&) {
        // No thread (or no memory for one) to spare: the rest here, in turn.
    }
    band(0);
    for (int k = started; k < threads; ++k)
        band(k);
    for (std::thread& t : workers)
        t.join();
    return std::find(ok.begin(), ok.end(), 0) == ok.end();
}

} // namespace

bool DecodeJpegRows(const QByteArray& file, QImage& into, int offset, int first, int end, int threads)
{
    if (into.format() != QImage::Format_RGB32)
        return false;
    return decodeBands(file, into.bits(), into.bytesPerLine(), into.width(), offset, into.height(), first, end,
                       threads, {});
}

bool DecodeJpegRows(const QByteArray& file, uchar* bits, qsizetype stride, const QSize& size, int first, int end,
                    int threads, const std::function<bool()>& unwanted)
{
    if (!bits)
        return false;
    return decodeBands(file, bits, stride, size.width(), 0, size.height(), first, end, threads, unwanted);
}

QImage BlackPicture(const QSize& size)
{
    const qsizetype stride = qsizetype(size.width()) * 4;
    void* pixels = std::calloc(size_t(stride) * size_t(size.height()), 1);
    if (!pixels)
        return QImage();
    return QImage(static_cast<uchar*>(pixels), size.width(), size.height(), stride, QImage::Format_RGB32, std::free,
                  pixels);
}

QImage DecodeJpegInBands(const QByteArray& file, int threads)
{
    QSize size;
    if (!TakesJpeg(file, &size))
        return QImage();
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull() || !DecodeJpegRows(file, image, 0, 0, size.height(), threads))
        return QImage();
    return image;
}

} // namespace vantile
