// fillHoles (refine + fair) against CGAL's triangulate_refine_and_fair_hole on
// every hole of the same mesh. Both run single-threaded; each iteration starts
// from a fresh copy made outside the timed region. The table at the end prints
// CGAL time / trimend time per case.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/border.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/Surface_mesh.h>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"
#include "repair/holes.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// Builds or loads meshes with holes, keeps each one in both libraries' own mesh types, and times
// the filling of those holes. The generated shapes start as an indexed triangle list, so both
// sides get the same points and faces. main creates the cases first, then registers the
// benchmarks, which hold raw Case pointers that must stay valid until the run is over. The
// reporter stores times under "library/case" keys, and main builds the same keys again for the
// closing table, so the two spellings have to agree.
struct Soup {
    std::vector<std::array<double, 3>> pts;
    std::vector<std::array<int, 3>> faces;
};

/// Icosahedron with every face cut into k² triangles, projected on the unit
/// sphere: 20·k² triangles. Lattice points are keyed by their integer weights on
/// the icosahedron's corners, so shared edges get one vertex each.
Soup geodesicSphere(int k) {
    // The corners are not unit length (about 1.902 each), which does no harm because each lattice
    // point is normalised when it is created.
    const double g = (1 + std::sqrt(5.0)) / 2;
    const double ico[12][3] = {{-1, g, 0},  {1, g, 0},  {-1, -g, 0}, {1, -g, 0}, {0, -1, g},  {0, 1, g},
                               {0, -1, -g}, {0, 1, -g}, {g, 0, -1},  {g, 0, 1},  {-g, 0, -1}, {-g, 0, 1}};
    const int tri[20][3] = {{0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                            {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                            {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    Soup s;
    std::map<std::array<int, 6>, int> index;
    // Sorting by corner and leaving out zero weights makes the key independent of the face that
    // asks. With k = 4, the point with weight 3 on corner 0 and 1 on corner 11 gets {0,3,11,1,0,0}
    // from both {0,11,5} and {0,10,11}. If zeros were kept, the third corner would differ and the
    // shared edge would be split into a crack.
    auto vertex = [&](std::array<std::pair<int, int>, 3> w) {
        std::sort(w.begin(), w.end());
        std::array<int, 6> key{};
        int n = 0;
        for (auto& [c, a] : w)
            if (a) {
                key[size_t(n++)] = c;
                key[size_t(n++)] = a;
            }
        auto it = index.find(key);
        if (it != index.end()) return it->second;
        double p[3] = {0, 0, 0};
        for (auto& [c, a] : w)
            for (int d = 0; d < 3; ++d) p[d] += ico[c][d] * a;
        double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        s.pts.push_back({p[0] / l, p[1] / l, p[2] / l});
        return index[key] = int(s.pts.size()) - 1;
    };
    for (const auto& f : tri) {
        auto at = [&](int i, int j) { return vertex({{{f[0], k - i - j}, {f[1], i}, {f[2], j}}}); };
        // Each cell gives one upright triangle, plus an inverted one where i + j + 1 < k. For k =
        // 3 that is 6 + 3 = 9 = k². On the last diagonal the inverted triangle would need a weight
        // of -1, hence the test.
        for (int j = 0; j < k; ++j)
            for (int i = 0; i + j < k; ++i) {
                s.faces.push_back({at(i, j), at(i + 1, j), at(i, j + 1)});
                if (i + j + 1 < k) s.faces.push_back({at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
            }
    }
    return s;
}

/// Drops the faces whose centroid lies within r of one of the six axis points.
void punchHoles(Soup& s, double r) {
    const double c[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    std::vector<std::array<int, 3>> kept;
    for (const auto& f : s.faces) {
        double m[3] = {0, 0, 0};
        for (int v : f)
            for (int d = 0; d < 3; ++d) m[d] += s.pts[size_t(v)][size_t(d)] / 3;
        bool inside = false;
        for (const auto& p : c) {
            double dx = m[0] - p[0], dy = m[1] - p[1], dz = m[2] - p[2];
            inside |= dx * dx + dy * dy + dz * dz < r * r;
        }
        if (!inside) kept.push_back(f);
    }
    // Only the faces change. The points stay in place, so the kept indices remain valid, and
    // points inside a hole are still listed although no face uses them.
    s.faces.swap(kept);
}

/// A flat convex polygon of n corners split as a fan around its first corner:
/// its one hole is the whole rim, and ear cutting covers it with a second fan.
Soup flatPolygon(int n) {
    Soup s;
    for (int i = 0; i < n; ++i) s.pts.push_back({std::cos(2 * M_PI * i / n), std::sin(2 * M_PI * i / n), 0});
    // Gives n - 2 triangles, all wound the same way: 9998 for n = 10000.
    for (int i = 1; i + 1 < n; ++i) s.faces.push_back({0, i, i + 1});
    return s;
}

// Soup indices are used directly on ext, so the vertices have to be created in soup order and
// before makeExtVertices.
void toTriangulation(const Soup& s, trimend::Triangulation& tin) {
    for (const auto& p : s.pts) tin.newVertex(p[0], p[1], p[2]);
    trimend::ExtVertex** ext = tin.makeExtVertices();
    for (const auto& f : s.faces) tin.createIndexedTriangle(ext, f[0], f[1], f[2]);
    tin.finishLoading(nullptr, int(s.faces.size()), ext, false);
}

void toSurfaceMesh(const Soup& s, SurfaceMesh& m) {
    std::vector<SurfaceMesh::Vertex_index> vs;
    for (const auto& p : s.pts) vs.push_back(m.add_vertex(K::Point_3(p[0], p[1], p[2])));
    // add_face returns a null face, without throwing, for a triangle that would make the mesh
    // non-manifold. The CGAL face count main prints beside the trimend count would show such a
    // loss.
    for (const auto& f : s.faces) m.add_face(vs[size_t(f[0])], vs[size_t(f[1])], vs[size_t(f[2])]);
}

struct Case {
    std::string name;
    trimend::Triangulation tin;
    // Stays empty for trimendOnly cases, so main prints 0 CGAL faces for them.
    SurfaceMesh cgal;
    bool trimendOnly = false;  // CGAL's hole triangulation is cubic in the hole size
};

// Owns its entries: main allocates them and deletes them once the benchmarks have run.
std::vector<Case*> cases;

void runTrimend(benchmark::State& state, Case* c) {
    long triangles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Filling changes the mesh in place, so c->tin itself must stay untouched, or later
        // iterations would find no holes left.
        auto* tin = new trimend::Triangulation(c->tin, false);
        state.ResumeTiming();
        trimend::fillHoles(*tin, tin->E.numels, true, true);
        state.PauseTiming();
        triangles = tin->T.numels;
        delete tin;
        state.ResumeTiming();
    }
    state.counters["triangles_out"] = double(triangles);
}

void runCgal(benchmark::State& state, Case* c) {
    long triangles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SurfaceMesh m = c->cgal;
        state.ResumeTiming();
        std::vector<SurfaceMesh::Halfedge_index> holes;
        // The cycles are collected before any is filled, one halfedge for each, because filling
        // alters the border that the extraction walks.
        PMP::extract_boundary_cycles(m, std::back_inserter(holes));
        for (auto h : holes) {
            std::vector<SurfaceMesh::Face_index> fs;
            std::vector<SurfaceMesh::Vertex_index> vs;
            PMP::triangulate_refine_and_fair_hole(m, h, std::back_inserter(fs), std::back_inserter(vs));
        }
        state.PauseTiming();
        triangles = long(m.number_of_faces());
        state.ResumeTiming();
    }
    state.counters["triangles_out"] = double(triangles);
}

/// Console output plus a per-case record of the mean real time.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // with --benchmark_repetitions the median stands for the case
            bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type != Run::RT_Iteration && !median) continue;
            // "library/case" without the "/iterations:n/real_time" suffixes
            std::string name = r.benchmark_name();
            // Cuts at the second slash: "trimend/sphere20k/iterations:3/real_time" becomes
            // "trimend/sphere20k". UseRealTime guarantees that slash, so the "_median" ending of
            // an aggregate's name is dropped as well.
            std::string key = name.substr(0, name.find('/', name.find('/') + 1));
            // Single runs overwrite one another until a median arrives. After that the key is in
            // medians and only another median can replace the value, so the order of reports does
            // not matter. The time is per iteration in the benchmark's unit, here milliseconds.
            if (median || !medians.count(key)) times[key] = r.GetAdjustedRealTime();
            if (median) medians.insert(key);
        }
    }
    std::map<std::string, double> times;
    std::set<std::string> medians;
};

}  // namespace

// an exception ends the run with terminate, which is report enough for a benchmark
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
    trimend::initKernel(0.0001);
    trimend::quiet = true;

    for (const char* file : {"mech-holes-shark.off", "blobby_3cc.off"}) {
        auto* c = new Case;
        // A case name must not contain a slash, or the reporter would cut its key short.
        c->name = std::string(file).substr(0, std::string(file).find('.'));
        std::string path = std::string(TRIMEND_TEST_DATA) + "/" + file;
        if (trimend::load(c->tin, path.c_str()) != 0 || !CGAL::IO::read_polygon_mesh(path, c->cgal)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        cases.push_back(c);
    }
    for (int k : {32, 64, 128, 224}) {
        Soup s = geodesicSphere(k);
        // Taken before the holes are punched, so the name gives the size of the closed sphere: k =
        // 32 has 20480 faces and becomes "sphere20k".
        const size_t full = s.faces.size();
        punchHoles(s, 0.25);
        auto* c = new Case;
        c->name = "sphere" + std::to_string(full / 1000) + "k";
        toTriangulation(s, c->tin);
        toSurfaceMesh(s, c->cgal);
        cases.push_back(c);
    }
    for (int n : {10000, 40000}) {
        auto* c = new Case;
        c->name = "polygon" + std::to_string(n / 1000) + "k";
        toTriangulation(flatPolygon(n), c->tin);
        c->trimendOnly = true;
        cases.push_back(c);
    }

    for (Case* c : cases) {
        c->tin.updateCounts();
        std::printf("%-22s %8d triangles, %d holes (CGAL mesh: %zu faces)\n", c->name.c_str(), c->tin.T.numels,
                    c->tin.n_boundaries, size_t(c->cgal.number_of_faces()));
        // Above 200000 triangles both libraries run exactly 3 iterations; 0 leaves the count to
        // the benchmark library. The trimend count decides for both sides.
        const int iters = c->tin.T.numels > 200000 ? 3 : 0;
        std::vector<benchmark::internal::Benchmark*> runs{
            benchmark::RegisterBenchmark(("trimend/" + c->name).c_str(), runTrimend, c)};
        if (!c->trimendOnly) runs.push_back(benchmark::RegisterBenchmark(("cgal/" + c->name).c_str(), runCgal, c));
        for (auto* bm : runs) {
            bm->Unit(benchmark::kMillisecond)->UseRealTime();
            if (iters) bm->Iterations(iters);
        }
    }

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%u hardware threads; both sides single-threaded.\n", std::thread::hardware_concurrency());
    std::printf("%-22s %12s %12s %8s\n", "case", "trimend ms", "CGAL ms", "CGAL/trimend");
    for (Case* c : cases) {
        auto t = reporter.times.find("trimend/" + c->name);
        auto g = reporter.times.find("cgal/" + c->name);
        // A ratio needs both times, so trimendOnly cases and those excluded by a benchmark filter
        // get no row.
        if (t == reporter.times.end() || g == reporter.times.end()) continue;
        std::printf("%-22s %12.2f %12.2f %8.1f\n", c->name.c_str(), t->second, g->second, g->second / t->second);
    }
    for (Case* c : cases) delete c;
    benchmark::Shutdown();
    return 0;
}
