// WebP pictures: decoded by the worker and compared with what libwebp's own
// command-line decoder (dwebp) gives for the same file; files cut short,
// damaged or claiming too much; the scaled decode of thumbnails; shown in the
// viewer and on the thumbnail page by the user's input.
#include "fixture/AppSession.h"
#include "fixture/Fixture.h"
#include "fixture/MadeWebp.h"
#include "fixture/ViewerFixture.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "decoding/DecoderClient.h"
#include "forms/PictureBox.h"
#include "thumbs/Thumbnails.h"
#include "viewer/frmFullScreen.h"

#include <QColorSpace>
#include <QProcess>
#include <QStandardPaths>
#include <QTransform>
#include <QtEndian>

using namespace vantile;
using namespace vantile::test;

namespace {

// A picture whose every pixel differs from its neighbours, opaque or with
// alpha running across it (fully transparent in the first column).
QImage Pattern(int width, int height, bool alpha)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int a = alpha ? x * 255 / std::max(1, width - 1) : 255;
            image.setPixel(x, y, qRgba((x * 7 + y * 3) & 255, (y * 11) & 255, (x * y + 40) & 255, a));
        }
    return image;
}

// Smooth colours, on which a lossy encoder stays close to the picture.
QImage Smooth(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 128));
    return image;
}

// What dwebp makes of the file (as PNG), run with `args` before the output;
// a null image with `why` set when the tool fails.
QImage Dwebp(const QString& file, const QStringList& args, QString& why)
{
    const QString out = file + QStringLiteral(".dwebp.png");
    QProcess p;
    p.start(QStringLiteral("dwebp"), QStringList{file, QStringLiteral("-nodither"), QStringLiteral("-quiet")} + args +
                                         QStringList{QStringLiteral("-o"), out});
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        why = QStringLiteral("dwebp failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
        return QImage();
    }
    QImage image(out);
    if (image.isNull())
        why = QStringLiteral("dwebp's output does not read");
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The largest difference of any channel between the two pictures, alpha
// included (the colour of fully transparent pixels not counted); -1 when
// their sizes differ.
int MaxDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    int most = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            most = std::max(most, std::abs(qAlpha(p) - qAlpha(q)));
            if (qAlpha(p) == 0 && qAlpha(q) == 0)
                continue;
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    return most;
}

// The picture turned upright by an EXIF orientation, by Qt's own transforms.
QImage Upright(const QImage& stored, int orientation)
{
    switch (orientation) {
    case 2:
        return stored.mirrored(true, false);
    case 3:
        return stored.transformed(QTransform().rotate(180));
    case 6:
        return stored.transformed(QTransform().rotate(90));
    case 8:
        return stored.transformed(QTransform().rotate(270));
    default:
        return stored;
    }
}

void Le32(QByteArray& b, quint32 v)
{
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}

// A RIFF file of these chunks.
QByteArray Riff(const QByteArray& chunks)
{
    QByteArray b("RIFF");
    Le32(b, quint32(chunks.size() + 4));
    return b + "WEBP" + chunks;
}

// An animation's extended header claiming a canvas of width x height, and
// nothing after it.
QByteArray AnimationClaiming(quint32 width, quint32 height)
{
    QByteArray vp8x("VP8X");
    Le32(vp8x, 10);
    vp8x += char(0x02); // animation
    vp8x += QByteArray(3, '\0');
    const quint32 w = width - 1, h = height - 1;
    vp8x += char(w & 255);
    vp8x += char((w >> 8) & 255);
    vp8x += char((w >> 16) & 255);
    vp8x += char(h & 255);
    vp8x += char((h >> 8) & 255);
    vp8x += char((h >> 16) & 255);
    return Riff(vp8x);
}

// A lossless bitstream header claiming width x height, then a few bytes.
QByteArray LosslessClaiming(quint32 width, quint32 height)
{
    QByteArray vp8l("VP8L");
    Le32(vp8l, 13);
    vp8l += char(0x2f);
    Le32(vp8l, (width - 1) | (height - 1) << 14);
    vp8l += QByteArray(8, '\0');
    vp8l += '\0'; // padding to an even size
    return Riff(vp8l);
}

bool HaveDwebp() { return !QStandardPaths::findExecutable(QStringLiteral("dwebp")).isEmpty(); }

} // namespace

class TstWebp : public QObject {
    Q_OBJECT
private slots:
    void decodesAsDwebp_data();
    void decodesAsDwebp();
    void firstFrameOfAnimation();
    void firstFrameAtItsPlaceOnTheCanvas();
    void cutShortKeepsTheRowsItHolds_data();
    void cutShortKeepsTheRowsItHolds();
    void refusedWithTheCause_data();
    void refusedWithTheCause();
    void contentChoosesTheDecoder();
    void thumbnailDecodeIsScaledByTheLibrary_data();
    void thumbnailDecodeIsScaledByTheLibrary();
    void shownInViewerAndThumbnail();
};

void TstWebp::decodesAsDwebp_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("orientation"); // applied to dwebp's output, which ignores it
    QTest::addColumn<bool>("adobeRgb");   // dwebp's output then converted to sRGB by Qt
    QTest::addColumn<int>("tolerance");
    const QImage opaque = Pattern(37, 23, false), alpha = Pattern(37, 23, true);
    QTest::newRow("lossless opaque") << MadeWebp(opaque) << 1 << false << 0;
    QTest::newRow("lossless alpha") << MadeWebp(alpha) << 1 << false << 0;
    // libwebp's decoder gives the same samples as dwebp; only the encoder was lossy.
    QTest::newRow("lossy opaque") << MadeLossyWebp(Smooth(64, 48)) << 1 << false << 0;
    QTest::newRow("lossy alpha") << MadeLossyWebp(alpha, 80) << 1 << false << 0;
    QTest::newRow("orientation 6") << WithWebpChunks(MadeWebp(opaque), ExifTiffBlock(6), {}) << 6 << false << 0;
    QTest::newRow("orientation 3, lossy") << WithWebpChunks(MadeLossyWebp(Smooth(40, 30)), ExifTiffBlock(3), {}) << 3
                                          << false << 0;
    QTest::newRow("orientation 2, alpha") << WithWebpChunks(MadeWebp(alpha), ExifTiffBlock(2), {}) << 2 << false << 0;
    QTest::newRow("invalid orientation 9") << WithWebpChunks(MadeWebp(opaque), ExifTiffBlock(9), {}) << 1 << false << 0;
    // Little CMS against Qt's own conversion: a level or two apart.
    QTest::newRow("ICC Adobe RGB") << WithWebpChunks(MadeWebp(Smooth(40, 30)), {},
                                                     QColorSpace(QColorSpace::AdobeRgb).iccProfile())
                                   << 1 << true << 2;
    QTest::newRow("ICC and orientation 8")
        << WithWebpChunks(MadeWebp(Smooth(40, 30)), ExifTiffBlock(8), QColorSpace(QColorSpace::AdobeRgb).iccProfile())
        << 8 << true << 2;
}

void TstWebp::decodesAsDwebp()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, orientation);
    QFETCH(bool, adobeRgb);
    QFETCH(int, tolerance);
    QVERIFY(!bytes.isEmpty());
    if (!HaveDwebp())
        QSKIP("dwebp is not installed (Debian package webp)");
    Sandbox box;
    const QString path = box.touch(QStringLiteral("p.webp"), bytes);
    QString why;
    QImage expected = Dwebp(path, {}, why);
    QVERIFY2(!expected.isNull(), qPrintable(why));
    if (adobeRgb) {
        expected.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
        expected.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    }
    expected = Upright(expected, orientation);
    const pictures::PictureRead read = decoding::ReadPicture(decoding::Role::Viewer, path);
    QVERIFY2(!read.image.isNull(), qPrintable(read.problem));
    QCOMPARE(read.natural, expected.size());
    const int diff = MaxDifference(read.image, expected);
    QVERIFY2(diff >= 0 && diff <= tolerance, qPrintable(QStringLiteral("differs by %1").arg(diff)));
    if (adobeRgb) // the profile was applied: the stored samples are not what is shown
        QVERIFY(MaxDifference(read.image, Upright(Dwebp(path, {}, why), orientation)) > 8);
}

void TstWebp::firstFrameOfAnimation()
{
    if (QStandardPaths::findExecutable(QStringLiteral("webpmux")).isEmpty() || !HaveDwebp())
        QSKIP("webpmux or dwebp is not installed (Debian package webp)");
    // The second frame changes only a corner, so the encoder stores it as a
    // smaller frame; the first frame is the whole canvas.
    QImage second = Pattern(30, 20, true);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            second.setPixel(x, y, qRgb(255, 255, 255));
    const QByteArray bytes = MadeAnimatedWebp({Pattern(30, 20, true), second});
    QVERIFY(!bytes.isEmpty());
    Sandbox box;
    const QString path = box.touch(QStringLiteral("anim.webp"), bytes);
    // webpmux takes the first frame out as a still file of its own.
    const QString frame = box.file(QStringLiteral("frame1.webp"));
    QCOMPARE(QProcess::execute(QStringLiteral("webpmux"),
                               {QStringLiteral("-get"), QStringLiteral("frame"), QStringLiteral("1"), path,
                                QStringLiteral("-o"), frame}),
             0);
    QString why;
    const QImage expected = Dwebp(frame, {}, why);
    QVERIFY2(!expected.isNull(), qPrintable(why));
    QCOMPARE(expected.size(), QSize(30, 20));
    const pictures::PictureRead read = decoding::ReadPicture(decoding::Role::Viewer, path);
    QVERIFY2(!read.image.isNull(), qPrintable(read.problem));
    QCOMPARE(MaxDifference(read.image, expected), 0);
    // An animation is decoded whole for a thumbnail too.
    const pictures::PictureRead thumb = decoding::ReadPictureFitting(decoding::Role::Thumbnails, path, 8, 8);
    QCOMPARE(thumb.image.size(), QSize(30, 20));
}

void TstWebp::firstFrameAtItsPlaceOnTheCanvas()
{
    if (QStandardPaths::findExecutable(QStringLiteral("webpmux")).isEmpty() || !HaveDwebp())
        QSKIP("webpmux or dwebp is not installed (Debian package webp)");
    Sandbox box;
    const QString still = box.touch(QStringLiteral("frame.webp"), MadeWebp(Pattern(30, 20, false)));
    // The first frame at (10, 6), the second at the origin: a canvas of 40 x 26.
    const QString path = box.file(QStringLiteral("placed.webp"));
    QProcess mux;
    mux.start(QStringLiteral("webpmux"), {QStringLiteral("-frame"), still, QStringLiteral("+100+10+6"),
                                          QStringLiteral("-frame"), still, QStringLiteral("+100+0+0"),
                                          QStringLiteral("-loop"), QStringLiteral("0"), QStringLiteral("-o"), path});
    QVERIFY(mux.waitForFinished(10000) && mux.exitCode() == 0);
    QString why;
    const QImage frame = Dwebp(still, {}, why);
    QVERIFY2(!frame.isNull(), qPrintable(why));
    QImage expected(40, 26, QImage::Format_ARGB32);
    expected.fill(Qt::transparent);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            expected.setPixel(x + 10, y + 6, frame.pixel(x, y));
    const pictures::PictureRead read = decoding::ReadPicture(decoding::Role::Viewer, path);
    QVERIFY2(!read.image.isNull(), qPrintable(read.problem));
    QCOMPARE(MaxDifference(read.image, expected), 0);
}

void TstWebp::cutShortKeepsTheRowsItHolds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("lossless, opaque") << MadeWebp(Pattern(40, 60, false));
    QTest::newRow("lossy, opaque") << MadeLossyWebp(Pattern(40, 64, false), 95);
    QTest::newRow("lossy with alpha") << MadeLossyWebp(Pattern(40, 64, true), 95);
}

void TstWebp::cutShortKeepsTheRowsItHolds()
{
    QFETCH(QByteArray, bytes);
    if (!HaveDwebp())
        QSKIP("dwebp is not installed (Debian package webp)");
    Sandbox box;
    QString why;
    const QImage whole = Dwebp(box.touch(QStringLiteral("whole.webp"), bytes), {}, why);
    QVERIFY2(!whole.isNull(), qPrintable(why));
    const QString path = box.touch(QStringLiteral("cut.webp"), bytes.left(bytes.size() * 6 / 10));
    const pictures::PictureRead read = decoding::ReadPicture(decoding::Role::Viewer, path);
    QVERIFY2(!read.image.isNull(), qPrintable(read.problem));
    QCOMPARE(read.image.size(), whole.size());
    const QImage got = read.image.convertToFormat(QImage::Format_ARGB32);
    // The first row that is not the whole file's: from there on every pixel
    // is transparent.
    int rows = 0;
    while (rows < got.height() && MaxDifference(got.copy(0, rows, got.width(), 1), whole.copy(0, rows, got.width(), 1)) == 0)
        ++rows;
    QVERIFY2(rows > 0 && rows < got.height(), qPrintable(QStringLiteral("%1 rows decoded").arg(rows)));
    for (int y = rows; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x)
            QVERIFY2(qAlpha(got.pixel(x, y)) == 0, qPrintable(QStringLiteral("pixel %1, %2").arg(x).arg(y)));
}

void TstWebp::refusedWithTheCause_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("problem"); // a part of the reason
    const QByteArray valid = MadeWebp(Pattern(30, 20, false));
    QTest::newRow("cut in the header") << valid.left(20) << int(pictures::DecodeFailure::Damaged)
                                       << pictures::CutShortCause();
    QTest::newRow("cut after the header, before any row")
        << valid.left(30) << int(pictures::DecodeFailure::Damaged) << QStringLiteral("画像のデータが壊れています");
    QByteArray garbage = valid;
    for (qsizetype i = 25; i < garbage.size(); ++i)
        garbage[i] = char(0xff);
    QTest::newRow("damaged bitstream") << garbage << int(pictures::DecodeFailure::Damaged)
                                       << QStringLiteral("画像のデータが壊れています");
    QTest::newRow("animation canvas beyond the limit")
        << AnimationClaiming(60000, 60000) << int(pictures::DecodeFailure::TooLarge)
        << QStringLiteral("画像が大きすぎます (60000 x 60000)。");
    QTest::newRow("tiny file claiming 16383 x 16383")
        << LosslessClaiming(16383, 16383) << int(pictures::DecodeFailure::Damaged)
        << QStringLiteral("16383 x 16383 の画像には小さすぎるファイルです");
    QTest::newRow("RIFF of another kind") << QByteArray("RIFF\x10\0\0\0WAVEfmt \0\0\0\0", 20)
                                          << int(pictures::DecodeFailure::Unsupported)
                                          << QStringLiteral("画像の形式が不明か、対応していない形式です");
}

void TstWebp::refusedWithTheCause()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, failure);
    QFETCH(QString, problem);
    Sandbox box;
    const pictures::PictureRead read =
        decoding::ReadPicture(decoding::Role::Viewer, box.touch(QStringLiteral("bad.webp"), bytes));
    QVERIFY(read.image.isNull());
    QCOMPARE(int(read.failure), failure);
    QVERIFY2(read.problem.contains(problem), qPrintable(read.problem));
}

void TstWebp::contentChoosesTheDecoder()
{
    Sandbox box;
    const QImage picture = Pattern(12, 9, true);
    // A WebP under a PNG's name decodes as WebP; a PNG under a WebP's name as PNG.
    const pictures::PictureRead webp =
        decoding::ReadPicture(decoding::Role::Viewer, box.touch(QStringLiteral("a.png"), MadeWebp(picture)));
    QVERIFY2(!webp.image.isNull(), qPrintable(webp.problem));
    QCOMPARE(MaxDifference(webp.image, picture), 0);
    const QString png = box.picture(QStringLiteral("b.png"), 7, 5, Qt::blue);
    QVERIFY(QFile::rename(png, box.file(QStringLiteral("b.webp"))));
    const pictures::PictureRead read = decoding::ReadPicture(decoding::Role::Viewer, box.file(QStringLiteral("b.webp")));
    QVERIFY2(!read.image.isNull(), qPrintable(read.problem));
    QCOMPARE(read.image.size(), QSize(7, 5));
}

void TstWebp::thumbnailDecodeIsScaledByTheLibrary_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("scaled"); // as stored
    const QImage wide = Smooth(400, 200);
    // Covering the thumbnail's 74 x 37 and the cache's 128 x 64 (ReadPictureFitting's two sides).
    QTest::newRow("lossless") << MadeWebp(wide) << 1 << QSize(128, 64);
    QTest::newRow("lossy") << MadeLossyWebp(wide) << 1 << QSize(128, 64);
    // Upright 200 x 400: the thumbnail 37 x 74, the cache's 64 x 128, as stored 128 x 64.
    QTest::newRow("turned a quarter") << WithWebpChunks(MadeWebp(wide), ExifTiffBlock(6), {}) << 6 << QSize(128, 64);
}

void TstWebp::thumbnailDecodeIsScaledByTheLibrary()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, orientation);
    QFETCH(QSize, scaled);
    if (!HaveDwebp())
        QSKIP("dwebp is not installed (Debian package webp)");
    Sandbox box;
    const QString path = box.touch(QStringLiteral("t.webp"), bytes);
    const pictures::PictureRead read = decoding::ReadPictureFitting(decoding::Role::Thumbnails, path, 74, 128);
    QVERIFY2(!read.image.isNull(), qPrintable(read.problem));
    QCOMPARE(read.natural, orientation == 6 ? QSize(200, 400) : QSize(400, 200));
    QString why;
    const QImage expected =
        Dwebp(path, {QStringLiteral("-resize"), QString::number(scaled.width()), QString::number(scaled.height())}, why);
    QVERIFY2(!expected.isNull(), qPrintable(why));
    QCOMPARE(MaxDifference(read.image, Upright(expected, orientation)), 0);
}

void TstWebp::shownInViewerAndThumbnail()
{
    // Two halves, red over blue, in a lossless file.
    QImage picture(60, 40, QImage::Format_ARGB32);
    picture.fill(QColor(Qt::red));
    for (int y = 20; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            picture.setPixel(x, y, qRgb(0, 0, 255));
    Sandbox box;
    box.touch(QStringLiteral("halves.webp"), MadeWebp(picture));
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    ShowFolder(m, box.path());
    QCOMPARE(m.File->listCount(), 1);
    // The thumbnail page, by the show button's access key.
    QTest::keyClick(&m, Qt::Key_V, Qt::AltModifier);
    VERIFY_WAIT(m.ImageList1.Count() == 1);
    const QImage thumb = m.ImageList1.ListImage(1).convertToFormat(QImage::Format_RGB32);
    const QRect r = ThumbnailRect(60, 40, float(thumb.width()));
    QCOMPARE(thumb.pixelColor(r.center().x(), r.top() + 3), QColor(Qt::red));
    QCOMPARE(thumb.pixelColor(r.center().x(), r.bottom() - 3), QColor(Qt::blue));
    // The viewer, by a click on the name.
    ClickFileName(m, 0);
    frmFullScreen& viewer = Module::frmFullScreen();
    VERIFY_WAIT(viewer.isVisible());
    const QImage shown = viewer.Picture1->image().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(MaxDifference(shown, picture), 0);
}

VANTILE_TEST_MAIN(TstWebp)
#include "tst_webp.moc"
