// What a screen reader is told: the role and name of every window and
// control, that nothing hidden is listed (hidden controls, hidden menu
// entries), and the progress bar's value while a thumbnail run goes.
#include "fixture/AppSession.h"
#include "fixture/Fixture.h"
#include "fixture/ViewerFixture.h"

#include "about/frmAbout.h"
#include "app/Module.h"
#include "app/frmMain.h"
#include "favorites/frmAddDelete.h"
#include "viewer/frmFullScreen.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMenuBar>

using namespace vantile;
using namespace vantile::test;

namespace {

// Each favorite of the removal dialog's rows, and the folder the main window shows.
constexpr char FavoriteFolder[] = "/お気に入り";

QString Describe(QAccessibleInterface* node)
{
    if (!node)
        return QStringLiteral("<none>");
    const QObject* o = node->object();
    return QStringLiteral("%1 role 0x%2 name \"%3\"%4")
        .arg(o ? o->objectName() : QString(), QString::number(int(node->role()), 16), node->text(QAccessible::Name),
             node->state().invisible ? QStringLiteral(" invisible") : QString());
}

// Every node of the tree below `root` (root included), as a reader walks it.
QList<QAccessibleInterface*> Tree(QAccessibleInterface* root)
{
    QList<QAccessibleInterface*> nodes{root};
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        QAccessibleInterface* n = nodes[i];
        for (int c = 0; c < n->childCount(); ++c)
            if (QAccessibleInterface* child = n->child(c))
                nodes << child;
    }
    return nodes;
}

// Whether `node` is among the children that its parent lists.
bool Listed(QAccessibleInterface* node)
{
    QAccessibleInterface* parent = node->parent();
    if (!parent)
        return false;
    for (int c = 0; c < parent->childCount(); ++c)
        if (QAccessibleInterface* child = parent->child(c); child && child->object() == node->object())
            return parent->indexOfChild(node) == c;
    return false;
}

// Roles a reader names when the user comes to them: each needs a name.
bool NeedsName(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Window:
    case QAccessible::Dialog:
    case QAccessible::List:
    case QAccessible::ComboBox:
    case QAccessible::ScrollBar:
    case QAccessible::Graphic:
    case QAccessible::ProgressBar:
    case QAccessible::Button:
    case QAccessible::MenuItem:
    case QAccessible::PopupMenu:
        return true;
    default:
        return false;
    }
}

// A combo box and a menu list their popups also while closed, as every
// toolkit does; the reader reaches what is in them once they open.
bool InClosedPopup(QAccessibleInterface* node)
{
    if (node->role() == QAccessible::PopupMenu && node->state().invisible)
        return true;
    for (QAccessibleInterface* p = node->parent(); p; p = p->parent())
        if (p->role() == QAccessible::ComboBox || (p->role() == QAccessible::PopupMenu && p->state().invisible))
            return true;
    return false;
}

// The main window, shown and active, on a folder of two pictures, with one
// favorite in the menu.
struct Shown {
    Sandbox sb;
    FakeSeams seams;
    std::unique_ptr<AppSession> session;

    Shown()
    {
        sb.picture("pics/a.bmp", 40, 30);
        sb.picture("pics/b.bmp", 30, 20);
        seams.appFolderPath = sb.path();
        sb.touch(QStringLiteral("favorites.fav"), QByteArray(FavoriteFolder) + "\r\n");
        session = std::make_unique<AppSession>(seams, true);
    }
    frmMain& main() { return session->main(); }
};

void ShowMain(Shown& s)
{
    frmMain& m = s.main();
    VERIFY_STEP(ShowFolder(m, s.sb.file("pics")));
    VERIFY_EXPOSED(&m);
    VERIFY_ACTIVE(&m);
}

// Opens `window` ("frmMain", "frmAbout", "frmAddDelete", "frmFullScreen";
// "mnuBookMark": the main window with its favorites menu open) by the user's input and runs `check` while it is shown.
void WhileShown(Shown& s, const QString& window, const std::function<void(QWidget&)>& check)
{
    VERIFY_STEP(ShowMain(s));
    frmMain& m = s.main();
    if (window == QLatin1String("frmMain")) {
        check(m);
    } else if (window == QLatin1String("mnuBookMark")) {
        QTest::keyClick(&m, Qt::Key_X, Qt::AltModifier);
        VERIFY_WAIT(m.mnuBookMark->isVisible());
        check(m);
        QTest::keyClick(m.mnuBookMark, Qt::Key_Escape);
        VERIFY_WAIT(!m.mnuBookMark->isVisible());
    } else if (window == QLatin1String("frmAbout")) {
        frmAbout* about = Module::frmAbout.get();
        QVERIFY(about);
        OnShown inside(about, [&] {
            check(*about);
            about->Hide();
        });
        QVERIFY(ChooseMenuEntry(m.menuBar(), m.mnuHelp, m.mnuHelp_About, MenuInput::Keys));
        QVERIFY(inside.ran());
    } else if (window == QLatin1String("frmAddDelete")) {
        OnShown inside([] { return Module::frmAddDelete.get(); }, [&] {
            frmAddDelete& d = *Module::frmAddDelete.get();
            check(d);
            d.Hide();
        });
        QVERIFY(ChooseMenuEntry(m.menuBar(), m.mnuBookMark, m.mnuBookMark_Del, MenuInput::Keys));
        QVERIFY(inside.ran());
    } else {
        frmFullScreen& viewer = Module::frmFullScreen();
        VERIFY_STEP(ClickFileName(m, 0));
        QVERIFY(viewer.isVisible());
        VERIFY_EXPOSED(&viewer);
        check(viewer);
        QTest::keyClick(viewer.Picture1, Qt::Key_Escape);
        QVERIFY(!viewer.isVisible());
    }
}

} // namespace

class TstAccessibility : public QObject {
    Q_OBJECT
private slots:
    void controls_data();
    void controls();
    void treeNamesWhatIsShownOnly_data();
    void treeNamesWhatIsShownOnly();
    void driveListTellsItsDrive();
    void favoritesMenuListsVisibleEntries();
    void thumbnailButtonsListedWhenShown();
    void progressBarValueDuringRun_data();
    void progressBarValueDuringRun();
};

void TstAccessibility::controls_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control"); // empty: the window itself
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("listed"); // among its parent's children, not invisible

    const auto row = [](const char* tag, const char* window, const char* control, QAccessible::Role role,
                        const QString& name, bool listed = true) {
        QTest::newRow(tag) << window << control << int(role) << name << listed;
    };
    row("main window", "frmMain", "", QAccessible::Window, "Vantile");
    row("frame of the lists, a grouping", "frmMain", "Frame1", QAccessible::Client, "");
    row("drive list", "frmMain", "Drive", QAccessible::ComboBox, "ドライブ");
    row("folder list", "frmMain", "Dir", QAccessible::List, "フォルダ");
    row("file list", "frmMain", "File", QAccessible::List, "画像ファイル");
    row("thumbnail panel", "frmMain", "Picture1", QAccessible::Pane, "サムネイル");
    row("page scroll bar", "frmMain", "VScroll1", QAccessible::ScrollBar, "サムネイルのページ");
    row("progress bar", "frmMain", "Picture4", QAccessible::ProgressBar, "プロセスバー");
    row("hidden thumbnail button", "frmMain", "Command1(0)", QAccessible::Button, "", false);
    row("hidden canvas", "frmMain", "Picture3", QAccessible::Graphic, "", false);
    row("About box", "frmAbout", "", QAccessible::Dialog, "Vantileのバージョン情報");
    row("About box's icon", "frmAbout", "imgIcon", QAccessible::Graphic, "Vantileのアイコン");
    row("removal dialog", "frmAddDelete", "", QAccessible::Dialog, "フォルダのアドレスを削除");
    row("removal dialog's line", "frmAddDelete", "Frame1", QAccessible::Separator, "");
    row("removal check list", "frmAddDelete", "List1", QAccessible::List, "お気に入りから削除するフォルダのパス");
    row("viewer", "frmFullScreen", "", QAccessible::Window, "Form2");
    row("viewer's picture", "frmFullScreen", "Picture1", QAccessible::Graphic, "a.bmp");
    row("viewer's hidden bar", "frmFullScreen", "VScroll", QAccessible::ScrollBar, "縦スクロールバー", false);
}

void TstAccessibility::controls()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(bool, listed);
    Shown s;
    bool checked = false;
    VERIFY_STEP(WhileShown(s, window, [&](QWidget& w) {
        QWidget* target = control.isEmpty() ? &w : w.findChild<QWidget*>(control);
        QVERIFY2(target, qPrintable(control));
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(target);
        QVERIFY(node);
        QCOMPARE(node->role(), QAccessible::Role(role));
        QCOMPARE(node->text(QAccessible::Name), name);
        QCOMPARE(node->state().invisible, !listed);
        if (!control.isEmpty())
            QCOMPARE(Listed(node), listed);
        checked = true;
    }));
    QVERIFY(checked);
}

void TstAccessibility::treeNamesWhatIsShownOnly_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("main window") << "frmMain";
    QTest::newRow("main window, favorites menu open") << "mnuBookMark";
    QTest::newRow("About box") << "frmAbout";
    QTest::newRow("removal dialog") << "frmAddDelete";
    QTest::newRow("viewer") << "frmFullScreen";
}

// Walking the shown window's tree as a reader does, every node is shown
// (a closed popup aside), every control has a name and no part of the window
// passes for a window.
void TstAccessibility::treeNamesWhatIsShownOnly()
{
    QFETCH(QString, window);
    Shown s;
    int walked = 0;
    VERIFY_STEP(WhileShown(s, window, [&](QWidget& w) {
        QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&w);
        QVERIFY(root);
        QStringList faults;
        for (QAccessibleInterface* node : Tree(root)) {
            ++walked;
            if (InClosedPopup(node))
                continue;
            if (node->state().invisible)
                faults << QStringLiteral("hidden: ") + Describe(node);
            if (NeedsName(node->role()) && node->text(QAccessible::Name).isEmpty())
                faults << QStringLiteral("nameless: ") + Describe(node);
            // A reader takes a frame for a window of its own.
            if (node != root && (node->role() == QAccessible::Window || node->role() == QAccessible::Border))
                faults << QStringLiteral("a window inside the window: ") + Describe(node);
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }));
    QVERIFY(walked > 1);
}

// The drive list says what it is by its name and which drive by its value.
void TstAccessibility::driveListTellsItsDrive()
{
    Shown s;
    VERIFY_STEP(ShowMain(s));
    frmMain& m = s.main();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(m.Drive);
    QCOMPARE(list->text(QAccessible::Name), QStringLiteral("ドライブ"));
    QVERIFY(!m.Drive->currentText().isEmpty());
    QCOMPARE(list->text(QAccessible::Value), m.Drive->currentText());
    QCOMPARE(list->childCount(), 1);
    QCOMPARE(list->child(0)->object(), m.Drive->view());
    QAccessibleActionInterface* open = list->actionInterface();
    QVERIFY(open);
    QVERIFY(open->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
}

// The favorites menu, reached from the menu bar, lists its entries, the
// separator and the favorite; the hidden template is not among them.
void TstAccessibility::favoritesMenuListsVisibleEntries()
{
    Shown s;
    VERIFY_STEP(ShowMain(s));
    frmMain& m = s.main();
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(m.menuBar());
    QVERIFY(bar);
    QAccessibleInterface* opener = nullptr;
    for (int c = 0; c < bar->childCount(); ++c)
        if (bar->child(c)->text(QAccessible::Name) == QStringLiteral("お気に入り(X)"))
            opener = bar->child(c);
    QVERIFY(opener);
    QCOMPARE(opener->childCount(), 1);
    QAccessibleInterface* menu = opener->child(0);
    QCOMPARE(menu->object(), m.mnuBookMark);
    QCOMPARE(menu->role(), QAccessible::PopupMenu);
    QCOMPARE(menu->parent()->object(), opener->object());
    QStringList entries;
    for (int c = 0; c < menu->childCount(); ++c) {
        QAccessibleInterface* e = menu->child(c);
        QCOMPARE(menu->indexOfChild(e), c);
        QCOMPARE(e->parent()->object(), m.mnuBookMark);
        entries << (e->role() == QAccessible::Separator ? QStringLiteral("-") : e->text(QAccessible::Name));
    }
    QCOMPARE(entries, (QStringList{"このフォルダのパスを登録(A)", "フォルダのパスを削除(D)...", "-",
                                   QString::fromUtf8(FavoriteFolder)}));
    QAccessibleInterface* favorite = menu->child(3);
    QAccessibleActionInterface* press = favorite->actionInterface();
    QVERIFY(press);
    QCOMPARE(press->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    // The template is not listed, and so has no place among the entries.
    QAccessibleInterface* hiddenTemplate = QAccessible::queryAccessibleInterface((*m.mnuBookMark_Fold)[0]);
    QVERIFY(!hiddenTemplate || menu->indexOfChild(hiddenTemplate) == -1);
}

// A run shows thumbnail buttons: then they are listed, named by their whole
// file names; a page that shows fewer lists fewer.
void TstAccessibility::thumbnailButtonsListedWhenShown()
{
    Shown s;
    s.sb.picture("pics/北海道旅行の写真その一.bmp", 20, 20);
    VERIFY_STEP(ShowMain(s));
    frmMain& m = s.main();
    QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(m.Picture1);
    QCOMPARE(panel->childCount(), 0);
    QTest::keyClick(&m, Qt::Key_V, Qt::AltModifier);
    VERIFY_WAIT(Module::intThumbCount == 3 && m.cmdShow->isEnabled());
    QStringList names;
    for (int c = 0; c < panel->childCount(); ++c) {
        QCOMPARE(panel->child(c)->role(), QAccessible::Button);
        QVERIFY(!panel->child(c)->state().invisible);
        names << panel->child(c)->text(QAccessible::Name);
    }
    QCOMPARE(names, (QStringList{"a.bmp", "b.bmp", "北海道旅行の写真その一.bmp"}));
}

void TstAccessibility::progressBarValueDuringRun_data()
{
    QTest::addColumn<bool>("byKey"); // Alt+V, else a click on the show button
    QTest::newRow("Alt+V") << true;
    QTest::newRow("click") << false;
}

// While the run goes, the bar tells the percent of pictures done, and each
// change is announced; after the run it is back at 0.
void TstAccessibility::progressBarValueDuringRun()
{
    QFETCH(bool, byKey);
    Shown s;
    s.sb.picture("pics/c.bmp", 10, 10);
    s.sb.picture("pics/d.bmp", 10, 10);
    VERIFY_STEP(ShowMain(s));
    frmMain& m = s.main();
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(m.Picture4);
    QVERIFY(bar);
    QAccessibleValueInterface* value = bar->valueInterface();
    QVERIFY(value);
    QCOMPARE(value->minimumValue().toInt(), 0);
    QCOMPARE(value->maximumValue().toInt(), 100);
    QCOMPARE(value->currentValue().toInt(), 0);
    // The value in each pass of the event loop that the run makes.
    QList<int> seen;
    QStringList texts;
    QTimer pass;
    pass.setInterval(0);
    QObject::connect(&pass, &QTimer::timeout, [&] {
        if (m.cmdCancel->isEnabled() && (seen.isEmpty() || seen.last() != value->currentValue().toInt())) {
            seen << value->currentValue().toInt();
            texts << bar->text(QAccessible::Value);
        }
    });
    pass.start();
    if (byKey)
        QTest::keyClick(&m, Qt::Key_V, Qt::AltModifier);
    else
        QTest::mouseClick(m.cmdShow, Qt::LeftButton);
    VERIFY_WAIT(Module::intThumbCount == 4 && m.cmdShow->isEnabled());
    pass.stop();
    // Results that arrive together enter the store in one step with one bar
    // update, so a pass may see 50 after 0: the values rise through whole
    // quarters to 100, and the text says each.
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.last(), 100);
    for (qsizetype i = 0; i < seen.size(); ++i) {
        QVERIFY2(seen[i] % 25 == 0 && seen[i] > 0 && (i == 0 || seen[i] > seen[i - 1]),
                 qPrintable(QStringLiteral("values seen: %1").arg(texts.join(QLatin1Char(' ')))));
        QCOMPARE(texts[i], QStringLiteral("%1%").arg(seen[i]));
    }
    QCOMPARE(value->currentValue().toInt(), 0);
    QVERIFY(!bar->state().invisible);
}

VANTILE_TEST_MAIN(TstAccessibility)
#include "tst_accessibility.moc"
