// Main window: start-up state, the lists' folder and drive changes, drives
// and folders that cannot be read, shut-down.
#include "fixture/Fixture.h"

#include "about/frmAbout.h"
#include "app/Module.h"
#include "app/frmMain.h"
#include "favorites/frmAddDelete.h"
#include "platform/Paths.h"
#include "viewer/frmFullScreen.h"

#include <QDir>
#include <QKeyEvent>

using namespace vantile;
using namespace vantile::test;
using platform::DriveInfo;

namespace {

// Two drives made of sandbox folders; the process starts inside drive A.
struct TwoDrives {
    Sandbox box;
    DriveInfo a, b;
    QString oldCwd = QDir::currentPath();
    TwoDrives()
    {
        a = DriveInfo{box.mkdir(QStringLiteral("A")), QStringLiteral("DiskA")};
        b = DriveInfo{box.mkdir(QStringLiteral("B")), QStringLiteral("DiskB")};
        box.mkdir(QStringLiteral("A/photos"));
        box.picture(QStringLiteral("A/photos/one.jpg"), 8, 8);
        box.picture(QStringLiteral("A/photos/two.bmp"), 8, 8);
        box.mkdir(QStringLiteral("B/scans"));
        box.picture(QStringLiteral("B/scans/s.gif"), 4, 4);
        QDir::setCurrent(box.file(QStringLiteral("A/photos")));
    }
    ~TwoDrives() { QDir::setCurrent(oldCwd); }
    void install(FakeSeams& seams) const { seams.driveList = {a, b}; }
};

QColor background(platform::PictureBox* box) { return box->backColor(); }

} // namespace

class TstApp : public QObject {
    Q_OBJECT
private slots:
    void startupState();
    void layout_data();
    void layout();
    void patternListsPictureFilesOnly();
    void folderChange_data();
    void folderChange();
    void folderChangeTakesThePageDown();
    void driveThatCannotBeRead();
    void secondFailureDuringTheNestedChangeStops();
    void selectingTheSelectedDriveChangesNothing();
    void eachDriveKeepsItsCurrentFolder();
    void folderThatVanishedIsReported();
    void closingEndsCleanly();
    void fileListPickOpensTheViewer_data();
    void fileListPickOpensTheViewer();
    void titlesAsTheWindowManagerReadsThem_data();
    void titlesAsTheWindowManagerReadsThem();
};

void TstApp::startupState()
{
    TwoDrives drives;
    FakeSeams seams;
    drives.install(seams);
    AppSession session(seams);
    frmMain& m = session.main();
    for (auto* b : m.Command1)
        QVERIFY(b->isHidden());
    QVERIFY(!m.cmdCancel->isEnabled());
    QVERIFY(!m.VScroll1->isEnabled());
    QVERIFY(!m.mnuBookMark_Del->isEnabled());
    QVERIFY(m.mnuBookMark_1->isSeparator());
    QVERIFY(!(*m.mnuBookMark_Fold)[0]->isVisible());
    QCOMPARE(Module::intLastButton, 5);
    QCOMPARE(Module::strLastDrive, drives.a.value());
    QCOMPARE(m.windowTitle(), QStringLiteral("Vantile"));
    // Start-up runs the folder change once: list, count and button agree.
    QCOMPARE(m.Dir->path(), drives.box.file(QStringLiteral("A/photos")));
    QCOMPARE(m.File->listCount(), 2);
    QCOMPARE(m.Label1->text(), QStringLiteral("2"));
    QVERIFY(m.cmdShow->isEnabled());
    QVERIFY(Module::frmAbout.IsLoaded() && !Module::frmAbout->isVisible());
    QVERIFY(Module::frmFullScreen.IsLoaded() && !Module::frmFullScreen->isVisible());
    QVERIFY(seams.messages.isEmpty());
}

void TstApp::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry"); // in the window's inner area, pixels
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("toolTip");
    QTest::newRow("Drive") << "Drive" << QRect(8, 0, 129, 20) << "" << "";
    QTest::newRow("Dir") << "Dir" << QRect(8, 24, 129, 104) << "" << "";
    QTest::newRow("File") << "File" << QRect(8, 128, 129, 138) << "" << "";
    QTest::newRow("Picture1") << "Picture1" << QRect(144, 0, 197, 269) << "" << "";
    QTest::newRow("Command1(0)") << "Command1(0)" << QRect(144, 0, 97, 89) << "" << "";
    QTest::newRow("Command1(3)") << "Command1(3)" << QRect(240, 88, 97, 89) << "" << "";
    QTest::newRow("Command1(5)") << "Command1(5)" << QRect(240, 176, 97, 89) << "" << "";
    QTest::newRow("Picture3") << "Picture3" << QRect(144, 0, 74, 74) << "" << "";
    QTest::newRow("VScroll1") << "VScroll1" << QRect(344, 0, 17, 265) << "" << "";
    QTest::newRow("Picture4") << "Picture4" << QRect(8, 272, 169, 17) << "" << "プロセスバー";
    QTest::newRow("cmdCancel") << "cmdCancel" << QRect(176, 272, 65, 17) << "中止(&S)" << "";
    QTest::newRow("cmdShow") << "cmdShow" << QRect(248, 272, 65, 17) << "表示(&V)" << "";
    QTest::newRow("Label1") << "Label1" << QRect(320, 272, 41, 17) << ""
                            << "フォルダ内の表示できる画像ファイル数";
}

void TstApp::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(QString, toolTip);
    FakeSeams seams;
    AppSession session(seams);
    frmMain& m = session.main();
    auto* w = m.findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    const QPoint topLeft = w->mapTo(m.client(), QPoint(0, 0));
    QCOMPARE(QRect(topLeft, w->size()), geometry);
    if (!caption.isEmpty())
        QCOMPARE(w->property("text").toString(), caption);
    QCOMPARE(w->toolTip(), toolTip);
}

void TstApp::patternListsPictureFilesOnly()
{
    Sandbox box;
    for (const char* n : {"A.JPG", "b.Gif", "c.jpeg", "d.png", "e.jpe", "f.tif", "g.ICO", "h.cur", "bmp", ".hidden.jpg", "x.bmp.txt"})
        box.touch(QString::fromLatin1(n));
    box.mkdir(QStringLiteral("folder.jpg"));
    FakeSeams seams;
    AppSession session(seams);
    frmMain& m = session.main();
    m.Dir->setPath(box.path());
    QStringList listed;
    for (int i = 0; i < m.File->listCount(); ++i)
        listed << m.File->list(i);
    QCOMPARE(listed, QStringList({"A.JPG", "b.Gif", "c.jpeg", "g.ICO", "h.cur"}));
    QCOMPARE(m.File->path(), m.Dir->path());
}

void TstApp::folderChange_data()
{
    QTest::addColumn<int>("files");
    QTest::newRow("no picture files") << 0;
    QTest::newRow("twelve picture files") << 12;
}

void TstApp::folderChange()
{
    QFETCH(int, files);
    Sandbox box;
    box.touch(QStringLiteral("notes.txt"));
    for (int i = 0; i < files; ++i)
        box.touch(QStringLiteral("p%1.jpg").arg(i));
    FakeSeams seams;
    AppSession session(seams);
    frmMain& m = session.main();
    m.Dir->setPath(box.path());
    QCOMPARE(m.Label1->text(), QString::number(files));
    QCOMPARE(m.cmdShow->isEnabled(), files != 0);
    const QPalette pal = m.palette();
    QCOMPARE(background(m.Picture4), pal.color(files ? QPalette::Base : QPalette::Button));
    // The background erases whatever was drawn on the bar.
    QCOMPARE(m.Picture4->image().pixelColor(5, 5), background(m.Picture4));
}

void TstApp::folderChangeTakesThePageDown()
{
    Sandbox one, two;
    for (const Sandbox* b : {&one, &two})
        for (int i = 0; i < 3; ++i)
            b->touch(QStringLiteral("same%1.jpg").arg(i));
    FakeSeams seams;
    AppSession session(seams);
    frmMain& m = session.main();
    m.Dir->setPath(one.path());
    // Leave the window as a build run would.
    Module::intThumbCount = 9;
    m.ImageList1.Add(QImage(74, 74, QImage::Format_RGB32));
    for (auto* b : m.Command1) {
        b->setPicture(QImage(74, 74, QImage::Format_RGB32));
        b->setCaption(QStringLiteral("x"));
        b->show();
    }
    m.VScroll1->setEnabled(true);
    m.cmdCancel->setEnabled(true);
    m.Picture4->drawBox(0, 0, 50, m.Picture4->scaleHeight());

    m.Dir->setPath(two.path()); // the same files in another folder
    for (auto* b : m.Command1) {
        QVERIFY(b->isHidden());
        QVERIFY(b->picture().isNull());
        QVERIFY(b->caption().isEmpty());
    }
    QVERIFY(!m.VScroll1->isEnabled());
    QCOMPARE(m.ImageList1.Count(), 0);
    QCOMPARE(Module::intThumbCount, 9);
    QVERIFY(m.cmdCancel->isEnabled());
    QCOMPARE(m.Picture4->image().pixelColor(10, 5), background(m.Picture4));
}

void TstApp::driveThatCannotBeRead()
{
    TwoDrives drives;
    FakeSeams seams;
    drives.install(seams);
    AppSession session(seams);
    frmMain& m = session.main();
    seams.unreadableRoots.insert(drives.b.root);
    const QString dirBefore = m.Dir->path();
    m.Drive->setDrive(drives.b.value());
    QCOMPARE(seams.messages.size(), 1);
    const QStringList lines = seams.messages[0].text.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.value(0), QStringLiteral("エラー"));
    QVERIFY2(lines.value(1).contains(drives.b.value()), qPrintable(lines.value(1)));
    QCOMPARE(seams.messages[0].icon, platform::MsgIcon::Stop);
    QCOMPARE(m.Drive->drive(), drives.a.value());
    QCOMPARE(m.Dir->path(), dirBefore);
    QCOMPARE(m.File->listCount(), 2);
    QCOMPARE(m.Label1->text(), QStringLiteral("2"));
    QCOMPARE(Module::strLastDrive, drives.a.value());
}

void TstApp::secondFailureDuringTheNestedChangeStops()
{
    TwoDrives drives;
    FakeSeams seams;
    drives.install(seams);
    AppSession session(seams);
    frmMain& m = session.main();
    seams.unreadableRoots = {drives.a.root, drives.b.root};
    m.Drive->setDrive(drives.b.value());
    QCOMPARE(seams.messages.size(), 2);
    QCOMPARE(m.Drive->drive(), drives.a.value());
    QCOMPARE(Module::strLastDrive, drives.a.value());
}

void TstApp::selectingTheSelectedDriveChangesNothing()
{
    TwoDrives drives;
    FakeSeams seams;
    drives.install(seams);
    AppSession session(seams);
    frmMain& m = session.main();
    const int changes = m.folderChanges;
    m.Drive->setDrive(drives.a.value());
    m.Drive->setDrive(drives.a.root); // a bare root selects the same drive
    QCOMPARE(m.folderChanges, changes);
    QCOMPARE(m.Dir->path(), drives.box.file(QStringLiteral("A/photos")));
    QVERIFY(seams.messages.isEmpty());
}

void TstApp::eachDriveKeepsItsCurrentFolder()
{
    TwoDrives drives;
    FakeSeams seams;
    drives.install(seams);
    AppSession session(seams);
    frmMain& m = session.main();
    m.Drive->setDrive(drives.b.value());
    QCOMPARE(m.Dir->path(), drives.b.root); // a drive first shown starts on its root
    m.Dir->setPath(drives.box.file(QStringLiteral("B/scans")));
    QCOMPARE(m.File->listCount(), 1);
    m.Drive->setDrive(drives.a.value());
    QCOMPARE(m.Dir->path(), drives.box.file(QStringLiteral("A/photos")));
    QCOMPARE(m.Label1->text(), QStringLiteral("2"));
    m.Drive->setDrive(drives.b.value());
    QCOMPARE(m.Dir->path(), drives.box.file(QStringLiteral("B/scans")));
    QCOMPARE(Module::strLastDrive, drives.b.value());
    QVERIFY(seams.messages.isEmpty());
}

void TstApp::folderThatVanishedIsReported()
{
    TwoDrives drives;
    const QString gone = drives.box.mkdir(QStringLiteral("A/photos/gone"));
    FakeSeams seams;
    drives.install(seams);
    AppSession session(seams, true);
    frmMain& m = session.main();
    int row = -1;
    for (int r = 0; r < m.Dir->count(); ++r)
        if (m.Dir->entryPath(r) == gone)
            row = r;
    QVERIFY(row >= 0);
    QVERIFY(QDir(gone).removeRecursively());
    m.Dir->setCurrentRow(row);
    QTest::keyClick(m.Dir, Qt::Key_Return);
    QCOMPARE(seams.messages.size(), 1);
    QVERIFY(seams.messages[0].text.startsWith(QStringLiteral("エラー\r\n")));
    QCOMPARE(m.Dir->path(), drives.box.file(QStringLiteral("A/photos")));
    QCOMPARE(m.File->listCount(), 2);
    // The lists stay usable: the parent folder still opens.
    m.Dir->setPath(drives.a.root);
    QCOMPARE(m.File->listCount(), 0);
}

void TstApp::closingEndsCleanly()
{
    FakeSeams seams;
    AppSession session(seams, true);
    QVERIFY(session.main().isVisible());
    session.close();
    QVERIFY(!Module::frmMain.IsLoaded());
    QVERIFY(!Module::frmFullScreen.IsLoaded());
    QVERIFY(!Module::frmAbout.IsLoaded());
    QVERIFY(!Module::frmAddDelete.IsLoaded());
    QVERIFY(seams.messages.isEmpty());
}

void TstApp::fileListPickOpensTheViewer_data()
{
    QTest::addColumn<int>("selected"); // opened and closed again before the step; -1 none
    QTest::addColumn<int>("clickRow"); // the name clicked; -1: Down pressed in the list
    QTest::addColumn<int>("opened");
    QTest::newRow("one click on a name not selected") << -1 << 1 << 1;
    QTest::newRow("click on the name selected") << 1 << 1 << 1;
    QTest::newRow("click on another name") << 0 << 2 << 2;
    QTest::newRow("Down in the list") << 0 << -1 << 1;
}

void TstApp::fileListPickOpensTheViewer()
{
    QFETCH(int, selected);
    QFETCH(int, clickRow);
    QFETCH(int, opened);
    Sandbox box;
    for (int i = 0; i < 3; ++i)
        box.picture(QStringLiteral("p%1.bmp").arg(i), 20 + i, 10);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    m.Dir->setPath(box.path());
    frmFullScreen& viewer = Module::frmFullScreen();
    if (selected >= 0) {
        m.File->setListIndex(selected);
        QVERIFY(viewer.isVisible());
        QTest::keyClick(viewer.Picture1, Qt::Key_Escape);
        QVERIFY(!viewer.isVisible());
    }
    if (clickRow >= 0) {
        const QRect r = m.File->visualRect(m.File->model()->index(clickRow, 0));
        QTest::mouseClick(m.File->viewport(), Qt::LeftButton, {}, r.center());
    } else {
        QTest::keyClick(m.File, Qt::Key_Down);
    }
    QVERIFY(viewer.isVisible());
    QCOMPARE(m.File->listIndex(), opened);
    QCOMPARE(viewer.Picture1->pictureWidth(), 20 + opened);
    QTest::keyClick(viewer.Picture1, Qt::Key_Escape);
    QVERIFY(!viewer.isVisible());
    QVERIFY(seams.messages.isEmpty());
}

void TstApp::titlesAsTheWindowManagerReadsThem_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("title");
    QTest::newRow("main window") << "frmMain" << "Vantile";
    QTest::newRow("About box") << "frmAbout" << "Vantileのバージョン情報";
    QTest::newRow("favorites removal") << "frmAddDelete" << "フォルダのアドレスを削除";
}

void TstApp::titlesAsTheWindowManagerReadsThem()
{
    QFETCH(QString, window);
    QFETCH(QString, title);
    if (!OnX11())
        QSKIP("the title bar is the window manager's; read under X");
    FakeSeams seams;
    AppSession session(seams, true);
    QWidget* w = &session.main();
    if (window == QLatin1String("frmAbout"))
        w = &Module::frmAbout();
    else if (window == QLatin1String("frmAddDelete"))
        w = &Module::frmAddDelete();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCOMPARE(w->windowTitle(), title);
    QCOMPARE(WindowManagerTitle(*w), title);
    if (w != &session.main())
        w->hide();
}

VANTILE_TEST_MAIN(TstApp)
#include "tst_app.moc"
