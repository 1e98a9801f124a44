#include "app/CommandLine.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "viewer/frmFullScreen.h"

#include "decoding/DecoderClient.h"

#include "forms/Screens.h"
#include "system/Paths.h"

#include "VersionInfo.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace vantile {

namespace {

QString usage()
{
    return QStringLiteral("使い方: vantile [フォルダ | 画像ファイル]\n"
                          "  フォルダ      そのフォルダを開いて起動します。\n"
                          "  画像ファイル  そのファイルのフォルダを開き、ファイルを全画面で表示します。\n"
                          "  引数なし      現在のフォルダで起動します。\n"
                          "  -h, --help    この説明を表示します。\n"
                          "  -v, --version バージョンを表示します。\n");
}

// The decode begun by ReadAhead and DecodeAhead. Only the main thread calls
// them, TakeDecodedAhead and Start; the decode's thread reads `rows` and
// writes `result` under the mutex, and the join hands the result over.
struct Ahead {
    QString path;
    system::FileStatus stamp; // the file when its header was read
    std::thread thread;
    std::mutex mutex;
    std::condition_variable rowsKnown;
    int rows = -1; // the rows to decode once known; 0: none
    std::optional<PreparedPicture> result;
    ~Ahead() { letGo(); }
    void setRows(int n)
    {
        {
            std::lock_guard lock(mutex);
            rows = n;
        }
        rowsKnown.notify_all();
    }
    void letGo()
    {
        if (thread.joinable()) {
            setRows(0);
            thread.join();
        }
        path.clear();
        rows = -1;
        result.reset();
    }
    // Reads the header of `file` by the viewer's worker, which starts the
    // workers' template and the viewer's worker if none runs; then decodes
    // the rows asked for once they are known.
    void begin(const QString& file)
    {
        path = file;
        stamp = system::StatusOfPath(file);
        try {
            thread = std::thread([this, file] {
                (void)decoding::PlanPictureFile(decoding::Role::Viewer, file);
                std::unique_lock lock(mutex);
                rowsKnown.wait(lock, [this] { return rows >= 0; });
                const int n = rows;
                lock.unlock();
                if (n <= 0)
                    return;
                PreparedPicture decoded = DecodeForViewer(file, n);
                lock.lock();
                result = std::move(decoded);
            });
        } catch (const std::system_error&) {
            path.clear(); // no thread: the viewer decodes it when it opens
        }
    }
};
Ahead& ahead()
{
    static Ahead a;
    return a;
}

bool SameFile(const system::FileStatus& a, const system::FileStatus& b)
{
    return a.kind == b.kind && a.size == b.size && a.inode == b.inode && a.mtimeNs == b.mtimeNs &&
           a.ctimeNs == b.ctimeNs;
}

// Holds the main window's paint back (its updates) until the viewer's
// first paint is done (and what was queued with it), until the viewer is
// hidden, or at once when another window shows (a message, which the main
// window is seen behind). A child of the main window; Start lets go of it
// when no viewer opened.
class MainPaintsAfterViewer : public QObject {
public:
    explicit MainPaintsAfterViewer(QWidget* main) : QObject(main), m_main(main)
    {
        main->setUpdatesEnabled(false);
        qApp->installEventFilter(this);
    }
    ~MainPaintsAfterViewer() override { release(); }
    MainPaintsAfterViewer(const MainPaintsAfterViewer&) = delete;
    MainPaintsAfterViewer& operator=(const MainPaintsAfterViewer&) = delete;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const auto* w = qobject_cast<QWidget*>(watched);
        if (!m_main || !w)
            return false;
        const QWidget* viewer = Module::frmFullScreen.IsLoaded() ? Module::frmFullScreen.get() : nullptr;
        if (viewer && w->window() == viewer &&
            (event->type() == QEvent::Paint || (event->type() == QEvent::Hide && w == viewer))) {
            // After this paint, its flush and the events already queued.
            if (!m_posted)
                QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::LowEventPriority);
            m_posted = true;
        } else if (event->type() == QEvent::Show && w->isWindow() && w != viewer && w != m_main) {
            release();
        }
        return false;
    }

protected:
    void customEvent(QEvent* /*event*/) override { release(); }

private:
    void release()
    {
        qApp->removeEventFilter(this);
        if (m_main)
            m_main->setUpdatesEnabled(true);
        m_main = nullptr;
    }
    QPointer<QWidget> m_main;
    bool m_posted = false;
};

} // namespace

StartRequest ReadExitOptions(const QStringList& arguments)
{
    StartRequest r;
    for (const QString& a : arguments) {
        if (a == QLatin1String("--"))
            break;
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            r.output = usage();
            r.exitNow = true;
            break;
        }
        if (a == QLatin1String("-v") || a == QLatin1String("--version")) {
            r.output = QStringLiteral("%1 %2.%3.%4\n")
                           .arg(QString::fromUtf8(system::VersionInfo::Title))
                           .arg(system::VersionInfo::Major)
                           .arg(system::VersionInfo::Minor)
                           .arg(system::VersionInfo::Revision);
            r.exitNow = true;
            r.version = true;
            break;
        }
    }
    return r;
}

StartRequest ReadCommandLine(const QStringList& arguments)
{
    StartRequest r = ReadExitOptions(arguments);
    if (r.exitNow)
        return r;
    QStringList paths;
    bool options = true;
    for (const QString& a : arguments) {
        if (options && a == QLatin1String("--")) {
            options = false;
        } else if (options && a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            r.problems << QStringLiteral("%1: 知らないオプションです。無視します (vantile --help で使い方を表示します)。")
                              .arg(system::DisplayPath(a));
        } else {
            paths << a;
        }
    }
    if (paths.isEmpty())
        return r;
    for (const QString& extra : paths.mid(1))
        r.problems << QStringLiteral("%1: 開けるのは一つだけです。この引数は無視します。")
                          .arg(system::DisplayPath(extra));

    // Paths are held as the system gives them (platform/Paths.h), so a name
    // in a legacy encoding reaches the file-system calls with its bytes.
    const QString given = paths.first();
    const QString shown = system::DisplayPath(given);
    QString path = given;
    const QString cwd = system::CurrentFolder();
    if (!path.startsWith(QLatin1Char('/')) && !cwd.isEmpty())
        path = system::JoinPath(cwd, path);
    path = QDir::cleanPath(path);
    const system::PathKind kind = given.isEmpty() ? system::PathKind::Missing : system::KindOfPath(path);
    if (kind == system::PathKind::Missing) {
        r.problems << QStringLiteral("%1: そのようなファイルもフォルダもありません。現在のフォルダで起動します。").arg(shown);
    } else if (kind == system::PathKind::Folder) {
        if (system::CanListFolder(path))
            r.folder = path;
        else
            r.problems << QStringLiteral("%1: フォルダを読み取れません。現在のフォルダで起動します。").arg(shown);
    } else {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash > 0 ? path.left(slash) : QStringLiteral("/");
        if (system::CanListFolder(folder)) {
            r.folder = folder;
            r.file = path;
        } else {
            r.problems << QStringLiteral("%1: ファイルのフォルダを読み取れません。現在のフォルダで起動します。").arg(shown);
        }
    }
    return r;
}

void ReadAhead(const StartRequest& request)
{
    Ahead& a = ahead();
    a.letGo();
    if (!request.file.isEmpty())
        a.begin(request.file);
}

void DecodeAhead(const StartRequest& request)
{
    Ahead& a = ahead();
    if (request.file.isEmpty() || a.path != request.file)
        a.letGo();
    if (request.file.isEmpty())
        return;
    int rows = 0;
    for (const QScreen* s : QGuiApplication::screens())
        rows = std::max(rows, forms::DeviceGeometry(s).height());
    if (!a.thread.joinable())
        a.begin(request.file);
    a.setRows(rows);
}

std::optional<PreparedPicture> TakeDecodedAhead(const QString& path, int firstRows)
{
    Ahead& a = ahead();
    if (a.path.isEmpty() || a.path != path || a.rows <= 0)
        return std::nullopt;
    if (a.thread.joinable())
        a.thread.join();
    std::optional<PreparedPicture> taken = std::move(a.result);
    const bool enough = a.rows >= firstRows || (taken && taken->restFrom < 0);
    const bool unchanged = SameFile(a.stamp, system::StatusOfPath(path));
    a.letGo();
    if (!taken || !enough || !unchanged)
        return std::nullopt;
    return taken;
}

void FinishDecodeAhead()
{
    Ahead& a = ahead();
    if (a.rows > 0 && a.thread.joinable())
        a.thread.join();
}

QStringList Start(const StartRequest& request)
{
    // The decode ahead is let go once the viewer has taken it, or will not.
    struct LetGo {
        ~LetGo() { ahead().letGo(); }
    } letGo;
    QStringList problems;
    // The folder list starts on the process's current folder.
    if (!request.folder.isEmpty() && ::chdir(system::PathBytes(request.folder).constData()) != 0) {
        problems << QStringLiteral("%1: フォルダに移れません。現在のフォルダで起動します。")
                        .arg(system::DisplayPath(request.folder));
        return problems + Start(StartRequest{});
    }
    const QString started = system::CurrentFolder();
    frmMain& m = Module::frmMain();
    // With a picture to open, the main window paints once the viewer has:
    // the viewer covers it, and the main window's first paint (the glyphs of
    // its text) would come between the start and the picture.
    QPointer<MainPaintsAfterViewer> hold;
    if (!request.file.isEmpty()) {
        try {
            hold = new MainPaintsAfterViewer(&m); // the main window's child
        } catch (const std::bad_alloc&) {
            // Painted at once instead.
        }
    }
    struct LetGoUnlessShown {
        QPointer<MainPaintsAfterViewer>& hold;
        ~LetGoUnlessShown()
        {
            const QWidget* viewer = Module::frmFullScreen.IsLoaded() ? Module::frmFullScreen.get() : nullptr;
            if (hold && !(viewer && viewer->isVisible()))
                delete hold.data();
        }
    } letGoUnlessShown{hold};
    m.Show();
    if (request.file.isEmpty())
        return problems;
    // The file is looked for only where the lists did start.
    if (m.File->path() != started) {
        problems << QStringLiteral("%1: フォルダを開けなかったため表示しません。").arg(system::DisplayPath(request.file));
        return problems;
    }
    const QString name = request.file.mid(request.file.lastIndexOf(QLatin1Char('/')) + 1);
    for (int i = 0; i < m.File->listCount(); ++i) {
        if (m.File->list(i) == name) {
            m.File->setListIndex(i); // the file list's click opens it full screen
            return problems;
        }
    }
    problems << QStringLiteral("%1: 表示できる画像ファイル (BMP, GIF, JPEG, ICO, CUR) ではありません。フォルダだけを開きます。")
                    .arg(system::DisplayPath(request.file));
    return problems;
}

} // namespace vantile
