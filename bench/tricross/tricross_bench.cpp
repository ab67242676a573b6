// Times tricross (search only, and full re-triangulation) against CGAL's
// experimental::autorefine on the same self-intersecting meshes, and prints
// the ratios. Plain timing harness: best of a few runs, single thread.
#include "tricross_core.h"
#include "tricross_shapes.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Surface_mesh.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

using tricross_shapes::Mesh;
using SurfaceMesh = CGAL::Surface_mesh<CGAL::Epick::Point_3>;

namespace {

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
        for (std::size_t k = 0; k < bytes; ++k) h = (h ^ b[k]) * 1099511628211ull;
    };
    eat(V.data(), std::size_t(V.size()) * sizeof(double));
    eat(F.data(), std::size_t(F.size()) * sizeof(F.data()[0]));
    return h;
}

SurfaceMesh to_surface_mesh(const Mesh& m) {
    SurfaceMesh sm;
    std::vector<SurfaceMesh::Vertex_index> v;
    for (Eigen::Index i = 0; i < m.V.rows(); ++i) v.push_back(sm.add_vertex({m.V(i, 0), m.V(i, 1), m.V(i, 2)}));
    for (Eigen::Index f = 0; f < m.F.rows(); ++f) sm.add_face(v[m.F(f, 0)], v[m.F(f, 1)], v[m.F(f, 2)]);
    return sm;
}

void bench(const char* name, const Mesh& m, int runs) {
    zel::MatrixXd Vout;
    zel::MatrixXi Fout, IF;
    std::string err;
    // the degenerate-face line and the like would drown the table
    std::ostringstream quiet;
    std::streambuf* kept = std::cerr.rdbuf(quiet.rdbuf());

    const double detect = best_seconds(runs, [&] { resolve_crossings(m.V, m.F, {true, false}, Vout, Fout, IF, &err); });
    const long pairs = long(IF.rows());
    const double full = best_seconds(runs, [&] { resolve_crossings(m.V, m.F, {}, Vout, Fout, IF, &err); });
    const long out_faces = long(Fout.rows());
    const unsigned long long print = fingerprint(Vout, Fout);

    const SurfaceMesh input = to_surface_mesh(m);
    std::string cgal_note;
    long cgal_faces = -1;
    const double cgal = best_seconds(runs, [&] {
        SurfaceMesh sm = input;
        try {
            CGAL::Polygon_mesh_processing::experimental::autorefine(sm);
            cgal_faces = long(sm.number_of_faces());
        } catch (const std::exception& e) {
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
    // an optional argument picks one input: cow, spheres or grids
    const std::string only = argc > 1 ? argv[1] : "";
    auto wanted = [&](const char* key) { return only.empty() || only == key; };
    std::printf("tricross vs CGAL %s experimental::autorefine, single thread (machine has %u cores)\n",
                CGAL_VERSION_STR, std::thread::hardware_concurrency());
    const Mesh cow = tricross_shapes::read_off(TRICROSS_BENCH_DATA "/cow.off");
    if (cow.F.rows() == 0) {
        std::fprintf(stderr, "cannot read %s\n", TRICROSS_BENCH_DATA "/cow.off");
        return 1;
    }
    if (wanted("cow")) bench("cow.off", cow, 3);
    // 2 x 50000 faces, crossing along one closed curve
    const Mesh spheres = tricross_shapes::join(tricross_shapes::uv_sphere(101, 250, 0, 0, 0, 1),
                                               tricross_shapes::uv_sphere(101, 250, 0.9, 0.2, 0.1, 1));
    if (wanted("spheres")) bench("two spheres 2 x 50k", spheres, 2);
    if (wanted("grids")) bench("coplanar grids 2 x 40x40", tricross_shapes::coplanar_grids(40), 2);
    return 0;
}
