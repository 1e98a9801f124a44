// TIFF through the decoder workers: the made files against their pixels and
// against libtiff's own tiff2rgba, CMYK through an embedded profile, RGB
// profiles, reduced pages for thumbnails, the library kept off stderr, and a
// TIFF shown in the viewer and on the thumbnail page by the user's input.
#include "fixture/AppSession.h"
#include "fixture/BadFiles.h"
#include "fixture/Fixture.h"
#include "fixture/MadeTiff.h"
#include "fixture/ViewerFixture.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "decoding/DecoderClient.h"
#include "forms/PictureBox.h"
#include "pictures/TiffDecoder.h"
#include "viewer/frmFullScreen.h"

#include <QColorSpace>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <lcms2.h>
#include <tiffio.h>

using namespace vantile;
using namespace vantile::test;

namespace {

// The largest difference of any channel, both pictures premultiplied; -1
// when the sizes differ.
int maxDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int worst = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c) {
            const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

QString firstDifference(const QImage& got, const QImage& want)
{
    if (got.size() != want.size())
        return QStringLiteral("size %1 x %2, want %3 x %4")
            .arg(got.width()).arg(got.height()).arg(want.width()).arg(want.height());
    const QImage x = got.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = want.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c)
            if (x.pixel(c, r) != y.pixel(c, r))
                return QStringLiteral("(%1, %2): %3, want %4")
                    .arg(c).arg(r).arg(x.pixel(c, r), 8, 16, QLatin1Char('0')).arg(y.pixel(c, r), 8, 16, QLatin1Char('0'));
    return QString();
}

// What libtiff's own command-line decoder makes of `file`: tiff2rgba's
// uncompressed RGBA output (alpha associated), read back row by row. Null
// with `why` when the tool is missing or refuses the file.
QImage tiff2rgba(const QString& file, QString& why)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("tiff2rgba"));
    if (tool.isEmpty()) {
        why = QStringLiteral("tiff2rgba is not installed (libtiff-tools)");
        return QImage();
    }
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.tif"));
    QProcess p;
    p.start(tool, {QStringLiteral("-c"), QStringLiteral("none"), file, out});
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        why = QStringLiteral("tiff2rgba failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
        return QImage();
    }
    TIFF* tif = TIFFOpen(out.toLocal8Bit().constData(), "r");
    if (!tif) {
        why = QStringLiteral("tiff2rgba's output cannot be read");
        return QImage();
    }
    uint32_t w = 0, h = 0;
    uint16_t spp = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    QImage image(int(w), int(h), QImage::Format_RGBA8888_Premultiplied);
    std::vector<uchar> row(size_t(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; spp == 4 && y < h; ++y) {
        TIFFReadScanline(tif, row.data(), y, 0);
        std::memcpy(image.scanLine(int(y)), row.data(), size_t(w) * 4);
    }
    TIFFClose(tif);
    if (spp != 4) {
        why = QStringLiteral("tiff2rgba wrote %1 samples a pixel").arg(spp);
        return QImage();
    }
    return image;
}

// A CMYK output profile built from a lookup table: CMYK to Lab, lightness
// falling with each ink, a and b moved by the coloured inks.
int cmykToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void*)
{
    const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
    cmsCIELab lab;
    lab.L = 100 * (1 - k) * (1 - 0.3 * c) * (1 - 0.4 * m) * (1 - 0.1 * y);
    lab.a = 60 * m - 40 * c;
    lab.b = 70 * y - 30 * c;
    cmsFloat2LabEncoded(out, &lab);
    return 1;
}

QByteArray cmykProfile()
{
    cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(h, 2.4);
    cmsSetDeviceClass(h, cmsSigOutputClass);
    cmsSetColorSpace(h, cmsSigCmykData);
    cmsSetPCS(h, cmsSigLabData);
    cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
    cmsToneCurve* identity = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[4] = {identity, identity, identity, identity};
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(clut, cmykToLab, nullptr, 0);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, curves));
    cmsPipelineInsertStage(lut, cmsAT_END, clut);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
    cmsWriteTag(h, cmsSigAToB0Tag, lut);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(h, nullptr, &size);
    QByteArray bytes(qsizetype(size), '\0');
    cmsSaveProfileToMem(h, bytes.data(), &size);
    cmsPipelineFree(lut);
    cmsFreeToneCurve(identity);
    cmsCloseProfile(h);
    return bytes;
}

} // namespace

class TstTiff : public QObject {
    Q_OBJECT
private slots:
    void madeFilesThroughWorker_data();
    void madeFilesThroughWorker();
    void cmykThroughEmbeddedProfile();
    void rgbProfileConvertedToSrgb();
    void reducedPageForThumbnails_data();
    void reducedPageForThumbnails();
    void blankFaxPageOverSixteenMegapixels();
    void libraryMessagesStayOffStderr();
    void shownInViewerAndOnThumbnailPage();
};

void TstTiff::madeFilesThroughWorker_data()
{
    QTest::addColumn<MadeFile>("file");
    for (const MadeFile& f : TiffVariants())
        QTest::newRow(qPrintable(f.name)) << f;
}

void TstTiff::madeFilesThroughWorker()
{
    QFETCH(MadeFile, file);
    Sandbox box;
    const QString path = box.touch(file.name, file.bytes);
    const pictures::PictureRead r = decoding::ReadPicture(decoding::Role::Viewer, path);
    if (file.expected.isNull()) {
        QVERIFY2(r.image.isNull(), "a picture from a file that must be refused");
        QVERIFY2(r.problem.contains(file.message), qPrintable(r.problem));
        return;
    }
    QVERIFY2(!r.image.isNull(), qPrintable(r.problem));
    QCOMPARE(r.natural, file.expected.size());
    // JPEG is lossy; libtiff multiplies unassociated alpha in with its own
    // rounding, one level from Qt's.
    const int tolerance = file.name.contains(QLatin1String("lossy")) ? 12 : file.name.contains(QLatin1String("unassoc")) ? 1 : 0;
    QVERIFY2(maxDifference(r.image, file.expected) <= tolerance,
             qPrintable(firstDifference(r.image, file.expected)));

    // libtiff's own decoder gives the same pixels, but where it follows
    // other rules: it turns no picture a quarter, gives up on a file with a
    // broken or missing strip, and cuts 16-bit grey to its high byte (one
    // level at most from the rounded samples).
    if (file.name.startsWith(QLatin1String("orientation6")) || file.name.startsWith(QLatin1String("cut")) ||
        file.name.startsWith(QLatin1String("damaged")))
        return;
    QString why;
    const QImage tool = tiff2rgba(path, why);
    if (tool.isNull() && why.contains(QLatin1String("not installed")))
        QSKIP(qPrintable(why));
    QVERIFY2(!tool.isNull(), qPrintable(why));
    const int toolTolerance = file.name.contains(QLatin1String("16")) ? 1 : 0;
    QVERIFY2(maxDifference(r.image, tool) <= toolTolerance, qPrintable(firstDifference(r.image, tool)));
}

void TstTiff::cmykThroughEmbeddedProfile()
{
    // Ink amounts through the embedded profile, as Little CMS converts them
    // on its own; without the profile they would be the plain ink product.
    const QByteArray profile = cmykProfile();
    const uchar inks[4][4] = {{255, 0, 0, 0}, {0, 200, 0, 30}, {40, 90, 230, 10}, {0, 0, 0, 0}};
    TiffPageWrite c;
    c.width = 4;
    c.height = 1;
    c.photometric = PHOTOMETRIC_SEPARATED;
    c.samples = 4;
    c.icc = profile;
    c.data = QByteArray(reinterpret_cast<const char*>(inks), sizeof inks);
    Sandbox box;
    const pictures::PictureRead r =
        decoding::ReadPicture(decoding::Role::Viewer, box.touch(QStringLiteral("cmyk.tif"), WriteTiff({c})));
    QVERIFY2(!r.image.isNull(), qPrintable(r.problem));

    cmsHPROFILE source = cmsOpenProfileFromMem(profile.constData(), cmsUInt32Number(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(source, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    QVERIFY(t);
    uchar want[4][3];
    cmsDoTransform(t, inks, want, 4);
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    for (int x = 0; x < 4; ++x) {
        const QRgb got = r.image.pixel(x, 0);
        const int naiveRed = (255 - inks[x][3]) * (255 - inks[x][0]) / 255;
        QVERIFY2(std::abs(qRed(got) - want[x][0]) <= 1 && std::abs(qGreen(got) - want[x][1]) <= 1 &&
                     std::abs(qBlue(got) - want[x][2]) <= 1 && qAlpha(got) == 255,
                 qPrintable(QStringLiteral("pixel %1: %2, want %3 %4 %5")
                                .arg(x).arg(got, 8, 16).arg(want[x][0]).arg(want[x][1]).arg(want[x][2])));
        if (x == 1) // magenta ink: the profile's colour, far from the plain product's
            QVERIFY(std::abs(qRed(got) - naiveRed) > 20 || std::abs(qGreen(got) - (255 - 30) * 55 / 255) > 20);
    }
}

void TstTiff::rgbProfileConvertedToSrgb()
{
    // A mid colour stored in Adobe RGB, where the two spaces differ plainly.
    QImage src(8, 4, QImage::Format_RGB32);
    src.fill(QColor(60, 160, 90));
    QImage want = src;
    want.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    want.convertToColorSpace(QColorSpace::SRgb);
    QVERIFY(maxDifference(want, src) > 10);
    TiffPageWrite p;
    p.width = 8;
    p.height = 4;
    p.data = RgbSamples(src);
    p.icc = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    Sandbox box;
    const pictures::PictureRead r =
        decoding::ReadPicture(decoding::Role::Viewer, box.touch(QStringLiteral("adobe.tif"), WriteTiff({p})));
    QVERIFY2(!r.image.isNull(), qPrintable(r.problem));
    QVERIFY2(maxDifference(r.image, want) <= 2, qPrintable(firstDifference(r.image, want)));
}

void TstTiff::reducedPageForThumbnails_data()
{
    QTest::addColumn<bool>("subIfd");
    QTest::addColumn<QSize>("reducedSize");
    QTest::addColumn<int>("side");
    QTest::addColumn<bool>("reducedShown");
    QTest::newRow("chained page, covers the thumbnail") << false << QSize(16, 12) << 16 << true;
    QTest::newRow("SubIFD, covers the thumbnail") << true << QSize(16, 12) << 16 << true;
    QTest::newRow("too small for the thumbnail") << false << QSize(16, 12) << 32 << false;
    QTest::newRow("of another shape") << true << QSize(16, 16) << 16 << false;
}

void TstTiff::reducedPageForThumbnails()
{
    QFETCH(bool, subIfd);
    QFETCH(QSize, reducedSize);
    QFETCH(int, side);
    QFETCH(bool, reducedShown);
    // The picture 64 x 48, turned a quarter by its Orientation tag (so 48 x
    // 64 upright); its reduced page flat magenta.
    QImage main(64, 48, QImage::Format_RGB32);
    main.fill(qRgb(0, 200, 0));
    QImage small(reducedSize, QImage::Format_RGB32);
    small.fill(qRgb(250, 0, 250));
    TiffPageWrite first;
    first.width = 64;
    first.height = 48;
    first.orientation = 6;
    first.subIfds = subIfd ? 1 : 0;
    first.data = RgbSamples(main);
    TiffPageWrite reduced;
    reduced.width = small.width();
    reduced.height = small.height();
    reduced.subfileType = FILETYPE_REDUCEDIMAGE;
    reduced.data = RgbSamples(small);
    Sandbox box;
    const QString path = box.touch(QStringLiteral("pages.tif"), WriteTiff({first, reduced}));
    const pictures::PictureRead thumb = decoding::ReadPictureFitting(decoding::Role::Thumbnails, path, side, side);
    QVERIFY2(!thumb.image.isNull(), qPrintable(thumb.problem));
    QCOMPARE(thumb.natural, QSize(48, 64));
    const QSize shown = reducedShown ? reducedSize.transposed() : QSize(48, 64);
    QCOMPARE(thumb.image.size(), shown);
    QCOMPARE(thumb.image.pixel(2, 2) | 0xff000000u, reducedShown ? qRgb(250, 0, 250) : qRgb(0, 200, 0));
    // The same when the worker asks the window for the size to cover.
    const pictures::PictureRead asked = decoding::ReadPictureCovering(
        decoding::Role::Thumbnails, path, [&](const QSize& natural) { return natural.scaled(side, side, Qt::KeepAspectRatio); });
    QVERIFY2(!asked.image.isNull(), qPrintable(asked.problem));
    QCOMPARE(asked.image.size(), shown);
    // The viewer's whole decode never takes the reduced page.
    const pictures::PictureRead whole = decoding::ReadPicture(decoding::Role::Viewer, path);
    QCOMPARE(whole.image.size(), QSize(48, 64));
    QCOMPARE(whole.image.pixel(2, 2) | 0xff000000u, qRgb(0, 200, 0));
}

void TstTiff::blankFaxPageOverSixteenMegapixels()
{
    // A blank scan of 4200 x 4200 (17.6 megapixels) in fax coding fits in a
    // few kilobytes, more pixels a byte than run-length formats may claim:
    // it still opens, white.
    TiffPageWrite page;
    page.width = page.height = 4200;
    page.photometric = PHOTOMETRIC_MINISWHITE;
    page.samples = 1;
    page.bits = 1;
    page.compression = COMPRESSION_CCITTFAX4;
    page.rowsPerStrip = 4200;
    page.data = QByteArray(qsizetype(4200) * 525, '\0');
    const QByteArray file = WriteTiff({page});
    QVERIFY2(file.size() < 17'640'000 / 4096, qPrintable(QString::number(file.size())));
    Sandbox box;
    const pictures::PictureRead r = decoding::ReadPicture(decoding::Role::Viewer, box.touch(QStringLiteral("blank.tif"), file));
    QVERIFY2(!r.image.isNull(), qPrintable(r.problem));
    QCOMPARE(r.image.size(), QSize(4200, 4200));
    QCOMPARE(r.image.pixel(0, 0) | 0xff000000u, qRgb(255, 255, 255));
    QCOMPARE(r.image.pixel(4199, 4199) | 0xff000000u, qRgb(255, 255, 255));
}

void TstTiff::libraryMessagesStayOffStderr()
{
    // libtiff reports damaged directories, unknown tags and broken strips;
    // each message becomes the reason or is dropped, none is printed.
    QList<QByteArray> files;
    for (const MadeFile& f : TiffVariants())
        if (f.expected.isNull() || f.name.startsWith(QLatin1String("damaged")) || f.name.startsWith(QLatin1String("cut")))
            files << f.bytes;
    QByteArray unknownTag = HandTiff(QImage(4, 4, QImage::Format_RGB32), 4);
    unknownTag[10 + 9 * 12] = char(0x99); // the last entry's tag (284) becomes an unknown private one
    files << unknownTag;
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("stderr"));
    fflush(stderr);
    const int saved = dup(2);
    const int fd = open(capture.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(saved >= 0 && fd >= 0);
    dup2(fd, 2);
    close(fd);
    int decoded = 0;
    for (const QByteArray& f : files)
        decoded += pictures::DecodeTiff(f).image.isNull() ? 0 : 1;
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    QFile written(capture);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray printed = written.readAll();
    QVERIFY2(printed.isEmpty(), printed.constData());
    QVERIFY(decoded >= 3); // the cut, damaged and unknown-tag files still give pictures
}

void TstTiff::shownInViewerAndOnThumbnailPage()
{
    // A TIFF under a .tif name and one under a .png name: the contents choose.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(qRgb(200, 30, 40));
    QImage other(30, 40, QImage::Format_RGB32);
    other.fill(qRgb(20, 40, 220));
    Sandbox box;
    box.touch(QStringLiteral("a.tif"), MadeTiff(picture));
    box.touch(QStringLiteral("b.png"), MadeTiff(other));
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_ACTIVE(&m);
    ShowFolder(m, box.path());
    QCOMPARE(m.File->listCount(), 2);
    QTest::keyClick(&m, Qt::Key_V, Qt::AltModifier);
    VERIFY_WAIT(m.ImageList1.Count() == 2);
    QVERIFY(seams.messages.isEmpty());
    const QImage t1 = m.ImageList1.ListImage(1), t2 = m.ImageList1.ListImage(2);
    QVERIFY(NearColour(t1.pixelColor(t1.width() / 2, t1.height() / 2), QColor(200, 30, 40)));
    QVERIFY(NearColour(t2.pixelColor(t2.width() / 2, t2.height() / 2), QColor(20, 40, 220)));

    ClickFileName(m, 1);
    frmFullScreen& v = Module::frmFullScreen();
    VERIFY_WAIT(v.isVisible());
    QVERIFY(seams.messages.isEmpty());
    QCOMPARE(v.Picture1->picture().size(), QSize(30, 40));
    QCOMPARE(v.Picture1->picture().pixel(15, 20) | 0xff000000u, qRgb(20, 40, 220));
}

VANTILE_TEST_MAIN(TstTiff)
#include "tst_tiff.moc"
