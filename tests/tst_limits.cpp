// Memory: what the decoders hold and judge before decoding, thumbnails drawn
// from a picture with transparent pixels without a full-size copy, and the
// program under an address-space limit (a child process of this test,
// driven by the user's input), where every picture ends in a picture or a
// message and the favorites are saved at exit.
#include "fixture/AppSession.h"
#include "fixture/Fixture.h"
#include "fixture/ViewerFixture.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "thumbs/ImageList.h"
#include "forms/PictureBox.h"
#include "pictures/PictureLoader.h"
#include "thumbs/Thumbnails.h"
#include "viewer/frmFullScreen.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QProcess>
#include <QtEndian>

#include <sched.h>
#include <sys/resource.h>

using namespace vantile;
using namespace vantile::test;

namespace {

// The picture as a JPEG written by Qt, progressive or not.
QByteArray EncodedJpeg(const QImage& image, bool progressive)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    QImageWriter writer(&buf, "jpg");
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        qFatal("cannot write a JPEG");
    return buf.data();
}

// A small JPEG written by Qt (4:2:0), progressive or not, whose frame header
// then claims `claimed` (and, with `full`, no subsampling) and which is
// padded with comment segments to `bytes` bytes (before the picture's data,
// where no decoder reads them).
QByteArray JpegClaiming(const QSize& claimed, bool progressive, qsizetype bytes, bool full = false)
{
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::gray);
    QByteArray jpeg = EncodedJpeg(small, progressive);
    for (qsizetype p = 2; p + 9 < jpeg.size();) {
        const uchar marker = uchar(jpeg[p + 1]);
        const int length = uchar(jpeg[p + 2]) << 8 | uchar(jpeg[p + 3]);
        if (marker == 0xc0 || marker == 0xc2) {
            qToBigEndian<quint16>(quint16(claimed.height()), jpeg.data() + p + 5);
            qToBigEndian<quint16>(quint16(claimed.width()), jpeg.data() + p + 7);
            if (full)
                jpeg[p + 11] = 0x11; // the first component's sampling factors
            break;
        }
        p += 2 + length;
    }
    QByteArray padding;
    while (jpeg.size() + padding.size() < bytes) {
        const int body = int(std::min<qsizetype>(65000, bytes - jpeg.size() - padding.size() + 4));
        padding.append("\xff\xfe", 2);
        padding.append(char((body + 2) >> 8)).append(char((body + 2) & 0xff));
        padding.append(QByteArray(std::max(0, body - 4), 'x'));
    }
    jpeg.insert(2, padding);
    return jpeg;
}

// An 8-bit run-length BMP of width x height whose bottom `opaqueRows` rows are
// red runs; the bitmap then ends, so every other pixel is transparent.
QByteArray RleBmp(int width, int height, int opaqueRows)
{
    QByteArray data;
    for (int y = 0; y < opaqueRows; ++y) {
        for (int left = width; left > 0; left -= 255)
            data.append(char(std::min(left, 255))).append(char(1));
        data.append("\0\0", 2); // end of line
    }
    data.append("\0\1", 2); // end of bitmap
    QByteArray bmp(14 + 40 + 8, '\0');
    char* d = bmp.data();
    d[0] = 'B';
    d[1] = 'M';
    qToLittleEndian<quint32>(quint32(bmp.size() + data.size()), d + 2);
    qToLittleEndian<quint32>(quint32(bmp.size()), d + 10);
    qToLittleEndian<quint32>(40, d + 14);
    qToLittleEndian<qint32>(width, d + 18);
    qToLittleEndian<qint32>(height, d + 22);
    qToLittleEndian<quint16>(1, d + 26);
    qToLittleEndian<quint16>(8, d + 28);
    qToLittleEndian<quint32>(1, d + 30); // BI_RLE8
    qToLittleEndian<quint32>(quint32(data.size()), d + 34);
    qToLittleEndian<quint32>(2, d + 46); // colours used
    const uchar red[4] = {0, 0, 255, 0};
    std::memcpy(d + 58, red, 4); // entry 0 black, entry 1 red
    return bmp + data;
}

qint64 VirtualSizeBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

} // namespace

class TstLimits : public QObject {
    Q_OBJECT
private slots:
    void jpegClaimsJudgedBeforeDecoding_data();
    void jpegClaimsJudgedBeforeDecoding();
    void thumbnailBudgetIsWhatTheDecoderHolds_data();
    void thumbnailBudgetIsWhatTheDecoderHolds();
    void transparentPixelsOverTheBackgroundWhileScaling();
    void underAnAddressSpaceLimit_data();
    void underAnAddressSpaceLimit();
};

void TstLimits::jpegClaimsJudgedBeforeDecoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("whole");  // refused when decoded whole; else also for a thumbnail
    QTest::addColumn<QString>("message");
    // 16000 x 16000, 4:2:0: 6,000,000 blocks, so at least 750,000 bytes of
    // progressive data (one bit a block) and 1,500,000 of sequential (two).
    QTest::newRow("progressive 16000 x 16000 in 60 KB")
        << JpegClaiming({16000, 16000}, true, 60'000) << false << QStringLiteral("小さすぎる");
    QTest::newRow("sequential 16000 x 16000 in 1 MB")
        << JpegClaiming({16000, 16000}, false, 1'000'000) << false << QStringLiteral("小さすぎる");
    // 13000 x 13000 progressive: 676 MB of pixels and 3,960,000 blocks of
    // 128 bytes (507 MB) of coefficients, beyond the 1024 MB limit together.
    QTest::newRow("progressive 13000 x 13000 whole, coefficients beyond the limit")
        << JpegClaiming({13000, 13000}, true, 600'000) << true << QStringLiteral("画像が大きすぎます (13000 x 13000)");
    // 15000 x 15000 progressive 4:4:4, even at an eighth: 900 MB of pixels
    // whole, but 10,546,875 blocks of coefficients, 1.35 GB.
    QTest::newRow("progressive 4:4:4 15000 x 15000 for a thumbnail, coefficients beyond the limit")
        << JpegClaiming({15000, 15000}, true, 1'400'000, true) << false
        << QStringLiteral("画像が大きすぎます (15000 x 15000)");
}

void TstLimits::jpegClaimsJudgedBeforeDecoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, whole);
    QFETCH(QString, message);
    bool held = false;
    for (const bool reduced : {false, true}) {
        if (whole && reduced)
            continue;
        const pictures::PictureRead r = pictures::DecodePicture(
            bytes, reduced ? pictures::CoverFor([](const QSize&) { return QSize(74, 74); }) : pictures::CoverFor(),
            [&](qint64) { held = true; });
        QVERIFY(r.image.isNull());
        QVERIFY2(r.problem.contains(message), qPrintable(r.problem));
    }
    // A file too small is refused before anything is set aside for it.
    if (message == QStringLiteral("小さすぎる"))
        QVERIFY(!held);
}

void TstLimits::thumbnailBudgetIsWhatTheDecoderHolds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("expected");
    // A thumbnail needs 128 x 96 of a 1000 x 750 picture: a JPEG decodes at
    // 2/8, 250 x 188 pixels (188,000 bytes). A progressive one also holds its
    // coefficients: Y 126 x 94 blocks, Cb and Cr 63 x 47 each, 17,766 blocks
    // of 128 bytes (2,274,048).
    QImage photo(1000, 750, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    QTest::newRow("baseline JPEG") << "a.jpg" << EncodedJpeg(photo, false) << qint64(188'000);
    QTest::newRow("progressive JPEG") << "b.jpg" << EncodedJpeg(photo, true) << qint64(188'000 + 2'274'048);
    // The others decode whole: 4 bytes a pixel.
    QImage bmp(800, 600, QImage::Format_RGB32);
    bmp.fill(Qt::blue);
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    bmp.save(&buf, "BMP");
    QTest::newRow("BMP") << "c.bmp" << buf.data() << qint64(1'920'000);
    QImage gif(300, 200, QImage::Format_RGB32);
    gif.fill(Qt::green);
    QTest::newRow("GIF") << "d.gif" << EncodeGif(gif) << qint64(240'000);
    QTest::newRow("run-length BMP") << "e.bmp" << RleBmp(640, 480, 10) << qint64(1'228'800);
}

void TstLimits::thumbnailBudgetIsWhatTheDecoderHolds()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, expected);
    Sandbox sb;
    const QString path = sb.touch(name, bytes);
    QList<qint64> asked;
    ThumbnailSource source;
    QVERIFY(LoadThumbnailSource(path, 74, source, [&](qint64 b) { asked.append(b); }));
    QCOMPARE(asked, QList<qint64>{expected});
}

void TstLimits::transparentPixelsOverTheBackgroundWhileScaling()
{
    // A 148 x 148 checkerboard of opaque red and transparent pixels that carry
    // green: each thumbnail pixel averages two of each, half red over half
    // the blue background; the hidden green never shows.
    QImage board(148, 148, QImage::Format_ARGB32);
    for (int y = 0; y < board.height(); ++y)
        for (int x = 0; x < board.width(); ++x)
            board.setPixel(x, y, (x + y) % 2 ? qRgba(255, 0, 0, 255) : qRgba(0, 255, 0, 0));
    const QImage thumb = RenderThumbnail({board, board.size()}, 74, Qt::white, Qt::blue);
    for (const QPoint p : {QPoint(0, 0), QPoint(37, 37), QPoint(73, 73)}) {
        const QRgb c = thumb.pixel(p);
        QVERIFY2(std::abs(qRed(c) - 128) <= 1 && qGreen(c) == 0 && std::abs(qBlue(c) - 128) <= 1,
                 qPrintable(QString::number(c, 16)));
    }
    // Indexed pictures (GIF) take the same way through their colour table.
    QImage indexed(148, 148, QImage::Format_Indexed8);
    indexed.setColorTable({qRgba(0, 255, 0, 0), qRgba(255, 0, 0, 255)});
    for (int y = 0; y < indexed.height(); ++y)
        for (int x = 0; x < indexed.width(); ++x)
            indexed.setPixel(x, y, uint((x + y) % 2));
    QVERIFY(RenderThumbnail({indexed, indexed.size()}, 74, Qt::white, Qt::blue) == thumb);
}

void TstLimits::underAnAddressSpaceLimit_data()
{
    QTest::addColumn<QString>("step");  // view: click the picture's name; thumbs: make the thumbnails
    QTest::addColumn<int>("spareMB");   // address space left above what the started program uses
    QTest::newRow("6000 x 4000 JPEG in the viewer, 48 MB spare") << "view" << 48;
    QTest::newRow("6000 x 4000 JPEG in the viewer, 160 MB spare") << "view" << 160;
    // Room for the 96 MB picture but hardly for the full-screen window's
    // buffers: a picture or the message, never a window that cannot paint.
    for (const int mb : {96, 104})
        QTest::addRow("6000 x 4000 JPEG in the viewer, %d MB spare", mb) << "view" << mb;
    QTest::newRow("6000 x 4000 JPEG in the viewer, 400 MB spare") << "view" << 400;
    QTest::newRow("thumbnail run, 40 MB spare") << "thumbs" << 40;
    QTest::newRow("12000 x 12000 run-length BMP thumbnail, 800 MB spare") << "big thumb" << 800;
}

void TstLimits::underAnAddressSpaceLimit()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizers reserve terabytes of address space");
#endif
    QFETCH(QString, step);
    QFETCH(int, spareMB);
    const QByteArray folder = qgetenv("VANTILE_LIMIT_FOLDER");
    if (folder.isEmpty()) {
        // The parent: the pictures, then this test function and row again
        // in a child process that limits its own address space.
        Sandbox sb;
        const QString pictures = sb.mkdir("pictures");
        if (step == "view") {
            sb.picture("pictures/a.jpg", 6000, 4000, Qt::darkYellow);
        } else if (step == "thumbs") {
            for (int i = 0; i < 12; ++i)
                sb.picture(QStringLiteral("pictures/p%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 4000, 3000, Qt::darkCyan);
        } else {
            sb.touch("pictures/big.bmp", RleBmp(12000, 12000, 3000));
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VANTILE_LIMIT_FOLDER"), pictures);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), sb.file("cache"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("underAnAddressSpaceLimit:%1").arg(QString::fromUtf8(QTest::currentDataTag()))});
        QVERIFY(child.waitForStarted());
        const bool ended = child.waitForFinished(180'000);
        const QString output = QString::fromLocal8Bit(child.readAll());
        if (!ended)
            child.kill();
        QVERIFY2(ended, qPrintable(QStringLiteral("the program did not end:\n") + output));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
        // The favorite added before the step was saved at exit.
        QFile fav(sb.file("pictures/favorites.fav"));
        QVERIFY2(fav.open(QIODevice::ReadOnly), qPrintable(output));
        QCOMPARE(fav.readAll(), QFile::encodeName(pictures) + "\r\n");
        return;
    }

    // The child.
    const QString pictures = QString::fromLocal8Bit(folder);
    FakeSeams seams;
    seams.appFolderPath = pictures;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    m.Dir->setPath(pictures);
    QVERIFY(m.File->listCount() > 0);
    QVERIFY(ChooseMenuEntry(m.menuBar(), m.mnuBookMark, m.mnuBookMark_Add, MenuInput::Keys));
    if (step != "view") {
        // Two workers, as on a small machine, so the run's threads leave the
        // picture its room.
        cpu_set_t allowed, two;
        CPU_ZERO(&two);
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
            for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
                if (CPU_ISSET(cpu, &allowed)) {
                    CPU_SET(cpu, &two);
                    ++taken;
                }
        QCOMPARE(sched_setaffinity(0, sizeof two, &two), 0);
    }
    const qint64 used = VirtualSizeBytes();
    QVERIFY(used > 0);
    const rlimit limit{rlim_t(used + qint64(spareMB) * 1024 * 1024), rlim_t(used + qint64(spareMB) * 1024 * 1024)};
    QCOMPARE(setrlimit(RLIMIT_AS, &limit), 0);

    if (step == "view") {
        ClickFileName(m, 0);
        frmFullScreen& v = Module::frmFullScreen();
        // A picture, whole once its rest is in, or the message for it.
        VERIFY_WAIT_MS(!v.rest().busy(), 60'000);
        QCoreApplication::processEvents();
        if (seams.messages.isEmpty()) {
            QVERIFY(v.isVisible());
            const QImage shown = v.Picture1->picture();
            QCOMPARE(shown.size(), QSize(6000, 4000));
            QVERIFY(v.Picture1->shownRows().isEmpty());
            const QColor bottom = shown.pixelColor(3000, 3999), want(Qt::darkYellow);
            QVERIFY2(std::abs(bottom.red() - want.red()) <= 3 && std::abs(bottom.green() - want.green()) <= 3 &&
                         std::abs(bottom.blue() - want.blue()) <= 3,
                     qPrintable(bottom.name()));
        } else {
            QCOMPARE(seams.messages.size(), 1);
            const QString text = seams.messages.first().text;
            QVERIFY2(text.contains(QStringLiteral("a.jpg")) && text.contains(QStringLiteral("画像が大きすぎます")),
                     qPrintable(text));
            QVERIFY(!v.isVisible());
        }
    } else {
        QTest::mouseClick(m.cmdShow, Qt::LeftButton);
        QCOMPARE(m.ImageList1.Count(), m.File->listCount());
        QVERIFY(seams.messages.isEmpty());
        if (step == "big thumb") {
            // The bottom quarter red over the whole width, the rest the
            // canvas's background.
            const QImage thumb = m.ImageList1.ListImage(1);
            QCOMPARE(QColor(thumb.pixel(37, 73)), QColor(Qt::red));
            QCOMPARE(QColor(thumb.pixel(37, 10)), m.Picture2->backColor());
        }
    }
    session.close();
}

VANTILE_TEST_MAIN(TstLimits)
#include "tst_limits.moc"
