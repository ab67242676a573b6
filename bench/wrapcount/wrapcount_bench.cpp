// Winding-number sums on a closed mesh of about 100k triangles at 100k query
// points: direct kernel, bounding tree on 1, 2, 4 and all cores, and CGAL's
// Side_of_triangle_mesh classifying the same points. Prints times (medians of
// `repeats` runs, the direct kernel once), speed-ups and agreement; passes or
// fails nothing.
//
//   wrapcount_bench [triangles] [points] [direct points] [repeats]
//     defaults 100000 100000 (all points) 5; the direct kernel's time for all
//     points is scaled from the direct points when fewer are given
#include "wrapcount/angle_sums.h"
#include "wrapcount/bounding_tree.h"
#include "wrapcount/wrapcount_core.h"

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "../common/bumpy_torus.h"

namespace {

using zel::MatrixXd;
using zel::MatrixXi;

const double kPi = 3.14159265358979323846;

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double max_rel_diff(const std::vector<double>& a, const std::vector<double>& b) {
    double worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]) / std::max(1.0, std::abs(b[i])));
    return worst;
}

}  // namespace

// an exception ends the run with terminate, which is report enough for a benchmark
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
    const int triangles = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int points = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int direct_points = std::min(points, argc > 3 ? std::atoi(argv[3]) : points);
    const int repeats = std::max(1, argc > 4 ? std::atoi(argv[4]) : 5);
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const int cores = omp_get_num_procs();

    MatrixXd V;
    MatrixXi F;
    trimend::bench::bumpyTorus(triangles, V, F);
    MatrixXd O(points, 3);
    std::mt19937 gen(5);
    const double lo[3] = {-1.5, -1.5, -0.5}, hi[3] = {1.5, 1.5, 0.5};
    for (int k = 0; k < 3; ++k) {
        std::uniform_real_distribution<double> u(lo[k], hi[k]);
        for (int i = 0; i < points; ++i) O(i, k) = u(gen);
    }
    std::printf("mesh: bumpy torus, %d vertices, %d triangles; %d query points; %d cores\n\n", int(V.rows()),
                int(F.rows()), points, cores);

    // direct kernel, as the entry calls it: double indices, all cores
    const MatrixXd Fd = F.cast<double>();
    const MatrixXd Od = O.topRows(direct_points);
    std::vector<double> direct(static_cast<std::size_t>(direct_points));
    omp_set_num_threads(cores);
    double t0 = now();
    wrapcount::solid_angle_sum(V.data(), int(V.rows()), Fd.data(), int(Fd.rows()), Od.data(), direct_points,
                               direct.data());
    const double t_direct = (now() - t0) * double(points) / double(direct_points);

    // bounding tree: build (all cores), evaluate on several thread counts
    std::vector<double> builds;
    for (int r = 0; r < repeats; ++r) {
        t0 = now();
        wrapcount::AABB scratch(V, F);
        scratch.subdivide();
        builds.push_back(now() - t0);
    }
    wrapcount::AABB root(V, F);
    root.subdivide();
    const double t_build = median(builds);

    std::vector<int> counts = {1, 2, 4, 8, cores};
    counts.erase(std::remove_if(counts.begin(), counts.end(), [cores](int n) { return n > cores; }), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    std::vector<double> tree(static_cast<std::size_t>(points)), t_eval;
    for (int n : counts) {
        omp_set_num_threads(n);
        std::vector<double> runs;
        for (int r = 0; r < repeats; ++r) {
            t0 = now();
            wrapcount::evaluate_points(root, O.data(), points, tree.data());
            runs.push_back(now() - t0);
        }
        t_eval.push_back(median(runs));
    }
    omp_set_num_threads(cores);

    // machine reference: the same per-point kernel calls with no tree and no
    // shared writes, to tell the tree's scaling from what the cores give now
    const int ref_faces = std::min<int>(2000, int(F.rows()));
    std::vector<double> t_ref;
    for (int n : counts) {
        omp_set_num_threads(n);
        t0 = now();
#pragma omp parallel for schedule(static)
        for (int i = 0; i < points; ++i) {
            const double p[3] = {O(i, 0), O(i, 1), O(i, 2)};
            wrapcount::solid_angle_sum(V.data(), int(V.rows()), F.data(), ref_faces, p, 1, &tree[std::size_t(i)]);
        }
        t_ref.push_back(now() - t0);
    }
    omp_set_num_threads(cores);
    wrapcount::evaluate_points(root, O.data(), points, tree.data());

    // CGAL: inside/outside by ray casting through its own AABB tree
    using K = CGAL::Exact_predicates_inexact_constructions_kernel;
    using Mesh = CGAL::Surface_mesh<K::Point_3>;
    Mesh sm;
    std::vector<Mesh::Vertex_index> vi;
    for (Eigen::Index i = 0; i < V.rows(); ++i) vi.push_back(sm.add_vertex(K::Point_3(V(i, 0), V(i, 1), V(i, 2))));
    for (Eigen::Index i = 0; i < F.rows(); ++i)
        sm.add_face(vi[std::size_t(F(i, 0))], vi[std::size_t(F(i, 1))], vi[std::size_t(F(i, 2))]);
    std::vector<char> cgal_inside(static_cast<std::size_t>(points));
    std::vector<double> cgal_builds, cgal_runs;
    for (int r = 0; r < repeats; ++r) {
        t0 = now();
        CGAL::Side_of_triangle_mesh<Mesh, K> side(sm);
        cgal_builds.push_back(now() - t0);
        t0 = now();
        for (int i = 0; i < points; ++i)
            cgal_inside[std::size_t(i)] = char(side(K::Point_3(O(i, 0), O(i, 1), O(i, 2))) == CGAL::ON_BOUNDED_SIDE);
        cgal_runs.push_back(now() - t0);
    }
    const double t_cgal_build = median(cgal_builds), t_cgal = median(cgal_runs);

    // both at equal thread counts, each the median of rotated pairs: build +
    // evaluate against build + classify (CGAL's tree is built by the first query)
    std::vector<double> t_pair_tree, t_pair_cgal;
    std::vector<char> scratch_inside(static_cast<std::size_t>(points));
    std::vector<double> scratch_w(static_cast<std::size_t>(points));
    // the entry's path: a closed mesh is answered by crossing counts, the
    // tree only where they cannot decide
    const MatrixXd F1 = Fd.array() + 1.0;
    wrapcount::WrapcountArgs args;
    args.dim = 3;
    args.V = V.data();
    args.nV = int(V.rows());
    args.F = F1.data();
    args.nF = int(F1.rows());
    args.O = O.data();
    args.nO = points;
    auto run_tree = [&] {
        const double s0 = now();
        wrapcount::wrapcount_sums(args, scratch_w.data());
        return now() - s0;
    };
    auto run_cgal = [&] {
        const double s0 = now();
        CGAL::Side_of_triangle_mesh<Mesh, K> side(sm);
        scratch_inside[0] = char(side(K::Point_3(O(0, 0), O(0, 1), O(0, 2))) == CGAL::ON_BOUNDED_SIDE);
#pragma omp parallel for schedule(dynamic, 256)
        for (int i = 1; i < points; ++i)
            scratch_inside[std::size_t(i)] = char(side(K::Point_3(O(i, 0), O(i, 1), O(i, 2))) == CGAL::ON_BOUNDED_SIDE);
        return now() - s0;
    };
    for (int n : counts) {
        omp_set_num_threads(n);
        std::vector<double> a, b;
        for (int r = 0; r < repeats; ++r) {
            if (r % 2 == 0) {
                a.push_back(run_tree());
                b.push_back(run_cgal());
            } else {
                b.push_back(run_cgal());
                a.push_back(run_tree());
            }
        }
        t_pair_tree.push_back(median(a));
        t_pair_cgal.push_back(median(b));
    }
    omp_set_num_threads(cores);

    int agree_cgal = 0, inside = 0;
    for (int i = 0; i < points; ++i) {
        const bool w_inside = tree[std::size_t(i)] > 2 * kPi;
        inside += w_inside;
        agree_cgal += w_inside == bool(cgal_inside[std::size_t(i)]);
    }

    std::printf("%-38s %10s %10s\n", "", "seconds", "speed-up");
    std::printf("%-38s %10.3f %10s\n", "direct kernel, all cores", t_direct, "1.0");
    std::printf("%-38s %10.3f\n", "tree build (all cores)", t_build);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        char what[64];
        std::snprintf(what, sizeof what, "tree build + evaluate, %d core%s", counts[i], counts[i] > 1 ? "s" : "");
        const double t = t_build + t_eval[i];
        std::printf("%-38s %10.3f %10.1f   (evaluate alone: %.3f s, %.2fx over 1 core)\n", what, t, t_direct / t,
                    t_eval[i], t_eval[0] / t_eval[i]);
    }
    for (std::size_t i = 0; i < counts.size(); ++i)
        std::printf("reference kernel loop, %2d cores: %.2fx over 1 core\n", counts[i], t_ref[0] / t_ref[i]);
    std::printf("%-38s %10.3f\n", "CGAL Side_of_triangle_mesh (lazy) ctor", t_cgal_build);
    std::printf("%-38s %10.3f   (build + classify: %.3f s)\n", "CGAL build + classify, 1 core", t_cgal,
                t_cgal_build + t_cgal);
    std::printf("\ntree vs direct (%d points): max |difference| / max(1, |direct|) = %.3g\n", direct_points,
                max_rel_diff(std::vector<double>(tree.begin(), tree.begin() + direct_points), direct));
    std::printf("inside by winding number > 2 pi: %d of %d; agreement with CGAL: %d of %d (%.4f%%)\n", inside, points,
                agree_cgal, points, 100.0 * agree_cgal / points);
    std::printf("tree (1 core, build + evaluate) vs CGAL (build + classify): %.2fx faster\n",
                (t_cgal_build + t_cgal) / (t_build + t_eval[0]));
    std::printf("tree (%d cores) vs CGAL: %.2fx faster\n", counts.back(),
                (t_cgal_build + t_cgal) / (t_build + t_eval.back()));
    std::printf("\nequal thread counts, wrapcount_sums against CGAL build + classify (rotated pairs):\n");
    for (std::size_t i = 0; i < counts.size(); ++i)
        std::printf("  %2d threads: wrapcount %.3f s, CGAL %.3f s, CGAL / wrapcount %.2f\n", counts[i], t_pair_tree[i],
                    t_pair_cgal[i], t_pair_cgal[i] / t_pair_tree[i]);
    std::printf("wrapcount_sums against the tree: max |difference| / max(1, |tree|) = %.3g\n",
                max_rel_diff(scratch_w, tree));
    std::printf("(medians of %d runs; direct kernel timed on %d points)\n", repeats, direct_points);
    return 0;
}
