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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/run_child.h"
#include "../common/median.h"

namespace {

bench::ChildRun runChild(const std::vector<std::string>& args, const char* dir, double timeout) {
    const bench::ChildRun r = bench::runChild(args, dir, timeout);
    if (!r.started) {
        std::fprintf(stderr, "rotate_runs: cannot start %s: %s\n", args[0].c_str(), std::strerror(r.spawnError));
        std::exit(2);
    }
    return r;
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
            const bench::ChildRun r = runChild(commands[c], dir, timeout);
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
