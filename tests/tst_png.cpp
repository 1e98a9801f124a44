// PNG through the decoder workers: every colour type and depth, interlaced,
// transparency, orientation and colour chunks, compared pixel for pixel with
// netpbm's pngtopam on the same file; damaged and cut files; claims refused
// before decoding; a PNG shown in the viewer and on the thumbnail page.
#include "fixture/AppSession.h"
#include "fixture/BadFiles.h"
#include "fixture/Fixture.h"
#include "fixture/MadePng.h"
#include "fixture/ViewerFixture.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "decoding/DecoderClient.h"
#include "forms/PictureBox.h"
#include "thumbs/Thumbnails.h"
#include "viewer/frmFullScreen.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTransform>

#include <cmath>

#include <lcms2.h>
#include <zlib.h>

using namespace vantile;
using namespace vantile::test;

namespace {

// What pngtopam -alphapam gives for the file (its samples as stored: no
// gamma, no profile), each sample rounded to 8 bits; null with the reason
// when it cannot be had.
QImage Pngtopam(const QString& path, QString* why)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pngtopam"));
    if (tool.isEmpty()) {
        *why = QStringLiteral("pngtopam (netpbm) is not installed");
        return QImage();
    }
    QProcess p;
    p.start(tool, {QStringLiteral("-alphapam"), path});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        *why = QStringLiteral("pngtopam failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
        return QImage();
    }
    const QByteArray out = p.readAllStandardOutput();
    const qsizetype end = out.indexOf("ENDHDR\n");
    if (!out.startsWith("P7\n") || end < 0) {
        *why = QStringLiteral("pngtopam gave no PAM");
        return QImage();
    }
    int width = 0, height = 0, depth = 0, maxval = 0;
    for (const QByteArray& line : out.left(end).split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() != 2)
            continue;
        const int v = words[1].toInt();
        if (words[0] == "WIDTH")
            width = v;
        else if (words[0] == "HEIGHT")
            height = v;
        else if (words[0] == "DEPTH")
            depth = v;
        else if (words[0] == "MAXVAL")
            maxval = v;
    }
    const int bytes = maxval > 255 ? 2 : 1;
    const auto* s = reinterpret_cast<const uchar*>(out.constData() + end + 7);
    if (width <= 0 || height <= 0 || (depth != 2 && depth != 4) || maxval <= 0 ||
        out.size() - end - 7 != qsizetype(width) * height * depth * bytes) {
        *why = QStringLiteral("pngtopam's PAM has an unexpected layout");
        return QImage();
    }
    QImage image(width, height, QImage::Format_ARGB32);
    auto sample = [&] {
        const int v = bytes == 2 ? s[0] << 8 | s[1] : s[0];
        s += bytes;
        return (v * 255 + maxval / 2) / maxval; // rounded, not truncated
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int r = sample();
            const int g = depth == 4 ? sample() : r;
            const int b = depth == 4 ? sample() : r;
            image.setPixel(x, y, qRgba(r, g, b, sample()));
        }
    return image;
}

// The first pixel where the two differ by more than `tolerance` in a
// channel; empty when none does.
QString Difference(const QImage& got, const QImage& want, int tolerance)
{
    if (got.size() != want.size())
        return QStringLiteral("size %1 x %2, expected %3 x %4")
            .arg(got.width()).arg(got.height()).arg(want.width()).arg(want.height());
    const QImage a = got.convertToFormat(QImage::Format_ARGB32), b = want.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > tolerance || std::abs(qAlpha(p) - qAlpha(q)) > tolerance)
                return QStringLiteral("pixel (%1, %2) is %3, expected %4")
                    .arg(x).arg(y).arg(p, 8, 16, QLatin1Char('0')).arg(q, 8, 16, QLatin1Char('0'));
        }
    return QString();
}

// An RGB profile of these primaries (D65) and a pure power curve.
QByteArray RgbProfile(const cmsCIExyYTRIPLE& primaries, double exponent)
{
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, exponent);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE h = cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(h, nullptr, &size);
    QByteArray bytes(qsizetype(size), '\0');
    cmsSaveProfileToMem(h, bytes.data(), &size);
    cmsCloseProfile(h);
    cmsFreeToneCurve(curve);
    return bytes;
}

const cmsCIExyYTRIPLE AdobeRgb{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
const cmsCIExyYTRIPLE Bt2020{{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};

// `image` converted from `profile` to sRGB by Little CMS, alpha kept.
QImage ToSrgb(const QImage& image, const QByteArray& profile)
{
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    cmsHPROFILE from = cmsOpenProfileFromMem(profile.constData(), cmsUInt32Number(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t =
        cmsCreateTransform(from, TYPE_BGRA_8, srgb, TYPE_BGRA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    for (int y = 0; y < out.height(); ++y)
        cmsDoTransform(t, out.scanLine(y), out.scanLine(y), cmsUInt32Number(out.width()));
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(from);
    return out;
}

// Linear samples encoded as sRGB by its own formula.
QImage LinearToSrgb(const QImage& image)
{
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    auto encode = [](int v) {
        const double l = v / 255.0;
        const double e = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
        return int(std::lround(e * 255));
    };
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = out.pixel(x, y);
            out.setPixel(x, y, qRgba(encode(qRed(p)), encode(qGreen(p)), encode(qBlue(p)), qAlpha(p)));
        }
    return out;
}

// The file with its IDAT's rows (at most `rowBytes` in all) inflated,
// changed by `edit` and deflated again into one IDAT chunk, its CRC valid.
QByteArray WithRows(const QByteArray& png, qsizetype rowBytes, const std::function<void(QByteArray&)>& edit)
{
    const qsizetype at = PngChunkAt(png, "IDAT");
    const auto* p = reinterpret_cast<const uchar*>(png.constData() + at);
    const qsizetype length = qsizetype(quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]);
    QByteArray rows(rowBytes, '\0');
    uLongf got = uLongf(rows.size());
    if (uncompress(reinterpret_cast<Bytef*>(rows.data()), &got, p + 8, uLong(length)) != Z_OK)
        return QByteArray();
    rows.truncate(qsizetype(got));
    edit(rows);
    QByteArray packed(qsizetype(compressBound(uLong(rows.size()))), '\0');
    uLongf packedBytes = uLongf(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedBytes, reinterpret_cast<const Bytef*>(rows.constData()),
             uLong(rows.size()));
    packed.truncate(qsizetype(packedBytes));
    QByteArray out = png;
    return out.replace(at, 12 + length, PngChunk("IDAT", packed));
}

QString Write(const Sandbox& box, const QString& name, const QByteArray& bytes) { return box.touch(name, bytes); }

} // namespace

class TstPng : public QObject {
    Q_OBJECT
private slots:
    void decodesAsPngtopam_data();
    void decodesAsPngtopam();
    void damagedShowWhatIsRecovered_data();
    void damagedShowWhatIsRecovered();
    void refusedWithTheCause_data();
    void refusedWithTheCause();
    void chosenByContent();
    void shownInTheViewerByAClick();
    void shownAsThumbnailAfterAltV();
};

void TstPng::decodesAsPngtopam_data()
{
    // The file; the orientation the decode turns it by; its colour: "" as
    // stored, "icc" through the embedded profile, "linear" a gAMA of 1.0,
    // "wide" BT.2020's primaries with a gAMA of 1/2.2.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QString>("colour");
    auto row = [](const char* name, const PngLayout& l, int orientation = 1, const QString& colour = QString()) {
        QTest::newRow(name) << MakePng(l, 23, 17) << orientation << colour;
    };
    row("RGB 8-bit", PngLayout(2, 8));
    row("RGBA 8-bit", PngLayout(6, 8));
    row("RGBA 16-bit, rounded", PngLayout(6, 16));
    row("RGB 16-bit, one colour transparent", PngLayout(2, 16, false, true));
    row("grey 1-bit", PngLayout(0, 1));
    row("grey 2-bit interlaced", PngLayout(0, 2, true));
    row("grey 4-bit, one value transparent", PngLayout(0, 4, false, true));
    row("grey 16-bit", PngLayout(0, 16));
    row("grey and alpha 8-bit", PngLayout(4, 8));
    row("grey and alpha 16-bit interlaced", PngLayout(4, 16, true));
    row("palette 1-bit", PngLayout(3, 1));
    row("palette 4-bit with tRNS", PngLayout(3, 4, false, true));
    row("palette 8-bit with tRNS, interlaced", PngLayout(3, 8, true, true));
    row("RGBA 8-bit interlaced", PngLayout(6, 8, true));
    row("RGBA 16-bit interlaced", PngLayout(6, 16, true));
    row("sRGB chunk and gAMA 1/2.2: as stored", PngLayout(2, 8).withGamma(45455).withSrgb());
    row("gAMA 1/2.2 alone: as stored", PngLayout(2, 8).withGamma(45455));
    row("eXIf: a quarter clockwise", PngLayout(6, 8).withOrientation(6), 6);
    row("eXIf: mirrored along the other diagonal, interlaced", PngLayout(2, 16, true).withOrientation(7), 7);
    row("iCCP profile", PngLayout(6, 8).withProfile(RgbProfile(AdobeRgb, 1.8)), 1, QStringLiteral("icc"));
    row("iCCP profile, 16-bit", PngLayout(2, 16).withProfile(RgbProfile(AdobeRgb, 1.8)), 1, QStringLiteral("icc"));
    row("gAMA 1.0", PngLayout(2, 8).withGamma(100000), 1, QStringLiteral("linear"));
    row("cHRM of BT.2020", PngLayout(6, 8).withGamma(45455).withWideChrm(), 1, QStringLiteral("wide"));
    // An animated PNG whose default picture is the IDAT one; its frames
    // (fcTL, fdAT) hold other pixels.
    {
        const QByteArray still = MakePng(PngLayout(6, 8), 23, 17);
        QByteArray actl("\0\0\0\2\0\0\0\0", 8);
        QByteArray fctl(26, '\0');
        fctl[3] = 0;
        fctl[7] = 23;
        fctl[11] = 17;
        QByteArray fctl2 = fctl;
        fctl2[3] = 1;
        QByteArray apng = WithChunkBeforeData(still, PngChunk("acTL", actl));
        apng = WithChunkBeforeData(apng, PngChunk("fcTL", fctl));
        const QByteArray other = MadePng(QuadrantImage(23, 17).convertToFormat(QImage::Format_ARGB32));
        const qsizetype idat = PngChunkAt(other, "IDAT");
        const auto* p = reinterpret_cast<const uchar*>(other.constData() + idat);
        const qsizetype length = qsizetype(quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]);
        apng = WithChunkAtEnd(apng, PngChunk("fcTL", fctl2));
        apng = WithChunkAtEnd(apng, PngChunk("fdAT", QByteArray("\0\0\0\2", 4) + other.mid(idat + 8, length)));
        QTest::newRow("animated: the default picture") << apng << 1 << QString();
    }
    // eXIf after the picture data is not read.
    QTest::newRow("eXIf after the data: upright")
        << WithChunkAtEnd(MakePng(PngLayout(2, 8), 23, 17),
                          PngChunk("eXIf", QByteArray("II\x2a\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26)))
        << 1 << QString();
}

void TstPng::decodesAsPngtopam()
{
    QFETCH(QByteArray, file);
    QFETCH(int, orientation);
    QFETCH(QString, colour);
    QVERIFY(!file.isEmpty());
    Sandbox box;
    const QString path = Write(box, QStringLiteral("made.png"), file);
    QString why;
    QImage want = Pngtopam(path, &why);
    if (want.isNull())
        QSKIP(qPrintable(why));
    // Colour converted: the reference conversion allows one level.
    int tolerance = 0;
    if (colour == QLatin1String("icc")) {
        want = ToSrgb(want, RgbProfile(AdobeRgb, 1.8)); // the profile the file embeds
        tolerance = 1;
    } else if (colour == QLatin1String("linear")) {
        want = LinearToSrgb(want);
        tolerance = 1;
    } else if (colour == QLatin1String("wide")) {
        want = ToSrgb(want, RgbProfile(Bt2020, 1 / 0.45455));
        tolerance = 1;
    }
    // 6: a quarter clockwise; 7: mirrored left to right, then a quarter clockwise.
    if (orientation == 6)
        want = want.transformed(QTransform().rotate(90));
    else if (orientation == 7)
        want = want.mirrored(true, false).transformed(QTransform().rotate(90));
    const pictures::PictureRead r = decoding::ReadPicture(decoding::Role::Viewer, path);
    QVERIFY2(!r.image.isNull(), qPrintable(r.problem));
    QCOMPARE(r.natural, want.size());
    const QString difference = Difference(r.image, want, tolerance);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    // The plan that the thumbnail budget asks for is the picture decoded.
    QCOMPARE(decoding::PlanPictureFile(decoding::Role::Thumbnails, path).size, want.size());
}

void TstPng::damagedShowWhatIsRecovered_data()
{
    // The intact file, the damaged one, and what must show: "whole" the
    // intact picture, "rows N" its first N rows and the rest transparent,
    // "part" each row either the intact one or transparent, the first
    // intact and the last transparent, "pixels" each pixel the intact one
    // or transparent, some of both.
    QTest::addColumn<QByteArray>("intact");
    QTest::addColumn<QByteArray>("damaged");
    QTest::addColumn<QString>("shows");
    const QByteArray plain = MakePng(PngLayout(6, 8), 40, 30);
    const QByteArray opaque = MakePng(PngLayout(2, 16), 40, 30);
    const QByteArray interlaced = MakePng(PngLayout(2, 8, true), 40, 30);
    auto idat = [](const QByteArray& png) { return PngChunkAt(png, "IDAT"); };
    auto idatEnd = [&](const QByteArray& png) { return PngChunkAt(png, "IEND"); };
    // Three quarters into the data: past the code tables of a 16-bit file.
    auto cut = [&](const QByteArray& png) { return png.left((idat(png) + 3 * idatEnd(png)) / 4); };
    {
        QByteArray crc = plain;
        const qsizetype end = idatEnd(plain) - 1; // the last byte of IDAT's CRC
        crc[end] = char(crc[end] ^ 0x5a);
        QTest::newRow("IDAT's CRC wrong: the data used") << plain << crc << "whole";
    }
    QTest::newRow("IEND missing") << plain << plain.left(idatEnd(plain)) << "whole";
    QTest::newRow("cut in the data") << plain << cut(plain) << "part";
    QTest::newRow("cut in the data, opaque 16-bit") << opaque << cut(opaque) << "part";
    QTest::newRow("cut in the data, interlaced") << interlaced << cut(interlaced) << "pixels";
    // Row 12's filter byte (each row is 1 + 40 * 4 bytes) is no filter.
    QTest::newRow("bad filter at row 12")
        << plain << WithRows(plain, qsizetype(30) * 161, [](QByteArray& rows) { rows[qsizetype(12) * 161] = char(9); }) << "rows 12";
}

void TstPng::damagedShowWhatIsRecovered()
{
    QFETCH(QByteArray, intact);
    QFETCH(QByteArray, damaged);
    QFETCH(QString, shows);
    Sandbox box;
    const QString whole = Write(box, QStringLiteral("intact.png"), intact);
    QString why;
    const QImage want = Pngtopam(whole, &why);
    if (want.isNull())
        QSKIP(qPrintable(why));
    const pictures::PictureRead r =
        decoding::ReadPicture(decoding::Role::Viewer, Write(box, QStringLiteral("damaged.png"), damaged));
    QVERIFY2(!r.image.isNull(), qPrintable(r.problem));
    QVERIFY(r.problem.isEmpty());
    const QImage got = r.image.convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(got.size(), want.size());
    if (shows == QLatin1String("whole")) {
        const QString difference = Difference(got, want, 0);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        return;
    }
    auto rowIs = [&](int y, bool intactRow) {
        for (int x = 0; x < got.width(); ++x)
            if (got.pixel(x, y) != (intactRow ? want.pixel(x, y) : 0u))
                return false;
        return true;
    };
    if (shows.startsWith(QLatin1String("rows "))) {
        const int rows = shows.mid(5).toInt();
        for (int y = 0; y < got.height(); ++y)
            QVERIFY2(rowIs(y, y < rows), qPrintable(QStringLiteral("row %1").arg(y)));
    } else if (shows == QLatin1String("part")) {
        QVERIFY(rowIs(0, true));
        QVERIFY(rowIs(got.height() - 1, false));
        bool ended = false;
        for (int y = 0; y < got.height(); ++y) {
            if (!ended && !rowIs(y, true))
                ended = true;
            QVERIFY2(!ended || rowIs(y, false), qPrintable(QStringLiteral("row %1 after the cut").arg(y)));
        }
    } else {
        int defined = 0, undefined = 0;
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x) {
                const QRgb p = got.pixel(x, y);
                QVERIFY2(p == want.pixel(x, y) || p == 0u, qPrintable(QStringLiteral("pixel (%1, %2)").arg(x).arg(y)));
                ++(p == want.pixel(x, y) ? defined : undefined);
            }
        QCOMPARE(got.pixel(0, 0), want.pixel(0, 0)); // the first pass
        QVERIFY(defined > 0 && undefined > 0);
    }
}

void TstPng::refusedWithTheCause_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");
    // A header and a little data, padded with an unknown chunk to `padding` bytes.
    auto claiming = [](quint32 width, quint32 height, int colourType, int depth, int padding = 0) {
        QByteArray ihdr;
        for (quint32 v : {width, height})
            ihdr.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
        ihdr.append(char(depth)).append(char(colourType)).append(3, '\0');
        return QByteArray("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("paDd", QByteArray(padding, 'p')) +
               PngChunk("IDAT", qCompress(QByteArray(64, '\0')).mid(4)) + PngChunk("IEND", {});
    };
    QTest::newRow("a claim beyond the limit") << claiming(70000, 70000, 6, 8)
                                              << QStringLiteral("画像が大きすぎます (70000 x 70000)。");
    QTest::newRow("a side beyond libpng's limit")
        << claiming(20000000, 1, 0, 1, 3000) << QStringLiteral("画像が大きすぎます (20000000 x 1)。");
    // Enough bytes for 64 megapixels of one bit, far too few for RGBA.
    QTest::newRow("64 megapixels of RGBA in 20 KB")
        << claiming(8000, 8000, 6, 8, 20000) << QStringLiteral("8000 x 8000 の画像には小さすぎるファイルです");
    const QByteArray plain = MakePng(PngLayout(2, 8), 20, 10);
    QTest::newRow("cut before the data") << plain.left(PngChunkAt(plain, "IDAT") + 6)
                                         << QStringLiteral("ファイルが途中で切れています");
    QTest::newRow("cut in the header") << plain.left(20) << QStringLiteral("ファイルが途中で切れています");
    QTest::newRow("the first row's filter broken")
        << WithRows(plain, qsizetype(10) * 61, [](QByteArray& rows) { rows[0] = char(7); })
        << QStringLiteral("画像のデータが壊れています (bad adaptive filter value)。");
    QByteArray badHeader = plain;
    badHeader[24] = char(3); // bit depth 3
    QTest::newRow("an impossible bit depth") << badHeader << QStringLiteral("画像のデータが壊れています (");
}

void TstPng::refusedWithTheCause()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    Sandbox box;
    const pictures::PictureRead r =
        decoding::ReadPicture(decoding::Role::Viewer, Write(box, QStringLiteral("bad.png"), file));
    QVERIFY(r.image.isNull());
    QVERIFY2(r.problem.contains(message), qPrintable(r.problem));
}

void TstPng::chosenByContent()
{
    Sandbox box;
    // A JPEG under a PNG's name decodes as JPEG, a PNG under a JPEG's as PNG.
    const pictures::PictureRead jpeg =
        decoding::ReadPicture(decoding::Role::Viewer, Write(box, QStringLiteral("photo.png"), MakeJpeg(QuadrantImage(32, 24))));
    QCOMPARE(jpeg.image.size(), QSize(32, 24));
    const QImage picture = QuadrantImage(32, 24);
    const pictures::PictureRead png =
        decoding::ReadPicture(decoding::Role::Viewer, Write(box, QStringLiteral("shot.jpg"), MadePng(picture)));
    QVERIFY(Difference(png.image, picture, 0).isEmpty());
    // Garbage under a PNG's name: the usual message.
    const pictures::PictureRead garbage =
        decoding::ReadPicture(decoding::Role::Viewer, Write(box, QStringLiteral("junk.png"), QByteArray(300, 'x')));
    QVERIFY(garbage.image.isNull());
    QCOMPARE(garbage.problem, QStringLiteral("画像の形式が不明か、対応していない形式です。"));
}

void TstPng::shownInTheViewerByAClick()
{
    // Its transparent left column shows the viewer's black.
    QImage picture = QuadrantImage(60, 40).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        picture.setPixel(0, y, qRgba(255, 255, 255, 0));
    Sandbox box;
    box.touch(QStringLiteral("shot.png"), MadePng(picture));
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, box.path()));
    QCOMPARE(m.File->listCount(), 1);
    ClickFileName(m, 0);
    frmFullScreen& viewer = Module::frmFullScreen();
    QVERIFY(viewer.isVisible());
    const QImage shown = viewer.Picture1->image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), QSize(60, 40));
    QCOMPARE(shown.pixelColor(0, 20), QColor(Qt::black));
    QCOMPARE(shown.pixel(5, 5), picture.pixel(5, 5) | 0xff000000u);
    QCOMPARE(shown.pixel(55, 35), picture.pixel(55, 35) | 0xff000000u);
    QTest::keyClick(viewer.Picture1, Qt::Key_Escape);
    VERIFY_WAIT(!viewer.isVisible());
}

void TstPng::shownAsThumbnailAfterAltV()
{
    // A 16-bit picture stored on its side, drawn upright.
    Sandbox box;
    box.touch(QStringLiteral("turned.png"), MakePng(PngLayout(2, 16).withOrientation(6), 120, 60));
    box.touch(QStringLiteral("quadrants.png"), MadePng(QuadrantImage(80, 80)));
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, box.path()));
    QCOMPARE(m.File->listCount(), 2);
    VERIFY_ACTIVE(&m);
    QTest::keyClick(&m, Qt::Key_V, Qt::AltModifier);
    VERIFY_WAIT(Module::intThumbCount == 2 && !m.cmdCancel->isEnabled());
    QVERIFY(m.Command1[0]->isVisible());
    // quadrants.png sorts first: its four colours in their places.
    const QImage first = m.ImageList1.ListImage(1).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(first.pixelColor(10, 10), Quadrant[0]);
    QCOMPARE(first.pixelColor(63, 10), Quadrant[1]);
    QCOMPARE(first.pixelColor(10, 63), Quadrant[2]);
    QCOMPARE(first.pixelColor(63, 63), Quadrant[3]);
    // turned.png: 60 x 120 upright, the long side down the square.
    const QImage second = m.ImageList1.ListImage(2).convertToFormat(QImage::Format_RGB32);
    const QRect r = ThumbnailRect(60, 120, 74);
    QCOMPARE(r.size(), QSize(37, 74));
    const QColor face = m.palette().color(QPalette::Button);
    QCOMPARE(second.pixelColor(r.left() - 2, 37), face);
    QVERIFY(second.pixelColor(r.center()) != face);
}

VANTILE_TEST_MAIN(TstPng)
#include "tst_png.moc"
