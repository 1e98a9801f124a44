// Full-screen viewer: the window, the four layouts and their scroll travel,
// re-opening, stepping with the arrow keys, closing by click and key, the
// bars, CenterPicture, pictures that cannot be loaded, the pixels shown.
#include "fixture/Fixture.h"
#include "fixture/ViewerFixture.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "platform/Events.h"
#include "viewer/frmFullScreen.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>

using namespace vantile;
using namespace vantile::test;
using platform::MousePointer;

namespace {

constexpr int Bar = frmFullScreen::BarThickness;

int W() { return DeviceScreenSize().width(); }
int H() { return DeviceScreenSize().height(); }

frmFullScreen& viewer() { return Module::frmFullScreen(); }

} // namespace

class TstViewer : public QObject {
    Q_OBJECT
private slots:
    void window();
    void layouts_data();
    void layouts();
    void reopenDiscardsLayout();
    void stepping_data();
    void stepping();
    void closingKeys_data();
    void closingKeys();
    void clicks_data();
    void clicks();
    void dragging_data();
    void dragging();
    void centerKeepsBars();
    void unloadable_data();
    void unloadable();
    void shownPixels_data();
    void shownPixels();
};

void TstViewer::window()
{
    FakeSeams seams;
    Sandbox sb;
    PositionPicture(sb, "a.bmp", 40, 30);
    AppSession session(seams, true);
    frmMain& m = session.main();

    // Start-up loads the window hidden, already of the screen's size.
    QVERIFY(Module::frmFullScreen.IsLoaded());
    frmFullScreen& v = viewer();
    QVERIFY(!v.isVisible());
    QCOMPARE(v.geometry(), QGuiApplication::primaryScreen()->geometry());
    QCOMPARE(v.windowTitle(), QStringLiteral("Form2"));
    QVERIFY(v.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(v.windowFlags().testFlag(Qt::Tool)); // kept out of the task bar
    QVERIFY(v.findChild<FullScreenPicture*>("Picture1"));
    QVERIFY(v.findChild<platform::ScrollBar*>("VScroll"));
    QVERIFY(v.findChild<platform::ScrollBar*>("HScroll"));
    QVERIFY(v.Picture1->picture().isNull());

    ShowFolder(m, sb.path());
    m.File->setListIndex(0);
    QVERIFY(v.isVisible());
    QVERIFY(v.windowState().testFlag(Qt::WindowFullScreen));
    QCOMPARE(v.geometry(), QGuiApplication::primaryScreen()->geometry());
    QCOMPARE(v.palette().color(QPalette::Window), QColor(Qt::black));
    QVERIFY(WaitFor([&] { return QApplication::focusWidget() == v.Picture1; }));
    QCOMPARE(platform::ScreenMousePointer(), MousePointer::Default);

    // Shut-down unloads it.
    session.close();
    QVERIFY(!Module::frmFullScreen.IsLoaded());
}

void TstViewer::layouts_data()
{
    // Picture of (W + dw) x (H + dh); offsets when opened; each bar's place
    // and maximum; the offsets with every shown bar at its far end.
    QTest::addColumn<int>("dw");
    QTest::addColumn<int>("dh");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("top");
    QTest::addColumn<QRect>("vRect"); // empty: hidden
    QTest::addColumn<int>("vMax");
    QTest::addColumn<QRect>("hRect");
    QTest::addColumn<int>("hMax");
    QTest::addColumn<double>("endLeft");
    QTest::addColumn<double>("endTop");
    const int w = W(), h = H();
    QTest::newRow("exactly the screen") << 0 << 0 << 0.0 << 0.0 << QRect() << 0 << QRect() << 0 << 0.0 << 0.0;
    QTest::newRow("one pixel smaller each way")
        << -1 << -1 << 0.5 << 0.5 << QRect() << 0 << QRect() << 0 << 0.5 << 0.5;
    QTest::newRow("smaller") << -200 << -100 << 100.0 << 50.0 << QRect() << 0 << QRect() << 0 << 100.0 << 50.0;
    // The bar stands against the picture's right edge; at its end the last
    // row is on the screen's bottom row.
    QTest::newRow("taller only") << -100 << 50 << 50.0 << 0.0 << QRect(w - 50, 0, Bar, h) << 50 << QRect() << 0
                                 << 50.0 << -50.0;
    QTest::newRow("taller, half-pixel offset") << -101 << 50 << 50.5 << 0.0 << QRect(w - 51, 0, Bar, h) << 50
                                               << QRect() << 0 << 50.5 << -50.0;
    QTest::newRow("taller, partly past the right edge")
        << -5 << 30 << 2.5 << 0.0 << QRect(w - 3, 0, Bar, h) << 30 << QRect() << 0 << 2.5 << -30.0;
    // Exactly as wide: against the picture it would stand wholly off screen.
    QTest::newRow("taller, exactly as wide")
        << 0 << 30 << 0.0 << 0.0 << QRect(w - Bar, 0, Bar, h) << 30 << QRect() << 0 << 0.0 << -30.0;
    QTest::newRow("wider only") << 60 << -21 << 0.0 << 10.5 << QRect() << 0 << QRect(0, h - Bar, w, Bar) << -60
                                << -60.0 << 10.5;
    // Both: each travel grows by the other bar, so that at the ends the last
    // column is at W - 18 and the last row at H - 18.
    QTest::newRow("both") << 60 << 40 << 0.0 << 0.0 << QRect(w - Bar, 0, Bar, h - Bar) << 40 + Bar
                          << QRect(0, h - Bar, w - Bar, Bar) << -(60 + Bar) << double(-(60 + Bar))
                          << double(-(40 + Bar));
    // Travel beyond 16 bits still reaches the last column.
    QTest::newRow("wider by more than 32767") << 33000 << -(h - 20) << 0.0 << double(h - 20) / 2 << QRect() << 0
                                              << QRect(0, h - Bar, w, Bar) << -33000 << -33000.0
                                              << double(h - 20) / 2;
}

void TstViewer::layouts()
{
    QFETCH(int, dw);
    QFETCH(int, dh);
    QFETCH(double, left);
    QFETCH(double, top);
    QFETCH(QRect, vRect);
    QFETCH(int, vMax);
    QFETCH(QRect, hRect);
    QFETCH(int, hMax);
    QFETCH(double, endLeft);
    QFETCH(double, endTop);

    FakeSeams seams;
    Sandbox sb;
    const int pw = W() + dw, ph = H() + dh;
    PositionPicture(sb, "p.bmp", pw, ph);
    AppSession session(seams);
    frmMain& m = session.main();
    ShowFolder(m, sb.path());
    m.File->setListIndex(0);

    frmFullScreen& v = viewer();
    QVERIFY(v.isVisible());
    QCOMPARE(v.Picture1->picture().size(), QSize(pw, ph));
    QCOMPARE(v.Picture1->left(), left);
    QCOMPARE(v.Picture1->top(), top);
    QCOMPARE(v.VScroll->isVisible(), !vRect.isNull());
    QCOMPARE(v.HScroll->isVisible(), !hRect.isNull());
    if (!vRect.isNull()) {
        QCOMPARE(v.barGeometry(v.VScroll), vRect);
        QCOMPARE(v.VScroll->geometry(), vRect); // one device pixel per logical one here
        QCOMPARE(v.VScroll->max(), vMax);
        QCOMPARE(v.VScroll->barValue(), 0);
        v.VScroll->setBarValue(v.VScroll->max());
    }
    if (!hRect.isNull()) {
        QCOMPARE(v.barGeometry(v.HScroll), hRect);
        QCOMPARE(v.HScroll->geometry(), hRect);
        QCOMPARE(v.HScroll->max(), hMax);
        QCOMPARE(v.HScroll->barValue(), 0);
        v.HScroll->setBarValue(v.HScroll->max());
    }
    QCOMPARE(v.Picture1->left(), endLeft);
    QCOMPARE(v.Picture1->top(), endTop);
    QCOMPARE(platform::ScreenMousePointer(), MousePointer::Default);
    QVERIFY(seams.messages.isEmpty());
}

void TstViewer::reopenDiscardsLayout()
{
    FakeSeams seams;
    Sandbox sb;
    PositionPicture(sb, "a.bmp", W() + 300, H() + 200); // both bars
    PositionPicture(sb, "b.bmp", W() + 100, H() + 50);  // both bars, other travel
    PositionPicture(sb, "c.bmp", 20, H() + 10);         // taller only
    PositionPicture(sb, "d.bmp", 30, 30);               // no bar
    AppSession session(seams);
    frmMain& m = session.main();
    ShowFolder(m, sb.path());
    frmFullScreen& v = viewer();

    m.File->setListIndex(0);
    v.VScroll->setBarValue(150);
    v.HScroll->setBarValue(-250);
    QCOMPARE(v.Picture1->left(), -250.0);
    QCOMPARE(v.Picture1->top(), -150.0);

    m.File->setListIndex(1);
    QCOMPARE(v.VScroll->barValue(), 0);
    QCOMPARE(v.HScroll->barValue(), 0);
    QCOMPARE(v.VScroll->max(), 50 + Bar);
    QCOMPARE(v.HScroll->max(), -(100 + Bar));
    QCOMPARE(v.Picture1->left(), 0.0);
    QCOMPARE(v.Picture1->top(), 0.0);
    v.VScroll->setBarValue(30);

    m.File->setListIndex(2);
    QVERIFY(v.VScroll->isVisible());
    QVERIFY(!v.HScroll->isVisible());
    QCOMPARE(v.VScroll->barValue(), 0);
    QCOMPARE(v.VScroll->max(), 10);
    QCOMPARE(v.barGeometry(v.VScroll), QRect((W() - 20) / 2 + 20, 0, Bar, H()));
    QCOMPARE(v.Picture1->left(), (W() - 20) / 2.0);
    QCOMPARE(v.Picture1->top(), 0.0);

    m.File->setListIndex(3);
    QVERIFY(!v.VScroll->isVisible());
    QVERIFY(!v.HScroll->isVisible());
    QCOMPARE(v.Picture1->left(), (W() - 30) / 2.0);
    QCOMPARE(v.Picture1->top(), (H() - 30) / 2.0);
}

void TstViewer::stepping_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("start"); // -1: nothing selected
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("autoRepeat");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("beeps");
    const int none = Qt::NoModifier;
    QTest::newRow("right") << 3 << 0 << int(Qt::Key_Right) << none << false << 1 << 0;
    QTest::newRow("left") << 3 << 2 << int(Qt::Key_Left) << none << false << 1 << 0;
    QTest::newRow("right on the last") << 3 << 2 << int(Qt::Key_Right) << none << false << 2 << 1;
    QTest::newRow("left on the first") << 3 << 0 << int(Qt::Key_Left) << none << false << 0 << 1;
    QTest::newRow("shift+right") << 3 << 0 << int(Qt::Key_Right) << int(Qt::ShiftModifier) << false << 1 << 0;
    QTest::newRow("ctrl+alt+left") << 3 << 1 << int(Qt::Key_Left) << int(Qt::ControlModifier | Qt::AltModifier)
                                   << false << 0 << 0;
    QTest::newRow("up") << 3 << 1 << int(Qt::Key_Up) << none << false << 1 << 0;
    QTest::newRow("down") << 3 << 1 << int(Qt::Key_Down) << none << false << 1 << 0;
    QTest::newRow("held right: repeated releases") << 3 << 0 << int(Qt::Key_Right) << none << true << 0 << 0;
    QTest::newRow("right, nothing selected") << 3 << -1 << int(Qt::Key_Right) << none << false << 0 << 0;
    QTest::newRow("left, nothing selected") << 3 << -1 << int(Qt::Key_Left) << none << false << -1 << 1;
    QTest::newRow("right, empty list") << 0 << -1 << int(Qt::Key_Right) << none << false << -1 << 1;
}

void TstViewer::stepping()
{
    QFETCH(int, files);
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, autoRepeat);
    QFETCH(int, index);
    QFETCH(int, beeps);

    FakeSeams seams;
    Sandbox sb;
    // Each file has its own size, the first two larger than the screen.
    const QList<QSize> sizes{{W() + 40, H() + 30}, {W() - 100, H() + 20}, {50, 40}};
    for (int i = 0; i < files; ++i)
        PositionPicture(sb, QStringLiteral("f%1.bmp").arg(i), sizes[i].width(), sizes[i].height());
    AppSession session(seams);
    frmMain& m = session.main();
    ShowFolder(m, sb.path());
    QCOMPARE(m.File->listCount(), files);
    frmFullScreen& v = viewer();
    if (start >= 0) {
        m.File->setListIndex(start);
        QVERIFY(v.isVisible());
        if (v.VScroll->isVisible())
            v.VScroll->setBarValue(7); // a layout to see kept or discarded
    }
    const qint64 pictureKey = v.Picture1->picture().cacheKey();
    const double left = v.Picture1->left(), top = v.Picture1->top();

    QKeyEvent release(QEvent::KeyRelease, key, Qt::KeyboardModifiers(modifiers), QString(), autoRepeat);
    QApplication::sendEvent(v.Picture1, &release);

    QCOMPARE(m.File->listIndex(), index);
    QCOMPARE(seams.beeps, beeps);
    if (index != start) {
        // The open ran inside the key handler: new picture, fresh layout.
        QVERIFY(v.isVisible());
        QCOMPARE(v.Picture1->picture().size(), sizes[index]);
        QCOMPARE(v.VScroll->barValue(), 0);
        QCOMPARE(v.Picture1->top(), sizes[index].height() > H() ? 0.0 : (H() - sizes[index].height()) / 2.0);
    } else {
        QCOMPARE(v.Picture1->picture().cacheKey(), pictureKey);
        QCOMPARE(v.Picture1->left(), left);
        QCOMPARE(v.Picture1->top(), top);
        QCOMPARE(v.isVisible(), start >= 0);
    }
}

void TstViewer::closingKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("closes");
    QTest::newRow("enter") << int(Qt::Key_Return) << true;
    QTest::newRow("escape") << int(Qt::Key_Escape) << true;
    QTest::newRow("space") << int(Qt::Key_Space) << true;
    QTest::newRow("letter") << int(Qt::Key_Q) << true;
    QTest::newRow("digit") << int(Qt::Key_7) << true;
    QTest::newRow("right") << int(Qt::Key_Right) << false;
    QTest::newRow("left") << int(Qt::Key_Left) << false;
    QTest::newRow("up") << int(Qt::Key_Up) << false;
    QTest::newRow("shift") << int(Qt::Key_Shift) << false;
    QTest::newRow("F5") << int(Qt::Key_F5) << false;
}

void TstViewer::closingKeys()
{
    QFETCH(int, key);
    QFETCH(bool, closes);
    FakeSeams seams;
    Sandbox sb;
    for (int i = 0; i < 3; ++i)
        PositionPicture(sb, QStringLiteral("f%1.bmp").arg(i), 60 + i, 50);
    AppSession session(seams);
    frmMain& m = session.main();
    ShowFolder(m, sb.path());
    m.File->setListIndex(1);
    frmFullScreen& v = viewer();
    const double left = v.Picture1->left(), top = v.Picture1->top();

    QTest::keyClick(v.Picture1, Qt::Key(key));

    QCOMPARE(v.isVisible(), !closes);
    QCOMPARE(v.Picture1->picture().isNull(), closes);
    QCOMPARE(seams.beeps, 0);
    if (closes) {
        // The close leaves the selection and the offsets alone.
        QCOMPARE(m.File->listIndex(), 1);
        QCOMPARE(v.Picture1->left(), left);
        QCOMPARE(v.Picture1->top(), top);
    }
}

void TstViewer::clicks_data()
{
    QTest::addColumn<QSize>("grow"); // picture size minus the screen's
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<int>("vValue");
    QTest::addColumn<int>("hValue");
    QTest::newRow("picture") << QSize(-300, -200) << "picture" << true << 0 << 0;
    QTest::newRow("black area") << QSize(-300, -200) << "background" << true << 0 << 0;
    QTest::newRow("vertical arrow") << QSize(-100, 1000) << "VScroll arrow" << false << 10 << 0;
    QTest::newRow("vertical trough") << QSize(-100, 1000) << "VScroll trough" << false << 100 << 0;
    QTest::newRow("horizontal arrow") << QSize(1000, -100) << "HScroll arrow" << false << 0 << -10;
    QTest::newRow("horizontal trough") << QSize(1000, -100) << "HScroll trough" << false << 0 << -100;
}

void TstViewer::clicks()
{
    QFETCH(QSize, grow);
    QFETCH(QString, target);
    QFETCH(bool, closes);
    QFETCH(int, vValue);
    QFETCH(int, hValue);
    FakeSeams seams;
    Sandbox sb;
    PositionPicture(sb, "p.bmp", W() + grow.width(), H() + grow.height());
    AppSession session(seams);
    frmMain& m = session.main();
    ShowFolder(m, sb.path());
    m.File->setListIndex(0);
    frmFullScreen& v = viewer();
    QVERIFY(v.isVisible());

    if (target == "picture") {
        QTest::mouseClick(v.Picture1, Qt::LeftButton, {}, QPoint(10, 10));
    } else if (target == "background") {
        QTest::mouseClick(v.client(), Qt::LeftButton, {}, QPoint(5, 5));
    } else {
        platform::ScrollBar* bar = target.startsWith("V") ? v.VScroll : v.HScroll;
        QVERIFY(bar->isVisible());
        const QRect r = bar->rect();
        const bool vertical = bar == v.VScroll;
        QPoint at = r.center();
        if (target.endsWith("arrow"))
            at = vertical ? QPoint(r.center().x(), r.bottom() - 3) : QPoint(r.right() - 3, r.center().y());
        QTest::mouseClick(bar, Qt::LeftButton, {}, at);
    }

    QCOMPARE(v.isVisible(), !closes);
    QCOMPARE(v.Picture1->picture().isNull(), closes);
    QCOMPARE(v.VScroll->barValue(), vValue);
    QCOMPARE(v.HScroll->barValue(), hValue);
    if (!closes) {
        // The picture follows the bars.
        QCOMPARE(v.Picture1->top(), v.VScroll->isVisible() ? -double(vValue) : (H() - v.Picture1->pictureHeight()) / 2.0);
        QCOMPARE(v.Picture1->left(), v.HScroll->isVisible() ? double(hValue) : (W() - v.Picture1->pictureWidth()) / 2.0);
    }
}

void TstViewer::dragging_data()
{
    QTest::addColumn<bool>("vertical");
    QTest::newRow("VScroll") << true;
    QTest::newRow("HScroll, towards its negative maximum") << false;
}

void TstViewer::dragging()
{
    QFETCH(bool, vertical);
    FakeSeams seams;
    Sandbox sb;
    PositionPicture(sb, "p.bmp", vertical ? W() - 100 : W() + 1000, vertical ? H() + 1000 : H() - 100);
    AppSession session(seams);
    frmMain& m = session.main();
    ShowFolder(m, sb.path());
    m.File->setListIndex(0);
    frmFullScreen& v = viewer();
    platform::ScrollBar* bar = vertical ? v.VScroll : v.HScroll;
    QVERIFY(bar->isVisible());
    QSignalSpy scrolls(bar, &platform::ScrollBar::Scroll);
    QSignalSpy changes(bar, &platform::ScrollBar::Change);
    auto offset = [&] { return vertical ? -v.Picture1->top() : v.Picture1->left(); };

    // The thumb starts at the near end, just past the arrow.
    const QPoint grab = vertical ? QPoint(bar->width() / 2, 40) : QPoint(40, bar->height() / 2);
    const QPoint step = vertical ? QPoint(0, 60) : QPoint(60, 0);
    QTest::mousePress(bar, Qt::LeftButton, {}, grab);
    QVERIFY(bar->isSliderDown());
    QTest::mouseMove(bar, grab + step);
    const int first = bar->barValue();
    QVERIFY(vertical ? first > 0 : first < 0);
    QCOMPARE(offset(), double(first)); // the picture follows the thumb live
    QTest::mouseMove(bar, grab + 2 * step);
    QVERIFY(vertical ? bar->barValue() > first : bar->barValue() < first);
    QCOMPARE(offset(), double(bar->barValue()));
    QVERIFY(scrolls.size() >= 2);
    QCOMPARE(changes.size(), 0);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, grab + 2 * step);
    QCOMPARE(changes.size(), 1); // once, at the end of the drag
    QCOMPARE(offset(), double(bar->barValue()));
    QVERIFY(v.isVisible());
}

void TstViewer::centerKeepsBars()
{
    FakeSeams seams;
    Sandbox sb;
    PositionPicture(sb, "p.bmp", W() + 301, H() + 200);
    AppSession session(seams);
    frmMain& m = session.main();
    ShowFolder(m, sb.path());
    m.File->setListIndex(0);
    frmFullScreen& v = viewer();
    v.VScroll->setBarValue(20);
    v.HScroll->setBarValue(-30);

    v.CenterPicture();
    QCOMPARE(v.Picture1->left(), -150.5);
    QCOMPARE(v.Picture1->top(), -100.0);
    QVERIFY(v.VScroll->isVisible());
    QVERIFY(v.HScroll->isVisible());
    QCOMPARE(v.VScroll->barValue(), 20);
    QCOMPARE(v.HScroll->barValue(), -30);

    // The next change of a bar moves the picture to that bar's offset.
    v.VScroll->setBarValue(21);
    QCOMPARE(v.Picture1->top(), -21.0);
    QCOMPARE(v.Picture1->left(), -150.5);
    v.HScroll->setBarValue(-31);
    QCOMPARE(v.Picture1->left(), -31.0);
}

void TstViewer::unloadable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("shownBefore");
    QTest::addColumn<QString>("reason");
    const QString damaged = QStringLiteral("壊れています");
    QTest::newRow("damaged, viewer hidden") << "damaged" << false << damaged;
    QTest::newRow("damaged, viewer showing another") << "damaged" << true << damaged;
    QTest::newRow("deleted since listed") << "deleted" << true << QStringLiteral("見つかりません");
    // Refused from the header, before anything is allocated.
    QTest::newRow("header beyond the decoder limit") << "huge" << true << QStringLiteral("大きすぎます");
}

void TstViewer::unloadable()
{
    QFETCH(QString, kind);
    QFETCH(bool, shownBefore);
    QFETCH(QString, reason);
    FakeSeams seams;
    Sandbox sb;
    PositionPicture(sb, "a.bmp", 80, 60);
    QString bad;
    if (kind == "damaged")
        bad = sb.touch("b.jpg", QByteArray("\xff\xd8\xff\xe0 this is not really a JPEG"));
    else if (kind == "deleted")
        bad = PositionPicture(sb, "b.bmp", 10, 10);
    else
        bad = sb.touch("b.gif", GifClaiming(60000, 60000));
    AppSession session(seams);
    frmMain& m = session.main();
    ShowFolder(m, sb.path());
    QCOMPARE(m.File->listCount(), 2);
    if (kind == "deleted")
        QVERIFY(QFile::remove(bad));
    frmFullScreen& v = viewer();
    if (shownBefore) {
        m.File->setListIndex(0);
        QVERIFY(v.isVisible());
    }

    bool hiddenAtMessage = false, releasedAtMessage = false;
    MousePointer pointerAtMessage = MousePointer::Hourglass;
    seams.onMessage = [&](const Message&) {
        hiddenAtMessage = !v.isVisible();
        releasedAtMessage = v.Picture1->picture().isNull();
        pointerAtMessage = platform::ScreenMousePointer();
    };
    m.File->setListIndex(1);

    QCOMPARE(seams.messages.size(), 1);
    const Message& msg = seams.messages.first();
    QVERIFY2(msg.text.startsWith(QStringLiteral("エラー\r\n")), qPrintable(msg.text));
    QVERIFY2(msg.text.contains(QFileInfo(bad).fileName()), qPrintable(msg.text));
    QVERIFY2(msg.text.contains(reason), qPrintable(msg.text));
    QCOMPARE(msg.icon, platform::MsgIcon::Stop);
    QVERIFY(hiddenAtMessage);
    QVERIFY(releasedAtMessage);
    QCOMPARE(pointerAtMessage, MousePointer::Default);
    QCOMPARE(platform::ScreenMousePointer(), MousePointer::Default);

    // The list stays usable: the good picture still opens.
    m.File->setListIndex(0);
    QVERIFY(v.isVisible());
    QCOMPARE(v.Picture1->picture().size(), QSize(80, 60));
    QCOMPARE(seams.messages.size(), 1);
}

void TstViewer::shownPixels_data()
{
    QTest::addColumn<QSize>("grow");
    QTest::addColumn<bool>("toEnds");
    QTest::newRow("centred on half pixels") << QSize(-101, -51) << false;
    QTest::newRow("both bars at their start") << QSize(60, 40) << false;
    QTest::newRow("both bars at their ends") << QSize(60, 40) << true;
}

void TstViewer::shownPixels()
{
    QFETCH(QSize, grow);
    QFETCH(bool, toEnds);
    FakeSeams seams;
    Sandbox sb;
    const QSize size(W() + grow.width(), H() + grow.height());
    PositionPicture(sb, "p.bmp", size.width(), size.height());
    AppSession session(seams);
    frmMain& m = session.main();
    ShowFolder(m, sb.path());
    m.File->setListIndex(0);
    frmFullScreen& v = viewer();
    QList<QRect> bars;
    for (platform::ScrollBar* bar : {v.VScroll, v.HScroll}) {
        if (!bar->isVisible())
            continue;
        if (toEnds)
            bar->setBarValue(bar->max());
        bars.append(v.barGeometry(bar));
    }
    // The picture's first pixel stands at the floor of its offsets.
    const QPoint at(int(std::floor(v.Picture1->left())), int(std::floor(v.Picture1->top())));
    const QString diff = CompareShownPixels(v, PositionImage(size.width(), size.height()), at, bars);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    if (toEnds) {
        // The last column and row are the last pixels before the bars.
        QCOMPARE(at.x() + size.width() - 1, W() - Bar - 1);
        QCOMPARE(at.y() + size.height() - 1, H() - Bar - 1);
    }
}

VANTILE_TEST_MAIN(TstViewer)
#include "tst_viewer.moc"
