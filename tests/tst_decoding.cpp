// Pictures decoded in worker processes: a worker that crashes, hangs,
// runs out of memory, reaches for a file or the network, or lies about its
// pixels costs its picture a message (in the viewer) or a blank thumbnail
// (in the run), never the window, and the next picture decodes. The test
// worker misbehaves on files that start with a marker.
#include "fixture/Fixture.h"
#include "fixture/ViewerFixture.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "decoding/DecoderClient.h"
#include "pictures/PictureLoader.h"
#include "thumbs/ImageList.h"
#include "thumbs/Thumbnails.h"
#include "viewer/frmFullScreen.h"

#include <QApplication>
#include <QPalette>

#include <algorithm>

#include <csignal>
#include <sys/wait.h>

using namespace vantile;
using namespace vantile::test;

namespace {

bool IsButtonFace(const QImage& thumb)
{
    const QRgb face = QApplication::palette().color(QPalette::Button).rgb();
    for (int y = 0; y < thumb.height(); ++y)
        for (int x = 0; x < thumb.width(); ++x)
            if ((thumb.pixel(x, y) | 0xff000000u) != face)
                return false;
    return true;
}

bool IsGreen(const QImage& thumb)
{
    const QColor c = thumb.pixelColor(thumb.width() / 2 + 10, thumb.height() / 2 + 10);
    return c.green() > 200 && c.red() < 60 && c.blue() < 60;
}

QString TestWorker() { return QCoreApplication::applicationDirPath() + QStringLiteral("/vantile-decoder-test"); }

// Whether the process has ended (gone, or a zombie nobody reaped yet).
bool ProcessEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z" || text.mid(close + 2, 1) == "X";
}

// The name of the mapping that holds `address` in this process, empty when none does.
QByteArray MappingOf(const void* address)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    const auto at = quintptr(address);
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        const QList<QByteArray> range = fields.value(0).split('-');
        bool ok1 = false, ok2 = false;
        const quintptr from = range.value(0).toULongLong(&ok1, 16), to = range.value(1).toULongLong(&ok2, 16);
        if (ok1 && ok2 && at >= from && at < to)
            return fields.mid(5).join(' ');
    }
    return {};
}

// Every worker and the template ended, and the pool knows it.
bool NoWorkerRuns()
{
    const qint64 t = decoding::TemplateId();
    if (t > 0)
        kill(pid_t(t), SIGKILL);
    for (const qint64 pid : decoding::WorkerIds())
        kill(pid_t(pid), SIGKILL);
    return WaitFor([] { return decoding::TemplateId() < 0 && decoding::WorkerIds().isEmpty(); });
}

} // namespace

class TstDecoding : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        decoding::SetWorkerProgram(TestWorker());
        // The hanging worker is stopped sooner than a user's would be.
        decoding::SetPictureTimeLimit(3000 * TimeScale());
    }
    void cleanup()
    {
        decoding::SetWorkerProgram(QString());
        decoding::SetPictureTimeLimit(0);
    }
    void misbehavingWorker_data();
    void misbehavingWorker();
    void idleWorkerKilled_data();
    void idleWorkerKilled();
    void workerIsWalledIn();
    void templateEnds_data();
    void templateEnds();
    void forkFails();
    void workersStartAhead();
    void largePictureIsMappedNotCopied();
    void fittedByTheWorker_data();
    void fittedByTheWorker();

private:
    static int TimeScale()
    {
        const int scale = qEnvironmentVariableIntValue("VANTILE_TEST_TIME_SCALE");
        return scale > 0 ? scale : 1;
    }
};

void TstDecoding::misbehavingWorker_data()
{
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("step"); // click: a click on its name; run: Alt+V
    const QList<std::pair<QString, QString>> faults{
        {"crash", decoding::DecoderEndedProblem()},
        {"loop", decoding::DecoderTimedOutProblem()},
        {"alloc", QStringLiteral("メモリが足りません。")},
        {"passwd", decoding::DecoderEndedProblem()},
        {"socket", decoding::DecoderEndedProblem()},
        {"geometry", decoding::DecoderMalformedProblem()},
        {"unsealed", decoding::DecoderMalformedProblem()},
        {"rows", decoding::DecoderMalformedProblem()},
    };
    for (const auto& [marker, cause] : faults)
        for (const QString step : {"click", "run"})
            QTest::newRow(qPrintable(marker + QLatin1String(", ") + step)) << marker << cause << step;
}

void TstDecoding::misbehavingWorker()
{
    QFETCH(QString, marker);
    QFETCH(QString, cause);
    QFETCH(QString, step);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (marker == QLatin1String("alloc"))
        QSKIP("the sanitizers' workers run without their address-space limit");
#endif
    Sandbox sb;
    sb.picture(QStringLiteral("a.bmp"), 30, 20, Qt::green);
    sb.touch(QStringLiteral("b.bmp"), "VANTILE-TEST-" + marker.toLatin1());
    sb.picture(QStringLiteral("c.bmp"), 20, 30, Qt::green);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_ACTIVE(&m);
    ShowFolder(m, sb.path());
    QCOMPARE(m.File->listCount(), 3);
    frmFullScreen& v = Module::frmFullScreen();

    if (step == QLatin1String("run")) {
        VERIFY_ACTIVE(&m); // the access key goes to the window with the keyboard focus
        QTest::keyClick(&m, Qt::Key_V, Qt::AltModifier);
        VERIFY_WAIT(m.ImageList1.Count() == 3);
        QVERIFY(seams.messages.isEmpty());
        QVERIFY(IsGreen(m.ImageList1.ListImage(1)));
        QVERIFY2(IsButtonFace(m.ImageList1.ListImage(2)), "no blank thumbnail");
        QVERIFY(IsGreen(m.ImageList1.ListImage(3)));
        return;
    }
    ClickFileName(m, 1);
    VERIFY_WAIT(!seams.messages.isEmpty());
    QCOMPARE(seams.messages.size(), 1);
    const QString text = seams.messages.first().text;
    QVERIFY2(text.startsWith(QStringLiteral("エラー\r\n")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("b.bmp")) && text.contains(cause), qPrintable(text));
    QVERIFY(!v.isVisible());
    // The window goes on: the next picture opens, decoded by a new worker.
    ClickFileName(m, 2);
    QVERIFY(v.isVisible());
    QCOMPARE(v.Picture1->picture().size(), QSize(20, 30));
}

void TstDecoding::idleWorkerKilled_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGKILL") << int(SIGKILL);
    QTest::newRow("SIGSEGV") << int(SIGSEGV);
}

void TstDecoding::idleWorkerKilled()
{
    // A worker that ends between two pictures (killed from outside) takes
    // no picture with it: the next one goes to a new worker.
    QFETCH(int, signal);
    Sandbox sb;
    sb.picture(QStringLiteral("a.bmp"), 30, 20, Qt::green);
    sb.picture(QStringLiteral("b.bmp"), 60, 45, Qt::green);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    ShowFolder(m, sb.path());
    frmFullScreen& v = Module::frmFullScreen();
    ClickFileName(m, 0);
    QVERIFY(v.isVisible());
    QTest::mouseClick(v.Picture1, Qt::LeftButton);
    QVERIFY(!v.isVisible());
    const QList<qint64> before = decoding::WorkerIds();
    QVERIFY(!before.isEmpty());
    for (const qint64 pid : before)
        QCOMPARE(kill(pid_t(pid), signal), 0);
    ClickFileName(m, 1);
    QVERIFY(seams.messages.isEmpty());
    QVERIFY(v.isVisible());
    QCOMPARE(v.Picture1->picture().size(), QSize(60, 45));
}

void TstDecoding::workerIsWalledIn()
{
    // What the kernel shows of a running worker: no new privileges and a
    // system-call filter, whatever else this kernel offers.
    decoding::SetWorkerProgram(QString());
    Sandbox sb;
    sb.picture(QStringLiteral("a.bmp"), 30, 20, Qt::green);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    ShowFolder(m, sb.path());
    ClickFileName(m, 0);
    QVERIFY(Module::frmFullScreen().isVisible());
    const QList<qint64> ids = decoding::WorkerIds();
    QVERIFY(!ids.isEmpty());
    for (const qint64 pid : ids) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        QVERIFY(status.open(QIODevice::ReadOnly));
        const QByteArray text = status.readAll();
        QVERIFY2(text.contains("\nNoNewPrivs:\t1\n"), text.constData());
        QVERIFY2(text.contains("\nSeccomp:\t2\n"), text.constData());
    }
    QVERIFY(decoding::ProtectionsText().contains(QStringLiteral("seccomp")));
}

void TstDecoding::templateEnds_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGKILL") << int(SIGKILL);
    QTest::newRow("SIGSEGV") << int(SIGSEGV);
}

void TstDecoding::templateEnds()
{
    // The workers are forked from a template process: when it ends, its
    // workers end with it, and the next picture gets a new template and a
    // new worker without a message.
    QFETCH(int, signal);
    Sandbox sb;
    sb.picture(QStringLiteral("a.bmp"), 30, 20, Qt::green);
    sb.picture(QStringLiteral("b.bmp"), 60, 45, Qt::green);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    ShowFolder(m, sb.path());
    frmFullScreen& v = Module::frmFullScreen();
    ClickFileName(m, 0);
    QVERIFY(v.isVisible());
    QTest::mouseClick(v.Picture1, Qt::LeftButton);
    QVERIFY(!v.isVisible());
    const qint64 before = decoding::TemplateId();
    QVERIFY(before > 0);
    const QList<qint64> workers = decoding::WorkerIds();
    QVERIFY(!workers.isEmpty());
    QCOMPARE(kill(pid_t(before), signal), 0);
    VERIFY_WAIT(std::all_of(workers.begin(), workers.end(), ProcessEnded));
    ClickFileName(m, 1);
    QVERIFY(seams.messages.isEmpty());
    QVERIFY(v.isVisible());
    QCOMPARE(v.Picture1->picture().size(), QSize(60, 45));
    QVERIFY(decoding::TemplateId() > 0);
    QVERIFY(decoding::TemplateId() != before);
}

void TstDecoding::forkFails()
{
    // A template that cannot fork: the picture gets its message, the window
    // goes on, and once workers can be made again the next picture decodes.
    Sandbox sb;
    sb.picture(QStringLiteral("a.bmp"), 30, 20, Qt::green);
    sb.picture(QStringLiteral("b.bmp"), 60, 45, Qt::green);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    ShowFolder(m, sb.path());
    frmFullScreen& v = Module::frmFullScreen();
    QVERIFY(NoWorkerRuns());
    decoding::SetWorkerProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/vantile-decoder-nofork"));
    ClickFileName(m, 0);
    VERIFY_WAIT(!seams.messages.isEmpty());
    QCOMPARE(seams.messages.size(), 1);
    const QString text = seams.messages.first().text;
    QVERIFY2(text.startsWith(QStringLiteral("エラー\r\n")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("a.bmp")) && text.contains(QStringLiteral("デコーダを起動できません。")),
             qPrintable(text));
    QVERIFY(!v.isVisible());
    QVERIFY(decoding::WorkerIds().isEmpty());
    decoding::SetWorkerProgram(TestWorker());
    ClickFileName(m, 1);
    QCOMPARE(seams.messages.size(), 1);
    QVERIFY(v.isVisible());
    QCOMPARE(v.Picture1->picture().size(), QSize(60, 45));
}

void TstDecoding::workersStartAhead()
{
    // Started ahead, the viewer's worker and the prepared picture's are
    // there before the first picture; the first one opened uses one of them.
    Sandbox sb;
    sb.picture(QStringLiteral("a.bmp"), 30, 20, Qt::green);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    ShowFolder(m, sb.path());
    QVERIFY(NoWorkerRuns());
    decoding::StartWorkersAhead();
    VERIFY_WAIT(decoding::WorkerIds().size() == 2);
    const QList<qint64> ahead = decoding::WorkerIds();
    ClickFileName(m, 0);
    QVERIFY(Module::frmFullScreen().isVisible());
    QList<qint64> now = decoding::WorkerIds();
    std::sort(now.begin(), now.end());
    QList<qint64> expected = ahead;
    std::sort(expected.begin(), expected.end());
    QCOMPARE(now, expected);
}

void TstDecoding::largePictureIsMappedNotCopied()
{
    // A large picture's rows are the ones its decoder wrote in the worker:
    // the viewer shows them from the sealed memfd, mapped read-only.
    Sandbox sb;
    sb.picture(QStringLiteral("a.bmp"), 1200, 900, Qt::green);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    ShowFolder(m, sb.path());
    frmFullScreen& v = Module::frmFullScreen();
    ClickFileName(m, 0);
    QVERIFY(v.isVisible());
    const QImage shown = v.Picture1->picture();
    QCOMPARE(shown.size(), QSize(1200, 900));
    const QByteArray mapping = MappingOf(shown.constBits());
    QVERIFY2(mapping.startsWith("/memfd:vantile-rows"), mapping.constData());
}

void TstDecoding::fittedByTheWorker_data()
{
    // A picture fitted into the thumbnail's square and the cached one's by
    // the worker, without asking: the decode the thumbnails' own cover gives.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("natural");
    QTest::addColumn<int>("side");
    QTest::newRow("4000x3000 at 74") << "a.jpg" << QSize(4000, 3000) << 74;
    QTest::newRow("1920x1080 at 300") << "a.jpg" << QSize(1920, 1080) << 300;
    QTest::newRow("3000x4000 at 148") << "a.jpg" << QSize(3000, 4000) << 148;
    QTest::newRow("400x300 at 200") << "a.jpg" << QSize(400, 300) << 200;
    QTest::newRow("1001x9 at 148") << "a.jpg" << QSize(1001, 9) << 148;
    QTest::newRow("9x1001 at 32") << "a.jpg" << QSize(9, 1001) << 32;
    QTest::newRow("bitmap, whole") << "a.bmp" << QSize(400, 300) << 74;
}

void TstDecoding::fittedByTheWorker()
{
    QFETCH(QString, name);
    QFETCH(QSize, natural);
    QFETCH(int, side);
    Sandbox sb;
    const QString path = sb.picture(name, natural.width(), natural.height(), Qt::gray);
    const pictures::PictureRead expected = pictures::ReadPictureCovering(path, [&](const QSize& n) {
        const float W = float(n.width()), H = float(n.height());
        return ThumbnailRect(W, H, float(side)).size().expandedTo(ThumbnailRect(W, H, float(CachedThumbnailSide)).size());
    });
    QVERIFY(!expected.image.isNull());
    const pictures::PictureRead read =
        decoding::ReadPictureFitting(decoding::Role::Thumbnails, path, side, CachedThumbnailSide);
    QVERIFY2(!read.image.isNull(), qPrintable(read.problem));
    QCOMPARE(read.image.size(), expected.image.size());
    QCOMPARE(read.natural, natural);
}

QTEST_MAIN(TstDecoding)
#include "tst_decoding.moc"
