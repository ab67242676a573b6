/*
 * Opens known holes in small built meshes, runs the hole filler on them, and compares loop,
 * triangle and selection counts with values that follow from the rim. Bit 0 of a triangle's mask
 * is the selection, and it serves three ends: punching holes, restricting which ones fillHoles
 * takes, and recognising the new patch afterwards. Ear ranking is checked on its own with
 * hand-placed fans, and again by cutting a whole loop with a slow reference that ranks every
 * corner afresh. Two meshes loaded from disk then go through filling, refining and fairing
 * together.
 */
#include "repair/holes.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"
#include "connectivity_check.h"
#include "mesh_builders.h"
#include "test_support.h"

namespace trimend {
namespace {

using test::buildFromFaces;
using test::expectConsistent;

/// Removes every triangle whose centroid lies within r of c.
void punchHole(Triangulation& tin, const Point& c, double r) {
    // Both branches write bit 0, so a selection left by earlier steps cannot widen the hole. This
    // matters when two holes are punched in a row.
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->centroid().distance(c) < r) t->mark(0);
        else t->unmark(0);
    tin.removeSelectedTriangles();
}

int boundaryLoops(Triangulation& tin) {
    // The loop count is a stored field, so it is refreshed after each edit before being read.
    tin.updateCounts();
    return tin.n_boundaries;
}

int selectedCount(const Triangulation& tin) {
    int n = 0;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) n += t->isMarked(0);
    return n;
}

Edge* anyBoundaryEdge(const Triangulation& tin) {
    // Takes the first boundary edge in list order. With several holes open, the caller cannot
    // choose which rim it gets; a closed mesh gives nullptr.
    for (Edge* e : elementsOf<Edge>(tin.E))
        if (e->isOnBoundary()) return e;
    return nullptr;
}

/// Closed, no scratch bits left, masks only the selection.
void expectClean(const Triangulation& tin) {
    expectConsistent(tin, false);
    for (Vertex* v : elementsOf<Vertex>(tin.V)) {
        EXPECT_EQ(0, v->mask) << "vertex scratch bit left";
        EXPECT_EQ(nullptr, v->info) << "vertex info left";
        EXPECT_TRUE(std::isfinite(v->x) && std::isfinite(v->y) && std::isfinite(v->z));
    }
    for (Edge* e : elementsOf<Edge>(tin.E)) EXPECT_EQ(0, e->mask) << "edge scratch bit left";
    // The mask without bit 0 must be zero: a selected triangle (mask 1) passes, one with a
    // leftover bit 1 (mask 2 or 3) fails.
    for (Triangle* t : elementsOf<Triangle>(tin.T)) EXPECT_EQ(0, t->mask & ~1) << "triangle bit left";
}

class HolesTest : public test::QuietKernelTest {
protected:
    Triangulation tin;
};

TEST_F(HolesTest, TriangleHoleGetsOneSelectedTriangle) {
    test::buildTetrahedron(tin);
    tin.unlinkTriangle(static_cast<Triangle*>(tin.T.head->data));
    tin.purgeUnlinkedTriangles();
    ASSERT_EQ(1, boundaryLoops(tin));

    // The limit is inclusive: a loop of exactly 3 edges is filled when 3 is passed.
    EXPECT_EQ(1, fillHoles(tin, 3, true, true));
    EXPECT_EQ(4, tin.T.numels);
    EXPECT_EQ(4, tin.V.numels);  // the ear is already as fine as its rim: no refinement
    EXPECT_EQ(0, boundaryLoops(tin));
    EXPECT_EQ(1, selectedCount(tin));
    // New triangles enter at the head of the list. Other tests here rely on that to find the
    // patch.
    EXPECT_TRUE(static_cast<Triangle*>(tin.T.head->data)->isMarked(0));
    expectClean(tin);
}

TEST_F(HolesTest, LoopsLongerThanMaxEdgesStayOpen) {
    test::buildIcosphere(tin, 3);
    // The radii differ so that the loops differ in length, and the holes sit at opposite ends of x
    // so that the sign of x tells their rims apart.
    punchHole(tin, Point(1, 0, 0), 0.3);
    punchHole(tin, Point(-1, 0, 0), 0.6);
    ASSERT_EQ(2, boundaryLoops(tin));
    // the small hole is the shorter loop; find its length
    Edge* small = nullptr;
    for (Edge* e : elementsOf<Edge>(tin.E))
        if (e->isOnBoundary() && e->v1->x > 0) small = e;
    ASSERT_NE(nullptr, small);
    int smallEdges = 0;
    // The zero test lets the walk leave its starting corner; it ends on coming back there. A
    // closed loop has as many corners as edges, so counting corners gives the length to pass as
    // the limit.
    for (Vertex* w = small->v1; smallEdges == 0 || w != small->v1; w = w->nextOnBoundary()) ++smallEdges;

    EXPECT_EQ(1, fillHoles(tin, smallEdges, false, false));
    EXPECT_EQ(1, boundaryLoops(tin));
    // Without refinement a loop of n edges takes n - 2 triangles, and the count would be higher if
    // the longer loop had been filled too.
    EXPECT_EQ(smallEdges - 2, selectedCount(tin));
    // A limit of 0 fills nothing, although the longer loop is still open; it does not stand for
    // "no limit".
    EXPECT_EQ(0, fillHoles(tin, 0, false, false));
    EXPECT_EQ(1, boundaryLoops(tin));
    expectClean(tin);
}

TEST_F(HolesTest, WithSelectionOnlyHolesInsideItAreFilled) {
    test::buildIcosphere(tin, 3);
    punchHole(tin, Point(0, 0, 1), 0.3);
    punchHole(tin, Point(0, 0, -1), 0.3);
    ASSERT_EQ(2, boundaryLoops(tin));
    // select every triangle touching the upper rim
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        for (Vertex* v : {t->v1(), t->v2(), t->v3()})
            if (v->isOnBoundary() && v->z > 0) t->mark(0);

    // No loop can have more edges than the whole mesh, so this limit lets every hole through and
    // only the selection decides.
    EXPECT_EQ(1, fillHoles(tin, tin.E.numels, true, true));
    EXPECT_EQ(1, boundaryLoops(tin));
    EXPECT_NE(nullptr, anyBoundaryEdge(tin));
    EXPECT_LT(anyBoundaryEdge(tin)->v1->z, 0);
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->isMarked(0)) {
            EXPECT_GT(t->centroid().z, 0.5) << "selection must be the new patch";
        }
    expectClean(tin);
}

TEST_F(HolesTest, TriangulateHoleRefusals) {
    test::buildSingleTriangle(tin);
    // The border of a lone triangle is itself a three-edge loop, but covering it would only lay a
    // second triangle on the same three corners.
    EXPECT_EQ(0, TriangulateHole(tin, static_cast<Edge*>(tin.E.head->data)));
    EXPECT_EQ(1, tin.T.numels);

    Triangulation closed;
    test::buildTetrahedron(closed);
    EXPECT_EQ(0, TriangulateHole(closed, static_cast<Edge*>(closed.E.head->data)));
    EXPECT_EQ(4, closed.T.numels);
}

TEST_F(HolesTest, TriangulateHoleCoversLoopWithNMinusTwoTriangles) {
    test::buildIcosphere(tin, 2);
    punchHole(tin, Point(0, 1, 0), 0.5);
    Edge* e = anyBoundaryEdge(tin);
    ASSERT_NE(nullptr, e);
    int loop = 0;
    for (Vertex* w = e->v1; loop == 0 || w != e->v1; w = w->nextOnBoundary()) ++loop;
    int before = tin.T.numels;

    EXPECT_EQ(loop - 2, TriangulateHole(tin, e));
    EXPECT_EQ(before + loop - 2, tin.T.numels);
    EXPECT_EQ(0, boundaryLoops(tin));
    // a convex rim: no ear may fold back onto the mesh
    for (Triangle* t : elementsOf<Triangle>(tin.T)) EXPECT_FALSE(t->overlaps());
    expectClean(tin);
}

// The hole on the far side of a polygon split as a fan: its first corner is
// next to almost every ear. The ears must come out exactly as when every
// corner is ranked again from its own fan walk after each ear.
TEST_F(HolesTest, TriangulateHoleBesideHighValenceCornerRanksLikeFreshWalks) {
    const int n = 120;
    std::vector<Point> pts;
    // Heights repeat as 0, 0.01, 0.02, so the rim is not flat.
    for (int i = 0; i < n; ++i) pts.emplace_back(std::cos(2 * kPi * i / n), std::sin(2 * kPi * i / n), 0.01 * (i % 3));
    std::vector<test::Face> faces;
    // All 118 triangles share corner 0, which therefore has an edge to each of the other 119
    // corners.
    for (int i = 1; i + 1 < n; ++i) faces.push_back({0, i, i + 1});
    buildFromFaces(tin, pts, faces);

    // Reference: the loop in work-list order, each ear picked by fresh ranks.
    std::vector<Vertex*> loop;
    Edge* e = anyBoundaryEdge(tin);
    ASSERT_NE(nullptr, e);
    // Inserting at the front reverses the boundary walk. The order matters because equal ranks are
    // settled by position in this list.
    for (Vertex* w = e->v1; loop.empty() || w != e->v1; w = w->nextOnBoundary()) loop.insert(loop.begin(), w);
    std::vector<std::vector<Point>> expected;
    {
        Triangulation ref;
        buildFromFaces(ref, pts, faces);
        std::vector<Vertex*> rl;
        // The reference mesh has its own vertices, so the corners are looked up by position and
        // kept in the same order.
        for (Vertex* v : loop) rl.push_back(test::findVertex(ref, *v));
        std::vector<int> pos(rl.size());
        for (size_t i = 0; i < pos.size(); ++i) pos[i] = int(i);
        // Each ear removes one corner, so going from 120 corners down to 2 gives 118 ears, the n -
        // 2 expected below.
        while (rl.size() > 2) {
            size_t best = 0;
            double bp = holePriority(rl[0]);
            for (size_t i = 1; i < rl.size(); ++i) {
                double p = holePriority(rl[i]);
                // The strict comparison keeps the earliest corner on a tie.
                if (p < bp) bp = p, best = i;
            }
            ASSERT_LT(bp, kDoubleMax);
            Vertex* c = rl[best];
            // As the list runs against the boundary walk, the next entry is the previous corner on
            // the boundary. Both indices wrap, and adding the size before subtracting 1 keeps the
            // unsigned value from going below zero: with best = 0 and 120 corners, b is entry 119.
            Vertex* a = rl[(best + 1) % rl.size()];
            Vertex* b = rl[(best + rl.size() - 1) % rl.size()];
            Triangle* t = ref.bridgeEdges(c->getEdge(a), c->getEdge(b));
            ASSERT_NE(nullptr, t);
            expected.push_back({*t->v1(), *t->v2(), *t->v3()});
            // The ear's third side now joins a and b, so once c is gone they are neighbours and
            // the next lookup finds an edge between them.
            rl.erase(rl.begin() + long(best));
        }
    }

    EXPECT_EQ(n - 2, TriangulateHole(tin, e));
    std::vector<std::vector<Point>> made;
    Node* node = tin.T.head;
    // Walking from the head meets the newest ear first; inserting each at the front restores the
    // order in which they were cut, to match the reference.
    for (int k = 0; k < n - 2 && node; ++k, node = node->next) {
        Triangle* t = static_cast<Triangle*>(node->data);
        made.insert(made.begin(), std::vector<Point>{*t->v1(), *t->v2(), *t->v3()});
    }
    ASSERT_EQ(expected.size(), made.size());
    for (size_t k = 0; k < made.size(); ++k)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(0, made[k][j].distance(expected[k][j])) << "ear " << k;
    EXPECT_EQ(0, boundaryLoops(tin));
    expectClean(tin);
}

// A boundary vertex v at the origin between a (entering edge) and b (leaving
// edge); the fan's inner vertices m1, m2 decide whether the ear (a, v, b) folds.
struct PriorityCase {
    const char* what;
    Point a, b, m1, m2;
    // Compared to within a few units in the last place, so the extreme ranks must match as closely
    // as the angles do.
    double expected;
};

TEST_F(HolesTest, HolePriorityCases) {
    const Point lower(-1, -1, 0), left(-1, 0.5, 0), onEar(0.3, 0.3, 0), onEar2(0.2, 0.4, 0);
    // Lower ranks are cut first. Degenerate ears come lowest, at -2, -1 and 0; the sides of 1e-200
    // count as zero because their squares, 1e-400, are below the smallest double. A fold on one
    // side gives kDoubleMax / 4 and on both kDoubleMax / 2, so such ears come after all the others
    // but still below the kDoubleMax of a vertex with no hole.
    const PriorityCase cases[] = {
        {"right angle, flat neighbours", {1, 0, 0}, {0, 1, 0}, lower, left, kPi / 2},
        {"coincident neighbours", {1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {-1, 0, 0}, -2},
        {"zero-length side (underflow)", {1e-200, 0, 0}, {0, 1e-200, 0}, lower, left, -1},
        {"flat ear", {1, 0, 0}, {-1, 0, 0}, {0.5, -1, 0}, {-0.5, -1, 0}, 3 * kPi},
        {"needle ear", {1, 0, 0}, {2, 0, 1e-12}, {1, -1, 0}, {2, -1, 0}, 0},
        {"folds onto the entering side", {1, 0, 0}, {0, 1, 0}, onEar, left, kDoubleMax / 4},
        {"folds onto the leaving side", {1, 0, 0}, {0, 1, 0}, lower, onEar, kDoubleMax / 4},
        {"folds onto both sides", {1, 0, 0}, {0, 1, 0}, onEar, onEar2, kDoubleMax / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Triangulation m;
        // faces run v→a and b→v, so the hole side runs a→v→b
        buildFromFaces(m, {{0, 0, 0}, c.a, c.b, c.m1, c.m2}, {{0, 1, 3}, {0, 3, 4}, {2, 0, 4}});
        ASSERT_EQ(3, m.T.numels);
        Vertex* v = static_cast<Vertex*>(m.V.head->data);
        ASSERT_EQ(Point(0, 0, 0), Point(*v));
        // Confirms the direction of the walk: swapping a and b would exchange the entering and
        // leaving cases.
        ASSERT_EQ(c.a, Point(*v->prevOnBoundary()));
        EXPECT_DOUBLE_EQ(c.expected, holePriority(v));
    }

    Triangulation closed;
    test::buildTetrahedron(closed);
    EXPECT_EQ(kDoubleMax, holePriority(static_cast<Vertex*>(closed.V.head->data)));
}

TEST_F(HolesTest, RefinementMatchesRimEdgeLength) {
    test::buildIcosphere(tin, 3);
    double rimLength = 0;
    punchHole(tin, Point(0, 0, 1), 0.7);
    int rimEdges = 0;
    for (Edge* e : elementsOf<Edge>(tin.E))
        if (e->isOnBoundary()) {
            rimLength += e->length();
            ++rimEdges;
        }
    rimLength /= rimEdges;
    int verticesBefore = tin.V.numels;

    EXPECT_EQ(1, fillHoles(tin, tin.E.numels, true, false));
    EXPECT_GT(tin.V.numels, verticesBefore + 5) << "a wide hole must get inner vertices";
    double sum = 0;
    int n = 0;
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->isMarked(0))
            for (Edge* e : {t->e1, t->e2, t->e3}) {
                sum += e->length();
                ++n;
            }
    EXPECT_LT(sum / n, 1.6 * rimLength);
    EXPECT_EQ(0, boundaryLoops(tin));
    expectClean(tin);
}

TEST_F(HolesTest, RefinementLeavesFinePatchAlone) {
    test::buildTetrahedron(tin);
    tin.unlinkTriangle(static_cast<Triangle*>(tin.T.head->data));
    tin.purgeUnlinkedTriangles();
    ASSERT_EQ(1, TriangulateHole(tin, anyBoundaryEdge(tin)));
    // The head triangle is the single ear just made; the triangle count below shows that it was
    // not split.
    EXPECT_EQ(0, refineHolePatch(tin, static_cast<Triangle*>(tin.T.head->data)));
    EXPECT_EQ(4, tin.T.numels);
    expectClean(tin);
}

TEST_F(HolesTest, JoinBoundaryLoopsBridgesTwoHoles) {
    test::buildTwoSpheres(tin, 2);
    punchHole(tin, Point(1, 0, 0), 0.5);
    punchHole(tin, Point(3, 0, 0), 0.5);
    ASSERT_EQ(2, boundaryLoops(tin));
    Vertex* a = nullptr;
    Vertex* b = nullptr;
    // Picks the topmost rim corner of each sphere, with the plane x = 2 between them, so the
    // bridge starts from corners that face each other.
    for (Vertex* v : elementsOf<Vertex>(tin.V)) {
        if (!v->isOnBoundary()) continue;
        if (v->x < 2 && (!a || v->y > a->y)) a = v;
        if (v->x > 2 && (!b || v->y > b->y)) b = v;
    }
    ASSERT_TRUE(a && b);

    Edge* bridge = joinBoundaryLoops(tin, a, b, true);
    ASSERT_NE(nullptr, bridge);
    tin.updateCounts();
    // Passing true closes the whole gap between the rims and not just the first bridge, so both
    // loops vanish and the two shells become one.
    EXPECT_EQ(0, tin.n_boundaries);
    EXPECT_EQ(1, tin.n_shells);
    EXPECT_GT(selectedCount(tin), 0);
    expectClean(tin);
}

TEST_F(HolesTest, JoinBoundaryLoopsRefusesOneLoop) {
    test::buildIcosphere(tin, 2);
    punchHole(tin, Point(0, 0, 1), 0.5);
    Edge* e = anyBoundaryEdge(tin);
    int triangles = tin.T.numels, edges = tin.E.numels;
    // The two ends of one boundary edge lie on the same loop. This call and the null one must be
    // refused before anything is added, as the unchanged counts show.
    EXPECT_EQ(nullptr, joinBoundaryLoops(tin, e->v1, e->v2, false));
    EXPECT_EQ(nullptr, joinBoundaryLoops(tin, e->v1, nullptr, false));
    EXPECT_EQ(triangles, tin.T.numels);
    EXPECT_EQ(edges, tin.E.numels);
    expectClean(tin);
}

// Every shell of a real mesh with holes comes out closed and oriented.
class RealMeshHoles : public HolesTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RealMeshHoles, FillRefineFairClosesEveryShell) {
    std::string path = std::string(TRIMEND_TEST_DATA) + "/" + GetParam();
    ASSERT_EQ(0, load(tin, path.c_str()));
    ASSERT_GT(tin.n_boundaries, 0);
    Point lo, hi;
    tin.boundingBox(lo, hi);
    // Each hole is closed within its own shell, so filling must neither merge nor split shells.
    const int shells = tin.n_shells;

    EXPECT_EQ(tin.n_boundaries, fillHoles(tin, tin.E.numels, true, true));
    tin.updateCounts();
    EXPECT_EQ(0, tin.n_boundaries);
    EXPECT_EQ(shells, tin.n_shells);
    expectClean(tin);
    // fairing keeps new vertices near the rims: within the box grown by a tenth
    Point d = (hi - lo) * 0.1;
    for (Vertex* v : elementsOf<Vertex>(tin.V)) {
        EXPECT_TRUE(v->x >= lo.x - d.x && v->x <= hi.x + d.x);
        EXPECT_TRUE(v->y >= lo.y - d.y && v->y <= hi.y + d.y);
        EXPECT_TRUE(v->z >= lo.z - d.z && v->z <= hi.z + d.z);
    }
}

// A mesh added here needs at least one open loop, or the test stops before filling.
INSTANTIATE_TEST_SUITE_P(Meshes, RealMeshHoles, ::testing::Values("mech-holes-shark.off", "blobby_3cc.off"));

}  // namespace
}  // namespace trimend
