#include "viewer/JpegBands.h"

#include "platform/PictureLoader.h"

#include <algorithm>
#include <cmath>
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

// The EXIF orientation in an APP1 marker; 1 when it has none.
int ExifOrientation(const JOCTET* data, unsigned length)
{
    if (length < 14 || std::memcmp(data, "Exif\0\0", 6) != 0)
        return 1;
    const JOCTET* tiff = data + 6;
    const unsigned size = length - 6;
    const bool little = tiff[0] == 'I';
    auto u16 = [&](unsigned at) -> unsigned {
        return at + 2 > size ? 0 : little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
    };
    auto u32 = [&](unsigned at) -> unsigned {
        return at + 4 > size ? 0 : little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    const unsigned ifd = u32(4);
    const unsigned entries = u16(ifd);
    for (unsigned i = 0; i < entries; ++i) {
        const unsigned at = ifd + 2 + 12 * i;
        if (at + 12 > size)
            break;
        if (u16(at) == 0x0112)
            return int(u16(at + 8));
    }
    return 1;
}

// Reads the header and says whether the bands may decode the picture.
bool Takes(const QByteArray& file, QSize& size, int& rowUnit)
{
    jpeg_decompress_struct cinfo;
    ErrorState err;
    InitErrors(cinfo, err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.constData()), (unsigned long)file.size());
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xffff);
    jpeg_read_header(&cinfo, TRUE);
    bool takes = !err.warned && cinfo.data_precision == 8 && !cinfo.progressive_mode &&
                 cinfo.num_components == 3 && cinfo.jpeg_color_space == JCS_YCbCr;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; takes && m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && ExifOrientation(m->data, m->data_length) > 1)
            takes = false; // turned upright by the usual decode
        if (m->marker == JPEG_APP0 + 2 && m->data_length >= 12 && std::memcmp(m->data, "ICC_PROFILE", 12) == 0)
            takes = false; // converted from its profile by the usual decode
    }
    size = QSize(int(cinfo.image_width), int(cinfo.image_height));
    rowUnit = cinfo.max_v_samp_factor * DCTSIZE;
    jpeg_destroy_decompress(&cinfo);
    return takes && qint64(size.width()) * size.height() >= BandsMinPixels && platform::WithinDecoderLimit(size);
}

// Decodes rows [first, end) of the picture into `bits`; false on any warning
// or error.
bool DecodeRows(const QByteArray& file, uchar* bits, qsizetype stride, unsigned first, unsigned end)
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
        JSAMPROW row = bits + stride * qsizetype(cinfo.output_scanline);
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

QImage DecodeJpegInBands(const QByteArray& file, int threads)
{
    QSize size;
    int unit = 16;
    if (file.size() < 4 || uchar(file[0]) != 0xff || uchar(file[1]) != 0xd8 || !Takes(file, size, unit))
        return QImage();
    const int height = size.height();
    threads = std::clamp(threads, 1, std::max(1, height / (4 * unit)));
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return QImage();

    // Band k starts at row T (1 - (1 - s)^k) / s, so that skipping to it and
    // decoding it take the same time T in every band.
    std::vector<unsigned> starts;
    const double s = SkipCost;
    const double T = height * s / (1 - std::pow(1 - s, threads));
    for (int k = 0; k < threads; ++k) {
        const int row = int(std::lround(T * (1 - std::pow(1 - s, k)) / s / unit)) * unit;
        starts.push_back(unsigned(std::min(row, height)));
    }
    starts.push_back(unsigned(height));

    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    std::vector<char> ok(size_t(threads), 0);
    std::vector<std::thread> workers;
    for (int k = 1; k < threads; ++k)
        workers.emplace_back([&, k] { ok[size_t(k)] = DecodeRows(file, bits, stride, starts[k], starts[k + 1]); });
    ok[0] = DecodeRows(file, bits, stride, starts[0], starts[1]);
    for (std::thread& t : workers)
        t.join();
    if (std::find(ok.begin(), ok.end(), 0) != ok.end())
        return QImage();
    return image;
}

} // namespace vantile
