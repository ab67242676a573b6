// A closed cone over a convex polygon of n corners: the apex joins every
// corner, and the base is one OFF face that the loader splits into a fan
// around its first corner. Every side triangle holds the apex and every base
// triangle the first corner, so no cell of the search separates them.
//
// Times markIntersectingTriangles (cells of 100 and of 10) on the loaded cone,
// median of `reps` runs, and prints the triangles it selects (none: the cone
// is convex).
//
//   cone_bench [reps] [n ...]      defaults: 3  10000 40000 200000

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/triangulation.h"
#include "repair/self_intersections.h"
#include "../common/median.h"

namespace {

using Clock = std::chrono::steady_clock;

void writeCone(const std::string& path, int n) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fprintf(f, "OFF\n%d %d 0\n", n + 1, n + 1);
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        std::fprintf(f, "%.17g %.17g 0\n", std::cos(a), std::sin(a));
    }
    std::fprintf(f, "0 0 1\n");
    for (int i = 0; i < n; ++i) std::fprintf(f, "3 %d %d %d\n", i, (i + 1) % n, n);
    // the base, seen from below
    std::fprintf(f, "%d", n);
    for (int i = n; i-- > 0;) std::fprintf(f, " %d", i);
    std::fprintf(f, "\n");
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace trimend;
    int reps = argc > 1 ? std::atoi(argv[1]) : 3;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {10000, 40000, 200000};
    if (reps < 1) reps = 1;
    QuietScope silent(true);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "trimend_cone_bench";
    std::filesystem::create_directories(dir);
    std::printf("%8s %10s %12s %12s %9s\n", "corners", "triangles", "search 100", "search 10", "selected");
    for (const int n : sizes) {
        const std::string file = (dir / ("cone" + std::to_string(n) + ".off")).string();
        writeCone(file, n);
        Triangulation tin;
        if (load(tin, file.c_str(), true) != kLoaded) return 1;
        std::vector<double> coarse, fine;
        int selected = 0;
        for (int r = 0; r < reps; ++r) {
            for (const int cell : {100, 10}) {
                tin.clearTriangleBit(0);
                const auto t0 = Clock::now();
                selected = std::max(selected, markIntersectingTriangles(tin, std::uint16_t(cell)));
                const double s = std::chrono::duration<double>(Clock::now() - t0).count();
                (cell == 100 ? coarse : fine).push_back(s);
            }
        }
        std::printf("%8d %10d %12.4f %12.4f %9d\n", n, tin.T.numels, median(coarse), median(fine), selected);
        std::filesystem::remove(file);
    }
    return 0;
}
