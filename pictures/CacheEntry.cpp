#include "pictures/CacheEntry.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace vantile::pictures {

namespace {

struct PngInput {
    const uchar* data;
    size_t size;
    size_t at;
};

void pngRead(png_structp png, png_bytep out, size_t n)
{
    auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
    if (n > in->size - in->at)
        png_error(png, "cut short");
    std::memcpy(out, in->data + in->at, n);
    in->at += n;
}

// Errors end the read at the setjmp of the step; nothing is printed.
[[noreturn]] void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// The steps that libpng may leave by its error jump hold nothing that needs
// destroying, so the jump skips no destructor.
bool pngReadHeader(png_structp png, png_infop info, PngInput* in, int maxSide)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, in, pngRead);
    png_set_user_limits(png, png_uint_32(maxSide), png_uint_32(maxSide));
    png_set_chunk_cache_max(png, EntryTexts + 1); // libpng counts one more
    png_set_chunk_malloc_max(png, png_alloc_size_t(EntryTextBytes));
    png_read_info(png, info);
    return true;
}

bool pngReadRgba(png_structp png, png_infop info, png_bytepp rows, size_t rowBytes)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_expand(png); // palette and low depths to 8 bits, tRNS to alpha
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != rowBytes)
        return false;
    png_read_image(png, rows);
    return true;
}

// Whether every chunk of the PNG in `bytes` lies within them, up to IEND, and
// no text chunk is longer than EntryTextBytes. libpng allocates what a
// chunk's length field claims before it reads the chunk, so a 40-byte file
// could ask it for 2 GB.
bool ChunksFit(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n < 8 || png_sig_cmp(p, 0, 8) != 0)
        return false;
    for (qsizetype at = 8; n - at >= 12;) {
        const quint32 length = quint32(p[at]) << 24 | quint32(p[at + 1]) << 16 | quint32(p[at + 2]) << 8 | p[at + 3];
        if (length > quint32(n - at - 12))
            return false;
        const QByteArrayView type(bytes.constData() + at + 4, 4);
        if (type == "IEND")
            return true;
        if ((type == "tEXt" || type == "zTXt" || type == "iTXt") && length > EntryTextBytes)
            return false;
        at += 12 + qsizetype(length);
    }
    return false;
}

class PngReader {
public:
    PngReader() : m_png(png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning))
    {
        if (m_png)
            m_info = png_create_info_struct(m_png);
    }
    ~PngReader()
    {
        if (m_png)
            png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr);
    }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // Reads the header and the text before the pixels of `bytes`, which
    // must outlive the reader.
    bool readHeader(const QByteArray& bytes, int maxSide)
    {
        m_input = PngInput{reinterpret_cast<const uchar*>(bytes.constData()), size_t(bytes.size()), 0};
        return m_png && m_info && ChunksFit(bytes) && pngReadHeader(m_png, m_info, &m_input, maxSide);
    }
    QSize size() const { return QSize(int(png_get_image_width(m_png, m_info)), int(png_get_image_height(m_png, m_info))); }
    // The text chunks, each key's first value (tEXt and zTXt in Latin-1,
    // iTXt in UTF-8; the keys compared here are ASCII).
    QMap<QByteArray, QByteArray> text() const
    {
        QMap<QByteArray, QByteArray> out;
        png_textp texts = nullptr;
        const int n = png_get_text(m_png, m_info, &texts, nullptr);
        for (int i = 0; i < n; ++i) {
            const size_t length = texts[i].compression > 0 ? texts[i].itxt_length : texts[i].text_length;
            const QByteArray key(texts[i].key);
            if (!out.contains(key))
                out.insert(key, QByteArray(texts[i].text ? texts[i].text : "", qsizetype(length)));
        }
        return out;
    }
    // The pixels, once the header is read; null when they cannot be read.
    QImage pixels()
    {
        const QSize s = size();
        const bool alpha = (png_get_color_type(m_png, m_info) & PNG_COLOR_MASK_ALPHA) ||
                           png_get_valid(m_png, m_info, PNG_INFO_tRNS);
        QImage image(s, QImage::Format_RGBA8888);
        if (image.isNull())
            return QImage();
        std::vector<png_bytep> rows(size_t(s.height()));
        for (int y = 0; y < s.height(); ++y)
            rows[size_t(y)] = image.scanLine(y);
        if (!pngReadRgba(m_png, m_info, rows.data(), size_t(s.width()) * 4))
            return QImage();
        return image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }

private:
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    PngInput m_input{nullptr, 0, 0};
};

} // namespace

CacheEntryRead ReadCacheEntry(const QByteArray& bytes, int maxSide, bool wantPixels)
{
    CacheEntryRead out;
    PngReader png;
    if (!png.readHeader(bytes, maxSide))
        return out;
    out.read = true;
    out.text = png.text();
    if (wantPixels)
        out.pixels = png.pixels();
    return out;
}

} // namespace vantile::pictures
