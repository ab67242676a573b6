// Exact orientation tests against CGAL::orientation (exact predicates, inexact
// constructions kernel), and markIntersectingTriangles against
// CGAL::Polygon_mesh_processing::self_intersections on the same meshes.
// Everything runs single-threaded; the table at the end prints the ratio
// CGAL time / trimend time for each case.

#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"
#include "repair/predicates.h"
#include "repair/self_intersections.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// ---- orientation ----

constexpr int kPoints = 1 << 12;

/// Random points, or points on a tilted plane rounded to doubles (so the
/// floating-point filter cannot decide and the exact stages run).
std::vector<std::array<double, 3>> makePoints(bool nearPlane) {
    // The fixed seed gives the same points on every call, so the trimend and CGAL benchmarks,
    // which each call this for themselves, work on identical input.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<std::array<double, 3>> p(kPoints);
    for (auto& q : p) {
        q = {u(rng), u(rng), u(rng)};
        // For example, x = 0.5 and y = 0.5 give z = 0.15 - 0.35 + 0.1 = -0.1 up to rounding; that
        // rounding is all that keeps four such points from being exactly coplanar.
        if (nearPlane) q[2] = 0.3 * q[0] - 0.7 * q[1] + 0.1;
    }
    return p;
}

std::vector<K::Point_3> toCgal(const std::vector<std::array<double, 3>>& p) {
    std::vector<K::Point_3> c;
    for (const auto& q : p) c.emplace_back(q[0], q[1], q[2]);
    return c;
}

// Argument 0 takes the random points, any other value the nearly coplanar ones. The points are
// made before the timed loop, so only the predicate calls are measured.
void BM_Orient3d_Trimend(benchmark::State& state) {
    const auto p = makePoints(state.range(0) != 0);
    long sum = 0;
    for (auto _ : state) {
        // Each test takes four consecutive points, so 4096 points give 4093 tests per pass, the
        // count handed to SetItemsProcessed below.
        for (int i = 0; i + 3 < kPoints; ++i) {
            const double d = trimend::orient3d(p[i].data(), p[i + 1].data(), p[i + 2].data(), p[i + 3].data());
            // Reduces the determinant to -1, 0 or 1, so this loop adds up signs just as the CGAL
            // one does.
            sum += (d > 0) - (d < 0);
        }
    }
    // The sum is not checked; using it here keeps the compiler from dropping the loop that
    // computes it.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * (kPoints - 3));
}

void BM_Orient3d_Cgal(benchmark::State& state) {
    // Conversion to CGAL points stays outside the timed loop.
    const auto p = toCgal(makePoints(state.range(0) != 0));
    long sum = 0;
    for (auto _ : state)
        for (int i = 0; i + 3 < kPoints; ++i) sum += int(CGAL::orientation(p[i], p[i + 1], p[i + 2], p[i + 3]));
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * (kPoints - 3));
}

void BM_Orient2d_Trimend(benchmark::State& state) {
    auto p = makePoints(false);
    if (state.range(0)) {
        for (auto& q : p) q[1] = 0.3 * q[0] + 0.1;  // near a line
    }
    long sum = 0;
    for (auto _ : state) {
        for (int i = 0; i + 2 < kPoints; ++i) {
            const double d = trimend::orient2d(p[i].data(), p[i + 1].data(), p[i + 2].data());
            sum += (d > 0) - (d < 0);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * (kPoints - 2));
}

void BM_Orient2d_Cgal(benchmark::State& state) {
    auto raw = makePoints(false);
    if (state.range(0)) {
        // Must stay the same formula as in BM_Orient2d_Trimend, otherwise the ratio would compare
        // different inputs.
        for (auto& q : raw) q[1] = 0.3 * q[0] + 0.1;
    }
    std::vector<K::Point_2> p;
    for (const auto& q : raw) p.emplace_back(q[0], q[1]);
    long sum = 0;
    for (auto _ : state)
        for (int i = 0; i + 2 < kPoints; ++i) sum += int(CGAL::orientation(p[i], p[i + 1], p[i + 2]));
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * (kPoints - 2));
}

// ---- self-intersections ----

struct Soup {
    std::vector<std::array<double, 3>> pts;
    // Zero-based positions in pts, three per triangle.
    std::vector<std::array<int, 3>> faces;
};

/// Icosahedron subdivided `level` times onto the unit sphere: 20·4^level triangles.
Soup icosphere(int level) {
    // The golden ratio: the twelve corners below are the icosahedron's for edge length 2, and are
    // scaled to the unit sphere before the first subdivision.
    const double g = (1 + std::sqrt(5.0)) / 2;
    Soup s;
    s.pts = {{-1, g, 0},  {1, g, 0},  {-1, -g, 0}, {1, -g, 0}, {0, -1, g},  {0, 1, g},
             {0, -1, -g}, {0, 1, -g}, {g, 0, -1},  {g, 0, 1},  {-g, 0, -1}, {-g, 0, 1}};
    s.faces = {{0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
               {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
               {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    auto unit = [](std::array<double, 3> p) {
        const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        return std::array<double, 3>{p[0] / l, p[1] / l, p[2] / l};
    };
    for (auto& p : s.pts) p = unit(p);
    for (int l = 0; l < level; ++l) {
        // Maps an edge to its midpoint's index, so that the two triangles sharing the edge get one
        // common vertex and the surface stays closed. A new map per level is enough, since every
        // edge is split at each level.
        std::map<std::pair<int, int>, int> mid;
        auto midpoint = [&](int a, int b) {
            // Sorting the ends makes (a, b) and (b, a) the same edge. The key holds references to
            // the parameters a and b, so it must not outlive this call.
            const auto key = std::minmax(a, b);
            auto it = mid.find(key);
            if (it != mid.end()) return it->second;
            const auto &p = s.pts[a], &q = s.pts[b];
            // The new point is computed in full before push_back can reallocate pts and leave p
            // and q dangling.
            s.pts.push_back(unit({p[0] + q[0], p[1] + q[1], p[2] + q[2]}));
            return mid[key] = int(s.pts.size()) - 1;
        };
        std::vector<std::array<int, 3>> next;
        next.reserve(s.faces.size() * 4);
        for (const auto& f : s.faces) {
            const int a = midpoint(f[0], f[1]), b = midpoint(f[1], f[2]), c = midpoint(f[2], f[0]);
            // Three corner triangles and the middle one, all wound like f, so the orientation
            // carries over from level to level.
            next.push_back({f[0], a, c});
            next.push_back({f[1], b, a});
            next.push_back({f[2], c, b});
            next.push_back({a, b, c});
        }
        s.faces = std::move(next);
    }
    return s;
}

void buildTrimend(trimend::Triangulation& tin, const Soup& s) {
    for (const auto& p : s.pts) tin.newVertex(p[0], p[1], p[2]);
    // Made only once all vertices are in; the triangles then name their corners by soup position
    // through this table.
    trimend::ExtVertex** ext = tin.makeExtVertices();
    for (const auto& f : s.faces) tin.createIndexedTriangle(ext, f[0], f[1], f[2]);
    tin.finishLoading(nullptr, int(s.faces.size()), ext, false);
}

/// The loaded mesh as a soup, so that both libraries see the same triangles.
Soup soupOf(trimend::Triangulation& tin) {
    Soup s;
    // Each vertex's info field holds its soup index for a while, so that the triangle loop can
    // turn vertex pointers into indices. It is reset to null before returning.
    for (trimend::Vertex* v : trimend::elementsOf<trimend::Vertex>(tin.V)) {
        trimend::setIndex(v->info, std::intptr_t(s.pts.size()));
        s.pts.push_back({v->x, v->y, v->z});
    }
    for (trimend::Triangle* t : trimend::elementsOf<trimend::Triangle>(tin.T))
        s.faces.push_back({int(trimend::indexOf(t->v1()->info)), int(trimend::indexOf(t->v2()->info)),
                           int(trimend::indexOf(t->v3()->info))});
    for (trimend::Vertex* v : trimend::elementsOf<trimend::Vertex>(tin.V)) v->info = nullptr;
    return s;
}

void buildCgal(SurfaceMesh& m, const Soup& s) {
    std::vector<SurfaceMesh::Vertex_index> vi;
    for (const auto& p : s.pts) vi.push_back(m.add_vertex(K::Point_3(p[0], p[1], p[2])));
    for (const auto& f : s.faces) m.add_face(vi[f[0]], vi[f[1]], vi[f[2]]);
}

/// Case 0, 1: real meshes; 2.. : icospheres of level 3 + case.
Soup caseSoup(int c, std::string* name) {
    trimend::QuietScope silence(true);
    if (c < 2) {
        const char* file = c == 0 ? "cow.off" : "bunny.off";
        *name = file;
        trimend::Triangulation tin;
        trimend::load(tin, (std::string(TRIMEND_TEST_DATA) + "/" + file).c_str());
        return soupOf(tin);
    }
    // Case 2 is level 5 with 20·4^5 = 20480 triangles; case 5 is level 8 with 1310720.
    Soup s = icosphere(c + 3);
    *name = "sphere " + std::to_string(s.faces.size());
    return s;
}

void BM_SelfIntersections_Trimend(benchmark::State& state) {
    std::string name;
    const Soup s = caseSoup(int(state.range(0)), &name);
    trimend::QuietScope silence(true);
    trimend::Triangulation tin;
    buildTrimend(tin, s);
    int found = 0;
    for (auto _ : state) {
        found = trimend::markIntersectingTriangles(tin, 100);
        // The search leaves its selection in bit 0 of the triangles. Clearing it with the clock
        // stopped lets each iteration start unmarked without adding to the measured time.
        state.PauseTiming();
        tin.clearTriangleBit(0);
        state.ResumeTiming();
    }
    state.SetLabel(name);
    state.counters["triangles"] = double(tin.T.numels);
    // Counts triangles, while the CGAL benchmark counts pairs, so the two numbers need not agree:
    // one triangle crossing three others makes three pairs but involves four triangles.
    state.counters["selected"] = found;
}

void BM_SelfIntersections_Cgal(benchmark::State& state) {
    std::string name;
    const Soup s = caseSoup(int(state.range(0)), &name);
    SurfaceMesh m;
    buildCgal(m, s);
    std::size_t found = 0;
    for (auto _ : state) {
        // A fresh vector per iteration, so its growth is part of the CGAL time.
        std::vector<std::pair<SurfaceMesh::Face_index, SurfaceMesh::Face_index>> pairs;
        PMP::self_intersections(m, std::back_inserter(pairs));
        found = pairs.size();
        benchmark::DoNotOptimize(pairs.data());
    }
    state.SetLabel(name);
    state.counters["triangles"] = double(m.number_of_faces());
    state.counters["pairs"] = double(found);
}

BENCHMARK(BM_Orient3d_Trimend)->Arg(0)->Arg(1);
BENCHMARK(BM_Orient3d_Cgal)->Arg(0)->Arg(1);
BENCHMARK(BM_Orient2d_Trimend)->Arg(0)->Arg(1);
BENCHMARK(BM_Orient2d_Cgal)->Arg(0)->Arg(1);
// DenseRange includes both ends, giving cases 0 to 5. Arguments and unit must match between the
// two lines, since the reporter pairs runs by argument and divides their times directly.
BENCHMARK(BM_SelfIntersections_Trimend)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelfIntersections_Cgal)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

/// Collects the timings and prints CGAL / trimend per case after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            std::string n = r.benchmark_name();
            const bool ours = n.find("_Trimend") != std::string::npos;
            const std::size_t at = n.find(ours ? "_Trimend" : "_Cgal");
            if (at == std::string::npos) continue;
            // Cuts out the library name: BM_Orient3d_Trimend/0 and BM_Orient3d_Cgal/0 both become
            // BM_Orient3d/0. This relies on every benchmark having an argument, as substr throws
            // when there is no slash. A later run with the same key replaces the earlier one.
            const std::string key = n.substr(0, at) + n.substr(n.find('/'));
            // CPU time: on a shared machine it leaves out the time spent descheduled
            (ours ? mine_ : theirs_)[key] = {r.GetAdjustedCPUTime(), r.report_label};
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-34s %-16s %12s %12s %8s\n", "case", "input", "trimend", "CGAL", "ratio");
        for (const auto& [key, m] : mine_) {
            auto it = theirs_.find(key);
            // A case timed for one library only, as a benchmark filter can cause, has no ratio and
            // is left out.
            if (it == theirs_.end()) continue;
            std::printf("%-34s %-16s %12.4g %12.4g %8.2f\n", key.c_str(), m.second.c_str(), m.first, it->second.first,
                        it->second.first / m.first);
        }
        std::printf(
            "(CPU times in each benchmark's unit; ratio = CGAL / trimend; %u hardware threads, "
            "all runs single-threaded)\n",
            std::thread::hardware_concurrency());
    }

private:
    // Adjusted CPU time and input label for each shared case key.
    std::map<std::string, std::pair<double, std::string>> mine_, theirs_;
};

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv and has to come before the run.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
