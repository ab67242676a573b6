// The plug-in cores against their CGAL counterparts, in one process, the two
// calls of a pair taking turns (the first of each round alternates). Input
// conversion is left out of both times. Prints one line per pair:
//   <what> <input size> <trimend median s> <CGAL median s> <agreement>
//
//   plugin_pairs detect <mesh file> [rounds 5]
//     tricross(..., 'DetectOnly', true) against PMP::self_intersections
//   plugin_pairs wrapcount <triangles> <points> <threads> [rounds 5]
//     wrapcount (tree, as the plug-in calls it) against Side_of_triangle_mesh
//     classifying the same points on as many threads (one shared tree, built
//     within the timed call like wrapcount's)

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/IO/polygon_soup_io.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>

#include "tricross_core.h"
#include "wrapcount/wrapcount_core.h"

#include "../common/bumpy_torus.h"
#include "../common/median.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<K::Point_3>;

double seconds(const std::function<void()>& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/// Medians of a and b over `rounds` rounds, a first in even rounds.
std::pair<double, double> takingTurns(int rounds, const std::function<void()>& a, const std::function<void()>& b) {
    std::vector<double> ta, tb;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            ta.push_back(seconds(a));
            tb.push_back(seconds(b));
        } else {
            tb.push_back(seconds(b));
            ta.push_back(seconds(a));
        }
    }
    return {median(ta), median(tb)};
}

Mesh toMesh(const zel::MatrixXd& V, const zel::MatrixXi& F) {
    Mesh sm;
    std::vector<Mesh::Vertex_index> v;
    v.reserve(std::size_t(V.rows()));
    for (Eigen::Index i = 0; i < V.rows(); ++i) v.push_back(sm.add_vertex(K::Point_3(V(i, 0), V(i, 1), V(i, 2))));
    for (Eigen::Index f = 0; f < F.rows(); ++f)
        sm.add_face(v[std::size_t(F(f, 0))], v[std::size_t(F(f, 1))], v[std::size_t(F(f, 2))]);
    return sm;
}

int detect(const char* file, int rounds) {
    std::vector<K::Point_3> points;
    std::vector<std::vector<std::size_t>> polygons;
    if (!CGAL::IO::read_polygon_soup(file, points, polygons)) {
        std::fprintf(stderr, "plugin_pairs: cannot read %s\n", file);
        return 1;
    }
    zel::MatrixXd V(Eigen::Index(points.size()), 3);
    for (std::size_t i = 0; i < points.size(); ++i)
        for (int k = 0; k < 3; ++k) V(Eigen::Index(i), k) = points[i][k];
    std::size_t triangles = 0;
    for (const auto& p : polygons) triangles += p.size() == 3;
    zel::MatrixXi F(Eigen::Index(triangles), 3);
    Eigen::Index row = 0;
    for (const auto& p : polygons)
        if (p.size() == 3) {
            for (int k = 0; k < 3; ++k) F(row, k) = int(p[std::size_t(k)]);
            ++row;
        }
    const Mesh sm = toMesh(V, F);

    zel::MatrixXd vOut;
    zel::MatrixXi fOut, IF;
    std::string err;
    std::vector<std::pair<Mesh::Face_index, Mesh::Face_index>> pairs;
    // its line about degenerate faces would get in the way of the table
    std::ostringstream quiet;
    std::streambuf* kept = std::cerr.rdbuf(quiet.rdbuf());
    bool ok = true;
    const auto [ours, theirs] = takingTurns(
        rounds,
        [&] {
            TricrossParams params;
            params.detectOnly = true;
            ok = resolve_crossings(V, F, params, vOut, fOut, IF, &err) && ok;
        },
        [&] {
            pairs.clear();
            CGAL::Polygon_mesh_processing::self_intersections(sm, std::back_inserter(pairs));
        });
    std::cerr.rdbuf(kept);
    if (!ok) {
        std::fprintf(stderr, "plugin_pairs: tricross failed: %s\n", err.c_str());
        return 1;
    }
    std::printf("detect %zu %.6f %.6f pairs:%ld/%zu\n", triangles, ours, theirs, long(IF.rows()), pairs.size());
    return 0;
}

int wrapcountPair(int triangles, int points, int threads, int rounds) {
    zel::MatrixXd V;
    zel::MatrixXi F;
    trimend::bench::bumpyTorus(triangles, V, F);
    zel::MatrixXd O(points, 3);
    std::mt19937 gen(5);
    const double lo[3] = {-1.5, -1.5, -0.5}, hi[3] = {1.5, 1.5, 0.5};
    for (int k = 0; k < 3; ++k) {
        std::uniform_real_distribution<double> u(lo[k], hi[k]);
        for (int i = 0; i < points; ++i) O(i, k) = u(gen);
    }
    // the plug-in's own view of its inputs: 1-based doubles
    zel::MatrixXd F1 = F.cast<double>();
    F1.array() += 1.0;
    wrapcount::WrapcountArgs a;
    a.dim = 3;
    a.V = V.data();
    a.nV = int(V.rows());
    a.F = F1.data();
    a.nF = int(F1.rows());
    a.O = O.data();
    a.nO = points;
    a.hierarchical = true;
    const Mesh sm = toMesh(V, F);

    std::vector<double> W(static_cast<std::size_t>(points));
    std::vector<char> inside(static_cast<std::size_t>(points));
    omp_set_num_threads(threads);
    const auto [ours, theirs] = takingTurns(
        rounds, [&] { wrapcount::wrapcount_sums(a, W.data()); },
        [&] {
            CGAL::Side_of_triangle_mesh<Mesh, K> side(sm);
#pragma omp parallel for schedule(dynamic, 256) num_threads(threads)
            for (int i = 0; i < points; ++i)
                inside[std::size_t(i)] = char(side(K::Point_3(O(i, 0), O(i, 1), O(i, 2))) == CGAL::ON_BOUNDED_SIDE);
        });
    const double pi = 3.14159265358979323846;
    int agree = 0;
    for (int i = 0; i < points; ++i) agree += (W[std::size_t(i)] > 2 * pi) == bool(inside[std::size_t(i)]);
    std::printf("wrapcount %ld %.6f %.6f agree:%d/%d threads:%d\n", long(F.rows()), ours, theirs, agree, points,
                threads);
    return 0;
}

}  // namespace

// an exception ends the run with terminate, which is report enough for a benchmark
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
    if (argc >= 3 && !std::strcmp(argv[1], "detect")) return detect(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
    if (argc >= 5 && !std::strcmp(argv[1], "wrapcount"))
        return wrapcountPair(std::atoi(argv[2]), std::atoi(argv[3]), std::max(1, std::atoi(argv[4])),
                             argc > 5 ? std::max(1, std::atoi(argv[5])) : 5);
    std::fprintf(stderr,
                 "usage: plugin_pairs detect <mesh> [rounds] | plugin_pairs wrapcount <triangles> <points> <threads> "
                 "[rounds]\n");
    return 2;
}
