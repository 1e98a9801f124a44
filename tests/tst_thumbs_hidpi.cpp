// Thumbnails on scaled screens (device pixel ratios 1, 1.25, 1.5 and 2):
// drawn from the picture at the device pixels of the square (74 x the
// ratio, rounded up) and shown one pixel on one device pixel, so that they
// are as sharp as at 100 %; the page is laid out in logical pixels as at 1.
// Each row runs in a child process at its ratio (RanAtScale).
#include "fixture/AppSession.h"
#include "fixture/Fixture.h"
#include "fixture/ViewerFixture.h"

#include "app/frmMain.h"
#include "forms/GraphicalButton.h"
#include "thumbs/ThumbnailCache.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <cmath>

using namespace vantile;
using namespace vantile::test;

namespace {

// The middle rows of the thumbnail's square at logical `square` of the
// window (the picture is half as tall as the square, centred on it), across
// the square one logical pixel in from its sides, read from `shown` where
// the window's device pixels start at `origin`: every pixel black or white,
// every stripe on exactly 2 device pixels. Empty when so.
QString SharpStripes(const QImage& shown, QPoint origin, QPoint square, double ratio, int side)
{
    const int left = int(std::ceil((square.x() + 1) * ratio)), right = int(std::floor((square.x() + 73) * ratio));
    const int top = int(std::ceil((square.y() + 74 * 0.3) * ratio));
    const int bottom = int(std::floor((square.y() + 74 * 0.7) * ratio));
    if (right - left <= side / 2 || bottom <= top)
        return QStringLiteral("no room to read");
    if (!shown.rect().contains(QRect(origin + QPoint(left, top), origin + QPoint(right - 1, bottom - 1))))
        return QStringLiteral("the square lies outside what was read");
    for (int y = top; y < bottom; ++y) {
        QList<int> runs; // lengths of the runs of one colour along the row
        QRgb last = 0;
        for (int x = left; x < right; ++x) {
            const QRgb c = shown.pixel(origin + QPoint(x, y)) & 0xffffff;
            if (c != 0x000000 && c != 0xffffff)
                return QStringLiteral("pixel (%1, %2) is #%3, neither black nor white")
                    .arg(x)
                    .arg(y)
                    .arg(c, 6, 16, QLatin1Char('0'));
            if (runs.isEmpty() || c != last)
                runs.append(0);
            ++runs.last();
            last = c;
        }
        // Every stripe whole on 2 device pixels (the first and last may be
        // cut by the edges of what is read).
        for (int i = 1; i + 1 < runs.size(); ++i)
            if (runs[i] != 2)
                return QStringLiteral("row %1: a stripe of %2 device pixels").arg(y).arg(runs[i]);
        if (runs.size() <= 10)
            return QStringLiteral("row %1: %2 stripes").arg(y).arg(runs.size());
    }
    return QString();
}

} // namespace

class TstThumbsHiDpi : public QObject {
    Q_OBJECT
private slots:
    void stripesStaySharp_data();
    void stripesStaySharp();
    void cacheEntryCoversTheSquare_data();
    void cacheEntryCoversTheSquare();
};

void TstThumbsHiDpi::stripesStaySharp_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("side"); // the square in device pixels: 74 x the ratio, rounded up
    QTest::newRow("x1") << 1.0 << 74;
    QTest::newRow("x1.25") << 1.25 << 93; // 92.5
    QTest::newRow("x1.5") << 1.5 << 111;
    QTest::newRow("x2") << 2.0 << 148;
}

void TstThumbsHiDpi::stripesStaySharp()
{
    QFETCH(double, ratio);
    QFETCH(int, side);
    if (RanAtScale(ratio))
        return;
    QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), ratio);

    // Vertical black and white stripes 8 pixels wide, four times as wide as
    // the square: each stripe falls on exactly 2 device pixels of it, so no
    // column needs to blend two stripes.
    FakeSeams seams;
    Sandbox sb;
    const int width = 4 * side, height = 2 * side;
    QImage stripes(width, height, QImage::Format_RGB32);
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            stripes.setPixel(x, y, (x / 8) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    QVERIFY(stripes.save(sb.file(QStringLiteral("stripes.bmp")), "BMP"));

    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    m.Dir->setPath(sb.path());
    QCOMPARE(m.File->listCount(), 1);
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    forms::GraphicalButton* button = m.Command1[0];
    VERIFY_WAIT(button->isVisible() && !button->picture().isNull());
    // Laid out as at 1: the square and the caption band below it.
    QCOMPARE(button->captionRect().top(), 2 + 74);

    // What the window shows, and under X what the screen shows where it stands.
    const QPoint square = button->mapTo(&m, QPoint((button->width() - 74) / 2, 2));
    const QImage shown = m.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString inWindow = SharpStripes(shown, QPoint(0, 0), square, ratio, side);
    QVERIFY2(inWindow.isEmpty(), qPrintable(inWindow));
    if (UnderX()) {
        const QPointF origin = QPointF(m.mapToGlobal(QPoint(0, 0))) * ratio;
        const QPoint at(int(std::lround(origin.x())), int(std::lround(origin.y())));
        QString onScreen;
        if (!WaitFor([&] {
                return (onScreen = SharpStripes(MonitorPixels(QGuiApplication::primaryScreen()), at, square, ratio, side))
                    .isEmpty();
            }))
            QFAIL(qPrintable(QStringLiteral("on the screen: ") + onScreen));
    }
}

void TstThumbsHiDpi::cacheEntryCoversTheSquare_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QString>("folder"); // where the valid entry of another program lies
    QTest::addColumn<bool>("used");
    QTest::addColumn<QString>("written"); // where the run then keeps the picture's entry
    // A square of up to 128 device pixels is served by normal/ (128).
    QTest::newRow("x1.5, normal") << 1.5 << QStringLiteral("normal") << true << QStringLiteral("normal");
    // 148 device pixels: a 128-pixel entry would be stretched; large/ (256) serves.
    QTest::newRow("x2, normal") << 2.0 << QStringLiteral("normal") << false << QStringLiteral("large");
    QTest::newRow("x2, large") << 2.0 << QStringLiteral("large") << true << QStringLiteral("large");
}

void TstThumbsHiDpi::cacheEntryCoversTheSquare()
{
    QFETCH(double, ratio);
    QFETCH(QString, folder);
    QFETCH(bool, used);
    QFETCH(QString, written);
    if (RanAtScale(ratio))
        return;
    Sandbox sb;
    EnvGuard env("XDG_CACHE_HOME", QFile::encodeName(sb.file("cache")));
    const QString root = sb.file("cache/thumbnails");
    const QString picture = sb.picture("f/p.bmp", 800, 600, Qt::red);
    const auto entryPath = [&](const QString& in) {
        return root + "/" + in + "/" + ThumbnailCache::FileName(ThumbnailCache::FileUri(picture));
    };
    // A green entry of the red picture, as another program writes it.
    QImage green(folder == QLatin1String("large") ? QSize(256, 192) : QSize(128, 96), QImage::Format_RGB32);
    green.fill(Qt::green);
    green.setText("Thumb::URI", QString::fromUtf8(ThumbnailCache::FileUri(picture)));
    green.setText("Thumb::MTime", QString::number(QFileInfo(picture).lastModified().toSecsSinceEpoch()));
    green.setText("Thumb::Image::Width", "800");
    green.setText("Thumb::Image::Height", "600");
    QVERIFY(QDir().mkpath(root + "/" + folder));
    QVERIFY(green.save(entryPath(folder), "png"));

    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    m.Dir->setPath(sb.file("f"));
    QCOMPARE(m.File->listCount(), 1);
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    VERIFY_WAIT(m.Command1[0]->isVisible());
    const QImage thumb = m.Command1[0]->picture();
    const QColor centre = thumb.pixelColor(thumb.width() / 2, thumb.height() / 2);
    QCOMPARE(centre.green() > 200 && centre.red() < 50, used);
    QCOMPARE(centre.red() > 200 && centre.green() < 50, !used);
    const QImage entry(entryPath(written), "png");
    QVERIFY2(!entry.isNull(), qPrintable(written + QStringLiteral(" holds no entry")));
    QCOMPARE(std::max(entry.width(), entry.height()), written == QLatin1String("large") ? 256 : 128);
    if (!used) // the run's own, of the picture
        QCOMPARE(entry.text("Software"), QStringLiteral("Vantile"));
}

VANTILE_TEST_MAIN(TstThumbsHiDpi)

#include "tst_thumbs_hidpi.moc"
