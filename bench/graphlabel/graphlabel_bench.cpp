// label_strong_components against the Boost Graph Library's strong_components,
// both reading the same compressed-column arrays (64-bit indices, as a host
// sparse matrix holds them). Prints times and, at the end, ours / Boost.
#include "graphlabel/strong_components.h"

#include <benchmark/benchmark.h>
#include <boost/graph/graph_traits.hpp>
#include <boost/graph/properties.hpp>
#include <boost/graph/strong_components.hpp>
#include <boost/iterator/counting_iterator.hpp>
#include <boost/iterator/iterator_facade.hpp>
#include <boost/property_map/property_map.hpp>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using Index = std::int64_t;

// The targets of vertex j are ir[jc[j]] up to, not including, ir[jc[j + 1]], so jc holds n + 1
// offsets that never decrease and end at ir.size(). The path 0 -> 1 -> 2 -> 3 gives jc = 0, 1, 2,
// 3, 3 and ir = 1, 2, 3.
struct CscGraph {
    std::size_t n = 0;
    std::vector<Index> ir, jc;
};

// A read-only BGL view of the arrays: out-edges of j are the entries of column j.
struct CscView {
    // The pointers are borrowed: the arrays must outlive the view and must not be reallocated
    // while it is in use.
    std::size_t n;
    const Index* ir;
    const Index* jc;
};

// pos alone locates the entry in ir. src travels along because finding the column from pos would
// need a search in jc.
struct CscEdge {
    std::size_t src = 0, pos = 0;
    bool operator==(const CscEdge& o) const { return pos == o.pos && src == o.src; }
    bool operator!=(const CscEdge& o) const { return !(*this == o); }
};

// Edges are made on the fly and stored nowhere, so the reference type (the last template argument)
// is CscEdge by value.
class CscOutEdgeIterator
    : public boost::iterator_facade<CscOutEdgeIterator, CscEdge, boost::forward_traversal_tag, CscEdge> {
public:
    CscOutEdgeIterator() = default;
    CscOutEdgeIterator(std::size_t src, std::size_t pos) : e_{src, pos} {}

private:
    friend class boost::iterator_core_access;
    CscEdge dereference() const { return e_; }
    // Comparing pos is enough for two iterators of one vertex. Across vertices it is not: the end
    // of column j has the same pos as the start of column j + 1.
    bool equal(const CscOutEdgeIterator& o) const { return e_.pos == o.e_.pos; }
    void increment() { ++e_.pos; }
    CscEdge e_;
};

namespace boost {
template <>
struct graph_traits<CscView> {
    using vertex_descriptor = std::size_t;
    using edge_descriptor = CscEdge;
    using directed_category = directed_tag;
    using edge_parallel_category = allow_parallel_edge_tag;
    // The search needs both concepts: incidence for out_edges, vertex list for vertices() and
    // num_vertices().
    struct traversal_category : incidence_graph_tag, vertex_list_graph_tag {};
    using out_edge_iterator = CscOutEdgeIterator;
    using vertex_iterator = counting_iterator<std::size_t>;
    using degree_size_type = std::size_t;
    using vertices_size_type = std::size_t;
    using edges_size_type = std::size_t;
    using adjacency_iterator = void;
    using in_edge_iterator = void;
    using edge_iterator = void;
    static vertex_descriptor null_vertex() { return std::size_t(-1); }
};
// Vertices are already numbered 0 to n - 1, so the index map is the identity and costs no lookup.
template <>
struct property_map<CscView, vertex_index_t> {
    using type = typed_identity_property_map<std::size_t>;
    using const_type = type;
};
}  // namespace boost

// Boost finds this and the functions below by argument-dependent lookup, so they must stay in the
// namespace of CscView. A vertex without out-edges has jc[v] == jc[v + 1] and yields an empty
// range.
inline std::pair<CscOutEdgeIterator, CscOutEdgeIterator> out_edges(std::size_t v, const CscView& g) {
    return {CscOutEdgeIterator(v, std::size_t(g.jc[v])), CscOutEdgeIterator(v, std::size_t(g.jc[v + 1]))};
}
inline std::size_t out_degree(std::size_t v, const CscView& g) { return std::size_t(g.jc[v + 1] - g.jc[v]); }
inline std::size_t source(const CscEdge& e, const CscView&) { return e.src; }
inline std::size_t target(const CscEdge& e, const CscView& g) { return std::size_t(g.ir[e.pos]); }
inline std::pair<boost::counting_iterator<std::size_t>, boost::counting_iterator<std::size_t>> vertices(
    const CscView& g) {
    return {boost::counting_iterator<std::size_t>(0), boost::counting_iterator<std::size_t>(g.n)};
}
inline std::size_t num_vertices(const CscView& g) { return g.n; }
inline boost::typed_identity_property_map<std::size_t> get(boost::vertex_index_t, const CscView&) { return {}; }

namespace {

// Joins the lists in order, keeping duplicates: {1, 2}, {}, {0} become ir = 1, 2, 0 and jc = 0, 2,
// 2, 3. `out` must hold exactly n lists, or jc does not get its n + 1 offsets.
CscGraph from_targets(std::size_t n, const std::vector<std::vector<Index>>& out) {
    CscGraph g;
    g.n = n;
    g.jc.reserve(n + 1);
    g.jc.push_back(0);
    for (const auto& t : out) {
        g.ir.insert(g.ir.end(), t.begin(), t.end());
        g.jc.push_back(Index(g.ir.size()));
    }
    return g;
}

CscGraph path(std::size_t n) {  // 0 -> 1 -> ... -> n-1: one frame per vertex
    CscGraph g;
    g.n = n;
    g.jc.resize(n + 1);
    // The offsets for j = n - 1 and j = n are both n - 1, which leaves the last vertex without an
    // out-edge. n must be at least 1, as n - 1 is unsigned.
    for (std::size_t j = 0; j <= n; ++j) g.jc[j] = Index(j < n ? j : n - 1);
    g.ir.resize(n - 1);
    for (std::size_t j = 0; j + 1 < n; ++j) g.ir[j] = Index(j + 1);
    return g;
}

CscGraph random_out4(std::size_t n) {  // one giant component plus stragglers
    // A fixed seed and a plain remainder, rather than a library distribution, give the same graph
    // on every run. Self-loops and repeated targets can occur.
    std::mt19937_64 rng(11);
    std::vector<std::vector<Index>> out(n);
    for (auto& t : out)
        for (int k = 0; k < 4; ++k) t.push_back(Index(rng() % n));
    return from_targets(n, out);
}

CscGraph blocks(std::size_t n, std::size_t b) {  // symmetric dense diagonal blocks of size b
    std::vector<std::vector<Index>> out(n);
    for (std::size_t j = 0; j < n; ++j) {
        // Rounds j down to the start of its block: for b = 8, j = 13 gives 8, so its targets are 8
        // to 15, itself included. The last block is cut off at n.
        const std::size_t first = j / b * b;
        for (std::size_t i = first; i < std::min(first + b, n); ++i) out[j].push_back(Index(i));
    }
    return from_targets(n, out);
}

// Both contenders get the very same graph, and it is built once however often the library calls a
// benchmark function. Graphs stay in memory until the program ends. `kind` must be one of the
// three names below, as no other fills the slot.
const CscGraph& cached(const std::string& kind, std::size_t n) {
    static std::map<std::pair<std::string, std::size_t>, std::unique_ptr<CscGraph>> cache;
    auto& slot = cache[{kind, n}];
    if (!slot) {
        if (kind == "path") slot = std::make_unique<CscGraph>(path(n));
        if (kind == "random4") slot = std::make_unique<CscGraph>(random_out4(n));
        if (kind == "blocks") slot = std::make_unique<CscGraph>(blocks(n, 8));
    }
    return *slot;
}

// The graph and the result buffer are set up before the loop, so neither is timed.
void run_ours(benchmark::State& state, const char* kind) {
    const CscGraph& g = cached(kind, std::size_t(state.range(0)));
    std::vector<std::int32_t> comp(g.n);
    std::int32_t k = 0;
    for (auto _ : state) {
        k = graphlabel::label_strong_components(g.n, g.ir.data(), g.jc.data(), comp.data());
        benchmark::DoNotOptimize(comp.data());
    }
    state.counters["components"] = double(k);
    state.counters["V+E"] = double(g.n + g.ir.size());
    // Counts vertices plus edges, so the rate stays level across sizes when the time is linear.
    state.SetItemsProcessed(state.iterations() * std::int64_t(g.n + g.ir.size()));
}

void run_boost(benchmark::State& state, const char* kind) {
    const CscGraph& g = cached(kind, std::size_t(state.range(0)));
    const CscView view{g.n, g.ir.data(), g.jc.data()};
    std::vector<int> comp(g.n);
    // Handing Boost its working maps keeps their allocation out of the timed loop. They can be
    // reused because the search resets the colours itself and sets root and time when it discovers
    // a vertex.
    std::vector<std::size_t> root(g.n), time(g.n);
    std::vector<boost::default_color_type> colour(g.n);
    const boost::typed_identity_property_map<std::size_t> id;
    int k = 0;
    for (auto _ : state) {
        k = boost::strong_components(view, boost::make_iterator_property_map(comp.begin(), id),
                                     boost::root_map(boost::make_iterator_property_map(root.begin(), id))
                                         .discover_time_map(boost::make_iterator_property_map(time.begin(), id))
                                         .color_map(boost::make_iterator_property_map(colour.begin(), id)));
        benchmark::DoNotOptimize(comp.data());
    }
    state.counters["components"] = double(k);
    state.counters["V+E"] = double(g.n + g.ir.size());
    state.SetItemsProcessed(state.iterations() * std::int64_t(g.n + g.ir.size()));
}

// The _ours and _boost endings are what print_ratios() pairs by; the rest of the two names must
// match.
void BM_Path_ours(benchmark::State& s) { run_ours(s, "path"); }
void BM_Path_boost(benchmark::State& s) { run_boost(s, "path"); }
void BM_Random4_ours(benchmark::State& s) { run_ours(s, "random4"); }
void BM_Random4_boost(benchmark::State& s) { run_boost(s, "random4"); }
void BM_Blocks_ours(benchmark::State& s) { run_ours(s, "blocks"); }
void BM_Blocks_boost(benchmark::State& s) { run_boost(s, "blocks"); }

// Both halves of a pair need the same sizes, since the size is part of the reported name. The unit
// must stay milliseconds to fit the headings of the ratio table.
BENCHMARK(BM_Path_ours)->Arg(1 << 20)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Path_boost)->Arg(1 << 20)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Random4_ours)->Arg(1 << 18)->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Random4_boost)->Arg(1 << 18)->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blocks_ours)->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blocks_boost)->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond);

// Collects the real time of each run so that main() can print ours / boost.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Aggregates such as mean or median are left out. Repeated runs of one name overwrite each
        // other, so the last one counts.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratios() const {
        std::printf("\n%-28s %12s %12s %8s\n", "case", "ours (ms)", "boost (ms)", "ratio");
        for (const auto& [name, ours] : times_) {
            const auto at = name.find("_ours");
            if (at == std::string::npos) continue;
            std::string other = name;
            // BM_Path_ours/1048576 looks up BM_Path_boost/1048576. The partner can be absent, for
            // instance when a filter selected only one side.
            other.replace(at, 5, "_boost");
            const auto it = times_.find(other);
            if (it == times_.end()) continue;
            std::string label = name;
            label.erase(at, 5);
            // Below 1 ours is faster: 50 ms against 100 ms prints 0.50.
            std::printf("%-28s %12.2f %12.2f %8.2f\n", label.c_str(), ours, it->second, ours / it->second);
        }
    }

private:
    // Sorted by name as text, so the row for /10000000 comes before /1048576.
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the run, which fills the reporter's times.
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
