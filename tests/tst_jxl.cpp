// JPEG XL pictures: decoded by the worker and compared with what libjxl's
// own command-line decoder (djxl) gives for the same file; files cut short,
// damaged or claiming too much; the thumbnail decode from the progressive
// DC; shown in the viewer and on the thumbnail page by the user's input.
#include "fixture/AppSession.h"
#include "fixture/Fixture.h"
#include "fixture/MadeJxl.h"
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

using namespace vantile;
using namespace vantile::test;

namespace {

// A picture whose every pixel differs from its neighbours, opaque or with
// alpha running across it; in 16 bits its low bytes vary too.
QImage Pattern(int width, int height, bool alpha, bool sixteen = false)
{
    QImage image(width, height, sixteen ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int a = alpha ? x * 255 / std::max(1, width - 1) : 255;
            if (sixteen)
                image.setPixelColor(x, y,
                                    QColor::fromRgba64(quint16(x * 1777 + y * 31), quint16(y * 2311 + 7),
                                                       quint16((x * y * 97) & 0xffff), quint16(a * 257)));
            else
                image.setPixel(x, y, qRgba((x * 7 + y * 3) & 255, (y * 11) & 255, (x * y + 40) & 255, a));
        }
    return image;
}

QImage Smooth(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 128));
    return image;
}

// What djxl makes of the file as a PNG, with `args`; a null image
// with `why` set when the tool fails.
QImage Djxl(const QString& file, const QStringList& args, QString& why)
{
    const QString out = file + QStringLiteral(".djxl.png");
    QProcess p;
    p.start(QStringLiteral("djxl"), QStringList{file, out, QStringLiteral("--quiet")} + args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        why = QStringLiteral("djxl failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
        return QImage();
    }
    QImage image(out);
    if (image.isNull())
        why = QStringLiteral("djxl's output does not read");
    return image;
}

// The largest difference of any channel, alpha included (the colour of
// fully transparent pixels not counted); -1 when the sizes differ.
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

// Bits written least significant first, as a JPEG XL codestream packs them.
class BitWriter {
public:
    void put(quint32 value, int bits)
    {
        for (int i = 0; i < bits; ++i) {
            if (m_bit == 0)
                m_bytes.append('\0');
            if (value >> i & 1)
                m_bytes[m_bytes.size() - 1] = char(uchar(m_bytes.back()) | 1u << m_bit);
            m_bit = (m_bit + 1) & 7;
        }
    }
    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    int m_bit = 0;
};

// A bare codestream whose size header claims width x height (then default
// metadata and a few zero bytes, no frame).
QByteArray CodestreamClaiming(quint32 width, quint32 height)
{
    BitWriter w;
    w.put(0x0aff, 16); // signature
    w.put(0, 1);       // not a small size
    w.put(3, 2);       // height - 1 in 30 bits
    w.put(height - 1, 30);
    w.put(0, 3); // no fixed ratio: the width follows
    w.put(3, 2);
    w.put(width - 1, 30);
    w.put(1, 1); // all metadata default
    return w.bytes() + QByteArray(16, '\0');
}

bool HaveDjxl() { return !QStandardPaths::findExecutable(QStringLiteral("djxl")).isEmpty(); }

} // namespace

class TstJxl : public QObject {
    Q_OBJECT
private slots:
    void decodesAsDjxl_data();
    void decodesAsDjxl();
    void cutShortShowsWhatTheLibraryFlushes();
    void damagedFrameKeepsTheGroupsBeforeTheDamage();
    void refusedWithTheCause_data();
    void refusedWithTheCause();
    void thumbnailFromProgressiveDc();
    void shownInViewerAndThumbnail();
};

void TstJxl::decodesAsDjxl_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("adobeRgb"); // djxl's output (in the file's space) then converted to sRGB by Qt
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<QSize>("natural");
    QTest::addColumn<QStringList>("djxlArgs");
    const QStringList eight{QStringLiteral("--bits_per_sample=8")};
    const QImage opaque = Pattern(37, 23, false), alpha = Pattern(37, 23, true);
    QTest::newRow("lossless opaque") << MadeJxl(opaque) << false << 0 << QSize(37, 23) << eight;
    QTest::newRow("lossless alpha") << MadeJxl(alpha) << false << 0 << QSize(37, 23) << eight;
    JxlMaking lossy;
    lossy.lossless = false;
    QTest::newRow("lossy (XYB) opaque") << MadeJxl(Smooth(64, 48), lossy) << false << 0 << QSize(64, 48) << eight;
    QTest::newRow("lossy (XYB) alpha") << MadeJxl(alpha, lossy) << false << 0 << QSize(37, 23) << eight;
    JxlMaking sixteen;
    sixteen.sixteenBits = true;
    // libjxl's rounding to 8 bits against Qt's of djxl's 16-bit output.
    QTest::newRow("16-bit lossless alpha") << MadeJxl(Pattern(37, 23, true, true), sixteen) << false << 1
                                           << QSize(37, 23) << QStringList();
    JxlMaking grey;
    grey.grey = true;
    QTest::newRow("grey") << MadeJxl(opaque, grey) << false << 0 << QSize(37, 23) << eight;
    for (const int o : {2, 3, 5, 6, 8}) {
        JxlMaking turned;
        turned.orientation = o;
        QTest::addRow("orientation %d", o)
            << MadeJxl(opaque, turned) << false << 0 << (o >= 5 ? QSize(23, 37) : QSize(37, 23)) << eight;
    }
    // Over 256 KB: the viewer's worker is not kept on one CPU, and the
    // library decodes on its own threads inside the sandbox.
    QTest::newRow("large lossless, on several threads")
        << MadeJxl(Pattern(1100, 700, false)) << false << 0 << QSize(1100, 700) << eight;
    JxlMaking adobe;
    adobe.icc = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    // Little CMS against Qt's own conversion: a level or two apart.
    QTest::newRow("ICC Adobe RGB, lossless") << MadeJxl(Smooth(40, 30), adobe) << true << 2 << QSize(40, 30) << eight;
    JxlMaking adobeLossy = adobe;
    adobeLossy.lossless = false;
    // XYB: the library itself gives sRGB, as djxl does when asked for it.
    QTest::newRow("ICC Adobe RGB, lossy (XYB)")
        << MadeJxl(Smooth(40, 30), adobeLossy) << false << 0 << QSize(40, 30)
        << (eight + QStringList{QStringLiteral("--color_space=RGB_D65_SRG_Rel_SRG")});
}

void TstJxl::decodesAsDjxl()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, adobeRgb);
    QFETCH(int, tolerance);
    QFETCH(QSize, natural);
    QFETCH(QStringList, djxlArgs);
    QVERIFY(!bytes.isEmpty());
    if (QByteArrayView(QTest::currentDataTag()).startsWith("large"))
        QVERIFY2(bytes.size() > qsizetype(256) * 1024, qPrintable(QString::number(bytes.size())));
    if (!HaveDjxl())
        QSKIP("djxl is not installed (Debian package libjxl-tools)");
    Sandbox box;
    const QString path = box.touch(QStringLiteral("p.jxl"), bytes);
    QString why;
    QImage expected = Djxl(path, djxlArgs, why);
    QVERIFY2(!expected.isNull(), qPrintable(why));
    if (adobeRgb) {
        QCOMPARE(expected.colorSpace(), QColorSpace(QColorSpace::AdobeRgb));
        expected.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    }
    const pictures::PictureRead read = decoding::ReadPicture(decoding::Role::Viewer, path);
    QVERIFY2(!read.image.isNull(), qPrintable(read.problem));
    QCOMPARE(read.natural, natural);
    const int diff = MaxDifference(read.image, expected);
    QVERIFY2(diff >= 0 && diff <= tolerance, qPrintable(QStringLiteral("differs by %1").arg(diff)));
}

void TstJxl::cutShortShowsWhatTheLibraryFlushes()
{
    if (!HaveDjxl())
        QSKIP("djxl is not installed (Debian package libjxl-tools)");
    // Groups of 256 x 256: a cut file holds some of them.
    const QByteArray whole = MadeJxl(Pattern(600, 300, false));
    QVERIFY(!whole.isEmpty());
    Sandbox box;
    const QString path = box.touch(QStringLiteral("cut.jxl"), whole.left(whole.size() / 2));
    QString why;
    const QImage expected =
        Djxl(path, {QStringLiteral("--allow_partial_files"), QStringLiteral("--bits_per_sample=8")}, why);
    QVERIFY2(!expected.isNull(), qPrintable(why));
    const pictures::PictureRead read = decoding::ReadPicture(decoding::Role::Viewer, path);
    QVERIFY2(!read.image.isNull(), qPrintable(read.problem));
    QCOMPARE(read.image.size(), QSize(600, 300));
    // The groups the file holds are djxl's; the rest is transparent.
    const QImage got = read.image.convertToFormat(QImage::Format_ARGB32);
    const QImage ref = expected.convertToFormat(QImage::Format_ARGB32);
    const QImage original = Pattern(600, 300, false);
    int shown = 0, transparent = 0;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x) {
            const QRgb p = got.pixel(x, y);
            if (qAlpha(p) == 0) {
                ++transparent;
                continue;
            }
            ++shown;
            QCOMPARE(p, ref.pixel(x, y));
            QCOMPARE(p, original.pixel(x, y)); // lossless: decoded groups are exact
        }
    QVERIFY2(shown > 0 && transparent > 0, qPrintable(QStringLiteral("%1 shown, %2 transparent").arg(shown).arg(transparent)));
}

void TstJxl::damagedFrameKeepsTheGroupsBeforeTheDamage()
{
    // Large enough for the library's threads in the viewer's worker.
    const QImage original = Pattern(1100, 700, false);
    QByteArray bytes = MadeJxl(original);
    QVERIFY(bytes.size() > qsizetype(256) * 1024);
    for (qsizetype i = bytes.size() * 6 / 10; i < bytes.size() * 6 / 10 + 64; ++i)
        bytes[i] = char(~bytes[i]);
    Sandbox box;
    const QString path = box.touch(QStringLiteral("damaged.jxl"), bytes);
    const pictures::PictureRead first = decoding::ReadPicture(decoding::Role::Viewer, path);
    QVERIFY2(!first.image.isNull(), qPrintable(first.problem));
    const QImage got = first.image.convertToFormat(QImage::Format_ARGB32);
    int shown = 0, transparent = 0;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x)
            ++(qAlpha(got.pixel(x, y)) == 0 ? transparent : shown);
    QVERIFY2(shown > 0 && transparent > 0, qPrintable(QStringLiteral("%1 shown, %2 transparent").arg(shown).arg(transparent)));
    // The same pixels on every run, whichever threads were at work.
    for (int run = 0; run < 3; ++run)
        QCOMPARE(decoding::ReadPicture(decoding::Role::Viewer, path).image.convertToFormat(QImage::Format_ARGB32), got);
}

void TstJxl::refusedWithTheCause_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("problem"); // a part of the reason
    const QByteArray valid = MadeJxl(Pattern(30, 20, false));
    QTest::newRow("cut in the header") << valid.left(3) << int(pictures::DecodeFailure::Damaged)
                                       << pictures::CutShortCause();
    QTest::newRow("cut before any pixel") << valid.left(valid.size() / 4) << int(pictures::DecodeFailure::Damaged)
                                          << pictures::CutShortCause();
    QByteArray garbage = valid;
    for (qsizetype i = 2; i < garbage.size(); ++i)
        garbage[i] = char(0xff);
    QTest::newRow("damaged") << garbage << int(pictures::DecodeFailure::Damaged)
                             << QStringLiteral("画像のデータが壊れています");
    QTest::newRow("claim beyond the limit") << CodestreamClaiming(100000, 100000)
                                            << int(pictures::DecodeFailure::TooLarge)
                                            << QStringLiteral("画像が大きすぎます (100000 x 100000)。");
    // Within the pixel limit, beyond it with the library's planes.
    QTest::newRow("picture and planes beyond the limit")
        << CodestreamClaiming(9000, 9000) + QByteArray(30000, '\0') << int(pictures::DecodeFailure::TooLarge)
        << QStringLiteral("画像が大きすぎます (9000 x 9000)。");
    QTest::newRow("tiny file claiming 8000 x 8000")
        << CodestreamClaiming(8000, 8000) << int(pictures::DecodeFailure::Damaged)
        << QStringLiteral("8000 x 8000 の画像には小さすぎるファイルです");
}

void TstJxl::refusedWithTheCause()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, failure);
    QFETCH(QString, problem);
    Sandbox box;
    const pictures::PictureRead read =
        decoding::ReadPicture(decoding::Role::Viewer, box.touch(QStringLiteral("bad.jxl"), bytes));
    QVERIFY(read.image.isNull());
    QCOMPARE(int(read.failure), failure);
    QVERIFY2(read.problem.contains(problem), qPrintable(read.problem));
}

void TstJxl::thumbnailFromProgressiveDc()
{
    // Fine detail over a gradient: the DC keeps the gradient, not the detail.
    QImage picture(1024, 768, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const int d = (x + y) & 1 ? 40 : -40;
            picture.setPixel(x, y, qRgb(std::clamp(x * 255 / 1024 + d, 0, 255), std::clamp(y * 255 / 768 + d, 0, 255), 128 + d));
        }
    JxlMaking lossy;
    lossy.lossless = false;
    lossy.effort = 1;
    const QByteArray bytes = MadeJxl(picture, lossy);
    QVERIFY(!bytes.isEmpty());
    Sandbox box;
    const QString path = box.touch(QStringLiteral("t.jxl"), bytes);
    const pictures::PictureRead whole = decoding::ReadPicture(decoding::Role::Viewer, path);
    QVERIFY2(!whole.image.isNull(), qPrintable(whole.problem));
    // 74 and 128 a side: an eighth of 1024 x 768 covers both.
    const pictures::PictureRead dc = decoding::ReadPictureFitting(decoding::Role::Thumbnails, path, 74, 128);
    QVERIFY2(!dc.image.isNull(), qPrintable(dc.problem));
    QCOMPARE(dc.natural, QSize(1024, 768));
    QCOMPARE(dc.image.size(), QSize(1024, 768));
    QVERIFY(MaxDifference(dc.image, whole.image) > 20); // the detail is not there
    // ... but the colours are: both scaled to a thumbnail agree on average
    // (the DC averages in the codec's own colour space, not in sRGB).
    const QImage a = dc.image.scaled(64, 48, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_RGB32);
    const QImage b = whole.image.scaled(64, 48, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_RGB32);
    qint64 sum = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    const double mean = double(sum) / (64 * 48 * 3);
    QVERIFY2(mean <= 8, qPrintable(QString::number(mean)));
    // A thumbnail larger than the DC's eighth decodes whole.
    const pictures::PictureRead large = decoding::ReadPictureFitting(decoding::Role::Thumbnails, path, 200, 256);
    QVERIFY2(!large.image.isNull(), qPrintable(large.problem));
    QCOMPARE(MaxDifference(large.image, whole.image), 0);
}

void TstJxl::shownInViewerAndThumbnail()
{
    // Two halves, red over blue, stored on their side: orientation 6 turns them upright.
    QImage picture(40, 60, QImage::Format_ARGB32);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 40; ++x)
            picture.setPixel(x, y, x < 20 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    JxlMaking turned;
    turned.orientation = 6;
    Sandbox box;
    box.touch(QStringLiteral("halves.jxl"), MadeJxl(picture, turned));
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    ShowFolder(m, box.path());
    QCOMPARE(m.File->listCount(), 1);
    QTest::keyClick(&m, Qt::Key_V, Qt::AltModifier);
    VERIFY_WAIT(m.ImageList1.Count() == 1);
    const QImage thumb = m.ImageList1.ListImage(1).convertToFormat(QImage::Format_RGB32);
    const QRect r = ThumbnailRect(60, 40, float(thumb.width()));
    QCOMPARE(thumb.pixelColor(r.center().x(), r.top() + 3), QColor(Qt::red));
    QCOMPARE(thumb.pixelColor(r.center().x(), r.bottom() - 3), QColor(Qt::blue));
    ClickFileName(m, 0);
    frmFullScreen& viewer = Module::frmFullScreen();
    VERIFY_WAIT(viewer.isVisible());
    const QImage shown = viewer.Picture1->image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), QSize(60, 40));
    QCOMPARE(shown.pixelColor(30, 5), QColor(Qt::red));
    QCOMPARE(shown.pixelColor(30, 35), QColor(Qt::blue));
}

VANTILE_TEST_MAIN(TstJxl)
#include "tst_jxl.moc"
