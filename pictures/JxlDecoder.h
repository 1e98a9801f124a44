// JPEG XL files through libjxl: the first (displayed) frame, turned upright
// by the library from the file's orientation, in 8 bits a sample (the
// library rounds 16-bit and float samples), with alpha.
//
// The colour encoding becomes sRGB: the library gives sRGB itself where the
// file is coded in its own colour space (XYB); otherwise the pixels' profile
// (an ICC profile, or the one the library writes for the file's encoding)
// is converted by Little CMS. A file cut short shows what the library
// flushes of the frame, the rest transparent; a damaged frame the parts
// decoded before the damage, the rest transparent. Only a file that yields
// no frame is refused, with the cause.
#pragma once

#include "pictures/Decoded.h"

#include <QByteArrayView>
#include <QSize>

namespace vantile::pictures {

// Whether the bytes start as a JPEG XL codestream (FF 0A) or container.
bool LooksLikeJxl(QByteArrayView file);

// What the file's basic information says.
struct JxlHeader {
    QSize stored;        // the size as coded; invalid when the header is not there
    int orientation = 1; // 1 to 8, as EXIF numbers them
    int channels = 3;    // colour channels, 1 or 3
    bool alpha = false;
    QSize natural() const;
};

JxlHeader ReadJxlHeader(QByteArrayView file);

// The bytes a decode holds at once: the 32-bit picture and the library's
// own planes of 32-bit samples, one a channel.
qint64 JxlDecodeBytes(const JxlHeader& header);

// Whether the frame's progressive DC (an eighth of the size each way,
// shown upsampled at the full size) still covers `need` (upright).
bool JxlDcCovers(const JxlHeader& header, const QSize& need);

// Decodes the file (starting as LooksLikeJxl). With `dcOnly`, a frame that
// offers its DC stops there (the picture is the DC upsampled; a frame
// without one decodes whole). `threads` bounds the library's own threads
// (1: none).
Decoded DecodeJxl(QByteArrayView file, bool dcOnly = false, int threads = 1);

// The threads the viewer's whole decode may use.
int JxlViewerThreads();

} // namespace vantile::pictures
