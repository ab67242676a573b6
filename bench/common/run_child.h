#pragma once
// Runs a program as a child process of its own and measures it: wall time,
// exit status and peak memory. For the bench programs.
//
// The child is spawned rather than forked: a forked copy of the benchmark
// would count towards the child's peak memory. Its standard output and
// error go to /dev/null.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

struct ChildRun {
    double seconds = 0;
    double peakMB = 0;
    bool started = false;   ///< the program could be started (else spawnError says why)
    bool finished = false;  ///< exited on its own within the time limit
    int status = -1;        ///< exit status; -1 after a signal or the time limit
    int spawnError = 0;
};

/// Runs args (args[0] is looked up in PATH when it holds no slash) in `dir`
/// (null: this process's folder), killed after `timeout` seconds when that
/// is above 0.
inline ChildRun runChild(const std::vector<std::string>& args, const char* dir = nullptr, double timeout = 0) {
    ChildRun r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (dir) posix_spawn_file_actions_addchdir_np(&actions, dir);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);  // the child must not inherit unwritten lines
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    r.spawnError = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r.spawnError != 0) return r;
    r.started = true;

    int status = 0;
    rusage usage{};
    // a blocking wait while no limit applies: polling would add its period to short runs
    if (timeout <= 0) {
        wait4(pid, &status, 0, &usage);
    } else {
        for (;;) {
            if (wait4(pid, &status, WNOHANG, &usage) == pid) break;
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (elapsed > timeout) {
                kill(pid, SIGKILL);
                wait4(pid, &status, 0, &usage);
                r.seconds = elapsed;
                r.peakMB = double(usage.ru_maxrss) / 1024.0;
                return r;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakMB = double(usage.ru_maxrss) / 1024.0;
    r.finished = WIFEXITED(status);
    r.status = r.finished ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace bench
