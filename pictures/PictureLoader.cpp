#include "pictures/PictureLoader.h"

#include <cmath>

#include "pictures/BmpDecoder.h"
#include "system/Error.h"
#include "system/Paths.h"
#include "pictures/GifDecoder.h"
#include "pictures/HeifDecoder.h"
#include "pictures/IconDecoder.h"
#include "pictures/JpegDecoder.h"
#include "pictures/JxlDecoder.h"
#include "pictures/Orientation.h"
#include "pictures/PngDecoder.h"
#include "pictures/WebpDecoder.h"
#include "pictures/TiffDecoder.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <new>

#include <pthread.h>
#include <sys/mman.h>

namespace vantile::pictures {

QString ReaderProblem(const QImageReader& reader)
{
    switch (reader.error()) {
    case QImageReader::FileNotFoundError:
        return QStringLiteral("ファイルが見つかりません。");
    case QImageReader::DeviceError:
        return QStringLiteral("ファイルを読み取れません。");
    case QImageReader::UnsupportedFormatError:
        return QStringLiteral("画像の形式が不明か、対応していない形式です。");
    case QImageReader::InvalidDataError:
        return QStringLiteral("画像のデータが壊れています。");
    default:
        return QStringLiteral("画像を読み込めません。");
    }
}

namespace {

enum class Kind { Bmp, Gif, Jpeg, Icon, Png, Webp, Jxl, Tiff, Heif, Other };

Kind kindOf(QByteArrayView b)
{
    if (b.startsWith("BM"))
        return Kind::Bmp;
    if (b.startsWith("GIF8"))
        return Kind::Gif;
    if (b.startsWith("\xff\xd8"))
        return Kind::Jpeg;
    if (LooksLikeHeif(b)) // before icons: a large ftyp box's size can read as an icon's header
        return Kind::Heif;
    if (LooksLikeIcon(b))
        return Kind::Icon;
    if (b.startsWith("\x89PNG\r\n\x1a\n"))
        return Kind::Png;
    if (LooksLikeWebp(b))
        return Kind::Webp;
    if (LooksLikeJxl(b))
        return Kind::Jxl;
    if (LooksLikeTiff(b))
        return Kind::Tiff;
    return Kind::Other;
}

// The reason given when memory runs out for a picture.
QString noMemoryProblem() { return QStringLiteral("画像が大きすぎます (メモリが足りません)。"); }

PictureRead fromDecoded(Decoded d)
{
    if (d.image.isNull() && d.problem.isEmpty()) { // a copy (turned, converted) found no memory
        d.problem = noMemoryProblem();
        d.failure = DecodeFailure::TooLarge;
    }
    PictureRead r;
    r.natural = d.image.size();
    r.image = std::move(d.image);
    r.problem = std::move(d.problem);
    r.failure = d.failure;
    return r;
}

PictureRead refused(const QString& problem, DecodeFailure failure)
{
    PictureRead r;
    r.problem = problem;
    r.failure = failure;
    return r;
}

// The plan of a format that decodes whole, whatever `cover` answers (which
// is still told the size), at `perPixel` bytes a pixel.
DecodePlan wholePlan(const QSize& claimed, qint64 perPixel, const CoverFor& cover)
{
    DecodePlan plan;
    if (!claimed.isValid())
        return plan;
    if (cover)
        cover(claimed);
    plan.size = claimed;
    plan.bytes = qint64(claimed.width()) * claimed.height() * perPixel;
    return plan;
}

// A JPEG at the smallest eighth that covers what `cover` asks for.
DecodePlan jpegPlan(const JpegHeader& header, const CoverFor& cover)
{
    DecodePlan plan;
    if (!header.stored.isValid())
        return plan;
    if (cover)
        plan.eighths = JpegEighthsCovering(header.stored, OrientedSize(cover(header.natural()), header.orientation));
    // A picture turned upright is copied once more.
    JpegHeader picture = header;
    picture.multiScan = false;
    const qint64 turned = header.orientation > 1 ? JpegDecodeBytes(picture, plan.eighths) : 0;
    plan.bytes = JpegDecodeBytes(header, plan.eighths) + turned;
    plan.size = OrientedSize(JpegScaledSize(header.stored, plan.eighths), header.orientation);
    return plan;
}

// A WebP scaled down by the library to cover what `cover` asks for (a still
// picture), and a copy turned upright.
DecodePlan webpPlan(const WebpHeader& header, const CoverFor& cover)
{
    DecodePlan plan;
    if (!header.stored.isValid())
        return plan;
    const QSize scaled =
        cover ? WebpScaledSize(header, OrientedSize(cover(header.natural()), header.orientation)) : header.stored;
    const qint64 pixels = qint64(scaled.width()) * scaled.height();
    plan.bytes = pixels * 4 * (header.orientation > 1 ? 2 : 1);
    plan.size = OrientedSize(scaled, header.orientation);
    return plan;
}

// A JPEG XL whole, or up to its progressive DC where that covers what
// `cover` asks for (`dc`); the library's planes held beside the picture.
DecodePlan jxlPlan(const JxlHeader& header, const CoverFor& cover, bool* dc = nullptr)
{
    DecodePlan plan;
    if (!header.stored.isValid())
        return plan;
    const bool reduced = cover && JxlDcCovers(header, cover(header.natural()));
    if (dc)
        *dc = reduced;
    plan.size = header.natural();
    plan.bytes = JxlDecodeBytes(header);
    return plan;
}

// A TIFF from the smallest of its pages (IFD 0 or a reduced page of it) that
// covers what `cover` asks for: the page's pixels, a copy when turned
// upright, and the library's buffer for one strip or tile.
DecodePlan tiffPlan(const TiffHeader& header, const CoverFor& cover, int* page = nullptr)
{
    DecodePlan plan;
    if (header.pages.isEmpty())
        return plan;
    const int chosen = cover ? TiffPageCovering(header, cover(header.natural())) : 0;
    const TiffPage& p = header.pages[chosen];
    const qint64 pixels = qint64(p.size.width()) * p.size.height() * 4;
    plan.size = OrientedSize(p.size, header.orientation);
    plan.bytes = pixels * (header.orientation > 1 ? 2 : 1) + std::max<qint64>(p.workBytes, 0);
    if (page)
        *page = chosen;
    return plan;
}

// A HEIF file's header, and with `cover` what covers the size it asks for
// (the file's thumbnail, else the picture scaled down).
HeifHeader heifHeader(QByteArrayView bytes, const CoverFor& cover)
{
    const HeifHeader header = ReadHeifHeader(bytes);
    if (!cover || !header.natural.isValid())
        return header;
    return ReadHeifHeader(bytes, cover(header.natural));
}

DecodePlan heifPlan(const HeifHeader& header)
{
    DecodePlan plan;
    if (header.natural.isValid()) {
        plan.size = header.decoded;
        plan.bytes = header.bytes;
    }
    return plan;
}

// Qt's picture and a converted copy of it.
constexpr qint64 OtherBytesPerPixel = 8;

// The claimed size judged before decoding: beyond the limit, or more pixels
// than a file this small can hold.
bool claimRefused(const QSize& claimed, qint64 bytes, const QByteArray& format, PictureRead& out)
{
    const QString problem = ClaimedSizeProblem(claimed, bytes, format);
    if (problem.isEmpty())
        return false;
    out = refused(problem, WithinDecoderLimit(claimed) ? DecodeFailure::Damaged : DecodeFailure::TooLarge);
    return true;
}

// A picture of more than 16 megapixels whose file is smaller than `least()`,
// the fewest bytes its format could hold it in: a header that lies, or a file
// that lost nearly all of its data.
template <class Least>
bool tooSmallForClaim(QSize stored, qint64 bytes, Least least, PictureRead& out)
{
    const qint64 pixels = qint64(stored.width()) * qint64(stored.height());
    if (pixels <= qint64(16) * 1024 * 1024 || bytes >= least())
        return false;
    out = refused(QStringLiteral("画像のデータが壊れています (%1 x %2 の画像には小さすぎるファイルです)。")
                      .arg(stored.width())
                      .arg(stored.height()),
                  DecodeFailure::Damaged);
    return true;
}

// A JPEG's least is its least coded data; a PNG's, its rows packed as
// tightly as deflate can.
bool jpegTooSmall(const JpegHeader& header, qint64 bytes, PictureRead& out)
{
    return tooSmallForClaim(header.stored, bytes, [&] { return JpegLeastDataBytes(header); }, out);
}

bool pngTooSmall(const PngHeader& header, qint64 bytes, PictureRead& out)
{
    return tooSmallForClaim(header.stored, bytes, [&] { return PngLeastDataBytes(header); }, out);
}

// A PNG decodes whole; a picture turned upright is copied once more.
DecodePlan pngPlan(const PngHeader& header, const CoverFor& cover)
{
    return wholePlan(header.natural(), header.orientation > 1 ? 8 : 4, cover);
}

// Tells `hold` the bytes that the plan's decode holds.
void holding(const HoldFor& hold, const DecodePlan& plan)
{
    if (hold && plan.size.isValid())
        hold(plan.bytes);
}

// Formats other than ours, through Qt's reader; the contents alone choose it.
PictureRead decodeOther(QByteArrayView bytes, const CoverFor& cover, const HoldFor& hold)
{
    QByteArray copy = bytes.toByteArray();
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    PictureRead out;
    if (reader.format().isEmpty() || reader.format() == "gif")
        return refused(QStringLiteral("画像の形式が不明か、対応していない形式です。"), DecodeFailure::Unsupported);
    if (claimRefused(reader.size(), bytes.size(), reader.format(), out))
        return out;
    holding(hold, wholePlan(reader.size(), OtherBytesPerPixel, cover));
    out.image = reader.read();
    if (out.image.isNull())
        return refused(ReaderProblem(reader), reader.error() == QImageReader::UnsupportedFormatError
                                                  ? DecodeFailure::Unsupported
                                                  : DecodeFailure::Damaged);
    out.natural = out.image.size();
    return out;
}

} // namespace

PictureRead DecodePicture(QByteArrayView bytes, const CoverFor& cover, const HoldFor& hold)
{
    InitPictureLoader();
    if (bytes.isEmpty())
        return refused(QStringLiteral("ファイルが空です。"), DecodeFailure::Damaged);
    PictureRead out;
    const qint64 size = bytes.size();
    switch (kindOf(bytes)) {
    case Kind::Bmp: {
        const QSize claimed = BmpClaimedSize(bytes);
        if (claimRefused(claimed, size, "bmp", out))
            return out;
        holding(hold, wholePlan(claimed, 4, cover));
        return fromDecoded(DecodeBmp(bytes));
    }
    case Kind::Gif: {
        // Judged from the canvas that the first frame's place grows.
        const QSize canvas = GifClaimedSize(bytes);
        if (claimRefused(canvas, size, "gif", out))
            return out;
        holding(hold, wholePlan(canvas, 4, cover));
        return fromDecoded(DecodeGif(bytes));
    }
    case Kind::Icon: {
        const QSize claimed = IconClaimedSize(bytes);
        if (claimRefused(claimed, size, "ico", out))
            return out;
        holding(hold, wholePlan(claimed, 4, cover));
        return fromDecoded(DecodeIcon(bytes));
    }
    case Kind::Jpeg: {
        const JpegHeader header = ReadJpegHeader(bytes);
        if (claimRefused(header.stored, size, "jpeg", out))
            return out;
        if (jpegTooSmall(header, size, out))
            return out;
        const DecodePlan plan = jpegPlan(header, cover);
        holding(hold, plan);
        out = fromDecoded(DecodeJpeg(bytes, plan.eighths));
        if (plan.eighths < 8 && !out.image.isNull())
            out.natural = header.natural();
        return out;
    }
    case Kind::Png: {
        const PngHeader header = ReadPngHeader(bytes);
        if (claimRefused(header.stored, size, "png", out) || pngTooSmall(header, size, out))
            return out;
        if (header.stored.width() > PngMaxSide || header.stored.height() > PngMaxSide)
            return fromDecoded(TooLargeFailure(header.stored.width(), header.stored.height()));
        holding(hold, pngPlan(header, cover));
        return fromDecoded(DecodePng(bytes));
    }
    case Kind::Webp: {
        const WebpHeader header = ReadWebpHeader(bytes);
        if (!header.stored.isValid()) // the decoder names the cause
            return fromDecoded(DecodeWebp(bytes));
        if (claimRefused(header.stored, size, "webp", out))
            return out;
        const DecodePlan plan = webpPlan(header, cover);
        holding(hold, plan);
        out = fromDecoded(DecodeWebp(bytes, OrientedSize(plan.size, header.orientation)));
        if (!out.image.isNull())
            out.natural = header.natural();
        return out;
    }
    case Kind::Tiff: {
        const TiffHeader header = ReadTiffHeader(bytes);
        if (header.pages.isEmpty())
            return fromDecoded(DamagedFailure(header.problem));
        if (claimRefused(header.stored, size, "tiff", out))
            return out;
        int page = 0;
        const DecodePlan plan = tiffPlan(header, cover, &page);
        holding(hold, plan);
        out = fromDecoded(DecodeTiff(bytes, page));
        if (!out.image.isNull())
            out.natural = header.natural();
        return out;
    }
    case Kind::Jxl: {
        const JxlHeader header = ReadJxlHeader(bytes);
        if (!header.stored.isValid()) // the decoder names the cause
            return fromDecoded(DecodeJxl(bytes));
        if (claimRefused(header.stored, size, "jxl", out))
            return out;
        // The library's planes count with the picture.
        if (JxlDecodeBytes(header) > DecoderLimitBytes)
            return fromDecoded(TooLargeFailure(header.stored.width(), header.stored.height()));
        bool dc = false;
        const DecodePlan plan = jxlPlan(header, cover, &dc);
        holding(hold, plan);
        // A thumbnail decodes on its own worker's thread; the viewer's on several.
        return fromDecoded(DecodeJxl(bytes, dc, cover ? 1 : JxlViewerThreads()));
    }
    case Kind::Heif: {
        const HeifHeader whole = ReadHeifHeader(bytes);
        if (whole.problem.failure != DecodeFailure::None)
            return fromDecoded(whole.problem);
        if (claimRefused(whole.natural, size, "heif", out))
            return out;
        const QSize want = cover ? cover(whole.natural) : QSize();
        const HeifHeader header = want.isValid() ? ReadHeifHeader(bytes, want) : whole;
        holding(hold, heifPlan(header));
        out = fromDecoded(DecodeHeif(bytes, want));
        if (!out.image.isNull())
            out.natural = whole.natural;
        return out;
    }
    case Kind::Other:
        break;
    }
    return decodeOther(bytes, cover, hold);
}

bool CoverCanReduce(QByteArrayView bytes)
{
    switch (kindOf(bytes)) {
    case Kind::Jpeg:
    case Kind::Heif:
        return true;
    case Kind::Webp:
        return !ReadWebpHeader(bytes).animated;
    case Kind::Jxl:
        return true;
    case Kind::Tiff:
        return ReadTiffHeader(bytes).pages.size() > 1;
    default:
        return false;
    }
}

DecodePlan PlanDecode(QByteArrayView bytes, const CoverFor& cover)
{
    switch (kindOf(bytes)) {
    case Kind::Bmp:
        return wholePlan(BmpClaimedSize(bytes), 4, cover);
    case Kind::Gif:
        return wholePlan(GifClaimedSize(bytes), 4, cover);
    case Kind::Icon:
        return wholePlan(IconClaimedSize(bytes), 4, cover);
    case Kind::Jpeg:
        return jpegPlan(ReadJpegHeader(bytes), cover);
    case Kind::Png:
        return pngPlan(ReadPngHeader(bytes), cover);
    case Kind::Webp:
        return webpPlan(ReadWebpHeader(bytes), cover);
    case Kind::Jxl:
        return jxlPlan(ReadJxlHeader(bytes), cover);
    case Kind::Tiff:
        return tiffPlan(ReadTiffHeader(bytes), cover);
    case Kind::Heif:
        return heifPlan(heifHeader(bytes, cover));
    case Kind::Other:
        break;
    }
    QByteArray copy = bytes.toByteArray();
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (reader.format().isEmpty() || reader.format() == "gif")
        return DecodePlan();
    return wholePlan(reader.size(), OtherBytesPerPixel, cover);
}

DecodePlan PlanPictureFile(const QString& path, const CoverFor& cover)
{
    // The markers before a JPEG's frame, and every other header, fit well
    // within this.
    constexpr qint64 HeadBytes = qint64(4) << 20;
    system::PathFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return DecodePlan();
    return PlanDecode(f.read(HeadBytes), cover);
}

namespace {

PictureRead readPicture(const QString& path, const CoverFor& cover, const HoldFor& hold);

} // namespace

PictureRead ReadPictureCovering(const QString& path, const CoverFor& cover, const HoldFor& hold)
{
    try {
        return readPicture(path, cover, hold);
    } catch (const std::bad_alloc&) {
        return refused(noMemoryProblem(), DecodeFailure::TooLarge);
    }
}

namespace {

PictureRead readPicture(const QString& path, const CoverFor& cover, const HoldFor& hold)
{
    const system::PathKind kind = path.isEmpty() ? system::PathKind::Missing : system::KindOfPath(path);
    if (kind == system::PathKind::Missing)
        return refused(QStringLiteral("ファイルが見つかりません。"), DecodeFailure::Damaged);
    if (kind == system::PathKind::Other)
        return refused(system::NotRegularFileReason(), DecodeFailure::Damaged);
    if (kind != system::PathKind::File)
        return refused(QStringLiteral("画像ファイルではありません。"), DecodeFailure::Damaged);
    // Opened by the name's exact bytes, never waiting on a FIFO or device that
    // took the file's place meanwhile.
    system::PathFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return refused(f.notRegular() ? system::NotRegularFileReason() : QStringLiteral("ファイルを読み取れません。"),
                       DecodeFailure::Damaged);
    const qint64 size = f.size();
    if (size <= 0)
        return refused(QStringLiteral("ファイルが空です。"), DecodeFailure::Damaged);
    // No picture within the limit comes in a file larger than the limit.
    if (size > DecoderLimitBytes)
        return refused(QStringLiteral("画像が大きすぎます (%1 MB のファイル)。").arg(size / (qint64(1024) * 1024)),
                       DecodeFailure::TooLarge);
    // Read rather than mapped: a file cut short while mapped would fault. A
    // large file goes into memory of its own, returned whole to the system
    // afterwards, so that reading photographs leaves the heap as it was.
    if (size < qint64(1024) * 1024) {
        const QByteArray bytes = f.read(size);
        if (bytes.size() != size)
            return refused(QStringLiteral("ファイルを読み取れません。"), DecodeFailure::Damaged);
        return DecodePicture(bytes, cover, hold);
    }
    void* buffer = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (buffer == MAP_FAILED)
        return refused(noMemoryProblem(), DecodeFailure::TooLarge);
    struct Unmap {
        void* at;
        size_t bytes;
        ~Unmap() { munmap(at, bytes); }
    } unmap{buffer, size_t(size)}; // also when the decode runs out of memory
    madvise(buffer, size_t(size), MADV_HUGEPAGE); // fewer page faults where the system offers huge pages
    if (f.read(static_cast<char*>(buffer), size) != size)
        return refused(QStringLiteral("ファイルを読み取れません。"), DecodeFailure::Damaged);
    return DecodePicture(QByteArrayView(static_cast<const char*>(buffer), size), cover, hold);
}

} // namespace

PictureRead ReadPicture(const QString& path) { return ReadPictureCovering(path, {}); }

QImage LoadPicture(const QString& path)
{
    if (path.isEmpty())
        return QImage();
    InitPictureLoader();
    const QString shown = system::DisplayPath(path);
    const system::PathKind kind = system::KindOfPath(path);
    if (kind == system::PathKind::Missing)
        throw system::Error(QStringLiteral("%1 を読み込めません: ファイルが見つかりません。").arg(shown));
    if (kind == system::PathKind::Other)
        throw system::Error(QStringLiteral("%1 を読み込めません: %2").arg(shown, system::NotRegularFileReason()));
    if (kind != system::PathKind::File)
        throw system::Error(QStringLiteral("%1 を読み込めません: 画像ファイルではありません。").arg(shown));
    PictureRead r = ReadPicture(path);
    if (r.image.isNull())
        throw system::Error(QStringLiteral("%1 を読み込めません: %2").arg(shown, r.problem));
    return std::move(r.image);
}

} // namespace vantile::pictures
