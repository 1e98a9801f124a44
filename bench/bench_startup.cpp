// Start-up: from exec to the first paint of the main window, and to the
// viewer's first paint of a picture given on the command line, beside two
// floors measured in the same run, interleaved run by run: a minimal Qt
// program of our own that decodes the same picture and shows it in one
// window (what a small viewer cannot avoid), and a bare process that only
// decodes it (exec, the dynamic loader and the decode).
//
// Each run is this program started again in a child mode. A child runs
// the program's own start (RunProgram, the body of its main(), started as
// the program is: through the launcher, bench_startup_launch, which starts
// the decoders' template first and then becomes this program) or a floor's, writes
// the monotonic clock at each step to a pipe and ends itself once the paint
// it waits for has been done. The parent takes the clock just before
// posix_spawn. The same executable serves every mode, so each loads the
// same libraries.
#include "BenchUtil.h"
#include "app/Module.h"
#include "app/Program.h"
#include "app/frmMain.h"
#include "forms/Application.h"
#include "pictures/PictureLoader.h"
#include "viewer/frmFullScreen.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace vantile;

namespace {

std::int64_t NowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The child's report: "name=ns" lines on descriptor 3, then "end".
int g_report = -1;
void Mark(const char* step)
{
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%s=%lld\n", step, static_cast<long long>(NowNs()));
    if (g_report >= 0 && n > 0)
        (void)!::write(g_report, line, size_t(n));
}
[[noreturn]] void EndChild()
{
    Mark("end");
    std::_Exit(0);
}

bool InWindow(QObject* o, const QWidget* window)
{
    auto* w = qobject_cast<QWidget*>(o);
    return w && window && w->window() == window;
}

// Ends the child once `target` has painted (the queued call runs after the
// paint event's handler and the flush that follows it).
class FirstPaint : public QObject {
public:
    std::function<bool(QObject*)> target;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_main && Module::frmMain.IsLoaded() &&
            InWindow(watched, Module::frmMain.get())) {
            m_main = true;
            Mark("main window paints");
        }
        if (event->type() == QEvent::Paint && !m_seen && target(watched)) {
            m_seen = true;
            Mark("target paints");
            QMetaObject::invokeMethod(
                qApp, [] { Mark("painted"); EndChild(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool m_seen = false;
    bool m_main = false;
};

// The program's own start: its main() (RunProgram), told each step.
int ChildProgram(int argc, char** argv)
{
    Mark("main");
    bool picture = false;
    for (int i = 1; i < argc; ++i)
        picture = picture || argv[i][0] != '-';
    FirstPaint filter;
    filter.target = [picture](QObject* o) {
        if (picture)
            return Module::frmFullScreen.IsLoaded() && InWindow(o, Module::frmFullScreen.get()) &&
                   Module::frmFullScreen.get()->isVisible();
        return Module::frmMain.IsLoaded() && InWindow(o, Module::frmMain.get());
    };
    RunProgram(argc, argv, [&filter](const char* step) {
        Mark(step);
        if (std::strcmp(step, "application") == 0)
            qApp->installEventFilter(&filter);
    });
    EndChild();
}

// A picture in one window of its own, as small as a Qt viewer can be.
class PictureWindow : public QWidget {
public:
    QImage picture;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QPainter p(this);
        p.fillRect(e->rect(), Qt::black);
        p.drawImage(0, 0, picture);
    }
};

int ChildMinimalQt(int argc, char** argv)
{
    Mark("main");
    QApplication app(argc, argv);
    Mark("application");
    PictureWindow w;
    w.picture = pictures::LoadPicture(QString::fromLocal8Bit(argv[argc - 1]));
    Mark("decoded");
    FirstPaint filter;
    filter.target = [&w](QObject* o) { return o == &w; };
    app.installEventFilter(&filter);
    w.showFullScreen();
    QApplication::exec();
    EndChild();
}

int ChildDecode(int argc, char** argv)
{
    Mark("main");
    const QImage picture = pictures::LoadPicture(QString::fromLocal8Bit(argv[argc - 1]));
    if (picture.isNull())
        return 1;
    Mark("decoded");
    EndChild();
}

struct Run {
    std::map<std::string, double> ms; // each step's clock after the spawn
    bool ok = false;
};

// Starts this program in `mode` with `args`; the steps it reported.
Run Spawn(const std::string& self, const std::string& mode, const std::vector<std::string>& args)
{
    Run run;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    std::vector<std::string> all{self, mode};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const std::int64_t spawnNs = NowNs();
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return run;
    }
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (const QByteArray& line : QByteArray::fromStdString(text).split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            run.ms[line.left(eq).toStdString()] = double(line.mid(eq + 1).toLongLong() - spawnNs) / 1e6;
    }
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.ms.count("end");
    return run;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2) {
        const std::string mode = argv[1];
        if (mode == "--child-program" || mode == "--child-minimal" || mode == "--child-decode") {
            g_report = 3;
            // The child's own argv: the program's name, then its arguments.
            argv[1] = argv[0];
            if (mode == "--child-program")
                return ChildProgram(argc - 1, argv + 1);
            if (mode == "--child-minimal")
                return ChildMinimalQt(argc - 1, argv + 1);
            return ChildDecode(argc - 1, argv + 1);
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int runs = 15;
    if (argc >= 2)
        runs = std::max(1, int(std::strtol(argv[1], nullptr, 10)));

    // A folder with one photograph of 1920 x 1080, the current folder of
    // every child; favorites and caches inside it.
    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("cannot make a temporary folder");
    const QString picture = dir.filePath(QStringLiteral("photo.jpg"));
    WritePhotoLikeJpeg(picture, 1920, 1080);
    qputenv("HOME", QFile::encodeName(dir.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    if (::chdir(QFile::encodeName(dir.path()).constData()) != 0)
        qFatal("cannot enter the temporary folder");
    char self[4096];
    const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0)
        qFatal("cannot find this program");
    self[len] = 0;
    const std::string exe(self), pic = QFile::encodeName(picture).toStdString();
    const std::string launcher = exe.substr(0, exe.rfind('/') + 1) + "bench_startup_launch";

    struct Case {
        const char* name;
        std::string mode;
        std::vector<std::string> args;
        const char* last; // the step that ends the measure
    };
    const std::vector<Case> cases = {
        {"main window, first paint", "--child-program", {}, "painted"},
        {"viewer on a picture, first paint", "--child-program", {pic}, "painted"},
        {"minimal Qt program showing it", "--child-minimal", {pic}, "painted"},
        {"bare process decoding it", "--child-decode", {pic}, "decoded"},
    };
    std::vector<std::map<std::string, std::vector<double>>> steps(cases.size());
    // The program's own start goes through its launcher.
    const auto programOf = [&](const Case& c) { return c.mode == "--child-program" ? launcher : exe; };
    Spawn(launcher, cases[1].mode, cases[1].args); // warms the page cache
    for (int r = 0; r < runs; ++r)
        for (size_t c = 0; c < cases.size(); ++c) {
            const Run run = Spawn(programOf(cases[c]), cases[c].mode, cases[c].args);
            if (!run.ok || !run.ms.count(cases[c].last)) {
                std::fprintf(stderr, "%s: the child did not report its end\n", cases[c].name);
                return 1;
            }
            for (const auto& [step, ms] : run.ms)
                steps[c][step].push_back(ms);
        }

    std::printf("Start-up on %s, %d runs each, interleaved; median (least) milliseconds after the spawn\n",
                qgetenv("QT_QPA_PLATFORM").constData(), runs);
    const char* order[] = {"main",    "application",        "init",          "decoded",
                           "started", "main window paints", "target paints", "painted"};
    std::printf("%-34s", "");
    for (const char* s : order)
        std::printf(" %13.13s", s);
    std::printf("\n");
    std::vector<double> total(cases.size());
    for (size_t c = 0; c < cases.size(); ++c) {
        std::printf("%-34s", cases[c].name);
        for (const char* s : order) {
            const auto it = steps[c].find(s);
            if (it == steps[c].end()) {
                std::printf(" %13s", "-");
                continue;
            }
            const double least = *std::min_element(it->second.begin(), it->second.end());
            std::printf(" %6.1f (%4.1f)", Median(it->second), least);
        }
        total[c] = Median(steps[c][cases[c].last]);
        std::printf("\n");
    }
    std::printf("viewer on a picture / minimal Qt program: %.2f (target at most 1.5)\n", total[1] / total[2]);
    std::printf("main window / minimal Qt program: %.2f (target at most 1.5)\n", total[0] / total[2]);
    std::printf("viewer on a picture / bare decode: %.2f\n", total[1] / total[3]);
    return 0;
}
