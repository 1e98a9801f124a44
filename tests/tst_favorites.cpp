// Favorites: the file and its place, the list and the menu entries, adding
// the current folder, the removal dialog and jumping to a favorite.
#include "fixture/Fixture.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "favorites/Favorites.h"
#include "favorites/frmAddDelete.h"

#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTextDocument>

#include <csignal>
#include <sys/resource.h>

using namespace vantile;
using namespace vantile::test;
using platform::MsgIcon;

namespace {

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

QByteArray fileOf(const QStringList& paths)
{
    QByteArray b;
    for (const QString& p : paths)
        b += p.toUtf8() + "\r\n";
    return b;
}

QStringList favorites() { return Module::colFavorites.items(); }

// The paths that the favorite entries show, in menu order, after checking the
// menu's shape: the separator, the hidden template, then the visible entries
// 1 to n. A fault of shape comes back as a one-line description.
QStringList menuPaths(const frmMain& m)
{
    const QList<QAction*> acts = m.mnuBookMark->actions();
    const qsizetype sep = acts.indexOf(m.mnuBookMark_1);
    const platform::MenuArray& fold = *m.mnuBookMark_Fold;
    if (sep < 0 || sep + 1 >= acts.size() || acts[sep + 1] != fold[0] || acts[sep + 1]->isVisible())
        return {QStringLiteral("<template missing or visible>")};
    QStringList out;
    for (qsizetype i = sep + 2; i < acts.size(); ++i) {
        const int n = int(i - sep - 1);
        if (acts[i] != fold[n] || !acts[i]->isVisible())
            return {QStringLiteral("<entry %1 out of place or hidden>").arg(n)};
        // The menu shows "&&" as "&".
        out << acts[i]->text().replace(QLatin1String("&&"), QLatin1String("&"));
    }
    if (fold.Count() != out.size() + 1)
        return {QStringLiteral("<entries outside the menu>")};
    return out;
}

// The user opens the favorites menu with a click and closes it again.
void openMenu(frmMain& m) { QVERIFY(OpenAndCloseMenu(m.menuBar(), m.mnuBookMark, MenuInput::Clicks)); }

// The user chooses an entry of the favorites menu.
void choose(frmMain& m, QAction* entry, MenuInput how = MenuInput::Keys)
{
    QVERIFY(ChooseMenuEntry(m.menuBar(), m.mnuBookMark, entry, how));
}

// The user moves to an entry of the check list and toggles its mark with Space.
void toggleCheck(frmAddDelete& d, int row)
{
    d.List1->setCurrentRow(row);
    QTest::keyClick(d.List1, Qt::Key_Space);
}

// The user clicks the check box of an entry of the check list.
void clickCheck(frmAddDelete& d, int row)
{
    QListWidgetItem* it = d.List1->item(row);
    QStyleOptionViewItem o;
    o.initFrom(d.List1->viewport());
    o.rect = d.List1->visualItemRect(it);
    o.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    o.checkState = it->checkState();
    o.text = it->text();
    o.font = d.List1->font();
    o.fontMetrics = d.List1->fontMetrics();
    const QRect box = d.List1->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &o, d.List1);
    QTest::mouseClick(d.List1->viewport(), Qt::LeftButton, {}, box.center());
}

struct ModalRun {
    bool ran = false;      // the dialog was up and `inside` ran
    bool leftOpen = false; // `inside` did not close it (closed here instead)
};

// Opens the favorites menu and chooses the remove entry, which shows the
// removal dialog modally; runs `inside` while the dialog is up and returns
// once the modal show has returned.
ModalRun showRemovalDialog(frmMain& m, const std::function<void(frmAddDelete&)>& inside,
                           MenuInput how = MenuInput::Clicks)
{
    ModalRun r;
    OnShown whenShown([] { return Module::frmAddDelete.get(); }, [&] {
        frmAddDelete& d = *Module::frmAddDelete.get();
        r.ran = true;
        inside(d);
        if (d.isVisible()) {
            r.leftOpen = true;
            d.Hide();
        }
    });
    choose(m, m.mnuBookMark_Del, how);
    return r;
}

QStringList dialogEntries(const frmAddDelete& d)
{
    QStringList out;
    for (int i = 0; i < d.List1->ListCount(); ++i)
        out << d.List1->List(i) + (d.List1->Checked(i) ? QStringLiteral(" [x]") : QString());
    return out;
}

// Shows the main window, active, and opens the favorites menu with its
// access key, as the user does.
void openMenuByKey(frmMain& m)
{
    m.Show();
    VERIFY_EXPOSED(&m);
    VERIFY_ACTIVE(&m);
    QTest::keyClick(&m, Qt::Key_X, Qt::AltModifier);
    VERIFY_WAIT(m.mnuBookMark->isVisible());
}

// What a tooltip shows: markup is rendered, anything else shown as it is.
QString shownToolTip(const QString& tip)
{
    QTextDocument doc;
    if (Qt::mightBeRichText(tip))
        doc.setHtml(tip);
    else
        doc.setPlainText(tip);
    return doc.toPlainText();
}

} // namespace

class TstFavorites : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void reading_data();
    void reading();
    void unreadableFileSaysSoOnce();
    void fileFolder_data();
    void fileFolder();
    void saveFailure_data();
    void saveFailure();
    void resetForgetsFileFolder();
    void addCurrentFolder_data();
    void addCurrentFolder();
    void removeFavorites();
    void closeDialogWithoutChange_data();
    void closeDialogWithoutChange();
    void jump_data();
    void jump();
    void separatorShown_data();
    void separatorShown();
    void longFavorite();
    void messageShowsNamesLiterally();
};

void TstFavorites::roundTrip_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("two paths, 21 bytes") << QStringList{"C:\\Photos", "D:\\Scans"}
                                         << QByteArray("C:\\Photos\r\nD:\\Scans\r\n");
    QTest::newRow("blanks, commas, ampersand")
        << QStringList{"/data/My Pictures, summer", "/data/Tom & Jerry", "/data/b"}
        << QByteArray("/data/My Pictures, summer\r\n/data/Tom & Jerry\r\n/data/b\r\n");
    // The 8-bit code page of a UTF-8 locale is UTF-8.
    QTest::newRow("Japanese path") << QStringList{QStringLiteral("/data/写真/夏")}
                                   << QByteArray("/data/\xe5\x86\x99\xe7\x9c\x9f/\xe5\xa4\x8f\r\n");
    QTest::newRow("empty list") << QStringList{} << QByteArray("");
}

void TstFavorites::roundTrip()
{
    QFETCH(QStringList, paths);
    QFETCH(QByteArray, bytes);
    Sandbox sb;
    FakeSeams seams;
    seams.appFolderPath = sb.path();
    const QString file = sb.file(QStringLiteral("favorites.fav"));
    {
        AppSession session(seams, true);
        VERIFY_EXPOSED(&session.main());
        for (const QString& p : paths)
            Module::colFavorites.Add(p, p);
        RebuildFavoritesMenu();
        QCOMPARE(menuPaths(session.main()), paths);
        sb.touch(QStringLiteral("favorites.fav"), "stale line\r\n"); // replaced, not appended to
        QVERIFY(RequestClose(&session.main())); // the close box: shut-down writes the file
        QVERIFY(!Module::frmMain.IsLoaded());
    }
    QCOMPARE(readBytes(file), bytes);
    {
        AppSession session(seams);
        QCOMPARE(favorites(), paths);
        QCOMPARE(menuPaths(session.main()), paths);
        session.close();
    }
    QCOMPARE(readBytes(file), bytes);
    QVERIFY(seams.messages.isEmpty());
}

void TstFavorites::reading_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("loaded");
    QTest::newRow("no file") << false << QByteArray() << QStringList{};
    QTest::newRow("empty file") << true << QByteArray("") << QStringList{};
    QTest::newRow("line 4 repeats line 2")
        << true << QByteArray("/a\r\n/b\r\n/c\r\n/b\r\n/e\r\n") << QStringList{"/a", "/b", "/c", "/e"};
    QTest::newRow("line 4 repeats line 2 in other case")
        << true << QByteArray("/a\r\n/Bee\r\n/c\r\n/bEE\r\n/e\r\n") << QStringList{"/a", "/Bee", "/c", "/e"};
    QTest::newRow("LF line ends, last line without end")
        << true << QByteArray("/a\n/b\n/c") << QStringList{"/a", "/b", "/c"};
    QTest::newRow("blank lines and stray CR")
        << true << QByteArray("\r\n/a\r\r\n\n/b \r\n\r\n") << QStringList{"/a", "/b "};
    QTest::newRow("lines of only blanks")
        << true << QByteArray("   \r\n/a\r\n \t \r\n/b\n  ") << QStringList{"/a", "/b"};
}

void TstFavorites::reading()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, loaded);
    Sandbox sb;
    FakeSeams seams;
    seams.appFolderPath = sb.path();
    if (exists)
        sb.touch(QStringLiteral("favorites.fav"), bytes);
    {
        AppSession session(seams);
        QCOMPARE(favorites(), loaded);
        QCOMPARE(menuPaths(session.main()), loaded);
        session.close();
    }
    QVERIFY(seams.messages.isEmpty());
    // The next shut-down writes what was loaded.
    QCOMPARE(readBytes(sb.file(QStringLiteral("favorites.fav"))), fileOf(loaded));
}

// A favorites file that is there but cannot be opened (here a link to
// itself, which stops even root) is reported once at start-up.
void TstFavorites::unreadableFileSaysSoOnce()
{
    Sandbox sb;
    FakeSeams seams;
    seams.appFolderPath = sb.path();
    const QString file = sb.file(QStringLiteral("favorites.fav"));
    QVERIFY(QFile::link(QStringLiteral("favorites.fav"), file));
    AppSession session(seams);
    QCOMPARE(seams.messages.size(), 1);
    QCOMPARE(seams.messages.first().icon, MsgIcon::Warning);
    QVERIFY2(seams.messages.first().text.contains(file), qPrintable(seams.messages.first().text));
    QCOMPARE(favorites(), QStringList{});
    QCOMPARE(menuPaths(session.main()), QStringList{});
}

void TstFavorites::fileFolder_data()
{
    QTest::addColumn<QString>("app");       // application folder, inside the sandbox
    QTest::addColumn<bool>("readOnly");     // the application folder cannot be written
    QTest::addColumn<QString>("appFile");   // its favorites file at start; "-": none
    QTest::addColumn<QString>("userFile");  // the per-user one at start; "-": none
    QTest::addColumn<QString>("newer");     // of two files, the one written last
    QTest::addColumn<QString>("loaded");    // favorites loaded, separated by blanks
    QTest::addColumn<bool>("savedToUser");  // the per-user folder takes the save
    QTest::newRow("application folder") << "prog" << false << "/kept" << "-" << "" << "/kept" << false;
    QTest::newRow("volume root, no doubled separator") << "prog/" << false << "/kept" << "-" << "" << "/kept" << false;
    // A folder under a regular file cannot be written, even by root.
    QTest::newRow("unwritable application folder, first run") << "file/prog" << true << "-" << "-" << "" << "" << true;
    QTest::newRow("unwritable application folder, per-user file") << "file/prog" << true << "-" << "/user" << ""
                                                                   << "/user" << true;
    QTest::newRow("read-only application folder with its file") << "prog" << true << "/app" << "-" << "" << "/app"
                                                                << true;
    QTest::newRow("read-only, per-user file written last") << "prog" << true << "/app" << "/app /user" << "user"
                                                           << "/app /user" << true;
    QTest::newRow("read-only, application file written last") << "prog" << true << "/app /later" << "/app" << "app"
                                                              << "/app /later" << true;
    QTest::newRow("writable again, per-user file written last") << "prog" << false << "/app" << "/app /user" << "user"
                                                                << "/app /user" << false;
}

void TstFavorites::fileFolder()
{
    QFETCH(QString, app);
    QFETCH(bool, readOnly);
    QFETCH(QString, appFile);
    QFETCH(QString, userFile);
    QFETCH(QString, newer);
    QFETCH(QString, loaded);
    QFETCH(bool, savedToUser);
    Sandbox sb;
    sb.mkdir(QStringLiteral("prog"));
    sb.touch(QStringLiteral("file"), "not a folder");
    const EnvGuard dataHome("XDG_DATA_HOME", sb.file(QStringLiteral("data")).toLocal8Bit());
    FakeSeams seams;
    seams.appFolderPath = sb.file(app);
    if (readOnly)
        seams.readOnlyFolders.insert(seams.appFolderPath);
    const QString appPath = sb.file(QStringLiteral("prog/favorites.fav"));
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QVERIFY(data.startsWith(sb.file(QStringLiteral("data/"))));
    const QString userPath = data + QStringLiteral("/favorites.fav");
    const QDateTime now = QDateTime::currentDateTime();
    auto write = [&](const QString& path, const QString& list, bool last) {
        if (list == QLatin1String("-"))
            return;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(fileOf(list.split(QLatin1Char(' '))));
        QVERIFY(f.flush());
        QVERIFY(f.setFileTime(now.addSecs(last ? -60 : -3600), QFileDevice::FileModificationTime));
    };
    write(appPath, appFile, newer == QLatin1String("app"));
    write(userPath, userFile, newer == QLatin1String("user"));
    const QStringList expected = loaded.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString savedTo = savedToUser ? userPath : appPath;
    {
        AppSession session(seams);
        QCOMPARE(FavoritesFileName(), savedTo);
        QCOMPARE(favorites(), expected);
        Module::colFavorites.Add(QStringLiteral("/new"), QStringLiteral("/new"));
        session.close();
    }
    QVERIFY(seams.messages.isEmpty());
    QCOMPARE(readBytes(savedTo), fileOf(expected + QStringList{"/new"}));
    // The other file is left as it was.
    const QString other = savedToUser ? appPath : userPath;
    const QString otherList = savedToUser ? appFile : userFile;
    if (otherList == QLatin1String("-"))
        QVERIFY(!QFileInfo::exists(other));
    else
        QCOMPARE(readBytes(other), fileOf(otherList.split(QLatin1Char(' '))));
    // The next start reads the list just saved.
    {
        AppSession session(seams);
        QCOMPARE(favorites(), expected + QStringList{"/new"});
    }
}

void TstFavorites::saveFailure_data()
{
    QTest::addColumn<bool>("fileIsFolder");
    QTest::addColumn<QString>("reason");
    QTest::newRow("file is a folder") << true << QStringLiteral("directory");
    // A file size limit fails the write as a full disk does.
    QTest::newRow("disk full") << false << QString::fromLocal8Bit(strerror(EFBIG));
}

void TstFavorites::saveFailure()
{
    QFETCH(bool, fileIsFolder);
    QFETCH(QString, reason);
    Sandbox sb;
    FakeSeams seams;
    seams.appFolderPath = sb.path();
    const QString file = sb.file(QStringLiteral("favorites.fav"));
    const QByteArray old = "/old/one\r\n/old/two\r\n";
    if (fileIsFolder)
        sb.touch(QStringLiteral("favorites.fav/inside"), old);
    else
        sb.touch(QStringLiteral("favorites.fav"), old);
    {
        AppSession session(seams);
        Module::colFavorites.Clear();
        for (int i = 0; i < 50; ++i)
            Module::colFavorites.Add(QStringLiteral("/new/%1").arg(i), QStringLiteral("/new/%1").arg(i));
        if (fileIsFolder) {
            session.close();
        } else {
            rlimit saved{};
            QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
            rlimit tiny = saved;
            tiny.rlim_cur = 16;
            auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &tiny), 0);
            session.close();
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, oldHandler);
        }
        // Shut-down went on after the warning.
        QVERIFY(!Module::frmMain.IsLoaded());
        QVERIFY(!Module::frmFullScreen.IsLoaded());
        QVERIFY(!Module::frmAbout.IsLoaded());
    }
    QCOMPARE(seams.messages.size(), 1);
    const Message msg = seams.messages.first();
    QCOMPARE(msg.icon, MsgIcon::Warning);
    QVERIFY2(msg.text.contains(file), qPrintable(msg.text));
    QVERIFY2(msg.text.contains(reason, Qt::CaseInsensitive), qPrintable(msg.text));
    // The old file is whole and no temporary file is left beside it.
    QCOMPARE(readBytes(fileIsFolder ? sb.file(QStringLiteral("favorites.fav/inside")) : file), old);
    QCOMPARE(QDir(sb.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"favorites.fav"});
}

// The folder of the favorites file belongs to one run: after a reset the
// next run decides it again from its own application folder.
void TstFavorites::resetForgetsFileFolder()
{
    Sandbox sb;
    FakeSeams seams;
    seams.appFolderPath = sb.mkdir(QStringLiteral("first"));
    {
        AppSession session(seams);
        QCOMPARE(FavoritesFileName(), sb.file(QStringLiteral("first/favorites.fav")));
        session.close();
    }
    seams.appFolderPath = sb.mkdir(QStringLiteral("second"));
    const platform::ScopedSeams installed(seams);
    const QString next = FavoritesFileName();
    QCOMPARE(next, sb.file(QStringLiteral("second/favorites.fav")));
}

void TstFavorites::addCurrentFolder_data()
{
    QTest::addColumn<QString>("before"); // favorites file at start; "%1" is the folder
    QTest::addColumn<int>("adds");
    QTest::addColumn<int>("warnings");
    QTest::addColumn<QString>("after");
    QTest::newRow("new folder goes last") << "/other\r\n" << 1 << 0 << "/other\r\n%1\r\n";
    QTest::newRow("added twice") << "" << 2 << 1 << "%1\r\n";
    QTest::newRow("differs only in letter case") << "%U\r\n" << 1 << 1 << "%U\r\n";
}

void TstFavorites::addCurrentFolder()
{
    QFETCH(QString, before);
    QFETCH(int, adds);
    QFETCH(int, warnings);
    QFETCH(QString, after);
    Sandbox sb;
    FakeSeams seams;
    seams.appFolderPath = sb.path();
    const QString folder = sb.mkdir(QStringLiteral("Pics"));
    auto expand = [&](QString s) {
        return s.replace(QLatin1String("%1"), folder).replace(QLatin1String("%U"), folder.toUpper());
    };
    const QStringList expected = expand(after).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    sb.touch(QStringLiteral("favorites.fav"), expand(before).toUtf8());
    AppSession session(seams, true);
    frmMain& m = session.main();
    m.Dir->setPath(folder);
    for (int i = 0; i < adds; ++i)
        choose(m, m.mnuBookMark_Add);
    QCOMPARE(seams.messages.size(), warnings);
    for (const Message& msg : std::as_const(seams.messages)) {
        QCOMPARE(msg.text, QStringLiteral("既にフォルダのパスが登録されています"));
        QCOMPARE(msg.icon, MsgIcon::Warning);
    }
    QCOMPARE(favorites(), expected);
    QCOMPARE(menuPaths(m), expected);
    openMenu(m);
    QVERIFY(m.mnuBookMark_Del->isEnabled());
}

void TstFavorites::removeFavorites()
{
    Sandbox sb;
    FakeSeams seams;
    seams.appFolderPath = sb.path();
    const QString a = sb.mkdir(QStringLiteral("A")), b = sb.mkdir(QStringLiteral("B")),
                  c = sb.mkdir(QStringLiteral("C"));
    AppSession session(seams, true);
    frmMain& m = session.main();
    openMenu(m);
    QVERIFY(!m.mnuBookMark_Del->isEnabled());
    for (const QString& f : {a, b, c}) {
        m.Dir->setPath(f);
        choose(m, m.mnuBookMark_Add);
    }
    openMenu(m);
    QVERIFY(m.mnuBookMark_Del->isEnabled());

    ModalRun run = showRemovalDialog(m, [&](frmAddDelete& d) {
        QCOMPARE(d.windowTitle(), QStringLiteral("フォルダのアドレスを削除"));
        QCOMPARE(d.client()->size(), QSize(403, 241));
        QCOMPARE(dialogEntries(d), (QStringList{a, b, c}));
        QVERIFY(!d.cmdOK->isEnabled());
        QCOMPARE(QApplication::activeModalWidget(), &d);
        clickCheck(d, 1);
        QVERIFY(d.List1->Checked(1));
        QVERIFY(d.cmdOK->isEnabled());
        clickCheck(d, 1);
        QVERIFY(!d.List1->Checked(1));
        QVERIFY(!d.cmdOK->isEnabled());
        toggleCheck(d, 1);
        QTest::mouseClick(d.cmdOK, Qt::LeftButton);
    });
    QVERIFY(run.ran);
    QVERIFY(!run.leftOpen);
    QVERIFY(Module::frmAddDelete.IsLoaded());
    QCOMPARE(favorites(), (QStringList{a, c}));
    QCOMPARE(menuPaths(m), (QStringList{a, c}));

    run = showRemovalDialog(m, [&](frmAddDelete& d) {
        QCOMPARE(dialogEntries(d), (QStringList{a, c}));
        QVERIFY(!d.cmdOK->isEnabled());
        QTest::mouseClick(d.Command1, Qt::LeftButton);
        QCOMPARE(dialogEntries(d), (QStringList{a + " [x]", c + " [x]"}));
        QVERIFY(d.cmdOK->isEnabled());
        QTest::mouseClick(d.cmdOK, Qt::LeftButton);
    });
    QVERIFY(run.ran);
    QVERIFY(!run.leftOpen);
    QCOMPARE(favorites(), QStringList{});
    QCOMPARE(menuPaths(m), QStringList{});
    openMenu(m);
    QVERIFY(!m.mnuBookMark_Del->isEnabled());

    // Shut-down unloads the hidden dialog and writes the empty list.
    session.close();
    QVERIFY(!Module::frmAddDelete.IsLoaded());
    QCOMPARE(readBytes(sb.file(QStringLiteral("favorites.fav"))), QByteArray());
    QVERIFY(seams.messages.isEmpty());
}

void TstFavorites::closeDialogWithoutChange_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("Esc") << "esc";
    QTest::newRow("close box") << "close";
}

void TstFavorites::closeDialogWithoutChange()
{
    QFETCH(QString, how);
    Sandbox sb;
    FakeSeams seams;
    seams.appFolderPath = sb.path();
    sb.touch(QStringLiteral("favorites.fav"), "/a\r\n/b\r\n");
    AppSession session(seams);
    frmMain& m = session.main();
    m.Show();
    ModalRun run = showRemovalDialog(m, [&](frmAddDelete& d) {
        QTest::mouseClick(d.Command1, Qt::LeftButton);
        QVERIFY(d.cmdOK->isEnabled());
        if (how == QLatin1String("cancel")) {
            QTest::mouseClick(d.cmdCancel, Qt::LeftButton);
        } else if (how == QLatin1String("esc")) {
            VERIFY_ACTIVE(&d);
            QTest::keyClick(d.List1, Qt::Key_Escape);
        } else {
            QVERIFY(RequestClose(&d));
        }
    });
    QVERIFY(run.ran);
    QVERIFY(!run.leftOpen);
    QVERIFY(Module::frmAddDelete.IsLoaded());
    QCOMPARE(favorites(), (QStringList{"/a", "/b"}));
    QCOMPARE(menuPaths(m), (QStringList{"/a", "/b"}));
    // The next showing starts unchecked.
    run = showRemovalDialog(m, [&](frmAddDelete& d) {
        QCOMPARE(dialogEntries(d), (QStringList{"/a", "/b"}));
        QVERIFY(!d.cmdOK->isEnabled());
        QTest::mouseClick(d.cmdCancel, Qt::LeftButton);
    });
    QVERIFY(run.ran);
    QVERIFY(!run.leftOpen);
    QVERIFY(seams.messages.isEmpty());
}

void TstFavorites::jump_data()
{
    // "A:" and "B:" stand for the roots of the two drives.
    QTest::addColumn<QString>("favorite");
    QTest::addColumn<QString>("stateB");     // "": there from the start; "unreadable"; "mounted later"
    QTest::addColumn<QString>("drive");      // drive list afterwards
    QTest::addColumn<QString>("folder");     // folder list afterwards
    QTest::addColumn<QString>("message");    // message shown: its start
    QTest::newRow("same drive") << "A:/Tom & Jerry, 2024" << "" << "A" << "A:/Tom & Jerry, 2024" << "";
    QTest::newRow("other drive") << "B:/scans/old" << "" << "B" << "B:/scans/old" << "";
    QTest::newRow("vanished folder") << "B:/gone" << "" << "B" << "B:" << "エラー\r\nフォルダ ";
    QTest::newRow("drive not ready") << "B:/scans" << "unreadable" << "A" << "A:" << "エラー\r\nドライブ ";
    QTest::newRow("drive mounted after start-up") << "B:/scans/old" << "mounted later" << "B" << "B:/scans/old" << "";
    QTest::newRow("path without a drive") << "C:\\Photos" << "" << "A" << "A:" << "パスが存在しません。";
    QTest::newRow("path outside every drive") << "/nowhere/at/all" << "" << "A" << "A:" << "パスが存在しません。";
}

void TstFavorites::jump()
{
    QFETCH(QString, favorite);
    QFETCH(QString, stateB);
    QFETCH(QString, drive);
    QFETCH(QString, folder);
    QFETCH(QString, message);
    Sandbox app, driveA, driveB;
    driveA.mkdir(QStringLiteral("Tom & Jerry, 2024"));
    driveB.mkdir(QStringLiteral("scans/old"));
    const platform::DriveInfo a{driveA.path(), QStringLiteral("A")}, b{driveB.path(), QStringLiteral("B")};
    auto expand = [&](QString s) {
        return s.replace(QLatin1String("A:"), a.root).replace(QLatin1String("B:"), b.root);
    };
    FakeSeams seams;
    seams.appFolderPath = app.path();
    seams.driveList = {a, b};
    if (stateB == QLatin1String("unreadable"))
        seams.unreadableRoots.insert(b.root);
    if (stateB == QLatin1String("mounted later"))
        seams.driveList = {a};
    const QStringList favs{expand(favorite), QStringLiteral("/other")};
    app.touch(QStringLiteral("favorites.fav"), fileOf(favs));
    AppSession session(seams, true);
    frmMain& m = session.main();
    QCOMPARE(m.Drive->drive(), a.value());
    QCOMPARE(m.Dir->path(), a.root);
    seams.driveList = {a, b};

    choose(m, (*m.mnuBookMark_Fold)[1], MenuInput::Clicks);

    QCOMPARE(m.Drive->drive(), drive == QLatin1String("A") ? a.value() : b.value());
    QCOMPARE(m.Dir->path(), expand(folder));
    QCOMPARE(m.File->path(), m.Dir->path());
    if (message.isEmpty()) {
        QVERIFY(seams.messages.isEmpty());
    } else {
        QCOMPARE(seams.messages.size(), 1);
        QVERIFY2(seams.messages[0].text.startsWith(message), qPrintable(seams.messages[0].text));
        QCOMPARE(seams.messages[0].icon, MsgIcon::Stop);
    }
    QCOMPARE(favorites(), favs);
    QCOMPARE(menuPaths(m), favs);
}

void TstFavorites::separatorShown_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("no favorites") << QByteArray();
    QTest::newRow("two favorites") << QByteArray("/a\r\n/b\r\n");
}

void TstFavorites::separatorShown()
{
    QFETCH(QByteArray, file);
    Sandbox sb;
    FakeSeams seams;
    seams.appFolderPath = sb.path();
    if (!file.isNull())
        sb.touch(QStringLiteral("favorites.fav"), file);
    AppSession session(seams);
    frmMain& m = session.main();
    openMenuByKey(m);
    QMenu& menu = *m.mnuBookMark;
    const QRect del = menu.actionGeometry(m.mnuBookMark_Del);
    const QRect sep = menu.actionGeometry(m.mnuBookMark_1);
    QVERIFY2(sep.height() > 0, "the separator is not shown");
    QVERIFY(sep.top() >= del.bottom());
    // Its line is drawn: the column through it is not all background.
    const QImage shot = menu.grab().toImage();
    QSet<int> greys;
    for (int y = sep.top(); y <= sep.bottom(); ++y)
        greys << qGray(shot.pixel(sep.center().x(), y));
    QVERIFY(greys.size() > 1);
    QTest::keyClick(&menu, Qt::Key_Escape);
    VERIFY_WAIT(!menu.isVisible());
}

void TstFavorites::longFavorite()
{
    Sandbox app, sb;
    QString deep = sb.path();
    for (int i = 0; i < 25; ++i)
        deep += QStringLiteral("/folder %1 of a deep tree").arg(i);
    deep += QStringLiteral("/<i> & more");
    QVERIFY(QDir().mkpath(deep));
    FakeSeams seams;
    seams.appFolderPath = app.path();
    app.touch(QStringLiteral("favorites.fav"), fileOf({deep, QStringLiteral("/short")}) + "\t \r\n");
    AppSession session(seams);
    frmMain& m = session.main();
    QCOMPARE(favorites(), (QStringList{deep, QStringLiteral("/short")}));
    openMenuByKey(m);
    QMenu& menu = *m.mnuBookMark;
    QAction* entry = (*m.mnuBookMark_Fold)[1];
    // The middle of the path gives way to an ellipsis; its start and its end show.
    const QString shown = entry->text().replace(QLatin1String("&&"), QLatin1String("&"));
    const qsizetype cut = shown.indexOf(QChar(0x2026));
    QVERIFY2(cut > 0 && cut < shown.size() - 1, qPrintable(shown));
    QVERIFY2(deep.startsWith(shown.left(cut)), qPrintable(shown));
    QVERIFY2(deep.endsWith(shown.mid(cut + 1)) && shown.endsWith(QStringLiteral("/<i> & more")), qPrintable(shown));
    QVERIFY(menu.frameGeometry().width() <= menu.screen()->availableGeometry().width());
    QCOMPARE(entry->statusTip(), deep);
    QCOMPARE(shownToolTip(entry->toolTip()), deep);
    QCOMPARE((*m.mnuBookMark_Fold)[2]->text(), QStringLiteral("/short"));
    // Chosen with the mouse, it jumps to the whole path.
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(entry).center());
    VERIFY_WAIT(!menu.isVisible());
    QCOMPARE(m.Dir->path(), deep);
    QCOMPARE(m.File->path(), deep);
    QVERIFY(seams.messages.isEmpty());
}

// The system's message box shows a text that names a folder as it is, also
// when the name looks like markup.
void TstFavorites::messageShowsNamesLiterally()
{
    const QString text = QStringLiteral("お気に入りを保存できませんでした。 /data/<b>bold</b> &amp; more/favorites.fav");
    QString shown;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            const bool markup = label->textFormat() == Qt::RichText ||
                                (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
            QTextDocument doc;
            if (markup)
                doc.setHtml(label->text());
            shown = markup ? doc.toPlainText() : label->text();
        }
        box->accept();
    });
    platform::Seams system;
    system.messageBox(text, MsgIcon::Warning);
    QCOMPARE(shown, text);
}

VANTILE_TEST_MAIN(TstFavorites)
#include "tst_favorites.moc"
