#include "pictures/WebpDecoder.h"

#include "pictures/ColourProfile.h"
#include "pictures/Orientation.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <memory>

#include <webp/decode.h>
#include <webp/demux.h>

namespace vantile::pictures {

namespace {

const uint8_t* bytesOf(QByteArrayView file) { return reinterpret_cast<const uint8_t*>(file.data()); }

struct DemuxDelete {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
using Demuxer = std::unique_ptr<WebPDemuxer, DemuxDelete>;

// The demuxer over what the file holds, also when it is cut short.
Demuxer demux(QByteArrayView file)
{
    const WebPData data{bytesOf(file), size_t(file.size())};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    return Demuxer(WebPDemuxPartial(&data, &state));
}

// A chunk's payload ("EXIF", "ICCP"); empty when the file has none.
QByteArray chunk(const WebPDemuxer* d, const char* fourcc)
{
    QByteArray out;
    WebPChunkIterator it;
    if (d && WebPDemuxGetChunk(d, fourcc, 1, &it)) {
        out = QByteArray(reinterpret_cast<const char*>(it.chunk.bytes), qsizetype(it.chunk.size));
        WebPDemuxReleaseChunkIterator(&it);
    }
    return out;
}

// The EXIF chunk holds the TIFF block itself; some writers put JPEG's
// "Exif\0\0" before it.
int orientationOf(const QByteArray& exif)
{
    static const QByteArray marker("Exif\0\0", 6);
    if (exif.isEmpty())
        return 1;
    return ExifOrientation(exif.startsWith(marker) ? exif : marker + exif);
}

QString statusCause(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
    case VP8_STATUS_SUSPENDED:
        return CutShortCause();
    default:
        return QStringLiteral("WebP のビットストリームが壊れています");
    }
}

struct IdecDelete {
    void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};

// Decodes the picture in `data` into `rows` (BGRA, which is QImage's ARGB32
// in memory) at `size` (scaled down from `stored` where they differ).
// Returns the rows decoded and the status of the decode.
struct RowsDecoded {
    int rows = 0;
    VP8StatusCode status = VP8_STATUS_OK;
};
RowsDecoded decodeInto(const uint8_t* data, size_t bytes, uchar* rows, qsizetype stride, const QSize& size,
                       const QSize& stored)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return {0, VP8_STATUS_INVALID_PARAM};
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    config.output.width = size.width();
    config.output.height = size.height();
    config.output.u.RGBA.rgba = rows;
    config.output.u.RGBA.stride = int(stride);
    config.output.u.RGBA.size = size_t(stride) * size_t(size.height() - 1) + size_t(size.width()) * 4;
    if (size != stored) {
        config.options.use_scaling = 1;
        config.options.scaled_width = size.width();
        config.options.scaled_height = size.height();
    }
    // The incremental decoder: a file cut short gives the rows it holds.
    const std::unique_ptr<WebPIDecoder, IdecDelete> idec(WebPIDecode(nullptr, 0, &config));
    if (!idec)
        return {0, VP8_STATUS_OUT_OF_MEMORY};
    WebPIDecoder* dec = idec.get();
    RowsDecoded out;
    out.status = WebPIUpdate(dec, data, bytes);
    int lastY = 0, width = 0, height = 0, rowBytes = 0;
    if (WebPIDecGetRGB(dec, &lastY, &width, &height, &rowBytes))
        out.rows = std::max(0, std::min(lastY, size.height()));
    return out;
}

} // namespace

bool LooksLikeWebp(QByteArrayView file)
{
    return file.size() >= 12 && file.startsWith("RIFF") && file.sliced(8, 4) == QByteArrayView("WEBP");
}

QSize WebpHeader::natural() const { return OrientedSize(stored, orientation); }

WebpHeader ReadWebpHeader(QByteArrayView file)
{
    WebpHeader header;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytesOf(file), size_t(file.size()), &features) != VP8_STATUS_OK || features.width <= 0 ||
        features.height <= 0)
        return header;
    header.stored = QSize(features.width, features.height);
    header.animated = features.has_animation != 0;
    const Demuxer d = demux(file);
    header.orientation = orientationOf(chunk(d.get(), "EXIF"));
    return header;
}

QSize WebpScaledSize(const WebpHeader& header, const QSize& need)
{
    const QSize s = header.stored;
    if (header.animated || !s.isValid() || need.width() <= 0 || need.height() <= 0 || need.width() >= s.width() ||
        need.height() >= s.height())
        return s;
    const qint64 W = s.width(), H = s.height();
    qint64 w = need.width(), h = need.height();
    if (w * H >= h * W) // the width binds: the height follows, rounded up
        h = (w * H + W - 1) / W;
    else
        w = (h * W + H - 1) / H;
    return QSize(int(std::min(w, W)), int(std::min(h, H)));
}

Decoded DecodeWebp(QByteArrayView file, const QSize& scaled)
{
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytesOf(file), size_t(file.size()), &features);
    if (status == VP8_STATUS_UNSUPPORTED_FEATURE)
        return UnsupportedFailure(QStringLiteral("WebP の未知の機能"));
    if (status != VP8_STATUS_OK || features.width <= 0 || features.height <= 0)
        return DamagedFailure(statusCause(status));
    const QSize stored(features.width, features.height);
    if (!WithinDecoderLimit(stored))
        return TooLargeFailure(stored.width(), stored.height());
    const Demuxer d = demux(file);
    const bool animated = features.has_animation != 0;

    // What to decode and where: a still picture is the whole file, at the
    // size asked for; an animation's first frame is decoded at its place on
    // the canvas.
    const uint8_t* data = bytesOf(file);
    size_t bytes = size_t(file.size());
    QSize size = scaled.isValid() && !animated ? scaled.boundedTo(stored) : stored;
    QRect frame(QPoint(0, 0), size);
    WebPIterator iter;
    bool haveIter = false;
    if (animated) {
        if (!d || !WebPDemuxGetFrame(d.get(), 1, &iter))
            return DamagedFailure(CutShortCause());
        haveIter = true;
        data = iter.fragment.bytes;
        bytes = iter.fragment.size;
        frame = QRect(iter.x_offset, iter.y_offset, iter.width, iter.height);
    }
    struct ReleaseIter {
        WebPIterator* it;
        bool on;
        ~ReleaseIter()
        {
            if (on)
                WebPDemuxReleaseIterator(it);
        }
    } release{&iter, haveIter};
    if (!QRect(QPoint(0, 0), size).contains(frame) || frame.isEmpty())
        return DamagedFailure(QStringLiteral("フレームがキャンバスからはみ出しています"));

    QImage image = NewImage(size.width(), size.height(), QImage::Format_ARGB32);
    if (image.isNull())
        return Decoded(); // no memory: the loader names it
    const qsizetype stride = image.bytesPerLine();
    const bool wholeCanvas = frame.size() == size;
    if (!wholeCanvas) // the canvas outside the first frame is transparent
        image.fill(0);
    uchar* at = image.bits() + qsizetype(frame.y()) * stride + qsizetype(frame.x()) * 4;
    const RowsDecoded got = decodeInto(data, bytes, at, stride, frame.size(), animated ? frame.size() : stored);
    if (got.status == VP8_STATUS_OUT_OF_MEMORY)
        return Decoded();
    if (got.status == VP8_STATUS_UNSUPPORTED_FEATURE)
        return UnsupportedFailure(QStringLiteral("WebP の未知の機能"));
    if (got.rows == 0)
        return DamagedFailure(statusCause(got.status));
    const bool complete = got.status == VP8_STATUS_OK && got.rows == frame.height();
    if (!complete) // the rows the file no longer holds are transparent
        for (int y = frame.y() + got.rows; y < frame.bottom() + 1; ++y)
            std::memset(image.scanLine(y) + qsizetype(frame.x()) * 4, 0, size_t(frame.width()) * 4);
    if (complete && wholeCanvas && !features.has_alpha)
        image.reinterpretAsFormat(QImage::Format_RGB32);

    if (const QByteArray icc = chunk(d.get(), "ICCP"); !icc.isEmpty())
        ConvertToSrgb(image, icc);
    const int orientation = orientationOf(chunk(d.get(), "EXIF"));
    if (orientation > 1)
        image = Oriented(image, orientation);
    Decoded out;
    out.image = std::move(image);
    return out;
}

} // namespace vantile::pictures
