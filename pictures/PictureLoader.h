// The picture loader: BMP, GIF, JPEG, icon and cursor files through the
// decoders of this folder (other formats that the contents name through Qt's
// image reader), with one decoder memory limit for the whole application.
// Every function may be called from any thread.
#pragma once

#include "pictures/Decoded.h"

#include <QByteArrayView>
#include <QImage>
#include <QString>

#include <functional>

class QImageReader;

namespace vantile::pictures {

// Largest decoded picture, in megabytes of 32-bit pixels: room for
// photographs of well over 100 megapixels, refusal for absurd headers.
constexpr int DecoderLimitMB = 1024;

// Applies the decoder limit to Qt's image reader; idempotent.
void InitPictureLoader();

// Whether a decoded picture of this size stays within the limit.
bool WithinDecoderLimit(const QSize& size);

// Empty when a file of `fileBytes` bytes in `format` may hold a picture of the
// size its header claims; otherwise the reason to refuse it before decoding:
// beyond the decoder limit, or more pixels than the format can pack into a
// file that small (a header that lies about the size).
QString ClaimedSizeProblem(const QSize& claimed, qint64 fileBytes, const QByteArray& format);

// Loads a picture file. With no name it gives an empty picture. A file that
// cannot be read fails with an Error naming the file and the reason; a header
// that claims a size beyond the limit is refused before decoding.
QImage LoadPicture(const QString& path = QString());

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

// Decodes picture bytes. The contents choose the decoder (BMP, GIF, JPEG,
// icon or cursor, else whatever Qt's reader recognises); the claimed size is
// judged first. With `cover`, a JPEG decodes at the smallest eighth of its
// size that still covers what `cover` asks for; `cover` is asked, with the
// natural size, before any picture is decoded, and `hold` after it, before
// any pixel is decoded.
PictureRead DecodePicture(QByteArrayView bytes, const CoverFor& cover = {}, const HoldFor& hold = {});

// Reads the picture file at `path`, never throwing: a file that gives no
// picture has a null image and the reason.
PictureRead ReadPicture(const QString& path);

// Reads the picture file at `path`, a JPEG at the smallest eighth of its size
// that covers the size `cover` asks for given the natural size (for
// thumbnails); other formats at full size.
PictureRead ReadPictureCovering(const QString& path, const CoverFor& cover, const HoldFor& hold = {});

// Whether the file starts with a GIF signature.
bool LooksLikeGif(const QString& path);

// Empty when the picture file at `path` may be decoded; otherwise the reason
// to refuse it before decoding (ClaimedSizeProblem of the size its header
// claims). For GIF the claim is read from the file itself (the logical screen
// and the first frame's place, which Qt grows its canvas to), since asking
// Qt's GIF reader even for the size decodes the first frame; a file without
// that signature never reaches the GIF reader (its contents decide the
// decoder), whatever its name.
QString PictureSizeProblem(QImageReader& reader, const QString& path);

// The format the reader will decode the file as: the one it recognised by
// content, else the one the file's suffix names.
QByteArray PictureFormat(QImageReader& reader, const QString& path);

// The Japanese reason for a reader's failure.
QString ReaderProblem(const QImageReader& reader);

} // namespace vantile::pictures
