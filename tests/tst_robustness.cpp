// Damaged and hostile picture files through the picture loader.
#include "fixture/BadFiles.h"
#include "fixture/Fixture.h"

#include "platform/Error.h"
#include "platform/PictureLoader.h"

using namespace vantile;
using namespace vantile::test;

class TstRobustness : public QObject {
    Q_OBJECT
private slots:
    void loaderRefusesOrLoadsEveryBadFile();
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

VANTILE_TEST_MAIN(TstRobustness)
#include "tst_robustness.moc"
