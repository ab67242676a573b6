// Counts, report, shells, copies, selections and the bounding box.

#include <algorithm>
#include <cstdlib>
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

// The cast is unchecked and l.head is dereferenced without a test, so call this only on a
// non-empty list and name the element type it really holds.
template <class X>
X* head(const List& l) {
    return static_cast<X*>(l.head->data);
}

// Bit 0 of a triangle's mask is the selection; isMarked(0) adds 1 for each triangle that has it
// set.
int selectedCount(const Triangulation& tin) {
    int n = 0;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) n += t->isMarked(0);
    return n;
}

// Vertices and edges must have an empty mask, but for triangles bit 0 is masked out first because
// a selection may legitimately remain. A triangle mask of 1 passes, while 17 (bits 0 and 4) leaves
// 16 and fails.
void expectNoScratchBits(const Triangulation& tin) {
    for (Vertex* v : elementsOf<Vertex>(tin.V)) EXPECT_EQ(v->mask, 0);
    for (Edge* e : elementsOf<Edge>(tin.E)) EXPECT_EQ(e->mask, 0);
    for (Triangle* t : elementsOf<Triangle>(tin.T)) EXPECT_EQ(t->mask & ~1, 0);
}

/// The grid's triangle (i,j), (i+1,j), (i+1,j+1).
Triangle* lowerTriangle(const Triangulation& tin, int i, int j) {
    // The cell's diagonal borders both of its triangles, so the one that also has the corner (i+1,
    // j) is the wanted one. Edge and vertex are looked up by coordinates at z = 0 and used
    // unchecked, so the cell must exist in the grid.
    Edge* d = findEdge(tin, Point(i, j, 0), Point(i + 1, j + 1, 0));
    Vertex* r = findVertex(tin, Point(i + 1, j, 0));
    return d->t1->hasVertex(r) ? d->t1 : d->t2;
}

class ComponentsTest : public ::testing::Test {
protected:
    // Runs before each test body; gtest builds a new fixture per test, so tin starts out empty
    // every time.
    void SetUp() override { initKernel(0.0001); }
    Triangulation tin;
};

// ---- counts and report ----

TEST_F(ComponentsTest, ReportFigures) {
    // The expected figures follow from V - E + T = 2 * (shells - handles) for closed meshes. The
    // torus gives 48 - 144 + 96 = 0, so one shell has one handle; the two spheres give 84 - 240 +
    // 160 = 4, so two shells have none.
    struct Case {
        const char* what;
        void (*build)(Triangulation&);
        const char* report;
    } const cases[] = {
        {"tetrahedron", test::buildTetrahedron,
         "INFO- *** Triangulation Report ***\nINFO- V: 4\nINFO- E: 6\nINFO- T: 4\n"
         "INFO- Boundary: 0 components.\nINFO- Handles: 0.\nINFO- Shells: 1.\n"},
        {"torus", [](Triangulation& t) { test::buildTorus(t, 8, 6); },
         "INFO- *** Triangulation Report ***\nINFO- V: 48\nINFO- E: 144\nINFO- T: 96\n"
         "INFO- Boundary: 0 components.\nINFO- Handles: 1.\nINFO- Shells: 1.\n"},
        {"two disjoint spheres", [](Triangulation& t) { test::buildTwoSpheres(t, 1); },
         "INFO- *** Triangulation Report ***\nINFO- V: 84\nINFO- E: 240\nINFO- T: 160\n"
         "INFO- Boundary: 0 components.\nINFO- Handles: 0.\nINFO- Shells: 2.\n"},
        {"single triangle", test::buildSingleTriangle,
         "INFO- *** Triangulation Report ***\nINFO- V: 3\nINFO- E: 3\nINFO- T: 1\n"
         "INFO- Boundary: 1 components.\nINFO- Handles: 0.\nINFO- Shells: 1.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Triangulation mesh;
        c.build(mesh);
        ::testing::internal::CaptureStdout();
        mesh.printReport();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.report);
        // Printing needs current counts, so none of the three may still be flagged as out of date
        // afterwards.
        EXPECT_FALSE(mesh.d_boundaries || mesh.d_handles || mesh.d_shells);
        expectNoScratchBits(mesh);
    }
}

TEST_F(ComponentsTest, ReportIsSilentWhenQuiet) {
    test::buildTetrahedron(tin);
    // The object has to be alive while printReport runs, hence a named local rather than a
    // temporary.
    QuietScope silence(true);
    ::testing::internal::CaptureStdout();
    tin.printReport();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(ComponentsTest, UpdateCountsFollowsEveryBoundaryLoop) {
    struct Case {
        const char* what;
        void (*build)(Triangulation&);
        int boundaries, handles, shells;
    } const cases[] = {
        {"strip", [](Triangulation& t) { test::buildStrip(t, 6); }, 1, 0, 1},
        {"grid with two holes",
         [](Triangulation& t) {
             // The two removed triangles have corners with x from 1 to 4 and y from 1 to 2, so
             // they touch neither the rim nor each other. That leaves three separate loops: the
             // rim and two holes.
             test::buildGrid(t, 5, 3);
             lowerTriangle(t, 1, 1)->mark(0);
             lowerTriangle(t, 3, 1)->mark(0);
             t.removeSelectedTriangles();
         },
         3, 0, 1},
        {"torus and a triangle",
         [](Triangulation& t) {
             // lone is destroyed when the builder returns, so the counts checked later depend on t
             // having taken over its triangle completely.
             Triangulation lone;
             test::buildTorus(t, 5, 4);
             test::buildSingleTriangle(lone);
             t.appendMesh(lone);
         },
         1, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Triangulation mesh;
        c.build(mesh);
        // Forces updateCounts to work the figures out again instead of relying on what the builder
        // left behind.
        mesh.setDirty();
        mesh.updateCounts();
        EXPECT_EQ(mesh.n_boundaries, c.boundaries);
        EXPECT_EQ(mesh.n_handles, c.handles);
        EXPECT_EQ(mesh.n_shells, c.shells);
        EXPECT_FALSE(mesh.d_boundaries || mesh.d_handles || mesh.d_shells);
        expectNoScratchBits(mesh);
    }
}

// ---- shells ----

TEST_F(ComponentsTest, ListShellsInOrderOfFirstTriangle) {
    Triangulation lone;
    test::buildTwoSpheres(tin, 0);
    test::buildSingleTriangle(lone);
    // Prepending puts the lone triangle at the front of T, which is why the expected sizes start
    // with 1 and the two 20-triangle spheres follow.
    tin.prependMesh(lone);
    List shells = tin.listShells();
    ASSERT_EQ(shells.numels, 3);
    const int sizes[] = {1, 20, 20};
    int k = 0, total = 0;
    std::vector<Triangle*> seen;
    for (List* shell : elementsOf<List>(shells)) {
        EXPECT_EQ(shell->numels, sizes[k++]);
        total += shell->numels;
        // each shell starts at the first triangle of T not in an earlier shell
        for (Triangle* t : elementsOf<Triangle>(tin.T)) {
            bool earlier = false;
            for (Triangle* s : seen) earlier |= s == t;
            if (!earlier) {
                EXPECT_EQ(head<Triangle>(*shell), t);
                break;
            }
        }
        // Added only after the head check; otherwise the shell's own triangles would count as
        // belonging to an earlier shell.
        for (Triangle* t : elementsOf<Triangle>(*shell)) seen.push_back(t);
    }
    // 1 + 20 + 20 = 41, the whole of T.
    EXPECT_EQ(total, tin.T.numels);
    // The elements of shells are themselves lists, so the shell pointers must not be used after
    // this call.
    Triangulation::releaseShellList(shells);
    EXPECT_EQ(shells.numels, 0);
    expectNoScratchBits(tin);
}

TEST_F(ComponentsTest, CopyShellCopiesOneComponent) {
    test::buildTwoSpheres(tin, 1);
    Triangulation torus;
    test::buildTorus(torus, 6, 4);
    // With the torus in front, the head of T lies in the torus, and the copy must have its 6 * 4 =
    // 24 vertices and none of the spheres'.
    tin.prependMesh(torus);
    for (bool keepRef : {false, true}) {
        SCOPED_TRACE(keepRef ? "keepRef" : "no keepRef");
        std::unique_ptr<Triangulation> copy = tin.copyShell(head<Triangle>(tin.T), keepRef);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->V.numels, 24);
        EXPECT_EQ(copy->E.numels, 72);
        EXPECT_EQ(copy->T.numels, 48);
        EXPECT_EQ(copy->n_handles, 1);
        EXPECT_EQ(copy->n_shells, 1);
        expectConsistent(*copy, false);
        int referenced = 0;
        for (Vertex* v : elementsOf<Vertex>(tin.V))
            if (v->info) {
                ++referenced;
                // With keepRef each source vertex of the shell points to its copy through info:
                // the positions must match, and the pointer must be a node of the copy's own
                // vertex list.
                EXPECT_EQ(*static_cast<Vertex*>(v->info), *v);
                EXPECT_NE(copy->V.findNode(v->info), nullptr);
            }
        // Of the 24 + 84 source vertices only those of the copied shell may carry a reference.
        EXPECT_EQ(referenced, keepRef ? 24 : 0);
        // The references lead into copy, which is destroyed at the end of this pass, so they are
        // cleared before they dangle.
        for (Vertex* v : elementsOf<Vertex>(tin.V)) v->info = nullptr;
        for (Edge* e : elementsOf<Edge>(tin.E)) e->info = nullptr;
        for (Triangle* t : elementsOf<Triangle>(tin.T)) t->info = nullptr;
    }
    EXPECT_EQ(tin.T.numels, 48 + 160);
    expectConsistent(tin, false);
    expectNoScratchBits(tin);
}

TEST_F(ComponentsTest, CopySelectionCopiesTheSelectedRegion) {
    test::buildGrid(tin, 6, 3);
    // two selected blocks, left of x = 2 and right of x = 4, touching nothing
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        // Centroids lie a third or two thirds into a cell, never on a grid line, so the strict
        // comparisons pick whole columns. Each block is 2 by 3 cells: 12 triangles and 3 * 4 = 12
        // vertices.
        Point c = t->centroid();
        if (c.x < 2 || c.x > 4) t->mark(0);
    }
    Triangle* left = lowerTriangle(tin, 0, 0);
    Triangle* right = lowerTriangle(tin, 5, 0);
    Triangle* unselected = lowerTriangle(tin, 3, 0);
    // A start triangle that is not selected yields null, even though other triangles are selected.
    EXPECT_EQ(tin.copySelection(unselected), nullptr);

    struct Case {
        const char* what;
        Triangle* from;
        int v, t, shells;
    } const cases[] = {
        {"all selected triangles", nullptr, 24, 24, 2},
        {"region of one triangle", left, 12, 12, 1},
        {"region of another", right, 12, 12, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = test::meshSnapshot(tin, false);
        std::unique_ptr<Triangulation> copy = tin.copySelection(c.from);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->V.numels, c.v);
        EXPECT_EQ(copy->T.numels, c.t);
        EXPECT_EQ(copy->n_shells, c.shells);
        // Each block is a disc with a single rim, so there are as many boundary loops as shells.
        EXPECT_EQ(copy->n_boundaries, c.shells);
        for (Triangle* t : elementsOf<Triangle>(copy->T)) {
            // Here info leads from the copied triangle back to its source, the opposite direction
            // to copyShell, where the source points to the copy.
            auto* src = static_cast<Triangle*>(t->info);
            ASSERT_NE(tin.T.findNode(src), nullptr);
            EXPECT_TRUE(src->isMarked(0));
            EXPECT_EQ(t->centroid(), src->centroid());
        }
        expectConsistent(*copy, false);
        // the source keeps its connectivity, masks and (null) infos
        EXPECT_EQ(test::meshSnapshot(tin, false), before);
        for (Vertex* v : elementsOf<Vertex>(tin.V)) EXPECT_EQ(v->info, nullptr);
    }
    expectConsistent(tin, false);

    // With nothing selected the result is null, not an empty mesh.
    tin.clearTriangleBit(0);
    EXPECT_EQ(tin.copySelection(), nullptr);
}

TEST_F(ComponentsTest, CopySelectionSplitsVerticesWhereTheRegionTouchesItself) {
    // two selected squares of a grid meeting only at the vertex (1, 1)
    test::buildGrid(tin, 2, 2);
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        Point c = t->centroid();
        if ((c.x < 1 && c.y < 1) || (c.x > 1 && c.y > 1)) t->mark(0);
    }
    std::unique_ptr<Triangulation> copy = tin.copySelection();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->T.numels, 4);
    // Two squares with four corners each: the vertex (1, 1) is duplicated, so there are 8 vertices
    // and not 7, and the squares come out as two shells.
    EXPECT_EQ(copy->V.numels, 8);
    EXPECT_EQ(copy->n_shells, 2);
    expectConsistent(*copy, false);
}

TEST_F(ComponentsTest, DetachShellMovesOneComponent) {
    for (bool keepRef : {false, true}) {
        SCOPED_TRACE(keepRef ? "keepRef" : "no keepRef");
        // Detaching changes the mesh, so each pass builds its own.
        Triangulation mesh;
        test::buildTwoSpheres(mesh, 1);
        List shells = mesh.listShells();
        auto* first = head<List>(shells);
        auto* second = static_cast<List*>(shells.tail->data);
        Triangle* inFirst = head<Triangle>(*first);
        // One selected triangle in the shell to be detached shows whether the selection travels
        // with it; the marks set below on the other shell must stay where they are.
        static_cast<Triangle*>(first->tail->data)->mark(0);
        Triangle* keptSelected = head<Triangle>(*second);
        keptSelected->mark(0);
        keptSelected->mark(6);
        // Only the address matters: it is a recognisable info value that nothing reads through.
        int sentinel = 0;
        Vertex* withInfo = inFirst->v1();
        withInfo->info = &sentinel;
        Vertex* kept = keptSelected->v1();
        kept->info = &sentinel;
        kept->mark(5);
        // Frees the lists but not the triangles in them; first and second are invalid from here
        // on, while inFirst and keptSelected are still used.
        Triangulation::releaseShellList(shells);

        std::unique_ptr<Triangulation> part = mesh.detachShell(inFirst, keepRef);
        ASSERT_NE(part, nullptr);
        mesh.updateCounts();
        EXPECT_EQ(part->n_shells, 1);
        EXPECT_EQ(mesh.n_shells, 1);
        EXPECT_EQ(part->T.numels + mesh.T.numels, 160);
        EXPECT_EQ(part->V.numels, 42);
        expectConsistent(*part, false);
        expectConsistent(mesh, false);
        // the remaining shell keeps its masks and infos either way
        EXPECT_TRUE(keptSelected->isMarked(0) && keptSelected->isMarked(6));
        EXPECT_TRUE(kept->isMarked(5));
        EXPECT_EQ(kept->info, &sentinel);
        int carried = 0;
        for (Vertex* v : elementsOf<Vertex>(part->V)) carried += v->info == &sentinel;
        // The selection bit reaches the detached part only with keepRef.
        EXPECT_EQ(selectedCount(*part), keepRef ? 1 : 0);
        // a vertex copy takes over a set info pointer in both forms
        EXPECT_EQ(carried, 1);
    }
    // An empty mesh has no shell to detach.
    EXPECT_EQ(tin.detachFirstShell(), nullptr);
}

TEST_F(ComponentsTest, DetachFirstShellTakesTheHeadShell) {
    test::buildTwoSpheres(tin, 0);
    Triangulation lone;
    test::buildSingleTriangle(lone);
    tin.prependMesh(lone);
    std::unique_ptr<Triangulation> part = tin.detachFirstShell();
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->T.numels, 1);
    EXPECT_EQ(part->n_boundaries, 1);
    // Only the prepended triangle left; both spheres of 20 remain.
    EXPECT_EQ(tin.T.numels, 40);
    expectConsistent(tin, false);
}

// ---- selections ----

TEST_F(ComponentsTest, WidenSelectionTwiceSelectsTwoVertexRings) {
    test::buildGrid(tin, 8, 8);
    Triangle* t = lowerTriangle(tin, 4, 4);
    t->mark(0);
    std::vector<Point> seed = {*t->v1(), *t->v2(), *t->v3()};
    // graph distance on this grid, whose diagonals run along (+1, +1)
    auto hops = [](const Point& a, const Point& b) {
        // Steps of equal sign can use the diagonals, so the larger one counts: (2, 1) is 2 hops.
        // Steps of opposite sign cannot, so they add up: (1, -1) is also 2.
        int di = int(b.x - a.x), dj = int(b.y - a.y);
        if ((di >= 0) == (dj >= 0)) return std::max(std::abs(di), std::abs(dj));
        return std::abs(di) + std::abs(dj);
    };
    // The seed's three inner vertices have six triangles each. Of these 18, three are counted
    // twice and the seed three times, which leaves 13 triangles, 12 of them new.
    EXPECT_EQ(tin.widenSelection(), 12);
    const int second = tin.widenSelection();
    int expected = 0;
    for (Triangle* s : elementsOf<Triangle>(tin.T)) {
        // Larger than any hop distance on an 8 by 8 grid.
        int nearest = 99;
        for (const Vertex* v : {s->v1(), s->v2(), s->v3()})
            for (const Point& p : seed) nearest = std::min(nearest, hops(p, *v));
        // The first widening reaches the vertices one hop from the seed, and the second selects
        // every triangle touching one of those.
        bool within = nearest <= 1;
        EXPECT_EQ(s->isMarked(0), within) << "centroid " << s->centroid().x << ", " << s->centroid().y;
        expected += within;
    }
    // The return value counts only newly selected triangles, so the 13 already selected are taken
    // off.
    EXPECT_EQ(second, expected - 13);
    expectNoScratchBits(tin);
}

TEST_F(ComponentsTest, SelectBoundaryTriangles) {
    test::buildGrid(tin, 3, 3);
    // A triangle qualifies by touching the boundary with a single vertex. Of the 18 triangles only
    // the two in the centre cell do not, and a second call finds nothing new.
    EXPECT_EQ(tin.selectBoundaryTriangles(), 16);
    EXPECT_EQ(tin.selectBoundaryTriangles(), 0);
    EXPECT_FALSE(lowerTriangle(tin, 1, 1)->isMarked(0));
    expectNoScratchBits(tin);
}

TEST_F(ComponentsTest, FlipSelection) {
    test::buildGrid(tin, 5, 2);
    // a selected column at x in [2, 3] parts the unselected rest in two
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        double x = t->centroid().x;
        if (x > 2 && x < 3) t->mark(0);
    }
    // Given a triangle, the flip spreads only through connected triangles in the same state. It
    // stops at the selected column, so the left part joins the selection and the right part stays
    // unselected.
    tin.flipSelection(lowerTriangle(tin, 0, 0));
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        double x = t->centroid().x;
        EXPECT_EQ(t->isMarked(0), x < 3) << x;
    }
    // Without a start triangle every triangle is flipped, whether connected or not.
    tin.flipSelection();
    for (Triangle* t : elementsOf<Triangle>(tin.T)) EXPECT_EQ(t->isMarked(0), t->centroid().x > 3);
}

TEST_F(ComponentsTest, TrianglesWithinRadius) {
    test::buildGrid(tin, 5, 5);
    const Point centre(2, 2, 0);
    Triangle* inside = lowerTriangle(tin, 2, 2);
    Triangle* outside = lowerTriangle(tin, 4, 4);

    List near = tin.trianglesWithinRadius(inside, 1.5, centre);
    // The corners of the square from (1, 1) to (3, 3) are about 1.41 from the centre, and the next
    // grid points are at least 2 away. That gives 4 cells of 2 triangles.
    EXPECT_EQ(near.numels, 8);
    for (Triangle* t : elementsOf<Triangle>(near))
        for (const Vertex* v : {t->v1(), t->v2(), t->v3()}) EXPECT_LE(v->distance(centre), 1.5);
    // The start triangle must itself lie inside the sphere, or the list is empty.
    EXPECT_TRUE(tin.trianglesWithinRadius(outside, 1.5, centre).empty());
    // radius 1: no neighbour of this triangle lies inside
    EXPECT_EQ(tin.trianglesWithinRadius(lowerTriangle(tin, 1, 2), 1.0, centre).numels, 1);
    expectNoScratchBits(tin);

    EXPECT_EQ(tin.selectSphericalRegion(inside, 1.5, centre), 8);
    EXPECT_EQ(selectedCount(tin), 8);
}

// ---- box and marks ----

TEST_F(ComponentsTest, BoundingBoxReturnsTheLongestSide) {
    struct Case {
        const char* what;
        int nx, ny;
        double longest;
    } const cases[] = {
        {"x longest", 3, 2, 3},
        {"y longest", 2, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Triangulation mesh;
        test::buildGrid(mesh, c.nx, c.ny);
        Point lo, hi;
        // The sides are small whole numbers, so an exact comparison of doubles holds.
        EXPECT_EQ(mesh.boundingBox(lo, hi), c.longest);
        EXPECT_EQ(lo, Point(0, 0, 0));
        EXPECT_EQ(hi, Point(c.nx, c.ny, 0));
    }
    Triangulation empty;
    Point lo, hi;
    // An empty mesh gives an inverted box, lo above hi, and a negative length by which a caller
    // can recognise it.
    EXPECT_LT(empty.boundingBox(lo, hi), 0);
    EXPECT_GT(lo.x, hi.x);
}

TEST_F(ComponentsTest, TriangleBitsAndClearAllMarks) {
    test::buildTetrahedron(tin);
    tin.setTriangleBit(4);
    // The whole mask is compared, so setting bit 4 must give exactly 16 and touch no other bit.
    for (Triangle* t : elementsOf<Triangle>(tin.T)) EXPECT_EQ(t->mask, 1u << 4);
    tin.clearTriangleBit(4);
    for (Triangle* t : elementsOf<Triangle>(tin.T)) EXPECT_EQ(t->mask, 0);
    head<Vertex>(tin.V)->mark(2);
    head<Edge>(tin.E)->mark(7);
    tin.setTriangleBit(0);
    tin.clearAllMarks();
    // This check ignores the triangles' bit 0, so the selection is counted separately below.
    expectNoScratchBits(tin);
    EXPECT_EQ(selectedCount(tin), 0);
}

}  // namespace
}  // namespace trimend
