// Damaged and hostile picture files through the picture loader.
#include "fixture/BadFiles.h"
#include "fixture/Fixture.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "platform/Error.h"
#include "platform/Events.h"
#include "viewer/frmFullScreen.h"
#include "platform/PictureLoader.h"

using namespace vantile;
using namespace vantile::test;

class TstRobustness : public QObject {
    Q_OBJECT
private slots:
    void loaderRefusesOrLoadsEveryBadFile();
    void viewerOpensOrReportsEveryBadFile();
};

void TstRobustness::loaderRefusesOrLoadsEveryBadFile()
{
    Sandbox box;
    const QList<BadFile> corpus = BadPictureCorpus();
    WriteCorpus(box.path(), corpus);
    for (const BadFile& f : corpus) {
        bool loaded = false;
        QString description;
        try {
            const QImage img = platform::LoadPicture(box.file(f.name));
            loaded = !img.isNull();
            QVERIFY2(platform::WithinDecoderLimit(img.size()), qPrintable(f.name));
        } catch (const platform::Error& e) {
            description = e.description();
        }
        if (!loaded)
            QVERIFY2(description.contains(f.name), qPrintable(f.name + QStringLiteral(": ") + description));
        // Files that claim an absurd size, hold no picture or are no file at all never load.
        // A size beyond the decoder limit is refused from the header alone
        // where the format's header states it.
        if (f.kind == QLatin1String("absurd") && (f.name.endsWith(QLatin1String(".gif")) || f.name.endsWith(QLatin1String(".jpg"))))
            QVERIFY2(description.contains(QStringLiteral("大きすぎ")), qPrintable(f.name + QStringLiteral(": ") + description));
        if (f.kind == QLatin1String("absurd") || f.kind == QLatin1String("empty") ||
            f.kind == QLatin1String("text") || f.kind == QLatin1String("folder"))
            QVERIFY2(!loaded, qPrintable(f.name));
    }
}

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
    frmFullScreen& viewer = Module::frmFullScreen();
    for (int i = 0; i < m.File->listCount(); ++i) {
        const QString name = m.File->list(i);
        const int before = int(seams.messages.size());
        m.File->setListIndex(i);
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
        QCOMPARE(platform::ScreenMousePointer(), platform::MousePointer::Default);
    }
    // The good picture after all the bad ones still opens.
    QCOMPARE(m.File->list(m.File->listCount() - 1), QStringLiteral("zz_good.bmp"));
    QVERIFY(viewer.isVisible());
    QCOMPARE(viewer.Picture1->picture().size(), QSize(40, 30));
}

VANTILE_TEST_MAIN(TstRobustness)
#include "tst_robustness.moc"
