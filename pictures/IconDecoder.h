// Icon (ICO) and cursor (CUR) files: the entry with the most pixels (then the
// most bits a pixel) is decoded, as a bitmap with its AND mask or as PNG.
#pragma once

#include "pictures/Decoded.h"

#include <QByteArrayView>
#include <QSize>

namespace vantile::pictures {

// Whether the bytes start like an icon or cursor file.
bool LooksLikeIcon(QByteArrayView file);

// The size the chosen entry claims; invalid when no entry can be read.
QSize IconClaimedSize(QByteArrayView file);

Decoded DecodeIcon(QByteArrayView file);

} // namespace vantile::pictures
