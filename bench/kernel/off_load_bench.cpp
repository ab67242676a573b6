// Loading a generated OFF mesh of about a million triangles: trimend's `load`
// against CGAL's OFF reader into a Surface_mesh, in the same run.
//
// Every measurement runs in a fresh child process (this program started again
// with --child), so each peak resident size belongs to one reader alone.
//
//   kernel_load_bench [rings sides reps]     defaults: 1000 500 5

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"

namespace {

using Clock = std::chrono::steady_clock;
using CgalMesh = CGAL::Surface_mesh<CGAL::Exact_predicates_inexact_constructions_kernel::Point_3>;

// Closed torus, rings x sides quads each split in two, written as saveOFF does.
void writeTorus(const std::string& path, int rings, int sides) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fprintf(f, "OFF\n%d %d 0\n", rings * sides, 2 * rings * sides);
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sides; ++j) {
            double u = 2 * M_PI * i / rings, v = 2 * M_PI * j / sides;
            double r = 2.0 + 0.7 * std::cos(v);
            std::fprintf(f, "%f %f %f\n", r * std::cos(u), r * std::sin(u), 0.7 * std::sin(v));
        }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sides; ++j) {
            int a = i * sides + j, b = ((i + 1) % rings) * sides + j;
            int c = ((i + 1) % rings) * sides + (j + 1) % sides, d = i * sides + (j + 1) % sides;
            std::fprintf(f, "3 %d %d %d\n3 %d %d %d\n", a, b, c, a, c, d);
        }
    std::fclose(f);
}

long peakKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Child side: one load, then "<seconds> <peak KiB> <faces>" on stdout.
int child(const char* which, const char* path) {
    double seconds = 0;
    long faces = 0;
    if (std::strcmp(which, "trimend") == 0) {
        trimend::initKernel(0.0001);
        trimend::quiet = true;
        trimend::Triangulation tin;
        auto t0 = Clock::now();
        int rc = trimend::load(tin, path, true);
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (rc != 0) return 1;
        faces = tin.T.numels;
        std::printf("%.6f %ld %ld\n", seconds, peakKiB(), faces);
        std::fflush(stdout);
        std::_Exit(0);  // the teardown is not part of loading
    }
    CgalMesh mesh;
    auto t0 = Clock::now();
    bool ok = CGAL::IO::read_OFF(path, mesh);
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!ok) return 1;
    faces = long(mesh.number_of_faces());
    std::printf("%.6f %ld %ld\n", seconds, peakKiB(), faces);
    std::fflush(stdout);
    std::_Exit(0);
}

struct Sample {
    double seconds;
    long kib, faces;
};

Sample measure(const std::string& self, const char* which, const std::string& path) {
    std::string cmd = "'" + self + "' --child " + which + " '" + path + "'";
    std::FILE* p = popen(cmd.c_str(), "r");
    Sample s{-1, 0, 0};
    if (!p || std::fscanf(p, "%lf %ld %ld", &s.seconds, &s.kib, &s.faces) != 3) s.seconds = -1;
    if (p) pclose(p);
    return s;
}

}  // namespace

// an exception ends the run with terminate, which is report enough for a benchmark
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3]);

    const int rings = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int sides = argc > 2 ? std::atoi(argv[2]) : 500;
    const int reps = argc > 3 ? std::atoi(argv[3]) : 5;

    std::string dir = (std::filesystem::temp_directory_path() / "trimend-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 1;
    const std::string path = dir + "/torus.off";
    writeTorus(path, rings, sides);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();

    std::printf("OFF load: %d vertices, %d triangles, %.1f MB file, %u hardware threads, %d runs each\n", rings * sides,
                2 * rings * sides, double(std::filesystem::file_size(path)) / 1e6, std::thread::hardware_concurrency(),
                reps);

    std::vector<Sample> ours, cgal;
    for (int r = 0; r < reps; ++r) {  // interleaved, so drifts hit both alike
        ours.push_back(measure(self, "trimend", path));
        cgal.push_back(measure(self, "cgal", path));
    }
    std::filesystem::remove_all(dir);

    auto report = [](const char* name, std::vector<Sample>& v) {
        std::sort(v.begin(), v.end(), [](const Sample& a, const Sample& b) { return a.seconds < b.seconds; });
        double mean = 0;
        for (const Sample& s : v) mean += s.seconds / v.size();
        std::printf("%-34s min %.3f s  median %.3f s  mean %.3f s  peak %.0f MB  (%ld faces)\n", name,
                    v.front().seconds, v[v.size() / 2].seconds, mean, v.front().kib / 1024.0, v.front().faces);
        return v[v.size() / 2].seconds;
    };
    double a = report("trimend load (OFF)", ours);
    double b = report("CGAL read_OFF into Surface_mesh", cgal);
    if (a <= 0 || b <= 0) {
        std::printf("a reader failed\n");
        return 1;
    }
    std::printf("ratio trimend/CGAL (median): %.2f\n", a / b);
    return 0;
}
