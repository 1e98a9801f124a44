// Shared body of the decoder fuzz targets: the first byte picks what size the
// caller asks the picture to cover (none: the viewer's full decode; else a
// thumbnail's) in its low bits, whether the viewer's bands decode it (0x40:
// the first rows, then the rest), and whether the decoder runs here or in a
// decoder worker through the protocol (0x80, the file handed over as the
// window does); the rest is the file. The decode never faults, gives a
// picture or a reason but not both, stays within the decoder limit, and a
// reduced decode still covers what was asked. Through a worker, a fault of
// the decoder is a message, so a crash found is the client's own.
#pragma once

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

namespace vantile::fuzz {

int FuzzDecode(const uint8_t* data, size_t size);

// The mode bits of the first byte.
constexpr int ThroughWorker = 0x80;
constexpr int InBands = 0x40;

// Seeds for the corpus folder: each file with a leading byte for each way of
// asking, here and through a worker (and in bands, with `bands`).
QList<QByteArray> DecoderSeeds(const QList<QByteArray>& files, bool bands = false);

} // namespace vantile::fuzz
