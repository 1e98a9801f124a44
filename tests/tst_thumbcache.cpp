// The shared thumbnail cache: entries written by a run (names, URIs, times,
// sizes, permissions, the failure records), read back on the next visit
// with the placement of the picture's own size, other programs' entries
// used when valid, stale, foreign and corrupt entries replaced, and a cache
// that cannot be written.
#include "fixture/AppSession.h"
#include "fixture/Fixture.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "system/Paths.h"
#include "thumbs/ThumbnailCache.h"
#include "thumbs/Thumbnails.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace vantile;
using namespace vantile::test;

namespace {

// Runs the main window's thumbnail pass with the cache placed inside a sandbox, then checks both
// the thumbnails drawn and the files found in the cache. The helpers work out the expected
// placement and entry path, forge entries with chosen text keys, and start a run. Each test that
// opens the window sets XDG_CACHE_HOME before it creates the AppSession, calls RunOn, reads
// m.ImageList1 and then looks at the disk. Forged entries differ in colour from the picture they
// belong to, so the drawn pixels tell which of the two was used.
QColor ButtonFace() { return QApplication::palette().color(QPalette::Button); }

// Every pixel inside `r` differs from the background, every pixel outside it
// is the background; the first wrong pixel otherwise.
QString CheckBands(const QImage& img, const QRect& r)
{
    const QRgb bg = ButtonFace().rgb();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // QColor::rgb() is opaque, so the alpha of the pixel is forced to 255 as well and only
            // the colours are compared.
            const bool isBg = (img.pixel(x, y) | 0xff000000u) == bg;
            // The two flags must differ: a pixel inside that is background and a pixel outside
            // that is drawn are both wrong. An empty rectangle contains no pixel, so passing
            // QRect() asks for a wholly blank square.
            if (r.contains(x, y) == isBg)
                return QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(isBg ? "background" : "drawn");
        }
    return QString();
}

// Takes the picture's own size, not the size of the cached pixels, since 300 x 100 cached as 128 x
// 43 no longer has exactly the same proportions.
QRect Placement(const QSize& natural)
{
    return ThumbnailRect(float(natural.width()), float(natural.height()), 74);
}

// Gives the permission bits without the file type, or -1 when stat fails, so a comparison with
// 0600 also fails for a missing file.
int Mode(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Whole seconds, the unit in which the tests write and compare Thumb::MTime. A new QFileInfo on
// each call means a changed time is seen.
qint64 MTime(const QString& path) { return QFileInfo(path).lastModified().toSecsSinceEpoch(); }

// The file name depends on the picture's URI alone, so one picture has the same file name under
// "normal", "large" and the failure folders.
QString EntryPath(const QString& root, const QString& folder, const QString& picture)
{
    return root + "/" + folder + "/" + ThumbnailCache::FileName(ThumbnailCache::FileUri(picture));
}

// A cache entry as another program writes it.
void WriteEntry(const QString& file, QImage image, const QMap<QString, QString>& text)
{
    QDir().mkpath(QFileInfo(file).path());
    // The image was passed by value, so the text keys go into this copy and the caller can use the
    // same image for several entries.
    for (auto it = text.begin(); it != text.end(); ++it)
        image.setText(it.key(), it.value());
    // On failure QVERIFY returns from this helper only; the calling test is marked as failed but
    // goes on.
    QVERIFY(image.save(file, "png"));
}

// Hidden files are included, so a leftover with a leading dot would show too. Folders are not
// listed, and the sorting is needed because the iterator promises no order.
QStringList FilesUnder(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Shows the main window on `folder` and starts the run with the show button.
void RunOn(frmMain& m, const QString& folder)
{
    m.Dir->setPath(folder);
    QCOMPARE(m.File->path(), folder);
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    // Compared straight after the click without waiting, so the run has to be complete by the time
    // mouseClick returns.
    QCOMPARE(m.ImageList1.Count(), m.File->listCount());
}

// Turns the zero-based list position into the one-based number that ListImage takes. It returns 0
// when no entry has the name.
int Row(frmMain& m, const QString& name)
{
    for (int i = 0; i < m.File->listCount(); ++i)
        if (m.File->list(i) == name)
            return i + 1;
    return 0;
}

} // namespace

class TstThumbCache : public QObject {
    Q_OBJECT
private slots:
    void fileUri_data();
    void fileUri();
    void runWritesAndReadsBack();
    void existingEntry_data();
    void existingEntry();
    void failureRecord();
    void unwritable_data();
    void unwritable();
};

void TstThumbCache::fileUri_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("uri");
    QTest::addColumn<QString>("name"); // the MD5 of the URI
    QTest::newRow("plain") << "/home/jens/photos/me.png" << QByteArray("file:///home/jens/photos/me.png")
                           << "c6ee772d9e49320e97ec29a7eb5b1697.png";
    // Unescaped, "#" and "?" would end the path part of the URI and "%" would start an escape, so
    // these and the blank are written as %23, %3F, %25 and %20.
    QTest::newRow("blank and reserved") << "/tmp/a b#c%d?.jpg" << QByteArray("file:///tmp/a%20b%23c%25d%3F.jpg")
                                        << QString();
    QTest::newRow("kept as they are") << "/tmp/x!$&'()*+,:=@~-_.jpg"
                                      << QByteArray("file:///tmp/x!$&'()*+,:=@~-_.jpg") << QString();
    QTest::newRow("Japanese in UTF-8") << QStringLiteral("/写真/夏.bmp")
                                       << QByteArray("file:///%E5%86%99%E7%9C%9F/%E5%A4%8F.bmp") << QString();
    // Two spellings of the same path must give one URI, or the picture would get two entries.
    QTest::newRow("dot segments cleaned") << "/tmp/a/../b/./c.gif" << QByteArray("file:///tmp/b/c.gif") << QString();
    // A name that is not UTF-8: its own bytes, not the characters that stand for them.
    QTest::newRow("Latin-1 name") << system::PathFromBytes("/tmp/caf\xe9.jpg") << QByteArray("file:///tmp/caf%E9.jpg")
                                  << QString();
    QTest::newRow("CP932 name") << system::PathFromBytes("/\x8e\xca\x90\x5e/a.jpg")
                                << QByteArray("file:///%8E%CA%90%5E/a.jpg") << QString();
}

void TstThumbCache::fileUri()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, uri);
    QFETCH(QString, name);
    QCOMPARE(ThumbnailCache::FileUri(path), uri);
    // Rows with an empty name check the URI alone.
    if (!name.isEmpty())
        QCOMPARE(ThumbnailCache::FileName(uri), name);
}

void TstThumbCache::runWritesAndReadsBack()
{
    Sandbox sb;
    EnvGuard env("XDG_CACHE_HOME", QFile::encodeName(sb.file("home/.cache")));
    const QString root = sb.file("home/.cache/thumbnails");
    // This name has a blank and a non-ASCII character, so the escaping of the URI is also tested
    // through the file name of a real entry.
    const QString big = sb.picture(QStringLiteral("f/夏 big.jpg"), 400, 300, Qt::red);
    const QString wide = sb.picture("f/wide.bmp", 300, 100, Qt::blue);
    // Only the height is above 128, which is enough for the picture to get an entry.
    const QString tall = sb.picture("f/tall.gif", 90, 200, Qt::green);
    sb.picture("f/small.bmp", 16, 16, Qt::yellow);
    const QString bad = sb.touch("f/bad.jpg", "not a picture");
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    RunOn(m, sb.file("f"));
    // Keeps the images of the first run, because the second RunOn fills the list anew.
    QList<QImage> first;
    for (int n = 1; n <= m.ImageList1.Count(); ++n)
        first << m.ImageList1.ListImage(n);

    // One entry for each picture larger than a cached thumbnail, one failure
    // record, nothing else: no temporary file left.
    const QString failFolder = ThumbnailCache::FailFolderName();
    QVERIFY(failFolder.startsWith("fail/vantile-1."));
    QStringList expected{EntryPath(root, "normal", big), EntryPath(root, "normal", wide),
                         EntryPath(root, "normal", tall), EntryPath(root, failFolder, bad)};
    for (QString& e : expected)
        e = QDir(root).relativeFilePath(e);
    expected.sort();
    // The lists must match exactly, so this also shows that small.bmp, at 16 x 16, left no entry.
    QCOMPARE(FilesUnder(root), expected);
    QCOMPARE(Mode(root), 0700);
    QCOMPARE(Mode(root + "/normal"), 0700);
    QCOMPARE(Mode(root + "/" + failFolder), 0700);

    struct Want {
        QString path;
        QSize natural, stored;
    };
    // The longer side becomes 128 and the other is rounded: 300 x 100 gives 100 * 128 / 300 =
    // 42.67, so 43, and 90 x 200 gives 90 * 128 / 200 = 57.6, so 58.
    for (const Want& w : {Want{big, {400, 300}, {128, 96}}, Want{wide, {300, 100}, {128, 43}},
                          Want{tall, {90, 200}, {58, 128}}}) {
        const QString file = EntryPath(root, "normal", w.path);
        QCOMPARE(Mode(file), 0600);
        const QImage entry(file, "png");
        QCOMPARE(entry.size(), w.stored);
        QCOMPARE(entry.text("Thumb::URI").toUtf8(), ThumbnailCache::FileUri(w.path));
        QCOMPARE(entry.text("Thumb::MTime").toLongLong(), MTime(w.path));
        // The size of the picture file in bytes, unlike the width and height below, which are the
        // picture's pixels before scaling.
        QCOMPARE(entry.text("Thumb::Size").toLongLong(), QFileInfo(w.path).size());
        QCOMPARE(entry.text("Thumb::Image::Width").toInt(), w.natural.width());
        QCOMPARE(entry.text("Thumb::Image::Height").toInt(), w.natural.height());
    }
    const QImage failure(EntryPath(root, failFolder, bad), "png");
    QCOMPARE(failure.text("Thumb::URI").toUtf8(), ThumbnailCache::FileUri(bad));
    QCOMPARE(failure.text("Thumb::MTime").toLongLong(), MTime(bad));

    // The second visit reads the entries back: the same placement on the
    // square, drawn from the cached pixels.
    RunOn(m, sb.file("f"));
    QCOMPARE(m.ImageList1.Count(), first.size());
    // The stored size stays empty here, as this loop looks only at the placement on the square.
    for (const Want& w : {Want{big, {400, 300}, {}}, Want{wide, {300, 100}, {}}, Want{tall, {90, 200}, {}}}) {
        const int n = Row(m, QFileInfo(w.path).fileName());
        const QString wrong = CheckBands(m.ImageList1.ListImage(n), Placement(w.natural));
        QVERIFY2(wrong.isEmpty(), qPrintable(w.path + ": " + wrong));
    }
    QVERIFY(CheckBands(m.ImageList1.ListImage(Row(m, "bad.jpg")), QRect()).isEmpty());
    // With no entry to read, the small picture is decoded again and must come out identical. The
    // larger ones are now drawn from scaled-down pixels, so only their placement is checked. The
    // list "first" counts from 0, hence the - 1.
    QVERIFY(m.ImageList1.ListImage(Row(m, "small.bmp")) == first[Row(m, "small.bmp") - 1]);
    // The damaged picture must not have raised a message in either run.
    QVERIFY(seams.messages.isEmpty());
}

void TstThumbCache::existingEntry_data()
{
    // The picture: a red 400 x 300 bitmap. The entry: green pixels, so that
    // a thumbnail drawn from it shows.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<QString>("uri");     // "": the picture's
    QTest::addColumn<int>("mtimeOffset"); // seconds added to the picture's
    QTest::addColumn<QString>("size");    // Thumb::Size; "-": left out; "": the right one
    QTest::addColumn<QSize>("natural");   // Thumb::Image::Width/Height; empty: left out
    QTest::addColumn<bool>("corrupt");
    QTest::addColumn<bool>("used");
    QTest::addColumn<QRect>("drawn");

    const QRect own = Placement({400, 300});
    QTest::newRow("another program's, normal") << "normal" << QSize(128, 96) << "" << 0 << "" << QSize(400, 300)
                                               << false << true << own;
    QTest::newRow("another program's, large, no file size")
        << "large" << QSize(256, 192) << "" << 0 << "-" << QSize(400, 300) << false << true << own;
    // The cached pixels are square but the recorded size is 200 x 130. Placing by the pixels would
    // draw a square and fail the check.
    QTest::newRow("placement from the recorded size, not the pixels")
        << "normal" << QSize(128, 128) << "" << 0 << "" << QSize(200, 130) << false << true << Placement({200, 130});
    // The entry carries a time 60 seconds before the picture's, so it describes an earlier state.
    QTest::newRow("stale: the picture changed since") << "normal" << QSize(128, 96) << "" << -60 << ""
                                                      << QSize(400, 300) << false << false << own;
    // The entry lies under this picture's file name but names another file, so the URI inside has
    // to be checked as well as the name.
    QTest::newRow("another file's") << "normal" << QSize(128, 96) << "file:///elsewhere/p.bmp" << 0 << ""
                                    << QSize(400, 300) << false << false << own;
    QTest::newRow("file size differs") << "normal" << QSize(128, 96) << "" << 0 << "12" << QSize(400, 300) << false
                                       << false << own;
    // Without the picture's own size the placement cannot be worked out from the entry, so the
    // picture is decoded instead.
    QTest::newRow("no picture size recorded") << "normal" << QSize(128, 96) << "" << 0 << "" << QSize() << false
                                              << false << own;
    QTest::newRow("corrupt") << "normal" << QSize(128, 96) << "" << 0 << "" << QSize(400, 300) << true << false
                             << own;
}

void TstThumbCache::existingEntry()
{
    QFETCH(QString, folder);
    QFETCH(QSize, pixels);
    QFETCH(QString, uri);
    QFETCH(int, mtimeOffset);
    QFETCH(QString, size);
    QFETCH(QSize, natural);
    QFETCH(bool, corrupt);
    QFETCH(bool, used);
    QFETCH(QRect, drawn);
    Sandbox sb;
    EnvGuard env("XDG_CACHE_HOME", QFile::encodeName(sb.file("cache")));
    const QString root = sb.file("cache/thumbnails");
    const QString picture = sb.picture("f/p.bmp", 400, 300, Qt::red);
    const QString entryFile = EntryPath(root, folder, picture);
    if (corrupt) {
        QDir().mkpath(QFileInfo(entryFile).path());
        // The 16 bytes are the PNG signature, a chunk length of 13 and the IHDR tag; the file ends
        // before the header's data. The length is given because the bytes contain NULs, and touch
        // takes a path relative to the sandbox.
        sb.touch(QDir(sb.path()).relativeFilePath(entryFile), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    } else {
        QImage green(pixels, QImage::Format_RGB32);
        green.fill(Qt::green);
        QMap<QString, QString> text{
            {"Thumb::URI", uri.isEmpty() ? QString::fromUtf8(ThumbnailCache::FileUri(picture)) : uri},
            {"Thumb::MTime", QString::number(MTime(picture) + mtimeOffset)},
            {"Software", "another viewer"}};
        // "-" leaves the key out, an empty text stands for the true file size, and anything else
        // is written as given.
        if (size != "-")
            text["Thumb::Size"] = size.isEmpty() ? QString::number(QFileInfo(picture).size()) : size;
        if (!natural.isEmpty()) {
            text["Thumb::Image::Width"] = QString::number(natural.width());
            text["Thumb::Image::Height"] = QString::number(natural.height());
        }
        WriteEntry(entryFile, green, text);
    }
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    RunOn(m, sb.file("f"));
    const QImage thumb = m.ImageList1.ListImage(1);
    const QString wrong = CheckBands(thumb, drawn);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // Inside the bottom-right quarter, away from the picture's darker one.
    const QColor centre = thumb.pixelColor(drawn.center() + QPoint(drawn.width() / 4, drawn.height() / 4));
    QCOMPARE(centre.green() > 200 && centre.red() < 50, used);
    // Both colours are tested, so a pixel that is neither clearly green nor clearly red fails in
    // every row.
    QCOMPARE(centre.red() > 200 && centre.green() < 50, !used);

    // A valid entry stays as its program wrote it; any other is replaced by
    // a valid one of the picture as it is now.
    const QString normal = EntryPath(root, "normal", picture);
    const QImage after(normal, "png");
    // Only the "large" row may end without a normal entry, since there the run was served from the
    // other folder.
    QVERIFY(!after.isNull() || folder == "large");
    if (used) {
        // The Software text would be lost if the run had rewritten the entry. For "large" the
        // expected text is empty, as there is normally no file to read.
        QCOMPARE(after.isNull() ? QString() : after.text("Software"), folder == "large" ? QString() : "another viewer");
    } else {
        QCOMPARE(after.text("Thumb::URI").toUtf8(), ThumbnailCache::FileUri(picture));
        QCOMPARE(after.text("Thumb::MTime").toLongLong(), MTime(picture));
        QCOMPARE(after.text("Thumb::Image::Width"), QStringLiteral("400"));
        // The point lies at three quarters of the 128 x 96 entry in both directions. Red there
        // shows that the entry was made from the picture and not from the green pixels it
        // replaced.
        QVERIFY(after.pixelColor(96, 72).red() > 200);
        QCOMPARE(Mode(normal), 0600);
    }
    QVERIFY(seams.messages.isEmpty());
}

void TstThumbCache::failureRecord()
{
    Sandbox sb;
    EnvGuard env("XDG_CACHE_HOME", QFile::encodeName(sb.file("cache")));
    const QString root = sb.file("cache/thumbnails");
    const QString picture = sb.picture("f/p.bmp", 400, 300, Qt::red);
    // Recorded as failing while unchanged: not tried again, blank. Another
    // program's records, and a record of an older state, do not count.
    QImage mark(1, 1, QImage::Format_ARGB32);
    // The pixels of a failure record carry nothing; the URI and time in its text are what identify
    // the failed picture.
    mark.fill(Qt::transparent);
    const QMap<QString, QString> text{{"Thumb::URI", QString::fromUtf8(ThumbnailCache::FileUri(picture))},
                                      {"Thumb::MTime", QString::number(MTime(picture))}};
    WriteEntry(EntryPath(root, "fail/other-viewer-2.0", picture), mark, text);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    RunOn(m, sb.file("f"));
    // The picture is drawn, so the record in the other program's folder was passed over.
    QVERIFY(CheckBands(m.ImageList1.ListImage(1), Placement({400, 300})).isEmpty());

    // The run above cached the picture. Left in place, that entry could supply the thumbnail and
    // the failure record would not be put to the test.
    QFile::remove(EntryPath(root, "normal", picture));
    WriteEntry(EntryPath(root, ThumbnailCache::FailFolderName(), picture), mark, text);
    RunOn(m, sb.file("f"));
    // The file itself decodes well, as the first run showed, so a blank square can only come from
    // the record.
    QVERIFY(CheckBands(m.ImageList1.ListImage(1), QRect()).isEmpty());

    // The picture changes: it is tried again.
    QFile f(picture);
    // ReadWrite does not truncate, so the picture's content stays as it is while the open file
    // lets its time be set.
    QVERIFY(f.open(QIODevice::ReadWrite));
    // The new time is an hour earlier than the recorded one. A test for "newer than the record"
    // would miss this change; the times have to be compared for equality.
    QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    f.close();
    RunOn(m, sb.file("f"));
    QVERIFY(CheckBands(m.ImageList1.ListImage(1), Placement({400, 300})).isEmpty());
    QVERIFY(QFile::exists(EntryPath(root, "normal", picture)));
    QVERIFY(seams.messages.isEmpty());
}

void TstThumbCache::unwritable_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("thumbnails folder is a file") << "file";
    QTest::newRow("cache home under a file") << "under-file";
    QTest::newRow("read-only cache home") << "read-only";
}

void TstThumbCache::unwritable()
{
    QFETCH(QString, setup);
    Sandbox sb;
    QString home = sb.file("cache");
    if (setup == "file") {
        // A plain file takes the name of the folder, so the folder cannot be created.
        sb.touch("cache/thumbnails", "in the way");
    } else if (setup == "under-file") {
        sb.touch("plain", "a file");
        home = sb.file("plain/cache");
    } else {
        if (::geteuid() == 0)
            QSKIP("the superuser writes into read-only folders");
        sb.mkdir("cache");
        // The folder can still be read and entered, but nothing can be created in it.
        QVERIFY(QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    // Set only now because the "under-file" case has replaced the path.
    EnvGuard env("XDG_CACHE_HOME", QFile::encodeName(home));
    // Landscape, wide, tall and square, so that each shape of placement is checked without a
    // cache. The names p0 to p3 sort in this order and before zz.jpg, which is why image i + 1
    // belongs to sizes[i].
    QList<QSize> sizes{{400, 300}, {300, 100}, {150, 600}, {500, 500}};
    for (int i = 0; i < sizes.size(); ++i)
        sb.picture(QStringLiteral("f/p%1.jpg").arg(i), sizes[i].width(), sizes[i].height(), Qt::red);
    sb.touch("f/zz.jpg", "not a picture");
    // Taken over the whole sandbox once the test files are in place, so a file written anywhere in
    // it would show, not just one in the cache folder.
    const QStringList before = FilesUnder(sb.path());
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    RunOn(m, sb.file("f"));
    // The run goes on uncached: every thumbnail, no message, nothing written.
    QCOMPARE(Module::intThumbCount, sizes.size() + 1);
    for (int i = 0; i < sizes.size(); ++i) {
        const QString wrong = CheckBands(m.ImageList1.ListImage(i + 1), Placement(sizes[i]));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
    QVERIFY(seams.messages.isEmpty());
    QCOMPARE(FilesUnder(sb.path()), before);
    if (setup == "read-only")
        QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

VANTILE_TEST_MAIN(TstThumbCache)
#include "tst_thumbcache.moc"
