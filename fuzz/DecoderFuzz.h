// Shared body of the decoder fuzz targets: the first byte picks what size the
// caller asks the picture to cover (none: the viewer's full decode; else a
// thumbnail's), the rest is the file. The decode never faults, gives a picture
// or a reason but not both, stays within the decoder limit, and a reduced
// decode still covers what was asked.
#pragma once

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

namespace vantile::fuzz {

int FuzzDecode(const uint8_t* data, size_t size);

// Seeds for the corpus folder: each file with a leading byte for each way of
// asking.
QList<QByteArray> DecoderSeeds(const QList<QByteArray>& files);

} // namespace vantile::fuzz
