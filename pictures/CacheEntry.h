// Entries of the shared thumbnail cache (PNG files that any program of the
// desktop writes) read from memory with libpng, in two steps: the header
// and the text chunks before the pixels, then the pixels. Every chunk must
// lie within the file, and libpng's own limits keep a hostile file small: no
// side beyond the folder's, at most EntryTexts text chunks kept, none longer
// or inflated beyond EntryTextBytes.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QMap>

namespace vantile::pictures {

constexpr int EntryTexts = 32;
constexpr qint64 EntryTextBytes = qint64(32) << 10;

struct CacheEntryRead {
    bool read = false; // the header and text were read
    // Each key's first value (tEXt and zTXt in Latin-1, iTXt in UTF-8).
    QMap<QByteArray, QByteArray> text;
    QImage pixels; // RGB32 or ARGB32; null when they cannot be read or were not asked for
};

// The entry in `bytes`, with sides of at most `maxSide`; its pixels only
// when `wantPixels`.
CacheEntryRead ReadCacheEntry(const QByteArray& bytes, int maxSide, bool wantPixels);

} // namespace vantile::pictures
