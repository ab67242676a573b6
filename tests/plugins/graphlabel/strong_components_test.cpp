/*
 * Checks the labelling of strongly connected components in compressed-column graphs, down to the
 * exact numbers and not just the grouping. Tests build a Csc, mostly from an edge list, pass it
 * through label() and compare the result with labels written by hand, with a recursive search on
 * random graphs, or with the known answer for a long path. Components are numbered as they
 * complete, so the edge order within a column matters. The last test covers the check that refuses
 * malformed arrays.
 */
#include "graphlabel/strong_components.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace {

// Compressed columns of a graph: column j lists the targets of j's out-edges.
struct Csc {
    std::size_t n = 0;
    // Column j is ir[jc[j]] up to but not including ir[jc[j + 1]], so jc has n + 1 entries and its
    // last one is the edge count.
    std::vector<std::int64_t> ir, jc;
};

Csc from_edges(std::size_t n, std::vector<std::pair<int, int>> edges) {  // (from, to), kept in order per column
    std::stable_sort(edges.begin(), edges.end(), [](auto a, auto b) { return a.first < b.first; });
    Csc g;
    g.n = n;
    g.jc.assign(n + 1, 0);
    for (auto [from, to] : edges) {
        ++g.jc[std::size_t(from) + 1];
        g.ir.push_back(to);
    }
    // Counts sit one slot late, so the running sum turns them into column starts: edges 0-1, 1-2,
    // 2-0, 2-3 on four vertices give counts 0 1 1 2 0 and jc 0 1 2 4 4.
    for (std::size_t j = 0; j < n; ++j) g.jc[j + 1] += g.jc[j];
    return g;
}

std::vector<std::int32_t> label(const Csc& g, std::int32_t* count = nullptr) {
    std::vector<std::int32_t> comp(g.n, -1);
    const std::int32_t k = graphlabel::label_strong_components(g.n, g.ir.data(), g.jc.data(), comp.data());
    if (count) *count = k;
    return comp;
}

// The textbook recursive form with root and discovery-time maps, finishing
// each vertex by a second walk over its edges: the numbering to reproduce.
struct Reference {
    // Held by reference, so the graph must outlive this object; declared first because the vectors
    // below are sized from g.n.
    const Csc& g;
    std::vector<int> root, time, comp;
    std::vector<int> stack;
    int clock = 0, c = 0;
    explicit Reference(const Csc& graph) : g(graph), root(g.n, -1), time(g.n, -1), comp(g.n, -1) {
        for (std::size_t s = 0; s < g.n; ++s)
            if (time[s] < 0) visit(int(s));
    }
    void visit(int v) {
        root[v] = v;
        time[v] = clock++;
        stack.push_back(v);
        for (auto p = g.jc[v]; p < g.jc[v + 1]; ++p)
            if (time[g.ir[p]] < 0) visit(int(g.ir[p]));
        for (auto p = g.jc[v]; p < g.jc[v + 1]; ++p) {
            const int w = int(g.ir[p]);
            // Targets in a finished component are skipped; otherwise the root discovered earlier
            // wins. In the cycle 0-1-2 with a tail 2 -> 3, vertex 3 is already finished when 2 is
            // rescanned, so 2 takes root 0, 1 follows, and 0 closes the cycle as component 1.
            if (comp[w] < 0 && time[root[v]] >= time[root[w]]) root[v] = root[w];
        }
        if (root[v] == v) {
            int w;
            do {
                w = stack.back();
                stack.pop_back();
                comp[w] = c;
            } while (w != v);
            ++c;
        }
    }
};

TEST(LabelStrongComponents, SmallGraphs) {
    struct Case {
        const char* what;
        std::size_t n;
        std::vector<std::pair<int, int>> edges;
        std::vector<std::int32_t> comp;
    };
    const Case cases[] = {
        {"empty", 0, {}, {}},
        {"self-loops only", 3, {{0, 0}, {1, 1}, {2, 2}}, {0, 1, 2}},
        {"edge 0 -> 1: the target completes first", 2, {{0, 1}}, {1, 0}},
        {"two symmetric blocks {0,2} {1,3}", 4, {{0, 2}, {2, 0}, {1, 3}, {3, 1}}, {0, 1, 0, 1}},
        {"cycle 0-1-2 with a tail 2 -> 3", 4, {{0, 1}, {1, 2}, {2, 0}, {2, 3}}, {1, 1, 1, 0}},
        {"two cycles joined one way", 5, {{0, 1}, {1, 0}, {1, 2}, {2, 3}, {3, 4}, {4, 2}}, {1, 1, 0, 0, 0}},
        {"repeated edge", 2, {{0, 1}, {0, 1}, {1, 0}}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::int32_t k = -1;
        EXPECT_EQ(label(from_edges(c.n, c.edges), &k), c.comp);
        // Labels run from 0 without gaps, so the count is the largest plus one; the empty graph is
        // split off because max_element would return end().
        EXPECT_EQ(k, c.comp.empty() ? 0 : *std::max_element(c.comp.begin(), c.comp.end()) + 1);
    }
}

TEST(LabelStrongComponents, NumbersLikeTheRecursiveFormOnRandomGraphs) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = 1 + int(rng() % 40);
        const int m = int(rng() % (3 * n));
        std::vector<std::pair<int, int>> edges;
        for (int e = 0; e < m; ++e) edges.push_back({int(rng() % n), int(rng() % n)});
        const Csc g = from_edges(std::size_t(n), edges);
        const Reference ref(g);
        const std::vector<std::int32_t> got = label(g);
        ASSERT_EQ(std::vector<int>(got.begin(), got.end()), ref.comp) << "trial " << trial;
    }
}

TEST(LabelStrongComponents, LongPathNeedsNoRecursion) {
    // a recursive search of two million frames would overflow a default stack
    const std::size_t n = 2000000;
    Csc g;
    g.n = n;
    g.jc.resize(n + 1);
    // The last vertex has no edge, so the final two starts are equal: n = 3 would give jc 0 1 2 2
    // and ir 1 2.
    for (std::size_t j = 0; j <= n; ++j) g.jc[j] = std::int64_t(std::min(j, n - 1));
    for (std::size_t j = 0; j + 1 < n; ++j) g.ir.push_back(std::int64_t(j + 1));
    std::int32_t k = 0;
    const std::vector<std::int32_t> comp = label(g, &k);
    EXPECT_EQ(k, std::int32_t(n));
    EXPECT_EQ(comp.front(), std::int32_t(n - 1));  // the far end completes first
    EXPECT_EQ(comp.back(), 0);
}

TEST(CheckCsc, RejectsArraysThatWouldLeadOutside) {
    const std::vector<std::int64_t> jc = {0, 1, 2}, ir = {1, 0};
    std::string err;
    EXPECT_TRUE(graphlabel::check_csc(2, 2, ir.data(), jc.data(), &err));
    struct Case {
        const char* what;
        std::vector<std::int64_t> jc, ir;
        std::size_t room;
    };
    const Case bad[] = {
        {"row past n", {0, 1, 2}, {1, 2}, 2},
        {"negative row", {0, 1, 2}, {-1, 0}, 2},
        {"start not 0", {1, 1, 2}, {1, 0}, 2},
        {"decreasing starts", {0, 2, 1}, {1, 0}, 2},
        {"more entries than stored", {0, 1, 3}, {1, 0}, 2},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(graphlabel::check_csc(2, c.room, c.ir.data(), c.jc.data(), &err));
        EXPECT_EQ(err, "Input sparse matrix is malformed.");
    }
    // With null arrays the size must be refused before either is read; the element type is spelled
    // out because nullptr cannot supply it.
    EXPECT_FALSE(graphlabel::check_csc<std::int64_t>(graphlabel::kMaxVertices + 1, 0, nullptr, nullptr, &err));
    EXPECT_EQ(err, "Input is too large.");
}

}  // namespace
