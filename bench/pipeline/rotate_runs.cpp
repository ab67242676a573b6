// Runs two or more commands in turns, each run its own child process, and
// prints the median, lowest and highest wall time, the largest peak memory
// and the exit status of each. Round r starts with command r mod k, so that
// none of them always runs first (right after a cold cache or a quiet spell).
//
//   rotate_runs [--runs N] [--warmup N] [--timeout S] [--dir D] -- A ... -- B ... [-- C ...]
//
// One line per command: "index median_s min_s max_s peak_MB status", status
// being the exit status of the last run (-1 for a signal or a timeout).
// Standard output and error of the children go to /dev/null.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Run {
    double seconds = 0;
    double peakMB = 0;
    int status = -1;
};

Run runChild(const std::vector<std::string>& args, const char* dir, double timeout) {
    Run r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (dir) posix_spawn_file_actions_addchdir_np(&actions, dir);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "rotate_runs: cannot start %s: %s\n", argv[0], std::strerror(spawned));
        std::exit(2);
    }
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
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5, warmup = 1;
    double timeout = 0;
    const char* dir = nullptr;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--warmup") && i + 1 < argc) warmup = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--timeout") && i + 1 < argc) timeout = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) dir = argv[++i];
        else {
            std::fprintf(stderr, "rotate_runs: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    std::vector<std::vector<std::string>> commands;
    for (; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--")) commands.emplace_back();
        else commands.back().push_back(argv[i]);
    }
    commands.erase(std::remove_if(commands.begin(), commands.end(), [](const auto& c) { return c.empty(); }),
                   commands.end());
    if (commands.empty()) {
        std::fprintf(stderr, "usage: rotate_runs [--runs N] [--warmup N] [--timeout S] [--dir D] -- A ... -- B ...\n");
        return 2;
    }
    const std::size_t k = commands.size();
    std::vector<std::vector<double>> seconds(k);
    std::vector<double> peak(k, 0);
    std::vector<int> status(k, 0);
    for (int round = -warmup; round < runs; ++round) {
        for (std::size_t j = 0; j < k; ++j) {
            const std::size_t c = (std::size_t(round + warmup) + j) % k;
            const Run r = runChild(commands[c], dir, timeout);
            if (round < 0) continue;
            seconds[c].push_back(r.seconds);
            peak[c] = std::max(peak[c], r.peakMB);
            status[c] = r.status;
        }
    }
    for (std::size_t c = 0; c < k; ++c) {
        const auto [lo, hi] = std::minmax_element(seconds[c].begin(), seconds[c].end());
        std::printf("%zu %.6f %.6f %.6f %.1f %d\n", c, median(seconds[c]), *lo, *hi, peak[c], status[c]);
    }
    return 0;
}
