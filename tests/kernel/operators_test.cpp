// Editing operators: counts, head-of-list order, refusals, and the connectivity
// check after every change.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/triangulation.h"
#include "connectivity_check.h"
#include "mesh_builders.h"

namespace trimend {
namespace {

using test::expectConsistent;
using test::findEdge;
using test::findVertex;
using test::meshSnapshot;

// Used both for absolute sizes and for differences, such as the elements an operator adds or
// removes.
struct Counts {
    int v, e, t;
    bool operator==(const Counts& o) const { return v == o.v && e == o.e && t == o.t; }
};
// Lets gtest print readable numbers when two Counts differ.
std::ostream& operator<<(std::ostream& os, const Counts& c) {
    return os << "V " << c.v << " E " << c.e << " T " << c.t;
}
// Takes the list lengths as they are. Elements that an operator has unlinked still count until
// they are purged, so tests of removing operators call purgeAll() first.
Counts counts(const Triangulation& tin) { return {tin.V.numels, tin.E.numels, tin.T.numels}; }

// New elements go to the front of their list, which is how the tests find what an operator has
// just made. The list must not be empty.
template <class X>
X* head(const List& l) {
    return static_cast<X*>(l.head->data);
}

// Operators that remove something only unlink it and leave it in its list. This takes the
// leftovers out, and pointers to unlinked elements must not be used afterwards.
void purgeAll(Triangulation& tin) {
    tin.purgeUnlinkedTriangles();
    tin.purgeUnlinkedEdges();
    tin.purgeUnlinkedVertices();
}

/// Every triangle of a mesh in the plane z = 0 faces +z.
void expectFacingUp(const Triangulation& tin) {
    // Unlinked triangles are skipped, since they may still be in the list and are no longer part
    // of the surface. The strict comparison also rejects flat triangles, so this check does not
    // suit the forced split below.
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (!t->isUnlinked()) {
            EXPECT_GT(t->areaVector().z, 0.0);
        }
}

class OperatorsTest : public ::testing::Test {
protected:
    // Gives every test the same kernel settings, whatever an earlier test left behind.
    void SetUp() override { initKernel(0.0001); }
    Triangulation tin;
};

// ---- splitEdge ----

struct SplitEdgeCase {
    // The edge is named by the positions of its ends, because each case builds a fresh mesh and
    // has no pointer to offer yet. The counts are the increase over the mesh before the split.
    const char* what;
    void (*build)(Triangulation&);
    Point p, q;  // the edge
    Point at;
    Counts added;
};

// A split halves the edge, which adds one edge, and then joins the new vertex to the opposite
// corner of each adjacent triangle. That makes 1 + 1 edges and 1 triangle on the border, and 1 + 2
// edges and 2 triangles inside.
const SplitEdgeCase kSplitEdgeCases[] = {
    {"boundary edge: one triangle, two edges",
     test::buildSingleTriangle,
     {1, 0, 0},
     {0, 1, 0},
     {0.5, 0.5, 0},
     {1, 2, 1}},
    {"inner edge: two triangles, three edges",
     [](Triangulation& t) { test::buildGrid(t, 1, 1); },
     {0, 0, 0},
     {1, 1, 0},
     {0.5, 0.5, 0},
     {1, 3, 2}},
    {"point at an end point changes nothing", test::buildSingleTriangle, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, 0}},
};

TEST_F(OperatorsTest, SplitEdgeAddsElementsAtTheHeads) {
    for (const auto& c : kSplitEdgeCases) {
        SCOPED_TRACE(c.what);
        Triangulation mesh;
        c.build(mesh);
        Edge* e = findEdge(mesh, c.p, c.q);
        ASSERT_NE(e, nullptr);
        const Counts before = counts(mesh);
        Triangle* oldHead = head<Triangle>(mesh.T);
        // At an end point the call still returns a vertex, the one already there, so a caller
        // cannot take a non-null result as proof that something was added.
        Vertex* w = mesh.splitEdge(e, c.at);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(*w, c.at);
        EXPECT_EQ(counts(mesh), (Counts{before.v + c.added.v, before.e + c.added.e, before.t + c.added.t}));
        if (c.added.v) {
            EXPECT_EQ(head<Vertex>(mesh.V), w);
            // the new edges are the newest ones, each at w
            Node* n = mesh.E.head;
            for (int k = 0; k < c.added.e; ++k, n = n->next) EXPECT_TRUE(static_cast<Edge*>(n->data)->hasVertex(w));
            Node* m = mesh.T.head;
            for (int k = 0; k < c.added.t; ++k, m = m->next) EXPECT_TRUE(static_cast<Triangle*>(m->data)->hasVertex(w));
            // The edge passed in is kept as one of the two halves, so a caller's pointer to it
            // stays usable but now ends at the new vertex.
            EXPECT_TRUE(e->hasVertex(w));
        } else {
            EXPECT_EQ(head<Triangle>(mesh.T), oldHead);
        }
        expectConsistent(mesh);
        expectFacingUp(mesh);
    }
}

TEST_F(OperatorsTest, SplitEdgeCopiesMasksOnlyWhenAsked) {
    for (bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copyMask" : "no copyMask");
        Triangulation mesh;
        test::buildGrid(mesh, 1, 1);
        Edge* e = findEdge(mesh, {0, 0, 0}, {1, 1, 0});
        // Three different bits on the edge and its two triangles make it possible to tell where
        // each copied mask came from.
        e->mark(7);
        e->t1->mark(0);
        e->t2->mark(5);
        mesh.splitEdge(e, Point(0.5, 0.5, 0), copy);
        // heads: h, f in T; g, d, c in E
        Triangle* h = head<Triangle>(mesh.T);
        Triangle* f = static_cast<Triangle*>(mesh.T.head->next->data);
        Edge* c = static_cast<Edge*>(mesh.E.head->next->next->data);
        // The newest triangle h takes its mask from the old t2, and f, the one after it, from t1.
        // The new half c takes the edge's mask.
        EXPECT_EQ(h->isMarked(5), copy);
        EXPECT_EQ(f->isMarked(0), copy);
        EXPECT_EQ(c->isMarked(7), copy);
        // Bit 5 was only on t2. Finding it on f would mean that the masks of the two sides had
        // been mixed.
        EXPECT_FALSE(f->isMarked(5));
        expectConsistent(mesh);
    }
}

// ---- splitTriangle ----

TEST_F(OperatorsTest, SplitTriangleInsideMakesThreeTriangles) {
    test::buildSingleTriangle(tin);
    Triangle* t = head<Triangle>(tin.T);
    Vertex* w = tin.splitTriangle(t, Point(0.25, 0.25, 0));
    ASSERT_NE(w, nullptr);
    // From 3 vertices, 3 edges and 1 triangle the split adds one vertex, an edge to each corner,
    // and two triangles, because the old triangle is replaced by three.
    EXPECT_EQ(counts(tin), (Counts{4, 6, 3}));
    EXPECT_EQ(head<Vertex>(tin.V), w);
    EXPECT_EQ(w->valence(), 3);
    expectConsistent(tin);
    expectFacingUp(tin);
}

TEST_F(OperatorsTest, SplitTriangleOnAnEdgeSplitsTheEdgeUnlessForced) {
    // (0.5, 0.5) lies on the diagonal shared by the grid's two triangles
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "forced" : "not forced");
        Triangulation mesh;
        test::buildGrid(mesh, 1, 1);
        Triangle* t = head<Triangle>(mesh.T);
        Vertex* w = mesh.splitTriangle(t, Point(0.5, 0.5, 0), force);
        ASSERT_NE(w, nullptr);
        // Both ways lead from (4, 5, 2) to the same totals, so the counts cannot tell them apart.
        // The number of flat triangles, the diagonal and the valence can.
        EXPECT_EQ(counts(mesh), (Counts{5, 8, 4}));
        int flat = 0;
        // Comparing with exactly 0.0 works here because coordinates of 0, 0.5 and 1 are
        // represented without rounding.
        for (Triangle* s : elementsOf<Triangle>(mesh.T)) flat += s->area() == 0.0;
        // forced, the diagonal stays and a flat triangle lies along it
        EXPECT_EQ(flat, force ? 1 : 0);
        EXPECT_EQ(findEdge(mesh, {0, 0, 0}, {1, 1, 0}) != nullptr, force);
        // Unforced, the vertex sits in the middle of the quad and reaches all four corners.
        // Forced, it belongs only to the three corners of the triangle that was split.
        EXPECT_EQ(w->valence(), force ? 3 : 4);
        expectConsistent(mesh);
    }
}

TEST_F(OperatorsTest, SplitTriangleAtACornerReturnsItOrNullWhenForced) {
    test::buildSingleTriangle(tin);
    Triangle* t = head<Triangle>(tin.T);
    const std::string before = meshSnapshot(tin);
    for (Vertex* corner : {t->v1(), t->v2(), t->v3()}) {
        // The two modes answer differently at a corner: the plain call returns the existing
        // vertex, the forced one refuses with null. Neither may touch the mesh, which the snapshot
        // after the loop confirms.
        EXPECT_EQ(tin.splitTriangle(t, *corner, false), corner);
        EXPECT_EQ(tin.splitTriangle(t, *corner, true), nullptr);
    }
    EXPECT_EQ(meshSnapshot(tin), before);
}

// ---- swapEdge ----

TEST_F(OperatorsTest, SwapEdgeFlipsTheDiagonalOfAQuad) {
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "checked");
        Triangulation mesh;
        test::buildGrid(mesh, 1, 1);
        Edge* e = findEdge(mesh, {0, 0, 0}, {1, 1, 0});
        ASSERT_TRUE(mesh.swapEdge(e, fast));
        EXPECT_EQ(findEdge(mesh, {0, 0, 0}, {1, 1, 0}), nullptr);
        // The same Edge object now joins the other two corners, so pointers to it stay valid while
        // its ends change. Nothing is added or removed.
        EXPECT_EQ(findEdge(mesh, {1, 0, 0}, {0, 1, 0}), e);
        EXPECT_EQ(counts(mesh), (Counts{4, 5, 2}));
        expectConsistent(mesh);
        expectFacingUp(mesh);
    }
}

TEST_F(OperatorsTest, SwapEdgeRefusalsLeaveTheMeshUnchanged) {
    // A border edge has no second triangle and so no quad to flip in. In a tetrahedron all pairs
    // of vertices are already joined, and a swap would create a second edge between the same two.
    struct Case {
        const char* what;
        void (*build)(Triangulation&);
        Point p, q;
    } const cases[] = {
        {"boundary edge", [](Triangulation& t) { test::buildGrid(t, 1, 1); }, {0, 0, 0}, {1, 0, 0}},
        {"opposite vertices already joined", test::buildTetrahedron, {0, 0, 0}, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Triangulation mesh;
        c.build(mesh);
        const std::string before = meshSnapshot(mesh);
        EXPECT_FALSE(mesh.swapEdge(findEdge(mesh, c.p, c.q)));
        EXPECT_EQ(meshSnapshot(mesh), before);
    }
}

// ---- collapseEdge ----

TEST_F(OperatorsTest, CollapseEdgeInnerAndBoundary) {
    // An inner collapse loses one end, both adjacent triangles, the edge itself and one edge from
    // each of those triangles, which gives 1, 3 and 2. On the border there is only one such
    // triangle, hence 1, 2 and 1.
    struct Case {
        const char* what;
        Point p, q;
        Counts removed;
    } const cases[] = {
        {"inner edge", {1, 1, 0}, {2, 1, 0}, {1, 3, 2}},
        {"boundary edge", {1, 0, 0}, {2, 0, 0}, {1, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Triangulation mesh;
        test::buildGrid(mesh, 3, 3);
        const Counts before = counts(mesh);
        Edge* e = findEdge(mesh, c.p, c.q);
        // Fetched before the call because the edge is unlinked by it. The first end is the one
        // that survives and is moved.
        Vertex* kept = e->v1;
        ASSERT_TRUE(mesh.collapseEdgeToMidpoint(e));
        // The first check runs with the unlinked elements still in the lists, the second after
        // purging, so both states have to be valid.
        expectConsistent(mesh);
        purgeAll(mesh);
        EXPECT_EQ(counts(mesh), (Counts{before.v - c.removed.v, before.e - c.removed.e, before.t - c.removed.t}));
        EXPECT_EQ(*kept, (c.p + c.q) * 0.5);
        expectConsistent(mesh, false);
        expectFacingUp(mesh);
    }
}

TEST_F(OperatorsTest, CollapseEdgeOntoAGivenPoint) {
    test::buildIcosphere(tin, 1);
    Edge* e = head<Edge>(tin.E);
    Vertex* kept = e->v1;
    // A copy of the position, not a pointer, since the second end disappears with the collapse and
    // is purged before the comparison.
    const Point target = *e->v2;
    ASSERT_TRUE(tin.collapseEdge(e, target));
    purgeAll(tin);
    EXPECT_EQ(*kept, target);
    // The sphere starts with 42 vertices, 120 edges and 80 triangles, and an inner collapse takes
    // 1, 3 and 2 away.
    EXPECT_EQ(counts(tin), (Counts{41, 117, 78}));
    expectConsistent(tin, false);
}

TEST_F(OperatorsTest, CollapseEdgeRefusals) {
    struct Case {
        const char* what;
        std::function<void(Triangulation&)> build;
        Point p, q;
    } const cases[] = {
        {"tetrahedron: neighbours would become double triangles", test::buildTetrahedron, {0, 0, 0}, {1, 0, 0}},
        // both ends on the border and triangles beyond both sides: would pinch
        {"inner edge between border vertices",
         [](Triangulation& t) { test::buildGrid(t, 2, 1); },
         {1, 0, 0},
         {1, 1, 0}},
        {"lone triangle", test::buildSingleTriangle, {0, 0, 0}, {1, 0, 0}},
        // (2,2) is joined to both ends but has no triangle on them any more
        {"vertex joined to both ends across a hole",
         [](Triangulation& t) {
             test::buildGrid(t, 3, 3);
             Edge* d = test::findEdge(t, {1, 1, 0}, {2, 2, 0});
             // The diagonal has a triangle on each side, and which one is t1 is not fixed, so the
             // one with the corner (2, 1, 0) is picked by its vertex. Once it is gone, the edge
             // from (1, 1) to (2, 1) lies on the border of the hole, and collapsing it would leave
             // two edges from the same vertex to (2, 2).
             Triangle* hole = d->t1->hasVertex(test::findVertex(t, {2, 1, 0})) ? d->t1 : d->t2;
             hole->mark(0);
             t.removeSelectedTriangles();
         },
         {1, 1, 0},
         {2, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Triangulation mesh;
        c.build(mesh);
        Edge* e = findEdge(mesh, c.p, c.q);
        ASSERT_NE(e, nullptr);
        // a refusal may leave other valid e0 choices, nothing else
        const std::string before = meshSnapshot(mesh, false);
        // The midpoint would be an ordinary target, so the refusal can come only from the
        // connectivity around the edge.
        EXPECT_FALSE(mesh.collapseEdge(e, e->getMidPoint()));
        EXPECT_EQ(meshSnapshot(mesh, false), before);
        expectConsistent(mesh, false);
    }
}

// ---- mergeEdge ----

TEST_F(OperatorsTest, MergeEdgeZipsCoincidentBoundaryEdges) {
    // Two separate triangles have 6 vertices and 6 edges; zipping one edge pair merges two vertex
    // pairs, which leaves 4 and 5. In the slit fan the edges already meet at the origin, so only
    // one vertex pair merges and 6 vertices and 9 edges become 5 and 8.
    struct Case {
        const char* what;
        std::vector<Point> pts;
        std::vector<test::Face> faces;
        Point a, b;  // e; f has the same coordinates
        Counts after;
    } const cases[] = {
        {"two separate triangles",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}},
         {{0, 1, 2}, {3, 5, 4}},
         {1, 0, 0},
         {0, 1, 0},
         {4, 5, 2}},
        {"slit in a fan: the fan closes",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {1, 0, 0}},
         {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}},
         {0, 0, 0},
         {1, 0, 0},
         {5, 8, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Triangulation mesh;
        // A plain load does not weld, so the vertices at equal positions stay separate and there
        // is something left for mergeEdge() to join.
        test::buildFromFaces(mesh, c.pts, c.faces);
        Edge* e = nullptr;
        Edge* f = nullptr;
        // Matches the end points in both directions, as the two edges may be stored either way
        // round. The conditional in the assignment selects the variable: the first match goes to e
        // and the next one to f.
        for (Edge* x : elementsOf<Edge>(mesh.E))
            if ((*x->v1 == c.a && *x->v2 == c.b) || (*x->v1 == c.b && *x->v2 == c.a)) (e ? f : e) = x;
        ASSERT_TRUE(e && f);
        ASSERT_TRUE(mesh.mergeEdge(e, f));
        // The first argument is the edge that survives, and it takes over the triangle of the
        // second.
        EXPECT_TRUE(e->t1 && e->t2);
        purgeAll(mesh);
        EXPECT_EQ(counts(mesh), c.after);
        expectConsistent(mesh, false);
        expectFacingUp(mesh);
    }
}

TEST_F(OperatorsTest, MergeEdgeRefusalsLeaveTheMeshUnchanged) {
    // An open tetrahedron (three faces); its hole is the triangle (0,0,0), (1,0,0), (0,1,0).
    const std::vector<Point> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const std::vector<test::Face> faces = {{0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
    Triangulation mesh;
    test::buildFromFaces(mesh, pts, faces);
    Edge* inner = findEdge(mesh, pts[0], pts[3]);
    Edge* h1 = findEdge(mesh, pts[0], pts[1]);
    Edge* h2 = findEdge(mesh, pts[0], pts[2]);
    Edge* h3 = findEdge(mesh, pts[1], pts[2]);
    const std::string before = meshSnapshot(mesh);
    // A merged edge has to carry the triangles of both, so an edge that already has two has no
    // room.
    EXPECT_FALSE(mesh.mergeEdge(inner, h1)) << "edge with two triangles";
    EXPECT_FALSE(mesh.mergeEdge(h1, h1)) << "edge with itself";
    // merging (1,0,0) into (0,1,0) would turn the edge between them into a loop
    EXPECT_FALSE(mesh.mergeEdge(h1, h2)) << "end points joined by an edge";
    EXPECT_FALSE(mesh.mergeEdge(h2, h3)) << "end points joined by an edge";
    EXPECT_EQ(meshSnapshot(mesh), before);
    expectConsistent(mesh, false);
}

// ---- bridgeEdges ----

TEST_F(OperatorsTest, BridgeEdgesClosesACorner) {
    // open fan of two triangles around the origin
    const std::vector<Point> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, -0.5, 0}};
    // Runs the same bridge with its arguments exchanged, since the new triangle must face up
    // whichever edge comes first.
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "eb, ea" : "ea, eb");
        Triangulation mesh;
        test::buildFromFaces(mesh, pts, {{0, 1, 2}, {0, 2, 3}});
        Edge* ea = findEdge(mesh, pts[0], pts[1]);
        Edge* eb = findEdge(mesh, pts[0], pts[3]);
        if (swapped) std::swap(ea, eb);
        Triangle* t = mesh.bridgeEdges(ea, eb);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(head<Triangle>(mesh.T), t);
        // Only the edge between (1, 0) and (-1, -0.5) is new. The mesh goes from 5 edges and 2
        // triangles to 6 and 3, and the origin is then surrounded.
        EXPECT_EQ(counts(mesh), (Counts{4, 6, 3}));
        EXPECT_FALSE(findVertex(mesh, pts[0])->isOnBoundary());
        expectConsistent(mesh, false);
        expectFacingUp(mesh);
    }
}

TEST_F(OperatorsTest, BridgeEdgesRefusals) {
    test::buildGrid(tin, 2, 1);
    const std::string before = meshSnapshot(tin);
    Edge* bottomLeft = findEdge(tin, {0, 0, 0}, {1, 0, 0});
    Edge* topRight = findEdge(tin, {1, 1, 0}, {2, 1, 0});
    Edge* inner = findEdge(tin, {1, 0, 0}, {1, 1, 0});
    EXPECT_EQ(tin.bridgeEdges(bottomLeft, topRight), nullptr) << "no shared vertex";
    // These two edges do meet, at (1, 0, 0), so it is the occupied inner edge that causes the
    // refusal.
    EXPECT_EQ(tin.bridgeEdges(bottomLeft, inner), nullptr) << "edge with two triangles";
    EXPECT_EQ(meshSnapshot(tin), before);
}

TEST_F(OperatorsTest, BridgeEdgesTakesBackTheEdgeOfARefusedTriangle) {
    // Two triangles meeting at m, both running away from m along ea and eb: the
    // corner triangle would need the slots of ea and eb that are taken.
    Vertex* m = tin.newVertex(0, 0, 0);
    Vertex* a = tin.newVertex(1, 0, 0);
    Vertex* x = tin.newVertex(1, 1, 0);
    Vertex* b = tin.newVertex(-1, 0, 0);
    Vertex* y = tin.newVertex(-1, -1, 0);
    Edge* ea = tin.createEdge(m, a);
    Edge* ax = tin.createEdge(a, x);
    Edge* xm = tin.createEdge(x, m);
    Edge* eb = tin.createEdge(m, b);
    Edge* by = tin.createEdge(b, y);
    Edge* ym = tin.createEdge(y, m);
    // This triangle runs from m to a, and the next one from m to b. A neighbour must run each
    // common edge the other way, from a to m and from b to m, but a single triangle passing
    // through m enters it by one edge and leaves by the other.
    ASSERT_NE(tin.createTriangle(ea, ax, xm), nullptr);
    ASSERT_NE(tin.createTriangle(eb, by, ym), nullptr);
    const std::string before = meshSnapshot(tin);
    EXPECT_EQ(tin.bridgeEdges(ea, eb), nullptr);
    // The refusal comes when the closing edge between a and b may already exist. Equality with the
    // earlier snapshot means that this edge was removed again as well.
    EXPECT_EQ(meshSnapshot(tin), before);
}

// ---- unlinkTriangle, dismantleTriangle ----

TEST_F(OperatorsTest, UnlinkTriangleOfAClosedMeshOpensOneHole) {
    test::buildTetrahedron(tin);
    tin.unlinkTriangle(head<Triangle>(tin.T));
    expectConsistent(tin);
    purgeAll(tin);
    // All six edges stay, because each edge of the removed triangle still has its neighbour on the
    // other side.
    EXPECT_EQ(counts(tin), (Counts{4, 6, 3}));
    tin.updateCounts();
    EXPECT_EQ(tin.n_boundaries, 1);
    expectConsistent(tin, false);
}

// Cutting a triangle out of the middle of a strip leaves two parts that touch only at one corner,
// so that corner needs a vertex for each part.
TEST_F(OperatorsTest, UnlinkTriangleDuplicatesACornerOnTheBorder) {
    // triangle 2 of the strip is (1,0), (2,0), (1,1); its corner (1,1) lies on
    // the border and both of its edges there are inner edges
    test::buildStrip(tin, 5);
    Triangle* t = nullptr;
    const Point corner(1, 1, 0);
    for (Triangle* s : elementsOf<Triangle>(tin.T))
        if (s->hasVertex(findVertex(tin, {1, 0, 0})) && s->hasVertex(findVertex(tin, {2, 0, 0}))) t = s;
    ASSERT_NE(t, nullptr);
    tin.unlinkTriangle(t);
    // The copy made for the second part is the newest vertex and so stands at the head of V, at
    // the same position as the original.
    EXPECT_EQ(*head<Vertex>(tin.V), corner);
    int atCorner = 0;
    for (Vertex* v : elementsOf<Vertex>(tin.V)) atCorner += *v == corner;
    EXPECT_EQ(atCorner, 2);
    expectConsistent(tin);
    purgeAll(tin);
    // The strip has 7 vertices, 11 edges and 5 triangles. The copy makes 8 vertices, and the one
    // edge that belonged to this triangle alone disappears, leaving 10.
    EXPECT_EQ(counts(tin), (Counts{8, 10, 4}));
    tin.updateCounts();
    EXPECT_EQ(tin.n_shells, 2);
    expectConsistent(tin, false);
}

TEST_F(OperatorsTest, UnlinkingEveryTriangleEmptiesTheMesh) {
    test::buildTorus(tin, 4, 3);
    // Unlinking inside the loop is possible because the triangles stay in T until they are purged.
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        tin.unlinkTriangle(t);
        // An ASSERT stops at the first bad step. Going on would bury the cause under the failures
        // that follow from it.
        ASSERT_TRUE(test::isConsistent(tin));
    }
    purgeAll(tin);
    // The corner copies made on the way have to disappear too, not just the vertices the torus
    // began with.
    EXPECT_EQ(counts(tin), (Counts{0, 0, 0}));
}

TEST_F(OperatorsTest, DismantleEveryTriangleOfOneShell) {
    test::buildTwoSpheres(tin, 1);
    Triangle* first = head<Triangle>(tin.T);
    // Gives a list whose entries are themselves lists of triangles, one for each shell. It has to
    // be handed back through releaseShellList(), here before the triangles it refers to are
    // purged.
    List shells = tin.listShells();
    for (Triangle* t : elementsOf<Triangle>(*head<List>(shells))) tin.dismantleTriangle(t);
    Triangulation::releaseShellList(shells);
    purgeAll(tin);
    EXPECT_EQ(counts(tin), (Counts{42, 120, 80}));
    // Only the address is looked up. The triangle itself has been purged and must not be read.
    EXPECT_EQ(tin.T.findNode(first), nullptr);
    expectConsistent(tin, false);
}

// ---- removeSelectedTriangles, removeShell ----

TEST_F(OperatorsTest, RemoveSelectedTriangles) {
    // Each case marks its selection with bit 0. The returned number is not a count of triangles:
    // removing one inner triangle gives 0, and removing a lone triangle with its three corners
    // gives 3.
    struct Case {
        const char* what;
        void (*build)(Triangulation&);
        void (*select)(Triangulation&);
        int deleted;  // -1: not checked (corner copies purged on the way count too)
        Counts after;
        bool unchanged = false;
    } const cases[] = {
        {"nothing selected",
         [](Triangulation& t) { test::buildGrid(t, 3, 3); },
         [](Triangulation&) {},
         0,
         {16, 33, 18},
         true},
        {"one inner triangle",
         [](Triangulation& t) { test::buildGrid(t, 3, 3); },
         [](Triangulation& t) {
             test::findEdge(t, {1, 1, 0}, {2, 2, 0})->t1->mark(0);
         },
         0,
         {16, 33, 17}},
        {"everything", test::buildSingleTriangle, [](Triangulation& t) { t.setTriangleBit(0); }, 3, {0, 0, 0}},
        {"one of two spheres",
         [](Triangulation& t) { test::buildTwoSpheres(t, 1); },
         [](Triangulation& t) {
             List shells = t.listShells();
             // Selects the last shell, while the dismantling test above takes the first.
             for (Triangle* s : elementsOf<Triangle>(*static_cast<List*>(shells.tail->data))) s->mark(0);
             Triangulation::releaseShellList(shells);
         },
         -1,
         {42, 120, 80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Triangulation mesh;
        c.build(mesh);
        // Taken before the selection, so for the case that selects nothing it is the state the
        // mesh has to keep in full.
        const std::string before = meshSnapshot(mesh);
        c.select(mesh);
        const int deleted = mesh.removeSelectedTriangles();
        if (c.deleted >= 0) {
            EXPECT_EQ(deleted, c.deleted);
        }
        EXPECT_EQ(counts(mesh), c.after);
        if (c.unchanged) {
            EXPECT_EQ(meshSnapshot(mesh), before);
        }
        expectConsistent(mesh, false);
    }
}

TEST_F(OperatorsTest, RemoveShellKeepsTheOtherShells) {
    test::buildTwoSpheres(tin, 1);
    // The last triangle of the list stands for the other sphere, and finding it afterwards shows
    // that the right shell was removed.
    Triangle* last = static_cast<Triangle*>(tin.T.tail->data);
    tin.removeShell(head<Triangle>(tin.T));
    EXPECT_EQ(counts(tin), (Counts{42, 120, 80}));
    EXPECT_NE(tin.T.findNode(last), nullptr);
    tin.updateCounts();
    EXPECT_EQ(tin.n_shells, 1);
    // A mark left on the remaining sphere would make a later removeSelectedTriangles() delete it.
    for (Triangle* t : elementsOf<Triangle>(tin.T)) EXPECT_EQ(t->mask, 0);
    expectConsistent(tin, false);
}

}  // namespace
}  // namespace trimend
