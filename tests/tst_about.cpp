// About dialog and launcher: the version label, the home page address, the
// command-line split along the search path, opening and starting with the
// fallback, waiting for a program, and the dialog's showing and hiding.
#include "fixture/AppSession.h"
#include "fixture/Fixture.h"

#include "about/ShellX.h"
#include "about/frmAbout.h"
#include "app/Module.h"
#include "app/frmMain.h"
#include "system/Paths.h"
#include "system/Shell.h"

#include "VersionInfo.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include <memory>

#include <sys/stat.h>

using namespace vantile;
using namespace vantile::test;

namespace {

// QFile::setPermissions replaces the whole permission set, so the file's current bits are read
// first and the execute bits added to them. Without that the script would lose its read
// permission, which its interpreter needs.
void MakeExecutable(const QString& path)
{
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser);
}

// A file that cannot be opened gives an empty list, the same as an empty file. The recording
// script ends each argument with a newline, so "a\nb\n" splits into "a", "b" and an empty text.
// Only that one last empty text is dropped, so an empty argument before it would still be counted.
QStringList ReadLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// ヘルプ(&H) → バージョン情報(&A), as the user chooses it.
bool ChooseAbout(frmMain& m, MenuInput how) { return ChooseMenuEntry(m.menuBar(), m.mnuHelp, m.mnuHelp_About, how); }

} // namespace

// All tests share one sandbox folder, and with it the process's PATH and current folder, which
// initTestCase changes and cleanupTestCase puts back. Between tests only the marker files that
// programs leave behind are removed, so a test must not alter the prepared files.
class TstAbout : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void versionLabel_data();
    void versionLabel();
    void homePageAddress_data();
    void homePageAddress();
    void homePageOfThisBuildExists();
    void homePageOfAnInstall_data();
    void homePageOfAnInstall();

    void split_data();
    void split();
    void findInSearchPath_data();
    void findInSearchPath();
    void programGetsItsArguments_data();
    void programGetsItsArguments();
    void openAndFallback_data();
    void openAndFallback();
    void waitKeepsWindowResponsive_data();
    void waitKeepsWindowResponsive();
    void noWaitLeavesProgramRunning_data();
    void noWaitLeavesProgramRunning();

    void loadFillsCaptionsAtStartUp();
    void everyCloseRequestHides_data();
    void everyCloseRequestHides();
    void showingAgainKeepsCaptionsAndFocus();

private:
    // "%S" in a table entry stands for the sandbox folder.
    QString expand(QString text) const { return text.replace(QLatin1String("%S"), m_box->path()); }
    // initTestCase writes this path into the recording scripts, so whichever of them runs, its
    // arguments end up here, replacing those of an earlier run.
    QString argsFile() const { return m_box->file(QStringLiteral("args.txt")); }

    std::unique_ptr<Sandbox> m_box;
    // The raw bytes of PATH, kept undecoded so that cleanupTestCase puts back exactly what was
    // there.
    QByteArray m_oldPath;
    QString m_oldCurrent;
};

void TstAbout::initTestCase()
{
    // Built first, because argsFile() and every path below are taken from it.
    m_box = std::make_unique<Sandbox>();
    const Sandbox& b = *m_box;
    const QString out = argsFile();
    // Programs on PATH: one that writes its arguments, one per line, one that
    // runs a second (or the seconds given), one that waits for a gate file.
    const QByteArray record = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out.toUtf8() + "'\n";
    // The names are chosen for the lookup: one is found only through PATH, one has a blank in its
    // path, and "a" competes with the file "a b" made below.
    for (const QString& name : {QStringLiteral("bin/vtrecord"), QStringLiteral("my tool"), QStringLiteral("a")})
        MakeExecutable(b.touch(name, record));
    // The marker is written after the sleep, so its presence shows that the program got to its
    // end. Without a parameter the script sleeps one second.
    MakeExecutable(b.touch(QStringLiteral("bin/vtsleeper"),
                           "#!/bin/sh\nsleep \"${1:-1}\"\n: > '" + b.file(QStringLiteral("slept")).toUtf8() + "'\n"));
    // The loop gives up after 200 rounds of 0.05 seconds, about ten seconds, so a gate that never
    // comes cannot leave the script running forever. It writes "passed" in either case.
    MakeExecutable(b.touch(QStringLiteral("bin/vtgated"),
                           "#!/bin/sh\ni=0\nwhile [ ! -e '" + b.file(QStringLiteral("gate")).toUtf8() +
                               "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n: > '" +
                               b.file(QStringLiteral("passed")).toUtf8() + "'\n"));
    // SearchPath asks only whether a name is a regular file, not whether it can be executed, so
    // this file is a real candidate for the split although it is no program.
    b.touch(QStringLiteral("a b"), "not a program");
    b.touch(QStringLiteral("notes.txt"), "a document");
    // The same name in bin and in app shows which folder is searched first; "apponly" exists in
    // app alone.
    b.touch(QStringLiteral("bin/dup"));
    b.touch(QStringLiteral("app/dup"));
    b.touch(QStringLiteral("app/apponly"));
    b.touch(QStringLiteral("docs/index.html"), "<html></html>");
    b.touch(QStringLiteral("installed.html"), "<html></html>");
    // Manuals and what may stand in their place.
    b.touch(QStringLiteral("manual/index.html"), "<html></html>");
    // A folder that bears the manual's file name: it exists, but is no regular file.
    b.mkdir(QStringLiteral("dir/index.html"));
    b.mkdir(QStringLiteral("link"));
    QVERIFY(QFile::link(b.file(QStringLiteral("manual/index.html")), b.file(QStringLiteral("link/index.html"))));
    b.mkdir(QStringLiteral("fifo"));
    // encodeName gives the bytes that the system call needs; mkfifo returns 0 on success.
    QCOMPARE(::mkfifo(QFile::encodeName(b.file(QStringLiteral("fifo/index.html"))).constData(), 0644), 0);

    m_oldPath = qgetenv("PATH");
    // The sandbox folder goes in front so that its scripts win over programs of the same name. The
    // old folders stay, since the scripts themselves call sleep. SearchPath reads PATH anew at
    // each call, so the change takes effect at once.
    qputenv("PATH", b.file(QStringLiteral("bin")).toUtf8() + ':' + m_oldPath);
    m_oldCurrent = QDir::currentPath();
    // SearchPath tries a name relative to the current folder before anything else. The relative
    // rows of findInSearchPath rely on this, and a file put directly into the sandbox root would
    // be found ahead of the one in app or bin.
    QDir::setCurrent(b.path());
}

// The current folder and PATH belong to the whole process. They are restored while m_box still
// exists, so the process has left the sandbox before that object is destroyed.
void TstAbout::cleanupTestCase()
{
    QDir::setCurrent(m_oldCurrent);
    qputenv("PATH", m_oldPath);
}

// Qt Test calls this before each data row, not just once per test function. A marker left by an
// earlier row would otherwise pass for proof that a program ran or ended in this one.
void TstAbout::init()
{
    for (const char* name : {"args.txt", "slept", "gate", "passed", "pwned"})
        QFile::remove(m_box->file(QString::fromLatin1(name)));
}

// The rows fix the format: the minor number is padded to two digits but never cut (7 gives 07, 123
// stays 123), and the revision, padded likewise, appears only when it is not zero.
void TstAbout::versionLabel_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("revision");
    QTest::addColumn<QString>("label");
    QTest::newRow("this build's record") << 1 << 7 << 0 << QStringLiteral("バージョン  1.07");
    QTest::newRow("minor of two digits") << 1 << 10 << 0 << QStringLiteral("バージョン  1.10");
    QTest::newRow("minor of three digits") << 1 << 123 << 0 << QStringLiteral("バージョン  1.123");
    QTest::newRow("revision 3 adds a part") << 2 << 5 << 3 << QStringLiteral("バージョン  2.05.03");
    QTest::newRow("minor 0, major of two digits") << 12 << 0 << 0 << QStringLiteral("バージョン  12.00");
    QTest::newRow("long revision") << 1 << 7 << 1234 << QStringLiteral("バージョン  1.07.1234");
}

void TstAbout::versionLabel()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, revision);
    QFETCH(QString, label);
    QCOMPARE(VersionLabel(major, minor, revision), label);
}

void TstAbout::homePageAddress_data()
{
    // "%S" is the sandbox; "manual/" holds a manual, "fifo/" a FIFO and
    // "dir/" a folder in the manual's place, "link/" a link to the manual.
    QTest::addColumn<QString>("comments");
    QTest::addColumn<QStringList>("manuals");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("problem"); // the reason, or "" when it opens; "*" any reason
    // The manual used by the rows in which the configured address is what matters. It exists, so
    // falling back to it gives no problem text.
    const QStringList source{"%S/docs/index.html"};
    QTest::newRow("web address kept") << "https://vantile.example/" << source << "https://vantile.example/" << "";
    QTest::newRow("configured file kept") << "file://%S/installed.html" << source << "file://%S/installed.html" << "";
    QTest::newRow("configured file missing: the manual") << "file://%S/missing/index.html" << source
                                                         << "file://%S/docs/index.html" << "";
    QTest::newRow("beside the program before the source tree")
        << "" << QStringList{"%S/manual/index.html", "%S/docs/index.html"} << "file://%S/manual/index.html" << "";
    QTest::newRow("not installed: the source tree's")
        << "" << QStringList{"%S/gone/index.html", "%S/docs/index.html"} << "file://%S/docs/index.html" << "";
    // With no candidate present the address is still the first one, not the last one tried, so
    // that the user is told about the expected place.
    QTest::newRow("none there: the first, with the reason")
        << "" << QStringList{"%S/gone/index.html", "%S/docs/none.html"} << "file://%S/gone/index.html" << "*";
    QTest::newRow("a link to the manual is followed")
        << "" << QStringList{"%S/link/index.html", "%S/docs/index.html"} << "file://%S/link/index.html" << "";
    // Something of the wrong kind in the first place ends the search: docs/index.html exists here,
    // yet the result stays on the FIFO, with the reason. A candidate that is merely absent, as in
    // the rows with "gone", is passed over.
    QTest::newRow("a FIFO in the manual's place")
        << "" << QStringList{"%S/fifo/index.html", "%S/docs/index.html"} << "file://%S/fifo/index.html"
        << system::NotRegularFileReason();
    QTest::newRow("a folder in the manual's place")
        << "" << QStringList{"%S/dir/index.html", "%S/docs/index.html"} << "file://%S/dir/index.html"
        << system::NotRegularFileReason();
}

void TstAbout::homePageAddress()
{
    QFETCH(QString, comments);
    QFETCH(QStringList, manuals);
    QFETCH(QString, address);
    QFETCH(QString, problem);
    // Expanded in place, because the table was filled with the placeholder instead of the
    // sandbox's real path.
    for (QString& m : manuals)
        m = expand(m);
    const HomePage page = FindHomePage(expand(comments), manuals);
    QCOMPARE(page.address, expand(address));
    // Here only the presence of a reason is required; the other rows compare its exact text, and
    // an empty one means that the page can be opened.
    if (problem == QLatin1String("*"))
        QVERIFY(!page.problem.isEmpty());
    else
        QCOMPARE(page.problem, problem);
}

void TstAbout::homePageOfThisBuildExists()
{
    const QString address = HomePageAddress();
    // A blank is the only place where SplitCommandLine can divide a line, so an address without
    // one stays whole.
    QVERIFY(!address.contains(QLatin1Char(' ')));
    const QUrl url(address);
    // QSKIP leaves the test function, so the file check below runs only for a local address.
    if (!url.isLocalFile())
        QSKIP("this build's home page is a web address");
    QVERIFY2(QFileInfo(url.toLocalFile()).isFile(), qPrintable(address));
}

void TstAbout::homePageOfAnInstall_data()
{
    QTest::addColumn<bool>("fifo"); // a FIFO where the install puts the manual
    QTest::newRow("the installed manual") << false;
    QTest::newRow("a FIFO in its place") << true;
}

// An installed program (in PREFIX/bin, wherever PREFIX was moved) opens the
// manual in PREFIX/share/doc/Vantile; a FIFO there gives the warning.
void TstAbout::homePageOfAnInstall()
{
    QFETCH(bool, fifo);
    // A sandbox of its own, so that the install tree cannot mix with the files shared by the other
    // tests.
    Sandbox prefix;
    FakeSeams seams;
    // Set before the session starts. The program folder is moved/bin, and the manual is expected
    // beside it, in moved/share/doc/Vantile.
    seams.appFolderPath = prefix.mkdir(QStringLiteral("moved/bin"));
    const QString manual = prefix.file(QStringLiteral("moved/share/doc/Vantile/index.html"));
    if (fifo) {
        prefix.mkdir(QStringLiteral("moved/share/doc/Vantile"));
        QCOMPARE(::mkfifo(QFile::encodeName(manual).constData(), 0644), 0);
    } else {
        prefix.touch(QStringLiteral("moved/share/doc/Vantile/index.html"), "<html></html>");
    }
    AppSession session(seams, true);
    frmAbout* about = Module::frmAbout.get();
    QVERIFY(about);
    // Written by the action that runs while the dialog is shown and read after ChooseAbout has
    // returned. It stays false if the action never ran.
    bool hidden = false;
    OnShown inside(about, [&] {
        QTest::mouseClick(about->cmdHomePage, Qt::LeftButton);
        hidden = !about->isVisible();
        if (!hidden)
            about->Hide();
    });
    QVERIFY(ChooseAbout(session.main(), MenuInput::Keys));
    // Checked before the results, which mean nothing if the action did not run.
    QVERIFY(inside.ran());
    QVERIFY(hidden);
    const QUrl address = QUrl::fromLocalFile(manual);
    if (fifo) {
        // A FIFO must never reach the opener: no address is recorded, and exactly one warning
        // gives both the address and the reason.
        QCOMPARE(seams.openedUrls, QList<QUrl>());
        QCOMPARE(seams.messages.size(), 1);
        QCOMPARE(seams.messages.first().icon, forms::MsgIcon::Warning);
        const QString text = seams.messages.first().text;
        QVERIFY2(text.contains(address.toString(QUrl::FullyEncoded)) && text.contains(system::NotRegularFileReason()),
                 qPrintable(text));
    } else {
        QCOMPARE(seams.openedUrls, QList<QUrl>{address});
        QVERIFY(seams.messages.isEmpty());
    }
}

void TstAbout::split_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("parameters");
    // indexOf returns -1 when there is no blank, so the search loop is not entered.
    QTest::newRow("no blank: whole") << "https://vantile.example/index.html"
                                     << "https://vantile.example/index.html" << "";
    QTest::newRow("program on PATH and an argument") << "vtrecord hello" << "vtrecord" << "hello";
    // "%S/my" is not a file, so the first blank is passed over; "%S/my tool" is found at the
    // second, and the rest becomes the parameters.
    QTest::newRow("blank in a path: second blank") << "%S/my tool arg1 arg2" << "%S/my tool" << "arg1 arg2";
    // "%S/a" is found at the first blank, so the longer "%S/a b", which exists too, is never
    // tried.
    QTest::newRow("shortest part that is found") << "%S/a b c" << "%S/a" << "b c";
    // The first blank is at position 0, which ends the loop before it starts, although "vtrecord"
    // alone would be found.
    QTest::newRow("leading blank: never split") << " vtrecord hello" << " vtrecord hello" << "";
    QTest::newRow("nothing found: whole") << "vantile-no-such-program x y" << "vantile-no-such-program x y" << "";
    // The name contains a slash, so it is checked in one place only, and isFile() turns the folder
    // down. With no further blank the whole line is returned.
    QTest::newRow("a folder is no file") << "%S/bin x" << "%S/bin x" << "";
    QTest::newRow("trailing blank") << "vtrecord " << "vtrecord" << "";
    // Only the one blank at the split point is removed: it is at position 8, and the parameters
    // start at position 9 with the second blank.
    QTest::newRow("double blank kept in parameters") << "vtrecord  x" << "vtrecord" << " x";
    QTest::newRow("application folder") << "apponly x" << "apponly" << "x";
}

void TstAbout::split()
{
    QFETCH(QString, line);
    QFETCH(QString, file);
    QFETCH(QString, parameters);
    FakeSeams seams;
    seams.appFolderPath = m_box->file(QStringLiteral("app"));
    // Declared after `seams`, so it is destroyed before the object it refers to. SearchPath gets
    // the application folder through it.
    const forms::ScopedSeams installed(seams);
    const system::CommandSplit got = system::SplitCommandLine(expand(line));
    QCOMPARE(got.file, expand(file));
    QCOMPARE(got.parameters, expand(parameters));
}

void TstAbout::findInSearchPath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain name on PATH") << "vtrecord" << true << "%S/bin/";
    QTest::newRow("application folder before PATH") << "dup" << true << "%S/app/";
    // The folder is the found path minus the name as written: "%S/bin/vtrecord" without
    // "bin/vtrecord" leaves "%S/", not the folder that holds the file.
    QTest::newRow("relative to the current folder") << "bin/vtrecord" << true << "%S/";
    // Here the found path is as long as the name, so nothing would be left after removing it; the
    // file's own folder is used instead.
    QTest::newRow("absolute") << "%S/bin/vtrecord" << true << "%S/bin/";
    QTest::newRow("dot part") << "./bin/../bin/vtrecord" << true << "%S/bin/";
    QTest::newRow("not found") << "vantile-no-such-program" << false << "";
    // A slash in the name stops the search once the given path has failed, although bin, which is
    // on PATH, does hold a vtrecord.
    QTest::newRow("folder part is not searched on PATH") << "x/vtrecord" << false << "";
}

void TstAbout::findInSearchPath()
{
    QFETCH(QString, name);
    QFETCH(bool, found);
    QFETCH(QString, folder);
    FakeSeams seams;
    seams.appFolderPath = m_box->file(QStringLiteral("app"));
    const forms::ScopedSeams installed(seams);
    // A value that no row expects, to show that a failed search clears the folder instead of
    // leaving it as it was.
    QString got = QStringLiteral("stale");
    const bool ok = system::FindInSearchPath(expand(name), got);
    QCOMPARE(ok, found);
    QCOMPARE(got, expand(folder));
}

void TstAbout::programGetsItsArguments_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("arguments");
    // The quotes group the two words into one argument and are not passed on to the program.
    QTest::newRow("quoted argument") << "vtrecord hello \"two words\"" << QStringList{"hello", "two words"};
    // If a shell read this line, it would run touch and create "pwned". Started directly, the
    // program receives each piece unchanged, split at the blanks only.
    QTest::newRow("shell characters stay text")
        << "vtrecord a;touch %S/pwned $HOME |x `id`" << QStringList{"a;touch", "%S/pwned", "$HOME", "|x", "`id`"};
    QTest::newRow("program path with a blank") << "%S/my tool arg1" << QStringList{"arg1"};
}

void TstAbout::programGetsItsArguments()
{
    QFETCH(QString, line);
    QFETCH(QStringList, arguments);
    FakeSeams seams;
    const forms::ScopedSeams installed(seams);
    // The last argument asks to wait, so the script has finished writing args.txt before it is
    // read below.
    const bool ok = ShellX(expand(line), 0, 0, true);
    QVERIFY(ok);
    for (QString& a : arguments)
        a = expand(a);
    QCOMPARE(ReadLines(argsFile()), arguments);
    QVERIFY(!QFileInfo::exists(m_box->file(QStringLiteral("pwned"))));
    // A line with parameters is started as a program and does not pass through the opener.
    QVERIFY(seams.openedUrls.isEmpty());
}

void TstAbout::openAndFallback_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("openerResult");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("opened"); // what the opener was asked to open, empty for nothing
    QTest::addColumn<bool>("programRan");
    QTest::newRow("address to the opener") << "https://vantile.example/" << true << true
                                           << "https://vantile.example/" << false;
    QTest::newRow("document to the opener") << "%S/notes.txt" << true << true << "file://%S/notes.txt" << false;
    // Without parameters an existing file goes to the opener even if it is a program. Only when
    // the opener refuses is the line started, so both the recorded address and args.txt are
    // expected.
    QTest::newRow("opener fails: the line is started") << "%S/bin/vtrecord" << false << true
                                                       << "file://%S/bin/vtrecord" << true;
    // notes.txt was never made executable, so starting it as a program fails too and the whole
    // call returns false.
    QTest::newRow("opener fails, start fails") << "%S/notes.txt" << false << false << "file://%S/notes.txt"
                                               << false;
    // The text is neither a file nor an address with a scheme, so it is turned down before the
    // opener, which would have accepted it, is asked.
    QTest::newRow("names nothing") << "vantile-no-such-program" << true << false << "" << false;
    // A local address is checked for its file first, so the opener is not asked here either, and
    // no program bears this name.
    QTest::newRow("missing local address") << "file://%S/missing.html" << true << false << "" << false;
    // The opener's target is looked for in the current folder, not on PATH, so a bare name is no
    // document. The fallback finds it with SearchPath and starts it.
    QTest::newRow("bare program name is started") << "vtrecord" << true << true << "" << true;
}

void TstAbout::openAndFallback()
{
    QFETCH(QString, line);
    QFETCH(bool, openerResult);
    QFETCH(bool, result);
    QFETCH(QString, opened);
    QFETCH(bool, programRan);
    FakeSeams seams;
    seams.openUrlResult = openerResult;
    const forms::ScopedSeams installed(seams);
    const bool ok = ShellX(expand(line), 0, 0, true);
    QCOMPARE(ok, result);
    QCOMPARE(seams.openedUrls, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(expand(opened))});
    QCOMPARE(QFileInfo::exists(argsFile()), programRan);
    QVERIFY(seams.messages.isEmpty());
}

void TstAbout::waitKeepsWindowResponsive_data()
{
    QTest::addColumn<QString>("line");
    // The two rows take the two ways to a started program: with a parameter ShellExecute starts
    // it, without one StartCommandLine does after the opener's part has failed. Each way must keep
    // the process for the wait.
    QTest::newRow("program with a parameter") << "vtsleeper 1";
    QTest::newRow("whole line started") << "vtsleeper";
}

void TstAbout::waitKeepsWindowResponsive()
{
    QFETCH(QString, line);
    FakeSeams seams;
    AppSession session(seams, true);
    int ticks = 0;
    // Declared after the session, so it is destroyed before its parent window, which would
    // otherwise try to delete an object on the stack.
    QTimer timer(&session.main());
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    QVERIFY(ShellX(line, 0, 0, true));
    // The program has ended before the wait returned, and the window's timer
    // kept firing meanwhile.
    QVERIFY(QFileInfo::exists(m_box->file(QStringLiteral("slept"))));
    // The wait runs the event loop about every 100 ms, so a program of one second leaves room for
    // roughly ten ticks. Two are enough to show that events were handled, even on a slow machine.
    QVERIFY2(ticks >= 2, qPrintable(QString::number(ticks)));
}

void TstAbout::noWaitLeavesProgramRunning_data()
{
    QTest::addColumn<QString>("line");
    // As in the waiting test, one row starts through ShellExecute and the other through the
    // fallback, here both detached.
    QTest::newRow("program with a parameter") << "vtgated now";
    QTest::newRow("whole line started") << "vtgated";
}

void TstAbout::noWaitLeavesProgramRunning()
{
    QFETCH(QString, line);
    FakeSeams seams;
    const forms::ScopedSeams installed(seams);
    const bool ok = ShellX(line, 0, 0, false);
    // Open the gate however the test ends, so that no program is left waiting.
    const auto openGate = qScopeGuard([&] { m_box->touch(QStringLiteral("gate")); });
    QVERIFY(ok);
    // The program waits for the gate, so it cannot have passed yet; it goes
    // on running after ShellX returned, and passes once the gate is there.
    const QString passed = m_box->file(QStringLiteral("passed"));
    // Had ShellX waited for the program, the script would have run through its ten seconds without
    // a gate and written this file by now.
    QVERIFY(!QFileInfo::exists(passed));
    m_box->touch(QStringLiteral("gate"));
    // The script looks for the gate every 0.05 seconds; the long limit only allows for a busy
    // machine.
    VERIFY_WAIT_MS(QFileInfo::exists(passed), 20000);
}

void TstAbout::loadFillsCaptionsAtStartUp()
{
    FakeSeams seams;
    AppSession session(seams);
    QVERIFY(Module::frmAbout.IsLoaded());
    frmAbout& about = *Module::frmAbout.get();
    QVERIFY(!about.isVisible());
    QCOMPARE(about.windowTitle(), QStringLiteral("Vantileのバージョン情報"));
    QCOMPARE(about.lblTitle->text(), QStringLiteral("ソフトウェア  Vantile"));
    // The expected text comes from VersionLabel itself, whose format versionLabel() checks. This
    // line checks that the dialog shows this build's numbers.
    QCOMPARE(about.lblVersion->text(), VersionLabel(system::VersionInfo::Major, system::VersionInfo::Minor,
                                                    system::VersionInfo::Revision));
    QCOMPARE(about.labDisclaimer->text(), QString::fromUtf8(system::VersionInfo::LegalNotice));
    QVERIFY(!about.labDisclaimer->text().isEmpty());
    QVERIFY(!about.imgIcon->pixmap().isNull());
    // Compared as images, since QPixmap offers no comparison of its contents. The window icon is
    // rendered at the label's size so that both have the same dimensions.
    QCOMPARE(about.imgIcon->pixmap().toImage(), session.main().windowIcon().pixmap(about.imgIcon->size()).toImage());
    QCOMPARE(about.client()->size(), QSize(387, 115));
    // The texts are not clipped by their labels.
    for (const QLabel* label : {about.lblTitle, about.lblVersion})
        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->objectName()));
    // The notice wraps, so its fit is judged by the height it needs at the label's present width,
    // not by its size hint.
    QVERIFY(about.labDisclaimer->heightForWidth(about.labDisclaimer->width()) <= about.labDisclaimer->height());
    QVERIFY(seams.messages.isEmpty());

    // Shut-down unloads the hidden dialog.
    session.close();
    QVERIFY(!Module::frmAbout.IsLoaded());
}

void TstAbout::everyCloseRequestHides_data()
{
    // The text selects the branch in everyCloseRequestHides. Any text that contains "cmdHomePage"
    // also makes the test expect the home page to be opened.
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("openerResult");
    QTest::newRow("cmdOK clicked") << "click cmdOK" << true;
    QTest::newRow("Enter") << "Return" << true;
    // The keypad's Enter has a key code of its own in Qt, so it needs a row apart from Return.
    QTest::newRow("keypad Enter") << "Enter" << true;
    QTest::newRow("Esc") << "Escape" << true;
    QTest::newRow("close box") << "close" << true;
    QTest::newRow("cmdHomePage clicked") << "click cmdHomePage" << true;
    QTest::newRow("cmdHomePage, nothing opened") << "click cmdHomePage" << false;
    QTest::newRow("Enter on a focused cmdHomePage") << "Return on cmdHomePage" << true;
}

void TstAbout::everyCloseRequestHides()
{
    QFETCH(QString, action);
    QFETCH(bool, openerResult);
    FakeSeams seams;
    seams.openUrlResult = openerResult;
    AppSession session(seams, true);
    frmAbout* about = Module::frmAbout.get();
    QVERIFY(about);

    // closeArrived starts true because only the "close" row sets it; the other flags start false
    // so that an action that never ran fails the test.
    bool modal = false, focusOnOK = false, hidden = false, closeArrived = true;
    // Empty when the dialog became active, otherwise the text shown with the failure.
    QString notActive;
    // The modal show blocks: act from inside it.
    OnShown inside(about, [&] {
        modal = about->isVisible() && QApplication::activeModalWidget() == about;
        notActive = WaitActive(about);
        focusOnOK = notActive.isEmpty() && about->cmdOK->hasFocus();
        if (action == QLatin1String("click cmdOK"))
            QTest::mouseClick(about->cmdOK, Qt::LeftButton);
        else if (action == QLatin1String("click cmdHomePage"))
            QTest::mouseClick(about->cmdHomePage, Qt::LeftButton);
        else if (action == QLatin1String("close"))
            closeArrived = RequestClose(about);
        else if (action == QLatin1String("Return on cmdHomePage")) {
            // The focus is moved first so that Return presses this button. The expected home page
            // address tells it apart from cmdOK, which hides the dialog too but opens nothing.
            about->cmdHomePage->setFocus();
            QTest::keyClick(about->cmdHomePage, Qt::Key_Return);
        } else {
            // The last case takes every other text as Escape, so a new action in the table needs a
            // branch of its own or it will silently test Esc.
            const Qt::Key key = action == QLatin1String("Return") ? Qt::Key_Return
                                : action == QLatin1String("Enter") ? Qt::Key_Enter
                                                                   : Qt::Key_Escape;
            const Qt::KeyboardModifiers mods = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
            // Keys are sent to the focused widget, as real ones would be. focusWidget() is null
            // when no window is active, and then the dialog itself gets the key.
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : about;
            QTest::keyClick(target, key, mods);
        }
        hidden = !about->isVisible();
        if (!hidden)
            about->Hide(); // end the modal show so that the failure is reported
    });
    QVERIFY(ChooseAbout(session.main(), MenuInput::Keys));

    QVERIFY(inside.ran());
    QVERIFY(modal);
    QVERIFY2(notActive.isEmpty(), qPrintable(notActive));
    QVERIFY(focusOnOK);
    QVERIFY2(closeArrived, "the close request never reached the dialog");
    QVERIFY(hidden);
    QCOMPARE(Module::frmAbout.get(), about); // still loaded, the same dialog
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    const bool homePage = action.contains(QLatin1String("cmdHomePage"));
    // The address is recorded even in the row where the opener refuses it.
    QCOMPARE(seams.openedUrls, homePage ? QList<QUrl>{QUrl(HomePageAddress())} : QList<QUrl>());
    // A home page that could not be opened is reported, once.
    if (homePage && !openerResult) {
        QCOMPARE(seams.messages.size(), 1);
        QCOMPARE(seams.messages.first().icon, forms::MsgIcon::Warning);
        QVERIFY2(seams.messages.first().text.contains(HomePageAddress()), qPrintable(seams.messages.first().text));
    } else {
        QVERIFY(seams.messages.isEmpty());
    }
}

void TstAbout::showingAgainKeepsCaptionsAndFocus()
{
    FakeSeams seams;
    AppSession session(seams, true);
    frmAbout* about = Module::frmAbout.get();
    // Taken before the first showing, as the reference for the texts seen in the second.
    const QStringList captions{about->windowTitle(), about->lblTitle->text(), about->lblVersion->text(),
                               about->labDisclaimer->text()};

    // First showing: the click moves the focus to cmdHomePage before it hides the dialog.
    bool focusMoved = false;
    QString notActive;
    OnShown first(about, [&] {
        notActive = WaitActive(about);
        if (notActive.isEmpty()) {
            // Press and release are sent apart, because the focus must be looked at between them:
            // the release completes the click, which hides the dialog.
            QTest::mousePress(about->cmdHomePage, Qt::LeftButton);
            focusMoved = about->cmdHomePage->hasFocus();
            QTest::mouseRelease(about->cmdHomePage, Qt::LeftButton);
        }
        if (about->isVisible())
            about->Hide();
    });
    QVERIFY(ChooseAbout(session.main(), MenuInput::Keys));
    QVERIFY2(notActive.isEmpty(), qPrintable(notActive));
    QVERIFY(focusMoved);
    QVERIFY(!about->isVisible());
    // The main window takes input again (the desktop gives it the focus back).
    session.main().activateWindow();
    VERIFY_ACTIVE(&session.main());

    // A mark left on a caption survives the second showing: the load step
    // does not run again.
    about->lblTitle->setText(about->lblTitle->text() + QStringLiteral("*"));
    QStringList shownAgain;
    bool focusOnOK = false;
    OnShown second(about, [&] {
        notActive = WaitActive(about);
        // The first showing left the focus on cmdHomePage, so finding it on cmdOK shows that each
        // showing sets it again.
        focusOnOK = notActive.isEmpty() && about->cmdOK->hasFocus();
        shownAgain = {about->windowTitle(), about->lblTitle->text(), about->lblVersion->text(),
                  about->labDisclaimer->text()};
        QTest::keyClick(about, Qt::Key_Escape);
        if (about->isVisible())
            about->Hide();
    });
    // The second showing goes through the menu with the mouse, so both ways of choosing the entry
    // are used.
    QVERIFY(ChooseAbout(session.main(), MenuInput::Clicks));
    QCOMPARE(Module::frmAbout.get(), about);
    QVERIFY2(notActive.isEmpty(), qPrintable(notActive));
    QVERIFY(focusOnOK);
    QStringList expected = captions;
    // Index 1 is lblTitle's text, the caption that got the mark; the other three must be
    // unchanged.
    expected[1] += QStringLiteral("*");
    QCOMPARE(shownAgain, expected);
    QVERIFY(!about->isVisible());
}

VANTILE_TEST_MAIN(TstAbout)
#include "tst_about.moc"
