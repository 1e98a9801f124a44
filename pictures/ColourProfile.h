// Embedded ICC colour profiles, converted to sRGB by Little CMS.
//
// Any profile that the library can use is converted, matrix-and-curve ones
// as well as those built from lookup tables (A2B0 only), with the perceptual
// intent (the A2B0 table; matrix-and-curve profiles have no other). A
// profile that it cannot use, or one of another colour space than the
// pixels', leaves the pixels as stored and reports nothing. Transforms are
// kept for the last few profiles met, so a folder of pictures from one camera
// builds one; the functions may run on any thread. Large pictures are
// converted on up to eight threads.
#pragma once

#include <QByteArrayView>
#include <QImage>

#include <memory>

namespace vantile::pictures {

// Converts the RGB pixels of `image` from `profile` to sRGB in place (alpha
// kept; an image of another format is first made 32-bit). False, with the
// image unchanged, when the profile is not a usable RGB profile.
bool ConvertToSrgb(QImage& image, QByteArrayView profile);

// Rows of CMYK samples as Adobe's writers store them (inverted: 255 is no
// ink) to sRGB through an embedded CMYK profile.
class CmykToSrgb {
public:
    // Invalid when `profile` is not a usable CMYK profile.
    explicit CmykToSrgb(QByteArrayView profile);
    ~CmykToSrgb();
    CmykToSrgb(const CmykToSrgb&) = delete;
    CmykToSrgb& operator=(const CmykToSrgb&) = delete;

    bool isValid() const { return m_transform != nullptr; }
    // `width` pixels of four samples each to opaque pixels.
    void convert(const uchar* cmyk, QRgb* out, int width) const;

private:
    std::shared_ptr<void> m_transform;
};

} // namespace vantile::pictures
