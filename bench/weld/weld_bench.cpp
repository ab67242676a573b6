// Welding at load, on generated closed tori of about a million triangles:
//
// 1. an indexed OFF file without duplicates: `load` with and without welding,
//    and the weld step alone on that mesh, closed and with two borders (the
//    cost of looking for coincident borders where there are none);
// 2. the same surface as a triangle soup (three vertices per triangle):
//    trimend's weld alone (weldBoundaryVertices on the loaded soup) against
//    CGAL's repair_polygon_soup on the soup in memory, and the whole load
//    (`load`, welding and the loading repairs) against CGAL's
//    read_polygon_soup followed by repair_polygon_soup.
//
// Every measurement runs in a fresh child process (fork), in rotated order;
// the medians are printed. One thread on each side.
//
//   weld_bench [rings sides rounds]     defaults: 1000 500 5

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/IO/polygon_soup_io.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/triangulation.h"
#include "../common/median.h"

namespace {

using namespace trimend;
using Clock = std::chrono::steady_clock;
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
namespace PMP = CGAL::Polygon_mesh_processing;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

/// Torus with jittered vertices (fixed seed): 2 * rings * sides triangles.
void torus(int rings, int sides, std::vector<std::array<float, 3>>& v, std::vector<std::array<int, 3>>& f) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> jitter(-0.2, 0.2);
    const double pi = std::acos(-1.0);
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sides; ++j) {
            const double a = 2 * pi * (i + jitter(rng)) / rings, b = 2 * pi * (j + jitter(rng)) / sides;
            const double r = 2 + 0.7 * std::cos(b);
            v.push_back({float(r * std::cos(a)), float(r * std::sin(a)), float(0.7 * std::sin(b))});
        }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sides; ++j) {
            const int p = i * sides + j, q = ((i + 1) % rings) * sides + j;
            const int p1 = i * sides + (j + 1) % sides, q1 = ((i + 1) % rings) * sides + (j + 1) % sides;
            f.push_back({p, q, q1});
            f.push_back({p, q1, p1});
        }
}

void writeOff(const std::string& path, const std::vector<std::array<float, 3>>& v,
              const std::vector<std::array<int, 3>>& f, bool soup) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out) std::exit(2);
    std::fprintf(out, "OFF\n%zu %zu 0\n", soup ? 3 * f.size() : v.size(), f.size());
    if (soup) {
        for (const auto& t : f)
            for (int k : t) std::fprintf(out, "%.9g %.9g %.9g\n", v[k][0], v[k][1], v[k][2]);
        for (std::size_t i = 0; i < f.size(); ++i) std::fprintf(out, "3 %zu %zu %zu\n", 3 * i, 3 * i + 1, 3 * i + 2);
    } else {
        for (const auto& p : v) std::fprintf(out, "%.9g %.9g %.9g\n", p[0], p[1], p[2]);
        for (const auto& t : f) std::fprintf(out, "3 %d %d %d\n", t[0], t[1], t[2]);
    }
    std::fclose(out);
}

/// Runs `work` in a child process; the child reports the seconds it measured.
double inChild(const std::function<double()>& work) {
    int fd[2];
    if (pipe(fd) != 0) std::exit(2);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        const double s = work();
        if (write(fd[1], &s, sizeof s) != sizeof s) _exit(3);
        _exit(0);
    }
    close(fd[1]);
    double s = -1;
    if (read(fd[0], &s, sizeof s) != sizeof s) s = -1;
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return s;
}

struct Task {
    const char* name;
    std::function<double()> work;
    std::vector<double> seconds;
};

double loadSeconds(const std::string& path, bool weld) {
    QuietScope quiet(true);
    Triangulation tin;
    LoadOptions o;
    o.weld = weld;
    const auto t0 = Clock::now();
    if (load(tin, path.c_str(), false, o) != kLoaded) std::exit(4);
    return since(t0);
}

/// The soup as the readers leave it (before finishLoading), then the weld.
double weldSeconds(const std::vector<std::array<float, 3>>& v, const std::vector<std::array<int, 3>>& f) {
    QuietScope quiet(true);
    Triangulation tin;
    for (const auto& t : f)
        for (int k : t) tin.newVertex(v[k][0], v[k][1], v[k][2]);
    ExtVertex** ext = tin.makeExtVertices();
    for (std::size_t i = 0; i < f.size(); ++i)
        tin.createIndexedTriangle(ext, int(3 * i), int(3 * i + 1), int(3 * i + 2));
    tin.finishLoading(nullptr, 0, ext, false);  // releases ext only
    const auto t0 = Clock::now();
    const int merged = tin.weldBoundaryVertices();
    const double s = since(t0);
    if (merged != int(3 * f.size() - v.size())) std::exit(5);
    return s;
}

/// The weld step alone on an indexed mesh built as a reader builds it (the
/// loader's tally intact, as finishLoading sees it); `open` leaves out the
/// first ring of triangles, so that the mesh has two borders to look at.
double indexedWeldSeconds(const std::vector<std::array<float, 3>>& v, const std::vector<std::array<int, 3>>& f,
                          int sides, bool open) {
    QuietScope quiet(true);
    Triangulation tin;
    for (const auto& p : v) tin.newVertex(p[0], p[1], p[2]);
    ExtVertex** ext = tin.makeExtVertices();
    for (std::size_t i = open ? 2 * std::size_t(sides) : 0; i < f.size(); ++i)
        tin.createIndexedTriangle(ext, f[i][0], f[i][1], f[i][2]);
    const auto t0 = Clock::now();
    const int merged = tin.weldBoundaryVertices();
    const double s = since(t0);
    tin.finishLoading(nullptr, 0, ext, false);
    if (merged != 0) std::exit(9);
    return s;
}

double cgalRepairSeconds(const std::vector<std::array<float, 3>>& v, const std::vector<std::array<int, 3>>& f) {
    std::vector<Kernel::Point_3> points;
    std::vector<std::vector<std::size_t>> polygons;
    for (const auto& t : f) {
        polygons.push_back({points.size(), points.size() + 1, points.size() + 2});
        for (int k : t) points.emplace_back(v[k][0], v[k][1], v[k][2]);
    }
    const auto t0 = Clock::now();
    PMP::repair_polygon_soup(points, polygons);
    const double s = since(t0);
    if (points.size() != v.size()) std::exit(6);
    return s;
}

double cgalReadRepairSeconds(const std::string& path, std::size_t expectVertices) {
    std::vector<Kernel::Point_3> points;
    std::vector<std::vector<std::size_t>> polygons;
    const auto t0 = Clock::now();
    if (!CGAL::IO::read_polygon_soup(path, points, polygons)) std::exit(7);
    PMP::repair_polygon_soup(points, polygons);
    const double s = since(t0);
    if (points.size() != expectVertices) std::exit(8);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int rings = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int sides = argc > 2 ? std::atoi(argv[2]) : 500;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    initKernel(0.0001);
    std::vector<std::array<float, 3>> v;
    std::vector<std::array<int, 3>> f;
    torus(rings, sides, v, f);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "trimend-weld-bench";
    std::filesystem::create_directories(dir);
    const std::string indexed = (dir / "torus.off").string(), soup = (dir / "torus_soup.off").string();
    writeOff(indexed, v, f, false);
    writeOff(soup, v, f, true);
    std::printf("torus: %zu vertices, %zu triangles; soup: %zu vertices\n", v.size(), f.size(), 3 * f.size());

    std::vector<Task> tasks = {
        {"indexed load, welding on", [&] { return loadSeconds(indexed, true); }, {}},
        {"indexed load, welding off", [&] { return loadSeconds(indexed, false); }, {}},
        {"indexed closed: weld step", [&] { return indexedWeldSeconds(v, f, sides, false); }, {}},
        {"indexed open: weld step", [&] { return indexedWeldSeconds(v, f, sides, true); }, {}},
        {"soup: trimend weld", [&] { return weldSeconds(v, f); }, {}},
        {"soup: CGAL repair_polygon_soup", [&] { return cgalRepairSeconds(v, f); }, {}},
        {"soup: trimend load (welded)", [&] { return loadSeconds(soup, true); }, {}},
        {"soup: CGAL read + repair", [&] { return cgalReadRepairSeconds(soup, v.size()); }, {}},
    };
    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < tasks.size(); ++k) {
            Task& t = tasks[(k + std::size_t(r)) % tasks.size()];
            t.seconds.push_back(inChild(t.work));
        }
    for (const Task& t : tasks) {
        std::printf("%-36s median %.3f s  (", t.name, median(t.seconds));
        for (double s : t.seconds) std::printf(" %.3f", s);
        std::printf(" )\n");
    }
    const double on = median(tasks[0].seconds), off = median(tasks[1].seconds);
    std::printf("indexed load with welding / without: %.3f\n", on / off);
    std::printf("indexed weld step / indexed load without welding: closed %.5f, open %.5f\n",
                median(tasks[2].seconds) / off, median(tasks[3].seconds) / off);
    std::printf("CGAL repair / trimend weld: %.2f\n", median(tasks[5].seconds) / median(tasks[4].seconds));
    std::printf("CGAL read + repair / trimend load: %.2f\n", median(tasks[7].seconds) / median(tasks[6].seconds));
    std::filesystem::remove_all(dir);
    return 0;
}
