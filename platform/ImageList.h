// An image list: pictures stored by 1-based number in the order appended.
//
// Entries are kept packed (a lossless byte form of a few kilobytes for a
// thumbnail, far less for flat pictures); only the entries read or added
// most recently stay decoded, so that a list of a hundred thousand
// thumbnails costs megabytes, not gigabytes, and a page of them is still
// decoded in well under a millisecond.
#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QImage>

#include <array>
#include <vector>

namespace vantile::platform {

// The lossless packed form of a picture (32-bit pixels, alpha kept): a small
// header and a run-, index- and difference-coded pixel stream. Pack and
// unpack are safe on any thread.
QByteArray PackImage(const QImage& picture);
// The picture back; a null image for bytes that are not a packed picture.
QImage UnpackImage(const QByteArray& packed);

class ImageList {
public:
    void Clear();
    void Add(const QImage& picture) { Add(picture, PackImage(picture)); }
    // Adds a picture whose packed form the caller made already (off the GUI
    // thread, say); `packed` must be PackImage(picture).
    void Add(const QImage& picture, QByteArray packed);
    int Count() const { return int(m_packed.size()); }
    // Entry n, counted from 1.
    QImage ListImage(int n) const;

private:
    std::vector<QByteArray> m_packed;
    // The decoded entries most recently added or read: a page and its
    // neighbours, replaced round-robin.
    struct Decoded {
        int n = 0;
        QImage image;
    };
    static constexpr int DecodedKept = 48;
    mutable std::array<Decoded, DecodedKept> m_decoded;
    mutable int m_nextSlot = 0;
    void keep(int n, const QImage& image) const;
};

} // namespace vantile::platform
