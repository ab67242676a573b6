/*
 * Builds small meshes, applies one operation to each and compares the resulting links, counts and
 * geometry with known values. Vertex walks are checked on a flat grid, while copying, merging,
 * purging and orientation run on closed or joined meshes and mostly end in a shared consistency
 * check. Several tests first damage links or orientation by hand, then expect the mesh operation
 * to clean up and report how much it changed. Masks and info fields on the elements serve as
 * working state, so tests also look at what an operation leaves in them.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/triangulation.h"
#include "connectivity_check.h"
#include "mesh_builders.h"

namespace trimend {
namespace {

// Copies the pointers out of the list, so the vector can be indexed and stays usable when the list
// was a temporary. The elements themselves are not copied.
template <class T>
std::vector<T*> items(const List& l) {
    std::vector<T*> r;
    for (T* x : elementsOf<T>(l)) r.push_back(x);
    return r;
}

// Consecutive edges of a fan around v share a triangle.
void expectFanOrder(const Vertex* v, const std::vector<Edge*>& es, bool closed) {
    size_t n = es.size();
    // A closed fan also compares the last edge with the first, giving n pairs; an open one gives n
    // - 1. Adding 1 on the left avoids the unsigned wraparound that n - 1 would have for an empty
    // vector.
    for (size_t i = 0; i + (closed ? 0 : 1) < n; ++i) {
        Edge* a = es[i];
        Edge* b = es[(i + 1) % n];
        // The null tests matter: without them two boundary edges would seem to share a triangle
        // because both have an empty side.
        bool share = (a->t1 && (a->t1 == b->t1 || a->t1 == b->t2)) || (a->t2 && (a->t2 == b->t1 || a->t2 == b->t2));
        EXPECT_TRUE(share) << "edges " << i << " and " << i + 1;
        EXPECT_TRUE(a->hasVertex(v));
    }
}

TEST(VertexWalk, BoundaryVertexWithInteriorE0) {
    Triangulation tin;
    test::buildGrid(tin, 2, 2);
    Vertex* v = test::findVertex(tin, Point(1, 0, 0));
    Edge* inner = test::findEdge(tin, Point(1, 0, 0), Point(1, 1, 0));
    ASSERT_NE(nullptr, v);
    ASSERT_NE(nullptr, inner);
    ASSERT_FALSE(inner->isOnBoundary());
    // Starting from an interior edge forces the walk to find an end of the open fan first;
    // otherwise it would miss the edges on one side or return them out of order.
    v->e0 = inner;
    std::vector<Edge*> es = items<Edge>(v->vertexEdges());
    ASSERT_EQ(4u, es.size());  // (0,0), (2,0), (1,1), (2,1)
    EXPECT_TRUE(es.front()->isOnBoundary());
    EXPECT_TRUE(es.back()->isOnBoundary());
    expectFanOrder(v, es, false);
    EXPECT_EQ(4, v->valence());
    // An open fan has one triangle fewer than edges, here 3 for 4.
    EXPECT_EQ(3, v->vertexTriangles().numels);
    std::vector<Vertex*> ns = items<Vertex>(v->vertexNeighbors());
    // Neighbours must come in the same order as the edges, so that index i refers to the same
    // spoke in both lists.
    for (size_t i = 0; i < es.size(); ++i) EXPECT_EQ(es[i]->oppositeVertex(v), ns[i]);
    EXPECT_TRUE(v->isOnBoundary());
    // Forward is the side of t1 when v is v1: the two boundary edges are next and prev.
    Edge* next = v->nextBoundaryEdge();
    Edge* prev = v->prevBoundaryEdge();
    ASSERT_NE(nullptr, next);
    ASSERT_NE(nullptr, prev);
    EXPECT_NE(next, prev);
    // The side looked at depends on which end v is. The next edge lacks a triangle on its forward
    // side, the previous one on its backward side.
    EXPECT_EQ(nullptr, next->v1 == v ? next->t1 : next->t2);
    EXPECT_EQ(nullptr, prev->v1 == v ? prev->t2 : prev->t1);
    EXPECT_EQ(next->oppositeVertex(v), v->nextOnBoundary());
    EXPECT_EQ(prev->oppositeVertex(v), v->prevOnBoundary());
    EXPECT_EQ(inner, v->getEdge(test::findVertex(tin, Point(1, 1, 0))));
    EXPECT_EQ(nullptr, v->getEdge(test::findVertex(tin, Point(2, 2, 0))));
}

TEST(VertexWalk, InteriorVertexClosedFan) {
    Triangulation tin;
    test::buildGrid(tin, 2, 2);
    Vertex* c = test::findVertex(tin, Point(1, 1, 0));
    ASSERT_NE(nullptr, c);
    std::vector<Edge*> es = items<Edge>(c->vertexEdges());
    std::vector<Triangle*> ts = items<Triangle>(c->vertexTriangles());
    ASSERT_EQ(6u, es.size());
    ASSERT_EQ(6u, ts.size());
    expectFanOrder(c, es, true);
    // A closed fan has no natural end, so the walk begins at e0; the set below shows that no
    // triangle is visited twice on the way round.
    EXPECT_EQ(c->e0, es.front());
    EXPECT_EQ(6u, std::set<Triangle*>(ts.begin(), ts.end()).size());
    EXPECT_FALSE(c->isOnBoundary());
    EXPECT_EQ(nullptr, c->nextBoundaryEdge());
    // The grid lies in the plane z = 0 with its triangles facing up, so the vertex normal is (0,
    // 0, 1).
    Point n = c->vertexNormal();
    EXPECT_DOUBLE_EQ(1.0, n.z);

    // A selection boundary through the fan counts as boundary with that bit.
    ts[0]->mark(0);
    EXPECT_TRUE(c->isOnBoundary(0));
    EXPECT_FALSE(c->isOnBoundary(1));
    EXPECT_NE(nullptr, c->nextBoundaryEdge(0));
    EXPECT_NE(nullptr, c->prevBoundaryEdge(0));
    ts[0]->unmark(0);

    // A vertex without edges must give empty results rather than follow a null e0.
    Vertex lone(0, 0, 0);
    EXPECT_EQ(0, lone.vertexEdges().numels);
    EXPECT_FALSE(lone.isOnBoundary());
    EXPECT_EQ(0, lone.valence());
}

TEST(Triangulation, CreateTriangleChecksSlots) {
    Triangulation tin;
    Vertex* a = tin.newVertex(0, 0, 0);
    Vertex* b = tin.newVertex(1, 0, 0);
    Vertex* c = tin.newVertex(0, 1, 0);
    Vertex* d = tin.newVertex(5, 5, 0);
    Edge* ab = tin.createEdge(a, b);
    Edge* bc = tin.createEdge(b, c);
    Edge* ca = tin.createEdge(c, a);
    EXPECT_EQ(3, tin.E.numels);
    // New edges go to the head of E, and the latest edge becomes the e0 of its end a, so a->e0 has
    // moved on from ab to ca.
    EXPECT_EQ(ca, tin.E.head->data);
    EXPECT_EQ(ca, a->e0);

    Triangle* t = tin.createTriangle(ab, bc, ca);
    ASSERT_NE(nullptr, t);
    // Once the fan links them, existing edges are found and reused.
    EXPECT_EQ(ab, tin.createEdge(a, b));
    EXPECT_EQ(ab, tin.createEdge(b, a));
    EXPECT_EQ(3, tin.E.numels);
    // The triangle runs a, b, c and meets each edge from its v1 to its v2, which is what selects
    // the t1 slot.
    EXPECT_EQ(t, ab->t1);
    EXPECT_EQ(t, bc->t1);
    EXPECT_EQ(t, ca->t1);
    EXPECT_EQ(a, t->v1());
    EXPECT_EQ(b, t->v2());
    EXPECT_EQ(c, t->v3());
    EXPECT_EQ(Point(0, 0, 1), t->normal());

    // The same orientation again finds every slot taken.
    tin.d_shells = false;
    EXPECT_EQ(nullptr, tin.createTriangle(bc, ca, ab));
    EXPECT_EQ(1, tin.T.numels);
    EXPECT_FALSE(tin.d_shells);
    // Edges that share no vertex are refused.
    Edge* cd = tin.createEdge(c, d);
    EXPECT_EQ(nullptr, tin.createTriangle(ab, cd, ca));
    // The reverse orientation fills the t2 slots.
    Triangle* r = tin.createTriangle(ca, bc, ab);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(r, ab->t2);
    EXPECT_EQ(r, tin.T.head->data);
    EXPECT_TRUE(tin.d_shells);
    // Both triangles cover the same area with opposite normals, (0, 0, 1) and (0, 0, -1), so the
    // angle is exactly pi and they count as overlapping.
    EXPECT_EQ(kPi, t->dihedralAngle(r));
    EXPECT_TRUE(t->overlaps());
    EXPECT_FALSE(t->checkAdjNor(t->oppositeTriangle(ab)) == false);
}

TEST(Triangulation, CopyKeepsConnectivityAndInfo) {
    Triangulation src;
    test::buildTetrahedron(src);
    // One counter runs through vertices, edges and triangles, so each element gets a distinct
    // number and a mix-up between elements or kinds is noticed.
    int k = 1;
    for (Vertex* v : elementsOf<Vertex>(src.V)) setIndex(v->info, k++);
    for (Edge* e : elementsOf<Edge>(src.E)) setIndex(e->info, k++);
    for (Triangle* t : elementsOf<Triangle>(src.T)) {
        setIndex(t->info, k++);
        // A nonzero mask on the source proves that the copy starts with cleared masks instead of
        // inheriting them.
        t->mask = 5;
    }
    for (bool cloneInfo : {false, true}) {
        SCOPED_TRACE(cloneInfo);
        Triangulation copy(src, cloneInfo);
        test::expectConsistent(copy, false);
        ASSERT_EQ(src.V.numels, copy.V.numels);
        ASSERT_EQ(src.E.numels, copy.E.numels);
        ASSERT_EQ(src.T.numels, copy.T.numels);
        EXPECT_TRUE(copy.d_boundaries && copy.d_handles && copy.d_shells);
        auto sv = items<Vertex>(src.V), cv = items<Vertex>(copy.V);
        auto se = items<Edge>(src.E), ce = items<Edge>(copy.E);
        auto st = items<Triangle>(src.T), ct = items<Triangle>(copy.T);
        for (size_t i = 0; i < sv.size(); ++i) {
            EXPECT_EQ(Point(*sv[i]), Point(*cv[i]));
            EXPECT_EQ(cloneInfo ? sv[i]->info : nullptr, cv[i]->info);
        }
        for (size_t i = 0; i < st.size(); ++i) {
            EXPECT_EQ(0, ct[i]->mask);
            EXPECT_EQ(cloneInfo ? st[i]->info : nullptr, ct[i]->info);
            EXPECT_EQ(Point(*st[i]->v1()), Point(*ct[i]->v1()));
            EXPECT_EQ(Point(*st[i]->v3()), Point(*ct[i]->v3()));
            // Equal positions with different edge pointers show that the copy has edges of its
            // own.
            EXPECT_NE(st[i]->e1, ct[i]->e1);
        }
        for (size_t i = 0; i < se.size(); ++i) EXPECT_EQ(cloneInfo ? se[i]->info : nullptr, ce[i]->info);
        // Copying must leave the source's info as it was, with or without cloning. Recounting in
        // the original order checks this on each pass, and the second pass copies the same source
        // again.
        k = 1;
        for (Vertex* v : sv) EXPECT_EQ(k++, indexOf(v->info));
        for (Edge* e : se) EXPECT_EQ(k++, indexOf(e->info));
        for (Triangle* t : st) EXPECT_EQ(k++, indexOf(t->info));
    }
}

TEST(Triangulation, PurgeAppendPrepend) {
    Triangulation a, b;
    test::buildTetrahedron(a);
    test::buildSingleTriangle(b);
    Vertex* firstA = static_cast<Vertex*>(a.V.head->data);
    Vertex* firstB = static_cast<Vertex*>(b.V.head->data);
    // The elements themselves move over, so the pointer taken from b is now the head of a, and b
    // is left empty.
    a.prependMesh(b);
    EXPECT_EQ(firstB, a.V.head->data);
    EXPECT_EQ(7, a.V.numels);
    EXPECT_EQ(0, b.V.numels + b.E.numels + b.T.numels);
    Triangulation c;
    test::buildSingleTriangle(c);
    a.appendMesh(c);
    EXPECT_EQ(10, a.V.numels);
    EXPECT_EQ(6, a.T.numels);
    EXPECT_NE(firstA, a.V.tail->data);
    test::expectConsistent(a, false);

    // Unlink the first triangle (head of T) by hand and purge in two phases.
    Triangle* t = static_cast<Triangle*>(a.T.head->data);
    // The edges are saved first because the triangle's own links are cleared before the edges are
    // dealt with. The head is the lone triangle prepended from b, so nothing else uses these three
    // edges.
    Edge* es[3] = {t->e1, t->e2, t->e3};
    for (Edge* e : es) e->replaceTriangle(t, nullptr);
    t->e1 = t->e2 = t->e3 = nullptr;
    EXPECT_EQ(1, a.purgeUnlinkedTriangles());
    for (Edge* e : es) {
        if (!e->t1 && !e->t2) {
            // The ends must lose their e0 before v1 and v2 are cleared, since those pointers are
            // the way to reach them. An edge or vertex counts as unlinked only once these links
            // are null.
            e->v1->e0 = e->v2->e0 = nullptr;
            e->v1 = e->v2 = nullptr;
        }
    }
    EXPECT_EQ(3, a.purgeUnlinkedEdges());
    EXPECT_EQ(3, a.purgeUnlinkedVertices());
    EXPECT_EQ(0, a.purgeUnlinkedVertices());
    // Ten vertices less three and six triangles less one: the tetrahedron and the appended
    // triangle remain.
    EXPECT_EQ(7, a.V.numels);
    EXPECT_EQ(5, a.T.numels);
    test::expectConsistent(a, false);
}

TEST(Triangulation, FlipNormalsReversesWholeShell) {
    Triangulation tin;
    test::buildTwoSpheres(tin, 1);
    Triangle* t = static_cast<Triangle*>(tin.T.head->data);
    std::vector<Point> before;
    for (Triangle* s : elementsOf<Triangle>(tin.T)) before.push_back(s->normal());
    tin.flipNormals(t);
    test::expectConsistent(tin, false);
    size_t i = 0, flipped = 0;
    for (Triangle* s : elementsOf<Triangle>(tin.T)) {
        // The dot product of the unit normals is near -1 for a reversed triangle and near 1 for an
        // untouched one. Pairing by i works only while T keeps its order.
        double d = s->normal() * before[i++];
        if (d < -0.999999) {
            ++flipped;
        } else {
            EXPECT_GT(d, 0.999999);
        }
        EXPECT_EQ(0, s->mask);
    }
    EXPECT_EQ(before.size() / 2, flipped);  // one of the two spheres
    for (Edge* e : elementsOf<Edge>(tin.E)) EXPECT_EQ(0, e->mask);
    // The return value counts the one shell that had to be turned; the other already faced
    // outward.
    EXPECT_EQ(1, tin.orientAllShells());  // puts it back outward
    i = 0;
    for (Triangle* s : elementsOf<Triangle>(tin.T)) EXPECT_GT(s->normal() * before[i++], 0.999999);
}

TEST(Triangulation, ForceNormalConsistenceRepairsOneShell) {
    Triangulation tin;
    test::buildIcosphere(tin, 1);
    // Reverse a single triangle by hand and re-orient from a neighbour.
    Triangle* t = static_cast<Triangle*>(tin.T.head->data);
    // Swapping two edges reverses the direction in which this triangle runs round its border, so
    // it now disagrees with its neighbours.
    std::swap(t->e2, t->e3);
    Triangle* n = t->oppositeTriangle(t->e1);
    // The start triangle sets the orientation for the shell, so beginning at an intact neighbour
    // turns the odd one back. The result 1 reports that something had to change.
    EXPECT_EQ(1, tin.forceNormalConsistence(n));
    for (Triangle* s : elementsOf<Triangle>(tin.T)) {
        EXPECT_TRUE(s->isMarked(1));  // left for the caller to clear
        s->unmark(1);
        // The origin is inside the sphere, so a positive product of normal and centroid means the
        // triangle faces outward.
        EXPECT_GT(s->normal() * s->centroid(), 0);
    }
    test::expectConsistent(tin, false);
    EXPECT_EQ(0, tin.orientAllShells());
}

// Edge numbers are 1-based to keep 0 free for a null result; the loop subtracts 1 to index its
// edge array.
struct ShapeCase {
    Point a, b, c;
    int cap, needle;  // expected edge: 0 none, else 1..3 for e1..e3
    const char* what;
};

TEST(TriangleShape, CapAndNeedleEdges) {
    // Built as one triangle a, b, c: e1 = ab, e2 = bc, e3 = ca.
    const ShapeCase cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0, 0, "regular"},
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, 3, 0, "flat, b in the middle of ca"},
        {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}, 1, 0, "flat, c in the middle of ab"},
        {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, 0, 2, "b and c coincide"},
        {{0, 0, 0}, {10, 0, 0}, {10, 1e-4, 0}, 0, 2, "needle at a"},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.what);
        Triangulation tin;
        Vertex* a = tin.newVertex(c.a);
        Vertex* b = tin.newVertex(c.b);
        Vertex* v = tin.newVertex(c.c);
        Edge* es[3] = {tin.createEdge(a, b), tin.createEdge(b, v), tin.createEdge(v, a)};
        Triangle* t = tin.createTriangle(es[0], es[1], es[2]);
        ASSERT_NE(nullptr, t);
        // Coinciding points give null edge vectors, and asking for their angle can print warnings.
        // The capture keeps these out of the test log and its text is discarded.
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.cap ? es[c.cap - 1] : nullptr, t->capEdge());
        EXPECT_EQ(c.needle ? es[c.needle - 1] : nullptr, t->needleEdge());
        EXPECT_EQ(c.cap || c.needle, t->isDegenerate());
        testing::internal::GetCapturedStderr();
    }
}

TEST(TriangleShape, QueriesOfOneTriangle) {
    Triangulation tin;
    test::buildSingleTriangle(tin);
    Triangle* t = static_cast<Triangle*>(tin.T.head->data);
    EXPECT_EQ(t->e2, t->nextEdge(t->e1));
    EXPECT_EQ(t->e1, t->prevEdge(t->e2));
    EXPECT_EQ(t->v3(), t->oppositeVertex(t->e1));
    // The area vector has twice the triangle's area as its length, hence 1 here against an area of
    // 0.5.
    EXPECT_EQ(Point(0, 0, 1), t->areaVector());
    EXPECT_DOUBLE_EQ(0.5, t->area());
    EXPECT_EQ(Point(1.0 / 3, 1.0 / 3, 0), t->centroid());
    Vertex* origin = test::findVertex(tin, Point(0, 0, 0));
    EXPECT_DOUBLE_EQ(kPi / 2, t->angleAtVertex(origin));
    // Same coordinates as the corner but a different object: vertices are matched by address, so
    // the angle query fails with -1.
    Vertex other(0, 0, 0);
    EXPECT_EQ(-1, t->angleAtVertex(&other));
    EXPECT_FALSE(t->hasVertex(&other));
    EXPECT_FALSE(t->overlaps());
    EXPECT_EQ(t->e1, t->edgeOf(t->v1(), t->v2()));
}

TEST(EdgeSort, LengthAndLexicographicOrder) {
    Triangulation tin;
    Vertex* o = tin.newVertex(0, 0, 0);
    Vertex* x = tin.newVertex(3, 0, 0);
    Vertex* y = tin.newVertex(0, 1, 0);
    Vertex* z = tin.newVertex(0, 0, 2);
    // These edges live on the stack and bypass createEdge, so the mesh does not own them and the
    // list merely points to them. Their lengths are 3, 1, 2 and about 2.24, which gives the order
    // oy, oz, yz, ox.
    Edge ox(x, o), oy(o, y), oz(z, o), yz(y, z);
    List l;
    for (Edge* e : {&ox, &oy, &oz, &yz}) l.appendTail(e);
    ASSERT_EQ(0, l.sort(edgeLengthCompare));
    EXPECT_EQ((std::vector<Edge*>{&oy, &oz, &yz, &ox}), items<Edge>(l));
    EXPECT_EQ(0, edgeLengthCompare(&ox, &ox));
    ASSERT_EQ(0, l.sort(edgeCompare));
    // Smaller ends: o, o, o, y; then larger ends z < y < x.
    EXPECT_EQ((std::vector<Edge*>{&oz, &oy, &ox, &yz}), items<Edge>(l));
    // Same ends in the opposite order: the comparison sorts the two ends first, so direction makes
    // no difference.
    Edge xo(o, x);
    EXPECT_EQ(0, edgeCompare(&ox, &xo));
}

TEST(Triangulation, SplitDoubleTrianglesOnClosedPair) {
    Triangulation tin;
    Vertex* a = tin.newVertex(0, 0, 0);
    Vertex* b = tin.newVertex(1, 0, 0);
    Vertex* c = tin.newVertex(0, 1, 0);
    Edge* ab = tin.createEdge(a, b);
    Edge* bc = tin.createEdge(b, c);
    Edge* ca = tin.createEdge(c, a);
    ASSERT_NE(nullptr, tin.createTriangle(ab, bc, ca));
    ASSERT_NE(nullptr, tin.createTriangle(ca, bc, ab));
    // Two triangles on the same three edges form one closed pair. Splitting it adds one vertex and
    // two triangles, and the second call returns 0 because no such pair is left.
    EXPECT_EQ(1, tin.splitDoubleTriangles());
    EXPECT_EQ(4, tin.V.numels);
    EXPECT_EQ(4, tin.T.numels);
    EXPECT_EQ(0, tin.splitDoubleTriangles());
    test::expectConsistent(tin, false);
}

}  // namespace
}  // namespace trimend
