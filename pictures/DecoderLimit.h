// The one decoder memory limit of the application and the plausibility of a
// claimed size, for every decoder and the loader alike.
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

namespace vantile::pictures {

// Largest decoded picture, in megabytes of 32-bit pixels: room for
// photographs of well over 100 megapixels, refusal for absurd headers.
constexpr int DecoderLimitMB = 1024;

// The limit in bytes.
constexpr qint64 DecoderLimitBytes = qint64(DecoderLimitMB) * 1024 * 1024;

// Whether a picture of width x height 32-bit pixels stays within the decoder limit.
bool WithinDecoderLimit(qint64 width, qint64 height);

// Whether a decoded picture of this size stays within the limit.
bool WithinDecoderLimit(const QSize& size);

// Empty when a file of `fileBytes` bytes in `format` may hold a picture of the
// size its header claims; otherwise the reason to refuse it before decoding:
// beyond the decoder limit, or more pixels than the format can pack into a
// file that small (a header that lies about the size).
QString ClaimedSizeProblem(const QSize& claimed, qint64 fileBytes, const QByteArray& format);

} // namespace vantile::pictures
