// The command line: a folder to start on, a picture to open full screen, bad
// arguments reported on standard error with the normal start.
#include "fixture/AppSession.h"
#include "fixture/BadFiles.h"
#include "fixture/Fixture.h"

#include "app/CommandLine.h"
#include "app/Module.h"
#include "app/frmMain.h"
#include "system/Paths.h"
#include "viewer/frmFullScreen.h"

#include <QBuffer>
#include <QDir>
#include <QMimeDatabase>
#include <QMap>
#include <QMessageBox>
#include <QProcess>

#include <fcntl.h>
#include <unistd.h>

using namespace vantile;
using namespace vantile::test;

namespace {

const QByteArray SjisPicture("\x96\x6b\x8a\x43\x93\xb9.bmp"); // 北海道.bmp in CP932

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
        // A picture whose name is not UTF-8.
        QByteArray bmp;
        QBuffer buffer(&bmp);
        buffer.open(QIODevice::WriteOnly);
        PatternImage(7, 5).save(&buffer, "bmp");
        const QByteArray name = system::PathBytes(box.file(QStringLiteral("pics/"))) + SjisPicture;
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, bmp.constData(), size_t(bmp.size())) != bmp.size())
            qFatal("cannot write %s", name.constData());
        ::close(fd);
        box.mkdir(QStringLiteral("-dash"));
        seams.appFolderPath = box.mkdir(QStringLiteral("prog"));
        QDir::setCurrent(box.file(QStringLiteral("here")));
        forms::InstallSeams(&seams);
        Module::Reset();
    }
    ~StartFolder()
    {
        if (frmMain* m = Module::frmMain.get())
            m->Unload();
        Module::Reset();
        forms::RestoreDefaultSeams();
        QDir::setCurrent(oldCwd);
    }
};

// The windows in the order of their first paint.
class PaintOrder : public QObject {
public:
    QList<QWidget*> windows;
    PaintOrder() { qApp->installEventFilter(this); }
    ~PaintOrder() override { qApp->removeEventFilter(this); }
    PaintOrder(const PaintOrder&) = delete;
    PaintOrder& operator=(const PaintOrder&) = delete;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (auto* w = qobject_cast<QWidget*>(o); w && e->type() == QEvent::Paint && !windows.contains(w->window()))
            windows << w->window();
        return false;
    }
};

} // namespace

class TstCommandLine : public QObject {
    Q_OBJECT
private slots:
    void start_data();
    void start();
    void decodedAheadFollowsTheFile_data();
    void decodedAheadFollowsTheFile();
    void helpAndVersion();
    void helpAndVersionWithoutDisplay_data();
    void helpAndVersionWithoutDisplay();
    void programReportsBadArgument();
    void programForksFromTheLaunchersTemplate_data();
    void programForksFromTheLaunchersTemplate();
    void desktopEntryOpensPictures();
};

void TstCommandLine::start_data()
{
    // "@" stands for the sandbox, "%S" for a name in CP932.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("folder"); // the folder the lists show, in the sandbox
    QTest::addColumn<QString>("opened"); // the picture shown full screen; empty: none
    QTest::addColumn<QSize>("size");     // its size
    QTest::addColumn<QStringList>("problems"); // the start of each line on standard error
    QTest::newRow("no argument") << QStringList{} << "here" << "" << QSize() << QStringList{};
    QTest::newRow("folder") << QStringList{"@/pics"} << "pics" << "" << QSize() << QStringList{};
    QTest::newRow("relative folder") << QStringList{"../pics/"} << "pics" << "" << QSize() << QStringList{};
    QTest::newRow("picture") << QStringList{"@/pics/b & c.gif"} << "pics" << "b & c.gif" << QSize(12, 34) << QStringList{};
    QTest::newRow("relative picture") << QStringList{"../pics/a.jpg"} << "pics" << "a.jpg" << QSize(30, 20) << QStringList{};
    QTest::newRow("folder named like an option, after --") << QStringList{"--", "@/-dash"} << "-dash" << "" << QSize()
                                                          << QStringList{};
    QTest::newRow("missing") << QStringList{"@/gone"} << "here" << "" << QSize()
                             << QStringList{"@/gone: そのようなファイルもフォルダもありません。"};
    QTest::newRow("empty argument") << QStringList{""} << "here" << "" << QSize()
                                    << QStringList{": そのようなファイルもフォルダもありません。"};
    QTest::newRow("not a picture") << QStringList{"@/pics/notes.txt"} << "pics" << "" << QSize()
                                   << QStringList{"@/pics/notes.txt: 表示できる画像ファイル"};
    QTest::newRow("unknown option, then a folder") << QStringList{"--frobnicate", "@/pics"} << "pics" << "" << QSize()
                                                   << QStringList{"--frobnicate: 知らないオプションです。"};
    QTest::newRow("two pictures") << QStringList{"@/pics/a.jpg", "@/here/h.bmp"} << "pics" << "a.jpg" << QSize(30, 20)
                                  << QStringList{"@/here/h.bmp: 開けるのは一つだけです。"};
    QTest::newRow("picture with a CP932 name") << QStringList{"@/pics/%S"} << "pics" << "%S" << QSize(7, 5)
                                               << QStringList{};
    QTest::newRow("missing, with a CP932 name") << QStringList{"@/%S"} << "here" << "" << QSize()
                                                << QStringList{QStringLiteral("@/北海道.bmp: そのようなファイルもフォルダもありません。")};
}

void TstCommandLine::start()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, folder);
    QFETCH(QString, opened);
    QFETCH(QSize, size);
    QFETCH(QStringList, problems);
    StartFolder sf;
    auto expand = [&](QString s) {
        return s.replace(QLatin1Char('@'), sf.box.path()).replace(QLatin1String("%S"), system::PathFromBytes(SjisPicture));
    };
    QStringList args;
    for (const QString& a : arguments)
        args << expand(a);

    // As the program starts: the file's header read before the application
    // object, its decode while the main window is made.
    ReadAhead(ReadCommandLine(args));
    const StartRequest request = ReadCommandLine(args);
    QVERIFY(!request.exitNow);
    DecodeAhead(request);
    PaintOrder order;
    const QStringList reported = request.problems + Start(request);

    frmMain& m = Module::frmMain();
    // Without a picture shown the main window paints at once; with one, after
    // the viewer that covers it.
    QCOMPARE(m.updatesEnabled(), opened.isEmpty());
    VERIFY_EXPOSED(&m);
    QTRY_VERIFY(m.updatesEnabled());
    QTRY_VERIFY(order.windows.contains(&m));
    const QString shown = sf.box.file(folder);
    QCOMPARE(m.Dir->path(), shown);
    QCOMPARE(m.File->path(), shown);
    QCOMPARE(m.Label1->text(), QString::number(m.File->listCount()));
    frmFullScreen* viewer = Module::frmFullScreen.get();
    QVERIFY(viewer);
    QCOMPARE(viewer->isVisible(), !opened.isEmpty());
    if (!opened.isEmpty()) {
        QCOMPARE(order.windows.value(0), viewer);
        QCOMPARE(m.File->list(m.File->listIndex()), expand(opened));
        QCOMPARE(viewer->Picture1->picture().size(), size);
    }
    QCOMPARE(reported.size(), problems.size());
    for (int i = 0; i < problems.size(); ++i)
        QVERIFY2(reported[i].startsWith(expand(problems[i])), qPrintable(reported[i]));
    QVERIFY(sf.seams.messages.isEmpty());
}

// The picture given on the command line is decoded while the main window is
// made; the viewer shows what the file holds when it opens, and a file that
// cannot be decoded gives its message either way.
void TstCommandLine::decodedAheadFollowsTheFile_data()
{
    QTest::addColumn<QByteArray>("before"); // the file when the program starts; empty: a 30 x 20 JPEG
    QTest::addColumn<QByteArray>("after");  // written once its decode ahead has ended; empty: left as it is
    QTest::addColumn<QSize>("size");        // the picture shown; invalid: the error message instead
    const QByteArray other = MakeJpeg(PatternImage(44, 11));
    const QByteArray damaged("\xff\xd8\xff\xe0 not the rest of a JPEG");
    QTest::newRow("unchanged") << QByteArray() << QByteArray() << QSize(30, 20);
    QTest::newRow("another picture written since") << QByteArray() << other << QSize(44, 11);
    QTest::newRow("damaged since") << QByteArray() << damaged << QSize();
    QTest::newRow("damaged from the start") << damaged << QByteArray() << QSize();
    QTest::newRow("damaged, then mended") << damaged << other << QSize(44, 11);
}

void TstCommandLine::decodedAheadFollowsTheFile()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QSize, size);
    StartFolder sf;
    const QString file = sf.box.file(QStringLiteral("pics/a.jpg"));
    if (!before.isEmpty())
        sf.box.touch(QStringLiteral("pics/a.jpg"), before);
    const StartRequest request = ReadCommandLine({file});
    ReadAhead(request);
    DecodeAhead(request);
    FinishDecodeAhead();
    if (!after.isEmpty())
        sf.box.touch(QStringLiteral("pics/a.jpg"), after);
    // A message is seen with the main window painted behind it: the box
    // the fake stands for is shown as the real one would be.
    QList<bool> mainPaintsAtMessage;
    sf.seams.onMessage = [&](const Message& message) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Vantile"), message.text);
        box.show();
        mainPaintsAtMessage << (Module::frmMain.IsLoaded() && Module::frmMain.get()->updatesEnabled());
        box.close();
    };
    QVERIFY(Start(request).isEmpty());

    frmFullScreen* viewer = Module::frmFullScreen.get();
    QVERIFY(viewer);
    if (size.isValid()) {
        QVERIFY(viewer->isVisible());
        QCOMPARE(viewer->Picture1->picture().size(), size);
        QVERIFY(sf.seams.messages.isEmpty());
    } else {
        QVERIFY(!viewer->isVisible());
        QCOMPARE(sf.seams.messages.size(), 1);
        QVERIFY2(sf.seams.messages[0].text.contains(file), qPrintable(sf.seams.messages[0].text));
        QCOMPARE(mainPaintsAtMessage, QList<bool>{true});
    }
}

void TstCommandLine::helpAndVersion()
{
    for (const QString& a : {QStringLiteral("-h"), QStringLiteral("--help")}) {
        const StartRequest r = ReadCommandLine({QStringLiteral("/somewhere"), a});
        QVERIFY(r.exitNow);
        QVERIFY2(r.output.startsWith(QStringLiteral("使い方: vantile [フォルダ | 画像ファイル]")), qPrintable(r.output));
    }
    const StartRequest r = ReadCommandLine({QStringLiteral("--version")});
    QVERIFY(r.exitNow);
    QCOMPARE(r.output, QStringLiteral("Vantile 1.7.0\n"));
}

void TstCommandLine::helpAndVersionWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("printed"); // the start of standard output
    const QString usage = QStringLiteral("使い方: vantile [フォルダ | 画像ファイル]\n");
    const QString version = QStringLiteral("Vantile 1.7.0\n");
    QTest::newRow("-h") << QStringList{"-h"} << usage;
    QTest::newRow("--help") << QStringList{"--help"} << usage;
    QTest::newRow("-v") << QStringList{"-v"} << version;
    QTest::newRow("--version after a folder and an unknown option") << QStringList{"/", "--frobnicate", "--version"}
                                                                    << version;
}

// In a terminal without a display (ssh, a build script) help and version are
// printed and the program ends with 0; no window system is asked for.
void TstCommandLine::helpAndVersionWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, printed);
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../vantile"));
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    QVERIFY(p.waitForStarted());
    QVERIFY2(p.waitForFinished(20000), "the program did not end");
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(p.exitStatus() == QProcess::NormalExit, qPrintable(err));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY2(out.startsWith(printed), qPrintable(out));
    QCOMPARE(err, QString());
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

namespace {

// The processes whose parent is `parent`, with their command lines.
QMap<qint64, QByteArray> ChildrenOf(qint64 parent)
{
    QMap<qint64, QByteArray> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& e : entries) {
        bool number = false;
        const qint64 pid = e.toLongLong(&number);
        if (!number || ProcessParent(pid) != parent)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(e));
        if (cmdline.open(QIODevice::ReadOnly))
            found[pid] = cmdline.readAll().replace('\0', ' ');
    }
    return found;
}

} // namespace

// The built program as the user starts it. Given a file, the launcher
// starts the decoders' template, and the window forks its workers from that
// one (named in the environment it was started with) and starts none of its
// own; given a folder, the window starts the template itself.
void TstCommandLine::programForksFromTheLaunchersTemplate_data()
{
    QTest::addColumn<bool>("picture");
    QTest::newRow("a picture") << true;
    QTest::newRow("a folder") << false;
}

void TstCommandLine::programForksFromTheLaunchersTemplate()
{
    QFETCH(bool, picture);
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../vantile"));
    Sandbox sb;
    const QString file = sb.picture(QStringLiteral("a.jpg"), 40, 30);
    QProcess p;
    p.setWorkingDirectory(sb.path());
    p.start(program, {picture ? file : sb.path()});
    QVERIFY(p.waitForStarted());
    const qint64 pid = p.processId();
    QList<qint64> templates;
    QVERIFY2(WaitFor(
                 [&] {
                     templates.clear();
                     bool forked = false;
                     const QMap<qint64, QByteArray> children = ChildrenOf(pid);
                     for (auto c = children.begin(); c != children.end(); ++c)
                         if (c.value().contains("vantile-decoder --template")) {
                             templates << c.key();
                             forked = forked || !ChildrenOf(c.key()).isEmpty();
                         }
                     return forked;
                 },
                 20000),
             "no worker was forked");
    QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
    QVERIFY(environment.open(QIODevice::ReadOnly));
    qint64 named = -1;
    for (const QByteArray& entry : environment.readAll().split('\0'))
        if (entry.startsWith("VANTILE_DECODER_TEMPLATE="))
            named = entry.mid(entry.indexOf('=') + 1).split(':').value(1).toLongLong();
    if (picture)
        QCOMPARE(templates, QList<qint64>{named});
    else
        QCOMPARE(named, qint64(-1));
    QCOMPARE(templates.size(), 1);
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
    for (const char* ext : {"bmp", "gif", "jpeg", "jpg", "ico", "cur", "JPG", "png", "webp", "tif", "tiff", "avif", "heic", "heif", "jxl"}) {
        const QMimeType t = db.mimeTypeForFile(QStringLiteral("x.") + QLatin1String(ext), QMimeDatabase::MatchExtension);
        QVERIFY2(types.contains(t.name()), qPrintable(t.name()));
    }
}

VANTILE_TEST_MAIN(TstCommandLine)
#include "tst_commandline.moc"
