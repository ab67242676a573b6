// merge_small_triangles on grid meshes with scattered slivers. Time per face
// should stay flat as the mesh grows (linear passes). The floor is one
// side-length and area evaluation, the least any pass has to do.
#include "slivermerge/merge_small_triangles.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>

namespace {

struct Mesh {
    zel::MatrixXd V;
    zel::MatrixXi F;
};

// n x n unit squares, two triangles each; one vertex in a hundred is pulled
// almost onto its right-hand neighbour, leaving slivers around it
Mesh sliver_grid(int n) {
    Mesh m;
    const int w = n + 1;
    m.V.resize(Eigen::Index(w) * w, 3);
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) m.V.row(Eigen::Index(i) * w + j) << i, j, 0;
    std::mt19937 rng(5);
    for (Eigen::Index v = 0; v < m.V.rows(); ++v)
        if (rng() % 100 == 0 && m.V(v, 0) < n) m.V(v, 0) += 1 - 1e-6;
    m.F.resize(Eigen::Index(2) * n * n, 3);
    Eigen::Index f = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int a = i * w + j, b = a + w;
            m.F.row(f++) << a, b, b + 1;
            m.F.row(f++) << a, b + 1, a + 1;
        }
    return m;
}

const Mesh& cached(int n) {
    static std::map<int, std::unique_ptr<Mesh>> cache;
    auto& slot = cache[n];
    if (!slot) slot = std::make_unique<Mesh>(sliver_grid(n));
    return *slot;
}

constexpr double kEps = 1e-9;  // relative to the squared diagonal: catches the slivers only

void BM_MergeSmallTriangles(benchmark::State& state) {
    const Mesh& m = cached(int(state.range(0)));
    zel::MatrixXi FF;
    for (auto _ : state) {
        slivermerge::merge_small_triangles(m.V, m.F, kEps, FF);
        benchmark::DoNotOptimize(FF.data());
    }
    state.counters["faces"] = double(m.F.rows());
    state.counters["removed"] = double(m.F.rows() - FF.rows());
    state.SetItemsProcessed(state.iterations() * m.F.rows());
}

void BM_OnePassFloor(benchmark::State& state) {
    const Mesh& m = cached(int(state.range(0)));
    for (auto _ : state) {
        Eigen::VectorXd a = slivermerge::heron_double_areas(slivermerge::side_lengths(m.V, m.F));
        benchmark::DoNotOptimize(a.data());
    }
    state.counters["faces"] = double(m.F.rows());
    state.SetItemsProcessed(state.iterations() * m.F.rows());
}

// 2 n^2 faces: about 125k, 500k, 1M and 2M
BENCHMARK(BM_MergeSmallTriangles)->Arg(250)->Arg(500)->Arg(708)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnePassFloor)->Arg(250)->Arg(500)->Arg(708)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
