// Favorites: the file and its place, the list and the menu entries, adding
// the current folder, the removal dialog and jumping to a favorite.
#include "fixture/AppSession.h"
#include "fixture/Fixture.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "favorites/Favorites.h"
#include "favorites/frmAddDelete.h"
#include "system/Paths.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QProcess>
#include <QScopeGuard>
#include <QMessageBox>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTextDocument>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace vantile;
using namespace vantile::test;
using forms::MsgIcon;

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
    const forms::MenuArray& fold = *m.mnuBookMark_Fold;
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

// The row of a separator line in column `x` of a popup's pixels, read from
// the bottom up as a user's eye would: the frame's last row, then menu
// background, a line one or two rows thick, and background again above it.
// -1 when the column holds no such line (a line that touches the frame is
// not one). The black-box suite reads the screen by the same rule.
int SeparatorLineRow(const QImage& img, int x)
{
    if (x < 0 || x >= img.width() || img.height() < 5)
        return -1;
    int y = img.height() - 2; // above the frame
    const QRgb background = img.pixel(x, y);
    while (y >= 0 && img.pixel(x, y) == background)
        --y;
    const int lineBottom = y;
    while (y >= 0 && img.pixel(x, y) != background && lineBottom - y < 2)
        --y;
    if (y < 0 || lineBottom - y < 1 || img.pixel(x, y) != background)
        return -1;
    return y + 1;
}

QString DescribeColumn(const QImage& img, int x)
{
    QString out;
    for (int y = 0; x >= 0 && x < img.width() && y < img.height(); ++y)
        out += QStringLiteral(" %1").arg(img.pixel(x, y) & 0xffffff, 6, 16, QLatin1Char('0'));
    return out;
}

// What a folder tree holds, by relative path: the kind of each entry (as
// lstat sees it, links not followed), its inode, a link's text and a regular
// file's bytes. Two snapshots compare equal when nothing was made, removed,
// replaced or written.
struct Entry {
    char kind = '?'; // f file, d folder, l link, p FIFO, s socket, c/b device
    ino_t inode = 0;
    QByteArray link;
    QByteArray bytes;
    bool operator==(const Entry&) const = default;
};
using Snapshot = QMap<QString, Entry>;

void snapshotInto(Snapshot& out, const QString& root, const QString& rel)
{
    const QDir dir(rel.isEmpty() ? root : root + QLatin1Char('/') + rel);
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString r = rel.isEmpty() ? name : rel + QLatin1Char('/') + name;
        const QByteArray full = QFile::encodeName(root + QLatin1Char('/') + r);
        struct stat st {};
        if (::lstat(full.constData(), &st) != 0)
            continue;
        Entry e;
        e.inode = st.st_ino;
        if (S_ISLNK(st.st_mode)) {
            e.kind = 'l';
            char buf[4096];
            const ssize_t n = ::readlink(full.constData(), buf, sizeof buf);
            e.link = QByteArray(buf, n > 0 ? int(n) : 0);
        } else if (S_ISREG(st.st_mode)) {
            e.kind = 'f';
            e.bytes = readBytes(QFile::decodeName(full));
        } else if (S_ISDIR(st.st_mode)) {
            e.kind = 'd';
        } else {
            e.kind = S_ISFIFO(st.st_mode) ? 'p' : S_ISSOCK(st.st_mode) ? 's' : S_ISCHR(st.st_mode) ? 'c' : 'b';
        }
        out.insert(r, e);
        if (e.kind == 'd')
            snapshotInto(out, root, r);
    }
}

Snapshot snapshot(const QString& root)
{
    Snapshot s;
    snapshotInto(s, root, QString());
    return s;
}

QString describe(const Snapshot& s)
{
    QStringList out;
    for (auto it = s.cbegin(); it != s.cend(); ++it)
        out << QStringLiteral("%1 %2#%3%4").arg(it.key(), QChar::fromLatin1(it->kind)).arg(it->inode)
                   .arg(it->kind == 'l' ? QStringLiteral(" -> ") + QString::fromUtf8(it->link) : QString());
    return out.join(QStringLiteral("; "));
}

// A reader that blocks on a FIFO nobody writes to waits for good. If that
// happens, the guard opens the FIFO's writing end after a while, so that the
// blocked open returns (with no data) and the test can fail instead of
// hanging; fired() tells that it had to.
class FifoHangGuard {
public:
    explicit FifoHangGuard(const QString& fifo)
        : m_fifo(QFile::encodeName(fifo)), m_thread([this] { watch(); })
    {
    }
    ~FifoHangGuard()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    FifoHangGuard(const FifoHangGuard&) = delete;
    FifoHangGuard& operator=(const FifoHangGuard&) = delete;
    bool fired() const { return m_fired; }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_done) {
            if (m_wake.wait_for(lock, std::chrono::seconds(10), [this] { return m_done; }))
                return;
            // Succeeds only while a reader waits in its open.
            const int fd = ::open(m_fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                m_fired = true;
                ::close(fd);
            }
        }
    }
    QByteArray m_fifo;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

// A listening UNIX socket at `path`; -1 when it cannot be made.
int bindSocket(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (size_t(bytes.size()) >= sizeof addr.sun_path)
        return -1;
    std::memcpy(addr.sun_path, bytes.constData(), size_t(bytes.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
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
    void hostileFile_data();
    void hostileFile();
    void hostileFileAsAnOrdinaryUser();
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
    // Read back whole although the reader drops a leading byte-order mark.
    QTest::newRow("first path starts with a byte-order mark")
        << QStringList{QStringLiteral("\uFEFFrelative"), "/b"} << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFrelative\r\n/b\r\n");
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
    // Files from other editors: an old Mac one ends lines in CR alone, some
    // start a UTF-8 file with a byte-order mark.
    QTest::newRow("CR only") << true << QByteArray("/a\r/b\r/c\r") << QStringList{"/a", "/b", "/c"};
    QTest::newRow("CR, LF and CR LF mixed, last line without end")
        << true << QByteArray("/a\r/b\n/c\r\n\r/d") << QStringList{"/a", "/b", "/c", "/d"};
    QTest::newRow("BOM") << true << QByteArray("\xEF\xBB\xBF/a\r\n/b\r\n") << QStringList{"/a", "/b"};
    QTest::newRow("BOM and CR only") << true << QByteArray("\xEF\xBB\xBF/a\r/b") << QStringList{"/a", "/b"};
    QTest::newRow("BOM alone") << true << QByteArray("\xEF\xBB\xBF") << QStringList{};
    QTest::newRow("BOM inside a later line stays")
        << true << QByteArray("/a\r\n\xEF\xBB\xBF/b\r\n") << QStringList{"/a", QStringLiteral("\uFEFF/b")};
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

void TstFavorites::hostileFile_data()
{
    // The sandbox holds app/ (the application folder, where favorites.fav is)
    // and elsewhere/; `make` names what is made there, `loaded` what start-up
    // reads, `reason` the cause that the start-up warning names ("": none
    // shown; "*": any, named by the system), `saveReason` the cause that the
    // warning at the save names ("": the save writes the target).
    QTest::addColumn<QString>("make");
    QTest::addColumn<QStringList>("loaded");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("saveReason");
    const QString notRegular = system::NotRegularFileReason();
    const QString noTarget = QStringLiteral("リンク先がありません。");
    QTest::newRow("FIFO") << "fifo app/favorites.fav" << QStringList{} << notRegular << notRegular;
    QTest::newRow("socket") << "socket app/favorites.fav" << QStringList{} << "*" << notRegular;
    QTest::newRow("device node (root)") << "device app/favorites.fav" << QStringList{} << "*" << notRegular;
    QTest::newRow("link to a regular file") << "file elsewhere/list.fav; link app/favorites.fav ../elsewhere/list.fav"
                                            << QStringList{"/a"} << "" << "";
    QTest::newRow("link to a link to a regular file")
        << "file elsewhere/list.fav; link elsewhere/hop list.fav; link app/favorites.fav ../elsewhere/hop"
        << QStringList{"/a"} << "" << "";
    QTest::newRow("link to a FIFO") << "fifo elsewhere/pipe; link app/favorites.fav ../elsewhere/pipe" << QStringList{}
                                    << notRegular << notRegular;
    QTest::newRow("link to a socket") << "socket elsewhere/sock; link app/favorites.fav ../elsewhere/sock"
                                      << QStringList{} << "*" << notRegular;
    QTest::newRow("link to a device node (root)") << "device elsewhere/node; link app/favorites.fav ../elsewhere/node"
                                                  << QStringList{} << "*" << notRegular;
    QTest::newRow("link that leads nowhere") << "link app/favorites.fav ../elsewhere/none" << QStringList{} << "*"
                                             << noTarget;
    QTest::newRow("link in a loop") << "link app/favorites.fav loop; link app/loop favorites.fav" << QStringList{}
                                    << "*" << qt_error_string(ELOOP);
}

// favorites.fav is a special file, or a link: start-up never waits on it and
// reads only a regular file; the save replaces only a regular file (through
// a link, in the target's own folder, keeping the link) and otherwise warns
// and writes nothing anywhere.
void TstFavorites::hostileFile()
{
    QFETCH(QString, make);
    QFETCH(QStringList, loaded);
    QFETCH(QString, reason);
    QFETCH(QString, saveReason);
    Sandbox sb;
    sb.mkdir(QStringLiteral("app"));
    sb.mkdir(QStringLiteral("elsewhere"));
    QString fifo;
    QList<int> sockets;
    auto closeSockets = qScopeGuard([&] {
        for (int fd : std::as_const(sockets))
            ::close(fd);
    });
    for (const QString& step : make.split(QStringLiteral("; "))) {
        const QStringList w = step.split(QLatin1Char(' '));
        const QString path = sb.file(w[1]);
        const QByteArray bytes = QFile::encodeName(path);
        if (w[0] == QLatin1String("file")) {
            sb.touch(w[1], "/a\r\n");
        } else if (w[0] == QLatin1String("link")) {
            QCOMPARE(::symlink(QFile::encodeName(w[2]).constData(), bytes.constData()), 0);
        } else if (w[0] == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(bytes.constData(), 0600), 0);
            fifo = path;
        } else if (w[0] == QLatin1String("socket")) {
            const int fd = bindSocket(path);
            QVERIFY2(fd >= 0, qPrintable(path));
            sockets << fd;
        } else if (w[0] == QLatin1String("device")) {
            // A private node of a number in major 0, which no driver
            // serves: never a device of the system. (0, 0 would be a
            // whiteout, which ordinary users may make.)
            if (::mknod(bytes.constData(), S_IFCHR | 0600, makedev(0, 1)) != 0)
                QSKIP(qPrintable(QStringLiteral("a device node can be made only with CAP_MKNOD (as root): %1")
                                     .arg(qt_error_string(errno))));
        }
    }
    const QString file = sb.file(QStringLiteral("app/favorites.fav"));
    const Snapshot before = snapshot(sb.path());
    FakeSeams seams;
    seams.appFolderPath = sb.file(QStringLiteral("app"));
    {
        std::optional<FifoHangGuard> guard;
        if (!fifo.isEmpty())
            guard.emplace(fifo);
        AppSession session(seams);
        const bool hung = guard && guard->fired();
        guard.reset();
        QVERIFY2(!hung, "start-up waited on the FIFO");
        QCOMPARE(favorites(), loaded);
        QCOMPARE(menuPaths(session.main()), loaded);
        if (reason.isEmpty()) {
            QVERIFY(seams.messages.isEmpty());
        } else {
            QCOMPARE(seams.messages.size(), 1);
            const Message& m = seams.messages.first();
            QCOMPARE(m.icon, MsgIcon::Warning);
            QVERIFY2(m.text.contains(file), qPrintable(m.text));
            QVERIFY2(reason == QLatin1String("*") || m.text.contains(reason), qPrintable(m.text));
        }
        seams.messages.clear();
        Module::colFavorites.Add(QStringLiteral("/new"), QStringLiteral("/new"));
        session.close();
    }
    const Snapshot after = snapshot(sb.path());
    if (saveReason.isEmpty()) {
        QVERIFY2(seams.messages.isEmpty(), qPrintable(seams.messages.value(0).text));
        // Every link and folder stays, nothing is added beside them; only
        // the target is new, with the list, put in place in one step (a new
        // inode, not the old file written over).
        QCOMPARE(after.keys(), before.keys());
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (it.key() != QLatin1String("elsewhere/list.fav"))
                QCOMPARE(after.value(it.key()), it.value());
        }
        const Entry target = after.value(QStringLiteral("elsewhere/list.fav"));
        QCOMPARE(target.kind, 'f');
        QCOMPARE(target.bytes, QByteArray("/a\r\n/new\r\n"));
        QVERIFY(target.inode != before.value(QStringLiteral("elsewhere/list.fav")).inode);
    } else {
        QCOMPARE(seams.messages.size(), 1);
        const Message& m = seams.messages.first();
        QCOMPARE(m.icon, MsgIcon::Warning);
        QVERIFY2(m.text.contains(file) && m.text.contains(saveReason), qPrintable(m.text));
        QVERIFY2(after == before, qPrintable(describe(before) + QStringLiteral("\nafter: ") + describe(after)));
    }
}

// The same surroundings for a user without root's rights.
void TstFavorites::hostileFileAsAnOrdinaryUser()
{
    if (::geteuid() != 0)
        QSKIP("already an ordinary user: hostileFile ran as one");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv (util-linux) is needed to run as an ordinary user");
    QTemporaryDir home; // the child's HOME and TMPDIR
    QVERIFY(home.isValid());
    QVERIFY(::chmod(QFile::encodeName(home.path()).constData(), 01777) == 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("TMPDIR"), home.path());
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QProcess child;
    child.setProcessEnvironment(test::ForAnotherUser(env, home.path()));
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                            QStringLiteral("--clear-groups"), QStringLiteral("--"),
                                            QCoreApplication::applicationFilePath(), QStringLiteral("hostileFile")});
    QVERIFY2(child.waitForFinished(120000), "the child did not end");
    const QString out = QString::fromLocal8Bit(child.readAll());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(out));
    // Every row ran; only those that need root were skipped.
    for (const char* row : {"FIFO", "socket", "link to a regular file", "link to a link to a regular file",
                            "link to a FIFO", "link to a socket", "link that leads nowhere", "link in a loop"})
        QVERIFY2(out.contains(QStringLiteral("PASS   : TstFavorites::hostileFile(%1)").arg(QLatin1String(row))),
                 qPrintable(out));
    for (const char* row : {"device node (root)", "link to a device node (root)"})
        QVERIFY2(out.contains(QStringLiteral("SKIP   : TstFavorites::hostileFile(%1)").arg(QLatin1String(row))),
                 qPrintable(out));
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
    const forms::ScopedSeams installed(seams);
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
            // Under X the shortcut answers only once the server has given the
            // dialog's window the focus, which may come after its activation.
            if (OnX11()) {
                VERIFY_WAIT(QGuiApplication::focusWindow() == d.windowHandle());
            }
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
    const system::DriveInfo a{driveA.path(), QStringLiteral("A")}, b{driveB.path(), QStringLiteral("B")};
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
    QTest::addColumn<MenuInput>("how");
    QTest::newRow("no favorites, Alt+X") << QByteArray() << MenuInput::Keys;
    QTest::newRow("no favorites, click") << QByteArray() << MenuInput::Clicks;
    QTest::newRow("one favorite, Alt+X") << QByteArray("/a\r\n") << MenuInput::Keys;
    QTest::newRow("one favorite, click") << QByteArray("/a\r\n") << MenuInput::Clicks;
}

// The separator as the user sees it: the popup's pixels as the window system
// shows them hold its line, with menu background above and below it, also
// when no favorite follows (where the menu's frame comes next).
void TstFavorites::separatorShown()
{
    QFETCH(QByteArray, file);
    QFETCH(MenuInput, how);
    Sandbox sb;
    FakeSeams seams;
    seams.appFolderPath = sb.path();
    if (!file.isNull())
        sb.touch(QStringLiteral("favorites.fav"), file);
    AppSession session(seams);
    frmMain& m = session.main();
    QMenu& menu = *m.mnuBookMark;
    if (how == MenuInput::Keys) {
        openMenuByKey(m);
    } else {
        m.Show();
        VERIFY_EXPOSED(&m);
        QTest::mouseClick(m.menuBar(), Qt::LeftButton, {}, m.menuBar()->actionGeometry(menu.menuAction()).center());
        VERIFY_WAIT(menu.isVisible());
    }
    VERIFY_EXPOSED(&menu);
    if (OnWayland())
        QSKIP("a Wayland client cannot read the screen's pixels");
    const QRect sep = menu.actionGeometry(m.mnuBookMark_1);
    QVERIFY2(sep.height() > 0, "the separator has no place in the menu");
    // A column through the line, clear of the entries' text.
    const int x = sep.right() - 8;
    int line = -1;
    QImage shown;
    const bool found = WaitFor([&] {
        shown = menu.screen()->grabWindow(menu.winId()).toImage();
        line = SeparatorLineRow(shown, x);
        return line >= 0;
    });
    QVERIFY2(found, qPrintable(QStringLiteral("no separator line in the shown menu's column %1:%2")
                                   .arg(x).arg(DescribeColumn(shown, x))));
    QVERIFY2(line >= sep.top() && line <= sep.bottom(),
             qPrintable(QStringLiteral("line at row %1, the separator takes rows %2 to %3")
                            .arg(line).arg(sep.top()).arg(sep.bottom())));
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
    QCOMPARE(ShownToolTip(entry->toolTip()), deep);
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
    forms::FormSeams defaults;
    defaults.messageBox(text, MsgIcon::Warning);
    QCOMPARE(shown, text);
}

VANTILE_TEST_MAIN(TstFavorites)
#include "tst_favorites.moc"
