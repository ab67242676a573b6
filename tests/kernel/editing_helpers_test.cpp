// Scratch-bit guard and triangle flood fill.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/editing_helpers.h"
#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/triangulation.h"
#include "mesh_builders.h"

namespace trimend {
namespace {

// Tests the guard that marks elements with a scratch bit and takes the marks back, and the flood
// fill that walks triangles across their edges. Strips give each triangle a position along x, so a
// visiting order can be checked as a list of integers. The floods run with a plain bit, with a
// guard, or with no bit at all, where the caller's own labels stop the walk from returning. A
// plain bit stays set after a flood, so tests that flood the same mesh again with it unmark the
// triangles in between.
class EditingHelpersTest : public ::testing::Test {
protected:
    void SetUp() override { initKernel(0.0001); }
    Triangulation tin;
};

/// Position of each triangle along a strip built by buildStrip (0 at x = 0).
std::map<const Triangle*, int> stripPositions(const Triangulation& tin) {
    std::vector<std::pair<double, const Triangle*>> byX;
    for (const Triangle* t : elementsOf<Triangle>(tin.T)) byX.emplace_back(t->centroid().x, t);
    std::sort(byX.begin(), byX.end());
    std::map<const Triangle*, int> pos;
    for (std::size_t i = 0; i < byX.size(); ++i) pos[byX[i].second] = int(i);
    return pos;
}

// Searches the map by value and returns null when k is not a position. The keys are const, so the
// cast gives back a triangle that can be marked.
Triangle* atPosition(const std::map<const Triangle*, int>& pos, int k) {
    for (const auto& [t, p] : pos)
        if (p == k) return const_cast<Triangle*>(t);
    return nullptr;
}

TEST_F(EditingHelpersTest, ScratchBitsClearsOnlyWhatItSet) {
    test::buildTetrahedron(tin);
    std::vector<Triangle*> t;
    for (Triangle* s : elementsOf<Triangle>(tin.T)) t.push_back(s);
    ASSERT_EQ(t.size(), 4u);
    t[0]->mark(TriangleBit::kCollected);  // the caller's, before the guard
    {
        ScratchBits<Triangle> seen(TriangleBit::kCollected);
        // The bit is already set, so mark() reports false and the guard does not record t[0]; that
        // is why the caller's mark survives the end of the scope.
        EXPECT_FALSE(seen.mark(t[0]));
        EXPECT_TRUE(seen.mark(t[2]));
        EXPECT_TRUE(seen.mark(t[1]));
        EXPECT_FALSE(seen.mark(t[2]));
        // The list keeps the order of marking, t[2] before t[1], and the second attempt on t[2]
        // adds nothing.
        EXPECT_EQ(seen.elements(), (std::vector<Triangle*>{t[2], t[1]}));
        // Compares two booleans that must differ: t[3] must be unmarked, and the other three
        // marked.
        for (Triangle* s : t) EXPECT_NE(s->isMarked(TriangleBit::kCollected), s == t[3]);
    }
    EXPECT_TRUE(t[0]->isMarked(TriangleBit::kCollected));
    for (int i = 1; i < 4; ++i) EXPECT_EQ(t[i]->mask, 0) << i;

    ScratchBits<Triangle> again(TriangleBit::kFlipped);
    again.mark(t[3]);
    // Takes the marks back before the guard's scope ends and empties its list too.
    again.clear();
    EXPECT_EQ(t[3]->mask, 0);
    EXPECT_TRUE(again.elements().empty());
}

// On a strip every order walks the path; from the middle, depth first finishes
// one side before the other, breadth first alternates.
TEST_F(EditingHelpersTest, FloodOrdersOnAStrip) {
    test::buildStrip(tin, 9);
    const auto pos = stripPositions(tin);
    Triangle* middle = atPosition(pos, 4);
    Triangle* end = atPosition(pos, 0);
    ASSERT_TRUE(middle && end);

    struct Case {
        const char* what;
        FloodOrder order;
        bool guard;
    } const cases[] = {
        {"depth first, bit", FloodOrder::DepthFirst, false},
        {"depth first, guard", FloodOrder::DepthFirst, true},
        {"breadth first, bit", FloodOrder::BreadthFirst, false},
        {"breadth first, guard", FloodOrder::BreadthFirst, true},
        {"depth first on pop, bit", FloodOrder::DepthFirstOnPop, false},
        {"depth first on pop, guard", FloodOrder::DepthFirstOnPop, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both starts use the same mesh, so each run must leave the bit clear for the next one.
        for (Triangle* start : {end, middle}) {
            std::vector<int> seen;
            std::vector<Triangle*> stack;
            auto visit = [&](Triangle* s) { seen.push_back(pos.at(s)); };
            if (c.guard) {
                ScratchBits<Triangle> bits(TriangleBit::kCollected);
                floodTriangles(start, bits, anyTriangle, visit, c.order, stack);
                EXPECT_EQ(int(bits.elements().size()), 9);
            } else {
                floodTriangles(start, TriangleBit::kCollected, anyTriangle, visit, c.order, stack);
            }
            for (const Triangle* t : elementsOf<Triangle>(tin.T)) {
                // The guard went out of scope above and took its marks with it, while the plain
                // bit is still set on all nine triangles.
                EXPECT_EQ(t->isMarked(TriangleBit::kCollected), !c.guard);
                const_cast<Triangle*>(t)->unmark(TriangleBit::kCollected);
            }
            // From the end there is only one unvisited neighbour at each step, so the three orders
            // cannot differ.
            if (start == end) {
                EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
                continue;
            }
            ASSERT_EQ(seen.size(), 9u);
            EXPECT_EQ(seen[0], 4);
            std::vector<int> sorted = seen;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
            if (c.order == FloodOrder::BreadthFirst) {
                // Distances from the middle must run 1, 1, 2, 2, 3, 3, 4, 4; for i = 3 this gives
                // (3 + 1) / 2 = 2. The absolute value lets either side come first.
                for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(std::abs(seen[i] - 4), int(i + 1) / 2) << i;
            } else {
                // one side to its end, then the other
                const bool up = seen[1] == 5;
                // Going up first, indices 1 to 4 hold 5, 6, 7, 8 and indices 5 to 8 hold 3, 2, 1,
                // 0. Going down first gives 3, 2, 1, 0 and then 5, 6, 7, 8.
                for (int i = 1; i < 5; ++i) EXPECT_EQ(seen[size_t(i)], up ? 4 + i : 4 - i);
                for (int i = 5; i < 9; ++i) EXPECT_EQ(seen[size_t(i)], up ? 8 - i : i);
            }
        }
    }
}

// Depth first on pop differs from depth first where a triangle is reachable
// twice: a fan around a vertex, entered from both sides.
TEST_F(EditingHelpersTest, FloodOnPopTakesLateArrivals) {
    test::buildIcosphere(tin, 0);
    Triangle* start = static_cast<Triangle*>(tin.T.head->data);
    std::vector<Triangle*> pushOrder, popOrder;
    floodTriangles(start, TriangleBit::kVisited, anyTriangle, [&](Triangle* s) { pushOrder.push_back(s); });
    // With the bit still set, the second flood would take its neighbours for visited ones.
    for (Triangle* t : pushOrder) t->unmark(TriangleBit::kVisited);
    floodTriangles(
        start, TriangleBit::kVisited, anyTriangle, [&](Triangle* s) { popOrder.push_back(s); },
        FloodOrder::DepthFirstOnPop);
    for (Triangle* t : popOrder) t->unmark(TriangleBit::kVisited);
    ASSERT_EQ(pushOrder.size(), 20u);
    ASSERT_EQ(popOrder.size(), 20u);
    EXPECT_NE(pushOrder, popOrder);
    // the order listShells gives its shell
    List shells = tin.listShells();
    ASSERT_EQ(shells.numels, 1);
    const List* shell = static_cast<const List*>(shells.head->data);
    std::vector<Triangle*> listed;
    // The pointers are copied out because the shell list is released before the comparison.
    for (Triangle* s : elementsOf<Triangle>(*shell)) listed.push_back(s);
    Triangulation::releaseShellList(shells);
    EXPECT_EQ(listed, popOrder);
}

// enter() bounds the walk and sees the edge it would cross; with bit -1 it
// is the only memory of the walk.
TEST_F(EditingHelpersTest, FloodStopsWhereEnterRefuses) {
    test::buildStrip(tin, 9);
    const auto pos = stripPositions(tin);
    // Position 6 acts as a wall: a strip offers no way around it, so 7 and 8 stay unreached
    // although nothing refuses them directly.
    atPosition(pos, 6)->mark(TriangleBit::kSelected);

    std::vector<int> seen;
    floodTriangles(
        atPosition(pos, 0), TriangleBit::kVisited,
        [&](Triangle* n, Edge* across) {
            EXPECT_TRUE(across->t1 == n || across->t2 == n);
            // The triangle the walk comes from lies on the other side of the edge, so a boundary
            // edge can never be handed to enter().
            EXPECT_NE(across->oppositeTriangle(n), nullptr);
            return !n->isMarked(TriangleBit::kSelected);
        },
        [&](Triangle* s) { seen.push_back(pos.at(s)); });
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_FALSE(atPosition(pos, 7)->isMarked(TriangleBit::kVisited));

    // labels as joining does: the label is the memory
    for (Triangle* t : elementsOf<Triangle>(tin.T)) t->info = nullptr;
    int label = 7;
    Triangle* from = atPosition(pos, 8);
    // The start needs its label first: the lambda copies the label from it, and a null one would
    // leave entered triangles looking new.
    setInfo(from, &label);
    int entered = 0;
    floodTriangles(
        from, -1,
        [&](Triangle* n, Edge*) {
            if (n->info) return false;
            setInfo(n, infoAs<int>(from));
            ++entered;
            return true;
        },
        noVisit, FloodOrder::BreadthFirst);
    // Nine triangles less the start, which already carries its label and is refused when a
    // neighbour looks back at it.
    EXPECT_EQ(entered, 8);
    for (const Triangle* t : elementsOf<Triangle>(tin.T)) EXPECT_EQ(infoAs<int>(t), &label);
}

}  // namespace
}  // namespace trimend
