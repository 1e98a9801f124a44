// Pictures decoded in worker processes: a worker that crashes, hangs,
// runs out of memory, reaches for a file or the network, or lies about its
// pixels costs its picture a message (in the viewer) or a blank thumbnail
// (in the run), never the window, and the next picture decodes. The test
// worker misbehaves on files that start with a marker.
#include "fixture/BadFiles.h"
#include "fixture/Fixture.h"
#include "fixture/ViewerFixture.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "decoding/DecoderClient.h"
#include "pictures/PictureLoader.h"
#include "thumbs/ImageList.h"
#include "thumbs/ThumbnailCache.h"
#include "thumbs/Thumbnails.h"
#include "viewer/RestOfPicture.h"
#include "viewer/frmFullScreen.h"

#include <QApplication>
#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QPalette>

#include <algorithm>

#include <csignal>
#include <sched.h>
#include <QTimer>
#include <functional>
#include <optional>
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

// A JPEG of `size` (large enough for the bands) with `comment` in a COM segment.
QByteArray MarkedJpeg(const QSize& size, const QByteArray& comment)
{
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            img.setPixel(x, y, qRgb(x & 0xff, y & 0xff, 90));
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buf, "jpg").write(img))
        qFatal("cannot write a JPEG");
    QByteArray jpeg = buf.data();
    jpeg.insert(2, QByteArray("\xff\xfe", 2) + char(0) + char(comment.size() + 2) + comment);
    return jpeg;
}


QString TestWorker() { return QCoreApplication::applicationDirPath() + QStringLiteral("/vantile-decoder-test"); }

// Whether the process has ended (gone, or a zombie nobody reaped yet).
bool ProcessEnded(qint64 pid)
{
    const QList<QByteArray> fields = ProcessStatFields(pid);
    return fields.isEmpty() || fields[0] == "Z" || fields[0] == "X";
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

// Runs `hook` in every pass of the event loop that timers reach: the run's
// own pass after each store step (timers wait while the run waits).
class PassHook {
public:
    explicit PassHook(std::function<void()> hook) : m_hook(std::move(hook))
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_hook(); });
        m_timer.start();
    }

private:
    std::function<void()> m_hook;
    QTimer m_timer;
};

// The process runs on at most `cores` of its CPUs while this lives, so the
// run starts that many threads.
class FewCores {
public:
    explicit FewCores(int cores)
    {
        m_saved = sched_getaffinity(0, sizeof(m_mask), &m_mask) == 0;
        if (!m_saved)
            return;
        cpu_set_t few;
        CPU_ZERO(&few);
        for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < cores; ++c)
            if (CPU_ISSET(c, &m_mask)) {
                CPU_SET(c, &few);
                ++taken;
            }
        sched_setaffinity(0, sizeof(few), &few);
    }
    ~FewCores()
    {
        if (m_saved)
            sched_setaffinity(0, sizeof(m_mask), &m_mask);
    }
    FewCores(const FewCores&) = delete;
    FewCores& operator=(const FewCores&) = delete;

private:
    cpu_set_t m_mask{};
    bool m_saved = false;
};

// A colour of its own for picture i of a folder.
QColor ColourOf(int i) { return QColor::fromHsv((i * 29) % 360, 255, 255); }

bool HasColour(const QImage& thumb, const QColor& c)
{
    const QColor at = thumb.pixelColor(thumb.width() / 2, thumb.height() / 2);
    return std::abs(at.red() - c.red()) < 8 && std::abs(at.green() - c.green()) < 8 &&
           std::abs(at.blue() - c.blue()) < 8;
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
    void releasedPixelsGoBack_data();
    void releasedPixelsGoBack();
    void fittedByTheWorker_data();
    void fittedByTheWorker();
    void rowsWorkerCrashes();
    void cacheEntryWorkerFails_data();
    void cacheEntryWorkerFails();
    void rowsStopped();
    void rowsWorkerLies();
    void profileInANewTemplate_data();
    void profileInANewTemplate();
    void batchWorkerFails_data();
    void batchWorkerFails();
    void batchedRunKeepsOrderAndCancel();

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

// The memfds this process holds open, by the names they were made with.
int MemfdsNamed(const QByteArray& name)
{
    int n = 0;
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System))
        if (QFile::symLinkTarget(fd.filePath()).toUtf8().startsWith("/memfd:" + name))
            ++n;
    return n;
}

void TstDecoding::releasedPixelsGoBack_data()
{
    // A worker's pixels are let go on a thread of their own: once waited
    // for, their mapping and (for a picture of bands) the memfd are gone.
    QTest::addColumn<bool>("bands");
    QTest::newRow("picture of bands, the window's memfd") << true;
    QTest::newRow("whole decode, the worker's sealed memfd") << false;
}

void TstDecoding::releasedPixelsGoBack()
{
    QFETCH(bool, bands);
    Sandbox sb;
    QString path;
    if (bands)
        path = sb.touch(QStringLiteral("a.jpg"), MarkedJpeg(QSize(2000, 1200), "plain"));
    else
        path = sb.picture(QStringLiteral("a.bmp"), 1200, 900, Qt::green);
    const int before = MemfdsNamed("vantile");
    QImage picture = bands ? decoding::DecodeJpegInBands(decoding::Role::Viewer, path)
                           : decoding::ReadPicture(decoding::Role::Viewer, path).image;
    QVERIFY(!picture.isNull());
    const uchar* at = picture.constBits();
    QVERIFY2(MappingOf(at).startsWith("/memfd:vantile"), MappingOf(at).constData());
    if (bands)
        QCOMPARE(MemfdsNamed("vantile-rows"), 1);
    picture = QImage();
    decoding::WaitForReleasedPixels();
    QVERIFY2(!MappingOf(at).startsWith("/memfd:vantile"), MappingOf(at).constData());
    QCOMPARE(MemfdsNamed("vantile"), before);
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

void TstDecoding::rowsWorkerCrashes()
{
    // A large JPEG is shown by its first screenful, the rest decoded after;
    // a worker that crashes in the rest (and again on the whole picture)
    // gives the usual message naming the file, and the window goes on.
    Sandbox sb;
    const QSize size(std::max(DeviceScreenSize().width() + 100, 2000), 2 * DeviceScreenSize().height() + 300);
    const QByteArray jpeg = MarkedJpeg(size, "VANTILE-TEST-crash-rows");
    sb.touch(QStringLiteral("b.jpg"), jpeg);
    sb.picture(QStringLiteral("c.bmp"), 20, 30, Qt::green);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    ShowFolder(m, sb.path());
    frmFullScreen& v = Module::frmFullScreen();
    std::optional<RestOfPicture::HoldForTests> hold(std::in_place);
    ClickFileName(m, 0);
    // The first screenful came from a worker.
    QVERIFY(v.isVisible());
    QCOMPARE(v.Picture1->picture().size(), size);
    const QImage top = QImage::fromData(jpeg).convertToFormat(QImage::Format_RGB32).copy(0, 0, size.width(), 50);
    QVERIFY(v.Picture1->picture().copy(0, 0, size.width(), 50) == top);
    QVERIFY(seams.messages.isEmpty());
    hold.reset();
    VERIFY_WAIT(!seams.messages.isEmpty());
    QCOMPARE(seams.messages.size(), 1);
    const QString text = seams.messages.first().text;
    QVERIFY2(text.startsWith(QStringLiteral("エラー\r\n")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("b.jpg")) && text.contains(decoding::DecoderEndedProblem()), qPrintable(text));
    QVERIFY(!v.isVisible());
    ClickFileName(m, 1);
    QVERIFY(v.isVisible());
    QCOMPARE(v.Picture1->picture().size(), QSize(20, 30));
}

void TstDecoding::cacheEntryWorkerFails_data()
{
    QTest::addColumn<QString>("marker");
    QTest::newRow("crashes") << "VANTILE-TEST-crash-entry";
    QTest::newRow("answers a text record past its end") << "VANTILE-TEST-lie-entry";
}

void TstDecoding::cacheEntryWorkerFails()
{
    // Another program's valid entry whose read crashes the worker, or whose
    // text the worker answers malformed, is taken for none: the thumbnail is
    // drawn from the picture and the entry replaced by one of ours.
    QFETCH(QString, marker);
    Sandbox sb;
    EnvGuard env("XDG_CACHE_HOME", QFile::encodeName(sb.file("cache")));
    const QString picture = sb.picture(QStringLiteral("f/p.bmp"), 400, 300, Qt::red);
    const QString entry = sb.file("cache/thumbnails/normal/") +
                          ThumbnailCache::FileName(ThumbnailCache::FileUri(picture));
    QVERIFY(QDir().mkpath(QFileInfo(entry).path()));
    QImage green(128, 96, QImage::Format_RGB32);
    green.fill(Qt::green);
    green.setText(QStringLiteral("Thumb::URI"), QString::fromUtf8(ThumbnailCache::FileUri(picture)));
    green.setText(QStringLiteral("Thumb::MTime"), QString::number(QFileInfo(picture).lastModified().toSecsSinceEpoch()));
    green.setText(QStringLiteral("Thumb::Image::Width"), QStringLiteral("400"));
    green.setText(QStringLiteral("Thumb::Image::Height"), QStringLiteral("300"));
    green.setText(QStringLiteral("Software"), marker);
    QVERIFY(green.save(entry, "png"));
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    ShowFolder(m, sb.file("f"));
    QTest::mouseClick(m.cmdShow, Qt::LeftButton); // the show button starts the run
    VERIFY_WAIT(m.ImageList1.Count() == 1);
    const QImage thumb = m.ImageList1.ListImage(1);
    const QColor c = thumb.pixelColor(thumb.width() / 2 + 10, thumb.height() / 2 + 10);
    QVERIFY2(c.red() > 200 && c.green() < 60, qPrintable(c.name()));
    QVERIFY(seams.messages.isEmpty());
    const QImage after(entry, "png");
    QVERIFY(!after.isNull());
    QCOMPARE(after.text(QStringLiteral("Software")).contains(QStringLiteral("VANTILE-TEST")), false);
    QVERIFY(after.pixelColor(64, 48).red() > 200);
}

void TstDecoding::rowsStopped()
{
    // Rows no longer wanted are stopped by a word to the worker, which then
    // serves again: the same worker decodes them when they are wanted.
    Sandbox sb;
    const QByteArray jpeg = MarkedJpeg(QSize(2000, 1200), "VANTILE-TEST-slow-rows");
    const QString path = sb.touch(QStringLiteral("slow.jpg"), jpeg);
    const QImage picture = decoding::DecodeJpegInBands(decoding::Role::Viewer, path, 40);
    QCOMPARE(picture.size(), QSize(2000, 1200));
    QVERIFY(decoding::HasJpegRowsToCome(picture));
    const QList<qint64> before = decoding::WorkerIds();
    QVERIFY(!decoding::DecodeJpegRows(decoding::Role::Viewer, picture, 40, 1200, [] { return true; }));
    QCOMPARE(decoding::WorkerIds(), before);
    QVERIFY(decoding::DecodeJpegRows(decoding::Role::Viewer, picture, 40, 1200));
    QCOMPARE(decoding::WorkerIds(), before);
    QVERIFY(picture == QImage::fromData(jpeg).convertToFormat(QImage::Format_RGB32));
    // Once let go of, the file's bytes are gone: no more rows.
    decoding::ForgetJpegFile(picture);
    QVERIFY(!decoding::HasJpegRowsToCome(picture));
    QVERIFY(!decoding::DecodeJpegRows(decoding::Role::Viewer, picture, 40, 1200));
}

void TstDecoding::rowsWorkerLies()
{
    // A worker that reads another size for the rest than for the first rows
    // gets no pixels to write: the rows fail and the worker is let go.
    Sandbox sb;
    const QString path = sb.touch(QStringLiteral("lie.jpg"), MarkedJpeg(QSize(2000, 1200), "VANTILE-TEST-lie-rows"));
    const QImage picture = decoding::DecodeJpegInBands(decoding::Role::Viewer, path, 40);
    QCOMPARE(picture.size(), QSize(2000, 1200));
    const QList<qint64> before = decoding::WorkerIds();
    QVERIFY(!decoding::DecodeJpegRows(decoding::Role::Viewer, picture, 40, 1200));
    const QList<qint64> after = decoding::WorkerIds();
    // The worker that lied is gone; no other changed.
    for (const qint64 pid : after)
        QVERIFY(before.contains(pid));
    QCOMPARE(after.size(), before.size() - 1);
    // Its first rows stand; the rows below are untouched (black).
    QCOMPARE(picture.pixel(1000, 1100) & 0xffffffu, 0u);
}

void TstDecoding::profileInANewTemplate_data()
{
    // A picture in Adobe RGB as the first of a template just started: its
    // worker builds the colour transform inside the sandbox (alone, or for
    // the threads that convert a large picture).
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("bitmap");
    QTest::newRow("JPEG, small") << QSize(64, 48) << false;
    QTest::newRow("JPEG, threaded conversion") << QSize(1280, 960) << false;
    QTest::newRow("bitmap") << QSize(64, 48) << true;
}

void TstDecoding::profileInANewTemplate()
{
    QFETCH(QSize, size);
    QFETCH(bool, bitmap);
    decoding::SetWorkerProgram(QString()); // the shipped worker
    QVERIFY(NoWorkerRuns());
    QImage src(size, QImage::Format_RGB32);
    src.fill(QColor(60, 160, 90));
    const QByteArray profile = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    QByteArray bytes;
    if (bitmap) {
        BmpLayout v5;
        v5.header = 124;
        v5.icc = profile;
        bytes = MakeBmp(v5, src, nullptr);
    } else {
        bytes = WithIccProfile(MakeJpeg(src, false, 100), profile);
    }
    Sandbox sb;
    const QString path = sb.touch(bitmap ? QStringLiteral("a.bmp") : QStringLiteral("a.jpg"), bytes);
    QImage want = src;
    want.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    want.convertToColorSpace(QColorSpace::SRgb);
    const QColor expected = want.pixelColor(0, 0);
    const auto apart = [](const QColor& a, const QColor& b) {
        return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
    };
    QVERIFY(apart(expected, QColor(60, 160, 90)) > 10); // the two spaces differ plainly here

    const pictures::PictureRead read = decoding::ReadPicture(decoding::Role::Viewer, path);
    QVERIFY2(!read.image.isNull(), qPrintable(read.problem));
    QVERIFY(decoding::TemplateId() > 0);
    QCOMPARE(read.image.size(), size);
    for (const QPoint& at : {QPoint(0, 0), QPoint(size.width() / 2, size.height() / 2),
                             QPoint(size.width() - 1, size.height() - 1)}) {
        const QColor got = read.image.pixelColor(at);
        QVERIFY2(apart(got, expected) <= 3, qPrintable(QStringLiteral("(%1, %2): %3, not %4")
                                                           .arg(at.x())
                                                           .arg(at.y())
                                                           .arg(got.name(), expected.name())));
    }
}


void TstDecoding::batchWorkerFails_data()
{
    // A fault of the worker on the third of six pictures, or an answer of
    // its for another picture of the batch; the fourth is in the same
    // batch, the fifth a file too large for one.
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("cause");
    QTest::newRow("crash") << "crash" << decoding::DecoderEndedProblem();
    QTest::newRow("loop") << "loop" << decoding::DecoderTimedOutProblem();
    QTest::newRow("lying geometry") << "geometry" << decoding::DecoderMalformedProblem();
    QTest::newRow("answer for a picture answered already") << "batch-twice" << decoding::DecoderMalformedProblem();
    QTest::newRow("answer for the next picture") << "batch-ahead" << decoding::DecoderMalformedProblem();
    QTest::newRow("answer for a picture not asked") << "batch-unasked" << decoding::DecoderMalformedProblem();
}

void TstDecoding::batchWorkerFails()
{
    QFETCH(QString, marker);
    QFETCH(QString, cause);
    decoding::SetPictureTimeLimit(500 * TimeScale());
    Sandbox sb;
    const QList<QSize> sizes{{30, 20}, {20, 30}, {}, {40, 10}, {300, 300}, {10, 40}};
    QStringList paths;
    for (int i = 0; i < int(sizes.size()); ++i)
        paths << (sizes[i].isValid()
                      ? sb.picture(QStringLiteral("p%1.bmp").arg(i), sizes[i].width(), sizes[i].height(), Qt::green)
                      : sb.touch(QStringLiteral("p%1.bmp").arg(i), "VANTILE-TEST-" + marker.toLatin1()));
    QVERIFY(QFileInfo(paths[4]).size() > decoding::BatchedFileBytes);
    QList<int> places;
    QList<pictures::PictureRead> reads;
    decoding::ReadPicturesFitting(decoding::Role::Thumbnails, paths, 74, CachedThumbnailSide,
                                  [&](int place, pictures::PictureRead& read) {
                                      places << place;
                                      reads << read;
                                      return true;
                                  });
    QCOMPARE(places, (QList<int>{0, 1, 2, 3, 4, 5}));
    QCOMPARE(reads[2].problem, cause);
    QVERIFY(reads[2].image.isNull());
    // The pictures after the fault go to a new worker: none is lost.
    for (const int i : {0, 1, 3, 4, 5}) {
        QVERIFY2(!reads[i].image.isNull(), qPrintable(QStringLiteral("%1: %2").arg(i).arg(reads[i].problem)));
        QCOMPARE(reads[i].natural, sizes[i]);
    }
}

void TstDecoding::batchedRunKeepsOrderAndCancel()
{
    // Two threads, so that each worker gets several pictures a request; the
    // sixth picture hangs its worker until the time limit, behind it in
    // its batch come more, and the other worker's are in already.
    const FewCores cores(2);
    decoding::SetPictureTimeLimit(1000 * TimeScale());
    constexpr int count = 14, hanging = 5;
    Sandbox sb;
    sb.mkdir(QStringLiteral("f"));
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("f/p%1.bmp").arg(i, 2, 10, QLatin1Char('0'));
        if (i == hanging)
            sb.touch(name, "VANTILE-TEST-loop");
        else
            sb.picture(name, 30 + i, 20, ColourOf(i));
    }
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_ACTIVE(&m);
    ShowFolder(m, sb.file(QStringLiteral("f")));
    QCOMPARE(m.File->listCount(), count);

    // Alt+S, queued in the pass after the pictures before the hanging one
    // are stored, is served while the run waits for it.
    int countAtCancel = -1;
    {
        bool queued = false;
        PassHook hook([&] {
            if (queued || !m.cmdCancel->isEnabled() || m.ImageList1.Count() < hanging)
                return;
            queued = true;
            QMetaObject::invokeMethod(
                &m,
                [&] {
                    countAtCancel = Module::intThumbCount;
                    QTest::keyClick(&m, Qt::Key_S, Qt::AltModifier);
                },
                Qt::QueuedConnection);
        });
        QTest::keyClick(&m, Qt::Key_V, Qt::AltModifier);
    }
    VERIFY_WAIT(m.cmdShow->isEnabled());
    QCOMPARE(countAtCancel, hanging); // during the wait for the hanging picture
    QCOMPARE(Module::intThumbCount, hanging);
    QCOMPARE(m.ImageList1.Count(), hanging + 1); // the awaited picture stored, nothing after it
    for (int i = 0; i < hanging; ++i)
        QVERIFY2(HasColour(m.ImageList1.ListImage(i + 1), ColourOf(i)), qPrintable(QString::number(i)));
    QVERIFY(IsButtonFace(m.ImageList1.ListImage(hanging + 1)));

    // A whole run: every picture in its place, the hanging one blank.
    QTest::keyClick(&m, Qt::Key_V, Qt::AltModifier);
    VERIFY_WAIT(m.cmdShow->isEnabled());
    QCOMPARE(Module::intThumbCount, count);
    QCOMPARE(m.ImageList1.Count(), count);
    for (int i = 0; i < count; ++i) {
        const QImage thumb = m.ImageList1.ListImage(i + 1);
        QVERIFY2(i == hanging ? IsButtonFace(thumb) : HasColour(thumb, ColourOf(i)), qPrintable(QString::number(i)));
    }
    QVERIFY(seams.messages.isEmpty());
}

QTEST_MAIN(TstDecoding)
#include "tst_decoding.moc"
