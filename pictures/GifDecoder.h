// GIF files: the first frame, on a canvas of the logical screen grown to the
// frame's place where the frame reaches past it.
//
// Every canvas pixel is defined: outside the frame, at the frame's
// transparent index and where the frame's data ends early, transparent; an
// index past the end of the colour table (or with no table at all), black.
// A first frame that gives no pixel (of no width or height, or whose data is
// missing or decodes to nothing) is refused with that cause.
#pragma once

#include "pictures/Decoded.h"

#include <QByteArrayView>
#include <QSize>

namespace vantile::pictures {

// The canvas the file claims (the logical screen or the first frame's
// extent, the larger each way), read from the header and the blocks before
// the first frame; an invalid size when the file does not get that far.
QSize GifClaimedSize(QByteArrayView file);

// Decodes the first frame of a GIF file (starting with "GIF8").
Decoded DecodeGif(QByteArrayView file);

} // namespace vantile::pictures
