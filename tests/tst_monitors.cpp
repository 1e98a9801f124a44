// Two monitors: a primary 1280 x 1024 at (0, 0) and a second 1920 x 1080 to
// its right at (1280, 0) (offscreen from tests/fixture/two-monitors.json,
// under X split by RandR, scripts/with-x11 with VANTILE_X11_MONITORS). With
// the main window on the second monitor, the viewer covers that monitor and
// the dialogs are centred on it; also when the second has a device pixel
// ratio of its own (tst_monitors_x11_scaled: 1.5 there, by
// QT_SCREEN_SCALE_FACTORS). Geometries below are device pixels.
#include "fixture/AppSession.h"
#include "fixture/Fixture.h"
#include "fixture/ViewerFixture.h"

#include "about/frmAbout.h"
#include "app/Module.h"
#include "app/frmMain.h"
#include "favorites/frmAddDelete.h"
#include "forms/Screens.h"
#include "viewer/frmFullScreen.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>

using namespace vantile;
using namespace vantile::test;

namespace {

const QRect First(0, 0, 1280, 1024);
const QRect Second(1280, 0, 1920, 1080);
constexpr int Bar = frmFullScreen::BarThickness;

QScreen* ScreenAt(const QRect& device)
{
    for (QScreen* s : QGuiApplication::screens())
        if (forms::DeviceGeometry(s) == device)
            return s;
    return nullptr;
}

// Where the window system shows `window`, in device pixels: under X the
// window manager's answer (xdotool getwindowgeometry), elsewhere the
// platform window's (the offscreen monitors are not scaled).
QRect ShownGeometry(QWidget* window)
{
    if (!UnderX())
        return window->geometry();
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("getwindowgeometry"), QString::number(quint64(window->winId()))});
    if (!xdotool.waitForFinished(ScaledMs(10000)) || xdotool.exitCode() != 0)
        return QRect();
    const QString out = QString::fromLocal8Bit(xdotool.readAllStandardOutput());
    const QRegularExpressionMatch pos = QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(out);
    const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(out);
    if (!pos.hasMatch() || !size.hasMatch())
        return QRect();
    return QRect(pos.captured(1).toInt(), pos.captured(2).toInt(), size.captured(1).toInt(), size.captured(2).toInt());
}

QString Describe(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Moves the shown main window onto the second monitor: under X the window
// manager moves it (xdotool windowmove), as a user's drag would.
QString MoveToSecond(frmMain& m)
{
    const QPoint to(Second.x() + 300, Second.y() + 150);
    if (UnderX()) {
        const int rc = QProcess::execute(QStringLiteral("xdotool"),
                                         {QStringLiteral("windowmove"), QString::number(quint64(m.winId())),
                                          QString::number(to.x()), QString::number(to.y())});
        if (rc != 0)
            return QStringLiteral("xdotool windowmove failed (%1)").arg(rc);
    } else {
        m.move(to);
    }
    if (!WaitFor([&] {
            return ScreenAt(Second)->geometry().contains(m.frameGeometry()) && Second.contains(ShownGeometry(&m));
        }))
        return Missed("the main window to stand on the second monitor", DefaultWaitMs);
    return QString();
}

} // namespace

class TstMonitors : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void viewerOnOwnersMonitor_data();
    void viewerOnOwnersMonitor();
    void dialogsOnOwnersMonitor_data();
    void dialogsOnOwnersMonitor();
};

void TstMonitors::initTestCase()
{
    QVERIFY2(ScreenAt(First) && ScreenAt(Second), "the two monitors are not there");
    QCOMPARE(QGuiApplication::primaryScreen(), ScreenAt(First));
    // The ratios the run gives the monitors (VANTILE_SECOND_RATIO names the
    // second's where it is scaled).
    QCOMPARE(ScreenAt(First)->devicePixelRatio(), 1.0);
    const QByteArray second = qgetenv("VANTILE_SECOND_RATIO");
    QCOMPARE(ScreenAt(Second)->devicePixelRatio(), second.isEmpty() ? 1.0 : second.toDouble());
}

void TstMonitors::viewerOnOwnersMonitor_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("at"); // the picture's first pixel on the second monitor
    QTest::addColumn<QList<QRect>>("bars");
    // ((1920 - 400) / 2, (1080 - 300) / 2)
    QTest::newRow("400 x 300 centred") << QSize(400, 300) << QPoint(760, 390) << QList<QRect>();
    // Both bars on the second monitor's edges.
    QTest::newRow("2400 x 1300 with both bars")
        << QSize(2400, 1300) << QPoint(0, 0)
        << QList<QRect>{QRect(1920 - Bar, 0, Bar, 1080 - Bar), QRect(0, 1080 - Bar, 1920 - Bar, Bar)};
}

void TstMonitors::viewerOnOwnersMonitor()
{
    QFETCH(QSize, size);
    QFETCH(QPoint, at);
    QFETCH(QList<QRect>, bars);
    FakeSeams seams;
    Sandbox sb;
    PositionPicture(sb, "p.bmp", size.width(), size.height());
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    const QString moved = MoveToSecond(m);
    QVERIFY2(moved.isEmpty(), qPrintable(moved));
    VERIFY_STEP(ShowFolder(m, sb.path()));
    ClickFileName(m, 0);

    frmFullScreen& v = Module::frmFullScreen();
    QVERIFY(v.isVisible());
    VERIFY_EXPOSED(&v);
    // The window manager may take the viewer through the first monitor on
    // its way. Once it shows it on the second, the viewer has had every
    // event the X server sent so far (sync) and covers that monitor in its
    // scaled pixels too: at that monitor's ratio, its device pixels.
    QScreen* second = ScreenAt(Second);
    QString where;
    const bool covers = WaitFor([&] {
        const QRect shown = ShownGeometry(&v);
        QGuiApplication::sync();
        where = QStringLiteral("shown at %1, on %2 at %3")
                    .arg(Describe(shown), v.screen()->name(), Describe(v.geometry()));
        return shown == Second && v.screen() == second && v.geometry() == second->geometry();
    });
    QVERIFY2(covers, qPrintable(where));
    QCOMPARE(v.devicePixelRatioF(), second->devicePixelRatio());
    QCOMPARE(v.innerWidth(), Second.width());
    QCOMPARE(v.innerHeight(), Second.height());
    QList<QRect> shownBars;
    for (forms::ScrollBar* bar : {v.VScroll, v.HScroll})
        if (bar->isVisible())
            shownBars.append(v.barGeometry(bar));
    QCOMPARE(shownBars, bars);
    const QImage picture = PositionImage(size.width(), size.height());
    const QString diff = CompareShownPixels(v, picture, at, bars);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    if (UnderX()) {
        // The second monitor's own pixels.
        QCOMPARE(v.screen(), ScreenAt(Second));
        const QString onScreen = CompareScreenPixels(v, picture, at, bars);
        QVERIFY2(onScreen.isEmpty(), qPrintable(onScreen));
    }
}

void TstMonitors::dialogsOnOwnersMonitor_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::newRow("About box") << QStringLiteral("about");
    QTest::newRow("removal dialog") << QStringLiteral("removal");
}

void TstMonitors::dialogsOnOwnersMonitor()
{
    QFETCH(QString, dialog);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    const QString moved = MoveToSecond(m);
    QVERIFY2(moved.isEmpty(), qPrintable(moved));

    const bool about = dialog == QLatin1String("about");
    if (!about) // the removal dialog needs a favorite
        QVERIFY(ChooseMenuEntry(m.menuBar(), m.mnuBookMark, m.mnuBookMark_Add, MenuInput::Keys));
    QRect shown;
    QString notExposed;
    const auto find = [about]() -> QWidget* {
        if (about)
            return Module::frmAbout.get();
        return Module::frmAddDelete.get();
    };
    OnShown inside(find, [&] {
        QWidget* d = find();
        notExposed = WaitExposed(d);
        // Where the window manager placed it once it has it.
        if (notExposed.isEmpty())
            WaitFor([&] { return Second.contains(shown = ShownGeometry(d)); }, 3000);
        static_cast<forms::Form*>(d)->Hide();
    });
    if (about)
        QVERIFY(ChooseMenuEntry(m.menuBar(), m.mnuHelp, m.mnuHelp_About, MenuInput::Keys));
    else
        QVERIFY(ChooseMenuEntry(m.menuBar(), m.mnuBookMark, m.mnuBookMark_Del, MenuInput::Keys));
    QVERIFY(inside.ran());
    QVERIFY2(notExposed.isEmpty(), qPrintable(notExposed));
    QVERIFY2(Second.contains(shown), qPrintable(QStringLiteral("shown at ") + Describe(shown)));
    // Centred: the window manager's frame (a title bar above) moves the
    // client by a few dozen pixels at most.
    const QPoint off = shown.center() - Second.center();
    QVERIFY2(std::abs(off.x()) <= 2 && std::abs(off.y()) <= 40,
             qPrintable(QStringLiteral("centre %1 pixels across and %2 down from the monitor's").arg(off.x()).arg(off.y())));
}

VANTILE_TEST_MAIN(TstMonitors)

#include "tst_monitors.moc"
