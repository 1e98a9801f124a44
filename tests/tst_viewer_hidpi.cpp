// Full-screen viewer on a screen of device pixel ratio 2: one picture pixel
// on one device pixel, W and H counted in device pixels.
#include "fixture/AppSession.h"
#include "fixture/Fixture.h"
#include "fixture/ViewerFixture.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "forms/PictureBox.h"
#include "viewer/frmFullScreen.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

using namespace vantile;
using namespace vantile::test;

class TstViewerHiDpi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void devicePixels_data();
    void devicePixels();
};

void TstViewerHiDpi::initTestCase()
{
    QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
}

void TstViewerHiDpi::devicePixels_data()
{
    QTest::addColumn<QSize>("grow"); // picture size minus the screen's, device pixels
    QTest::addColumn<bool>("toEnds");
    // 51.5 and 25.5: the first pixel on odd device pixels, between logical ones.
    QTest::newRow("centred on half pixels") << QSize(-103, -51) << false;
    QTest::newRow("both bars at their start") << QSize(61, 41) << false;
    QTest::newRow("both bars at their ends") << QSize(61, 41) << true;
}

void TstViewerHiDpi::devicePixels()
{
    QFETCH(QSize, grow);
    QFETCH(bool, toEnds);
    FakeSeams seams;
    Sandbox sb;
    const QSize screen = DeviceScreenSize();
    const QSize size = screen + grow;
    PositionPicture(sb, "p.bmp", size.width(), size.height());
    AppSession session(seams);
    frmMain& m = session.main();
    ShowFolder(m, sb.path());
    m.File->setListIndex(0);
    frmFullScreen& v = Module::frmFullScreen();
    QVERIFY(v.isVisible());
    QCOMPARE(v.innerWidth(), screen.width());
    QCOMPARE(v.innerHeight(), screen.height());
    if (!toEnds && grow.width() < 0) {
        QCOMPARE(v.Picture1->left(), (screen.width() - size.width()) / 2.0);
        QCOMPARE(v.Picture1->top(), (screen.height() - size.height()) / 2.0);
    }
    QList<QRect> bars;
    for (forms::ScrollBar* bar : {v.VScroll, v.HScroll}) {
        if (!bar->isVisible())
            continue;
        if (toEnds)
            bar->setBarValue(bar->max());
        // A bar 17 device pixels thick cannot stand on the logical grid
        // exactly; it may give up a device pixel on its far side, but never
        // covers one left of or above its place, where the picture shows.
        const QRect covered(bar->geometry().topLeft() * 2, bar->geometry().size() * 2);
        QVERIFY(covered.x() >= v.barGeometry(bar).x());
        QVERIFY(covered.y() >= v.barGeometry(bar).y());
        QVERIFY(std::abs(covered.right() - v.barGeometry(bar).right()) <= 1);
        QVERIFY(std::abs(covered.bottom() - v.barGeometry(bar).bottom()) <= 1);
        bars.append(covered);
    }
    // Placing the picture again through the plain picture box's interface
    // keeps it on the device pixel grid.
    forms::PictureBox& box = *v.Picture1;
    box.moveTo(v.Picture1->left(), v.Picture1->top());
    const QPoint at(int(std::floor(v.Picture1->left())), int(std::floor(v.Picture1->top())));
    const QString diff = CompareShownPixels(v, PositionImage(size.width(), size.height()), at, bars);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    if (toEnds) {
        QCOMPARE(at.x() + size.width() - 1, screen.width() - frmFullScreen::BarThickness - 1);
        QCOMPARE(at.y() + size.height() - 1, screen.height() - frmFullScreen::BarThickness - 1);
    }
}

int main(int argc, char** argv)
{
    // Before the application exists, so that the screen takes the factor.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    InitTestApplication(app);
    TstViewerHiDpi tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_viewer_hidpi.moc"
