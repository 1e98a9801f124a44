// Held keys: the viewer steps once for a held arrow key however busy the
// machine, with the X server's detectable auto-repeat and with the plain
// release and press pairs, and the rule that tells those pairs apart.
#include "fixture/AppSession.h"
#include "fixture/Fixture.h"
#include "fixture/ViewerFixture.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "forms/Keyboard.h"
#include "forms/Lists.h"
#include "viewer/frmFullScreen.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QEventLoop>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <memory>
#include <vector>

using namespace vantile;
using namespace vantile::test;

namespace {

// Two busy loops for every core, as child processes that end with the scope.
class BusyCores {
public:
    BusyCores()
    {
        for (int i = 0; i < 2 * QThread::idealThreadCount(); ++i) {
            auto p = std::make_unique<QProcess>();
            p->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            if (p->waitForStarted())
                m_loops.push_back(std::move(p));
        }
    }
    ~BusyCores()
    {
        for (auto& p : m_loops) {
            p->kill();
            p->waitForFinished();
        }
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;
    int count() const { return int(m_loops.size()); }

private:
    std::vector<std::unique_ptr<QProcess>> m_loops;
};

// The key events that reach a widget, after every filter of the application.
class KeyLog : public QObject {
public:
    explicit KeyLog(QWidget* widget) : m_widget(widget) { widget->installEventFilter(this); }
    ~KeyLog() override { m_widget->removeEventFilter(this); }
    KeyLog(const KeyLog&) = delete;
    KeyLog& operator=(const KeyLog&) = delete;
    int presses(int key) const { return m_presses.value(key); }
    int releases(int key) const { return m_releases.value(key); } // those not marked as repeats

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget && event->type() == QEvent::KeyPress)
            ++m_presses[static_cast<QKeyEvent*>(event)->key()];
        if (watched == m_widget && event->type() == QEvent::KeyRelease && !static_cast<QKeyEvent*>(event)->isAutoRepeat())
            ++m_releases[static_cast<QKeyEvent*>(event)->key()];
        return false;
    }

private:
    QWidget* m_widget;
    QHash<int, int> m_presses;
    QHash<int, int> m_releases;
};

// Writes what reaches it: "P" / "R" for a press / release of Right, "p" /
// "r" for those marked as repeats, "L" for a press of Left; a click on the
// other widget writes "click".
class Recorder : public QWidget {
public:
    explicit Recorder(QStringList& log) : m_log(log) { setFocusPolicy(Qt::StrongFocus); }

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        m_log << (e->key() == Qt::Key_Left ? QStringLiteral("L") : e->isAutoRepeat() ? QStringLiteral("p") : QStringLiteral("P"));
    }
    void keyReleaseEvent(QKeyEvent* e) override { m_log << (e->isAutoRepeat() ? QStringLiteral("r") : QStringLiteral("R")); }
    void mousePressEvent(QMouseEvent*) override { m_log << QStringLiteral("click"); }

private:
    QStringList& m_log;
};

// A key event as the X server's keyboard gives it: Right (X key code 114)
// or Left (113), with the server's timestamp.
std::unique_ptr<QKeyEvent> XKey(QEvent::Type type, Qt::Key key, ulong timestamp, bool repeat)
{
    const quint32 code = key == Qt::Key_Left ? 113 : 114;
    auto e = std::make_unique<QKeyEvent>(type, key, Qt::NoModifier, code, 0, 0, QString(), repeat);
    e->setTimestamp(timestamp);
    return e;
}

} // namespace

class TstKeys : public QObject {
    Q_OBJECT
private slots:
    void releasePairs_data();
    void releasePairs();
    void heldArrowStepsOnce_data();
    void heldArrowStepsOnce();
};

void TstKeys::releasePairs_data()
{
    // Input: "P140" a press of Right at server time 140, "R140" a release,
    // "p"/"r" the same already marked as repeats, "L140" a press of Left,
    // "click" a click on another widget, "late P140" a press that waits in
    // the queue while the program is busy past the grace.
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QStringList>("delivered");
    QTest::newRow("held key") << QStringList{"P100", "R140", "P140", "R180", "P180", "R900"}
                              << QStringList{"P", "r", "p", "r", "p", "R"};
    QTest::newRow("pressed again later") << QStringList{"P100", "R140", "P300", "R400"}
                                         << QStringList{"P", "R", "P", "R"};
    QTest::newRow("other key at the same time") << QStringList{"P100", "R140", "L140"} << QStringList{"P", "R", "L"};
    QTest::newRow("already marked") << QStringList{"P100", "r140", "p140", "R400"} << QStringList{"P", "r", "p", "R"};
    QTest::newRow("click before any press") << QStringList{"P100", "R140", "click"} << QStringList{"P", "R", "click"};
    QTest::newRow("press waiting behind a busy moment") << QStringList{"P100", "R140", "late P140"}
                                                        << QStringList{"P", "r", "p"};
}

// The X server sends a held key as release and press pairs with one
// timestamp; a release is a repeat exactly when such a press follows it.
void TstKeys::releasePairs()
{
    QFETCH(QStringList, input);
    QFETCH(QStringList, delivered);
    QStringList log;
    QWidget window;
    auto* keys = new Recorder(log);
    auto* other = new Recorder(log);
    keys->setParent(&window);
    other->setParent(&window);
    other->move(0, 50);
    forms::KeyRepeatPairing pairing(keys, forms::KeyRepeatPairing::When::Always);

    for (const QString& step : input) {
        if (step == QLatin1String("click")) {
            QTest::mouseClick(other, Qt::LeftButton);
            continue;
        }
        const bool late = step.startsWith(QLatin1String("late "));
        const QString token = late ? step.mid(5) : step;
        const QChar c = token.at(0);
        const QEvent::Type type = c.toUpper() == QLatin1Char('R') ? QEvent::KeyRelease : QEvent::KeyPress;
        std::unique_ptr<QKeyEvent> e = XKey(type, c == QLatin1Char('L') ? Qt::Key_Left : Qt::Key_Right,
                                            token.mid(1).toULong(), c.isLower());
        if (late) {
            // Queued, and the program busy until the grace is over: the
            // grace's end and the press are due together.
            QCoreApplication::postEvent(keys, e.release());
            QThread::msleep(3UL * forms::KeyRepeatPairing::GraceMs);
        } else {
            QApplication::sendEvent(keys, e.get());
        }
    }
    QVERIFY2(WaitFor([&] { return log.size() >= delivered.size(); }, 2000), qPrintable(log.join(QLatin1Char(' '))));
    QCOMPARE(log, delivered);
}

void TstKeys::heldArrowStepsOnce_data()
{
    QTest::addColumn<bool>("detectable");
    QTest::newRow("presses only (detectable auto-repeat)") << true;
    QTest::newRow("release and press pairs") << false;
}

// A real held Right (xdotool keydown, three seconds, keyup) while every core
// is busy: the viewer steps to the next picture and no further.
void TstKeys::heldArrowStepsOnce()
{
    if (!UnderX())
        QSKIP("held keys are repeated by the X server; this run has none");
    QFETCH(bool, detectable);
    const auto restore = qScopeGuard([] { forms::SetDetectableAutoRepeat(true); });
    // The start-up asked for presses only, which Xvfb offers.
    QVERIFY(!forms::KeyReleasesNeedPairing());
    QCOMPARE(forms::SetDetectableAutoRepeat(detectable), detectable);
    QCOMPARE(forms::KeyReleasesNeedPairing(), !detectable);

    Sandbox box;
    for (int i = 0; i < 8; ++i)
        box.picture(QStringLiteral("p%1.jpg").arg(i), 1000 + i, 700);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_ACTIVE(&m);
    ShowFolder(m, box.path());
    ClickFileName(m, 0);
    frmFullScreen* viewer = Module::frmFullScreen.get();
    QVERIFY(viewer && viewer->isVisible());
    QVERIFY(WaitFor([&] { return QGuiApplication::focusWindow() == viewer->windowHandle(); }));
    QCOMPARE(m.File->listIndex(), 0);

    KeyLog log(viewer->Picture1);
    {
        BusyCores busy;
        QVERIFY(busy.count() > 0);
        // A Shift after the keyup: once its release is in, so is every event
        // of the held key before it.
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("Right"), QStringLiteral("sleep"),
                                                  QStringLiteral("3"), QStringLiteral("keyup"), QStringLiteral("Right"),
                                                  QStringLiteral("key"), QStringLiteral("shift")});
        // The program waits for input in its event loop, as it does for a
        // user, until xdotool has ended.
        QEventLoop loop;
        bool timedOut = false;
        connect(&xdotool, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        QVERIFY(xdotool.waitForStarted());
        if (xdotool.state() == QProcess::Running)
            loop.exec();
        QVERIFY2(!timedOut, "xdotool did not end");
        QCOMPARE(xdotool.exitCode(), 0);
        QVERIFY2(WaitFor([&] { return log.releases(Qt::Key_Shift) > 0; }, 20000), "the Shift after the keyup never came");
    }
    QVERIFY2(log.presses(Qt::Key_Right) > 1, "the server did not repeat the held key");
    QCOMPARE(log.releases(Qt::Key_Right), 1);
    QCOMPARE(m.File->listIndex(), 1);
    QVERIFY(viewer->isVisible());
    QCOMPARE(viewer->Picture1->picture().size(), QSize(1001, 700));
}

VANTILE_TEST_MAIN(TstKeys)
#include "tst_keys.moc"
