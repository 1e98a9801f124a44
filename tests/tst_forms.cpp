// The form layer: unloading, the error boundary, lists, scroll bar, keyed
// collection and menu array.
#include "fixture/Fixture.h"

#include "forms/Application.h"
#include "system/Error.h"
#include "forms/Form.h"
#include "forms/KeyedCollection.h"
#include "forms/Lists.h"
#include "forms/MenuArray.h"
#include "system/Paths.h"
#include "forms/ScrollBar.h"

#include <QAction>
#include <QPushButton>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QWindow>

using namespace vantile;
using namespace vantile::test;
using system::DriveInfo;

namespace {

// A window whose unload handler meets a second unload request while it runs,
// as when the close box is pressed while the handler's message box is open.
class ReenteredForm : public forms::Form {
public:
    bool closeInside = false; // else Unload() inside
    // Runs of the handler. A second request that got through to it would take this past 1.
    int unloads = 0;

protected:
    // Cancel is left as it came, so the handler does not hold the unload back. The nested request
    // uses the route that closeInside picks.
    void Form_Unload(int& Cancel) override
    {
        (void)Cancel;
        ++unloads;
        if (closeInside)
            close();
        else
            Unload();
    }
};

} // namespace

class TstForms : public QObject {
    Q_OBJECT
private slots:
    void unloadRunsOnceWhenAskedAgain_data();
    void unloadRunsOnceWhenAskedAgain();
    void closeRequestThatNeverArrivesFails();
    void handlerReportsWhatItThrows();
    void fileListSelectionRaisesClickBeforeReturning();
    void fileListReportsEachPickByInput_data();
    void fileListReportsEachPickByInput();
    void fileListOrder();
    void folderListShowsChainAndSubfolders();
    void folderListOpensOnDoubleClickOrEnterOnly();
    void listTooltipsShowNamesLiterally_data();
    void listTooltipsShowNamesLiterally();
    void scrollBarKeepsValueSemantics_data();
    void scrollBarKeepsValueSemantics();
    void scrollBarDragRaisesScrollThenChange();
    void keyedCollection();
    void menuArrayKeepsNumberOrder();
};

// In both rows the nested request takes the other route than the first one, so the guard against
// running twice has to be shared by close() and Unload().
void TstForms::unloadRunsOnceWhenAskedAgain_data()
{
    QTest::addColumn<bool>("fromCloseBox"); // the first request
    QTest::addColumn<bool>("closeInside");  // the second
    QTest::newRow("close during Unload()") << false << true;
    QTest::newRow("Unload() during close") << true << false;
}

void TstForms::unloadRunsOnceWhenAskedAgain()
{
    QFETCH(bool, fromCloseBox);
    QFETCH(bool, closeInside);
    ReenteredForm f;
    f.closeInside = closeInside;
    f.setClientSize(120, 80);
    int unloaded = 0;
    // Counted apart from the handler's runs: the notice that the form is gone must also come once,
    // not once per request.
    f.onUnloaded = [&] { ++unloaded; };
    f.Show();
    VERIFY_EXPOSED(&f);
    if (fromCloseBox)
        QVERIFY(RequestClose(&f));
    else
        QVERIFY(f.Unload());
    QCOMPARE(f.unloads, 1);
    QCOMPARE(unloaded, 1);
    QVERIFY(!f.Loaded());
    QVERIFY(!f.isVisible());
}

// The fixture's close box: a request that the window never receives is a
// failure, not a close the test goes on from.
void TstForms::closeRequestThatNeverArrivesFails()
{
    forms::Form f;
    f.setClientSize(120, 80);
    f.Show();
    VERIFY_EXPOSED(&f);
    // Swallows the close request on its way from the window system to the form.
    struct Swallow : QObject {
        int swallowed = 0;
        // Returning true ends the delivery of a Close event, so the form's own close handling does
        // not run. Other events pass, and the window goes on working.
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() != QEvent::Close)
                return false;
            ++swallowed;
            return true;
        }
    } swallow;
    // Installed on the native window and not on the form, to catch the request before Qt hands it
    // to the widget. The handle is there because the form has been shown.
    f.windowHandle()->installEventFilter(&swallow);
    // Must stand before the call that logs the warning. Qt Test also fails the test if the
    // announced message does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^RequestClose: .*(did not reach|timed out)")));
    QVERIFY(!RequestClose(&f, 1000));
    f.windowHandle()->removeEventFilter(&swallow);
    QCOMPARE(swallow.swallowed, 1); // the request was sent, and taken on its way
    QVERIFY(f.isVisible());
}

namespace {
class Broken : public QObject {
public:
    int runs = 0;
    void fail()
    {
        // Counted before the throw, so a run that fails is still seen.
        ++runs;
        throw system::Error(QStringLiteral("壊れています。"));
    }
};
} // namespace

// An exception must not travel out through Qt's event loop. The wrapper made by forms::Handler
// ends it at the slot and shows its text as a message, which the installed seams record.
void TstForms::handlerReportsWhatItThrows()
{
    FakeSeams seams;
    forms::InstallSeams(&seams);
    Broken broken;
    QPushButton button(QStringLiteral("OK"));
    QObject::connect(&button, &QPushButton::clicked, &broken, forms::Handler(&broken, &Broken::fail));
    button.show();
    VERIFY_EXPOSED(&button);
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton); // still there, still working
    // Done before the comparisons: a failing QCOMPARE leaves the function at once, and the local
    // seams would still be installed after their end.
    forms::RestoreDefaultSeams();
    QCOMPARE(broken.runs, 2);
    QCOMPARE(seams.messages.size(), 2);
    // The message is a heading line, a CR LF and then the text of the thrown error.
    QCOMPARE(seams.messages[1].text, QStringLiteral("エラー\r\n壊れています。"));
}

void TstForms::fileListSelectionRaisesClickBeforeReturning()
{
    Sandbox box;
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"})
        box.touch(QString::fromLatin1(n));
    forms::FileListBox list;
    int clicks = 0;
    // Neither a row nor the -1 of no selection, so a click that did not arrive cannot pass for one
    // that did.
    int indexSeen = -2;
    QObject::connect(&list, &forms::FileListBox::Click, [&] {
        ++clicks;
        indexSeen = list.listIndex();
    });
    list.setPath(box.path());
    QCOMPARE(list.listIndex(), -1);
    list.setListIndex(1);
    QCOMPARE(clicks, 1); // raised before the setter returned, with the new index
    QCOMPARE(indexSeen, 1);
    list.setListIndex(1);
    QCOMPARE(clicks, 2); // the value it has: a click all the same
    QCOMPARE(indexSeen, 1);
    list.setListIndex(2);
    QCOMPARE(clicks, 3);
    QCOMPARE(indexSeen, 2);
    list.setListIndex(-1); // no selection: no pick, no click
    QCOMPARE(list.listIndex(), -1);
    QCOMPARE(clicks, 3);
    // This pick is the fourth click. The re-read that follows drops the selection and must leave
    // the count at 4.
    list.setListIndex(0);
    list.setPath(box.path()); // re-read: no selection, no click
    QCOMPARE(list.listIndex(), -1);
    QCOMPARE(clicks, 4);
    // A folder that is not there is reported by a throw, not by an empty list.
    QVERIFY_THROWS_EXCEPTION(system::Error, list.setPath(box.file("missing")));
}

// There are four files, rows 0 to 3. Down from row 0 reports 1 and End reports 3, while Down on
// row 3 moves nothing and so reports nothing. A click on the selected name does report, although
// the selection stays.
void TstForms::fileListReportsEachPickByInput_data()
{
    QTest::addColumn<int>("selected"); // arranged before the step; -1 none
    QTest::addColumn<int>("clickRow"); // the entry clicked; -1 none, -2 below the entries
    QTest::addColumn<int>("key");      // the key pressed when no entry is clicked
    QTest::addColumn<int>("reported"); // the index the click reports; -1 no click
    QTest::newRow("click on a name not selected") << -1 << 1 << 0 << 1;
    QTest::newRow("click on another name") << 0 << 2 << 0 << 2;
    QTest::newRow("click on the selected name") << 1 << 1 << 0 << 1;
    QTest::newRow("click below the names") << 1 << -2 << 0 << -1;
    QTest::newRow("Down") << 0 << -1 << int(Qt::Key_Down) << 1;
    QTest::newRow("Up") << 2 << -1 << int(Qt::Key_Up) << 1;
    QTest::newRow("End") << 0 << -1 << int(Qt::Key_End) << 3;
    QTest::newRow("Down on the last name") << 3 << -1 << int(Qt::Key_Down) << -1;
}

void TstForms::fileListReportsEachPickByInput()
{
    QFETCH(int, selected);
    QFETCH(int, clickRow);
    QFETCH(int, key);
    QFETCH(int, reported);
    Sandbox box;
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        box.touch(QString::fromLatin1(n));
    forms::FileListBox list;
    list.resize(160, 200);
    list.setPath(box.path());
    // Set before the signal is connected, so the click that this raises is not among those
    // counted.
    list.setListIndex(selected);
    list.show();
    VERIFY_EXPOSED(&list);
    QList<int> seen; // the selection each click finds
    QObject::connect(&list, &forms::FileListBox::Click, [&] { seen << list.listIndex(); });
    if (clickRow >= 0) {
        // Mouse events go to the viewport, where an item view takes them; the key press further
        // down goes to the list itself.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(clickRow, 0)).center());
    } else if (clickRow == -2) {
        const QRect last = list.visualRect(list.model()->index(list.listCount() - 1, 0));
        // Makes sure that the point 10 pixels under the last name is still inside the list, on
        // empty ground.
        QVERIFY(last.bottom() + 20 < list.viewport()->height());
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(last.center().x(), last.bottom() + 10));
    } else {
        QTest::keyClick(&list, Qt::Key(key));
    }
    // Compares the whole list, so a second click for the same input fails as well as a wrong
    // index.
    QCOMPARE(seen, reported < 0 ? QList<int>() : QList<int>{reported});
}

// Names sort as text, so 10.bmp precedes 2.bmp, and case is ignored, so C.gif follows b.jpg. Where
// names differ in case alone, the capital goes first. The test needs a file system that keeps
// a.jpg and A.jpg apart.
void TstForms::fileListOrder()
{
    Sandbox box;
    for (const char* n : {"b.jpg", "a.jpg", "A.jpg", "C.gif", "10.bmp", "2.bmp"})
        box.touch(QString::fromLatin1(n));
    forms::FileListBox list;
    list.setPath(box.path());
    QStringList got;
    for (int i = 0; i < list.listCount(); ++i)
        got << list.list(i);
    QCOMPARE(got, QStringList({"10.bmp", "2.bmp", "A.jpg", "a.jpg", "b.jpg", "C.gif"}));
}

void TstForms::folderListShowsChainAndSubfolders()
{
    Sandbox box;
    box.mkdir("root/one/two/Beta");
    box.mkdir("root/one/two/alpha");
    box.touch("root/one/two/file.jpg");
    FakeSeams seams;
    // Makes the sandbox's root folder a drive, so the chain starts there and not at the root of
    // the machine running the test.
    seams.driveList = {DriveInfo{box.file("root"), "R"}};
    const forms::ScopedSeams installed(seams);
    forms::DirListBox dir;
    dir.setPath(box.file("root/one/two"));
    QStringList paths, texts;
    for (int r = 0; r < dir.count(); ++r) {
        // Cuts off the sandbox's own path, which leaves entries such as /root/one.
        paths << dir.entryPath(r).mid(box.path().size());
        texts << dir.item(r)->text();
    }
    QCOMPARE(paths, QStringList({"/root", "/root/one", "/root/one/two", "/root/one/two/alpha", "/root/one/two/Beta"}));
    // The first row stands for the drive and its text is not compared. The subfolders come after
    // the current folder, sorted without regard to case.
    QCOMPARE(texts.mid(1), QStringList({"one", "two", "alpha", "Beta"}));
}

void TstForms::folderListOpensOnDoubleClickOrEnterOnly()
{
    Sandbox box;
    box.mkdir("top/sub");
    FakeSeams seams;
    const forms::ScopedSeams installed(seams);
    forms::DirListBox dir;
    dir.resize(200, 300);
    dir.show();
    VERIFY_EXPOSED(&dir);
    dir.setPath(box.file("top"));
    // Created after setPath, so the count covers just the steps that follow.
    QSignalSpy changes(&dir, &forms::DirListBox::Change);
    // The one subfolder of top is the last row.
    const int sub = dir.count() - 1;
    const QRect r = dir.visualItemRect(dir.item(sub));
    // A single click selects the row and opens nothing. Return then opens the row selected here,
    // so the order of the two steps counts.
    QTest::mouseClick(dir.viewport(), Qt::LeftButton, {}, r.center());
    QCOMPARE(changes.count(), 0);
    QCOMPARE(dir.path(), box.file("top"));
    QTest::keyClick(&dir, Qt::Key_Return);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(dir.path(), box.file("top/sub"));
    // The parent is one entry above the current folder: a double-click opens it.
    const int parent = dir.count() - 2;
    QCOMPARE(dir.entryPath(parent), box.file("top"));
    DoubleClick(dir.viewport(), dir.visualItemRect(dir.item(parent)).center());
    QCOMPARE(changes.count(), 2);
    QCOMPARE(dir.path(), box.file("top"));
    dir.setPath(box.file("top")); // the folder it shows: nothing raised
    QCOMPARE(changes.count(), 2);
    QVERIFY(seams.messages.isEmpty());
}

// The slash in the first row's closing tag splits it into two folders, "<b>x<" and "b>". The tag
// is therefore whole in the full path but not in either name.
void TstForms::listTooltipsShowNamesLiterally_data()
{
    // Folders below "top" whose path looks like markup; the file list holds
    // a picture named after the last one.
    QTest::addColumn<QString>("folder");
    QTest::newRow("bold tag across two folders") << QStringLiteral("<b>x</b>");
    QTest::newRow("italic tag") << QStringLiteral("<i>x");
    QTest::newRow("entity") << QStringLiteral("&lt;b&gt;x");
}

void TstForms::listTooltipsShowNamesLiterally()
{
    QFETCH(QString, folder);
    Sandbox box;
    const QString deepest = box.mkdir(QStringLiteral("top/") + folder);
    // For the first row this gives "b>.jpg", for the others the folder's whole name with .jpg
    // added.
    const QString name = QFileInfo(deepest).fileName() + QStringLiteral(".jpg");
    box.touch(QStringLiteral("top/") + folder + QLatin1Char('/') + name);
    FakeSeams seams;
    seams.driveList = {DriveInfo{box.path(), "S"}};
    const forms::ScopedSeams installed(seams);
    forms::DirListBox dir;
    // From above, the folders are subfolders; from the deepest, the chain.
    for (const QString& shown : {box.file(QStringLiteral("top")), QFileInfo(deepest).path(), deepest}) {
        // The three starting points show the same folders once as subfolders and once as links of
        // the chain, so the tooltips of both kinds of row are compared.
        dir.setPath(shown);
        for (int r = 0; r < dir.count(); ++r)
            QCOMPARE(ShownToolTip(dir.item(r)->toolTip()), system::DisplayPath(dir.entryPath(r)));
    }
    forms::FileListBox files;
    files.setPath(deepest);
    QCOMPARE(files.listCount(), 1);
    // The file list's tooltip is the bare name, where the folder list gives the path.
    QCOMPARE(ShownToolTip(files.model()->index(0, 0).data(Qt::ToolTipRole).toString()), name);
}

// The range runs from 0 to max, whichever side of 0 that lies on. With max at -300, a 5 falls
// outside and becomes 0, and -999 becomes -300.
void TstForms::scrollBarKeepsValueSemantics_data()
{
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("expected");
    QTest::newRow("down to a positive maximum") << 300 << 120 << 120;
    QTest::newRow("clipped at a positive maximum") << 300 << 999 << 300;
    QTest::newRow("towards a negative maximum") << -300 << -120 << -120;
    QTest::newRow("clipped at a negative maximum") << -300 << -999 << -300;
    QTest::newRow("clipped at the minimum of a negative range") << -300 << 5 << 0;
    // A value of -70000 does not fit in 16 bits, whose signed range ends at -32768.
    QTest::newRow("beyond 16 bits") << -100000 << -70000 << -70000;
}

void TstForms::scrollBarKeepsValueSemantics()
{
    QFETCH(int, max);
    QFETCH(int, set);
    QFETCH(int, expected);
    forms::ScrollBar bar(Qt::Horizontal);
    bar.setMin(0);
    bar.setMax(max);
    QCOMPARE(bar.barValue(), 0);
    QSignalSpy change(&bar, &forms::ScrollBar::Change);
    bar.setBarValue(set);
    QCOMPARE(bar.barValue(), expected);
    // Change comes with a change of value: the row that is clipped to 0, where the bar already
    // stands, expects no signal. Setting the same value again below adds none either.
    QCOMPARE(change.count(), expected != 0 ? 1 : 0);
    bar.setBarValue(expected);
    QCOMPARE(change.count(), expected != 0 ? 1 : 0);
    // The minimum is at the top or left end whatever the sign of the range.
    bar.triggerAction(QAbstractSlider::SliderToMinimum);
    QCOMPARE(bar.barValue(), 0);
    bar.triggerAction(QAbstractSlider::SliderToMaximum);
    QCOMPARE(bar.barValue(), max);
}

// While the slider is held, moves raise Scroll and the value follows at once; Change waits for the
// release.
void TstForms::scrollBarDragRaisesScrollThenChange()
{
    forms::ScrollBar bar(Qt::Horizontal);
    bar.setMax(-200);
    bar.setLargeChange(100);
    bar.setSmallChange(10);
    QSignalSpy change(&bar, &forms::ScrollBar::Change);
    QSignalSpy scroll(&bar, &forms::ScrollBar::Scroll);
    bar.setSliderDown(true);
    // Slider positions count up from the left end even though the range runs down to -200, so
    // position 60 reads as -60.
    bar.setSliderPosition(30);
    bar.setSliderPosition(60);
    QCOMPARE(scroll.count(), 2);
    QCOMPARE(change.count(), 0);
    QCOMPARE(bar.barValue(), -60);
    bar.setSliderDown(false);
    QCOMPARE(change.count(), 1);
    bar.triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(bar.barValue(), -70);
    bar.triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(bar.barValue(), -170);
    // A full page from -170 would reach -270, so the step is cut at -200. The value still moves,
    // and this counts as a change.
    bar.triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(bar.barValue(), -200);
    // One for the release and one for each of the three steps.
    QCOMPARE(change.count(), 4);
}

// Keys match without regard to case, but items keep the spelling they were added with. A refused
// Add leaves the count at 3.
void TstForms::keyedCollection()
{
    forms::KeyedCollection c;
    c.Add("/Photos", "/Photos");
    c.Add("/scans", "/scans");
    c.Add("/more", "/more");
    QVERIFY_THROWS_EXCEPTION(system::Error, c.Add("/photos", "/photos"));
    QCOMPARE(c.Count(), 3);
    QVERIFY(c.Contains("/SCANS"));
    c.Remove("/SCANS");
    QCOMPARE(c.items(), QList<QString>({"/Photos", "/more"}));
    // Positions start at 1 and close up after a removal: /more moves from 3 to 2, and position 3
    // is then past the end.
    QCOMPARE(c.Item(2), QStringLiteral("/more"));
    QVERIFY_THROWS_EXCEPTION(system::Error, c.Item(3));
    QVERIFY_THROWS_EXCEPTION(system::Error, c.Remove("/scans"));
    c.Add("/scans", "/scans"); // a removed key can come back, at the end
    QCOMPARE(c.Item(3), QStringLiteral("/scans"));
}

void TstForms::menuArrayKeepsNumberOrder()
{
    QMenu menu;
    menu.addAction("fixed");
    // The array makes its element 0 in the menu as it is built, between "fixed" and "after".
    forms::MenuArray arr(&menu, "mnu");
    arr[0]->setVisible(false);
    // Added before the elements are loaded, so they have to be inserted ahead of it; plain
    // appending would put them last.
    QAction* after = menu.addAction("after");
    // Loaded as 2, 1, 3 to show that the place in the menu follows the number and not the order of
    // the calls.
    arr.Load(2)->setText("two");
    arr.Load(1)->setText("one");
    arr.Load(3)->setText("three");
    // A number in use is refused, and the comparison below shows that no extra entry is left
    // behind.
    QVERIFY_THROWS_EXCEPTION(system::Error, arr.Load(2));
    QStringList texts;
    for (QAction* a : menu.actions())
        texts << a->text();
    QCOMPARE(texts, QStringList({"fixed", "", "one", "two", "three", "after"}));
    QVERIFY(!arr[1]->isVisible()); // made from the hidden template
    QSignalSpy click(&arr, &forms::MenuArray::Click);
    // Loaded elements start hidden like their template, so this one has to be shown before the
    // menu opens and it can be clicked.
    arr[3]->setVisible(true);
    menu.popup(QPoint(0, 0));
    VERIFY_EXPOSED(&menu);
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(arr[3]).center());
    QCOMPARE(click.count(), 1);
    // The signal carries the element's number, not its row in the menu, which here would be 4.
    QCOMPARE(click[0][0].toInt(), 3);
    arr.Unload(2);
    QVERIFY(!arr[2]);
    // Element 0 is the template that later elements are made from, and it cannot be unloaded.
    QVERIFY_THROWS_EXCEPTION(system::Error, arr.Unload(0));
    // Six entries less number 2 leaves fixed, 0, 1, 3 and after.
    QCOMPARE(menu.actions().size(), 5);
    QCOMPARE(menu.actions().last(), after);
}

VANTILE_LIBRARY_TEST_MAIN(TstForms)
#include "tst_forms.moc"
