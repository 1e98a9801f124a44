// Main window: start-up state, the lists' folder and drive changes, drives
// and folders that cannot be read, shut-down.
#include "fixture/AppSession.h"
#include "fixture/Fixture.h"

#include "about/frmAbout.h"
#include "app/Module.h"
#include "app/frmMain.h"
#include "favorites/frmAddDelete.h"
#include "forms/Application.h"
#include "system/Error.h"
#include "system/Paths.h"
#include "thumbs/Thumbnails.h"
#include "viewer/FullScreenPicture.h"
#include "viewer/frmFullScreen.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QIcon>
#include <QKeyEvent>
#include <QMenuBar>
#include <QProcess>
#include <QScrollBar>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantile;
using namespace vantile::test;
using system::DriveInfo;

namespace {

// Two drives made of sandbox folders; the process starts inside drive A.
struct TwoDrives {
    // The destructor's body runs before the members are destroyed, so the process has already left
    // A/photos when `box` goes.
    Sandbox box;
    DriveInfo a, b;
    // Read by the member initializer, so before the constructor's body moves the process into the
    // sandbox.
    QString oldCwd = QDir::currentPath();
    TwoDrives()
    {
        // The folder's path is the drive's root, and the second value is the volume's name. Tests
        // that compare `value()` with `root` rely on the two being held apart.
        a = DriveInfo{box.mkdir(QStringLiteral("A")), QStringLiteral("DiskA")};
        b = DriveInfo{box.mkdir(QStringLiteral("B")), QStringLiteral("DiskB")};
        // The picture counts tell the folders apart: A/photos has two, B/scans has one, and the
        // roots of A and B have none. A wrong folder in the lists therefore shows up as a wrong
        // count.
        box.mkdir(QStringLiteral("A/photos"));
        box.picture(QStringLiteral("A/photos/one.jpg"), 8, 8);
        box.picture(QStringLiteral("A/photos/two.bmp"), 8, 8);
        box.mkdir(QStringLiteral("B/scans"));
        box.picture(QStringLiteral("B/scans/s.gif"), 4, 4);
        // Start-up takes its first folder from the process's working directory, so a TwoDrives
        // must be made before the AppSession that is to open on A/photos.
        QDir::setCurrent(box.file(QStringLiteral("A/photos")));
    }
    ~TwoDrives() { QDir::setCurrent(oldCwd); }
    // Copies both drives into the seams, A at row 0 and B at row 1 of the drive list. A later
    // change to `a` or `b` does not reach the seams, so change them before calling this.
    void install(FakeSeams& seams) const { seams.driveList = {a, b}; }
};

QColor background(forms::PictureBox* box) { return box->backColor(); }

// A file whose name is these exact bytes, in a folder given as held; returns
// its path as held.
QString byteFile(const QString& folder, const QByteArray& name, const QByteArray& contents = QByteArray())
{
    // The name is appended as raw bytes and not through a QString, because names that are not
    // UTF-8 must reach the disk unchanged.
    const QByteArray full = system::PathBytes(folder) + '/' + name;
    const int fd = ::open(full.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A short write counts as a failure too, while empty contents pass because zero bytes written
    // equals size zero. qFatal ends the whole run, since no test means anything without its files.
    if (fd < 0 || ::write(fd, contents.constData(), size_t(contents.size())) != contents.size())
        qFatal("cannot write %s", full.constData());
    ::close(fd);
    // Goes back to the held form, so the result can be compared directly with the paths that the
    // lists return.
    return system::PathFromBytes(full);
}

// The folder counterpart of byteFile. It fails if the folder is already there, whereas byteFile
// overwrites an existing file.
QString byteFolder(const QString& folder, const QByteArray& name)
{
    const QByteArray full = system::PathBytes(folder) + '/' + name;
    if (::mkdir(full.constData(), 0755) != 0)
        qFatal("cannot make %s", full.constData());
    return system::PathFromBytes(full);
}

// Encodes in memory, so the picture can go through byteFile under a name given as bytes. `format`
// must be one that Qt can write.
QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Finds a row by the held path, not by the text shown, which may be elided or decoded. The result
// is -1 if the folder is not listed, and a row holds good just until the list is filled again.
int rowOf(const forms::DirListBox* dir, const QString& path)
{
    for (int r = 0; r < dir->count(); ++r)
        if (dir->entryPath(r) == path)
            return r;
    return -1;
}

// A double-click on the entry as the window system delivers it: press,
// release, press, double-click, release.
// The user steps the drive list to the drive `value` with the arrow keys,
// each step a change of drive, as on a closed drop-down list; stops where a
// switch failed and the list was put back.
void chooseDriveByKeys(frmMain& m, const QString& value)
{
    // A value not in the list gives -1. QVERIFY2 then leaves this helper alone, marking the test
    // as failed, and the caller goes on.
    const int target = m.Drive->findText(value);
    QVERIFY2(target >= 0, qPrintable(value));
    m.Drive->setFocus();
    // The index is read anew after each key, because a switch that fails moves it back. From A at
    // row 0 to B at row 1 this is one Down; if B cannot be read, the index is 0 again and the
    // check below ends the loop instead of trying forever.
    while (m.Drive->currentIndex() != target) {
        const int before = m.Drive->currentIndex();
        QTest::keyClick(m.Drive, before < target ? Qt::Key_Down : Qt::Key_Up);
        if (m.Drive->currentIndex() == before)
            return; // a failed switch put the list back
    }
}

// Sends the whole series of events by hand: a full click, then press, double-click and release at
// the same point. The row must exist, since a row of -1 has no item.
void doubleClickRow(forms::DirListBox* dir, int row)
{
    // Scroll before measuring: the rectangle below is in viewport coordinates, and a row out of
    // view would give a point outside the viewport.
    dir->scrollToItem(dir->item(row));
    const QPoint at = dir->visualItemRect(dir->item(row)).center();
    // Item views take their mouse events on the viewport, and the point is in its coordinates, so
    // the events go there and not to the list itself.
    QWidget* v = dir->viewport();
    QTest::mouseClick(v, Qt::LeftButton, {}, at);
    QTest::mousePress(v, Qt::LeftButton, {}, at);
    QTest::mouseDClick(v, Qt::LeftButton, {}, at);
    QTest::mouseRelease(v, Qt::LeftButton, {}, at);
}

// Moves the file list's selection to `row` with the arrow keys, as a user
// does; each move opens the picture it lands on.
void arrowTo(forms::FileListBox* list, int row)
{
    list->setFocus();
    // The row is -1 while nothing is current. One Down then makes some row current, and the row is
    // read back instead of assumed.
    int at = list->selectionModel()->currentIndex().row();
    if (at < 0) {
        QTest::keyClick(list, Qt::Key_Down);
        at = list->selectionModel()->currentIndex().row();
    }
    // At most one of the two loops does anything. Going from row 2 to row 0 presses Up twice and
    // so also opens the picture at row 1 on the way.
    for (; at < row; ++at)
        QTest::keyClick(list, Qt::Key_Down);
    for (; at > row; --at)
        QTest::keyClick(list, Qt::Key_Up);
}

// Names in CP932 (Shift_JIS) and Latin-1, as old cameras and archives write them.
const QByteArray SjisFolder("\x8e\xca\x90\x5e");                // 写真
// A hex escape in C++ runs on for as long as hex digits follow. The dot ends the last one here; a
// name that went on with a letter from a to f would need the literal split.
const QByteArray SjisPicture("\x96\x6b\x8a\x43\x93\xb9.bmp"); // 北海道.bmp
// The byte \xe9 before a dot is valid neither as UTF-8 nor as CP932, where it would need a second
// byte of 0x40 or above. The tests therefore expect U+FFFD in its place.
const QByteArray LatinPicture("caf\xe9.jpg");                    // café.jpg

// A folder holding a folder with a CP932 name, which holds a CP932-named
// BMP, a Latin-1-named JPEG and a UTF-8-named GIF.
struct LegacyNames {
    Sandbox box;
    // Paths as held, which stand for the exact bytes on disk; they are not the text the lists
    // show.
    QString folder, sjis, latin, utf8;
    LegacyNames()
    {
        // The folder comes first, because the three files are written into it.
        folder = byteFolder(box.path(), SjisFolder);
        // Each picture has its own size and colour: 6x4 red, 8x8 green and 5x5 blue. The viewer
        // tests tell the files apart by size, the thumbnail test by colour.
        sjis = byteFile(folder, SjisPicture, encoded(PatternImage(6, 4, Qt::red), "bmp"));
        latin = byteFile(folder, LatinPicture, encoded(PatternImage(8, 8, Qt::green), "jpg"));
        // Qt reads GIF but does not write it, so this one comes from the fixture's own encoder and
        // not from encoded().
        utf8 = byteFile(folder, QStringLiteral("普通.gif").toUtf8(), EncodeGif(PatternImage(5, 5, Qt::blue)));
    }
};

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data supplies the
// rows for the slot of the same name. Where a test has both, FakeSeams is declared before
// AppSession, so the session is destroyed while its seams still exist.
class TstApp : public QObject {
    Q_OBJECT
private slots:
    void startupState();
    void layout_data();
    void layout();
    void windowIconAtEverySize_data();
    void windowIconAtEverySize();
    void patternListsPictureFilesOnly();
    void folderChange_data();
    void folderChange();
    void folderChangeTakesThePageDown();
    void driveThatCannotBeRead();
    void secondFailureDuringTheNestedChangeStops();
    void selectingTheSelectedDriveChangesNothing();
    void eachDriveKeepsItsCurrentFolder();
    void folderThatVanishedIsReported_data();
    void folderThatVanishedIsReported();
    void driveUnmountedSinceTheListWasRead_data();
    void driveUnmountedSinceTheListWasRead();
    void startupInAFolderThatIsGone();
    void startupAsAUserWhoCannotListTheFolder();
    void errorEscapingAnEventIsShown();
    void deepFolderKeepsCurrentAndSubfoldersInView();
    void longFileNameElided();
    void legacyNamesAreListedEnteredAndOpened();
    void legacyNamesAsThumbnails();
    void legacyNamesAsFavorites();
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
    // Entry 0 of the array is the hidden template; the favorites themselves start at index 1.
    QVERIFY(!(*m.mnuBookMark_Fold)[0]->isVisible());
    QCOMPARE(Module::intLastButton, 5);
    // The last drive is kept as the list's value, the same text that `drive()` returns, and not as
    // the bare root.
    QCOMPARE(Module::strLastDrive, drives.a.value());
    QCOMPARE(m.windowTitle(), QStringLiteral("Vantile"));
    // Start-up runs the folder change once: list, count and button agree.
    QCOMPARE(m.Dir->path(), drives.box.file(QStringLiteral("A/photos")));
    QCOMPARE(m.File->listCount(), 2);
    QCOMPARE(m.Label1->text(), QStringLiteral("2"));
    QVERIFY(m.cmdShow->isEnabled());
    // IsLoaded is asked first, so that && stops before the arrow is used on a form that is not
    // loaded. Both forms are expected to be loaded but hidden right after start-up.
    QVERIFY(Module::frmAbout.IsLoaded() && !Module::frmAbout->isVisible());
    QVERIFY(Module::frmFullScreen.IsLoaded() && !Module::frmFullScreen->isVisible());
    QVERIFY(seams.messages.isEmpty());
}

// Launchers and docks ask for 16 to 256 px: each is drawn at that size, not
// scaled from another one (a QIcon made of one file gives no larger pixmap).
void TstApp::windowIconAtEverySize_data()
{
    QTest::addColumn<int>("size");
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        QTest::addRow("%d px", size) << size;
}

void TstApp::windowIconAtEverySize()
{
    QFETCH(int, size);
    FakeSeams seams;
    AppSession session(seams);
    // The window and the application each carry an icon, and both have to hold every size.
    for (const QIcon& icon : {session.main().windowIcon(), QApplication::windowIcon()}) {
        // Asked before any pixmap is drawn: this looks at the images the icon holds, so a scaled
        // one cannot pass for a real one.
        QVERIFY2(icon.availableSizes().contains(QSize(size, size)), "no image of that size in the icon");
        QCOMPARE(icon.actualSize(QSize(size, size)), QSize(size, size));
        // The ratio 1.0 is given so that on a high-density screen too the image has `size` pixels
        // a side, not a multiple of it.
        const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        // The picture itself: opaque at the centre, transparent in the corner
        // outside its rounded frame.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
    }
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
    // The buttons stand in two columns and three rows, 96 pixels apart across and 88 down. Button
    // k is in column k % 2 and row k / 2: button 3 is at 144 + 96 = 240 and 88, button 5 at 240
    // and 2 * 88 = 176. Being 97x89, neighbours overlap by one pixel.
    QTest::newRow("Command1(0)") << "Command1(0)" << QRect(144, 0, 97, 89) << "" << "";
    QTest::newRow("Command1(3)") << "Command1(3)" << QRect(240, 88, 97, 89) << "" << "";
    QTest::newRow("Command1(5)") << "Command1(5)" << QRect(240, 176, 97, 89) << "" << "";
    QTest::newRow("Picture3") << "Picture3" << QRect(144, 0, 74, 74) << "" << "";
    QTest::newRow("VScroll1") << "VScroll1" << QRect(344, 0, 17, 265) << "" << "";
    QTest::newRow("Picture4") << "Picture4" << QRect(8, 272, 169, 17) << "" << "プロセスバー";
    // The ampersand marks the access key and is part of the caption compared.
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
    // The search goes by object name through all levels of children, so the index in parentheses
    // is simply part of the name.
    auto* w = m.findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    // A widget's own position counts from its parent, so it is mapped to the inner area first. A
    // button at 0,0 within Picture1 comes out as 144,0, which is what the table holds.
    const QPoint topLeft = w->mapTo(m.client(), QPoint(0, 0));
    QCOMPARE(QRect(topLeft, w->size()), geometry);
    // An empty caption in the table means that it is not checked. An empty tool tip does get
    // compared and means that there must be none.
    if (!caption.isEmpty())
        QCOMPARE(w->property("text").toString(), caption);
    QCOMPARE(w->toolTip(), toolTip);
}

void TstApp::patternListsPictureFilesOnly()
{
    // The files are empty, so being listed can depend on the name alone and not on the contents.
    Sandbox box;
    for (const char* n : {"A.JPG", "b.Gif", "c.jpeg", "d.png", "e.jpe", "f.tif", "g.ICO", "h.cur", "i.WebP", "j.TIFF",
                          "k.avif", "l.HEIC", "m.heif", "n.jxl", "o.jif", "p.avifs", "q.hif", "bmp", ".hidden.jpg",
                          "x.bmp.txt", "y.png.part"})
        box.touch(QString::fromLatin1(n));
    box.mkdir(QStringLiteral("folder.jpg"));
    FakeSeams seams;
    AppSession session(seams);
    frmMain& m = session.main();
    // Just the folder list is set; the file list has to follow by itself, which the last check
    // confirms.
    m.Dir->setPath(box.path());
    QStringList listed;
    for (int i = 0; i < m.File->listCount(); ++i)
        listed << m.File->list(i);
    // Of the 21 files 13 are listed, and case plays no part. Left out are e.jpe, o.jif, p.avifs
    // and q.hif, the bare name "bmp", the hidden file and the two names that end in another
    // extension, as is the folder named like a picture.
    QCOMPARE(listed, QStringList({"A.JPG", "b.Gif", "c.jpeg", "d.png", "f.tif", "g.ICO", "h.cur", "i.WebP", "j.TIFF",
                                  "k.avif", "l.HEIC", "m.heif", "n.jxl"}));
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
    // Keeps the folder from being empty in the row with no pictures, and must not be counted in
    // either row.
    box.touch(QStringLiteral("notes.txt"));
    for (int i = 0; i < files; ++i)
        box.touch(QStringLiteral("p%1.jpg").arg(i));
    FakeSeams seams;
    AppSession session(seams);
    frmMain& m = session.main();
    m.Dir->setPath(box.path());
    QCOMPARE(m.Label1->text(), QString::number(files));
    // With nothing to show, the button is off and the bar takes the colour of a button face; with
    // pictures, the bar has the base colour of an input field.
    QCOMPARE(m.cmdShow->isEnabled(), files != 0);
    const QPalette pal = m.palette();
    QCOMPARE(background(m.Picture4), pal.color(files ? QPalette::Base : QPalette::Button));
    // The background erases whatever was drawn on the bar.
    QCOMPARE(m.Picture4->image().pixelColor(5, 5), background(m.Picture4));
}

void TstApp::folderChangeTakesThePageDown()
{
    Sandbox one, two;
    // Both folders hold the same three names, so the file list looks alike before and after. The
    // page has to be cleared because the folder changed, not because the names did.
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
    // The images' pixels are left unset, since the checks below ask just whether a picture is
    // null.
    for (auto* b : m.Command1) {
        b->setPicture(QImage(74, 74, QImage::Format_RGB32));
        b->setCaption(QStringLiteral("x"));
        b->show();
    }
    m.VScroll1->setEnabled(true);
    m.cmdCancel->setEnabled(true);
    // Fills the bar from 0 to 50 across. The last check reads the pixel at 10,5, inside that box,
    // so it would find the fill if the bar had not been erased.
    m.Picture4->drawBox(0, 0, 50, m.Picture4->scaleHeight());

    m.Dir->setPath(two.path()); // the same files in another folder
    for (auto* b : m.Command1) {
        QVERIFY(b->isHidden());
        QVERIFY(b->picture().isNull());
        QVERIFY(b->caption().isEmpty());
    }
    QVERIFY(!m.VScroll1->isEnabled());
    QCOMPARE(m.ImageList1.Count(), 0);
    // A change of folder leaves the count of thumbnails and the Cancel button as they were: still
    // 9 and still enabled.
    QCOMPARE(Module::intThumbCount, 9);
    QVERIFY(m.cmdCancel->isEnabled());
    QCOMPARE(m.Picture4->image().pixelColor(10, 5), background(m.Picture4));
}

void TstApp::driveThatCannotBeRead()
{
    TwoDrives drives;
    FakeSeams seams;
    drives.install(seams);
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    // Set after start-up, so that the session opens normally on A and the failure comes with the
    // switch to B.
    seams.unreadableRoots.insert(drives.b.root);
    const QString dirBefore = m.Dir->path();
    chooseDriveByKeys(m, drives.b.value());
    // Putting the list back on A is a drive change of its own. A can be read, so that second
    // change adds no message and the count stays at one.
    QCOMPARE(seams.messages.size(), 1);
    // The message has "エラー" as its first line and the cause after a CR LF. value() gives an empty
    // string for a line that is missing, so a shorter text fails the comparison instead of
    // stopping the program.
    const QStringList lines = seams.messages[0].text.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.value(0), QStringLiteral("エラー"));
    QVERIFY2(lines.value(1).contains(drives.b.value()), qPrintable(lines.value(1)));
    QCOMPARE(seams.messages[0].icon, forms::MsgIcon::Stop);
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
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    // Now the way back fails as well. The switch to B gives the first message, the return to A the
    // second, and there it has to end: two messages, with A selected.
    seams.unreadableRoots = {drives.a.root, drives.b.root};
    chooseDriveByKeys(m, drives.b.value());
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
    // The window counts its folder changes. Comparing the count shows that no change ran at all,
    // which an unchanged path alone would not prove.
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
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    chooseDriveByKeys(m, drives.b.value());
    QCOMPARE(m.Dir->path(), drives.b.root); // a drive first shown starts on its root
    // Moves B off its root, so that the second visit can tell a remembered folder from a fresh
    // start on the root.
    m.Dir->setPath(drives.box.file(QStringLiteral("B/scans")));
    QCOMPARE(m.File->listCount(), 1);
    // A comes back on A/photos, the folder from start-up, although no call here ever set it. The
    // folder a drive is left on is what counts, however it was reached.
    chooseDriveByKeys(m, drives.a.value());
    QCOMPARE(m.Dir->path(), drives.box.file(QStringLiteral("A/photos")));
    QCOMPARE(m.Label1->text(), QStringLiteral("2"));
    chooseDriveByKeys(m, drives.b.value());
    QCOMPARE(m.Dir->path(), drives.box.file(QStringLiteral("B/scans")));
    QCOMPARE(Module::strLastDrive, drives.b.value());
    QVERIFY(seams.messages.isEmpty());
}

void TstApp::folderThatVanishedIsReported_data()
{
    QTest::addColumn<bool>("byDoubleClick"); // else arrow keys and Enter
    QTest::newRow("double-click") << true;
    QTest::newRow("arrow keys and Enter") << false;
}

void TstApp::folderThatVanishedIsReported()
{
    QFETCH(bool, byDoubleClick);
    TwoDrives drives;
    // Made before the session starts, so that the folder list contains it.
    const QString gone = drives.box.mkdir(QStringLiteral("A/photos/gone"));
    FakeSeams seams;
    drives.install(seams);
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    // Both rows are taken before the folder is removed. The list is not told of the removal, so it
    // still shows the entry and the user can still pick it.
    const int row = rowOf(m.Dir, gone);
    const int here = m.Dir->currentFolderRow();
    QVERIFY(row >= 0 && here >= 0 && row != here);
    QVERIFY(QDir(gone).removeRecursively());
    if (byDoubleClick) {
        doubleClickRow(m.Dir, row);
    } else {
        m.Dir->setFocus();
        // Walks down from the current row, which is expected to lie above the entry. Should it lie
        // below, no key is pressed and the comparison after the loop fails.
        for (int r = m.Dir->currentRow(); r < row; ++r)
            QTest::keyClick(m.Dir, Qt::Key_Down);
        QCOMPARE(m.Dir->currentRow(), row);
        QTest::keyClick(m.Dir, Qt::Key_Return);
    }
    // One failed open gives one message, and the lists stay on A/photos with its two pictures.
    QCOMPARE(seams.messages.size(), 1);
    QVERIFY(seams.messages[0].text.startsWith(QStringLiteral("エラー\r\n")));
    QCOMPARE(m.Dir->path(), drives.box.file(QStringLiteral("A/photos")));
    QCOMPARE(m.File->listCount(), 2);
    // The highlight is back on the folder the lists show.
    QCOMPARE(m.Dir->currentRow(), m.Dir->currentFolderRow());
    QVERIFY(m.Dir->item(m.Dir->currentRow())->isSelected());
    // The lists stay usable: the parent folder still opens.
    doubleClickRow(m.Dir, rowOf(m.Dir, drives.a.root));
    QCOMPARE(m.Dir->path(), drives.a.root);
    QCOMPARE(m.File->listCount(), 0);
}

void TstApp::driveUnmountedSinceTheListWasRead_data()
{
    QTest::addColumn<QString>("name");   // the volume's name, if any
    QTest::addColumn<bool>("byMouse"); // else by keys
    QTest::newRow("volume without a name, by keys") << "" << false;
    QTest::newRow("volume without a name, by mouse") << "" << true;
    QTest::newRow("named volume, by keys") << "DiskB" << false;
}

void TstApp::driveUnmountedSinceTheListWasRead()
{
    QFETCH(QString, name);
    QFETCH(bool, byMouse);
    TwoDrives drives;
    // Changed before install(), which copies the drives.
    drives.b.name = name;
    FakeSeams seams;
    drives.install(seams);
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    const QString dirBefore = m.Dir->path();

    // The user opens the drive list (which reads the volumes) ...
    if (byMouse)
        QTest::mouseClick(m.Drive, Qt::LeftButton);
    else
        QTest::keyClick(m.Drive, Qt::Key_Down, Qt::AltModifier);
    // The popup is the combo box's item view. Its keys and clicks go to it directly, since it is a
    // window of its own while open.
    QAbstractItemView* popup = m.Drive->view();
    VERIFY_WAIT(popup->isVisible());
    QCOMPARE(m.Drive->count(), 2);
    // ... the volume of B goes away, its mount point stays as an empty folder ...
    seams.driveList = {drives.a};
    // ... and the user picks B.
    if (byMouse && OnWayland())
        QSKIP("under Wayland a pointer move synthesized on the drive list's popup does not make its entry current "
              "(the popup's place on the screen is the compositor's)");
    if (byMouse) {
        QTest::qWait(QApplication::doubleClickInterval()); // a release this soon would only end the opening click
        // Row 1 is B, because install() puts A first.
        const QRect r = popup->visualRect(popup->model()->index(1, 0));
        QTest::mouseMove(popup->viewport(), r.center()); // the entry under the pointer becomes current
        VERIFY_WAIT(popup->currentIndex().row() == 1);
        QTest::mouseClick(popup->viewport(), Qt::LeftButton, {}, r.center());
    } else {
        // The popup opens with A, the selected drive, as its current entry, so one Down reaches B
        // and Return picks it.
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
    }
    VERIFY_WAIT(!seams.messages.isEmpty());
    // B's folder still exists and is not among the unreadable roots. The error can therefore come
    // just from the volume missing in the list of drives, not from reading the folder.
    QCOMPARE(seams.messages.size(), 1);
    const QStringList lines = seams.messages[0].text.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.value(0), QStringLiteral("エラー"));
    QVERIFY2(lines.value(1).contains(drives.b.value()), qPrintable(lines.value(1)));
    QCOMPARE(m.Drive->drive(), drives.a.value());
    QCOMPARE(m.Dir->path(), dirBefore);
    QCOMPARE(m.File->listCount(), 2);
    QCOMPARE(Module::strLastDrive, drives.a.value());
}

void TstApp::startupInAFolderThatIsGone()
{
    Sandbox box;
    box.mkdir(QStringLiteral("kept/sub"));
    box.picture(QStringLiteral("kept/sub/p.bmp"), 4, 4);
    box.picture(QStringLiteral("kept/k.bmp"), 4, 4);
    // Two levels deep, and the removal below takes away both, so start-up has to climb more than
    // one step to reach "kept".
    const QString gone = box.mkdir(QStringLiteral("kept/gone/deeper"));
    const QString oldCwd = QDir::currentPath();
    // The order matters: the process enters the folder first and the folder is removed from under
    // it, which Linux allows. The working directory then names a place that no longer exists.
    QVERIFY(QDir::setCurrent(gone));
    QVERIFY(QDir(box.file(QStringLiteral("kept/gone"))).removeRecursively());
    FakeSeams seams;
    {
        AppSession session(seams, true);
        frmMain& m = session.main();
        VERIFY_EXPOSED(&m);
        // The nearest parent that still exists, with its files.
        QCOMPARE(m.Dir->path(), box.file(QStringLiteral("kept")));
        // The one picture is k.bmp; p.bmp lies in the subfolder and does not count here.
        QCOMPARE(m.File->listCount(), 1);
        QCOMPARE(m.Label1->text(), QStringLiteral("1"));
        QVERIFY(seams.messages.isEmpty());
        // The lists are usable.
        doubleClickRow(m.Dir, rowOf(m.Dir, box.file(QStringLiteral("kept/sub"))));
        QCOMPARE(m.Dir->path(), box.file(QStringLiteral("kept/sub")));
        QCOMPARE(m.File->listCount(), 1);
    }
    QDir::setCurrent(oldCwd);
}

namespace {
// Run in a child process as another user (see main): starts the program in
// the current folder, opens a subfolder by double-click and prints what the
// lists show.
int startupChild()
{
    FakeSeams seams;
    // Comes through the environment, because the child shares no objects with the test that starts
    // it.
    seams.appFolderPath = qEnvironmentVariable("VANTILE_CHILD_APP_FOLDER");
    AppSession session(seams, true);
    frmMain& m = session.main();
    // WaitExposed hands back a text, empty on success, which suits this process: no test function
    // is running here for a VERIFY macro to report to. The text goes to the error output and the
    // exit code 2 makes the parent print it.
    if (const QString problem = WaitExposed(&m); !problem.isEmpty()) {
        QTextStream(stderr) << problem << '\n';
        return 2;
    }
    QTextStream out(stdout);
    // Each line printed has the folder shown and the number of messages so far; the "start" and
    // "open" lines also have the number of files. The parent compares the whole output as one
    // string, so a change of format here needs the same change there.
    out << "start " << m.Dir->path() << ' ' << m.File->listCount() << ' ' << seams.messages.size() << '\n';
    // A folder this user cannot list fails to open; the highlight comes back.
    const int locked = rowOf(m.Dir, qEnvironmentVariable("VANTILE_CHILD_LOCKED"));
    // If the folder is not listed, nothing is clicked and no message comes, so the parent's
    // comparison fails on the count.
    if (locked >= 0)
        doubleClickRow(m.Dir, locked);
    const bool highlighted = m.Dir->currentRow() == m.Dir->currentFolderRow() &&
                             m.Dir->item(m.Dir->currentRow())->isSelected();
    out << "locked " << m.Dir->path() << ' ' << seams.messages.size() << ' '
        << (seams.messages.isEmpty() ? QString() : seams.messages.last().text.section(QStringLiteral("\r\n"), 0, 0)) << ' '
        << (highlighted ? "highlighted" : "elsewhere") << '\n';
    const int row = rowOf(m.Dir, qEnvironmentVariable("VANTILE_CHILD_OPEN"));
    if (row >= 0)
        doubleClickRow(m.Dir, row);
    out << "open " << m.Dir->path() << ' ' << m.File->listCount() << ' ' << seams.messages.size() << '\n';
    // Zero means that the steps were run, not that they went well; the parent judges that by the
    // output.
    return 0;
}
} // namespace

void TstApp::startupAsAUserWhoCannotListTheFolder()
{
    // Root lists every folder; the program starts as an ordinary user.
    Sandbox box;
    // Group and others get the right to list and enter, so that the other user can read the
    // sandbox. This is the folder the program is expected to fall back to.
    QVERIFY(QFile::setPermissions(box.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                                  QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    const QString locked = box.mkdir(QStringLiteral("locked"));
    const QString open = box.mkdir(QStringLiteral("open"));
    box.picture(QStringLiteral("open/a.bmp"), 4, 4);
    // One picture here and one in "open": that is the file count of 1 in both the "start" and the
    // "open" line of the expected output.
    box.picture(QStringLiteral("top.bmp"), 4, 4);
    // Mode 0311 takes the right to list from the owner too, so the test holds when it is run by an
    // ordinary user and no switch of user takes place.
    QVERIFY(::chmod(system::PathBytes(locked).constData(), 0311) == 0); // search, no listing
    const QString appFolder = box.mkdir(QStringLiteral("app"));
    // The mode is set by chmod because the child may run as another user, who uses this folder as
    // both the application's folder and HOME.
    QVERIFY(::chmod(system::PathBytes(appFolder).constData(), 0777) == 0);

    QProcess child;
    // The test program starts itself again; main() sees the variable set below and runs
    // startupChild() instead of the tests.
    QStringList command{QCoreApplication::applicationFilePath()};
    if (::geteuid() == 0) {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv (util-linux) is needed to start the program as an ordinary user");
        // Puts setpriv in front of the command. The "--" ends its options, so that the program's
        // path and whatever follows are taken as the command to run.
        command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                              QStringLiteral("--clear-groups"), QStringLiteral("--")} +
                  command;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // main() asks just whether this variable is set, so its value does not matter.
    env.insert(QStringLiteral("VANTILE_STARTUP_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("VANTILE_CHILD_OPEN"), open);
    env.insert(QStringLiteral("VANTILE_CHILD_LOCKED"), locked);
    env.insert(QStringLiteral("VANTILE_CHILD_APP_FOLDER"), appFolder);
    // The offscreen platform lets the child show its window without a display server, which
    // another user might not be allowed to reach.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), appFolder);
    child.setProcessEnvironment(::geteuid() == 0 ? test::ForAnotherUser(env, appFolder) : env);
    // Entering a folder needs the search right alone, which 0311 grants, so the child can start
    // here although it cannot list the place.
    child.setWorkingDirectory(locked);
    child.start(command.first(), command.mid(1));
    QVERIFY(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    // On failure both outputs are shown, since the child's own complaint about its window goes to
    // the error output.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(out + QString::fromLocal8Bit(child.readAllStandardError())));
    // Started on the nearest parent it can list, without a message; the
    // folder it cannot list gives the message and leaves the lists usable.
    QCOMPARE(out, QStringLiteral("start %1 1 0\nlocked %1 1 エラー highlighted\nopen %2 1 1\n").arg(box.path(), open));
}

namespace {
// An object that fails inside its own event handler, outside any handler
// boundary of its own.
class FailingObject : public QObject {
public:
    int events = 0;

protected:
    // Other events go on to QObject, which needs them for its own work. Just the User event fails,
    // so the test decides when the exception is thrown.
    bool event(QEvent* e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        // Counted before the throw, because nothing after it runs; the test waits on this count.
        ++events;
        // The exception leaves through Qt's event delivery, which does not catch it. It has to be
        // caught by the application object that main() creates.
        throw system::Error(QStringLiteral("ボタンが壊れています。"));
    }
};
} // namespace

void TstApp::errorEscapingAnEventIsShown()
{
    FakeSeams seams;
    // There is no AppSession here, so the seams that collect the messages are installed directly.
    forms::InstallSeams(&seams);
    FailingObject failing;
    // Posted, not sent, so that the handler runs from the event loop. The queue owns both events
    // and deletes them.
    QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
    VERIFY_WAIT(failing.events == 2);
    // Done before the comparisons, because a failing QCOMPARE returns at once and `seams` is a
    // local object that must not stay installed.
    forms::RestoreDefaultSeams();
    // Each is reported, and the event loop goes on to the next.
    QCOMPARE(seams.messages.size(), 2);
    QCOMPARE(seams.messages[0].text, QStringLiteral("エラー\r\nボタンが壊れています。"));
    QCOMPARE(seams.messages[0].icon, forms::MsgIcon::Stop);
}

void TstApp::longFileNameElided()
{
    Sandbox box;
    const QString longName = QStringLiteral("北海道旅行の写真-a-file-name-far-too-long-for-the-list-%1.jpg")
                                 .arg(QString(30, QLatin1Char('x')));
    // Sorts after a.bmp, so the long name is at row 1 and the short one at row 0 serves as the
    // case that is not cut.
    box.picture(QStringLiteral("f/") + longName, 4, 4);
    box.picture(QStringLiteral("f/a.bmp"), 4, 4);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    m.Dir->setPath(box.file(QStringLiteral("f")));
    QCOMPARE(m.File->listCount(), 2);
    QCOMPARE(m.File->list(1), longName);
    // Lets the pending layout and scroll bar updates run, so that the widths measured below are
    // final.
    QCoreApplication::processEvents();
    const QRect view = m.File->viewport()->rect();
    const QString shown = m.File->shownText(1);
    // Without its three dots the shown text must be the beginning of the real name, so a name cut
    // in the middle would fail.
    QVERIFY2(shown.endsWith(QStringLiteral("...")) && longName.startsWith(shown.chopped(3)), qPrintable(shown));
    QVERIFY(m.File->fontMetrics().horizontalAdvance(shown) < view.width());
    QCOMPARE(m.File->shownText(0), QStringLiteral("a.bmp"));
    QVERIFY(!m.File->horizontalScrollBar()->isVisible());
    QCOMPARE(m.File->model()->index(1, 0).data(Qt::ToolTipRole).toString(), longName);
    // No text is drawn up to the right edge (a cut name would be).
    const QImage pixels = m.File->viewport()->grab().toImage();
    const QRect r = m.File->visualRect(m.File->model()->index(1, 0));
    QVERIFY(r.right() < view.width());
    const QColor base = m.File->palette().color(QPalette::Base);
    // Checks the last three pixel columns of the row, less two pixels at top and bottom. A
    // lightness difference below 24 passes as background; the strokes of a letter would exceed it.
    for (int x = r.right() - 2; x <= r.right(); ++x)
        for (int y = r.top() + 2; y <= r.bottom() - 2; ++y)
            QVERIFY2(qAbs(pixels.pixelColor(x, y).lightness() - base.lightness()) < 24,
                     qPrintable(QStringLiteral("text at %1,%2").arg(x).arg(y)));
}

void TstApp::deepFolderKeepsCurrentAndSubfoldersInView()
{
    Sandbox box;
    QString deep = box.path();
    // mkdir takes a path relative to the sandbox, so the path so far is made relative before each
    // new level is added. The loop ends twelve folders down, at level11.
    for (int i = 0; i < 12; ++i)
        deep = box.mkdir(QDir(box.path()).relativeFilePath(deep) + QStringLiteral("/level%1").arg(i));
    const QString longName = QStringLiteral("a-folder-name-far-too-long-for-the-list-%1").arg(QString(40, QLatin1Char('x')));
    const QString target = box.mkdir(QDir(box.path()).relativeFilePath(deep) + QLatin1Char('/') + longName);
    box.mkdir(QDir(box.path()).relativeFilePath(target) + QStringLiteral("/only-child"));
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    m.Dir->setPath(deep);
    doubleClickRow(m.Dir, rowOf(m.Dir, target));
    QCOMPARE(m.Dir->path(), target);
    QCoreApplication::processEvents();

    const QRect view = m.Dir->viewport()->rect();
    // The row of the open folder. Its subfolders come directly after it, which is why the child is
    // expected at `here` + 1.
    const int here = m.Dir->currentFolderRow();
    const int child = rowOf(m.Dir, system::JoinPath(target, QStringLiteral("only-child")));
    QCOMPARE(child, here + 1);
    QCOMPARE(m.Dir->currentRow(), here);
    QVERIFY(m.Dir->item(here)->isSelected());
    for (int row : {here, child}) {
        const QRect r = m.Dir->visualItemRect(m.Dir->item(row));
        // The whole rectangle has to lie inside the viewport, so a row that is partly scrolled out
        // fails as well.
        QVERIFY2(view.contains(r), qPrintable(QStringLiteral("row %1 at %2,%3 %4x%5 outside %6x%7")
                                                  .arg(row).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                                                  .arg(view.width()).arg(view.height())));
    }
    QVERIFY(!m.Dir->horizontalScrollBar()->isVisible());
    // The long name ends in "..." within the list; the whole name is its tip.
    const QString shown = m.Dir->shownText(here);
    QVERIFY2(shown.endsWith(QStringLiteral("...")) && longName.startsWith(shown.chopped(3)), qPrintable(shown));
    QVERIFY(m.Dir->fontMetrics().horizontalAdvance(shown) < view.width());
    QCOMPARE(m.Dir->item(here)->toolTip(), target);
    // However deep, a short name keeps room enough to be read whole.
    QCOMPARE(m.Dir->shownText(child), QStringLiteral("only-child"));
    // No text is drawn up to the right edge (a cut name would be).
    const QImage pixels = m.Dir->viewport()->grab().toImage();
    const QRect r = m.Dir->visualItemRect(m.Dir->item(here));
    // (Inside the highlight's outline, whose fill may shade a little.)
    const QColor base = pixels.pixelColor(r.right() - 2, r.top() + 2);
    // This row is selected, so the colour to compare with is taken from the grabbed picture and
    // not from the palette's base colour, as longFileNameElided can do. The last pixel columns are
    // left out for the highlight's outline.
    for (int x = r.right() - 5; x <= r.right() - 2; ++x)
        for (int y = r.top() + 2; y <= r.bottom() - 2; ++y)
            QVERIFY2(qAbs(pixels.pixelColor(x, y).lightness() - base.lightness()) < 24,
                     qPrintable(QStringLiteral("text at %1,%2").arg(x).arg(y)));
}

void TstApp::legacyNamesAreListedEnteredAndOpened()
{
    LegacyNames names;
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    m.Dir->setPath(names.box.path());
    const int row = rowOf(m.Dir, names.folder);
    QVERIFY(row >= 0);
    QCOMPARE(m.Dir->item(row)->text(), QStringLiteral("写真"));

    doubleClickRow(m.Dir, row);
    // Compared as bytes, so that a path that merely looks the same when decoded does not pass.
    QCOMPARE(system::PathBytes(m.Dir->path()), system::PathBytes(names.box.path()) + '/' + SjisFolder);
    QCOMPARE(m.File->path(), names.folder);
    QCOMPARE(m.Label1->text(), QStringLiteral("3"));
    QStringList shown;
    // data() gives the text shown, while list() gives the held name. The first may contain U+FFFD,
    // and just the second can be joined to a path that opens the file, as the check on row 1 does.
    for (int i = 0; i < m.File->listCount(); ++i)
        shown << m.File->model()->index(i, 0).data().toString();
    QCOMPARE(shown, QStringList({QStringLiteral("caf\uFFFD.jpg"), QStringLiteral("北海道.bmp"), QStringLiteral("普通.gif")}));
    QCOMPARE(system::JoinPath(m.File->path(), m.File->list(1)), names.sjis);

    // Each opens in the viewer by its bytes.
    frmFullScreen& viewer = Module::frmFullScreen();
    // Indexed by row in sorted order: the Latin-1 JPEG is 8x8, the CP932 BMP 6x4 and the UTF-8 GIF
    // 5x5.
    const QList<QSize> sizes{{8, 8}, {6, 4}, {5, 5}};
    // This order makes arrowTo go down for rows 1 and 2 and then up for row 0.
    for (int i : {1, 2, 0}) {
        arrowTo(m.File, i);
        QCOMPARE(m.File->listIndex(), i);
        QVERIFY2(viewer.isVisible(), qPrintable(seams.messages.isEmpty() ? QString() : seams.messages.last().text));
        QCOMPARE(QSize(viewer.Picture1->pictureWidth(), viewer.Picture1->pictureHeight()), sizes[i]);
        // The viewer is closed in each round, so that its being visible in the next one is the
        // work of that round's keys.
        QTest::keyClick(viewer.Picture1, Qt::Key_Escape);
        VERIFY_WAIT(!viewer.isVisible());
    }
    // And by a click on its name.
    const QRect name = m.File->visualRect(m.File->model()->index(0, 0));
    // The loop ended on row 0, so this is a click on the name that is already current. It has to
    // open the viewer too.
    QTest::mouseClick(m.File->viewport(), Qt::LeftButton, {}, name.center());
    QVERIFY(viewer.isVisible());
    QCOMPARE(viewer.Picture1->pictureWidth(), 8);
    QVERIFY(seams.messages.isEmpty());
}

void TstApp::legacyNamesAsThumbnails()
{
    LegacyNames names;
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    m.Dir->setPath(names.folder);
    QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    // Three pictures fill the buttons 0 to 2, so the run has reached the last one when button 2 is
    // shown.
    VERIFY_WAIT(m.Command1[2]->isVisible());
    QCOMPARE(m.Command1[0]->caption(), ShortenName(QStringLiteral("caf\uFFFD.jpg")));
    QCOMPARE(m.Command1[1]->caption(), ShortenName(QStringLiteral("北海道.bmp")));
    // Each thumbnail is drawn from its file, not left blank.
    const QList<QColor> colors{Qt::green, Qt::red, Qt::blue};
    for (int k = 0; k < 3; ++k) {
        // The image list counts from 1 and the buttons from 0: the thumbnail of button 0 is image
        // 1.
        const QImage t = m.ImageList1.ListImage(k + 1);
        const QColor c = t.pixelColor(t.width() / 2, t.height() / 2);
        const QColor want = colors[k];
        // The colours are not compared exactly, because the JPEG is lossy and scaling may shift
        // them. A limit of 60 cannot confuse the three, since any two of them differ by 255 in two
        // channels.
        QVERIFY2(qAbs(c.red() - want.red()) < 60 && qAbs(c.green() - want.green()) < 60 &&
                     qAbs(c.blue() - want.blue()) < 60,
                 qPrintable(QStringLiteral("thumbnail %1: %2").arg(k).arg(c.name())));
    }
    QTest::mouseClick(m.Command1[1], Qt::LeftButton);
    frmFullScreen& viewer = Module::frmFullScreen();
    QVERIFY(viewer.isVisible());
    QCOMPARE(viewer.Picture1->pictureWidth(), 6);
    QVERIFY(seams.messages.isEmpty());
}

void TstApp::legacyNamesAsFavorites()
{
    LegacyNames names;
    Sandbox app;
    FakeSeams seams;
    // Gives the favorites file a place that outlives the first session. The second session reads
    // the same file, and so shows what was really written.
    seams.appFolderPath = app.path();
    {
        AppSession session(seams, true);
        frmMain& m = session.main();
        VERIFY_EXPOSED(&m);
        m.Dir->setPath(names.folder);
        // Alt+X is a shortcut of the window, and Qt acts on it while the window is active, so that
        // is waited for first.
        m.activateWindow();
        VERIFY_ACTIVE(&m);
        QTest::keyClick(&m, Qt::Key_X, Qt::AltModifier);
        VERIFY_WAIT(m.mnuBookMark->isVisible());
        // A is the access key in the caption of the entry that adds the folder shown.
        QTest::keyClick(m.mnuBookMark, Qt::Key_A);
        QCOMPARE(Module::colFavorites.Count(), 1);
    }
    // Written as its bytes, so the file keeps naming the folder.
    QFile fav(app.file(QStringLiteral("favorites.fav")));
    QVERIFY(fav.open(QIODevice::ReadOnly));
    // The expected line is put together from bytes and ends in CR LF. Going through text for the
    // folder's name would hide a change of encoding.
    QCOMPARE(fav.readAll(), QFile::encodeName(names.box.path()) + '/' + SjisFolder + "\r\n");
    fav.close();

    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    // Index 1 is the first favorite, since index 0 is the hidden template.
    QAction* entry = (*m.mnuBookMark_Fold)[1];
    QVERIFY(entry);
    // The folder's bytes are CP932: the caption shows them decoded (the
    // sandbox's own path has no '&' to double).
    QVERIFY(!names.box.path().contains(QLatin1Char('&')));
    QCOMPARE(entry->text(), names.box.path() + QStringLiteral("/写真"));
    m.activateWindow();
    VERIFY_ACTIVE(&m);
    QTest::keyClick(&m, Qt::Key_X, Qt::AltModifier);
    VERIFY_WAIT(m.mnuBookMark->isVisible());
    // The action's rectangle is in the menu's coordinates, so the click goes to the menu itself,
    // which must be open by then.
    QTest::mouseClick(m.mnuBookMark, Qt::LeftButton, {}, m.mnuBookMark->actionGeometry(entry).center());
    VERIFY_WAIT(m.Dir->path() == names.folder);
    QCOMPARE(m.Label1->text(), QStringLiteral("3"));
    // Both sessions shared one FakeSeams, so this covers the messages of the first session as
    // well.
    QVERIFY(seams.messages.isEmpty());
}

void TstApp::closingEndsCleanly()
{
    FakeSeams seams;
    AppSession session(seams, true);
    QVERIFY(session.main().isVisible());
    session.close();
    // Asked through Module and not through session.main(), because the form no longer exists after
    // the close.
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
    // The columns are what was selected before, the row clicked and the row that must open. In the
    // last row of the table, Down from row 0 has to open row 1.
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
    // The widths are 20, 21 and 22, so the width in the viewer tells which picture is open: for
    // row 2, 20 + 2 = 22.
    for (int i = 0; i < 3; ++i)
        box.picture(QStringLiteral("p%1.bmp").arg(i), 20 + i, 10);
    FakeSeams seams;
    AppSession session(seams, true);
    frmMain& m = session.main();
    VERIFY_EXPOSED(&m);
    m.Dir->setPath(box.path());
    frmFullScreen& viewer = Module::frmFullScreen();
    if (selected >= 0) {
        // Setting the index from code opens the viewer just as a key or click does. It is closed
        // again so that the step under test starts with no viewer showing.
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
    VERIFY_EXPOSED(w);
    // Qt's own copy of the title is compared first and then the one the window manager has, so a
    // failure shows on which side the text went wrong.
    QCOMPARE(w->windowTitle(), title);
    QCOMPARE(WindowManagerTitle(*w), title);
    // The main window is left out, because the rules below are for the two dialogs.
    if (w != &session.main()) {
        // A fixed-size dialog: closed by its close box, never resized or maximized.
        const QStringList actions = WindowManagerActions(*w);
        QVERIFY2(actions.contains(QLatin1String("CLOSE")), qPrintable(actions.join(' ')));
        for (const char* a : {"RESIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT"})
            QVERIFY2(!actions.contains(QLatin1String(a)), qPrintable(actions.join(' ')));
        w->hide();
    }
}

// The test main; started with VANTILE_STARTUP_CHILD set, the process is the
// child of startupAsAUserWhoCannotListTheFolder instead. The application
// object is the program's own, with its last error boundary.
int main(int argc, char** argv)
{
    // Created before the branch below, so that the child process runs under the same application
    // object as the tests. errorEscapingAnEventIsShown needs it too: a plain QApplication would
    // let the exception through.
    forms::Application app(argc, argv);
    InitTestApplication(app);
    // Decided before any test object exists, so the child prints nothing but its own lines, which
    // the parent compares exactly.
    if (qEnvironmentVariableIsSet("VANTILE_STARTUP_CHILD"))
        return startupChild();
    TstApp tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_app.moc"
