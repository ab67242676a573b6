#include "pair_search.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

using tricross::for_each_overlapping_pair;
using tricross::SearchBox;

namespace {

using PairSet = std::set<std::pair<int, int>>;

PairSet brute_force(const std::vector<SearchBox>& boxes) {
    PairSet s;
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            bool meet = true;
            for (int a = 0; a < 3; ++a)
                meet = meet && boxes[i].lo[a] <= boxes[j].hi[a] && boxes[j].lo[a] <= boxes[i].hi[a];
            if (meet) s.emplace(int(i), int(j));
        }
    return s;
}

/// The pairs the search reports; every pair must come exactly once.
PairSet searched(const std::vector<SearchBox>& boxes, std::size_t leaf) {
    PairSet s;
    for_each_overlapping_pair(
        boxes,
        [&](std::int32_t i, std::int32_t j) {
            EXPECT_NE(i, j);
            EXPECT_TRUE(s.emplace(std::min(i, j), std::max(i, j)).second) << "pair " << i << ", " << j << " twice";
        },
        leaf);
    return s;
}

/// Boxes on a coarse integer lattice: many touch exactly on a face, an edge
/// or a corner, and many share a coordinate with a cell boundary.
std::vector<SearchBox> lattice_boxes(unsigned seed, int n, int span, int max_size) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> at(0, span), size(0, max_size);
    std::vector<SearchBox> boxes(static_cast<std::size_t>(n));
    for (SearchBox& b : boxes)
        for (int a = 0; a < 3; ++a) {
            b.lo[a] = at(rng);
            b.hi[a] = b.lo[a] + size(rng);
        }
    return boxes;
}

}  // namespace

TEST(PairSearch, FindsEveryOverlappingPairOnce) {
    struct Case {
        const char* what;
        std::vector<SearchBox> boxes;
    };
    std::vector<Case> cases = {
        {"lattice, small boxes", lattice_boxes(1, 600, 40, 3)},
        {"lattice, flat and point boxes", lattice_boxes(2, 600, 20, 1)},
        {"lattice, a few large boxes among small ones", lattice_boxes(3, 500, 60, 2)},
        {"one spot: every box reaches every other", lattice_boxes(4, 150, 0, 0)},
    };
    // long thin boxes crossing the whole space keep cells from emptying
    std::vector<SearchBox> slabs = lattice_boxes(5, 400, 50, 2);
    for (int k = 0; k < 30; ++k) slabs.push_back({{0, double(k), 0}, {50, double(k), 50}});
    cases.push_back({"slabs across small boxes", slabs});
    // a huge range with tiny boxes: the halving stops on thin cells
    std::vector<SearchBox> thin;
    for (int k = 0; k < 300; ++k) {
        const double x = 1.0 + k * 1e-16;
        thin.push_back({{x, 0, 0}, {x, 1e300, 1}});
    }
    cases.push_back({"boxes a few doubles apart", thin});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PairSet expected = brute_force(c.boxes);
        for (const std::size_t leaf : {std::size_t(1), std::size_t(4), std::size_t(48)}) {
            SCOPED_TRACE(leaf);
            EXPECT_EQ(expected, searched(c.boxes, leaf));
        }
    }
}

TEST(PairSearch, FewerThanTwoBoxesGiveNoPair) {
    EXPECT_TRUE(searched({}, 4).empty());
    EXPECT_TRUE(searched({{{0, 0, 0}, {1, 1, 1}}}, 4).empty());
}
