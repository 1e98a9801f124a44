// Thumbnails: placement on the square, drawing through the stretching copy,
// the build run with its progress bar, cancel, folder change, close and a
// nested run, the page with its scroll range, and the button click; the
// run's workers against the drawing on the canvases, input that ends a run
// with pictures still in work, and the packed store.
#include "fixture/AppSession.h"
#include "fixture/Fixture.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "viewer/frmFullScreen.h"
#include "forms/Events.h"
#include "thumbs/ImageList.h"
#include "thumbs/ThumbnailJobs.h"
#include "forms/PictureBox.h"
#include "forms/ScrollBar.h"
#include "forms/StretchBlt.h"
#include "thumbs/Thumbnails.h"
#include "pictures/PictureLoader.h"

#include <QElapsedTimer>
#include <QBackingStore>
#include <QBuffer>
#include <QCloseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>

#include <functional>
#include <limits>
#include <optional>

using namespace vantile;
using namespace vantile::test;

namespace {

QColor ButtonFace() { return QApplication::palette().color(QPalette::Button); }

// Every pixel inside `r` differs from the background, every pixel outside it
// is the background; the first wrong pixel otherwise.
QString CheckBands(const QImage& img, const QRect& r, const QColor& bg)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const bool isBg = QColor(img.pixel(x, y)).rgb() == bg.rgb();
            if (r.contains(x, y) == isBg)
                return QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(isBg ? "background" : "drawn");
        }
    return QString();
}

// Calls `hook` from every pass of the event loop that a build run makes,
// until it is destroyed. A zero-interval timer fires in each pass.
class PassHook {
public:
    explicit PassHook(std::function<void()> hook) : m_hook(std::move(hook))
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (!m_busy) {
                m_busy = true;
                m_hook();
                m_busy = false;
            }
        });
        m_timer.start();
    }

private:
    std::function<void()> m_hook;
    QTimer m_timer;
    bool m_busy = false;
};

// The page scroll bar's maximum after a run that counted `count` thumbnails
// (two a row, six buttons), up to 20.
int PageMaxFor(int count)
{
    static const int max[21] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7};
    return max[count];
}

QStringList MakeFolder(const Sandbox& sb, const QString& sub, int count, const QString& ext = "bmp")
{
    QStringList names;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("p%1.%2").arg(i, 2, 10, QLatin1Char('0')).arg(ext);
        sb.picture(sub + "/" + name, 16 + i, 12, QColor::fromHsv((i * 37) % 360, 200, 200));
        names << name;
    }
    if (count == 0)
        sb.mkdir(sub);
    return names;
}

void OpenFolder(frmMain& m, const QString& path)
{
    m.Dir->setPath(path);
    QCOMPARE(m.File->path(), path);
}

// The thumbnail numbers the buttons show, read from their captions (p00.bmp
// is number 1); 0 for a hidden button.
QList<int> ShownNumbers(frmMain& m)
{
    QList<int> shown;
    for (auto* b : m.Command1)
        shown << (b->isHidden() ? 0 : b->caption().mid(1, 2).toInt() + 1);
    return shown;
}

// Shows the main window and waits until it is active, so that access keys
// and the keyboard reach it as they reach the user's window.
void ShowActive(frmMain& m)
{
    m.Show();
    VERIFY_EXPOSED(&m);
    VERIFY_ACTIVE(&m);
}

// Presses a key where the user's keyboard goes: the focus widget.
void PressKey(frmMain& m, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : &m, key, modifiers);
}

// Photograph-like content that keeps the JPEG decoder busy.
QImage Noisy(int w, int h, unsigned seed)
{
    QImage img(w, h, QImage::Format_RGB32);
    quint32 s = seed * 2654435761u + 1;
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            line[x] = qRgb((x * 255 / w + int(s & 31)) & 255, (y * 255 / h) & 255, int(s >> 24));
        }
    }
    return img;
}

// The thumbnail of `path` as the run's workers draw it for the main
// window's canvases.
QImage WorkerThumbnail(frmMain& m, const QString& path)
{
    const int side = m.Picture3->scaleWidth();
    ThumbnailSource source;
    LoadThumbnailSource(path, side, source); // a file that gives no picture leaves the source empty
    return RenderThumbnail(source, side, m.Picture3->backColor(), m.Picture2->backColor());
}

} // namespace

class TstThumbs : public QObject {
    Q_OBJECT
private slots:
    void thumbnailRect_data();
    void thumbnailRect();
    void thumbnailDecodeSize_data();
    void thumbnailDecodeSize();
    void decodeBudgetFromAvailableMemory_data();
    void decodeBudgetFromAvailableMemory();
    void stretchBlt_data();
    void stretchBlt();
    void drawnBands_data();
    void drawnBands();
    void blankAfterGood_data();
    void blankAfterGood();
    void shortenName_data();
    void shortenName();

    void runKeepsPlacesOfFailedFile();
    void scrollRange_data();
    void scrollRange();
    void paging_data();
    void paging();
    void progressBarAndRestart();
    void cancel_data();
    void cancel();
    void folderChangeDuringRun_data();
    void folderChangeDuringRun();
    void closeDuringRun_data();
    void closeDuringRun();
    void secondRunFromInside();
    void buttonOpensListPosition_data();
    void buttonOpensListPosition();

    void cancelByInput_data();
    void cancelByInput();
    void ampersandIsNoAccessKey();
    void captionsLegible_data();
    void captionsLegible();
    void scrollBarByKeyboard();
    void runStoresWhatTheWorkersDraw();
    void inputWithWorkInFlight_data();
    void inputWithWorkInFlight();
    void packedStore_data();
    void packedStore();
};

void TstThumbs::thumbnailRect_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("side");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("640x480") << 640 << 480 << 70 << QRect(0, 9, 70, 52);
    QTest::newRow("480x640") << 480 << 640 << 70 << QRect(9, 0, 52, 70);
    QTest::newRow("100x100") << 100 << 100 << 70 << QRect(0, 0, 70, 70);
    QTest::newRow("16x16 enlarged") << 16 << 16 << 70 << QRect(0, 0, 70, 70);
    QTest::newRow("200x130") << 200 << 130 << 70 << QRect(0, 12, 70, 45);
    QTest::newRow("3x1") << 3 << 1 << 70 << QRect(0, 23, 70, 23);
    QTest::newRow("1000x1 nothing") << 1000 << 1 << 70 << QRect(0, 35, 70, 0);
    QTest::newRow("0x0 nothing") << 0 << 0 << 70 << QRect(35, 0, 0, 70);
    QTest::newRow("74: 200x130") << 200 << 130 << 74 << QRect(0, 13, 74, 48);
    QTest::newRow("74: 4000x3000") << 4000 << 3000 << 74 << QRect(0, 9, 74, 55);
    QTest::newRow("74: 1080x1920") << 1080 << 1920 << 74 << QRect(16, 0, 41, 74);
}

void TstThumbs::thumbnailRect()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, side);
    QFETCH(QRect, expected);
    const QRect r = ThumbnailRect(float(w), float(h), float(side));
    QCOMPARE(r.topLeft(), expected.topLeft());
    QCOMPARE(r.size(), expected.size());
}

// The bytes the decoder workers may hold at once during a run: a quarter of
// the memory the system has to spare, within 96 MB and 1 GB.
void TstThumbs::decodeBudgetFromAvailableMemory_data()
{
    QTest::addColumn<qint64>("available"); // -1: unreadable
    QTest::addColumn<qint64>("budget");
    constexpr qint64 MB = qint64(1) << 20;
    QTest::newRow("unreadable") << qint64(-1) << 96 * MB;
    QTest::newRow("nothing to spare") << qint64(0) << 96 * MB;
    QTest::newRow("a small machine") << 300 * MB << 96 * MB;
    QTest::newRow("a quarter") << 2048 * MB << 512 * MB;
    QTest::newRow("a large machine") << qint64(24) * 1024 * MB << 1024 * MB;
    QTest::newRow("past 64 bits' worth of pages") << std::numeric_limits<qint64>::max() << 1024 * MB;
}

void TstThumbs::decodeBudgetFromAvailableMemory()
{
    QFETCH(qint64, available);
    QFETCH(qint64, budget);
    const std::optional<qint64> read = available < 0 ? std::nullopt : std::optional<qint64>(available);
    QCOMPARE(ThumbnailJobs::DecodeBudgetFor(read), budget);
}

void TstThumbs::thumbnailDecodeSize_data()
{
    // A JPEG of `natural` pixels asked to cover `dest`: the loader's planned
    // decode size, which the decode then makes.
    QTest::addColumn<QSize>("natural");
    QTest::addColumn<QSize>("dest");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("4000x3000 eighth") << QSize(4000, 3000) << QSize(74, 55) << QSize(500, 375);
    QTest::newRow("1920x1080 eighth") << QSize(1920, 1080) << QSize(74, 41) << QSize(240, 135);
    QTest::newRow("400x300 quarter") << QSize(400, 300) << QSize(74, 55) << QSize(100, 75);
    QTest::newRow("100x100 six eighths") << QSize(100, 100) << QSize(74, 74) << QSize(75, 75);
    QTest::newRow("80x80 full") << QSize(80, 80) << QSize(74, 74) << QSize(80, 80);
    QTest::newRow("16x16 enlarged, full") << QSize(16, 16) << QSize(74, 74) << QSize(16, 16);
    // libjpeg rounds each side up: one row stays one row at an eighth.
    QTest::newRow("1000x1 eighth, rounded up") << QSize(1000, 1) << QSize(74, 0) << QSize(125, 1);
    QTest::newRow("1001x9 eighth, rounded up") << QSize(1001, 9) << QSize(126, 2) << QSize(126, 2);
}

void TstThumbs::thumbnailDecodeSize()
{
    QFETCH(QSize, natural);
    QFETCH(QSize, dest);
    QFETCH(QSize, expected);
    QImage picture(natural, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(picture.save(&buffer, "JPEG", 50));
    QList<QSize> asked;
    const auto cover = [&](const QSize& given) {
        asked.append(given);
        return dest;
    };
    const pictures::DecodePlan plan = pictures::PlanDecode(jpeg, cover);
    QCOMPARE(plan.size, expected);
    QCOMPARE(asked, QList<QSize>{natural});
    qint64 held = -1;
    const pictures::PictureRead read = pictures::DecodePicture(jpeg, cover, [&](qint64 bytes) { held = bytes; });
    QCOMPARE(read.image.size(), expected);
    QCOMPARE(read.natural, natural);
    QCOMPARE(held, plan.bytes);
    QCOMPARE(asked, (QList<QSize>{natural, natural}));
}

void TstThumbs::stretchBlt_data()
{
    // A 4 x 2 source: black and white columns over a grey row; copied to the
    // 4 x 4 destination filled with blue.
    QTest::addColumn<QRect>("destRect");
    QTest::addColumn<QRect>("srcRect");
    QTest::addColumn<bool>("copied");
    QTest::addColumn<QList<QRgb>>("row0"); // destination row 0 afterwards
    const QRgb blue = qRgb(0, 0, 255), k = qRgb(0, 0, 0), w = qRgb(255, 255, 255);
    QTest::newRow("zero width") << QRect(0, 0, 0, 4) << QRect(0, 0, 4, 2) << false
                                << QList<QRgb>{blue, blue, blue, blue};
    QTest::newRow("zero height") << QRect(0, 0, 4, 0) << QRect(0, 0, 4, 2) << false
                                 << QList<QRgb>{blue, blue, blue, blue};
    QTest::newRow("zero source") << QRect(0, 0, 4, 4) << QRect(0, 0, 0, 2) << false
                                 << QList<QRgb>{blue, blue, blue, blue};
    QTest::newRow("same size") << QRect(0, 0, 4, 1) << QRect(0, 0, 4, 1) << true << QList<QRgb>{k, w, k, w};
    // Halving averages each pair instead of dropping one of them.
    QTest::newRow("halved") << QRect(1, 0, 2, 1) << QRect(0, 0, 4, 1) << true
                            << QList<QRgb>{blue, qRgb(128, 128, 128), qRgb(128, 128, 128), blue};
    QTest::newRow("doubled") << QRect(0, 0, 4, 1) << QRect(0, 0, 2, 1) << true << QList<QRgb>{k, k, w, w};
    QTest::newRow("clipped at the edge") << QRect(2, 0, 4, 1) << QRect(0, 0, 4, 1) << true
                                         << QList<QRgb>{blue, blue, k, w};
}

void TstThumbs::stretchBlt()
{
    QFETCH(QRect, destRect);
    QFETCH(QRect, srcRect);
    QFETCH(bool, copied);
    QFETCH(QList<QRgb>, row0);
    QImage src(4, 2, QImage::Format_RGB32);
    for (int x = 0; x < 4; ++x) {
        src.setPixel(x, 0, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        src.setPixel(x, 1, qRgb(100, 100, 100));
    }
    QImage dest(4, 4, QImage::Format_RGB32);
    dest.fill(qRgb(0, 0, 255));
    QCOMPARE(forms::StretchBlt(dest, destRect.x(), destRect.y(), destRect.width(), destRect.height(), src,
                                  srcRect.x(), srcRect.y(), srcRect.width(), srcRect.height()),
             copied);
    QList<QRgb> got;
    for (int x = 0; x < 4; ++x)
        got << (dest.pixel(x, 0) | 0xff000000u);
    QCOMPARE(got, row0);
    if (!copied)
        QVERIFY(dest.pixel(0, 3) == qRgb(0, 0, 255));

    // Channels keep their places.
    QImage colour(1, 1, QImage::Format_RGB32);
    colour.fill(qRgb(200, 100, 50));
    QVERIFY(forms::StretchBlt(dest, 0, 0, 3, 3, colour, 0, 0, 1, 1));
    QCOMPARE(dest.pixel(1, 1), qRgb(200, 100, 50));

    // A surface holding a reduced copy keeps its natural coordinates.
    QImage reduced = src.scaled(2, 1);
    QImage out(2, 1, QImage::Format_RGB32);
    out.fill(Qt::blue);
    QVERIFY(forms::StretchBlt(forms::DeviceContext{&out, {}}, 0, 0, 2, 1,
                                 forms::DeviceContext{&reduced, QSize(400, 200)}, 0, 0, 400, 200));
    QCOMPARE(out.pixel(1, 0), reduced.pixel(1, 0));
}

void TstThumbs::drawnBands_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("drawn"); // on the real side of 74
    QTest::newRow("200x130: 13 rows above, 13 below") << "a.bmp" << QSize(200, 130) << QRect(0, 13, 74, 48);
    QTest::newRow("200x129: the extra row at the bottom") << "b.bmp" << QSize(200, 129) << QRect(0, 13, 74, 47);
    QTest::newRow("129x200: the extra column at the right") << "c.gif" << QSize(129, 200) << QRect(13, 0, 47, 74);
    QTest::newRow("16x16 icon enlarged") << "d.ico" << QSize(16, 16) << QRect(0, 0, 74, 74);
    QTest::newRow("4000x3000 JPEG, reduced decode") << "e.jpg" << QSize(4000, 3000) << QRect(0, 9, 74, 55);
    QTest::newRow("1001x750 JPEG, reduced decode off the eighths") << "g.jpg" << QSize(1001, 750)
                                                                   << QRect(0, 9, 74, 55);
    QTest::newRow("300x1000 JPEG, portrait") << "h.jpeg" << QSize(300, 1000) << QRect(26, 0, 22, 74);
    QTest::newRow("1000x1: blank") << "f.bmp" << QSize(1000, 1) << QRect();
}

void TstThumbs::drawnBands()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(QRect, drawn);
    Sandbox sb;
    const QString path = sb.picture(name, size.width(), size.height(), Qt::red);
    FakeSeams seams;
    AppSession session(seams);
    frmMain& m = session.main();
    QCOMPARE(m.Picture3->scaleWidth(), 74);
    const QImage img = WorkerThumbnail(m, path);
    QCOMPARE(img.size(), QSize(74, 74));
    const QString wrong = CheckBands(img, drawn, ButtonFace());
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TstThumbs::blankAfterGood_data()
{
    QTest::addColumn<QByteArray>("bytes"); // contents of the bad file; null: missing
    QTest::newRow("not a picture") << QByteArray("this is text, not a bitmap");
    QTest::newRow("empty file") << QByteArray("");
    QTest::newRow("damaged JPEG") << QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11);
    QTest::newRow("missing file") << QByteArray();
    // A bitmap header that claims 60000 x 60000 pixels: refused before decoding.
    QByteArray huge("BM");
    auto le32 = [&huge](quint32 v) {
        for (int i = 0; i < 4; ++i)
            huge.append(char((v >> (8 * i)) & 0xff));
    };
    le32(54 + 16);
    le32(0);
    le32(54);
    le32(40);
    le32(60000);
    le32(60000);
    huge.append(char(1)).append(char(0)).append(char(24)).append(char(0));
    for (int i = 0; i < 6; ++i)
        le32(0);
    huge.append(QByteArray(16, '\x7f'));
    QTest::newRow("header beyond the decoder limit") << huge;
}

void TstThumbs::blankAfterGood()
{
    QFETCH(QByteArray, bytes);
    Sandbox sb;
    const QString good = sb.picture("good.bmp", 50, 40);
    const QString bad = bytes.isNull() ? sb.file("gone.jpg") : sb.touch("bad.jpg", bytes);
    FakeSeams seams;
    AppSession session(seams);
    frmMain& m = session.main();
    QVERIFY(CheckBands(WorkerThumbnail(m, good), QRect(0, 7, 74, 59), ButtonFace()).isEmpty());
    const QString wrong = CheckBands(WorkerThumbnail(m, bad), QRect(), ButtonFace());
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY(seams.messages.isEmpty());
}

void TstThumbs::shortenName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("10 kept") << "ABCDEF.bmp" << "ABCDEF.bmp";
    QTest::newRow("11 cut") << "ABCDEFG.bmp" << "ABCDEFG.bm...";
    QTest::newRow("14 cut") << "ABCDEFGHIJ.bmp" << "ABCDEFGHIJ...";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("Japanese 10 kept") << QStringLiteral("夏の海と空の写真.jpg").left(10)
                                      << QStringLiteral("夏の海と空の写真.jpg").left(10);
    QTest::newRow("Japanese 12 cut") << QStringLiteral("夏の海と空の写真集.jpg") << QStringLiteral("夏の海と空の写真集....");
}

void TstThumbs::shortenName()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(ShortenName(name), shown);
}

void TstThumbs::runKeepsPlacesOfFailedFile()
{
    Sandbox sb;
    const QStringList names = MakeFolder(sb, "f", 7);
    sb.touch("f/p03.bmp", "not a picture"); // the fourth file fails
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(OpenFolder(m, sb.file("f")));
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    QCOMPARE(Module::intThumbCount, 7);
    QCOMPARE(m.ImageList1.Count(), 7);
    QCOMPARE(ShownNumbers(m), (QList<int>{1, 2, 3, 4, 5, 6}));
    for (int k = 0; k < 6; ++k) {
        const QString wrong = CheckBands(m.Command1[k]->picture(), QRect(), ButtonFace());
        QVERIFY2(k == 3 ? wrong.isEmpty() : !wrong.isEmpty(), qPrintable(QString::number(k)));
        QCOMPARE(m.Command1[k]->caption(), names[k]);
    }
    // The failed file's neighbours hold their own pictures: p04 is wider than p02.
    QVERIFY(m.ImageList1.ListImage(5) != m.ImageList1.ListImage(3));
    QVERIFY(m.cmdShow->isEnabled());
    QVERIFY(!m.cmdCancel->isEnabled());
    QCOMPARE(m.cursor().shape(), Qt::ArrowCursor); // default pointer again
    QVERIFY(seams.messages.isEmpty());
}

void TstThumbs::scrollRange_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("max");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("0") << 0 << 0 << false;
    QTest::newRow("1") << 1 << 0 << false;
    QTest::newRow("6") << 6 << 0 << false;
    QTest::newRow("7") << 7 << 1 << true;
    QTest::newRow("8") << 8 << 1 << true;
    QTest::newRow("9") << 9 << 2 << true;
    QTest::newRow("10") << 10 << 2 << true;
    QTest::newRow("11") << 11 << 3 << true;
    QTest::newRow("12") << 12 << 3 << true;
    QTest::newRow("41") << 41 << 18 << true;
    QTest::newRow("42") << 42 << 18 << true;
}

void TstThumbs::scrollRange()
{
    QFETCH(int, count);
    QFETCH(int, max);
    QFETCH(bool, enabled);
    Sandbox sb;
    MakeFolder(sb, "f", count);
    FakeSeams seams;
    AppSession session(seams);
    frmMain& m = session.main();
    VERIFY_STEP(OpenFolder(m, sb.file("f")));
    m.MakeThumbnails(); // the show button is disabled for an empty folder
    QCOMPARE(Module::intThumbCount, count);
    QCOMPARE(m.VScroll1->max(), max);
    QCOMPARE(m.VScroll1->barValue(), 0);
    QCOMPARE(m.VScroll1->isEnabled(), enabled);
    QList<int> firstPage;
    for (int k = 0; k < 6; ++k)
        firstPage << (k < count ? k + 1 : 0);
    QCOMPARE(ShownNumbers(m), firstPage);
}

void TstThumbs::paging_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("position");
    QTest::addColumn<QList<int>>("shown");
    QTest::newRow("7, down arrow") << 7 << "arrow" << 1 << QList<int>{3, 4, 5, 6, 7, 0};
    QTest::newRow("8, down arrow") << 8 << "arrow" << 1 << QList<int>{3, 4, 5, 6, 7, 8};
    QTest::newRow("4, down arrow of the disabled bar") << 4 << "arrow" << 0 << QList<int>{1, 2, 3, 4, 0, 0};
    QTest::newRow("20, trough below the thumb") << 20 << "trough" << 5 << QList<int>{11, 12, 13, 14, 15, 16};
    QTest::newRow("8, trough beyond the end") << 8 << "trough" << 1 << QList<int>{3, 4, 5, 6, 7, 8};
    QTest::newRow("20, thumb dragged to the end") << 20 << "drag" << 7 << QList<int>{15, 16, 17, 18, 19, 20};
    QTest::newRow("7, thumb dragged to the end") << 7 << "drag" << 1 << QList<int>{3, 4, 5, 6, 7, 0};
}

void TstThumbs::paging()
{
    QFETCH(int, count);
    QFETCH(QString, input);
    QFETCH(int, position);
    QFETCH(QList<int>, shown);
    Sandbox sb;
    MakeFolder(sb, "f", count);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(OpenFolder(m, sb.file("f")));
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    QCOMPARE(m.VScroll1->barValue(), 0);
    forms::ScrollBar* bar = m.VScroll1;
    if (input == QLatin1String("arrow")) {
        QTest::mouseClick(bar, Qt::LeftButton, {}, BarPart(bar, QStyle::SC_ScrollBarAddLine).center());
    } else if (input == QLatin1String("trough")) {
        const QRect below = BarPart(bar, QStyle::SC_ScrollBarAddPage);
        QVERIFY(!below.isEmpty());
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(below.center().x(), below.bottom() - 1));
    } else {
        // The page follows the thumb while it is dragged, before the release.
        const QRect thumb = BarPart(bar, QStyle::SC_ScrollBarSlider);
        const QRect groove = BarPart(bar, QStyle::SC_ScrollBarGroove);
        const QPoint from = thumb.center();
        QTest::mousePress(bar, Qt::LeftButton, {}, from);
        for (int y = from.y() + 4; y < groove.bottom() + thumb.height(); y += 4)
            QTest::mouseMove(bar, QPoint(from.x(), y));
        QVERIFY(bar->isSliderDown());
        QCOMPARE(ShownNumbers(m), shown);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(from.x(), groove.bottom() + thumb.height()));
    }
    QCOMPARE(bar->barValue(), position);
    QCOMPARE(ShownNumbers(m), shown);
    for (int k = 0; k < 6; ++k)
        if (shown[k])
            QVERIFY(m.Command1[k]->picture() == m.ImageList1.ListImage(shown[k]));
}

void TstThumbs::progressBarAndRestart()
{
    Sandbox sb;
    MakeFolder(sb, "f", 7);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(OpenFolder(m, sb.file("f")));
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    QVERIFY(!m.Command1[0]->isHidden());

    const QColor bg = m.Picture4->backColor();
    // The bar is 169 pixels wide inside a 1-pixel border: 167 to fill.
    const int width = m.Picture4->scaleWidth();
    QCOMPARE(width, 167);
    // The filled rectangle's right edge after 1 of 7 pictures, 2 of 7, ...:
    // 167 / 7 = 23.86, 47.71, 71.57, 95.43, 119.29, 143.14, 167, rounded down.
    const int edges[7] = {23, 47, 71, 95, 119, 143, 167};
    QStringList faults;
    QSet<int> passesSeen;
    PassHook hook([&] {
        if (!m.cmdCancel->isEnabled())
            return;
        const int i = Module::intThumbCount; // the picture just drawn
        passesSeen << i;
        if (i < 0 || i >= 7) {
            faults << QStringLiteral("pass %1 of 7").arg(i);
            return;
        }
        const QImage bar = m.Picture4->image();
        const int edge = edges[i];
        const int mid = bar.height() / 2;
        if (QColor(bar.pixel(0, mid)) == bg || QColor(bar.pixel(edge - 2, mid)) == bg)
            faults << QStringLiteral("pass %1: bar short of %2").arg(i).arg(edge);
        if (edge + 1 < width && QColor(bar.pixel(edge + 1, mid)) != bg)
            faults << QStringLiteral("pass %1: bar beyond %2").arg(i).arg(edge);
        // The window shows what the canvas holds, column by column (the bar
        // is shown again in the columns that changed only, at most once a
        // frame): never a column ahead of the canvas, and all of it within
        // a few frames.
        // The image behind the window is asked for at each look: a window
        // system with several buffers (Wayland) paints the next in another.
        const auto behind = [&] { return dynamic_cast<const QImage*>(m.backingStore()->paintDevice()); };
        if (!behind()) {
            faults << QStringLiteral("pass %1: no image behind the window").arg(i);
        } else {
            const QPoint at = m.Picture4->mapTo(&m, QPoint(1, 1)); // inside the border
            const auto shownAt = [&](int x, int y) {
                const QImage* shown = behind();
                return shown ? shown->pixel(QPointF((at + QPoint(x, y)) * shown->devicePixelRatio()).toPoint()) : 0u;
            };
            const auto stale = [&] { // the first column shown otherwise than drawn; -1: none
                for (const int y : {0, mid, bar.height() - 1})
                    for (int x = 0; x < width; ++x)
                        if (shownAt(x, y) != bar.pixel(x, y))
                            return x;
                return -1;
            };
            for (int x = 0; x < width; ++x)
                if (QColor(bar.pixel(x, mid)) == bg && shownAt(x, mid) != bar.pixel(x, mid)) {
                    faults << QStringLiteral("pass %1: the window shows column %2 ahead of the bar").arg(i).arg(x);
                    break;
                }
            QElapsedTimer waited;
            waited.start();
            while (stale() >= 0 && waited.elapsed() < 2000)
                QTest::qWait(2);
            if (const int x = stale(); x >= 0)
                faults << QStringLiteral("pass %1: after 2 s the window still shows column %2 as it was").arg(i).arg(x);
        }
        // A second run starts from an empty store and hidden, empty buttons.
        if (m.ImageList1.Count() != i + 1)
            faults << QStringLiteral("pass %1: store holds %2").arg(i).arg(m.ImageList1.Count());
        for (auto* b : m.Command1)
            if (!b->isHidden() || !b->picture().isNull() || !b->caption().isEmpty())
                faults << QStringLiteral("pass %1: %2 shown").arg(i).arg(b->objectName());
        if (m.cmdShow->isEnabled() || m.cursor().shape() != Qt::WaitCursor)
            faults << QStringLiteral("pass %1: not in the running state").arg(i);
    });
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    // Pictures that arrive together share one pass; the last has its own.
    QVERIFY(passesSeen.contains(6));
    // The bar is cleared at the end, and the window shows it cleared (a
    // refresh still due then is dropped).
    const QString wrong = CheckBands(m.Picture4->image(), QRect(), bg);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    const QPoint at = m.Picture4->mapTo(&m, QPoint(1, m.Picture4->scaleHeight() / 2));
    QTRY_VERIFY(std::all_of(edges, edges + 7, [&](int edge) {
        const auto* shown = dynamic_cast<const QImage*>(m.backingStore()->paintDevice());
        return shown &&
               QColor(shown->pixel(QPointF((at + QPoint(edge - 2, 0)) * shown->devicePixelRatio()).toPoint())) == bg;
    }));
}

void TstThumbs::cancel_data()
{
    QTest::addColumn<int>("count");
    // The first pass at or after the picture at this position (pictures
    // that arrived together share one pass, after the last of them).
    QTest::addColumn<int>("cancelAt");
    QTest::newRow("during the first picture") << 5 << 0;
    QTest::newRow("during picture 10 of 20") << 20 << 9;
}

void TstThumbs::cancel()
{
    QFETCH(int, count);
    QFETCH(int, cancelAt);
    Sandbox sb;
    MakeFolder(sb, "f", count);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(OpenFolder(m, sb.file("f")));
    int passesAfter = 0;
    int at = -1; // the picture whose pass the click came in
    PassHook hook([&] {
        if (!m.cmdCancel->isEnabled())
            return;
        if (at >= 0) {
            ++passesAfter;
        } else if (Module::intThumbCount >= cancelAt) {
            at = Module::intThumbCount;
            QTest::mouseClick(m.cmdCancel, Qt::LeftButton);
        }
    });
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    QVERIFY(at >= cancelAt && at < count);
    QCOMPARE(passesAfter, 0);
    // The picture being drawn is stored but not counted.
    QCOMPARE(Module::intThumbCount, at);
    QCOMPARE(m.ImageList1.Count(), at + 1);
    QCOMPARE(m.VScroll1->max(), PageMaxFor(at));
    QCOMPARE(m.VScroll1->isEnabled(), at > 6);
    QList<int> page;
    for (int k = 0; k < 6; ++k)
        page << (k < at ? k + 1 : 0);
    QCOMPARE(ShownNumbers(m), page);
    QVERIFY(m.cmdShow->isEnabled());
    QVERIFY(!m.cmdCancel->isEnabled());
    QVERIFY(CheckBands(m.Picture4->image(), QRect(), m.Picture4->backColor()).isEmpty());
}

void TstThumbs::folderChangeDuringRun_data()
{
    QTest::addColumn<int>("newCount");
    QTest::newRow("to a folder with pictures") << 3;
    QTest::newRow("to a folder without pictures") << 0;
}

void TstThumbs::folderChangeDuringRun()
{
    QFETCH(int, newCount);
    Sandbox sb;
    MakeFolder(sb, "a", 10);
    MakeFolder(sb, "b", newCount);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(OpenFolder(m, sb.file("a")));
    QTest::mouseClick(m.cmdShow, Qt::LeftButton); // a first run leaves the scroll bar enabled
    QVERIFY(m.VScroll1->isEnabled());
    {
        PassHook hook([&] {
            if (m.cmdCancel->isEnabled() && Module::intThumbCount >= 2 && m.File->path() != sb.file("b"))
                m.Dir->setPath(sb.file("b"));
        });
        QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    }
    QCOMPARE(m.File->path(), sb.file("b"));
    QCOMPARE(ShownNumbers(m), (QList<int>{0, 0, 0, 0, 0, 0}));
    QVERIFY(!m.VScroll1->isEnabled());
    QCOMPARE(m.ImageList1.Count(), 0);
    QCOMPARE(Module::intThumbCount, 0);
    QVERIFY(!m.cmdCancel->isEnabled());
    QCOMPARE(m.cmdShow->isEnabled(), newCount > 0);
    QCOMPARE(m.cursor().shape(), Qt::ArrowCursor);
    // The new folder builds normally afterwards.
    m.MakeThumbnails();
    QCOMPARE(Module::intThumbCount, newCount);
}

void TstThumbs::closeDuringRun_data()
{
    QTest::addColumn<bool>("destroyed");
    QTest::newRow("closed") << false;
    QTest::newRow("closed and destroyed") << true;
}

void TstThumbs::closeDuringRun()
{
    QFETCH(bool, destroyed);
    Sandbox sb;
    MakeFolder(sb, "a", 10);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain* m = &session.main();
    VERIFY_EXPOSED(m);
    VERIFY_STEP(OpenFolder(*m, sb.file("a")));
    int passes = 0, passesAtClose = -1;
    int at = -1; // the count when the close came
    bool requested = false;
    PassHook hook([&] {
        if (!Module::frmMain.IsLoaded() || !m->cmdCancel->isEnabled())
            return;
        ++passes;
        if (at < 0 && Module::intThumbCount >= 2) {
            at = Module::intThumbCount;
            passesAtClose = passes;
            requested = RequestClose(m); // the close box
            if (destroyed)
                Module::frmMain.Unload(); // deletes the unloaded window now
        }
    });
    // Returns without touching the closed window. A window deleted under the
    // button's own click handler would be the button's fault, not the run's:
    // that case starts the run directly.
    if (destroyed)
        m->MakeThumbnails();
    else
        QTest::mouseClick(m->cmdShow, Qt::LeftButton);
    QVERIFY(requested);
    QVERIFY(at >= 2);
    QCOMPARE(passes, passesAtClose); // none after the close
    QVERIFY(!Module::frmMain.IsLoaded());
    QCOMPARE(Module::intThumbCount, at);
}

void TstThumbs::secondRunFromInside()
{
    Sandbox sb;
    MakeFolder(sb, "a", 5);
    const QStringList bNames = MakeFolder(sb, "b", 8, "gif");
    FakeSeams seams;
    AppSession session(seams);
    frmMain& m = session.main();
    VERIFY_STEP(OpenFolder(m, sb.file("a")));
    VERIFY_STEP(ShowActive(m));
    bool started = false;
    int outerPassesAfter = 0;
    PassHook hook([&] {
        if (!started && Module::intThumbCount >= 1) {
            started = true;
            m.Dir->setPath(sb.file("b")); // re-enables the show button
            QVERIFY(m.cmdShow->isEnabled());
            // The second run, by the access key, complete before this returns.
            QTest::keyClick(&m, Qt::Key_V, Qt::AltModifier);
            QCOMPARE(Module::intThumbCount, 8);
            QVERIFY(!m.cmdCancel->isEnabled());
        } else if (started && m.cmdCancel->isEnabled()) {
            ++outerPassesAfter;
        }
    });
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    QVERIFY(started);
    QCOMPARE(outerPassesAfter, 0); // the first run stopped at its next test
    QCOMPARE(Module::intThumbCount, 8);
    QCOMPARE(m.ImageList1.Count(), 8);
    QCOMPARE(m.VScroll1->max(), 1);
    QVERIFY(m.VScroll1->isEnabled());
    QCOMPARE(ShownNumbers(m), (QList<int>{1, 2, 3, 4, 5, 6}));
    QCOMPARE(m.Command1[5]->caption(), bNames[5]);
    QVERIFY(m.cmdShow->isEnabled());
    QVERIFY(!m.cmdCancel->isEnabled());
}

void TstThumbs::buttonOpensListPosition_data()
{
    // The viewer is open on `before` (by a click on its thumbnail, then the
    // arrow keys: + Right, - Left) and closed by Esc; then button 3 is clicked.
    QTest::addColumn<int>("before"); // -1: the viewer was not open
    QTest::addColumn<int>("steps");
    QTest::newRow("first click") << -1 << 0;
    QTest::newRow("the same thumbnail again") << 3 << 0;
    QTest::newRow("the file the viewer stepped to") << 2 << 1;
    QTest::newRow("the file the viewer stepped back to") << 4 << -1;
}

void TstThumbs::buttonOpensListPosition()
{
    QFETCH(int, before);
    QFETCH(int, steps);
    Sandbox sb;
    MakeFolder(sb, "f", 12);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(OpenFolder(m, sb.file("f")));
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    QCOMPARE(Module::intThumbCount, 12);
    m.VScroll1->setBarValue(2);
    QCOMPARE(m.Command1[3]->caption(), QStringLiteral("p07.bmp"));
    frmFullScreen& viewer = Module::frmFullScreen();
    if (before >= 0) {
        QTest::mouseClick(m.Command1[before], Qt::LeftButton);
        QVERIFY(viewer.isVisible());
        for (int k = 0; k < std::abs(steps); ++k)
            QTest::keyClick(viewer.Picture1, steps > 0 ? Qt::Key_Right : Qt::Key_Left);
        QCOMPARE(m.File->listIndex(), 7);
        QTest::keyClick(viewer.Picture1, Qt::Key_Escape);
        QVERIFY(!viewer.isVisible());
    }
    int clicks = 0;
    QObject::connect(m.File, &forms::FileListBox::Click, [&] { ++clicks; });
    QTest::mouseClick(m.Command1[3], Qt::LeftButton);
    QCOMPARE(clicks, 1);
    QCOMPARE(m.File->listIndex(), 7);
    // The click opened the eighth file full screen, centred.
    QVERIFY(viewer.isVisible());
    QCOMPARE(viewer.Picture1->picture().size(), QImage(sb.file("f/p07.bmp")).size());
    QCOMPARE(viewer.Picture1->left(), (viewer.innerWidth() - viewer.Picture1->picture().width()) / 2.0);
    QCOMPARE(forms::ScreenMousePointer(), forms::MousePointer::Default);
    QTest::keyClick(viewer.Picture1, Qt::Key_Escape);
}

void TstThumbs::cancelByInput_data()
{
    QTest::addColumn<QString>("start");  // "click" on the show button or its access key "Alt+V"
    QTest::addColumn<QString>("cancel"); // "click" on the cancel button or its access key "Alt+S"
    QTest::addColumn<int>("cancelAt");   // position of the picture being drawn at the press
    QTest::newRow("Alt+S during the first picture") << "click" << "Alt+S" << 0;
    QTest::newRow("Alt+V, then Alt+S during the first picture") << "Alt+V" << "Alt+S" << 0;
    QTest::newRow("Alt+S during picture 4 of 8") << "click" << "Alt+S" << 3;
    QTest::newRow("Alt+V, then a click during picture 4 of 8") << "Alt+V" << "click" << 3;
}

void TstThumbs::cancelByInput()
{
    QFETCH(QString, start);
    QFETCH(QString, cancel);
    QFETCH(int, cancelAt);
    Sandbox sb;
    MakeFolder(sb, "f", 8);
    FakeSeams seams;
    AppSession session(seams);
    frmMain& m = session.main();
    VERIFY_STEP(OpenFolder(m, sb.file("f")));
    VERIFY_STEP(ShowActive(m));
    int storedAtPress = -1;
    int passesAfterPress = 0;
    int at = -1;
    PassHook hook([&] {
        if (!m.cmdCancel->isEnabled())
            return;
        if (storedAtPress >= 0) {
            ++passesAfterPress;
        } else if (Module::intThumbCount >= cancelAt) {
            // Inside the run's first pass at or after picture `cancelAt`.
            at = Module::intThumbCount;
            storedAtPress = m.ImageList1.Count();
            if (cancel == QLatin1String("Alt+S"))
                QTest::keyClick(&m, Qt::Key_S, Qt::AltModifier);
            else
                QTest::mouseClick(m.cmdCancel, Qt::LeftButton);
        }
    });
    if (start == QLatin1String("Alt+V"))
        QTest::keyClick(&m, Qt::Key_V, Qt::AltModifier);
    else
        QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    VERIFY_WAIT(storedAtPress >= 0 && m.cmdShow->isEnabled());
    QVERIFY(at >= cancelAt && at < 8);
    QCOMPARE(storedAtPress, at + 1);
    QCOMPARE(passesAfterPress, 0);
    QCOMPARE(m.ImageList1.Count(), at + 1); // no picture drawn after the press
    QCOMPARE(Module::intThumbCount, at);
    QList<int> page;
    for (int k = 0; k < 6; ++k)
        page << (k < at ? k + 1 : 0);
    QCOMPARE(ShownNumbers(m), page);
    QCOMPARE(m.VScroll1->max(), PageMaxFor(at));
    QCOMPARE(m.VScroll1->isEnabled(), at > 6);
    QVERIFY(!m.cmdCancel->isEnabled());
}

void TstThumbs::ampersandIsNoAccessKey()
{
    Sandbox sb;
    sb.picture("f/a.bmp", 20, 10);
    sb.picture("f/salt&vinegar.bmp", 20, 10);
    FakeSeams seams;
    AppSession session(seams);
    frmMain& m = session.main();
    VERIFY_STEP(OpenFolder(m, sb.file("f")));
    VERIFY_STEP(ShowActive(m));
    int runs = 0;
    QObject::connect(m.cmdShow, &QPushButton::clicked, [&] { ++runs; });
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    QCOMPARE(runs, 1);
    QCOMPARE(m.Command1[1]->caption(), QStringLiteral("salt&vineg..."));
    // Alt+V still belongs to the show button alone: it starts a second run
    // and opens no picture.
    QTest::keyClick(&m, Qt::Key_V, Qt::AltModifier);
    VERIFY_WAIT(runs == 2);
    QVERIFY(!Module::frmFullScreen().isVisible());
    QCOMPARE(m.Command1[1]->caption(), QStringLiteral("salt&vineg..."));
}

void TstThumbs::captionsLegible_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("Japanese, cut") << QStringLiteral("北海道旅行の写真.jpg");
    QTest::newRow("ten full-width letters and dots") << QStringLiteral("ＡＢＣＤＥＦＧＨＩＪＫ.bmp");
    QTest::newRow("ten kanji, kept") << QStringLiteral("一二三四五六七八九十");
    QTest::newRow("wide Latin, cut") << QStringLiteral("WWWWWWWWWWWW.bmp");
    QTest::newRow("ampersand") << QStringLiteral("salt&vinegar.bmp");
    QTest::newRow("short") << QStringLiteral("a.gif");
}

void TstThumbs::captionsLegible()
{
    QFETCH(QString, name);
    Sandbox sb;
    const QString file = name.contains(QLatin1Char('.')) ? name : name + QStringLiteral(".bmp");
    sb.picture("f/" + file, 40, 30);
    FakeSeams seams;
    AppSession session(seams);
    frmMain& m = session.main();
    VERIFY_STEP(OpenFolder(m, sb.file("f")));
    VERIFY_STEP(ShowActive(m));
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    forms::GraphicalButton& b = *m.Command1[0];
    QVERIFY(b.isVisible());
    const QString caption = ShortenName(file);
    QCOMPARE(b.caption(), caption);

    const QRect band = b.captionRect();
    const QFont f = b.captionFont(caption);
    const QFontMetrics fm(f);
    // By pixels: the caption's ink (what differs from the same button without
    // a caption) stands inside the band, clear of both its edges, as wide as
    // the whole caption with its dots.
    const QImage shot = b.grab().toImage();
    b.setCaption(QString());
    const QImage bare = b.grab().toImage();
    int left = shot.width(), right = -1, top = shot.height(), bottom = -1;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (std::abs(qGray(shot.pixel(x, y)) - qGray(bare.pixel(x, y))) > 24) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    const QRect ink(QPoint(left, top), QPoint(right, bottom));
    const QString where = QStringLiteral("%9 px: ink %1,%2 %3x%4 of %10 in band %5,%6 %7x%8")
                              .arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())
                              .arg(band.x()).arg(band.y()).arg(band.width()).arg(band.height())
                              .arg(f.pixelSize()).arg(fm.tightBoundingRect(caption).width());
    QVERIFY2(right >= 0, qPrintable(where));
    QVERIFY2(left > band.left() && right < band.right(), qPrintable(where));
    QVERIFY2(top >= band.top() && bottom <= band.bottom(), qPrintable(where));
    QVERIFY2(ink.width() >= fm.tightBoundingRect(caption).width() - 2, qPrintable(where));

    // The interface font, at a size that holds the longest shortened name.
    QCOMPARE(f.family(), QApplication::font().family());
    QVERIFY(f.pixelSize() <= QFontInfo(QApplication::font()).pixelSize());
    QVERIFY2(fm.horizontalAdvance(QString(10, QChar(0x6F22)) + QStringLiteral("...")) <= band.width(),
             qPrintable(QString::number(f.pixelSize())));
    QVERIFY(fm.horizontalAdvance(caption) <= band.width());
    QVERIFY(fm.height() <= band.height());
}

void TstThumbs::scrollBarByKeyboard()
{
    Sandbox sb;
    MakeFolder(sb, "f", 20); // 10 rows: positions 0 to 7
    FakeSeams seams;
    AppSession session(seams);
    frmMain& m = session.main();
    VERIFY_STEP(OpenFolder(m, sb.file("f")));
    VERIFY_STEP(ShowActive(m));
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    QVERIFY(m.VScroll1->isEnabled());
    QCOMPARE(m.VScroll1->max(), 7);
    // Tab goes round the window's controls and stops at the scroll bar.
    for (int i = 0; i < 20 && !m.VScroll1->hasFocus(); ++i)
        PressKey(m, Qt::Key_Tab);
    QVERIFY(m.VScroll1->hasFocus());
    struct Step {
        Qt::Key key;
        int position;
    };
    // One row a press for the arrows, five for the Page keys, held in range.
    const QList<Step> steps{{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_PageDown, 7}, {Qt::Key_Down, 7},
                            {Qt::Key_Up, 6},   {Qt::Key_PageUp, 1}, {Qt::Key_PageUp, 0}};
    for (const Step& s : steps) {
        PressKey(m, s.key);
        QCOMPARE(m.VScroll1->value(), s.position);
        QList<int> page;
        for (int k = 0; k < 6; ++k)
            page << s.position * 2 + k + 1;
        QCOMPARE(ShownNumbers(m), page);
        QVERIFY(m.VScroll1->hasFocus()); // the page keeps the keys on the bar
    }
}

void TstThumbs::runStoresWhatTheWorkersDraw()
{
    // Every kind of file the run meets: the list holds what the workers draw,
    // through the cache and the packing, pixel for pixel.
    Sandbox sb;
    EnvGuard cache("XDG_CACHE_HOME", QFile::encodeName(sb.file("cache")));
    sb.picture("f/a.bmp", 200, 130, Qt::blue);
    sb.picture("f/b.jpg", 1001, 750, Qt::green);
    sb.picture("f/c.jpeg", 300, 1000, Qt::yellow);
    sb.picture("f/d.ico", 16, 16, Qt::cyan);
    sb.touch("f/e.jpg", "not a picture");
    QImage clear(40, 30, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    QPainter(&clear).fillRect(10, 5, 20, 20, Qt::red);
    sb.touch("f/f.gif", EncodeGif(clear.convertToFormat(QImage::Format_RGB32)));
    clear.save(sb.file("f/g.ico"));
    sb.picture("f/h.gif", 1000, 1, Qt::magenta);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    VERIFY_STEP(OpenFolder(m, sb.file("f")));
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    QCOMPARE(m.ImageList1.Count(), m.File->listCount());
    QCOMPARE(m.ImageList1.Count(), 8);
    for (int i = 0; i < m.File->listCount(); ++i) {
        const QImage drawn = WorkerThumbnail(m, sb.file("f/" + m.File->list(i)));
        QVERIFY2(m.ImageList1.ListImage(i + 1) == drawn.convertToFormat(QImage::Format_RGB32),
                 qPrintable(m.File->list(i)));
    }
    QVERIFY(seams.messages.isEmpty());
}

void TstThumbs::inputWithWorkInFlight_data()
{
    // Input in the run's pass after picture `at`, or queued there and
    // served while the run waits for the next picture: then it counts as
    // input during that next picture.
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("at");
    QTest::addColumn<bool>("queued");
    QTest::newRow("cancel button clicked") << "click" << 2 << false;
    QTest::newRow("cancel button clicked while waiting") << "click" << 2 << true;
    QTest::newRow("cancel by Alt+S") << "alt+s" << 0 << false;
    QTest::newRow("folder double-clicked") << "folder" << 3 << false;
    QTest::newRow("folder double-clicked while waiting") << "folder" << 3 << true;
    QTest::newRow("main window closed") << "close" << 1 << false;
    QTest::newRow("main window closed while waiting") << "close" << 1 << true;
}

void TstThumbs::inputWithWorkInFlight()
{
    QFETCH(QString, input);
    QFETCH(int, at);
    QFETCH(bool, queued);
    // Pictures large enough that the workers are still on later ones when
    // the input comes.
    Sandbox sb;
    constexpr int count = 40;
    sb.mkdir("f");
    for (int i = 0; i < count; ++i)
        QVERIFY(Noisy(900, 700, unsigned(i)).save(sb.file(QStringLiteral("f/p%1.jpg").arg(i, 2, 10, QLatin1Char('0'))), "jpg", 90));
    sb.picture("f/sub/one.bmp", 20, 10);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    m.activateWindow();
    VERIFY_ACTIVE(&m);
    VERIFY_STEP(OpenFolder(m, sb.file("f")));
    QCOMPARE(m.File->listCount(), count);
    int subRow = -1;
    for (int r = 0; r < m.Dir->count(); ++r)
        if (m.Dir->entryPath(r) == sb.file("f/sub"))
            subRow = r;
    QVERIFY(subRow >= 0);

    int passes = 0;
    int countAtLastPass = -1;
    // When the input was served: the passes begun, the count, the store.
    int passesAtServe = -1, servedCount = -1, servedStore = -1;
    bool sent = false;
    {
        PassHook hook([&] {
            if (!m.cmdCancel->isEnabled())
                return;
            // Qt may fire a zero timer twice in one pass of the event loop
            // when other zero timers are due with it; the run's count, which
            // grows between passes, tells the run's passes apart.
            if (Module::intThumbCount == countAtLastPass)
                return;
            countAtLastPass = Module::intThumbCount;
            ++passes;
            if (sent || Module::intThumbCount < at)
                return;
            sent = true;
            auto send = [&] {
            passesAtServe = passes;
            servedCount = Module::intThumbCount;
            servedStore = m.ImageList1.Count();
            if (input == "click") {
                QTest::mouseClick(m.cmdCancel, Qt::LeftButton);
            } else if (input == "alt+s") {
                // The button shows itself pressed for a moment, then clicks:
                // the user holds on until it has.
                QTest::keyClick(&m, Qt::Key_S, Qt::AltModifier);
                VERIFY_WAIT(!m.cmdCancel->isEnabled());
            } else if (input == "folder") {
                const QRect r = m.Dir->visualItemRect(m.Dir->item(subRow));
                // The first click of the two, then the second that Qt
                // delivers as a press and a double click.
                QTest::mouseClick(m.Dir->viewport(), Qt::LeftButton, {}, r.center());
                QTest::mouseDClick(m.Dir->viewport(), Qt::LeftButton, {}, r.center());
            } else {
                // What the window system sends for the close box.
                QCloseEvent close;
                QApplication::sendEvent(m.windowHandle(), &close);
            }
            };
            if (queued)
                QMetaObject::invokeMethod(&m, send, Qt::QueuedConnection);
            else
                send();
        });
        QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    }
    QVERIFY(sent);
    QVERIFY(servedCount >= at);
    // No pass began after the input was served (a queued input served in a
    // pass may come before that pass's own hook). Served in a pass, it came
    // during the last picture stored (the store holds one more than the
    // count); served while the run waited, during the picture awaited (the
    // store holds just the counted ones). Either way the count stays.
    QVERIFY2(passes == passesAtServe || (queued && passes == passesAtServe + 1),
             qPrintable(QStringLiteral("%1 passes, %2 at the input").arg(passes).arg(passesAtServe)));
    QVERIFY2(servedStore == servedCount + 1 || (queued && servedStore == servedCount),
             qPrintable(QStringLiteral("%1 stored, %2 counted").arg(servedStore).arg(servedCount)));
    const int stopAt = servedCount;
    QVERIFY(seams.messages.isEmpty());
    if (input == "close") {
        QVERIFY(!Module::frmMain.IsLoaded());
        QCOMPARE(Module::intThumbCount, stopAt);
        return;
    }
    QVERIFY(!m.cmdCancel->isEnabled());
    QVERIFY(m.cmdShow->isEnabled());
    QCOMPARE(m.cursor().shape(), Qt::ArrowCursor);
    if (input == "folder") {
        QCOMPARE(m.File->path(), sb.file("f/sub"));
        QCOMPARE(m.ImageList1.Count(), 0);
        QCOMPARE(Module::intThumbCount, 0);
        QCOMPARE(ShownNumbers(m), (QList<int>{0, 0, 0, 0, 0, 0}));
        QTest::mouseClick(m.cmdShow, Qt::LeftButton); // the new folder builds normally
        QCOMPARE(Module::intThumbCount, 1);
        return;
    }
    // Nothing taken in beyond the cancelled picture; the page shows the
    // counted ones.
    QCOMPARE(Module::intThumbCount, stopAt);
    QCOMPARE(m.ImageList1.Count(), stopAt + 1);
    for (int k = 0; k < std::min(stopAt, 6); ++k)
        QVERIFY(!m.Command1[k]->isHidden());
    // A new run afterwards fills the whole store in order.
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    QCOMPARE(Module::intThumbCount, count);
    QCOMPARE(m.ImageList1.Count(), count);
}

void TstThumbs::packedStore_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::newRow("thumbnail of a photograph") << Noisy(74, 74, 3);
    QTest::newRow("flat, long runs") << PatternImage(74, 74, Qt::darkGreen);
    QImage alpha(33, 7, QImage::Format_ARGB32);
    for (int y = 0; y < alpha.height(); ++y)
        for (int x = 0; x < alpha.width(); ++x)
            alpha.setPixel(x, y, qRgba(x * 7, 255 - y * 30, (x * y) & 255, (x * 40 + y) & 255));
    QTest::newRow("transparency kept") << alpha;
    QImage steps(200, 1, QImage::Format_RGB32); // every kind of step between neighbours
    for (int x = 0; x < steps.width(); ++x)
        steps.setPixel(x, 0, qRgb((x * x) & 255, (x * 3) & 255, (255 - x / 2) & 255));
    QTest::newRow("one row, mixed steps") << steps;
    QTest::newRow("one pixel") << PatternImage(1, 1, Qt::white);
}

void TstThumbs::packedStore()
{
    QFETCH(QImage, picture);
    const QByteArray packed = PackImage(picture);
    QCOMPARE(UnpackImage(packed), picture);
    // Any cut-off packed picture is refused, never read beyond.
    for (qsizetype cut = 0; cut < packed.size(); cut += std::max<qsizetype>(1, packed.size() / 40))
        QVERIFY(UnpackImage(packed.left(cut)).isNull());

    // A store far larger than the entries it keeps decoded gives each back,
    // in any order of reading, from memory or from its spill file.
    for (const qint64 inMemory : {ImageList::PackedInMemory, qint64(packed.size()) * 50}) {
        ImageList list(inMemory);
        constexpr int count = 200;
        for (int round = 0; round < 2; ++round) { // filled again after a Clear
            for (int i = 0; i < count; ++i) {
                QImage copy = picture.copy();
                copy.setPixel(0, 0, qRgba(i, 255 - i, (i + round) / 2, 255));
                list.Add(copy);
            }
            QCOMPARE(list.Count(), count);
            for (int n : {1, count, 2, 100, 1, 150, count, 60})
                QCOMPARE(QColor::fromRgba(list.ListImage(n).pixel(0, 0)), QColor(n - 1, 256 - n, (n - 1 + round) / 2));
            for (int i = 1; i <= count; i += 7)
                QCOMPARE(list.ListImage(i).size(), picture.size());
            QVERIFY_THROWS_EXCEPTION(system::Error, list.ListImage(count + 1));
            list.Clear();
            QCOMPARE(list.Count(), 0);
        }
    }
}

VANTILE_TEST_MAIN(TstThumbs)
#include "tst_thumbs.moc"
