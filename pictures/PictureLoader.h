// The picture loader: BMP, GIF, JPEG, icon, cursor, HEIC and AVIF files through the
// decoders of this folder (other formats that the contents name through Qt's
// image reader), with one decoder memory limit for the whole application.
// Every function may be called from any thread.
#pragma once

#include "pictures/Decoded.h"
#include "pictures/DecoderLimit.h"

#include <QByteArrayView>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <functional>

class QImageReader;

namespace vantile::pictures {

// Applies the decoder limit to Qt's image reader; idempotent.
void InitPictureLoader();

// Loads a picture file; an empty name gives an empty picture. A file that
// cannot be read fails with an Error naming the file and the reason; a header
// that claims a size beyond the limit is refused before decoding.
QImage LoadPicture(const QString& path);

// The empty picture: set on a picture box, it releases the one shown there.
QImage ReleasedPicture();

// A picture as read for showing.
struct PictureRead {
    QImage image;    // null when the file gives no picture
    QSize natural;   // the picture's size upright, also when `image` is a reduced decode
    QString problem; // the Japanese reason when there is no picture
    DecodeFailure failure = DecodeFailure::None;
};

// Given the natural size, the size the caller needs the picture to cover.
using CoverFor = std::function<QSize(const QSize& natural)>;

// Told the bytes that the decode about to start will hold at once: the
// picture at the size it decodes to and the decoder's own working memory
// (a JPEG of several scans keeps every coefficient of the picture; BMP, GIF
// and icons decode whole). A caller may wait there for memory.
using HoldFor = std::function<void(qint64 bytes)>;

// What a decode will make, decided from the header before any pixel: the
// picture's size as decoded and upright (a JPEG at the eighth of its stored
// size that covers what `cover` asks for, a TIFF from its smallest page that
// covers it, a HEIC or AVIF as its thumbnail or scaled down to cover it,
// every other format whole) and the
// bytes the decode holds at once, as `hold` is told them. An invalid size
// (and -1 bytes) when the header gives none.
struct DecodePlan {
    QSize size;
    qint64 bytes = -1;
    int eighths = 8; // the JPEG scale, eighths of the stored size
};

// The plan for picture bytes; `cover` is asked as DecodePicture asks it.
DecodePlan PlanDecode(QByteArrayView bytes, const CoverFor& cover = {});

// The plan for the picture file at `path`, from its first bytes; an invalid
// size when it cannot be read or its header lies beyond them.
DecodePlan PlanPictureFile(const QString& path, const CoverFor& cover = {});

// Decodes picture bytes. The contents choose the decoder (BMP, GIF, JPEG,
// icon, cursor, PNG, WebP, JPEG XL, TIFF, HEIC or AVIF, else whatever Qt's
// reader recognises); the claimed size is judged first. With `cover`, a JPEG
// decodes at the smallest eighth of its size that still covers what `cover`
// asks for, a TIFF from its smallest reduced page that does, a HEIC or AVIF
// as its own thumbnail that covers it or scaled down; `cover` is asked, with the
// natural size, before any picture is decoded, and `hold` after it, before
// any pixel is decoded.
PictureRead DecodePicture(QByteArrayView bytes, const CoverFor& cover = {}, const HoldFor& hold = {});

// A picture of W x H fitted into a square of side S as thumbnails are drawn:
// the longer side S, the other the quotient of the sides times S rounded
// down, in single precision throughout (a picture without pixels keeps a
// width of 0).
QSizeF FitInSquare(float W, float H, float S);
// What covers a picture of `natural` size fitted into a square of `side` and
// one of `otherSide` (at least 1): the larger of the two fits, in whole pixels.
QSize CoverOfSquares(const QSize& natural, int side, int otherSide);

// Whether what `cover` answers can change how these bytes decode: a JPEG
// decodes at an eighth, a still WebP scaled by the library, a JPEG XL up to
// its DC, a TIFF with reduced pages from one of them, a HEIC or AVIF as its
// own thumbnail or scaled down; every other format decodes whole, whatever
// it answers.
bool CoverCanReduce(QByteArrayView bytes);

// Reads the picture file at `path`, never throwing: a file that gives no
// picture has a null image and the reason.
PictureRead ReadPicture(const QString& path);

// Reads the picture file at `path`, a JPEG at the smallest eighth of its size
// that covers the size `cover` asks for given the natural size (for
// thumbnails), a TIFF from its smallest reduced page that does; other
// formats at full size.
PictureRead ReadPictureCovering(const QString& path, const CoverFor& cover, const HoldFor& hold = {});

// The Japanese reason for a reader's failure.
QString ReaderProblem(const QImageReader& reader);

} // namespace vantile::pictures
