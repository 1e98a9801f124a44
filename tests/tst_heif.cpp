// HEIC and AVIF files, made here with libheif's own encoders, decoded
// through the real decoder worker and compared with what libheif's
// command-line decoder (heif-convert) makes of the same file; refused files
// with their cause; the file's own thumbnail for a thumbnail; one picture
// opened in the viewer by a click on its name and one on the thumbnail page
// after Alt+V.
#include "fixture/AppSession.h"
#include "fixture/BadFiles.h"
#include "fixture/Fixture.h"
#include "fixture/MadeHeif.h"
#include "fixture/ViewerFixture.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "decoding/DecoderClient.h"
#include "forms/PictureBox.h"
#include "thumbs/Thumbnails.h"
#include "viewer/frmFullScreen.h"

#include <QColorSpace>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTransform>

using namespace vantile;
using namespace vantile::test;

namespace {

// A picture whose every pixel differs from its neighbours, with alpha when asked.
QImage Varied(int w, int h, bool alpha)
{
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba((x * 19 + y * 3) & 255, (y * 37 + x) & 255, (x * y * 7) & 255,
                                       alpha ? (x * 23 + y * 11) & 255 : 255));
    return image;
}

// Samples of `bits` bits whose nearest 8-bit value is above their top 8
// bits (all low bits set, for small values): a cut would show one step darker.
QImage Deep(int w, int h, int bits)
{
    QImage image(w, h, QImage::Format_RGBA64);
    const int low = 1 << (bits - 8);
    const auto sample = [&](int k) { return quint16((((k & 63) * low + low - 1)) << (16 - bits)); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<QRgba64*>(image.scanLine(y))[x] =
                QRgba64::fromRgba64(sample(x + y), sample(2 * x + 1), sample(y * 5 + 7), 0xffff);
    return image;
}

// The nearest 8-bit values of Deep's samples.
QImage DeepRounded(const QImage& deep, int bits)
{
    QImage image(deep.size(), QImage::Format_RGB32);
    const quint32 max = (1u << bits) - 1;
    const auto eight = [&](quint16 v16) { return int((quint32(v16 >> (16 - bits)) * 255 + max / 2) / max); };
    for (int y = 0; y < deep.height(); ++y)
        for (int x = 0; x < deep.width(); ++x) {
            const QRgba64 p = reinterpret_cast<const QRgba64*>(deep.constScanLine(y))[x];
            image.setPixel(x, y, qRgb(eight(p.red()), eight(p.green()), eight(p.blue())));
        }
    return image;
}

QString Tool() { return QStandardPaths::findExecutable(QStringLiteral("heif-convert")); }

// heif-convert's PNG of `file`: 16-bit samples rounded to 8 bits, an
// embedded profile (or `assumed`, for colour the tool leaves as stored)
// converted to sRGB by Qt.
QImage ToolDecode(const QString& file, const QColorSpace& assumed)
{
    const QString png = file + QStringLiteral(".tool.png");
    QProcess p;
    p.start(Tool(), {QStringLiteral("--quiet"), file, png});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QImage();
    QImage image(png);
    if (image.isNull())
        return image;
    if (image.depth() == 64) {
        const QImage wide = image.convertToFormat(QImage::Format_RGBA64);
        QImage eight(wide.size(), QImage::Format_ARGB32);
        const auto round = [](quint16 v) { return int((quint32(v) * 255 + 32767) / 65535); };
        for (int y = 0; y < wide.height(); ++y)
            for (int x = 0; x < wide.width(); ++x) {
                const QRgba64 c = reinterpret_cast<const QRgba64*>(wide.constScanLine(y))[x];
                eight.setPixel(x, y, qRgba(round(c.red()), round(c.green()), round(c.blue()), round(c.alpha())));
            }
        eight.setColorSpace(image.colorSpace());
        image = eight;
    }
    if (!image.colorSpace().isValid() && assumed.isValid())
        image.setColorSpace(assumed);
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The largest difference of any channel between two pictures of one size
// (alpha included; colour only where a pixel is not wholly transparent).
int MaxDifference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            worst = std::max(worst, std::abs(qAlpha(p) - qAlpha(q)));
            if (qAlpha(p) == 0 && qAlpha(q) == 0)
                continue;
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

// An Exif block ("Exif\0\0", little-endian TIFF) holding only an orientation.
QByteArray ExifWithOrientation(int orientation)
{
    QByteArray b("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
    b.append(char(orientation)).append(QByteArray(7, '\0'));
    return b;
}

// The bytes with every `ispe` box (libheif may write more than one for an
// item) claiming `w` x `h`.
QByteArray ClaimingSize(QByteArray bytes, quint32 w, quint32 h)
{
    for (qsizetype at = bytes.indexOf("ispe"); at >= 0; at = bytes.indexOf("ispe", at + 4))
        for (int i = 0; i < 4; ++i) {
            bytes[at + 8 + i] = char(w >> (24 - 8 * i));
            bytes[at + 12 + i] = char(h >> (24 - 8 * i));
        }
    return bytes;
}

} // namespace

class TstHeif : public QObject {
    Q_OBJECT
private slots:
    void decodesAsTheToolDoes_data();
    void decodesAsTheToolDoes();
    void refusedWithTheCause_data();
    void refusedWithTheCause();
    void thumbnailTakesTheFilesOwnWhenItCovers_data();
    void thumbnailTakesTheFilesOwnWhenItCovers();
    void shownInViewerAndOnThumbnailPage();
};

void TstHeif::decodesAsTheToolDoes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QImage>("expected");      // exactly these pixels; null: the tool's alone
    QTest::addColumn<QColorSpace>("assumed");  // the colour of the tool's output where it writes none
    QTest::addColumn<int>("tolerance");        // against the tool's output

    const QImage opaque = Varied(19, 11, false), alpha = Varied(17, 9, true);
    for (const bool avif : {false, true}) {
        const QString ext = avif ? QStringLiteral("avif") : QStringLiteral("heic");
        const QByteArray tag = ext.toLatin1();
        QTest::newRow(tag + " opaque") << "a." + ext << MadeHeif(opaque, avif) << opaque << QColorSpace() << 0;
        QTest::newRow(tag + " alpha") << "a." + ext << MadeHeif(alpha, avif) << alpha << QColorSpace() << 0;

        // Deep samples rounded to 8 bits (the tool writes 16, scaled its own
        // way: one step). Debian's aom writes no 10-bit AVIF: 12 bits there.
        HeifMaking deep;
        deep.avif = avif;
        deep.bits = avif ? 12 : 10;
        const QImage wide = Deep(13, 7, deep.bits);
        QTest::newRow(tag + " deep") << "a." + ext << MadeHeifWith(QImage(13, 7, QImage::Format_RGB32), deep, wide)
                                     << DeepRounded(wide, deep.bits) << QColorSpace() << 1;

        // Turned a quarter clockwise by irot, mirrored by imir: applied once,
        // and an Exif orientation beside them changes nothing.
        HeifMaking turned;
        turned.avif = avif;
        turned.orientation = 6;
        turned.exif = ExifWithOrientation(8);
        QTest::newRow(tag + " irot with Exif") << "a." + ext << MadeHeifWith(opaque, turned)
                                               << opaque.transformed(QTransform().rotate(90)) << QColorSpace() << 0;
        HeifMaking mirrored;
        mirrored.avif = avif;
        mirrored.orientation = 4;
        QTest::newRow(tag + " imir") << "a." + ext << MadeHeifWith(alpha, mirrored) << alpha.mirrored(false, true)
                                     << QColorSpace() << 0;

        // Colour: an Adobe RGB profile; Display P3 primaries in nclx.
        HeifMaking icc;
        icc.avif = avif;
        icc.icc = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
        QTest::newRow(tag + " ICC") << "a." + ext << MadeHeifWith(opaque, icc) << QImage() << QColorSpace() << 2;
        HeifMaking p3;
        p3.avif = avif;
        p3.primaries = 12;
        QTest::newRow(tag + " nclx P3") << "a." + ext << MadeHeifWith(opaque, p3) << QImage()
                                        << QColorSpace(QColorSpace::Primaries::DciP3D65,
                                                       QColorSpace::TransferFunction::SRgb)
                                        << 2;
    }
    // Lossy, as cameras write it (4:2:0): the tool's pixels, exactly.
    HeifMaking lossy;
    lossy.lossless = false;
    QTest::newRow("heic lossy") << "a.heic" << MadeHeifWith(QuadrantImage(64, 48), lossy) << QImage()
                                << QColorSpace() << 0;
    // Noise: a file above the size that a worker decodes pinned to one CPU,
    // so that dav1d decodes on threads of its own (which it names).
    QImage noise(480, 360, QImage::Format_RGB32);
    QRandomGenerator random(20);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random.generate() | 0xff000000u);
    const QByteArray threaded = MadeHeif(noise, true);
    QVERIFY(threaded.size() > qsizetype(256) * 1024);
    QTest::newRow("avif on dav1d's threads") << "a.avif" << threaded << noise << QColorSpace() << 0;
    // The contents choose the decoder, not the name.
    QTest::newRow("heic under a .jpg name") << "a.jpg" << MadeHeif(opaque, false) << opaque << QColorSpace() << 0;
}

void TstHeif::decodesAsTheToolDoes()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QImage, expected);
    QFETCH(QColorSpace, assumed);
    QFETCH(int, tolerance);
    QVERIFY(!bytes.isEmpty());
    Sandbox box;
    const QString path = box.touch(name, bytes);
    const pictures::PictureRead read = decoding::ReadPicture(decoding::Role::Viewer, path);
    QVERIFY2(!read.image.isNull(), qPrintable(read.problem));
    QCOMPARE(read.natural, read.image.size());
    if (!expected.isNull()) {
        QCOMPARE(read.image.size(), expected.size());
        QCOMPARE(MaxDifference(read.image, expected), 0);
    }
    if (Tool().isEmpty())
        QSKIP("heif-convert (Debian's libheif-examples) is not installed");
    const QImage tool = ToolDecode(box.touch(name + QStringLiteral(".heif"), bytes), assumed);
    QVERIFY(!tool.isNull());
    QCOMPARE(read.image.size(), tool.size());
    QCOMPARE_LE(MaxDifference(read.image, tool), tolerance);
}

void TstHeif::refusedWithTheCause_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("toolFails"); // heif-convert refuses it too (a size claim is ours to judge)

    const QByteArray heic = MadeHeif(Varied(40, 30, false), false);
    const QByteArray avif = MadeHeif(Varied(40, 30, true), true);
    QTest::newRow("heic cut in its header") << "a.heic" << heic.left(heic.indexOf("mdat") / 2)
                                            << "ファイルが途中で切れています" << true;
    QTest::newRow("avif cut in its data") << "a.avif" << avif.left(avif.size() - avif.size() / 4)
                                          << "ファイルが途中で切れています" << true;
    // The primary item named is not in the file.
    QByteArray damaged = heic;
    const qsizetype pitm = damaged.indexOf("pitm");
    damaged[pitm + 8] = char(0x7f);
    QTest::newRow("heic damaged: no such primary") << "a.heic" << damaged << "画像のデータが壊れています" << true;
    // The data's place beyond the end of the file.
    QByteArray beyond = avif;
    const qsizetype mdat = beyond.indexOf("mdat");
    beyond.truncate(mdat + 4 + 2);
    QTest::newRow("avif cut at its data") << "a.avif" << beyond << "ファイルが途中で切れています" << true;
    QTest::newRow("claim beyond the limit") << "a.heic" << ClaimingSize(heic, 20000, 20000)
                                            << "画像が大きすぎます (20000 x 20000)" << false;
    QTest::newRow("claim beyond libheif's side") << "a.avif" << ClaimingSize(avif, 40000, 16)
                                                 << "画像が大きすぎます (libheif:" << true;
    QTest::newRow("garbage under .avif") << "a.avif" << QByteArray("\0\0\0\x18" "ftypavif junk and more", 26)
                                         << "画像のデータが壊れています" << true;
    QTest::newRow("mp4 video") << "a.heic" << QByteArray("\0\0\0\x18" "ftypisom\0\0\0\0isomiso2", 24)
                               << "画像の形式が不明か、対応していない形式です" << true;
}

void TstHeif::refusedWithTheCause()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QFETCH(bool, toolFails);
    QVERIFY(!bytes.isEmpty());
    Sandbox box;
    const QString path = box.touch(name, bytes);
    const pictures::PictureRead read = decoding::ReadPicture(decoding::Role::Viewer, path);
    QVERIFY2(read.image.isNull(), qPrintable(QStringLiteral("a picture of %1 x %2").arg(read.image.width()).arg(read.image.height())));
    QVERIFY2(read.problem.contains(message), qPrintable(read.problem));
    // Not the worker's end: its own reason.
    QVERIFY(read.problem != decoding::DecoderEndedProblem());
    if (Tool().isEmpty() || !toolFails)
        return;
    QProcess p;
    p.start(Tool(), {QStringLiteral("--quiet"), path, path + QStringLiteral(".png")});
    QVERIFY(p.waitForFinished(30000));
    QVERIFY2(p.exitCode() != 0, "heif-convert made a picture of it");
}

void TstHeif::thumbnailTakesTheFilesOwnWhenItCovers_data()
{
    QTest::addColumn<bool>("avif");
    QTest::addColumn<QSize>("thumbnail"); // the file's own, of a plain colour
    QTest::addColumn<int>("side");        // the square asked for
    QTest::addColumn<bool>("ownUsed");
    QTest::addColumn<QSize>("decoded");
    QTest::newRow("heic, own covers") << false << QSize(64, 32) << 40 << true << QSize(64, 32);
    QTest::newRow("avif, own covers") << true << QSize(64, 32) << 64 << true << QSize(64, 32);
    QTest::newRow("own too small: scaled decode") << false << QSize(64, 32) << 100 << false << QSize(100, 50);
    QTest::newRow("own of another shape") << true << QSize(64, 64) << 40 << false << QSize(40, 20);
}

void TstHeif::thumbnailTakesTheFilesOwnWhenItCovers()
{
    QFETCH(bool, avif);
    QFETCH(QSize, thumbnail);
    QFETCH(int, side);
    QFETCH(bool, ownUsed);
    QFETCH(QSize, decoded);
    QImage own(thumbnail, QImage::Format_RGB32);
    own.fill(QColor(20, 200, 40));
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 90));
    HeifMaking making;
    making.avif = avif;
    making.thumbnail = own;
    Sandbox box;
    const QString path = box.touch(QStringLiteral("t.heic"), MadeHeifWith(picture, making));
    const pictures::PictureRead read = decoding::ReadPictureFitting(decoding::Role::Thumbnails, path, side, side);
    QVERIFY2(!read.image.isNull(), qPrintable(read.problem));
    QCOMPARE(read.natural, QSize(200, 100));
    QCOMPARE(read.image.size(), decoded);
    const QColor centre = read.image.pixelColor(decoded.width() / 2, decoded.height() / 2);
    QVERIFY2(NearColour(centre, ownUsed ? own.pixelColor(0, 0) : picture.pixelColor(0, 0)),
             qPrintable(centre.name()));
    // The viewer's whole decode is the picture itself.
    const pictures::PictureRead whole = decoding::ReadPicture(decoding::Role::Viewer, path);
    QCOMPARE(whole.image.size(), QSize(200, 100));
    QVERIFY(NearColour(whole.image.pixelColor(100, 50), picture.pixelColor(0, 0)));
}

void TstHeif::shownInViewerAndOnThumbnailPage()
{
    Sandbox box;
    HeifMaking turned;
    turned.orientation = 6;
    box.touch(QStringLiteral("a_phone.heic"), MadeHeifWith(QuadrantImage(120, 60), turned));
    box.touch(QStringLiteral("b_web.avif"), MadeHeif(QuadrantImage(90, 60), true));
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    ShowFolder(m, box.path());
    QCOMPARE(m.File->listCount(), 2);
    // Alt+V: both on the thumbnail page, the HEIC upright.
    QTest::keyClick(&m, Qt::Key_V, Qt::AltModifier);
    VERIFY_WAIT(m.ImageList1.Count() == 2 && !m.cmdCancel->isEnabled());
    const QImage phone = m.ImageList1.ListImage(1);
    const QRect r = ThumbnailRect(60, 120, 74);
    QVERIFY(NearColour(phone.pixelColor(r.left() + 4, r.top() + 4), Quadrant[2]));
    QVERIFY(NearColour(phone.pixelColor(r.right() - 4, r.top() + 4), Quadrant[0]));
    const QImage web = m.ImageList1.ListImage(2);
    const QRect w = ThumbnailRect(90, 60, 74);
    QVERIFY(NearColour(web.pixelColor(w.left() + 4, w.top() + 4), Quadrant[0]));
    QVERIFY(NearColour(web.pixelColor(w.right() - 4, w.bottom() - 4), Quadrant[3]));
    // A click on the name: the viewer shows the HEIC upright at its natural size.
    ClickFileName(m, 0);
    frmFullScreen& viewer = Module::frmFullScreen();
    VERIFY_WAIT(viewer.isVisible());
    QCOMPARE(viewer.Picture1->picture().size(), QSize(60, 120));
    QVERIFY(NearColour(viewer.Picture1->picture().pixelColor(4, 4), Quadrant[2]));
    QVERIFY(NearColour(viewer.Picture1->picture().pixelColor(55, 115), Quadrant[1]));
}

VANTILE_TEST_MAIN(TstHeif)
#include "tst_heif.moc"
