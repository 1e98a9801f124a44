/*
 * Starts a program as a child process that talks to its parent over a socket pair. SpawnTemplate
 * makes the pair, puts one end on WorkerSocketFd in the child and passes the reduced environment
 * from WorkerEnvironment. On success the caller owns the returned socket and pid; on failure both
 * stay -1 and error holds the code.
 */
#include "decoding/TemplateStart.h"

#include "decoding/Protocol.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

extern char** environ;

namespace vantile::decoding {

std::vector<std::string> WorkerEnvironment()
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        // rfind from position 0 matches only at the start of the entry.
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0)
            env.push_back(entry + ":detect_leaks=0"); // leak checking needs ptrace and /proc
        else if (entry.rfind("UBSAN_OPTIONS=", 0) == 0 || entry.rfind("TSAN_OPTIONS=", 0) == 0)
            env.push_back(entry);
    }
    // Without an entry to extend, the leak setting still has to reach the child.
    if (std::none_of(env.begin(), env.end(), [](const std::string& s) { return s.rfind("ASAN_OPTIONS=", 0) == 0; }))
        env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    return env;
}

StartedTemplate SpawnTemplate(const char* program)
{
    StartedTemplate t;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        t.error = errno;
        return t;
    }
    int child = pair[1];
    if (child == WorkerSocketFd) {
        // dup2 onto itself would keep close-on-exec.
        child = fcntl(pair[1], F_DUPFD_CLOEXEC, WorkerSocketFd + 1);
        close(pair[1]);
        if (child < 0) {
            t.error = errno;
            close(pair[0]);
            return t;
        }
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy dup2 makes has no close-on-exec flag, so it alone of the pair outlives the exec.
    posix_spawn_file_actions_adddup2(&actions, child, WorkerSocketFd);
    const std::vector<std::string> env = WorkerEnvironment();
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    // The pointers lead into env's strings, so env must stay unchanged until posix_spawn returns.
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program), const_cast<char*>("--template"), nullptr};
    pid_t pid = -1;
    const int r = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // If the parent kept this end open, the child's exit would not show as a closed connection.
    close(child);
    if (r != 0) {
        close(pair[0]);
        // posix_spawn returns its error code directly.
        t.error = r;
        return t;
    }
    t.pid = pid;
    t.socket = pair[0];
    return t;
}

} // namespace vantile::decoding
