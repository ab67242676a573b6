// Times tricross (search only, and full re-triangulation) against CGAL's
// experimental::autorefine on the same self-intersecting meshes, and the
// search alone against PMP::self_intersections, and prints the ratios.
// Plain timing harness, single thread.
#include "tricross_core.h"
#include "tricross_shapes.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using tricross_shapes::Mesh;
using SurfaceMesh = CGAL::Surface_mesh<CGAL::Epick::Point_3>;

namespace {

// Times callables on meshes that both libraries receive, and prints one row per mesh. bench keeps
// the fastest of a few runs for each side, while bench_detect takes medians over rounds in which
// the two sides swap order. The callables write their results into variables of the calling
// function, so a row shows the output of the last run, not of the fastest. Both functions divert
// std::cerr while they work and must restore it before their local buffer is destroyed. main picks
// the inputs from the command line.
double best_seconds(int runs, const std::function<void()>& work) {
    double best = 1e300;
    for (int k = 0; k < runs; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

/// FNV-1a over the output arrays: equal fingerprints, equal results.
unsigned long long fingerprint(const zel::MatrixXd& V, const zel::MatrixXi& F) {
    unsigned long long h = 1469598103934665603ull;
    auto eat = [&h](const void* data, std::size_t bytes) {
        const unsigned char* b = static_cast<const unsigned char*>(data);
        // Hashes raw bytes, so a change in the last bit of a coordinate, in the order of the
        // output, or from 0.0 to -0.0 alters the result. The multiplication wraps, which is well
        // defined for unsigned types. The matrix dimensions are not mixed in.
        for (std::size_t k = 0; k < bytes; ++k) h = (h ^ b[k]) * 1099511628211ull;
    };
    eat(V.data(), std::size_t(V.size()) * sizeof(double));
    eat(F.data(), std::size_t(F.size()) * sizeof(F.data()[0]));
    return h;
}

SurfaceMesh to_surface_mesh(const Mesh& m) {
    SurfaceMesh sm;
    std::vector<SurfaceMesh::Vertex_index> v;
    // Vertices are added in row order, so v[i] belongs to row i of V and the face indices can be
    // used unchanged.
    for (Eigen::Index i = 0; i < m.V.rows(); ++i) v.push_back(sm.add_vertex({m.V(i, 0), m.V(i, 1), m.V(i, 2)}));
    for (Eigen::Index f = 0; f < m.F.rows(); ++f) sm.add_face(v[m.F(f, 0)], v[m.F(f, 1)], v[m.F(f, 2)]);
    return sm;
}

/// Median of `rounds` rounds that time a and b back to back, alternating which goes first.
std::pair<double, double> rotated_medians(int rounds, const std::function<void()>& a, const std::function<void()>& b) {
    std::vector<double> ta, tb;
    for (int r = 0; r < rounds; ++r) {
        // Swapping the order keeps warm caches or clock drift from favouring one side throughout.
        // Each time goes into its own side's vector whatever the order, so the returned pair is
        // always (a, b).
        if (r % 2 == 0) {
            ta.push_back(best_seconds(1, a));
            tb.push_back(best_seconds(1, b));
        } else {
            tb.push_back(best_seconds(1, b));
            ta.push_back(best_seconds(1, a));
        }
    }
    // Sorts its argument in place. With 5 rounds it returns element 2; an even count averages the
    // middle two. rounds must be at least 1, since an empty vector has no middle element to read.
    auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
    };
    return {median(ta), median(tb)};
}

/// Icosahedron subdivided `level` times onto the unit sphere: 20 * 4^level faces, none crossing.
Mesh icosphere(int level) {
    const double t = (1 + std::sqrt(5.0)) / 2;
    std::vector<std::array<double, 3>> v = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                                            {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    std::vector<std::array<int, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                         {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                         {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                         {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    auto unit = [](std::array<double, 3> p) {
        const double n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        return std::array<double, 3>{p[0] / n, p[1] / n, p[2] / n};
    };
    for (auto& p : v) p = unit(p);
    for (int l = 0; l < level; ++l) {
        // Starts empty at each level, because the edges of the previous level no longer exist once
        // every face has been split.
        std::map<std::pair<int, int>, int> mid;
        auto middle = [&](int a, int b) {
            // Ordering the ends lets two faces that walk a shared edge in opposite directions find
            // the same midpoint; otherwise the edge would get two vertices and the surface would
            // come apart. minmax returns references to a and b, which live until the call ends,
            // and the map stores its own copy.
            const auto key = std::minmax(a, b);
            auto it = mid.find(key);
            if (it != mid.end()) return it->second;
            const std::size_t ia = std::size_t(a), ib = std::size_t(b);
            // The new point is computed into a temporary before push_back can reallocate v, so
            // reading v[ia] and v[ib] here is sound. unit moves the midpoint from the chord out to
            // the sphere.
            v.push_back(unit({(v[ia][0] + v[ib][0]) / 2, (v[ia][1] + v[ib][1]) / 2, (v[ia][2] + v[ib][2]) / 2}));
            return mid[key] = int(v.size() - 1);
        };
        std::vector<std::array<int, 3>> g;
        g.reserve(f.size() * 4);
        for (const auto& q : f) {
            // Splits q into three corner triangles and a middle one, all keeping the winding of q.
            // Level 8 therefore ends with 20 * 65536 = 1310720 faces.
            const int a = middle(q[0], q[1]), b = middle(q[1], q[2]), c = middle(q[2], q[0]);
            g.push_back({q[0], a, c});
            g.push_back({q[1], b, a});
            g.push_back({q[2], c, b});
            g.push_back({a, b, c});
        }
        f.swap(g);
    }
    Mesh m;
    m.V.resize(Eigen::Index(v.size()), 3);
    for (std::size_t i = 0; i < v.size(); ++i) m.V.row(Eigen::Index(i)) << v[i][0], v[i][1], v[i][2];
    m.F.resize(Eigen::Index(f.size()), 3);
    for (std::size_t i = 0; i < f.size(); ++i) m.F.row(Eigen::Index(i)) << f[i][0], f[i][1], f[i][2];
    return m;
}

/// Two n x n grids in the plane z = x + 2y, the second shifted by half a cell
/// and a quarter: exact in doubles, so every pair of faces lies in one plane
/// that no axis plane is parallel to.
Mesh tilted_grids(int n) {
    Mesh m = tricross_shapes::join(tricross_shapes::flat_grid(n, 0.0, 0.0, 0.0),
                                   tricross_shapes::flat_grid(n, 0.0, 0.5, 0.25));
    // Replaces the z from flat_grid, so only x and y of the two sheets matter: the point (0.5,
    // 0.25) is lifted to z = 1.
    for (Eigen::Index v = 0; v < m.V.rows(); ++v) m.V(v, 2) = m.V(v, 0) + 2 * m.V(v, 1);
    return m;
}

/// The search alone against PMP::self_intersections: medians of rotated runs.
void bench_detect(const char* name, const Mesh& m, int rounds) {
    zel::MatrixXd Vout;
    zel::MatrixXi Fout, IF;
    std::string err;
    std::ostringstream quiet;
    std::streambuf* kept = std::cerr.rdbuf(quiet.rdbuf());
    // Converted once, outside the timed callables, so building the CGAL mesh does not count
    // against either side.
    const SurfaceMesh input = to_surface_mesh(m);
    std::size_t cgal_pairs = 0;
    const auto t = rotated_medians(
        rounds,
        [&] {
            resolve_crossings(m.V, m.F, {true, false}, Vout, Fout, IF, &err);
        },
        [&] {
            // Must be new in every round: the back inserter appends, and a shared vector would add
            // up the pairs of all rounds.
            std::vector<std::pair<SurfaceMesh::Face_index, SurfaceMesh::Face_index>> pairs;
            CGAL::Polygon_mesh_processing::self_intersections(input, std::back_inserter(pairs));
            cgal_pairs = pairs.size();
        });
    // Puts the real buffer back before quiet goes out of scope, since std::cerr would otherwise
    // write to a destroyed one.
    std::cerr.rdbuf(kept);
    std::printf(
        "%-28s %8ld faces | detect %8.3f s -> %7ld pairs | self_intersections %8.3f s -> %7zu pairs | "
        "ratio %5.2fx\n",
        name, long(m.F.rows()), t.first, long(IF.rows()), t.second, cgal_pairs, t.second / t.first);
    std::fflush(stdout);
}

void bench(const char* name, const Mesh& m, int runs) {
    zel::MatrixXd Vout;
    zel::MatrixXi Fout, IF;
    std::string err;
    // the degenerate-face line and the like would drown the table
    std::ostringstream quiet;
    std::streambuf* kept = std::cerr.rdbuf(quiet.rdbuf());

    const double detect = best_seconds(runs, [&] { resolve_crossings(m.V, m.F, {true, false}, Vout, Fout, IF, &err); });
    // Read now because the full run below writes to IF again.
    const long pairs = long(IF.rows());
    const double full = best_seconds(runs, [&] { resolve_crossings(m.V, m.F, {}, Vout, Fout, IF, &err); });
    const long out_faces = long(Fout.rows());
    const unsigned long long print = fingerprint(Vout, Fout);

    const SurfaceMesh input = to_surface_mesh(m);
    std::string cgal_note;
    // Stays -1 if no run of autorefine succeeds, which marks the face count in the row as absent.
    long cgal_faces = -1;
    const double cgal = best_seconds(runs, [&] {
        // autorefine edits its mesh in place; without a copy the second run would start from an
        // already refined mesh.
        SurfaceMesh sm = input;
        try {
            CGAL::Polygon_mesh_processing::experimental::autorefine(sm);
            cgal_faces = long(sm.number_of_faces());
        } catch (const std::exception& e) {
            // Catching here lets the remaining inputs still run. The time up to the exception is
            // what best_seconds then records, so the note has to appear in the row beside it.
            cgal_note = std::string(" (failed: ") + e.what() + ")";
        }
    });
    std::cerr.rdbuf(kept);

    std::printf(
        "%-28s %8ld faces %7ld pairs | detect %8.3f s | tricross %8.3f s -> %7ld faces | "
        "autorefine %8.3f s -> %7ld faces%s | autorefine/detect %6.1fx, autorefine/tricross %6.2fx | result %016llx\n",
        name, long(m.F.rows()), pairs, detect, full, out_faces, cgal, cgal_faces, cgal_note.c_str(), cgal / detect,
        cgal / full, print);
    std::fflush(stdout);
}

}  // namespace

// an exception ends the run with terminate, which is report enough for a benchmark
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
    // optional arguments pick inputs: cow, spheres, grids (against autorefine),
    // detect (the search alone against self_intersections, all sizes), big (its 1.28M inputs only)
    const std::vector<std::string> only(argv + 1, argv + argc);
    // With no arguments every input runs. A word that matches no key selects nothing, so only the
    // heading is printed after the cow mesh has loaded.
    auto wanted = [&](const char* key) {
        return only.empty() || std::find(only.begin(), only.end(), key) != only.end();
    };
    std::printf("tricross vs CGAL %s, single thread (machine has %u cores)\n", CGAL_VERSION_STR,
                std::thread::hardware_concurrency());
    const Mesh cow = tricross_shapes::read_off(TRICROSS_BENCH_DATA "/cow.off");
    // An empty face matrix is taken as a failed read. The file is needed even when "cow" was not
    // asked for, because it is loaded before the selection is looked at.
    if (cow.F.rows() == 0) {
        std::fprintf(stderr, "cannot read %s\n", TRICROSS_BENCH_DATA "/cow.off");
        return 1;
    }
    // 2 x 50000 faces, crossing along one closed curve
    const Mesh spheres = tricross_shapes::join(tricross_shapes::uv_sphere(101, 250, 0, 0, 0, 1),
                                               tricross_shapes::uv_sphere(101, 250, 0.9, 0.2, 0.1, 1));
    const Mesh grids = tricross_shapes::coplanar_grids(40);
    if (wanted("cow") || wanted("spheres") || wanted("grids"))
        std::printf("-- against experimental::autorefine, best of 2-3 runs\n");
    if (wanted("cow")) bench("cow.off", cow, 3);
    if (wanted("spheres")) bench("two spheres 2 x 50k", spheres, 2);
    if (wanted("grids")) bench("coplanar grids 2 x 40x40", grids, 2);
    // "detect" runs the four smaller inputs and then the large ones; "big" alone skips straight to
    // the large ones.
    if (wanted("detect") || wanted("big")) {
        std::printf("-- DetectOnly against PMP::self_intersections, medians of rotated runs\n");
        if (wanted("detect")) {
            bench_detect("cow.off", cow, 7);
            bench_detect("two spheres 2 x 50k", spheres, 5);
            bench_detect("coplanar grids 2 x 40x40", grids, 5);
            bench_detect("tilted grids 2 x 40x40", tilted_grids(40), 5);
        }
        // 2 x 640000 faces crossing, and a clean icosphere of 1310720 faces
        bench_detect("two spheres 2 x 640k",
                     tricross_shapes::join(tricross_shapes::uv_sphere(401, 800, 0, 0, 0, 1),
                                           tricross_shapes::uv_sphere(401, 800, 0.9, 0.2, 0.1, 1)),
                     5);
        bench_detect("icosphere 1310720", icosphere(8), 5);
    }
    return 0;
}
