// An image list: pictures stored by 1-based number in the order appended.
//
// Entries are kept packed (a lossless byte form of a few kilobytes for a
// thumbnail of a photograph, far less for flat pictures); only the entries
// read or added most recently stay decoded. Beyond PackedInMemory bytes the
// packed entries go to an unnamed temporary file, read back on demand, so
// that the list's memory stays flat however many entries it holds, and a
// page of them is still decoded in well under a millisecond.
#pragma once

#include "system/Error.h"

#include <QByteArray>
#include <QImage>

#include <array>
#include <vector>

namespace vantile {

// The lossless packed form of a picture (32-bit pixels, alpha kept): a small
// header and a run-, index- and difference-coded pixel stream. Pack and
// unpack are safe on any thread.
QByteArray PackImage(const QImage& picture);
// The picture back; a null image for bytes that are not a packed picture.
QImage UnpackImage(const QByteArray& packed);

class ImageList {
public:
    static constexpr qint64 PackedInMemory = qint64(48) << 20;

    // `inMemory`: the packed bytes held in memory before the rest spill.
    explicit ImageList(qint64 inMemory = PackedInMemory) : m_inMemoryCap(inMemory) {}
    ~ImageList();
    ImageList(const ImageList&) = delete;
    ImageList& operator=(const ImageList&) = delete;

    void Clear();
    // The device pixel ratio the entries were drawn for (thumbnails of 74 x
    // the ratio device pixels on a scaled screen); every entry read back
    // carries it, so that it is drawn one pixel on one device pixel.
    void SetDevicePixelRatio(qreal ratio) { m_ratio = ratio; }
    qreal DevicePixelRatio() const { return m_ratio; }
    void Add(const QImage& picture) { Add(picture, PackImage(picture)); }
    // Adds a picture whose packed form the caller made already (off the GUI
    // thread, say); `packed` must be PackImage(picture).
    void Add(const QImage& picture, QByteArray packed);
    int Count() const { return int(m_entries.size()); }
    // Entry n, counted from 1.
    QImage ListImage(int n) const;

private:
    // An entry's packed bytes: in memory, or at `offset` in the spill file.
    struct Entry {
        QByteArray bytes;
        qint64 offset = -1;
        int size = 0;
    };
    std::vector<Entry> m_entries;
    qint64 m_inMemoryCap;
    qreal m_ratio = 1.0;
    qint64 m_inMemory = 0;
    int m_spill = -1;        // the spill file, -1 until needed
    bool m_spillFailed = false;
    qint64 m_spillEnd = 0;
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

} // namespace vantile
