#include "pictures/JxlDecoder.h"

#include "pictures/ColourProfile.h"
#include "pictures/Orientation.h"
#include "system/Load.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <sched.h>

namespace vantile::pictures {

namespace {

const uint8_t* bytesOf(QByteArrayView file) { return reinterpret_cast<const uint8_t*>(file.data()); }

// The library's memory, counted and capped: what the picture leaves of the
// decoder limit. Each block carries its size in front of it.
struct Budget {
    std::atomic<qint64> used{0};
    qint64 cap = DecoderLimitBytes;
};
constexpr size_t BlockHeader = 64; // keeps the blocks as aligned as malloc's

void* budgetAlloc(void* opaque, size_t size)
{
    auto* budget = static_cast<Budget*>(opaque);
    if (size > size_t(budget->cap) || budget->used.fetch_add(qint64(size)) + qint64(size) > budget->cap) {
        if (size <= size_t(budget->cap))
            budget->used.fetch_sub(qint64(size));
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + BlockHeader));
    if (!block) {
        budget->used.fetch_sub(qint64(size));
        return nullptr;
    }
    std::memcpy(block, &size, sizeof(size));
    return block + BlockHeader;
}

void budgetFree(void* opaque, void* address)
{
    if (!address)
        return;
    auto* block = static_cast<unsigned char*>(address) - BlockHeader;
    size_t size = 0;
    std::memcpy(&size, block, sizeof(size));
    static_cast<Budget*>(opaque)->used.fetch_sub(qint64(size));
    std::free(block);
}

struct DecoderDelete {
    void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};
struct RunnerDelete {
    void operator()(void* r) const { JxlThreadParallelRunnerDestroy(r); }
};

JxlColorEncoding srgbEncoding(bool grey)
{
    JxlColorEncoding c{};
    c.color_space = grey ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
    c.white_point = JXL_WHITE_POINT_D65;
    c.primaries = JXL_PRIMARIES_SRGB;
    c.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
    c.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
    return c;
}

bool isSrgb(const JxlColorEncoding& c)
{
    return c.color_space == JXL_COLOR_SPACE_RGB && c.white_point == JXL_WHITE_POINT_D65 &&
           c.primaries == JXL_PRIMARIES_SRGB && c.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// Whether the library wrote any pixel into the transparent picture.
bool anyPixel(const QImage& image)
{
    const qsizetype pixels = qsizetype(image.width()) * image.height();
    const auto* p = reinterpret_cast<const quint32*>(image.constBits());
    return std::any_of(p, p + pixels, [](quint32 v) { return v != 0; });
}

QString brokenCause() { return QStringLiteral("JPEG XL のデータを解読できません"); }

// One pass over the file. `partial` tells whether the picture holds only
// what the library had (a file cut short or damaged).
struct Pass {
    Decoded decoded;
    bool stoppedByError = false; // rows were being written when the library failed
};

Pass decodePass(QByteArrayView file, bool dcOnly, int threads)
{
    Pass pass;
    Budget budget;
    const JxlMemoryManager memory{&budget, budgetAlloc, budgetFree};
    const std::unique_ptr<JxlDecoder, DecoderDelete> dec(JxlDecoderCreate(&memory));
    if (!dec) {
        pass.decoded = Decoded(); // no memory: the loader names it
        return pass;
    }
    std::unique_ptr<void, RunnerDelete> runner;
    if (threads > 1) {
        runner.reset(JxlThreadParallelRunnerCreate(nullptr, size_t(threads)));
        if (runner) // without it the library decodes on this thread
            JxlDecoderSetParallelRunner(dec.get(), JxlThreadParallelRunner, runner.get());
    }
    const int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME_PROGRESSION | JXL_DEC_FULL_IMAGE;
    if (JxlDecoderSubscribeEvents(dec.get(), events) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(dec.get(), bytesOf(file), size_t(file.size())) != JXL_DEC_SUCCESS) {
        pass.decoded = DamagedFailure(brokenCause());
        return pass;
    }
    JxlDecoderSetUnpremultiplyAlpha(dec.get(), JXL_TRUE);
    // The input is the whole file: a request for more means it was cut short.

    JxlBasicInfo info{};
    QByteArray icc; // the pixels' profile when they are not sRGB
    QImage image;
    const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    bool complete = false;
    bool dcDone = false; // the frame's DC is in: a flush defines every pixel
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
        if (status == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) {
                pass.decoded = DamagedFailure(brokenCause());
                return pass;
            }
            if (!WithinDecoderLimit(info.xsize, info.ysize)) {
                pass.decoded = TooLargeFailure(info.xsize, info.ysize);
                return pass;
            }
            budget.cap = DecoderLimitBytes - qint64(info.xsize) * info.ysize * 4;
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            const bool grey = info.num_color_channels == 1;
            // Coded in XYB: the library converts to sRGB itself.
            if (!info.uses_original_profile) {
                const JxlColorEncoding srgb = srgbEncoding(grey);
                JxlDecoderSetPreferredColorProfile(dec.get(), &srgb);
            }
            JxlColorEncoding data{};
            const bool encoded = JxlDecoderGetColorAsEncodedProfile(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                                                    &data) == JXL_DEC_SUCCESS;
            size_t size = 0;
            if (!(encoded && (isSrgb(data) || (grey && data.transfer_function == JXL_TRANSFER_FUNCTION_SRGB))) &&
                JxlDecoderGetICCProfileSize(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) ==
                    JXL_DEC_SUCCESS &&
                size > 0 && size < (size_t(16) << 20)) {
                icc.resize(qsizetype(size));
                if (JxlDecoderGetColorAsICCProfile(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                                   reinterpret_cast<uint8_t*>(icc.data()), size) != JXL_DEC_SUCCESS)
                    icc.clear();
            }
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            size_t bytes = 0;
            if (JxlDecoderImageOutBufferSize(dec.get(), &format, &bytes) != JXL_DEC_SUCCESS) {
                pass.decoded = DamagedFailure(brokenCause());
                return pass;
            }
            // The picture as shown: the library turns it upright.
            const QSize size = OrientedSize(QSize(int(info.xsize), int(info.ysize)), int(info.orientation));
            if (bytes != size_t(size.width()) * size_t(size.height()) * 4) {
                pass.decoded = DamagedFailure(brokenCause());
                return pass;
            }
            image = NewImage(size.width(), size.height(), QImage::Format_ARGB32);
            if (image.isNull())
                return pass; // no memory: the loader names it
            image.fill(0); // what the file does not define stays transparent
            if (JxlDecoderSetImageOutBuffer(dec.get(), &format, image.bits(), bytes) != JXL_DEC_SUCCESS) {
                pass.decoded = DamagedFailure(brokenCause());
                return pass;
            }
        } else if (status == JXL_DEC_FRAME_PROGRESSION) {
            dcDone = true;
            // The DC covers what was asked: it is the picture.
            if (dcOnly && JxlDecoderFlushImage(dec.get()) == JXL_DEC_SUCCESS) {
                complete = true;
                break;
            }
        } else if (status == JXL_DEC_FULL_IMAGE) {
            complete = true;
            break; // the first frame is the picture
        } else if (status == JXL_DEC_NEED_MORE_INPUT) {
            if (image.isNull()) {
                pass.decoded = DamagedFailure(CutShortCause());
                return pass;
            }
            // With the DC in, the library's flush gives the whole frame at
            // the detail it has; before it, a flush would paint the groups
            // not yet decoded black, so only the groups finished are kept,
            // the rest transparent. Nothing at all is no picture.
            if (dcDone)
                JxlDecoderFlushImage(dec.get());
            if (!anyPixel(image)) {
                pass.decoded = DamagedFailure(CutShortCause());
                return pass;
            }
            break;
        } else if (status == JXL_DEC_SUCCESS) {
            break;
        } else { // JXL_DEC_ERROR, or an event not asked for
            if (image.isNull()) {
                pass.decoded = DamagedFailure(brokenCause());
                return pass;
            }
            pass.stoppedByError = true;
            if (!anyPixel(image)) {
                pass.decoded = DamagedFailure(brokenCause());
                return pass;
            }
            break;
        }
    }
    if (image.isNull()) {
        pass.decoded = DamagedFailure(brokenCause());
        return pass;
    }
    // RGBA in memory to QImage's BGRA.
    const qsizetype pixels = qsizetype(image.width()) * image.height();
    auto* p = reinterpret_cast<quint32*>(image.bits());
    for (qsizetype i = 0; i < pixels; ++i) {
        const quint32 v = p[i];
        p[i] = (v & 0xff00ff00u) | ((v & 0xffu) << 16) | ((v >> 16) & 0xffu);
    }
    if (complete && info.alpha_bits == 0)
        image.reinterpretAsFormat(QImage::Format_RGB32);
    if (!icc.isEmpty())
        ConvertToSrgb(image, icc);
    pass.decoded.image = std::move(image);
    return pass;
}

} // namespace

bool LooksLikeJxl(QByteArrayView file)
{
    const JxlSignature s = JxlSignatureCheck(bytesOf(file), size_t(std::min<qsizetype>(file.size(), 16)));
    return s == JXL_SIG_CODESTREAM || s == JXL_SIG_CONTAINER;
}

QSize JxlHeader::natural() const { return OrientedSize(stored, orientation); }

JxlHeader ReadJxlHeader(QByteArrayView file)
{
    JxlHeader header;
    const std::unique_ptr<JxlDecoder, DecoderDelete> dec(JxlDecoderCreate(nullptr));
    if (!dec || JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(dec.get(), bytesOf(file), size_t(file.size())) != JXL_DEC_SUCCESS)
        return header;
    JxlDecoderCloseInput(dec.get());
    JxlBasicInfo info{};
    if (JxlDecoderProcessInput(dec.get()) != JXL_DEC_BASIC_INFO ||
        JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS || info.xsize == 0 || info.ysize == 0 ||
        info.xsize > 0x7fffffffu || info.ysize > 0x7fffffffu)
        return header;
    header.stored = QSize(int(info.xsize), int(info.ysize));
    header.orientation = info.orientation >= 1 && info.orientation <= 8 ? int(info.orientation) : 1;
    header.channels = info.num_color_channels == 1 ? 1 : 3;
    header.alpha = info.alpha_bits > 0;
    return header;
}

qint64 JxlDecodeBytes(const JxlHeader& header)
{
    if (!header.stored.isValid())
        return -1;
    const qint64 pixels = qint64(header.stored.width()) * header.stored.height();
    return pixels * 4 + pixels * 4 * (header.channels + (header.alpha ? 1 : 0));
}

bool JxlDcCovers(const JxlHeader& header, const QSize& need)
{
    const QSize n = header.natural();
    return n.isValid() && need.width() > 0 && need.height() > 0 && qint64(need.width()) * 8 <= n.width() &&
           qint64(need.height()) * 8 <= n.height();
}

Decoded DecodeJxl(QByteArrayView file, bool dcOnly, int threads)
{
    Pass pass = decodePass(file, dcOnly, threads);
    // Which parts of a damaged frame the library's threads finished before
    // it failed varies from run to run; on one thread it does not.
    if (pass.stoppedByError && threads > 1)
        pass = decodePass(file, dcOnly, 1);
    return std::move(pass.decoded);
}

int JxlViewerThreads()
{
    return std::clamp(system::UsableCores(), 1, 8);
}

} // namespace vantile::pictures
