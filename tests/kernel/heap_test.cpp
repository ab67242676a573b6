// Heap order, tie rule and the positions of an edgeHeap.

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/heap.h"
#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {
namespace {

/// Loose edges of given lengths along x, with cost records for edgeHeap.
struct EdgeSet {
    // The edge heap reads the cost through the edge's info pointer, so changing a record changes
    // how its item compares, but does not move it in the heap.
    struct Record {
        int index;
        double cost;
    };
    std::vector<Vertex> ends;
    std::vector<Edge> edges;
    std::vector<Record> records;
    std::vector<Edge*> ptrs;

    explicit EdgeSet(const std::vector<double>& values) {
        ends.reserve(values.size() + 1);
        ends.emplace_back(0, 0, 0);
        for (double v : values) ends.emplace_back(v, 0, 0);
        edges.resize(values.size());
        records.resize(values.size());
        // Edge i runs from the shared origin to x = values[i], so its length equals the value. The
        // pointers are taken once all vectors have their final size; resizing them later, or
        // copying the set, would leave pointers into the wrong storage.
        for (std::size_t i = 0; i < values.size(); ++i) {
            edges[i].v1 = &ends[0];
            edges[i].v2 = &ends[i + 1];
            records[i] = {int(i), values[i]};
            edges[i].info = &records[i];
            ptrs.push_back(&edges[i]);
        }
    }
};

void expectPositionsAgree(const edgeHeap& h, int n) {
    std::vector<bool> inHeap(n, false);
    for (int k = 1; k <= h.size(); ++k) {
        // The heap stores item numbers in its pointer-sized slots, so the slot is turned back into
        // an integer and not followed. Slots count from 1, which leaves position 0 to mean "not in
        // the heap".
        int item = int(reinterpret_cast<std::intptr_t>(h.itemAt(k)));
        EXPECT_EQ(h.position(item), k);
        inHeap[item] = true;
    }
    for (int i = 0; i < n; ++i)
        if (!inHeap[i]) {
            EXPECT_EQ(h.position(i), 0) << "item " << i;
        }
}

TEST(EdgeSQLHeap, LongestEdgeComesOutFirst) {
    EdgeSet s({1, 3, 2});
    edgeSQLheap h(3);
    for (Edge* e : s.ptrs) EXPECT_GT(h.insert(e), 0);
    std::vector<double> out;
    while (!h.isEmpty()) out.push_back(static_cast<Edge*>(h.removeHead())->length());
    EXPECT_EQ(out, (std::vector<double>{3, 2, 1}));
    EXPECT_EQ(h.removeHead(), nullptr);
}

TEST(EdgeSQLHeap, FullHeapRefusesAndGrowKeepsItems) {
    EdgeSet s({1, 3, 2});
    edgeSQLheap h(2);
    EXPECT_GT(h.insert(s.ptrs[0]), 0);
    EXPECT_GT(h.insert(s.ptrs[1]), 0);
    // The refused insert must leave the size and the top, the edge of length 3, as they were.
    EXPECT_EQ(h.insert(s.ptrs[2]), -1);
    EXPECT_EQ(h.size(), 2);
    EXPECT_EQ(h.itemAt(1), s.ptrs[1]);
    EXPECT_FALSE(h.grow(1));
    ASSERT_TRUE(h.grow(4));
    EXPECT_EQ(h.capacity(), 4);
    EXPECT_GT(h.insert(s.ptrs[2]), 0);
    EXPECT_EQ(h.removeHead(), s.ptrs[1]);
    EXPECT_EQ(h.removeHead(), s.ptrs[2]);
    EXPECT_EQ(h.removeHead(), s.ptrs[0]);
}

TEST(EdgeSQLHeap, EqualItemInsertedLaterEndsAbove) {
    EdgeSet s({2, 2});
    edgeSQLheap h(2);
    EXPECT_EQ(h.insert(s.ptrs[0]), 1);
    // The newcomer climbs past its equal, so both inserts report slot 1 and the older edge sinks
    // to slot 2.
    EXPECT_EQ(h.insert(s.ptrs[1]), 1);
    EXPECT_EQ(h.itemAt(1), s.ptrs[1]);
    EXPECT_EQ(h.itemAt(2), s.ptrs[0]);
}

TEST(EdgeHeap, PositionsFollowMixedInsertsAndRemovals) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> costOf(0, 20);  // many ties
    std::vector<double> costs(40);
    for (double& c : costs) c = costOf(rng);
    EdgeSet s(costs);
    edgeHeap h(int(costs.size()), s.ptrs.data());

    std::vector<double> removed;
    int next = 0;
    while (next < int(costs.size()) || !h.isEmpty()) {
        // While items remain, about two steps in three insert, and an empty heap forces an insert.
        // Once all 40 are in, only removals follow, so the loop ends.
        if (next < int(costs.size()) && (h.isEmpty() || rng() % 3 != 0)) {
            EXPECT_GT(h.insertItem(next++), 0);
        } else {
            int item = h.removeHeadItem();
            // nothing left in the heap is cheaper than what came out
            for (int k = 1; k <= h.size(); ++k)
                EXPECT_LE(costs[item], costs[reinterpret_cast<std::intptr_t>(h.itemAt(k))]);
            removed.push_back(costs[item]);
        }
        expectPositionsAgree(h, int(costs.size()));
    }
    EXPECT_EQ(removed.size(), costs.size());
}

TEST(EdgeHeap, CostChangesRepairWithUpAndDownHeap) {
    EdgeSet s({5, 1, 4, 2, 3});
    edgeHeap h(5, s.ptrs.data());
    for (int i = 0; i < 5; ++i) h.insertItem(i);
    EXPECT_EQ(h.position(1), 1);

    s.records[0].cost = 0;  // now the cheapest
    // The cost fell from 5 to 0, so the item can only need to rise. Its slot is looked up first,
    // as earlier inserts may have moved it.
    h.upheap(h.position(0));
    expectPositionsAgree(h, 5);
    EXPECT_EQ(h.position(0), 1);

    s.records[0].cost = 10;  // now the dearest
    // The item sits at the top with the highest cost, so it has to sink.
    h.downheap(h.position(0));
    expectPositionsAgree(h, 5);

    std::vector<int> order;
    while (!h.isEmpty()) order.push_back(h.removeHeadItem());
    // The costs are now 10, 1, 4, 2, 3 for items 0 to 4, so the cheapest-first order is 1, 3, 4,
    // 2, 0.
    EXPECT_EQ(order, (std::vector<int>{1, 3, 4, 2, 0}));
    // Removal must also reset each item's recorded position to 0.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(h.position(i), 0);
}

}  // namespace
}  // namespace trimend
