// Decoded pictures as the thumbnail page and the viewer show them: a turned
// photograph upright in both, and the pixels a GIF frame leaves undefined
// over each one's background.
#include "fixture/AppSession.h"
#include "fixture/BadFiles.h"
#include "fixture/Fixture.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "forms/PictureBox.h"
#include "thumbs/Thumbnails.h"
#include "viewer/frmFullScreen.h"

using namespace vantile;
using namespace vantile::test;

class TstPicturesShown : public QObject {
    Q_OBJECT
private slots:
    void orientedThumbnailAndViewer_data();
    void orientedThumbnailAndViewer();
    void undefinedPixelsShowOverViewerAndThumbnailBackgrounds();
};

void TstPicturesShown::orientedThumbnailAndViewer_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("bigEndianLong");
    QTest::newRow("small, SHORT little-endian") << 400 << false;
    // Large enough for the viewer's banded decode.
    QTest::newRow("large, LONG big-endian") << 2000 << true;
}

void TstPicturesShown::orientedThumbnailAndViewer()
{
    QFETCH(int, width);
    QFETCH(bool, bigEndianLong);
    const int height = width / 2;
    // A phone photograph taken upright: stored on its side, to be turned a quarter clockwise.
    Sandbox box;
    box.touch(QStringLiteral("phone.jpg"),
              WithExifOrientation(MakeJpeg(QuadrantImage(width, height)), 6, bigEndianLong, bigEndianLong));
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    m.Dir->setPath(box.path());
    QCOMPARE(m.File->listCount(), 1);
    // The thumbnail: upright, the long side down the square.
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    QCOMPARE(m.ImageList1.Count(), 1);
    const QImage thumb = m.ImageList1.ListImage(1);
    const QRect r = ThumbnailRect(height, width, 74);
    QCOMPARE(r.size(), QSize(37, 74));
    QVERIFY(NearColour(thumb.pixelColor(r.left() + 4, r.top() + 4), Quadrant[2]));
    QVERIFY(NearColour(thumb.pixelColor(r.right() - 4, r.top() + 4), Quadrant[0]));
    QVERIFY(NearColour(thumb.pixelColor(r.left() + 4, r.bottom() - 4), Quadrant[3]));
    // The viewer: opened by a click on the thumbnail, at the upright size.
    QTest::mouseClick(m.Command1[0], Qt::LeftButton);
    frmFullScreen& viewer = Module::frmFullScreen();
    QVERIFY(viewer.isVisible());
    QCOMPARE(viewer.Picture1->picture().size(), QSize(height, width));
    QVERIFY(NearColour(viewer.Picture1->picture().pixelColor(4, 4), Quadrant[2]));
    // Rows below the first screenful may come in after the open.
    VERIFY_WAIT(NearColour(viewer.Picture1->picture().pixelColor(height - 5, width - 5), Quadrant[1]));
}

void TstPicturesShown::undefinedPixelsShowOverViewerAndThumbnailBackgrounds()
{
    // A GIF whose frame covers only the middle of its screen.
    MadeFile gif;
    for (const MadeFile& f : GifVariants())
        if (f.name == QLatin1String("gif_small_frame.gif"))
            gif = f;
    QVERIFY(!gif.bytes.isEmpty());
    Sandbox box;
    box.touch(gif.name, gif.bytes);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    m.Dir->setPath(box.path());
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    const QImage thumb = m.ImageList1.ListImage(1).convertToFormat(QImage::Format_RGB32);
    const QColor face = m.palette().color(QPalette::Button);
    QCOMPARE(thumb.pixelColor(1, 20), face);   // the screen outside the frame
    QVERIFY(thumb.pixelColor(37, 37) != face); // the frame
    QTest::mouseClick(m.Command1[0], Qt::LeftButton);
    frmFullScreen& viewer = Module::frmFullScreen();
    QVERIFY(viewer.isVisible());
    const QImage shown = viewer.Picture1->image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), QSize(20, 16));
    QCOMPARE(shown.pixelColor(0, 0), QColor(Qt::black));
    QCOMPARE(shown.pixelColor(19, 15), QColor(Qt::black));
    QCOMPARE(shown.pixel(5, 3) | 0xff000000u, gif.expected.pixel(5, 3) | 0xff000000u);
}

VANTILE_TEST_MAIN(TstPicturesShown)
#include "tst_pictures_shown.moc"
