// The `vantile` program: starts the decoder workers' template when a file
// is to be opened, then becomes the window's program
// (libexec/vantile/vantile-window) by exec, handing it the template. The window's program spends most of its start in the dynamic
// loader (Qt's libraries); the template, which loads the codec libraries,
// starts here instead, beside it, so that a picture named on the command
// line decodes while the window is made. The launcher links no Qt: it starts
// in about a millisecond. Without a template (one that cannot start) the
// window starts its own, as when its program is run directly. The window's
// application folder stays the launcher's.
#include "decoding/TemplateStart.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder of this program, from the kernel; empty when unknown.
std::string OwnFolder()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string self(path, size_t(n));
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string() : self.substr(0, slash);
}

// `name` installed beside this program (bin/../libexec/vantile/), else the
// build tree's; the canonical path, empty when neither is executable.
std::string Helper(const std::string& folder, const char* name, const char* built)
{
    for (const std::string& candidate : {folder + "/../libexec/vantile/" + name, std::string(built)}) {
        char resolved[PATH_MAX];
        if (!candidate.empty() && realpath(candidate.c_str(), resolved) && access(resolved, X_OK) == 0)
            return resolved;
    }
    return {};
}

// Whether an argument names a file to open (not an option, nor a folder):
// only a picture's first paint waits on a decode. Without one the window
// starts the template itself once its own libraries are loaded, so that
// the two loads do not compete for the processors before the main window's
// first paint.
bool NamesAFile(int argc, char** argv)
{
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        if (options && std::strcmp(argv[i], "--") == 0) {
            options = false;
            continue;
        }
        if (options && argv[i][0] == '-')
            continue;
        struct stat st{};
        if (stat(argv[i], &st) == 0 && S_ISREG(st.st_mode))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string folder = OwnFolder();
#ifdef VANTILE_LAUNCH_PROGRAM
    // A benchmark's own window program.
    const std::string window = VANTILE_LAUNCH_PROGRAM;
#else
    const std::string window = Helper(folder, "vantile-window", VANTILE_BUILD_WINDOW);
#endif
    if (window.empty()) {
        std::fprintf(stderr, "vantile: the window's program (vantile-window) is missing\n");
        return 127;
    }
    // A template left by a launcher before this one is not ours to adopt.
    unsetenv(vantile::decoding::StartedTemplateVariable);
    // The application folder (favorites.fav, the manual) stays this one.
    // The name is system::LauncherFolderVariable; the launcher links no Qt.
    if (!folder.empty())
        setenv("VANTILE_LAUNCHER_FOLDER", folder.c_str(), 1);
    const std::string decoder = Helper(folder, "vantile-decoder", VANTILE_BUILD_DECODER);
    if (!decoder.empty() && NamesAFile(argc, argv)) {
        const vantile::decoding::StartedTemplate t = vantile::decoding::SpawnTemplate(decoder.c_str());
        // Kept open across the exec; the window makes it close-on-exec again.
        if (t.pid > 0 && fcntl(t.socket, F_SETFD, 0) == 0) {
            const std::string value = std::to_string(t.socket) + ':' + std::to_string(t.pid) + ':' + decoder;
            setenv(vantile::decoding::StartedTemplateVariable, value.c_str(), 1);
        }
    }
    execv(window.c_str(), argv);
    std::fprintf(stderr, "vantile: cannot start %s: %s\n", window.c_str(), std::strerror(errno));
    return 127;
}
