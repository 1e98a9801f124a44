// The picture decoders: every BMP layout, GIF and icon rule decoded to the
// exact pixels; damaged JPEGs showing what they hold; orientation, colour
// profiles, reduced decodes, the reasons for refusals, the same pixels
// whatever the heap held before, and the loader's answers by file.
#include "fixture/BadFiles.h"
#include "fixture/Fixture.h"

#include "system/Error.h"
#include "pictures/Lzw.h"
#include "pictures/PictureLoader.h"

#include <QColorSpace>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>

using namespace vantile;
using namespace vantile::test;

namespace {

// The largest difference of any channel between two pictures of one size;
// -1 when the sizes differ.
int maxDifference(const QImage& a, const QImage& b, int rows = -1)
{
    if (a.size() != b.size())
        return -1;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int r = 0; r < (rows < 0 ? x.height() : rows); ++r)
        for (int c = 0; c < x.width(); ++c) {
            const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
            if (qAlpha(p) == 0 && qAlpha(q) == 0)
                continue; // transparent is transparent whatever colour it carries
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

QString describe(const QImage& got, const QImage& want)
{
    if (got.size() != want.size())
        return QStringLiteral("size %1 x %2, want %3 x %4")
            .arg(got.width()).arg(got.height()).arg(want.width()).arg(want.height());
    const QImage x = got.convertToFormat(QImage::Format_ARGB32), y = want.convertToFormat(QImage::Format_ARGB32);
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c)
            if (x.pixel(c, r) != y.pixel(c, r) && (qAlpha(x.pixel(c, r)) || qAlpha(y.pixel(c, r))))
                return QStringLiteral("first difference at (%1, %2): %3, want %4")
                    .arg(c).arg(r).arg(x.pixel(c, r), 8, 16, QLatin1Char('0')).arg(y.pixel(c, r), 8, 16, QLatin1Char('0'));
    return QString();
}

// The child's side of the heap-fill test: a digest of the pixels of every
// file in the folder, decoded whole and as for a thumbnail.
int printDigests(const QString& folder)
{
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QString path = QDir(folder).filePath(name);
        for (bool reduced : {false, true}) {
            const pictures::PictureRead r =
                reduced ? pictures::ReadPictureCovering(path, [](const QSize&) { return QSize(9, 9); })
                        : pictures::ReadPicture(path);
            QCryptographicHash h(QCryptographicHash::Sha256);
            const QImage img = r.image.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < img.height(); ++y)
                h.addData(QByteArrayView(reinterpret_cast<const char*>(img.constScanLine(y)), qsizetype(img.width()) * 4));
            std::printf("%s %d %dx%d %s %s\n", qPrintable(name), int(reduced), img.width(), img.height(),
                        h.result().toHex().constData(), qPrintable(r.problem.toUtf8().toHex()));
        }
    }
    return 0;
}

} // namespace

class TstDecoders : public QObject {
    Q_OBJECT
private slots:
    void madeFilesDecodeExactly_data();
    void madeFilesDecodeExactly();
    void refusedWithTheCause_data();
    void refusedWithTheCause();
    void damagedJpegsShowWhatTheyHold_data();
    void damagedJpegsShowWhatTheyHold();
    void kindsOfJpeg_data();
    void kindsOfJpeg();
    void orientation_data();
    void orientation();
    void colourProfilesConvertToSrgb();
    void lookupTableProfiles_data();
    void lookupTableProfiles();
    void largePictureConvertsEveryRow();
    void cmykJpeg_data();
    void cmykJpeg();
    void bmpAlphaThatNoPixelUses_data();
    void bmpAlphaThatNoPixelUses();
    void maskOnlyCursor_data();
    void maskOnlyCursor();
    void reducedJpegDecodeCovers_data();
    void reducedJpegDecodeCovers();
    void plannedDecode_data();
    void plannedDecode();
    void lzwStrings_data();
    void lzwStrings();
    void samePixelsWhateverTheHeapHeld();
    void samePixelsFromWorkerThreads();
    void pictureLoader_data();
    void pictureLoader();
};

void TstDecoders::madeFilesDecodeExactly_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QImage>("expected");
    QTest::addColumn<int>("tolerance");
    for (const QList<MadeFile>& list : {BmpVariants(), GifVariants(), IconVariants()})
        for (const MadeFile& f : list)
            QTest::newRow(qPrintable(f.name)) << f.bytes << f.expected
                                              << (f.name.contains(QLatin1String("icc")) ? 1 : 0);
}

void TstDecoders::madeFilesDecodeExactly()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QImage, expected);
    QFETCH(int, tolerance);
    const pictures::PictureRead r = pictures::DecodePicture(bytes);
    QVERIFY2(!r.image.isNull(), qPrintable(r.problem));
    QCOMPARE(r.natural, expected.size());
    const int diff = maxDifference(r.image, expected);
    QVERIFY2(diff >= 0 && diff <= tolerance, qPrintable(describe(r.image, expected)));
}

void TstDecoders::refusedWithTheCause_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    for (const MadeFile& f : RefusedVariants())
        QTest::newRow(qPrintable(f.name)) << f.name << f.bytes << f.message;
}

void TstDecoders::refusedWithTheCause()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    Sandbox box;
    const QString path = box.touch(name, bytes);
    try {
        pictures::LoadPicture(path);
        QFAIL("the file should be refused");
    } catch (const system::Error& e) {
        QVERIFY2(e.description().contains(name) && e.description().contains(message), qPrintable(e.description()));
        // An unsupported kind is never called damaged, nor the other way round.
        if (message.contains(QStringLiteral("対応していません")))
            QVERIFY2(!e.description().contains(QStringLiteral("壊れて")), qPrintable(e.description()));
    }
    // The thumbnail path refuses it the same way.
    const pictures::PictureRead r = pictures::ReadPictureCovering(path, [](const QSize&) { return QSize(74, 74); });
    QVERIFY(r.image.isNull());
    QVERIFY2(r.problem.contains(message), qPrintable(r.problem));
}

void TstDecoders::damagedJpegsShowWhatTheyHold_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QImage>("intact");
    QTest::addColumn<bool>("endsTransparent");
    QTest::addColumn<int>("closeRows");     // leading rows that match the intact file closely
    QTest::addColumn<int>("meanTolerance"); // mean difference allowed over the opaque rows
    for (const MadeFile& f : DamagedJpegs()) {
        const bool cut = f.name.startsWith(QLatin1String("jpeg_cut"));
        const bool progressive = f.name.contains(QLatin1String("progressive"));
        QTest::newRow(qPrintable(f.name)) << f.bytes << f.expected << cut << (progressive ? 0 : 8)
                                          << (progressive ? 40 : 70);
    }
}

void TstDecoders::damagedJpegsShowWhatTheyHold()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QImage, intact);
    QFETCH(bool, endsTransparent);
    QFETCH(int, closeRows);
    QFETCH(int, meanTolerance);
    const pictures::PictureRead r = pictures::DecodePicture(bytes);
    QVERIFY2(!r.image.isNull(), qPrintable(r.problem));
    QCOMPARE(r.image.size(), intact.size());
    const QImage img = r.image.convertToFormat(QImage::Format_ARGB32);
    // Rows are shown whole or not at all, the shown ones first.
    int opaqueRows = 0;
    for (int y = 0; y < img.height(); ++y) {
        int opaque = 0;
        for (int x = 0; x < img.width(); ++x)
            opaque += qAlpha(img.pixel(x, y)) == 255 ? 1 : qAlpha(img.pixel(x, y)) == 0 ? 0 : -100000;
        QVERIFY2(opaque == 0 || opaque == img.width(), qPrintable(QStringLiteral("row %1").arg(y)));
        if (opaque) {
            QCOMPARE(opaqueRows, y);
            ++opaqueRows;
        }
    }
    QVERIFY(opaqueRows > 0);
    QCOMPARE(opaqueRows < img.height(), endsTransparent);
    if (closeRows)
        QVERIFY2(maxDifference(img.copy(0, 0, img.width(), closeRows), intact.copy(0, 0, img.width(), closeRows)) <= 8,
                 "the rows before the damage differ from the intact file");
    qint64 total = 0;
    for (int y = 0; y < opaqueRows; ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y), q = intact.pixel(x, y);
            total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    const double mean = double(total) / (3.0 * opaqueRows * img.width());
    QVERIFY2(mean <= meanTolerance, qPrintable(QString::number(mean)));
}

void TstDecoders::kindsOfJpeg_data()
{
    QTest::addColumn<QImage>("source");
    QTest::addColumn<bool>("progressive");
    const QImage colour = VariantSource(40, 30).convertToFormat(QImage::Format_RGB32);
    QTest::newRow("baseline") << colour << false;
    QTest::newRow("progressive") << colour << true;
    QTest::newRow("grayscale") << colour.convertToFormat(QImage::Format_Grayscale8) << false;
    QTest::newRow("grayscale progressive") << colour.convertToFormat(QImage::Format_Grayscale8) << true;
}

void TstDecoders::kindsOfJpeg()
{
    QFETCH(QImage, source);
    QFETCH(bool, progressive);
    const QByteArray jpeg = MakeJpeg(source, progressive, 95);
    const QImage img = pictures::DecodePicture(jpeg).image;
    QCOMPARE(img.size(), source.size());
    QCOMPARE(img.hasAlphaChannel(), false);
    // As Qt's own reader decodes the file.
    const int diff = maxDifference(img, QImage::fromData(jpeg).convertToFormat(QImage::Format_RGB32));
    QVERIFY2(diff >= 0 && diff <= 2, qPrintable(QString::number(diff)));
}

void TstDecoders::orientation_data()
{
    // Stored quadrants: 0 top left, 1 top right, 2 bottom left, 3 bottom
    // right; the quadrant shown at the top left, top right and bottom left.
    QTest::addColumn<int>("orientation");
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<bool>("asLong");
    QTest::addColumn<bool>("swapped");
    QTest::addColumn<QList<int>>("corners");
    QTest::newRow("1 upright") << 1 << false << false << false << QList<int>{0, 1, 2};
    QTest::newRow("2 mirrored") << 2 << false << false << false << QList<int>{1, 0, 3};
    QTest::newRow("3 half turn") << 3 << false << false << false << QList<int>{3, 2, 1};
    QTest::newRow("4 mirrored top to bottom") << 4 << false << false << false << QList<int>{2, 3, 0};
    QTest::newRow("5 transposed") << 5 << false << false << true << QList<int>{0, 2, 1};
    QTest::newRow("6 quarter clockwise") << 6 << false << false << true << QList<int>{2, 0, 3};
    QTest::newRow("6 big-endian") << 6 << true << false << true << QList<int>{2, 0, 3};
    QTest::newRow("6 LONG little-endian") << 6 << false << true << true << QList<int>{2, 0, 3};
    QTest::newRow("6 LONG big-endian") << 6 << true << true << true << QList<int>{2, 0, 3};
    QTest::newRow("3 LONG big-endian") << 3 << true << true << false << QList<int>{3, 2, 1};
    QTest::newRow("7 transversed") << 7 << false << false << true << QList<int>{3, 1, 2};
    QTest::newRow("8 quarter anticlockwise") << 8 << false << false << true << QList<int>{1, 3, 0};
    QTest::newRow("0 invalid") << 0 << false << false << false << QList<int>{0, 1, 2};
    QTest::newRow("9 invalid") << 9 << false << false << false << QList<int>{0, 1, 2};
    QTest::newRow("LONG past 16 bits invalid") << 0x10006 << true << true << false << QList<int>{0, 1, 2};
}

void TstDecoders::orientation()
{
    QFETCH(int, orientation);
    QFETCH(bool, bigEndian);
    QFETCH(bool, asLong);
    QFETCH(bool, swapped);
    QFETCH(QList<int>, corners);
    const QByteArray jpeg = WithExifOrientation(MakeJpeg(QuadrantImage(64, 32)), orientation, bigEndian, asLong);
    Sandbox box;
    const QString path = box.touch(QStringLiteral("o.jpg"), jpeg);
    const QImage img = pictures::LoadPicture(path);
    QCOMPARE(img.size(), swapped ? QSize(32, 64) : QSize(64, 32));
    const int w = img.width(), h = img.height();
    QVERIFY(NearColour(img.pixelColor(3, 3), Quadrant[corners[0]]));
    QVERIFY(NearColour(img.pixelColor(w - 4, 3), Quadrant[corners[1]]));
    QVERIFY(NearColour(img.pixelColor(3, h - 4), Quadrant[corners[2]]));
    // The reduced decode is turned the same way, and knows the natural size.
    const pictures::PictureRead r = pictures::ReadPictureCovering(path, [](const QSize&) { return QSize(8, 8); });
    QCOMPARE(r.natural, img.size());
    QVERIFY2(r.image.width() < img.width(), "a reduced decode");
    QCOMPARE(r.image.width() > r.image.height(), !swapped);
    QVERIFY(NearColour(r.image.pixelColor(0, 0), Quadrant[corners[0]]));
}

void TstDecoders::colourProfilesConvertToSrgb()
{
    // Pure green in Adobe RGB lies outside sRGB: converted, its red goes to 0
    // and its green stays high; unconverted it would stay (0, 255, 0) anyway,
    // so a mid colour is used where the two spaces differ plainly.
    QImage src(16, 16, QImage::Format_RGB32);
    src.fill(QColor(60, 160, 90));
    const QByteArray profile = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    QImage want = src;
    want.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    want.convertToColorSpace(QColorSpace::SRgb);
    QVERIFY(maxDifference(want, src) > 10);

    const QByteArray jpeg = MakeJpeg(src, false, 100);
    const QImage plain = pictures::DecodePicture(jpeg).image;
    const QImage converted = pictures::DecodePicture(WithIccProfile(jpeg, profile)).image;
    QVERIFY(maxDifference(plain, src) <= 3); // no profile: as stored
    QVERIFY2(maxDifference(converted, want) <= 3, qPrintable(describe(converted, want)));

    BmpLayout v5;
    v5.header = 124;
    v5.icc = profile;
    const QImage bmp = pictures::DecodePicture(MakeBmp(v5, src, nullptr)).image;
    QVERIFY2(maxDifference(bmp, want) <= 1, qPrintable(describe(bmp, want)));
}

namespace {

// sRGB's transfer function, linear 0-1 to 0-255.
int srgbLevel(double linear)
{
    const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return int(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

// The D50 XYZ of sRGB's red, green and blue, the columns of its matrix.
struct Colorants {
    cmsCIEXYZ c[3];
};

Colorants srgbColorants()
{
    Colorants k{};
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int i = 0; i < 3; ++i)
        k.c[i] = *static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb, tags[i]));
    cmsCloseProfile(srgb);
    return k;
}

// A CLUT node's output: XYZ of the linear sRGB values `rgb`, in the 16-bit
// PCS encoding (1.0 is 0x8000).
void encodeXyz(const Colorants& k, const double rgb[3], cmsUInt16Number out[3])
{
    for (int j = 0; j < 3; ++j) {
        const double v = j == 0   ? k.c[0].X * rgb[0] + k.c[1].X * rgb[1] + k.c[2].X * rgb[2]
                         : j == 1 ? k.c[0].Y * rgb[0] + k.c[1].Y * rgb[1] + k.c[2].Y * rgb[2]
                                  : k.c[0].Z * rgb[0] + k.c[1].Z * rgb[1] + k.c[2].Z * rgb[2];
        out[j] = cmsUInt16Number(std::clamp(std::lround(v * 32768.0), 0L, 65535L));
    }
}

// RGB device values, linear, to sRGB's XYZ with red and blue swapped.
cmsInt32Number swapRedBlue(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    const double rgb[3] = {in[2] / 65535.0, in[1] / 65535.0, in[0] / 65535.0};
    encodeXyz(*static_cast<const Colorants*>(cargo), rgb, out);
    return TRUE;
}

// CMYK ink amounts (0 none) to the XYZ of linear RGB (1 - c)(1 - k),
// (1 - m)(1 - k), (1 - y)(1 - k).
cmsInt32Number inkToLight(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    const double k = in[3] / 65535.0;
    const double rgb[3] = {(1 - in[0] / 65535.0) * (1 - k), (1 - in[1] / 65535.0) * (1 - k),
                           (1 - in[2] / 65535.0) * (1 - k)};
    encodeXyz(*static_cast<const Colorants*>(cargo), rgb, out);
    return TRUE;
}

// A version 2 profile whose only transform is an A2B0 lookup table to XYZ:
// input curves (sRGB's decoding for RGB, none for CMYK), a CLUT, and
// identity output curves. The RGB map is linear after its curves, so a CLUT
// of two points a side holds it exactly; the CMYK one is a product of ink
// terms, which nine points a side hold to a fraction of a level.
QByteArray lookupTableProfile(bool cmyk)
{
    Colorants k = srgbColorants();
    const int inputs = cmyk ? 4 : 3;
    cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(h, 2.4);
    cmsSetDeviceClass(h, cmyk ? cmsSigOutputClass : cmsSigInputClass);
    cmsSetColorSpace(h, cmyk ? cmsSigCmykData : cmsSigRgbData);
    cmsSetPCS(h, cmsSigXYZData);
    cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, cmsUInt32Number(inputs), 3);
    const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* in[4];
    for (int i = 0; i < inputs; ++i)
        in[i] = cmyk ? cmsBuildGamma(nullptr, 1.0) : cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve* identity = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* outCurves[3] = {identity, identity, identity};
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, cmyk ? 9 : 2, cmsUInt32Number(inputs), 3, nullptr);
    cmsStageSampleCLut16bit(clut, cmyk ? inkToLight : swapRedBlue, &k, 0);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, cmsUInt32Number(inputs), in));
    cmsPipelineInsertStage(lut, cmsAT_END, clut);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, outCurves));
    cmsWriteTag(h, cmsSigAToB0Tag, lut);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(h, nullptr, &size);
    QByteArray bytes(qsizetype(size), '\0');
    cmsSaveProfileToMem(h, bytes.data(), &size);
    cmsPipelineFree(lut);
    for (int i = 0; i < inputs; ++i)
        cmsFreeToneCurve(in[i]);
    cmsFreeToneCurve(identity);
    cmsCloseProfile(h);
    return bytes;
}

// A CMYK JPEG of `width` x 8 pixels from samples as Photoshop stores them
// (inverted: 255 is no ink), at the best quality; with or without the Adobe
// marker.
QByteArray makeCmykJpeg(const std::vector<uchar>& samples, int width, bool adobeMarker)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = 8;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    c.write_Adobe_marker = adobeMarker ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < 8; ++y) {
        JSAMPROW row = const_cast<uchar*>(samples.data());
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

// Flat colours, one 8 x 8 block each (so that the JPEG blocks hold one colour).
QImage blocks(const QList<QRgb>& colours)
{
    QImage img(8 * int(colours.size()), 8, QImage::Format_RGB32);
    for (int i = 0; i < colours.size(); ++i)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                img.setPixel(8 * i + x, y, colours[i]);
    return img;
}

QImage swappedRedBlue(const QImage& img)
{
    QImage out = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = out.pixel(x, y);
            out.setPixel(x, y, qRgba(qBlue(p), qGreen(p), qRed(p), qAlpha(p)));
        }
    return out;
}

} // namespace

void TstDecoders::lookupTableProfiles_data()
{
    // An RGB profile made of lookup tables alone that is sRGB with red and
    // blue swapped: converted, every pixel shows its red and blue swapped.
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<bool>("converted");
    const QByteArray lut = lookupTableProfile(false);
    QTest::newRow("lookup tables") << lut << true;
    // Profiles that cannot serve: the pixels as stored, nothing reported.
    QTest::newRow("not a profile") << QByteArray(600, 'x') << false;
    QTest::newRow("cut short") << lut.left(lut.size() / 2) << false;
    QTest::newRow("a CMYK profile") << lookupTableProfile(true) << false;
}

void TstDecoders::lookupTableProfiles()
{
    QFETCH(QByteArray, profile);
    QFETCH(bool, converted);
    const QImage src = blocks({qRgb(60, 160, 90), qRgb(200, 40, 120), qRgb(250, 250, 250), qRgb(10, 20, 30)});
    const QByteArray jpeg = MakeJpeg(src, false, 100);
    const QImage plain = pictures::DecodePicture(jpeg).image;
    // Two levels for the library's 8-bit interpolation, as the tables are exact.
    constexpr int Tolerance = 2;

    const pictures::PictureRead fromJpeg = pictures::DecodePicture(WithIccProfile(jpeg, profile));
    QVERIFY2(fromJpeg.problem.isEmpty(), qPrintable(fromJpeg.problem));
    const QImage wantJpeg = converted ? swappedRedBlue(plain) : plain;
    QVERIFY2(maxDifference(fromJpeg.image, wantJpeg) <= Tolerance, qPrintable(describe(fromJpeg.image, wantJpeg)));

    BmpLayout v5;
    v5.header = 124;
    v5.icc = profile;
    const pictures::PictureRead fromBmp = pictures::DecodePicture(MakeBmp(v5, src, nullptr));
    QVERIFY2(fromBmp.problem.isEmpty(), qPrintable(fromBmp.problem));
    const QImage wantBmp = converted ? swappedRedBlue(src) : src;
    QVERIFY2(maxDifference(fromBmp.image, wantBmp) <= Tolerance, qPrintable(describe(fromBmp.image, wantBmp)));
}

void TstDecoders::largePictureConvertsEveryRow()
{
    // A picture large enough to be converted in bands on several threads.
    QImage src = VariantSource(1024, 1024).convertToFormat(QImage::Format_RGB32);
    BmpLayout v5;
    v5.header = 124;
    v5.icc = lookupTableProfile(false);
    const pictures::PictureRead r = pictures::DecodePicture(MakeBmp(v5, src, nullptr));
    QVERIFY2(r.problem.isEmpty(), qPrintable(r.problem));
    const QImage want = swappedRedBlue(src);
    QVERIFY2(maxDifference(r.image, want) <= 2, qPrintable(describe(r.image, want)));
}

void TstDecoders::cmykJpeg_data()
{
    QTest::addColumn<QString>("marker"); // "Adobe", "none" or "damaged"
    QTest::addColumn<bool>("profiled");
    QTest::newRow("Adobe marker") << QStringLiteral("Adobe") << false;
    QTest::newRow("no marker") << QStringLiteral("none") << false;
    QTest::newRow("damaged marker") << QStringLiteral("damaged") << false;
    QTest::newRow("Adobe marker, CMYK profile") << QStringLiteral("Adobe") << true;
    QTest::newRow("damaged marker, CMYK profile") << QStringLiteral("damaged") << true;
}

void TstDecoders::cmykJpeg()
{
    QFETCH(QString, marker);
    QFETCH(bool, profiled);
    // Stored samples (C, M, Y, K), inverted: cyan ink alone, half black ink,
    // and a mixture.
    const QList<std::array<int, 4>> colours = {{0, 255, 255, 255}, {255, 255, 255, 128}, {128, 200, 255, 230}};
    std::vector<uchar> row;
    for (const auto& c : colours)
        for (int x = 0; x < 8; ++x)
            row.insert(row.end(), {uchar(c[0]), uchar(c[1]), uchar(c[2]), uchar(c[3])});
    QByteArray jpeg = makeCmykJpeg(row, 8 * int(colours.size()), marker != QLatin1String("none"));
    if (marker == QLatin1String("damaged")) {
        const qsizetype at = jpeg.indexOf("Adobe");
        QVERIFY(at > 0);
        jpeg[at + 4] = 'x';
    }
    if (profiled)
        jpeg = WithIccProfile(jpeg, lookupTableProfile(true));
    const pictures::PictureRead r = pictures::DecodePicture(jpeg);
    QVERIFY2(!r.image.isNull(), qPrintable(r.problem));
    QCOMPARE(r.image.size(), QSize(24, 8));
    for (int i = 0; i < colours.size(); ++i) {
        const auto& c = colours[i];
        // Light that passes each ink: without a profile in 8-bit steps, with
        // the profile linear light through sRGB's transfer function.
        int want[3];
        for (int j = 0; j < 3; ++j)
            want[j] = profiled ? srgbLevel(c[j] * c[3] / 65025.0) : c[j] * c[3] / 255;
        const QRgb got = r.image.pixel(8 * i + 4, 4);
        const int got3[3] = {qRed(got), qGreen(got), qBlue(got)};
        for (int j = 0; j < 3; ++j)
            QVERIFY2(std::abs(got3[j] - want[j]) <= 3,
                     qPrintable(QStringLiteral("colour %1: %2 %3 %4, want %5 %6 %7")
                                    .arg(i).arg(got3[0]).arg(got3[1]).arg(got3[2]).arg(want[0]).arg(want[1]).arg(want[2])));
        QCOMPARE(qAlpha(got), 255);
    }
}

void TstDecoders::bmpAlphaThatNoPixelUses_data()
{
    QTest::addColumn<int>("header");
    QTest::addColumn<int>("bpp");
    QTest::addColumn<int>("compression");
    QTest::addColumn<QList<quint32>>("masks");
    QTest::addColumn<bool>("onePixelAlpha"); // one pixel carries alpha 255, the rest 0
    const QList<quint32> argb = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
    QTest::newRow("40-byte header, alpha bit fields") << 40 << 32 << 6 << argb << false;
    QTest::newRow("V5 header, 8888") << 124 << 32 << 3 << argb << false;
    QTest::newRow("V4 header, 1555") << 108 << 16 << 3 << QList<quint32>{0x7c00, 0x03e0, 0x001f, 0x8000} << false;
    QTest::newRow("V5 header, one pixel with alpha") << 124 << 32 << 3 << argb << true;
}

void TstDecoders::bmpAlphaThatNoPixelUses()
{
    QFETCH(int, header);
    QFETCH(int, bpp);
    QFETCH(int, compression);
    QFETCH(QList<quint32>, masks);
    QFETCH(bool, onePixelAlpha);
    QImage src = VariantSource(13, 7);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x)
            src.setPixel(x, y, src.pixel(x, y) & 0x00ffffffu);
    if (onePixelAlpha)
        src.setPixel(4, 2, src.pixel(4, 2) | 0xff000000u);
    BmpLayout l;
    l.header = header, l.bpp = bpp, l.compression = quint32(compression);
    for (int i = 0; i < 4; ++i)
        l.masks[i] = masks[i];
    QImage stored;
    const pictures::PictureRead r = pictures::DecodePicture(MakeBmp(l, src, &stored));
    QVERIFY2(!r.image.isNull(), qPrintable(r.problem));
    // No alpha anywhere: every pixel opaque in its stored colour. Alpha on
    // one pixel: alpha as stored, that pixel alone showing.
    QImage want = stored;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
            const bool shows = !onePixelAlpha || (x == 4 && y == 2);
            want.setPixel(x, y, shows ? stored.pixel(x, y) | 0xff000000u : 0u);
        }
    QVERIFY2(maxDifference(r.image, want) == 0, qPrintable(describe(r.image, want)));
    QCOMPARE(r.image.hasAlphaChannel(), onePixelAlpha);
}

void TstDecoders::maskOnlyCursor_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("16 x 16") << 16 << 16;
    QTest::newRow("32 x 32") << 32 << 32;
    QTest::newRow("8 x 2, smaller than a palette") << 8 << 2;
}

void TstDecoders::maskOnlyCursor()
{
    // A cursor entry of 1 bit a pixel: a 40-byte header claiming twice the
    // height, then one plane of rows (bottom-up), the AND mask, and nothing else.
    QFETCH(int, width);
    QFETCH(int, height);
    const int stride = (width + 31) / 32 * 4;
    auto put16 = [](QByteArray& b, int v) { b.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
    auto put32 = [&](QByteArray& b, qint64 v) {
        put16(b, int(v & 0xffff));
        put16(b, int((v >> 16) & 0xffff));
    };
    QByteArray dib;
    put32(dib, 40);
    put32(dib, width);
    put32(dib, qint64(2) * height);
    put16(dib, 1);
    put16(dib, 1);
    for (int i = 0; i < 6; ++i)
        put32(dib, 0);
    // Set (transparent) where x + y is odd or x < 2.
    auto clear = [](int x, int y) { return (x + y) % 2 == 1 || x < 2; };
    for (int fileRow = 0; fileRow < height; ++fileRow) {
        QByteArray bits(stride, '\0');
        const int y = height - 1 - fileRow;
        for (int x = 0; x < width; ++x)
            if (clear(x, y))
                bits[x / 8] = char(bits[x / 8] | (0x80 >> (x % 8)));
        dib += bits;
    }
    QByteArray cur;
    put16(cur, 0), put16(cur, 2), put16(cur, 1);
    cur.append(char(width)).append(char(height)).append('\0').append('\0');
    put16(cur, 3), put16(cur, 4); // the hot spot
    put32(cur, dib.size());
    put32(cur, 22);
    cur += dib;

    const pictures::PictureRead r = pictures::DecodePicture(cur);
    QVERIFY2(!r.image.isNull(), qPrintable(r.problem));
    QCOMPARE(r.image.size(), QSize(width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            QVERIFY2(r.image.pixel(x, y) == (clear(x, y) ? 0u : 0xff000000u),
                     qPrintable(QStringLiteral("(%1, %2): %3").arg(x).arg(y).arg(r.image.pixel(x, y), 8, 16)));
}

void TstDecoders::reducedJpegDecodeCovers_data()
{
    QTest::addColumn<QSize>("need");
    QTest::addColumn<QSize>("decoded");
    QTest::newRow("a thumbnail: one eighth") << QSize(74, 55) << QSize(100, 75);
    QTest::newRow("one pixel more: two eighths") << QSize(101, 55) << QSize(200, 150);
    QTest::newRow("taller need") << QSize(10, 300) << QSize(400, 300);
    QTest::newRow("odd sides round up") << QSize(700, 10) << QSize(700, 525);
    QTest::newRow("the whole size") << QSize(800, 600) << QSize(800, 600);
    QTest::newRow("more than the whole") << QSize(2000, 2000) << QSize(800, 600);
}

void TstDecoders::reducedJpegDecodeCovers()
{
    QFETCH(QSize, need);
    QFETCH(QSize, decoded);
    Sandbox box;
    const QString path = box.touch(QStringLiteral("p.jpg"), MakeJpeg(QuadrantImage(800, 600)));
    QSize asked;
    const pictures::PictureRead r = pictures::ReadPictureCovering(path, [&](const QSize& natural) {
        asked = natural;
        return need;
    });
    QCOMPARE(asked, QSize(800, 600));
    QCOMPARE(r.natural, QSize(800, 600));
    QCOMPARE(r.image.size(), decoded);
    // Formats without a reduced decode come whole.
    const QString bmp = box.picture(QStringLiteral("p.bmp"), 80, 60);
    QCOMPARE(pictures::ReadPictureCovering(bmp, [&](const QSize&) { return need; }).image.size(), QSize(80, 60));
}

void TstDecoders::plannedDecode_data()
{
    // Picture bytes, the size a caller asks them to cover (none when
    // invalid), and the size the loader plans to decode them to.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("cover");
    QTest::addColumn<QSize>("planned");
    QTest::newRow("BMP whole") << ValidPictureBytes(QStringLiteral("bmp"), 40, 30) << QSize(8, 8) << QSize(40, 30);
    QTest::newRow("GIF whole") << GifClaiming(300, 200) << QSize(8, 8) << QSize(300, 200);
    QTest::newRow("icon whole") << ValidPictureBytes(QStringLiteral("ico"), 24, 16) << QSize(8, 8) << QSize(24, 16);
    QTest::newRow("PNG through Qt, whole") << ValidPictureBytes(QStringLiteral("png"), 20, 10) << QSize(8, 8)
                                           << QSize(20, 10);
    QTest::newRow("JPEG whole without a cover") << MakeJpeg(QuadrantImage(64, 32)) << QSize() << QSize(64, 32);
    QTest::newRow("JPEG at an eighth") << MakeJpeg(QuadrantImage(64, 32)) << QSize(8, 4) << QSize(8, 4);
    // The cover is asked upright: 8 x 8 of the 32 x 64 picture needs two
    // eighths of the stored 64 x 32, which decode to 16 x 8 and turn to 8 x 16.
    QTest::newRow("JPEG turned a quarter") << WithExifOrientation(MakeJpeg(QuadrantImage(64, 32)), 6) << QSize(8, 8)
                                           << QSize(8, 16);
    QTest::newRow("JPEG sides rounded up") << MakeJpeg(QuadrantImage(63, 9)) << QSize(8, 2) << QSize(8, 2);
    QTest::newRow("not a picture") << QByteArray("plain text, no picture") << QSize(8, 8) << QSize();
}

void TstDecoders::plannedDecode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, cover);
    QFETCH(QSize, planned);
    pictures::CoverFor asked;
    if (cover.isValid())
        asked = [cover](const QSize&) { return cover; };
    const pictures::DecodePlan plan = pictures::PlanDecode(bytes, asked);
    QCOMPARE(plan.size, planned);
    Sandbox box;
    const QString path = box.touch(QStringLiteral("p"), bytes);
    const pictures::DecodePlan fromFile = pictures::PlanPictureFile(path, asked);
    QCOMPARE(fromFile.size, plan.size);
    QCOMPARE(fromFile.bytes, plan.bytes);
    if (!planned.isValid()) {
        QCOMPARE(plan.bytes, qint64(-1));
        return;
    }
    // The decode makes what was planned and is told the bytes planned.
    qint64 held = -1;
    const pictures::PictureRead read = pictures::DecodePicture(bytes, asked, [&](qint64 b) { held = b; });
    QCOMPARE(read.image.size(), planned);
    QCOMPARE(held, plan.bytes);
    QVERIFY(plan.bytes >= qint64(planned.width()) * planned.height() * 4);
}

namespace {

// LZW codes, each {code, bits}, packed least significant bit first into
// sub-blocks of `blockBytes` and closed by the empty one.
using LzwCodes = QList<QPair<int, int>>;

QByteArray packLzw(const LzwCodes& codes, int blockBytes)
{
    QByteArray bytes;
    quint32 acc = 0;
    int bits = 0;
    for (const auto& [code, width] : codes) {
        acc |= quint32(code) << bits;
        for (bits += width; bits >= 8; bits -= 8, acc >>= 8)
            bytes.append(char(acc & 0xff));
    }
    if (bits > 0)
        bytes.append(char(acc & 0xff));
    QByteArray blocks;
    for (qsizetype at = 0; at < bytes.size(); at += blockBytes) {
        const QByteArray block = bytes.mid(at, blockBytes);
        blocks.append(char(block.size())).append(block);
    }
    return blocks.append('\0');
}

} // namespace

void TstDecoders::lzwStrings_data()
{
    // Code size 2: indices 0 to 3, clear 4, end 5, strings from 6; codes of
    // 3 bits until code 7 is defined, then 4.
    QTest::addColumn<LzwCodes>("codes");
    QTest::addColumn<QList<int>>("indices");
    QTest::newRow("single indices, the width grows")
        << LzwCodes{{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {5, 4}} << QList<int>{0, 1, 2, 3};
    QTest::newRow("a defined string") << LzwCodes{{4, 3}, {0, 3}, {1, 3}, {6, 3}, {5, 4}}
                                      << QList<int>{0, 1, 0, 1};
    QTest::newRow("the code being defined") << LzwCodes{{4, 3}, {1, 3}, {6, 3}, {7, 3}, {5, 4}}
                                            << QList<int>{1, 1, 1, 1, 1, 1};
    QTest::newRow("a clear code resets width and strings")
        << LzwCodes{{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {4, 4}, {1, 3}, {6, 3}, {5, 3}}
        << QList<int>{0, 1, 2, 3, 1, 1, 1};
    QTest::newRow("an undefined code ends it") << LzwCodes{{4, 3}, {0, 3}, {7, 3}, {1, 3}} << QList<int>{0};
    QTest::newRow("a string before any index") << LzwCodes{{4, 3}, {6, 3}, {0, 3}} << QList<int>{};
    // 16 bits: no padding that reads as more codes.
    QTest::newRow("data ending without the end code")
        << LzwCodes{{4, 3}, {2, 3}, {3, 3}, {1, 3}, {0, 4}} << QList<int>{2, 3, 1, 0};
    QTest::newRow("nothing after the end code") << LzwCodes{{4, 3}, {2, 3}, {5, 3}, {1, 3}} << QList<int>{2};

    // Single indices until all 4096 codes are defined: code 6 + j is the
    // index of code j followed by that of code j + 1. A full dictionary keeps
    // 12 bits and its strings: code 4095 is indices 4089 and 4090 of the run.
    LzwCodes full{{4, 3}};
    QList<int> fullIndices;
    int width = 3, next = 6;
    for (int j = 0; j < 4091; ++j) {
        full.append({j % 4, width});
        fullIndices.append(j % 4);
        if (j > 0 && ++next == 1 << width && width < 12)
            ++width;
    }
    QCOMPARE(width, 12);
    full.append({4095, 12});
    fullIndices << 4089 % 4 << 4090 % 4;
    full.append({3, 12});
    fullIndices << 3;
    full.append({5, 12});
    QTest::newRow("a full dictionary") << full << fullIndices;
}

void TstDecoders::lzwStrings()
{
    QFETCH(LzwCodes, codes);
    QFETCH(QList<int>, indices);
    // Read a few indices at a time, so that strings are split across reads,
    // from sub-blocks small enough to split codes.
    for (const int blockBytes : {1, 255})
        for (const qsizetype chunk : {qsizetype(1), qsizetype(3), qsizetype(100000)}) {
            const QByteArray data = packLzw(codes, blockBytes);
            pictures::LzwDecoder lzw(data, 2);
            QList<int> got;
            std::vector<uchar> out(static_cast<size_t>(chunk));
            for (qsizetype n = chunk; n == chunk;) {
                n = lzw.read(out.data(), chunk);
                for (qsizetype i = 0; i < n; ++i)
                    got.append(out[size_t(i)]);
            }
            QCOMPARE(lzw.read(out.data(), chunk), qsizetype(0));
            QVERIFY2(got == indices, qPrintable(QStringLiteral("blocks of %1, reads of %2").arg(blockBytes).arg(chunk)));
        }
}

void TstDecoders::samePixelsWhateverTheHeapHeld()
{
    Sandbox box;
    const QString folder = box.mkdir(QStringLiteral("corpus"));
    const QList<BadFile> corpus = BadPictureCorpus();
    QStringList files;
    for (const BadFile& f : corpus)
        if (!f.folder)
            files << f.name;
    QList<BadFile> plain;
    for (const BadFile& f : corpus)
        if (!f.folder)
            plain << f;
    WriteCorpus(folder, plain);
    QStringList outputs;
    for (const char* fill : {"85", "170"}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VANTILE_PRINT_DIGESTS"), folder);
        env.insert(QStringLiteral("MALLOC_PERTURB_"), QLatin1String(fill));
        // Under AddressSanitizer its own allocator fills new blocks instead.
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), asan + (asan.isEmpty() ? "" : ":") +
                                                       QStringLiteral("malloc_fill_byte=%1:max_malloc_fill_size=1073741824").arg(QLatin1String(fill)));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(300000));
        QCOMPARE(child.exitCode(), 0);
        outputs << QString::fromLatin1(child.readAllStandardOutput());
    }
    const QStringList first = outputs[0].split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList second = outputs[1].split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(first.size(), files.size() * 2);
    for (int i = 0; i < first.size(); ++i)
        QCOMPARE(first[i], second[i]);
}

void TstDecoders::samePixelsFromWorkerThreads()
{
    // The thumbnail run may decode on several threads at once.
    QList<QByteArray> files;
    for (const BadFile& f : BadPictureCorpus())
        if (!f.folder)
            files << f.bytes;
    auto decodeAll = [&files](bool reduced) {
        QList<QImage> out;
        for (const QByteArray& b : files)
            out << (reduced ? pictures::DecodePicture(b, [](const QSize&) { return QSize(9, 9); })
                            : pictures::DecodePicture(b)).image;
        return out;
    };
    const QList<QImage> alone = decodeAll(false), aloneReduced = decodeAll(true);
    std::vector<QList<QImage>> results(6);
    std::vector<std::thread> threads;
    threads.reserve(6);
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] { results[t] = decodeAll(t % 2); });
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < 6; ++t)
        for (int i = 0; i < files.size(); ++i)
            QVERIFY2(results[t][i] == (t % 2 ? aloneReduced : alone)[i], qPrintable(QString::number(i)));
}

void TstDecoders::pictureLoader_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes"); // empty: a real picture is written
    QTest::addColumn<QSize>("size");       // invalid: the load fails
    QTest::addColumn<QString>("reason");
    // A BMP header claiming 100000 x 100000 pixels and nothing else.
    QByteArray huge("BM");
    auto le32 = [](QByteArray& b, qint32 v) {
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xff));
    };
    le32(huge, 54);
    le32(huge, 0);
    le32(huge, 54);
    le32(huge, 40);
    le32(huge, 100000);
    le32(huge, 100000);
    huge.append(char(1)).append(char(0)).append(char(24)).append(char(0));
    huge.append(QByteArray(24, '\0'));
    QTest::newRow("bmp") << "a.bmp" << QByteArray() << QSize(5, 3) << "";
    QTest::newRow("jpeg") << "a.jpeg" << QByteArray() << QSize(5, 3) << "";
    QTest::newRow("gif") << "a.gif" << QByteArray() << QSize(5, 3) << "";
    QTest::newRow("icon") << "a.ico" << QByteArray() << QSize(16, 16) << "";
    QTest::newRow("cursor") << "a.cur" << QByteArray() << QSize(32, 32) << "";
    QTest::newRow("text under a picture's name") << "t.jpg" << QByteArray("hello") << QSize() << "t.jpg";
    QTest::newRow("empty file") << "z.gif" << QByteArray("") << QSize() << "z.gif";
    // A GIF whose screen claims 60000 x 60000 pixels, refused before decoding.
    const QByteArray hugeGif = GifClaiming(60000, 60000);
    QTest::newRow("absurd size in a bmp header") << "huge.bmp" << huge << QSize() << "";
    QTest::newRow("absurd size in a gif header") << "huge.gif" << hugeGif << QSize() << "大きすぎ";
    QTest::newRow("missing") << "missing.jpg" << QByteArray("-") << QSize() << "見つかりません";
}

void TstDecoders::pictureLoader()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(QString, reason);
    Sandbox box;
    QString path;
    if (bytes == "-")
        path = box.file(name);
    else if (bytes.isNull())
        path = box.picture(name, size.width(), size.height());
    else
        path = box.touch(name, bytes);
    QVERIFY(pictures::ReleasedPicture().isNull());
    if (size.isValid()) {
        QCOMPARE(pictures::LoadPicture(path).size(), size);
        return;
    }
    QElapsedTimer t;
    t.start();
    try {
        pictures::LoadPicture(path);
        QFAIL("the load should fail");
    } catch (const system::Error& e) {
        QVERIFY2(e.description().contains(reason), qPrintable(e.description()));
        QVERIFY2(e.description().contains(name), qPrintable(e.description()));
    }
}

int main(int argc, char** argv)
{
    const QByteArray digests = qgetenv("VANTILE_PRINT_DIGESTS");
    if (!digests.isEmpty()) {
        QCoreApplication app(argc, argv);
        return printDigests(QString::fromLocal8Bit(digests));
    }
    QApplication app(argc, argv);
    vantile::test::InitLibraryTestApplication(app);
    TstDecoders tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_decoders.moc"
