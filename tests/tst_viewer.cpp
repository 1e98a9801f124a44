// Full-screen viewer: the window, the four layouts and their scroll travel,
// re-opening, stepping with the arrow keys, closing by click, key and close
// request, the bars on the screen, CenterPicture, pictures that cannot be
// loaded, the pixels shown; the worker that prepares and finishes pictures.
#include "fixture/AppSession.h"
#include "fixture/Fixture.h"
#include "fixture/ViewerFixture.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "system/Error.h"
#include "forms/Events.h"
#include "pictures/PictureLoader.h"
#include "pictures/JpegDecoder.h"
#include "viewer/PicturePrefetch.h"
#include "viewer/RestOfPicture.h"
#include "viewer/Worker.h"
#include "viewer/frmFullScreen.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>

#include <chrono>
#include <sys/stat.h>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace vantile;
using namespace vantile::test;
using forms::MousePointer;

namespace {

constexpr int Bar = frmFullScreen::BarThickness;

int W() { return DeviceScreenSize().width(); }
int H() { return DeviceScreenSize().height(); }

frmFullScreen& viewer() { return Module::frmFullScreen(); }

// Counts a worker's announcements, which arrive on the GUI thread.
class Arrivals : public QObject {
    Q_OBJECT
public:
    int count = 0;
    Q_INVOKABLE void arrived() { ++count; }
};

// Holds the worker's jobs until opened; a job no longer wanted leaves it.
class Gate {
public:
    void pass(int job, const JobTicket& ticket)
    {
        std::unique_lock lock(m_mutex);
        m_entered.push_back(job);
        while (!m_open && !ticket.unwanted())
            m_changed.wait_for(lock, std::chrono::milliseconds(5)); // the ticket does not notify
        if (ticket.unwanted())
            m_leftUnwanted.push_back(job);
    }
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    std::vector<int> entered() const
    {
        std::lock_guard lock(m_mutex);
        return m_entered;
    }
    std::vector<int> leftUnwanted() const
    {
        std::lock_guard lock(m_mutex);
        return m_leftUnwanted;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    std::vector<int> m_entered, m_leftUnwanted;
};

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
    void closeRequest_data();
    void closeRequest();
    void barsAtOnce_data();
    void barsAtOnce();
    void clicks_data();
    void clicks();
    void dragging_data();
    void dragging();
    void centerKeepsBars();
    void unloadable_data();
    void unloadable();
    void shownPixels_data();
    void shownPixels();
    void preparedSteps_data();
    void preparedSteps();
    void preparedByAvailableMemory_data();
    void preparedByAvailableMemory();
    void preparedArrival_data();
    void preparedArrival();
    void preparedReleased_data();
    void preparedReleased();
    void bands_data();
    void bands();
    void preparedPagesMapped_data();
    void preparedPagesMapped();
    void openInTwoParts_data();
    void openInTwoParts();
    void tallPictureFromItsThumbnail_data();
    void tallPictureFromItsThumbnail();
    void workerKeepsOnlyTheWantedJob_data();
    void workerKeepsOnlyTheWantedJob();
    void workerWithoutAThread_data();
    void workerWithoutAThread();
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
    QVERIFY(v.findChild<forms::ScrollBar*>("VScroll"));
    QVERIFY(v.findChild<forms::ScrollBar*>("HScroll"));
    QVERIFY(v.Picture1->picture().isNull());

    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, sb.path()));
    ClickFileName(m, 0);
    QVERIFY(v.isVisible());
    QVERIFY(v.windowState().testFlag(Qt::WindowFullScreen));
    QCOMPARE(v.geometry(), QGuiApplication::primaryScreen()->geometry());
    QCOMPARE(v.palette().color(QPalette::Window), QColor(Qt::black));
    VERIFY_WAIT(QApplication::focusWidget() == v.Picture1);
    QCOMPARE(forms::ScreenMousePointer(), MousePointer::Default);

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
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, sb.path()));
    ClickFileName(m, 0);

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
        VERIFY_STEP(DragThumbToEnd(v.VScroll));
        QCOMPARE(v.VScroll->barValue(), vMax);
    }
    if (!hRect.isNull()) {
        QCOMPARE(v.barGeometry(v.HScroll), hRect);
        QCOMPARE(v.HScroll->geometry(), hRect);
        QCOMPARE(v.HScroll->max(), hMax);
        QCOMPARE(v.HScroll->barValue(), 0);
        VERIFY_STEP(DragThumbToEnd(v.HScroll));
        QCOMPARE(v.HScroll->barValue(), hMax);
    }
    QCOMPARE(v.Picture1->left(), endLeft);
    QCOMPARE(v.Picture1->top(), endTop);
    QCOMPARE(forms::ScreenMousePointer(), MousePointer::Default);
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
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, sb.path()));
    frmFullScreen& v = viewer();

    // Opened from the list, moved by a trough and five arrow clicks down,
    // two trough and five arrow clicks right.
    ClickFileName(m, 0);
    QVERIFY(v.isVisible());
    VERIFY_STEP(ClickBarTrough(v.VScroll));
    VERIFY_STEP(ClickBarArrow(v.VScroll, 5));
    VERIFY_STEP(ClickBarTrough(v.HScroll, 2));
    VERIFY_STEP(ClickBarArrow(v.HScroll, 5));
    QCOMPARE(v.VScroll->barValue(), 150);
    QCOMPARE(v.HScroll->barValue(), -250);
    QCOMPARE(v.Picture1->left(), -250.0);
    QCOMPARE(v.Picture1->top(), -150.0);

    // Opened again in the shown viewer, by Right.
    QTest::keyClick(v.Picture1, Qt::Key_Right);
    QCOMPARE(m.File->listIndex(), 1);
    QCOMPARE(v.VScroll->barValue(), 0);
    QCOMPARE(v.HScroll->barValue(), 0);
    QCOMPARE(v.VScroll->max(), 50 + Bar);
    QCOMPARE(v.HScroll->max(), -(100 + Bar));
    QCOMPARE(v.Picture1->left(), 0.0);
    QCOMPARE(v.Picture1->top(), 0.0);
    VERIFY_STEP(ClickBarArrow(v.VScroll, 3));
    QCOMPARE(v.Picture1->top(), -30.0);

    // Closed by Esc and opened from the list again.
    QTest::keyClick(v.Picture1, Qt::Key_Escape);
    QVERIFY(!v.isVisible());
    ClickFileName(m, 2);
    QVERIFY(v.isVisible());
    QVERIFY(v.VScroll->isVisible());
    QVERIFY(!v.HScroll->isVisible());
    QCOMPARE(v.VScroll->barValue(), 0);
    QCOMPARE(v.VScroll->max(), 10);
    QCOMPARE(v.barGeometry(v.VScroll), QRect((W() - 20) / 2 + 20, 0, Bar, H()));
    QCOMPARE(v.Picture1->left(), (W() - 20) / 2.0);
    QCOMPARE(v.Picture1->top(), 0.0);
    VERIFY_STEP(ClickBarArrow(v.VScroll));
    QCOMPARE(v.Picture1->top(), -10.0);

    QTest::keyClick(v.Picture1, Qt::Key_Right);
    QCOMPARE(m.File->listIndex(), 3);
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
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, sb.path()));
    QCOMPARE(m.File->listCount(), files);
    frmFullScreen& v = viewer();
    if (start >= 0) {
        ClickFileName(m, start);
        QVERIFY(v.isVisible());
        if (v.VScroll->isVisible()) { // a layout to see kept or discarded
            VERIFY_STEP(ClickBarArrow(v.VScroll));
            QCOMPARE(v.Picture1->top(), -10.0);
        }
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
    // The key, its modifiers, the character the keyboard gives with them, and
    // the key's name for the X server.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("xkey");
    QTest::addColumn<bool>("closes");
    const int none = Qt::NoModifier, ctrl = Qt::ControlModifier;
    QTest::newRow("enter") << int(Qt::Key_Return) << none << "\r" << "Return" << true;
    QTest::newRow("escape") << int(Qt::Key_Escape) << none << "\x1b" << "Escape" << true;
    QTest::newRow("space") << int(Qt::Key_Space) << none << " " << "space" << true;
    QTest::newRow("letter") << int(Qt::Key_Q) << none << "q" << "q" << true;
    QTest::newRow("digit") << int(Qt::Key_7) << none << "7" << "7" << true;
    // Ctrl with a letter or a bracket gives a control character.
    QTest::newRow("ctrl+a") << int(Qt::Key_A) << ctrl << "\x01" << "ctrl+a" << true;
    QTest::newRow("ctrl+z") << int(Qt::Key_Z) << ctrl << "\x1a" << "ctrl+z" << true;
    QTest::newRow("ctrl+[") << int(Qt::Key_BracketLeft) << ctrl << "\x1b" << "ctrl+bracketleft" << true;
    QTest::newRow("right") << int(Qt::Key_Right) << none << "" << "Right" << false;
    QTest::newRow("left") << int(Qt::Key_Left) << none << "" << "Left" << false;
    QTest::newRow("up") << int(Qt::Key_Up) << none << "" << "Up" << false;
    QTest::newRow("shift") << int(Qt::Key_Shift) << none << "" << "Shift_L" << false;
    QTest::newRow("ctrl") << int(Qt::Key_Control) << none << "" << "Control_L" << false;
    QTest::newRow("F5") << int(Qt::Key_F5) << none << "" << "F5" << false;
}

void TstViewer::closingKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(QString, xkey);
    QFETCH(bool, closes);
    FakeSeams seams;
    Sandbox sb;
    for (int i = 0; i < 3; ++i)
        PositionPicture(sb, QStringLiteral("f%1.bmp").arg(i), 60 + i, 50);
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, sb.path()));
    ClickFileName(m, 1);
    frmFullScreen& v = viewer();
    VERIFY_EXPOSED(&v);
    const double left = v.Picture1->left(), top = v.Picture1->top();

    const QString problem = UserKey(v.Picture1, Qt::Key(key), Qt::KeyboardModifiers(modifiers), text, xkey);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    VERIFY_WAIT(v.isVisible() != closes);
    QCOMPARE(v.Picture1->picture().isNull(), closes);
    QCOMPARE(seams.beeps, 0);
    if (closes) {
        // The close leaves the selection and the offsets alone.
        QCOMPARE(m.File->listIndex(), 1);
        QCOMPARE(v.Picture1->left(), left);
        QCOMPARE(v.Picture1->top(), top);
    }
}

void TstViewer::closeRequest_data()
{
    QTest::addColumn<QSize>("grow"); // picture size minus the screen's
    QTest::newRow("picture that fits") << QSize(-301, -200);
    QTest::newRow("picture larger both ways") << QSize(60, 40);
}

void TstViewer::closeRequest()
{
    QFETCH(QSize, grow);
    FakeSeams seams;
    Sandbox sb;
    const QSize size(W() + grow.width(), H() + grow.height());
    PositionPicture(sb, "p.bmp", size.width(), size.height());
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, sb.path()));
    ClickFileName(m, 0);
    frmFullScreen& v = viewer();
    VERIFY_EXPOSED(&v);

    const QString problem = UserCloseRequest(&v);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // Closed as a click closes it: hidden, picture released, still loaded.
    VERIFY_WAIT(!v.isVisible());
    QCOMPARE(Module::frmFullScreen.get(), &v);
    QVERIFY(v.Picture1->picture().isNull());
    QVERIFY(m.isVisible());

    // The next open, by a click on the name, is full screen and exact.
    ClickFileName(m, 0);
    frmFullScreen& again = viewer();
    VERIFY_WAIT(again.isVisible());
    QCOMPARE(&again, &v);
    VERIFY_EXPOSED(&v);
    QCOMPARE(v.geometry(), QGuiApplication::primaryScreen()->geometry());
    QVERIFY(v.windowState().testFlag(Qt::WindowFullScreen));
    QList<QRect> bars;
    for (forms::ScrollBar* bar : {v.VScroll, v.HScroll})
        if (bar->isVisible())
            bars.append(v.barGeometry(bar));
    QCOMPARE(bars.size(), grow.width() > 0 ? 2 : 0);
    const QPoint at(int(std::floor(v.Picture1->left())), int(std::floor(v.Picture1->top())));
    if (OnWayland())
        QSKIP("a Wayland client cannot read the screen's pixels");
    const QString diff = CompareScreenPixels(v, PositionImage(size.width(), size.height()), at, bars);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TstViewer::barsAtOnce_data()
{
    QTest::addColumn<bool>("firstOpen"); // else: stepped to from a picture needing no bar
    QTest::newRow("first open after start-up") << true;
    QTest::newRow("after a picture that needs no bar") << false;
}

void TstViewer::barsAtOnce()
{
    QFETCH(bool, firstOpen);
    FakeSeams seams;
    Sandbox sb;
    const QSize size(W() + 60, H() + 40);
    PositionPicture(sb, "a.bmp", 40, 30);
    PositionPicture(sb, "b.bmp", size.width(), size.height());
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, sb.path()));
    frmFullScreen& v = viewer();
    if (firstOpen) {
        ClickFileName(m, 1);
    } else {
        ClickFileName(m, 0);
        VERIFY_EXPOSED(&v);
        QTest::keyClick(v.Picture1, Qt::Key_Right);
    }
    VERIFY_WAIT(v.isVisible());
    QCOMPARE(m.File->listIndex(), 1);
    VERIFY_EXPOSED(&v);
    QVERIFY(v.VScroll->isVisible());
    QVERIFY(v.HScroll->isVisible());

    // Both bars on the screen, with no pointer passing over them.
    const QList<QRect> bars{v.barGeometry(v.VScroll), v.barGeometry(v.HScroll)};
    if (OnWayland())
        QSKIP("a Wayland client cannot read the screen's pixels");
    const QString diff = CompareScreenPixels(v, PositionImage(size.width(), size.height()), QPoint(0, 0), bars);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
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
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, sb.path()));
    ClickFileName(m, 0);
    frmFullScreen& v = viewer();
    QVERIFY(v.isVisible());

    if (target == "picture") {
        QTest::mouseClick(v.Picture1, Qt::LeftButton, {}, QPoint(10, 10));
    } else if (target == "background") {
        QTest::mouseClick(v.client(), Qt::LeftButton, {}, QPoint(5, 5));
    } else {
        forms::ScrollBar* bar = target.startsWith("V") ? v.VScroll : v.HScroll;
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
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, sb.path()));
    ClickFileName(m, 0);
    frmFullScreen& v = viewer();
    forms::ScrollBar* bar = vertical ? v.VScroll : v.HScroll;
    QVERIFY(bar->isVisible());
    QSignalSpy scrolls(bar, &forms::ScrollBar::Scroll);
    QSignalSpy changes(bar, &forms::ScrollBar::Change);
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
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, sb.path()));
    ClickFileName(m, 0);
    frmFullScreen& v = viewer();
    VERIFY_STEP(ClickBarArrow(v.VScroll, 2));
    VERIFY_STEP(ClickBarArrow(v.HScroll, 3));
    QCOMPARE(v.Picture1->top(), -20.0);
    QCOMPARE(v.Picture1->left(), -30.0);

    v.CenterPicture();
    QCOMPARE(v.Picture1->left(), -150.5);
    QCOMPARE(v.Picture1->top(), -100.0);
    QVERIFY(v.VScroll->isVisible());
    QVERIFY(v.HScroll->isVisible());
    QCOMPARE(v.VScroll->barValue(), 20);
    QCOMPARE(v.HScroll->barValue(), -30);

    // The next change of a bar moves the picture to that bar's offset.
    VERIFY_STEP(ClickBarArrow(v.VScroll));
    QCOMPARE(v.Picture1->top(), -30.0);
    QCOMPARE(v.Picture1->left(), -150.5);
    VERIFY_STEP(ClickBarArrow(v.HScroll));
    QCOMPARE(v.Picture1->left(), -40.0);
    QCOMPARE(v.Picture1->top(), -30.0);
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
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, sb.path()));
    QCOMPARE(m.File->listCount(), 2);
    if (kind == "deleted")
        QVERIFY(QFile::remove(bad));
    frmFullScreen& v = viewer();
    if (shownBefore) {
        ClickFileName(m, 0);
        QVERIFY(v.isVisible());
    }

    bool hiddenAtMessage = false, releasedAtMessage = false;
    MousePointer pointerAtMessage = MousePointer::Hourglass;
    seams.onMessage = [&](const Message&) {
        hiddenAtMessage = !v.isVisible();
        releasedAtMessage = v.Picture1->picture().isNull();
        pointerAtMessage = forms::ScreenMousePointer();
    };
    // From the viewer by Right, else from the list.
    if (shownBefore)
        QTest::keyClick(v.Picture1, Qt::Key_Right);
    else
        ClickFileName(m, 1);
    QCOMPARE(m.File->listIndex(), 1);

    QCOMPARE(seams.messages.size(), 1);
    const Message& msg = seams.messages.first();
    QVERIFY2(msg.text.startsWith(QStringLiteral("エラー\r\n")), qPrintable(msg.text));
    QVERIFY2(msg.text.contains(QFileInfo(bad).fileName()), qPrintable(msg.text));
    QVERIFY2(msg.text.contains(reason), qPrintable(msg.text));
    QCOMPARE(msg.icon, forms::MsgIcon::Stop);
    QVERIFY(hiddenAtMessage);
    QVERIFY(releasedAtMessage);
    QCOMPARE(pointerAtMessage, MousePointer::Default);
    QCOMPARE(forms::ScreenMousePointer(), MousePointer::Default);

    // The list stays usable: the good picture still opens.
    ClickFileName(m, 0);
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
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, sb.path()));
    ClickFileName(m, 0);
    frmFullScreen& v = viewer();
    QList<QRect> bars;
    for (forms::ScrollBar* bar : {v.VScroll, v.HScroll}) {
        if (!bar->isVisible())
            continue;
        if (toEnds) {
            VERIFY_STEP(DragThumbToEnd(bar));
            QCOMPARE(bar->barValue(), bar->max());
        }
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

namespace {

// Five pictures of their own sizes, larger than the screen, so that each
// takes a while to decode.
QList<QSize> StepSizes() { return {{W() + 400, 900}, {W() + 410, 910}, {W() + 420, 920}, {W() + 430, 930}, {W() + 440, 940}}; }

} // namespace

void TstViewer::preparedSteps_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("keys"); // R: Right, L: Left
    QTest::addColumn<bool>("waitEach"); // for the prepared picture before each key
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("prepared"); // index of the picture prepared at the end; -1: none
    QTest::addColumn<int>("beeps");
    QTest::newRow("right, each prepared picture ready") << 0 << "RRRR" << true << 4 << -1 << 0;
    QTest::newRow("right pressed quickly") << 0 << "RRRR" << false << 4 << -1 << 0;
    QTest::newRow("left pressed quickly") << 4 << "LLL" << false << 1 << 0 << 0;
    QTest::newRow("right, then left") << 1 << "RL" << false << 1 << 0 << 0;
    QTest::newRow("left, then right") << 3 << "LR" << false << 3 << 4 << 0;
    QTest::newRow("right on the last") << 4 << "R" << false << 4 << -1 << 1;
    QTest::newRow("left on the first") << 0 << "L" << true << 0 << 1 << 1;
}

void TstViewer::preparedSteps()
{
    QFETCH(int, start);
    QFETCH(QString, keys);
    QFETCH(bool, waitEach);
    QFETCH(int, index);
    QFETCH(int, prepared);
    QFETCH(int, beeps);
    FakeSeams seams;
    Sandbox sb;
    const QList<QSize> sizes = StepSizes();
    QStringList paths;
    for (int i = 0; i < sizes.size(); ++i)
        paths << sb.picture(QStringLiteral("f%1.jpg").arg(i), sizes[i].width(), sizes[i].height());
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, sb.path()));
    ClickFileName(m, start);
    frmFullScreen& v = viewer();
    VERIFY_EXPOSED(&v);

    for (const QChar k : keys) {
        if (waitEach)
            VERIFY_WAIT(v.prefetch().ready());
        const int before = m.File->listIndex();
        QTest::keyClick(v.Picture1, k == 'R' ? Qt::Key_Right : Qt::Key_Left);
        const int now = m.File->listIndex();
        QVERIFY(now == before || now == before + (k == 'R' ? 1 : -1));
        // Each step shows its own picture, laid out afresh.
        QVERIFY(v.isVisible());
        QCOMPARE(v.Picture1->picture().size(), sizes[now]);
        QCOMPARE(v.HScroll->value(), 0);
        QCOMPARE(v.Picture1->left(), 0.0);
    }
    QCOMPARE(m.File->listIndex(), index);
    QCOMPARE(seams.beeps, beeps);
    QVERIFY(seams.messages.isEmpty());
    // At most one picture ahead: the next, or after a Left the previous.
    QCOMPARE(v.prefetch().preparedPath(), prepared < 0 ? QString() : paths[prepared]);
    const QImage shown = v.Picture1->picture();
    QCOMPARE(shown.convertToFormat(QImage::Format_RGB32), QImage(paths[index]).convertToFormat(QImage::Format_RGB32));
}

void TstViewer::preparedByAvailableMemory_data()
{
    // What stands where the system's memory information is read; the next
    // picture holds 4,000,000 bytes of pixels and a file of 3,000,054.
    QTest::addColumn<QString>("kind"); // file, fifo, missing
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("prepared");
    QTest::newRow("fits in half of what is available")
        << "file" << QByteArray("MemTotal: 99 kB\nMemAvailable:   14000 kB\n") << true;
    QTest::newRow("more than half of what is available")
        << "file" << QByteArray("MemTotal: 99 kB\nMemAvailable:   13000 kB\n") << false;
    QTest::newRow("nothing available") << "file" << QByteArray("MemAvailable: 0 kB\n") << false;
    // Unreadable information: the fixed 256 MB, which the picture fits.
    QTest::newRow("no MemAvailable line") << "file" << QByteArray("MemTotal: 99 kB\n") << true;
    QTest::newRow("a count beyond 64 bits")
        << "file" << QByteArray("MemAvailable: 99999999999999999999 kB\n") << true;
    QTest::newRow("a FIFO, never waited on") << "fifo" << QByteArray() << true;
    QTest::newRow("no such file") << "missing" << QByteArray() << true;
}

void TstViewer::preparedByAvailableMemory()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, text);
    QFETCH(bool, prepared);
    FakeSeams seams;
    Sandbox sb;
    const QString sub = sb.mkdir("pics");
    PositionPicture(sb, "pics/a.bmp", 80, 60);
    PositionPicture(sb, "pics/b.bmp", 1000, 1000);
    seams.memInfoFile = sb.file("meminfo");
    if (kind == "file")
        sb.touch("meminfo", text);
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(seams.memInfoFile).constData(), 0600), 0);
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, sub));
    ClickFileName(m, 0);
    frmFullScreen& v = viewer();
    VERIFY_EXPOSED(&v);
    VERIFY_WAIT(v.prefetch().ready());
    const PicturePrefetch::Counts ahead = v.prefetch().counts();
    QCOMPARE(ahead.decoded, prepared ? 1 : 0);
    QCOMPARE(ahead.declined, prepared ? 0 : 1);

    QTest::keyClick(v.Picture1, Qt::Key_Right);
    QCOMPARE(m.File->listIndex(), 1);
    QVERIFY(seams.messages.isEmpty());
    QVERIFY(v.isVisible());
    QCOMPARE(v.Picture1->picture().convertToFormat(QImage::Format_RGB32), PositionImage(1000, 1000));
    QCOMPARE(v.prefetch().counts().handedOver, prepared ? 1 : 0);
    // Replaced by a prepared picture, the first is let go off this thread;
    // before a decode here it was let go at once.
    if (prepared)
        VERIFY_WAIT(v.prefetch().counts().released == 1);
    else
        QCOMPARE(v.prefetch().counts().released, 0);
}

void TstViewer::preparedArrival_data()
{
    QTest::addColumn<QString>("change"); // what happens to the next file once it is prepared
    QTest::addColumn<QString>("reason"); // of the message on arrival; empty: it opens
    QTest::newRow("failure found ahead") << "damaged" << QStringLiteral("壊れています");
    QTest::newRow("deleted once prepared") << "deleted" << QStringLiteral("見つかりません");
    QTest::newRow("replaced once prepared") << "replaced" << QString();
}

void TstViewer::preparedArrival()
{
    QFETCH(QString, change);
    QFETCH(QString, reason);
    FakeSeams seams;
    Sandbox sb;
    PositionPicture(sb, "a.bmp", 80, 60);
    const QString next = change == "damaged" ? sb.touch("b.jpg", QByteArray("\xff\xd8\xff\xe0 not a JPEG at all"))
                                             : PositionPicture(sb, "b.bmp", 90, 70);
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, sb.path()));
    ClickFileName(m, 0);
    frmFullScreen& v = viewer();
    VERIFY_EXPOSED(&v);
    QCOMPARE(v.prefetch().preparedPath(), next);
    VERIFY_WAIT(v.prefetch().ready());
    // Nothing is said of the next picture before the user reaches it.
    QVERIFY(seams.messages.isEmpty());
    QVERIFY(v.isVisible());
    if (change == "deleted")
        QVERIFY(QFile::remove(next));
    else if (change == "replaced")
        PositionPicture(sb, "b.bmp", 50, 40);

    bool hiddenAtMessage = false;
    seams.onMessage = [&](const Message&) { hiddenAtMessage = !v.isVisible() && v.Picture1->picture().isNull(); };
    QTest::keyClick(v.Picture1, Qt::Key_Right);

    QCOMPARE(m.File->listIndex(), 1);
    QCOMPARE(forms::ScreenMousePointer(), MousePointer::Default);
    if (reason.isEmpty()) {
        QVERIFY(seams.messages.isEmpty());
        QVERIFY(v.isVisible());
        QCOMPARE(v.Picture1->picture().convertToFormat(QImage::Format_RGB32), PositionImage(50, 40));
        return;
    }
    // The same message as when the file is read on arrival.
    QCOMPARE(seams.messages.size(), 1);
    const Message& msg = seams.messages.first();
    QVERIFY2(msg.text.startsWith(QStringLiteral("エラー\r\n")), qPrintable(msg.text));
    QVERIFY2(msg.text.contains(QFileInfo(next).fileName()), qPrintable(msg.text));
    QVERIFY2(msg.text.contains(reason), qPrintable(msg.text));
    QCOMPARE(msg.icon, forms::MsgIcon::Stop);
    QVERIFY(hiddenAtMessage);
}

void TstViewer::preparedReleased_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("viewer closed by a key") << "key";
    QTest::newRow("viewer closed by a click") << "click";
    QTest::newRow("folder changed") << "folder";
    QTest::newRow("main window closed") << "quit";
}

void TstViewer::preparedReleased()
{
    QFETCH(QString, how);
    FakeSeams seams;
    Sandbox sb;
    // The picture after the first is a large photograph, still decoding when
    // the user acts.
    const QString sub = sb.mkdir("sub");
    PositionPicture(sb, "sub/a.bmp", 80, 60);
    sb.picture("sub/b.jpg", 4000, 3000);
    PositionPicture(sb, "top.bmp", 30, 20);
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, sub));
    ClickFileName(m, 0);
    frmFullScreen& v = viewer();
    VERIFY_EXPOSED(&v);
    QVERIFY(!v.prefetch().preparedPath().isEmpty());

    if (how == "key") {
        QTest::keyClick(v.Picture1, Qt::Key_Escape);
    } else if (how == "click") {
        QTest::mouseClick(v.Picture1, Qt::LeftButton, {}, QPoint(5, 5));
    } else if (how == "folder") {
        // The folder above, opened from the main window's folder list.
        QTest::keyClick(m.Dir, Qt::Key_Up);
        QCOMPARE(m.Dir->entryPath(m.Dir->currentRow()), sb.path());
        QTest::keyClick(m.Dir, Qt::Key_Return);
        QCOMPARE(m.File->path(), sb.path());
    } else {
        session.close();
        QVERIFY(!Module::frmFullScreen.IsLoaded());
        return; // the worker was stopped and joined with the window
    }
    QVERIFY(v.prefetch().preparedPath().isEmpty());
    VERIFY_WAIT(!v.prefetch().busy());
    QVERIFY(v.prefetch().preparedPath().isEmpty());
    if (how != "folder") {
        QVERIFY(!v.isVisible());
        return;
    }
    // The viewer goes on in the new folder: Right from no selection opens its
    // first picture, not the one prepared in the old folder.
    QVERIFY(v.isVisible());
    QTest::keyClick(v.Picture1, Qt::Key_Right);
    QCOMPARE(m.File->listIndex(), 0);
    QCOMPARE(v.Picture1->picture().size(), QSize(30, 20));
}

namespace {

// A JPEG of noise over gradients, so that every block has coefficients to decode.
QByteArray NoisyJpeg(const QSize& size, bool grey = false, bool progressive = false)
{
    QImage img(size, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    quint32 seed = 7;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int n = int(seed >> 27);
            img.setPixel(x, y, grey ? uint((x + y + n) & 0xff) : qRgb((x + n) & 0xff, (y * 3) & 0xff, (x + y) & 0xff));
        }
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    QImageWriter writer(&buf, "jpg");
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(img))
        qFatal("cannot write a JPEG");
    return buf.data();
}

} // namespace

void TstViewer::bands_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("banded"); // else decoded the usual way
    // Sizes that are no multiple of the 16-row unit, so the last band is short.
    QTest::newRow("colour, 8 bands") << QSize(2501, 1601) << "colour" << 8 << true;
    QTest::newRow("colour, 3 bands") << QSize(1999, 1203) << "colour" << 3 << true;
    QTest::newRow("colour, 1 band") << QSize(2000, 1000) << "colour" << 1 << true;
    QTest::newRow("more bands than rows allow") << QSize(40000, 70) << "colour" << 8 << true;
    QTest::newRow("grey") << QSize(2400, 1700) << "grey" << 6 << false;
    QTest::newRow("progressive") << QSize(2400, 1700) << "progressive" << 6 << false;
    QTest::newRow("cut short") << QSize(2400, 1700) << "cut" << 6 << false;
    QTest::newRow("turned by its EXIF orientation") << QSize(2400, 1700) << "exif" << 6 << false;
    QTest::newRow("small") << QSize(1000, 900) << "colour" << 6 << false;
}

void TstViewer::bands()
{
    QFETCH(QSize, size);
    QFETCH(QString, kind);
    QFETCH(int, threads);
    QFETCH(bool, banded);
    Sandbox sb;
    QByteArray bytes = NoisyJpeg(size, kind == "grey", kind == "progressive");
    if (kind == "cut")
        bytes.truncate(bytes.size() * 2 / 3);
    if (kind == "exif") {
        // An APP1 marker after SOI: EXIF, little-endian TIFF, one entry: orientation 6.
        QByteArray exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 32);
        QByteArray app1("\xff\xe1", 2);
        app1.append(char((exif.size() + 2) >> 8)).append(char((exif.size() + 2) & 0xff)).append(exif);
        bytes.insert(2, app1);
    }
    const QString path = sb.touch("p.jpg", bytes);

    const QImage bands = pictures::DecodeJpegInBands(bytes, threads);
    QCOMPARE(!bands.isNull(), banded);
    // What the viewer shows is what the loader gives, decoded in bands or not.
    const PreparedPicture shown = DecodeForViewer(path);
    QImage loaded;
    QString problem;
    try {
        loaded = pictures::LoadPicture(path);
    } catch (const system::Error& e) {
        problem = e.description();
    }
    QCOMPARE(shown.problem, problem);
    QCOMPARE(shown.picture.size(), loaded.size());
    QVERIFY(shown.picture == loaded);
    if (banded)
        QVERIFY(bands == loaded);
}

namespace {

// Pages of [bits, bits + bytes) that are not mapped into this process now
// (bit 63 of /proc/self/pagemap); -1 when the map cannot be read.
qint64 PagesNotMapped(const uchar* bits, qint64 bytes)
{
    QFile map(QStringLiteral("/proc/self/pagemap"));
    if (!map.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return -1;
    const quintptr page = quintptr(sysconf(_SC_PAGESIZE));
    const quintptr first = quintptr(bits) / page, last = (quintptr(bits) + quintptr(bytes) - 1) / page;
    if (!map.seek(qint64(first * 8)))
        return -1;
    const QByteArray entries = map.read(qint64((last - first + 1) * 8));
    if (entries.size() != qint64((last - first + 1) * 8))
        return -1;
    qint64 missing = 0;
    for (qsizetype i = 0; i < entries.size(); i += 8) {
        quint64 entry;
        std::memcpy(&entry, entries.constData() + i, 8);
        missing += (entry >> 63) == 0;
    }
    return missing;
}

} // namespace

void TstViewer::preparedPagesMapped_data()
{
    QTest::addColumn<bool>("grey"); // decoded whole, else in bands
    QTest::newRow("in bands") << false;
    QTest::newRow("whole") << true;
}

// The picture prepared ahead comes with every page mapped, so that the paint
// after Right takes no page fault, also on rows far below the screen.
void TstViewer::preparedPagesMapped()
{
    QFETCH(bool, grey);
    FakeSeams seams;
    Sandbox sb;
    PositionPicture(sb, "a.bmp", 40, 30);
    const QSize size(2400, 2600);
    sb.touch("b.jpg", NoisyJpeg(size, grey));
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, sb.path()));
    ClickFileName(m, 0);
    frmFullScreen& v = viewer();
    VERIFY_EXPOSED(&v);
    VERIFY_WAIT(v.prefetch().ready());
    QTest::keyClick(v.Picture1, Qt::Key_Right);
    QCOMPARE(m.File->listIndex(), 1);
    QCOMPARE(v.prefetch().counts().handedOver, 1);
    const QImage shown = v.Picture1->picture();
    QCOMPARE(shown.size(), size);
    // No event has run since the key: nothing has painted the picture yet.
    QCOMPARE(PagesNotMapped(shown.constBits(), shown.sizeInBytes()), 0);
}

void TstViewer::openInTwoParts_data()
{
    QTest::addColumn<bool>("byLeft"); // opened by a Left in the viewer, else from the file list
    QTest::addColumn<QString>("then");
    QTest::newRow("the rest arrives") << false << "wait";
    QTest::newRow("opened by a Left, the rest arrives") << true << "wait";
    QTest::newRow("left before the rest arrives") << false << "left";
    QTest::newRow("closed before the rest arrives") << false << "close";
    QTest::newRow("fault below the first screenful") << false << "fault";
    // Replaced in place: the rest would mix two pictures; the new file is
    // read whole instead.
    QTest::newRow("file rewritten before the rest arrives") << false << "rewrite";
}

void TstViewer::openInTwoParts()
{
    QFETCH(bool, byLeft);
    QFETCH(QString, then);
    FakeSeams seams;
    Sandbox sb;
    // Taller and wider than the screen: the first screenful is its top rows.
    const QSize size(W() + 500, 2 * H() + 300);
    QByteArray bytes = NoisyJpeg(size);
    if (then == "fault")
        bytes.truncate(bytes.size() * 3 / 4);
    const QString previous = PositionPicture(sb, "a.bmp", 40, 30);
    const QString path = sb.touch("b.jpg", bytes);
    const QString next = PositionPicture(sb, "c.bmp", 50, 40);
    QImage loaded;
    QString problem;
    try {
        loaded = pictures::LoadPicture(path);
    } catch (const system::Error& e) {
        problem = e.description();
    }
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(ShowFolder(m, sb.path()));
    frmFullScreen& v = viewer();
    // The rest waits until the first part has been checked.
    std::optional<RestOfPicture::HoldForTests> hold(std::in_place);
    if (byLeft) {
        ClickFileName(m, 2);
        QTest::keyClick(v.Picture1, Qt::Key_Left);
    } else {
        ClickFileName(m, 1);
    }

    // Shown with the layout of the whole picture, its first screenful
    // decoded and the rows below it still black.
    QVERIFY(v.isVisible());
    QCOMPARE(m.File->listIndex(), 1);
    QCOMPARE(v.Picture1->picture().size(), size);
    QCOMPARE(v.Picture1->left(), 0.0);
    QCOMPARE(v.Picture1->top(), 0.0);
    QCOMPARE(v.VScroll->max(), size.height() - H() + Bar);
    QCOMPARE(v.HScroll->max(), -(size.width() - W() + Bar));
    const QImage first = v.Picture1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(first.size(), size);
    QVERIFY(first.copy(0, 0, size.width(), H()) == QImage(path).copy(0, 0, size.width(), H()).convertToFormat(QImage::Format_RGB32));
    QCOMPARE(first.pixel(size.width() / 2, size.height() - 1) & 0xffffff, 0u);
    // The next picture waits until this one is whole.
    QVERIFY(v.prefetch().preparedPath().isEmpty());
    QVERIFY(v.rest().busy());

    if (then == "left") {
        QTest::keyClick(v.Picture1, Qt::Key_Left);
    } else if (then == "close") {
        QTest::keyClick(v.Picture1, Qt::Key_Escape);
    } else if (then == "rewrite") {
        // The same size, still one the bands take, other pixels.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(QImageWriter(&f, "jpg").write(loaded.mirrored(true, true)));
        f.close();
        loaded = pictures::LoadPicture(path);
    }
    hold.reset();
    VERIFY_WAIT(!v.rest().busy());
    QCoreApplication::processEvents(); // the rows' arrival

    if (then == "left") {
        QCOMPARE(m.File->listIndex(), 0);
        QCOMPARE(v.Picture1->picture().size(), QSize(40, 30));
    } else if (then == "close") {
        QVERIFY(!v.isVisible());
        QVERIFY(v.Picture1->picture().isNull());
    } else if (!problem.isEmpty()) {
        // Said once the fault is found, as the loader says it.
        QCOMPARE(seams.messages.size(), 1);
        QVERIFY2(seams.messages.first().text.contains(problem), qPrintable(seams.messages.first().text));
        QVERIFY(!v.isVisible());
    } else {
        // The whole picture, exactly as the loader gives it, every row shown.
        QVERIFY(v.isVisible());
        QVERIFY(v.Picture1->picture() == loaded);
        QVERIFY(v.Picture1->grab().toImage().convertToFormat(QImage::Format_RGB32) ==
                loaded.convertToFormat(QImage::Format_RGB32));
        QCOMPARE(v.VScroll->value(), 0);
        QVERIFY(seams.messages.isEmpty());
        // The neighbour on the side the user goes.
        QCOMPARE(v.prefetch().preparedPath(), byLeft ? previous : next);
    }
    QCOMPARE(forms::ScreenMousePointer(), MousePointer::Default);
}

void TstViewer::tallPictureFromItsThumbnail_data()
{
    QTest::addColumn<bool>("fault"); // the file is cut below the rows in view
    QTest::newRow("whole file") << false;
    QTest::newRow("cut below the rows in view") << true;
}

void TstViewer::tallPictureFromItsThumbnail()
{
    // A thumbnail click centres the picture after opening it: the first frame
    // shows the middle rows, which are decoded before anything else is shown.
    QFETCH(bool, fault);
    FakeSeams seams;
    Sandbox sb;
    const int w = std::min(W() - 100, 1000);
    const QSize size(w, std::max(3 * H(), int(pictures::BandsMinPixels / w) + 1));
    QByteArray bytes = NoisyJpeg(size);
    if (fault)
        bytes.truncate(bytes.size() * 9 / 10);
    const QString path = sb.touch("tall.jpg", bytes);
    QImage loaded;
    try {
        loaded = pictures::LoadPicture(path);
    } catch (const system::Error& e) {
        QFAIL(qPrintable(e.description()));
    }
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    ShowFolder(m, sb.path());
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    QCOMPARE(m.ImageList1.Count(), 1);

    std::optional<RestOfPicture::HoldForTests> hold(std::in_place);
    QTest::mouseClick(m.Command1[0], Qt::LeftButton);
    frmFullScreen& v = viewer();
    QVERIFY(v.isVisible());
    QVERIFY(v.rest().busy()); // the rows out of view are still to come
    const QPoint at(int(std::floor((W() - size.width()) / 2.0)), int(std::floor((H() - size.height()) / 2.0)));
    QCOMPARE(QPointF(v.Picture1->left(), v.Picture1->top()), QPointF((W() - size.width()) / 2.0, (H() - size.height()) / 2.0));
    // Rows in view: what the loader gives (or, in the cut file, what it gives
    // there too: the cut lies below them).
    const QString shown = CompareShownPixels(v, loaded, at, {v.barGeometry(v.VScroll)});
    QVERIFY2(shown.isEmpty(), qPrintable(shown));
    // Only the rows in view came first: the top screenful and the bottom
    // rows are out of view and not shown yet.
    const QImage whole = v.Picture1->grab().toImage();
    QCOMPARE(whole.pixel(size.width() / 2, H() / 2) & 0xffffff, 0u);
    QCOMPARE(whole.pixel(size.width() / 2, size.height() - 1) & 0xffffff, 0u);

    hold.reset();
    VERIFY_WAIT_MS(!v.rest().busy(), 10000);
    QCoreApplication::processEvents(); // the rest's arrival
    QVERIFY(v.isVisible());
    QVERIFY(v.Picture1->grab().toImage().convertToFormat(QImage::Format_RGB32) ==
            loaded.convertToFormat(QImage::Format_RGB32));
    QVERIFY(seams.messages.isEmpty());
}

void TstViewer::workerKeepsOnlyTheWantedJob_data()
{
    QTest::addColumn<bool>("replace"); // the running job is replaced by a second; else cancelled
    QTest::newRow("replaced while it runs") << true;
    QTest::newRow("cancelled while it runs") << false;
}

void TstViewer::workerKeepsOnlyTheWantedJob()
{
    QFETCH(bool, replace);
    Gate gate;
    Arrivals arrivals;
    Worker<int, int> worker(
        [&](int& job, const JobTicket& ticket) {
            gate.pass(job, ticket);
            return job * 10;
        },
        WithoutThread::RunHere, &arrivals, "arrived");

    QVERIFY(worker.request(1));
    VERIFY_WAIT(gate.entered() == std::vector<int>{1});
    QVERIFY(worker.working());
    QVERIFY(!worker.ended());
    QVERIFY(!worker.take());

    if (replace) {
        QVERIFY(worker.request(2));
        VERIFY_WAIT(gate.entered() == (std::vector<int>{1, 2}));
        gate.open();
        QCOMPARE(worker.waitAndTake(), std::optional<int>(20));
        QCOMPARE(gate.leftUnwanted(), std::vector<int>{1});
        VERIFY_WAIT(arrivals.count >= 1);
    } else {
        worker.cancel();
        VERIFY_WAIT(!worker.working());
        QCOMPARE(gate.leftUnwanted(), std::vector<int>{1});
        QVERIFY(!worker.ended());
    }
    // Nothing more is wanted: nothing to take, and no wait for it.
    worker.waitIdle();
    QVERIFY(!worker.working());
    QVERIFY(!worker.take());
    QVERIFY(!worker.waitAndTake());
    // An unwanted job's end is never told; an announcement of job 1 would
    // have been queued before that of job 2.
    QCoreApplication::processEvents();
    QCOMPARE(arrivals.count, replace ? 1 : 0);
}

void TstViewer::workerWithoutAThread_data()
{
    QTest::addColumn<bool>("runHere"); // else declined
    QTest::newRow("declined") << false;
    QTest::newRow("run on the owner's thread") << true;
}

void TstViewer::workerWithoutAThread()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizers reserve terabytes of address space");
#endif
    QFETCH(bool, runHere);
    if (qEnvironmentVariableIsEmpty("VANTILE_NO_THREADS")) {
        // The parent: this function and row again in a child process whose
        // address space leaves no room for a thread's stack.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VANTILE_NO_THREADS"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("workerWithoutAThread:%1").arg(QString::fromUtf8(QTest::currentDataTag()))});
        QVERIFY(child.waitForStarted());
        const bool ended = child.waitForFinished(60'000);
        const QString output = QString::fromLocal8Bit(child.readAll());
        if (!ended)
            child.kill();
        QVERIFY2(ended, qPrintable(QStringLiteral("the child did not end:\n") + output));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
        return;
    }

    // The child.
    Arrivals arrivals;
    std::vector<std::pair<std::thread::id, bool>> ran; // the thread and onWorker() of each job run
    Worker<int, int> worker(
        [&](int& job, const JobTicket& ticket) {
            ran.emplace_back(std::this_thread::get_id(), ticket.onWorker());
            return job * 10;
        },
        runHere ? WithoutThread::RunHere : WithoutThread::Decline, &arrivals, "arrived");
    QFile statm(QStringLiteral("/proc/self/statm"));
    QVERIFY(statm.open(QIODevice::ReadOnly));
    const qint64 used = statm.readAll().split(' ').first().toLongLong() * sysconf(_SC_PAGESIZE);
    QVERIFY(used > 0);
    const rlim_t room = rlim_t(used) + rlim_t(2) * 1024 * 1024; // less than one thread's stack
    rlimit before{};
    QCOMPARE(getrlimit(RLIMIT_AS, &before), 0);
    // Only the soft limit, given back once the checks end: the test's own
    // end and the process's exit allocate, and failed there at random.
    const rlimit limit{room, before.rlim_max};
    QCOMPARE(setrlimit(RLIMIT_AS, &limit), 0);
    const auto giveBack = qScopeGuard([&] { setrlimit(RLIMIT_AS, &before); });
    // The stacks of threads that ended are kept for reuse: threads are held
    // until no further one can be created.
    std::mutex parkMutex;
    std::condition_variable parkChanged;
    bool released = false;
    std::vector<std::thread> parked;
    const auto releaseParked = qScopeGuard([&] {
        {
            std::lock_guard lock(parkMutex);
            released = true;
        }
        parkChanged.notify_all();
        for (std::thread& t : parked)
            t.join();
    });
    bool threadsFail = false;
    for (int i = 0; i < 256 && !threadsFail; ++i) {
        try {
            parked.emplace_back([&] {
                std::unique_lock lock(parkMutex);
                parkChanged.wait(lock, [&] { return released; });
            });
        } catch (const std::system_error&) {
            threadsFail = true;
        }
    }
    QVERIFY2(threadsFail, "threads could still be created under the limit");

    if (!runHere) {
        QVERIFY(!worker.request(7));
        QVERIFY(ran.empty());
        QVERIFY(!worker.working());
        QVERIFY(!worker.ended());
        QVERIFY(!worker.waitAndTake());
        QCoreApplication::processEvents();
        QCOMPARE(arrivals.count, 0);
        return;
    }
    QVERIFY(worker.request(7));
    // Run inside request(), here, and its end told as the worker would.
    QCOMPARE(ran.size(), std::size_t(1));
    QCOMPARE(ran[0].first, std::this_thread::get_id());
    QVERIFY(!ran[0].second);
    QVERIFY(worker.ended());
    QCOMPARE(arrivals.count, 0); // queued
    VERIFY_WAIT(arrivals.count == 1);
    QCOMPARE(worker.take(), std::optional<int>(70));
    // Every further request runs in the same way.
    QVERIFY(worker.request(8));
    QCOMPARE(worker.waitAndTake(), std::optional<int>(80));
    QCOMPARE(ran.size(), std::size_t(2));
}

VANTILE_TEST_MAIN(TstViewer)
#include "tst_viewer.moc"
