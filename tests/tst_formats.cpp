// A folder holding a picture under each of the fourteen names the file list
// takes: counted, each shown in the viewer stepping by Right, each drawn on
// the thumbnail page.
#include "fixture/AppSession.h"
#include "fixture/BadFiles.h"
#include "fixture/Fixture.h"
#include "fixture/MadeHeif.h"
#include "fixture/MadeJxl.h"
#include "fixture/MadePng.h"
#include "fixture/MadeTiff.h"
#include "fixture/MadeWebp.h"
#include "fixture/ViewerFixture.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "forms/PictureBox.h"
#include "thumbs/Thumbnails.h"
#include "viewer/frmFullScreen.h"

#include <QBuffer>
#include <QImageWriter>

#include <functional>

using namespace vantile;
using namespace vantile::test;

namespace {

// The picture every file holds: four coloured quadrants.
constexpr int Width = 96;
constexpr int Height = 64;

// Encodes in memory through Qt's image writer. A failed write gives an empty array, which the test
// body checks for and reports under the sample's file name.
QByteArray written(const QImage& picture, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(95);
    return writer.write(picture) ? bytes : QByteArray();
}

struct Sample {
    QString name;
    std::function<QByteArray(const QImage&)> make;
    // Zero demands the exact colour. A negative value skips the colour comparison, as for the gif,
    // whose maker ignores the picture it is handed.
    int tolerance; // per channel: lossy formats differ a little from the source
};

// The names start with a to n in list order, because the test compares row i of the file list with
// entry i here. Keep a new entry in sorted position and raise the two counts of 14. Two names
// carry upper-case extensions.
QList<Sample> samples()
{
    return {
        {QStringLiteral("a.bmp"), [](const QImage& p) { return written(p, "bmp"); }, 0},
        {QStringLiteral("b.gif"), [](const QImage&) { return ValidPictureBytes(QStringLiteral("gif"), Width, Height); }, -1},
        {QStringLiteral("c.jpeg"), [](const QImage& p) { return written(p, "jpeg"); }, 24},
        {QStringLiteral("d.JPG"), [](const QImage& p) { return written(p, "jpeg"); }, 24},
        {QStringLiteral("e.ico"), [](const QImage& p) { return written(p, "ico"); }, 0},
        {QStringLiteral("f.cur"), [](const QImage& p) { return written(p, "cur"); }, 0},
        {QStringLiteral("g.png"), [](const QImage& p) { return MadePng(p); }, 0},
        {QStringLiteral("h.webp"), [](const QImage& p) { return MadeWebp(p); }, 0},
        {QStringLiteral("i.tif"), [](const QImage& p) { return MadeTiff(p); }, 0},
        {QStringLiteral("j.TIFF"), [](const QImage& p) { return MadeTiff(p); }, 0},
        {QStringLiteral("k.avif"), [](const QImage& p) { return MadeHeif(p, true); }, 24},
        {QStringLiteral("l.heic"), [](const QImage& p) { return MadeHeif(p, false); }, 24},
        {QStringLiteral("m.heif"), [](const QImage& p) { return MadeHeif(p, false); }, 24},
        {QStringLiteral("n.jxl"), [](const QImage& p) { return MadeJxl(p); }, 0},
    };
}

// Compares red, green and blue separately and leaves alpha out. With a tolerance of 24, a red of
// 231 against 255 passes and 230 fails.
bool near(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Where the quadrants' colours must stand in a picture of `size` placed at
// `at`: the middle of each quadrant.
QString quadrantsDiffer(const QImage& shown, QRect at, int tolerance)
{
    const QImage rgb = shown.convertToFormat(QImage::Format_RGB32);
    // For a 96 by 64 picture at the origin these are (24, 16), (72, 16), (24, 48) and (72, 48).
    // The order, left to right and then top to bottom, has to match that of Quadrant.
    const QPoint middles[4] = {{at.width() / 4, at.height() / 4},
                               {at.width() * 3 / 4, at.height() / 4},
                               {at.width() / 4, at.height() * 3 / 4},
                               {at.width() * 3 / 4, at.height() * 3 / 4}};
    // Stops at the first quadrant that is off and describes it. An empty string means that the
    // four match.
    for (int q = 0; q < 4; ++q) {
        const QPoint p = at.topLeft() + middles[q];
        const QColor got = rgb.pixelColor(p);
        if (!near(got, Quadrant[q], tolerance))
            return QStringLiteral("quadrant %1 at (%2, %3): %4, not %5")
                .arg(q)
                .arg(p.x())
                .arg(p.y())
                .arg(got.name(), Quadrant[q].name());
    }
    return {};
}

} // namespace

class TstFormats : public QObject {
    Q_OBJECT
private slots:
    void everyNameCountedShownAndDrawn();
};

void TstFormats::everyNameCountedShownAndDrawn()
{
    const QImage picture = QuadrantImage(Width, Height);
    const QList<Sample> all = samples();
    Sandbox box;
    // The files are written before the folder is opened, and an encoder that produced nothing
    // fails here rather than later as a picture that will not show.
    for (const Sample& s : all) {
        const QByteArray bytes = s.make(picture);
        QVERIFY2(!bytes.isEmpty(), qPrintable(s.name));
        box.touch(s.name, bytes);
    }
    // Declared before the session that receives it, so it is destroyed after the session.
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, box.path()));
    QCOMPARE(m.Label1->text(), QStringLiteral("14"));
    QCOMPARE(m.File->listCount(), 14);
    for (int i = 0; i < all.size(); ++i)
        QCOMPARE(m.File->list(i), all[i].name);

    // The viewer from the first name, then Right through the folder.
    ClickFileName(m, 0);
    frmFullScreen& viewer = Module::frmFullScreen();
    VERIFY_WAIT(viewer.isVisible());
    // The click has already opened entry 0, so Right is pressed from entry 1 on. The wait for the
    // list index matters because the pictures share one size: the size check below would also pass
    // on the picture before.
    for (int i = 0; i < all.size(); ++i) {
        if (i > 0) {
            QTest::keyClick(viewer.Picture1, Qt::Key_Right);
            VERIFY_WAIT(m.File->listIndex() == i);
        }
        VERIFY_WAIT(!viewer.Picture1->image().isNull() && viewer.Picture1->image().size() == QSize(Width, Height));
        if (all[i].tolerance >= 0) {
            const QString differs =
                quadrantsDiffer(viewer.Picture1->image(), QRect(0, 0, Width, Height), all[i].tolerance);
            QVERIFY2(differs.isEmpty(), qPrintable(all[i].name + QStringLiteral(": ") + differs));
        }
    }
    // The viewer has to be gone before the main window's button is clicked.
    QTest::keyClick(viewer.Picture1, Qt::Key_Escape);
    VERIFY_WAIT(!viewer.isVisible());

    // The thumbnail page by a click on its button: every picture drawn in
    // its place.
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    // Drawing goes on after the click returns, so wait for both the full count and the disabled
    // Cancel button before reading the images.
    VERIFY_WAIT(Module::intThumbCount == 14 && !m.cmdCancel->isEnabled());
    // The button colour stands for an empty spot: a centre pixel of this colour counts as nothing
    // drawn. This also covers the gif, whose quadrants are not compared.
    const QColor face = m.palette().color(QPalette::Button);
    for (int i = 0; i < all.size(); ++i) {
        // ListImage counts from 1, the samples from 0.
        const QImage drawn = m.ImageList1.ListImage(i + 1);
        QVERIFY2(!drawn.isNull(), qPrintable(all[i].name));
        // The picture fills just part of the thumbnail, so the quadrants are looked for inside
        // this rectangle and not across the whole image.
        const QRect r = ThumbnailRect(Width, Height, float(drawn.width()));
        QVERIFY2(drawn.convertToFormat(QImage::Format_RGB32).pixelColor(r.center()) != face, qPrintable(all[i].name));
        // The sign is tested before 8 is added: the gif's -1 would otherwise become 7 and be
        // compared. Exact formats get 8 here, the lossy ones 32.
        if (all[i].tolerance >= 0) {
            // Scaling blends the quadrants' edges, not their middles.
            const QString differs = quadrantsDiffer(drawn, r, all[i].tolerance + 8);
            QVERIFY2(differs.isEmpty(), qPrintable(all[i].name + QStringLiteral(": ") + differs));
        }
    }
}

VANTILE_TEST_MAIN(TstFormats)
#include "tst_formats.moc"
