// The command line: a folder to start on, a picture to open full screen, bad
// arguments reported on standard error with the normal start.
#include "fixture/Fixture.h"

#include "app/CommandLine.h"
#include "app/Module.h"
#include "app/frmMain.h"
#include "viewer/frmFullScreen.h"

#include <QDir>
#include <QMimeDatabase>
#include <QProcess>

using namespace vantile;
using namespace vantile::test;

namespace {

// A sandbox to start in: the process's current folder is "here" (restored
// afterwards), the application folder "prog".
struct StartFolder {
    Sandbox box;
    QString oldCwd = QDir::currentPath();
    FakeSeams seams;
    StartFolder()
    {
        box.picture(QStringLiteral("here/h.bmp"), 6, 6);
        box.picture(QStringLiteral("pics/a.jpg"), 30, 20);
        box.picture(QStringLiteral("pics/b & c.gif"), 12, 34);
        box.touch(QStringLiteral("pics/notes.txt"), "text");
        box.mkdir(QStringLiteral("-dash"));
        seams.appFolderPath = box.mkdir(QStringLiteral("prog"));
        QDir::setCurrent(box.file(QStringLiteral("here")));
        platform::installSeams(&seams);
        Module::Reset();
    }
    ~StartFolder()
    {
        if (frmMain* m = Module::frmMain.get())
            m->Unload();
        Module::Reset();
        platform::installSeams(nullptr);
        QDir::setCurrent(oldCwd);
    }
};

} // namespace

class TstCommandLine : public QObject {
    Q_OBJECT
private slots:
    void start_data();
    void start();
    void helpAndVersion();
    void programReportsBadArgument();
    void desktopEntryOpensPictures();
};

void TstCommandLine::start_data()
{
    // Paths are relative to the sandbox; "@" stands for the sandbox itself.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("folder"); // the folder the lists show
    QTest::addColumn<QString>("opened"); // the picture shown full screen; empty: none
    QTest::addColumn<QStringList>("problems"); // the start of each line on standard error
    QTest::newRow("no argument") << QStringList{} << "here" << "" << QStringList{};
    QTest::newRow("folder") << QStringList{"@/pics"} << "pics" << "" << QStringList{};
    QTest::newRow("relative folder") << QStringList{"../pics/"} << "pics" << "" << QStringList{};
    QTest::newRow("picture") << QStringList{"@/pics/b & c.gif"} << "pics" << "b & c.gif" << QStringList{};
    QTest::newRow("relative picture") << QStringList{"../pics/a.jpg"} << "pics" << "a.jpg" << QStringList{};
    QTest::newRow("folder named like an option, after --") << QStringList{"--", "@/-dash"} << "-dash" << ""
                                                          << QStringList{};
    QTest::newRow("missing") << QStringList{"@/gone"} << "here" << ""
                             << QStringList{"@/gone: そのようなファイルもフォルダもありません。"};
    QTest::newRow("empty argument") << QStringList{""} << "here" << ""
                                    << QStringList{": そのようなファイルもフォルダもありません。"};
    QTest::newRow("not a picture") << QStringList{"@/pics/notes.txt"} << "pics" << ""
                                   << QStringList{"@/pics/notes.txt: 表示できる画像ファイル"};
    QTest::newRow("unknown option, then a folder") << QStringList{"--frobnicate", "@/pics"} << "pics" << ""
                                                   << QStringList{"--frobnicate: 知らないオプションです。"};
    QTest::newRow("two pictures") << QStringList{"@/pics/a.jpg", "@/here/h.bmp"} << "pics" << "a.jpg"
                                  << QStringList{"@/here/h.bmp: 開けるのは一つだけです。"};
}

void TstCommandLine::start()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, folder);
    QFETCH(QString, opened);
    QFETCH(QStringList, problems);
    StartFolder sf;
    auto expand = [&](QString s) { return s.replace(QLatin1Char('@'), sf.box.path()); };
    QStringList args;
    for (const QString& a : arguments)
        args << expand(a);

    const StartRequest request = ReadCommandLine(args);
    QVERIFY(!request.exitNow);
    const QStringList reported = request.problems + Start(request);

    frmMain& m = Module::frmMain();
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    const QString shown = sf.box.file(folder);
    QCOMPARE(m.Dir->path(), shown);
    QCOMPARE(m.File->path(), shown);
    QCOMPARE(m.Label1->text(), QString::number(m.File->listCount()));
    frmFullScreen* viewer = Module::frmFullScreen.get();
    QVERIFY(viewer);
    QCOMPARE(viewer->isVisible(), !opened.isEmpty());
    if (!opened.isEmpty()) {
        QCOMPARE(m.File->list(m.File->listIndex()), opened);
        QCOMPARE(viewer->Picture1->picture().size(), QImage(sf.box.file(folder + "/" + opened)).size());
    }
    QCOMPARE(reported.size(), problems.size());
    for (int i = 0; i < problems.size(); ++i)
        QVERIFY2(reported[i].startsWith(expand(problems[i])), qPrintable(reported[i]));
    QVERIFY(sf.seams.messages.isEmpty());
}

void TstCommandLine::helpAndVersion()
{
    for (const QString& a : {"-h", "--help"}) {
        const StartRequest r = ReadCommandLine({QStringLiteral("/somewhere"), a});
        QVERIFY(r.exitNow);
        QVERIFY2(r.output.startsWith(QStringLiteral("使い方: vantile [フォルダ | 画像ファイル]")), qPrintable(r.output));
    }
    const StartRequest r = ReadCommandLine({QStringLiteral("--version")});
    QVERIFY(r.exitNow);
    QCOMPARE(r.output, QStringLiteral("Vantile 1.7.0\n"));
}

// The built program, started as a process with a bad argument, says so on
// standard error and starts as usual (it keeps running until closed).
void TstCommandLine::programReportsBadArgument()
{
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../vantile"));
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
    Sandbox sb;
    QProcess p;
    p.setWorkingDirectory(sb.path());
    p.start(program, {sb.file(QStringLiteral("gone.jpg"))});
    QVERIFY(p.waitForStarted());
    QByteArray err;
    QVERIFY(WaitFor(
        [&] {
            p.waitForReadyRead(50);
            err += p.readAllStandardError();
            return err.contains("\nvantile: ") || err.startsWith("vantile: ") || p.state() == QProcess::NotRunning;
        },
        20000));
    QVERIFY(WaitFor([&] {
        err += p.readAllStandardError();
        return err.endsWith('\n');
    }));
    // Qt's own warnings may come first.
    QString line;
    for (const QString& l : QString::fromLocal8Bit(err).split(QLatin1Char('\n')))
        if (l.startsWith(QStringLiteral("vantile: ")))
            line = l;
    QVERIFY2(line.startsWith(QStringLiteral("vantile: %1: そのようなファイルもフォルダもありません。").arg(sb.file("gone.jpg"))),
             qPrintable(line));
    QTest::qWait(300);
    QCOMPARE(p.state(), QProcess::Running);
    p.kill();
    p.waitForFinished();
}

// The installed desktop entry hands a file manager's picture to the program:
// it passes the file and claims the type of every name the file list shows.
void TstCommandLine::desktopEntryOpensPictures()
{
    const QString path = QFINDTESTDATA("../resources/vantile.desktop");
    QFile f(path);
    QVERIFY2(f.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(path));
    QString exec;
    QStringList types;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Exec=")))
            exec = line.mid(5);
        if (line.startsWith(QLatin1String("MimeType=")))
            types = line.mid(9).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    QCOMPARE(exec, QStringLiteral("vantile %f"));
    const QMimeDatabase db;
    for (const char* ext : {"bmp", "gif", "jpeg", "jpg", "ico", "cur", "JPG"}) {
        const QMimeType t = db.mimeTypeForFile(QStringLiteral("x.") + QLatin1String(ext), QMimeDatabase::MatchExtension);
        QVERIFY2(types.contains(t.name()), qPrintable(t.name()));
    }
}

VANTILE_TEST_MAIN(TstCommandLine)
#include "tst_commandline.moc"
