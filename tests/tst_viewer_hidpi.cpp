// Full-screen viewer on scaled screens (device pixel ratios 1, 1.25, 1.5 and
// 2): one picture pixel on one device pixel, W and H the screen's device
// pixels, the centring, the 17-pixel bars and the scroll travel exact in
// device pixels. Each row runs in a child process at its ratio, on a screen
// of 1280 x 1024 device pixels (RanAtScale).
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

namespace {

constexpr int W = 1280, H = 1024; // the screen, device pixels
constexpr int Bar = frmFullScreen::BarThickness;

// Whether every line of `rect` across the bar (a column of a vertical bar, a
// row of a horizontal one) shows mostly the bar: pixels that are neither the
// picture's there nor the black around it. Empty when so.
QString BarCovers(const QImage& shown, const QRect& rect, bool vertical, const QImage& picture, QPoint at)
{
    const int lines = vertical ? rect.width() : rect.height();
    const int along = vertical ? rect.height() : rect.width();
    for (int i = 0; i < lines; ++i) {
        int bar = 0;
        for (int j = 0; j < along; ++j) {
            const QPoint p = vertical ? QPoint(rect.x() + i, rect.y() + j) : QPoint(rect.x() + j, rect.y() + i);
            const QPoint src = p - at;
            const QRgb beneath = picture.rect().contains(src) ? picture.pixel(src) : qRgb(0, 0, 0);
            if ((shown.pixel(p) & 0xffffff) != (beneath & 0xffffff))
                ++bar;
        }
        if (bar * 2 < along)
            return QStringLiteral("%1 %2 of the bar at (%3, %4) shows what lies beneath it")
                .arg(vertical ? QStringLiteral("column") : QStringLiteral("row"))
                .arg(i)
                .arg(rect.x())
                .arg(rect.y());
    }
    return QString();
}

} // namespace

class TstViewerHiDpi : public QObject {
    Q_OBJECT
private slots:
    void devicePixels_data();
    void devicePixels();
};

void TstViewerHiDpi::devicePixels_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QSize>("size");    // the picture, device pixels
    QTest::addColumn<bool>("toEnds");   // the bars dragged to their ends
    QTest::addColumn<QPoint>("at");     // where its first pixel stands
    QTest::addColumn<QRect>("vBar");    // null: no bar
    QTest::addColumn<QRect>("hBar");
    QTest::addColumn<int>("vMax");
    QTest::addColumn<int>("hMax");
    for (const double ratio : {1.0, 1.25, 1.5, 2.0}) {
        const auto row = [&](const char* name) {
            return &QTest::newRow(qPrintable(QStringLiteral("x%1 %2").arg(ratio).arg(QLatin1String(name))));
        };
        // (1280 - 301) / 2 = 489.5, (1024 - 201) / 2 = 411.5: both on the floor.
        *row("centred on half pixels") << ratio << QSize(301, 201) << false << QPoint(489, 411) << QRect() << QRect()
                                       << 0 << 0;
        *row("one pixel smaller") << ratio << QSize(W - 1, H - 1) << false << QPoint(0, 0) << QRect() << QRect() << 0 << 0;
        *row("as large as the screen") << ratio << QSize(W, H) << false << QPoint(0, 0) << QRect() << QRect() << 0 << 0;
        // Centred across: (1280 - 1001) / 2 = 139.5; the bar against its right edge.
        *row("taller, at the start") << ratio << QSize(1001, 1200) << false << QPoint(139, 0)
                                     << QRect(139 + 1001, 0, Bar, H) << QRect() << 1200 - H << 0;
        *row("taller, at the end") << ratio << QSize(1001, 1200) << true << QPoint(139, -(1200 - H))
                                   << QRect(139 + 1001, 0, Bar, H) << QRect() << 1200 - H << 0;
        // (1024 - 901) / 2 = 61.5; the bar over the bottom 17 rows.
        *row("wider, at the end") << ratio << QSize(1500, 901) << true << QPoint(-(1500 - W), 61) << QRect()
                                  << QRect(0, H - Bar, W, Bar) << 0 << -(1500 - W);
        *row("both bars, at the start") << ratio << QSize(2400, 1300) << false << QPoint(0, 0)
                                        << QRect(W - Bar, 0, Bar, H - Bar) << QRect(0, H - Bar, W - Bar, Bar)
                                        << 1300 - H + Bar << -(2400 - W + Bar);
        // The last column at W - 18, the last row at H - 18.
        *row("both bars, at their ends") << ratio << QSize(2400, 1300) << true
                                         << QPoint(W - Bar - 2400, H - Bar - 1300) << QRect(W - Bar, 0, Bar, H - Bar)
                                         << QRect(0, H - Bar, W - Bar, Bar) << 1300 - H + Bar << -(2400 - W + Bar);
    }
}

void TstViewerHiDpi::devicePixels()
{
    QFETCH(double, ratio);
    QFETCH(QSize, size);
    QFETCH(bool, toEnds);
    QFETCH(QPoint, at);
    QFETCH(QRect, vBar);
    QFETCH(QRect, hBar);
    QFETCH(int, vMax);
    QFETCH(int, hMax);

    if (RanAtScale(ratio))
        return;
    QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), ratio);
    QCOMPARE(DeviceScreenSize(), QSize(W, H));
    FakeSeams seams;
    Sandbox sb;
    const QImage picture = PositionImage(size.width(), size.height());
    PositionPicture(sb, "p.bmp", size.width(), size.height());
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, sb.path()));
    ClickFileName(m, 0);
    frmFullScreen& v = Module::frmFullScreen();
    QVERIFY(v.isVisible());
    VERIFY_EXPOSED(&v);
    QCOMPARE(v.innerWidth(), W);
    QCOMPARE(v.innerHeight(), H);
    QCOMPARE(v.VScroll->isVisible(), !vBar.isNull());
    QCOMPARE(v.HScroll->isVisible(), !hBar.isNull());
    QList<QRect> bars;
    if (!vBar.isNull()) {
        QCOMPARE(v.barGeometry(v.VScroll), vBar);
        QCOMPARE(v.VScroll->max(), vMax);
        if (toEnds) {
            VERIFY_STEP(DragThumbToEnd(v.VScroll));
            QCOMPARE(v.VScroll->barValue(), vMax);
        }
        bars.append(vBar);
    }
    if (!hBar.isNull()) {
        QCOMPARE(v.barGeometry(v.HScroll), hBar);
        QCOMPARE(v.HScroll->max(), hMax);
        if (toEnds) {
            VERIFY_STEP(DragThumbToEnd(v.HScroll));
            QCOMPARE(v.HScroll->barValue(), hMax);
        }
        bars.append(hBar);
    }

    QCOMPARE(QPoint(int(std::floor(v.Picture1->left())), int(std::floor(v.Picture1->top()))), at);
    // Placing the picture again through the plain picture box's interface
    // keeps it on the device pixel grid.
    forms::PictureBox& box = *v.Picture1;
    box.moveTo(v.Picture1->left(), v.Picture1->top());

    // What the window shows: the picture pixel for pixel where no bar lies,
    // black around it, each bar over exactly its 17 device pixels.
    QImage shown = v.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString diff = CompareShownPixels(v, picture, at, bars);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    if (!vBar.isNull()) {
        const QString covered = BarCovers(shown, vBar, true, picture, at);
        QVERIFY2(covered.isEmpty(), qPrintable(covered));
    }
    if (!hBar.isNull()) {
        const QString covered = BarCovers(shown, hBar, false, picture, at);
        QVERIFY2(covered.isEmpty(), qPrintable(covered));
    }
    // And what the screen shows, where it can be read.
    if (UnderX()) {
        const QString onScreen = CompareScreenPixels(v, picture, at, bars);
        QVERIFY2(onScreen.isEmpty(), qPrintable(onScreen));
    }
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    InitTestApplication(app);
    TstViewerHiDpi tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_viewer_hidpi.moc"
