// The picture loader: BMP, GIF, JPEG, icon and cursor files through Qt's
// image reader, with one decoder memory limit for the whole application.
#pragma once

#include <QImage>
#include <QString>

class QImageReader;

namespace vantile::platform {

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

} // namespace vantile::platform
