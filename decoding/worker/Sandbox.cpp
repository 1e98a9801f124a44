#include "decoding/worker/Sandbox.h"

#include "decoding/Protocol.h"
#include "pictures/PictureLoader.h"

#include <QBuffer>
#include <QImageReader>

#include <linux/landlock.h>
#include <seccomp.h>

#include <csignal>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTILE_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTILE_SANITIZER_BUILD 1
#endif
#endif

namespace vantile::decoding {

void PrepareWorker()
{
    // No core dump (a pipe to a crash handler ignores RLIMIT_CORE, and a
    // sanitizer build's dump would take minutes) and no ptrace by the user's
    // other programs.
    prctl(PR_SET_DUMPABLE, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1)
        _exit(0); // the window ended before the signal was asked for
    // Descriptors the window process leaked without close-on-exec.
    syscall(SYS_close_range, WorkerSocketFd + 1, ~0U, 0);
    pictures::InitPictureLoader();
    // Every image plugin is loaded now, while its file can be opened: a
    // reader that judges an empty device by its contents asks each plugin.
    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    QImageReader reader(&empty);
    reader.setDecideFormatFromContent(true);
    (void)reader.canRead();
    // The C library reads the time zone's file once, when a time is first
    // broken down (Little CMS dates every profile it makes): read here,
    // while it can be, rather than the colour tables built ahead.
    tzset();
}

namespace {

bool denyFiles()
{
    // Every access right of the newest ABI the kernel knows is handled and
    // none granted: no path opens, whatever the system-call filter allows.
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1)
        return false;
    landlock_ruleset_attr attr{};
    attr.handled_access_fs = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                             LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR |
                             LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                             LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
                             LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                             LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                             LANDLOCK_ACCESS_FS_MAKE_SYM;
#ifdef LANDLOCK_ACCESS_FS_REFER
    if (abi >= 2)
        attr.handled_access_fs |= LANDLOCK_ACCESS_FS_REFER;
#endif
#ifdef LANDLOCK_ACCESS_FS_TRUNCATE
    if (abi >= 3)
        attr.handled_access_fs |= LANDLOCK_ACCESS_FS_TRUNCATE;
#endif
    const int ruleset = int(syscall(SYS_landlock_create_ruleset, &attr, sizeof(attr), 0));
    if (ruleset < 0)
        return false;
    const bool done = syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    close(ruleset);
    return done;
}

#ifndef VANTILE_SANITIZER_BUILD
// What decoding needs: reading the file and the socket, memory, threads
// for Qt and the decoders, the memfd of the result, and ending.
constexpr int AllowedCalls[] = {
    SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(readv), SCMP_SYS(write), SCMP_SYS(pwrite64), SCMP_SYS(writev),
    SCMP_SYS(recvmsg), SCMP_SYS(sendmsg), SCMP_SYS(poll), SCMP_SYS(ppoll), SCMP_SYS(close),
    SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(lseek), SCMP_SYS(fcntl), SCMP_SYS(ftruncate),
    SCMP_SYS(memfd_create), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect),
    SCMP_SYS(brk), SCMP_SYS(madvise), SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(rseq),
    SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack),
    SCMP_SYS(sched_yield), SCMP_SYS(sched_getaffinity), SCMP_SYS(getpid), SCMP_SYS(gettid),
    SCMP_SYS(clock_gettime), SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep), SCMP_SYS(getrandom),
    SCMP_SYS(exit), SCMP_SYS(exit_group), SCMP_SYS(restart_syscall), SCMP_SYS(prlimit64),
    SCMP_SYS(sysinfo), // glibc's qsort (libtiff sorts its tag tables) asks for the memory size
};
#endif

bool filterCalls()
{
#ifdef VANTILE_SANITIZER_BUILD
    // The sanitizers' runtimes make calls of their own (their reports read
    // /proc, their allocators map shadow memory in many ways): everything
    // else passes, the calls that reach outside the worker end it.
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx)
        return false;
    for (const int call : {SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(openat2), SCMP_SYS(socket),
                           SCMP_SYS(connect), SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(ptrace),
                           SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev)})
        seccomp_rule_add(ctx, SCMP_ACT_KILL_PROCESS, call, 0);
#else
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!ctx)
        return false;
    for (const int call : AllowedCalls)
        seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0);
    // Threads only, never a new process; glibc falls back from clone3.
    seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                     SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
    seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    // dav1d (AVIF) names its threads; no other prctl.
    seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME));
#endif
    const bool done = seccomp_load(ctx) == 0;
    seccomp_release(ctx);
    return done;
}

} // namespace

std::uint32_t ApplySandbox(std::int64_t limitBytes)
{
    std::uint32_t applied = 0;
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    // The socket, the standard streams, a file and a memfd at a time.
    rlimit files{16, 16};
    setrlimit(RLIMIT_NOFILE, &files);
#ifndef VANTILE_SANITIZER_BUILD
    // The largest picture, the file it comes from and the decoder's own
    // working memory, beside the program and its libraries.
    const rlim_t space = rlim_t(limitBytes) * 2 + (rlim_t(512) << 20);
    rlimit as{space, space};
    if (setrlimit(RLIMIT_AS, &as) == 0)
        applied |= MemoryLimited;
#else
    (void)limitBytes;
#endif
    int deathSignal = 0;
    if (prctl(PR_GET_PDEATHSIG, &deathSignal) == 0 && deathSignal == SIGKILL)
        applied |= DiesWithWindow;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        applied |= NoNewPrivileges;
    if (denyFiles())
        applied |= FilesDenied;
    if ((applied & NoNewPrivileges) && filterCalls()) {
        applied |= SyscallFilter;
#ifdef VANTILE_SANITIZER_BUILD
        applied |= FilterRelaxed;
#endif
    }
    return applied;
}

} // namespace vantile::decoding
