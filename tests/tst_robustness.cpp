// Damaged and hostile picture files through the picture loader.
#include "fixture/BadFiles.h"
#include "fixture/AppSession.h"
#include "fixture/Fixture.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "system/Error.h"
#include "favorites/Favorites.h"
#include "forms/Events.h"
#include "viewer/frmFullScreen.h"
#include "pictures/PictureLoader.h"

#include <QDir>
#include <QFile>
#include <QImageWriter>

#include <sys/mount.h>

using namespace vantile;
using namespace vantile::test;

class TstRobustness : public QObject {
    Q_OBJECT
private slots:
    void loaderRefusesOrLoadsEveryBadFile();
    void viewerOpensOrReportsEveryBadFile();
    void thumbnailRunKeepsGoodPicturesInPlace();
    void hundredMegapixelPhotographOpens();
    void favoritesSaveOnAFaultyVolume_data();
    void favoritesSaveOnAFaultyVolume();
};

void TstRobustness::loaderRefusesOrLoadsEveryBadFile()
{
    Sandbox box;
    const QList<BadFile> corpus = BadPictureCorpus();
    WriteCorpus(box.path(), corpus);
    QMap<QString, QPair<int, int>> byKind; // kind without its number -> (loaded, refused)
    for (const BadFile& f : corpus) {
        bool loaded = false;
        QString description;
        try {
            const QImage img = pictures::LoadPicture(box.file(f.name));
            loaded = !img.isNull();
            QVERIFY2(pictures::WithinDecoderLimit(img.size()), qPrintable(f.name));
        } catch (const system::Error& e) {
            description = e.description();
        }
        QString kind = f.kind;
        while (!kind.isEmpty() && kind.back().isDigit())
            kind.chop(1);
        (loaded ? byKind[kind].first : byKind[kind].second)++;
        if (!loaded)
            QVERIFY2(description.contains(f.name), qPrintable(f.name + QStringLiteral(": ") + description));
        // Files that claim an absurd size, hold no picture or are no file at all never load.
        // A size beyond the decoder limit is refused from the header alone,
        // in every format.
        if (f.kind == QLatin1String("absurd"))
            QVERIFY2(description.contains(QStringLiteral("大きすぎ")), qPrintable(f.name + QStringLiteral(": ") + description));
        if (f.kind == QLatin1String("absurd") || f.kind == QLatin1String("liar") || f.kind == QLatin1String("empty") ||
            f.kind == QLatin1String("text") || f.kind == QLatin1String("folder"))
            QVERIFY2(!loaded, qPrintable(f.name));
    }
    for (auto it = byKind.cbegin(); it != byKind.cend(); ++it)
        qInfo("%s: %d loaded, %d refused", qPrintable(it.key()), it.value().first, it.value().second);
}

namespace {
// A click on entry `row` of the file list, scrolled into view first.
void ClickEntry(frmMain& m, int row)
{
    const QModelIndex index = m.File->model()->index(row, 0);
    m.File->scrollTo(index);
    QTest::mouseClick(m.File->viewport(), Qt::LeftButton, {}, m.File->visualRect(index).center());
}
} // namespace

void TstRobustness::viewerOpensOrReportsEveryBadFile()
{
    Sandbox box;
    const QList<BadFile> corpus = BadPictureCorpus();
    WriteCorpus(box.path(), corpus);
    box.picture(QStringLiteral("zz_good.bmp"), 40, 30);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    m.Dir->setPath(box.path());
    // The folder named like a picture is not listed; every file is.
    QCOMPARE(m.File->listCount(), corpus.size() - 1 + 1);
    VERIFY_EXPOSED(&m);
    frmFullScreen& viewer = Module::frmFullScreen();
    for (int i = 0; i < m.File->listCount(); ++i) {
        const QString name = m.File->list(i);
        const int before = int(seams.messages.size());
        // The open viewer steps on with the Right key; else the name is clicked.
        if (viewer.isVisible())
            QTest::keyClick(viewer.Picture1, Qt::Key_Right);
        else
            ClickEntry(m, i);
        QCOMPARE(m.File->listIndex(), i);
        const bool reported = seams.messages.size() == before + 1;
        if (reported) {
            QVERIFY2(seams.messages.last().text.startsWith(QStringLiteral("エラー\r\n")), qPrintable(name));
            QVERIFY2(seams.messages.last().text.contains(name), qPrintable(name));
            QVERIFY2(!viewer.isVisible(), qPrintable(name));
            QVERIFY2(viewer.Picture1->picture().isNull(), qPrintable(name));
        } else {
            QCOMPARE(seams.messages.size(), before);
            QVERIFY2(viewer.isVisible() && !viewer.Picture1->picture().isNull(), qPrintable(name));
        }
        QCOMPARE(forms::ScreenMousePointer(), forms::MousePointer::Default);
    }
    // The good picture after all the bad ones still opens.
    QCOMPARE(m.File->list(m.File->listCount() - 1), QStringLiteral("zz_good.bmp"));
    QVERIFY(viewer.isVisible());
    QCOMPARE(viewer.Picture1->picture().size(), QSize(40, 30));
}

void TstRobustness::thumbnailRunKeepsGoodPicturesInPlace()
{
    Sandbox box;
    const QList<BadFile> corpus = BadPictureCorpus();
    WriteCorpus(box.path(), corpus);
    // Good pictures before, among and after the bad ones.
    box.picture(QStringLiteral("aaa_good.bmp"), 30, 20, Qt::green);
    box.picture(QStringLiteral("bad040a_good.jpg"), 64, 64, Qt::green);
    box.picture(QStringLiteral("zzz_good.gif"), 20, 30, Qt::green);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    m.Dir->setPath(box.path());
    const int n = m.File->listCount();
    QCOMPARE(n, corpus.size() - 1 + 3);
    VERIFY_EXPOSED(&m);
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    QCOMPARE(Module::intThumbCount, n);
    QCOMPARE(m.ImageList1.Count(), n);
    QVERIFY(seams.messages.isEmpty());
    const QColor face = m.palette().color(QPalette::Button);
    for (int i = 0; i < n; ++i) {
        const QString name = m.File->list(i);
        const QImage thumb = m.ImageList1.ListImage(i + 1).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(thumb.size(), QSize(74, 74));
        bool loads = true;
        try {
            pictures::LoadPicture(box.file(name));
        } catch (const system::Error&) {
            loads = false;
        }
        if (name.contains(QLatin1String("good"))) {
            QVERIFY2(thumb.pixelColor(37, 37).green() > 200 && thumb.pixelColor(37, 37).red() < 60, qPrintable(name));
        } else if (!loads) {
            // A file that cannot be loaded gives a blank square.
            for (int y = 0; y < 74; y += 7)
                for (int x = 0; x < 74; x += 7)
                    QVERIFY2(thumb.pixelColor(x, y) == face, qPrintable(name));
        }
    }
    // The page shows the first six with their names.
    QCOMPARE(m.Command1[0]->caption(), QStringLiteral("aaa_good.b..."));
    QVERIFY(m.cmdShow->isEnabled());
}

void TstRobustness::hundredMegapixelPhotographOpens()
{
    Sandbox box;
    {
        QImage big(10000, 10000, QImage::Format_RGB32);
        big.fill(QColor(90, 140, 30));
        QVERIFY(QImageWriter(box.file(QStringLiteral("big.jpg"))).write(big));
    }
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    m.Dir->setPath(box.path());
    VERIFY_EXPOSED(&m);
    ClickEntry(m, 0);
    QVERIFY(seams.messages.isEmpty());
    frmFullScreen& viewer = Module::frmFullScreen();
    QVERIFY(viewer.isVisible());
    QCOMPARE(viewer.Picture1->picture().size(), QSize(10000, 10000));
    // Its thumbnail too, once the viewer is closed by a click.
    QTest::mouseClick(viewer.Picture1, Qt::LeftButton);
    QVERIFY(!viewer.isVisible());
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    QCOMPARE(m.ImageList1.Count(), 1);
    QVERIFY(m.ImageList1.ListImage(1).pixelColor(37, 37).green() > 100);
}

namespace {

// A small tmpfs mounted for the scope, where the system lets the test mount.
class SmallVolume {
public:
    SmallVolume(const QString& where, int kilobytes) : m_where(where)
    {
        QDir().mkpath(where);
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k";
        m_mounted = ::mount("tmpfs", where.toLocal8Bit().constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallVolume()
    {
        if (m_mounted)
            ::umount2(m_where.toLocal8Bit().constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    bool makeReadOnly()
    {
        return ::mount("tmpfs", m_where.toLocal8Bit().constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    // Fills the free space with a filler file.
    void fill() const
    {
        QFile filler(QDir(m_where).filePath(QStringLiteral("filler")));
        filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        const QByteArray block(1024, 'x');
        while (filler.write(block) == block.size()) {
        }
        for (int i = 0; i < 64; ++i) // the last partial blocks, byte by byte
            filler.write("x", 1);
    }

private:
    QString m_where;
    bool m_mounted = false;
};

} // namespace

void TstRobustness::favoritesSaveOnAFaultyVolume_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("disk full") << false;
    QTest::newRow("read-only volume") << true;
}

void TstRobustness::favoritesSaveOnAFaultyVolume()
{
    QFETCH(bool, readOnly);
    Sandbox box;
    SmallVolume volume(box.file(QStringLiteral("vol")), 16);
    if (!volume.mounted())
        QSKIP("this system does not let the test mount a small file system");
    const QString file = box.file(QStringLiteral("vol/favorites.fav"));
    const QByteArray old = "/old/one\r\n/old/two\r\n";
    box.touch(QStringLiteral("vol/favorites.fav"), old);
    // With the application folder read-only, the per-user folder stands in;
    // put it on the same read-only volume so the save has nowhere to go.
    const EnvGuard dataHome("XDG_DATA_HOME", box.file(QStringLiteral("vol/data")).toLocal8Bit());
    if (readOnly)
        QVERIFY(volume.makeReadOnly());
    else
        volume.fill();
    FakeSeams seams;
    seams.appFolderPath = box.file(QStringLiteral("vol"));
    {
        AppSession session(seams, true);
        for (int i = 0; i < 400; ++i) {
            const QString p = QStringLiteral("/a/rather/long/folder/name/for/the/favorites/file/%1").arg(i);
            if (!Module::colFavorites.Contains(p))
                Module::colFavorites.Add(p, p);
        }
        session.close();
        // Nothing else at shut-down was skipped.
        QVERIFY(!Module::frmMain.IsLoaded());
        QVERIFY(!Module::frmFullScreen.IsLoaded());
        QVERIFY(!Module::frmAbout.IsLoaded());
        QVERIFY(!Module::frmAddDelete.IsLoaded());
    }
    QCOMPARE(seams.messages.size(), 1);
    qInfo("%s", qPrintable(seams.messages[0].text));
    QCOMPARE(seams.messages[0].icon, forms::MsgIcon::Warning);
    QVERIFY2(seams.messages[0].text.contains(QStringLiteral("favorites.fav")), qPrintable(seams.messages[0].text));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), old);
}

VANTILE_TEST_MAIN(TstRobustness)
#include "tst_robustness.moc"
