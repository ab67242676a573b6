/*
 * Exercises uniform resampling and the steps it is built on: relaxing vertices, swapping edges,
 * splitting towards a higher vertex count and collapsing towards a lower one. Whole-mesh tests
 * compare edge spread, element counts and topology before and after, while smaller ones call
 * relaxedPosition and collapseCost directly on hand-made meshes. Marks matter throughout: feature
 * edges pin vertices and pass to split halves, and scratch marks must be gone when a call returns.
 */
#include "repair/remeshing.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/messages.h"
#include "connectivity_check.h"
#include "mesh_builders.h"
#include "test_support.h"

namespace trimend {
namespace {

class RemeshingTest : public test::QuietKernelTest {
protected:
    Triangulation tin;
};

/// Standard deviation of the edge lengths over their mean.
double lengthSpread(const Triangulation& m) {
    double sum = 0, sq = 0;
    for (const Edge* e : elementsOf<Edge>(m.E)) {
        sum += e->length();
        sq += e->squaredLength();
    }
    // The result does not depend on scale: lengths 1 and 3 have mean 2 and mean square 5, which
    // gives sqrt(5 - 4) / 2 = 0.5. The clamp at zero keeps rounding from putting a negative number
    // under the root when all lengths are equal. The mesh needs at least one edge.
    const double mean = sum / m.E.numels;
    return std::sqrt(std::max(0.0, sq / m.E.numels - mean * mean)) / mean;
}

// The number of handles tells the shapes apart, 1 for a torus and 0 for a sphere, so a change of
// topology is caught even if the surface stays closed.
void expectClosedAndSound(Triangulation& m, int handles) {
    m.updateCounts();
    EXPECT_EQ(0, m.n_boundaries);
    EXPECT_EQ(1, m.n_shells);
    EXPECT_EQ(handles, m.n_handles);
    test::expectConsistent(m, false);
}

bool allFacingUp(const Triangulation& m) {
    for (const Triangle* t : elementsOf<Triangle>(m.T))
        if (t->normal().z <= 0) return false;
    return true;
}

TEST_F(RemeshingTest, RelaxationEvensEdgesAndKeepsTheMeshSound) {
    test::buildTorus(tin, 12, 8, 2.0, 0.5);
    // A selection made beforehand must not survive the call, which is checked further down.
    static_cast<Triangle*>(tin.T.head->data)->mark(0);
    const int v = tin.V.numels, e = tin.E.numels, t = tin.T.numels;
    const double before = lengthSpread(tin);

    // With a target of 0 the vertex count is not adjusted; only positions and connections may
    // change, so all three element counts have to stay the same.
    EXPECT_EQ(1, resampleUniformly(tin, 10, tin.E.numels, 0));

    EXPECT_LT(lengthSpread(tin), 0.75 * before);
    EXPECT_EQ(v, tin.V.numels);
    EXPECT_EQ(e, tin.E.numels);
    EXPECT_EQ(t, tin.T.numels);
    for (Triangle* s : elementsOf<Triangle>(tin.T)) EXPECT_FALSE(s->isMarked(0));
    expectClosedAndSound(tin, 1);
}

TEST_F(RemeshingTest, ReachesTheTargetVertexCount) {
    struct Case {
        int level, target;
        const char* what;
    };
    // An icosphere of level n has 10 * 4^n + 2 vertices: level 1 grows from 42 to 150, level 3
    // shrinks from 642 to 200.
    const Case cases[] = {
        {1, 150, "splitting the longest edges"},
        {3, 200, "collapsing the cheapest edges"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Triangulation m;
        test::buildIcosphere(m, c.level);
        const double before = lengthSpread(m);
        resampleUniformly(m, 5, m.E.numels, c.target);
        // The allowance is five percent of the target, so 150 accepts 143 to 157 and 200 accepts
        // 190 to 210.
        EXPECT_NEAR(c.target, m.V.numels, c.target / 20.0);
        EXPECT_LT(lengthSpread(m), std::max(before, 0.2));
        expectClosedAndSound(m, 0);
    }
}

TEST_F(RemeshingTest, TargetEqualToTheVertexCountChangesNothing) {
    test::buildIcosphere(tin, 1);
    const std::string before = test::meshSnapshot(tin);
    resampleUniformly(tin, 0, tin.E.numels, tin.V.numels);
    EXPECT_EQ(before, test::meshSnapshot(tin));
    EXPECT_EQ(0, epsilonSample(tin, tin.V.numels));
    EXPECT_EQ(0, decimateToVertexCount(tin, tin.V.numels));
}

TEST_F(RemeshingTest, EqualEdgesStayPut) {
    test::buildIcosphere(tin, 0);
    std::vector<Point> pos;
    std::vector<std::pair<Vertex*, Vertex*>> ends;
    for (Vertex* v : elementsOf<Vertex>(tin.V)) pos.push_back(*v);
    // The ends are stored in pointer order, so an edge that merely changed direction still
    // compares equal, while a swapped one does not.
    for (Edge* e : elementsOf<Edge>(tin.E)) ends.emplace_back(std::min(e->v1, e->v2), std::max(e->v1, e->v2));

    resampleUniformly(tin, 1, tin.E.numels, 0);

    std::size_t i = 0;
    // Positions are matched by list order, so this also relies on the vertex list not being
    // reordered.
    for (Vertex* v : elementsOf<Vertex>(tin.V)) EXPECT_LT(v->distance(pos[i++]), 1e-12);
    i = 0;
    for (Edge* e : elementsOf<Edge>(tin.E)) {
        EXPECT_EQ(ends[i], std::make_pair(std::min(e->v1, e->v2), std::max(e->v1, e->v2)));
        ++i;
    }
    expectClosedAndSound(tin, 0);
}

TEST_F(RemeshingTest, SwapNeedsMoreThanOnePartInAMillion) {
    // a rhombus split along x; all sides are equal, so relaxation leaves it
    // alone and only the swap decides
    struct Case {
        double shrink;
        bool swapped;
    };
    // The existing diagonal has length 2 and the other one 2 * (1 - shrink). Shorter by half a
    // millionth is not enough to swap, shorter by two millionths is.
    const Case cases[] = {{0.0, false}, {0.5e-6, false}, {2e-6, true}, {0.1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shrink);
        Triangulation m;
        const double b = 1 - c.shrink;
        test::buildFromFaces(m, {{-1, 0, 0}, {0, -b, 0}, {1, 0, 0}, {0, b, 0}}, {{0, 1, 2}, {0, 2, 3}});
        resampleUniformly(m, 1, m.E.numels, 0);
        EXPECT_EQ(c.swapped, test::findEdge(m, Point(0, -b, 0), Point(0, b, 0)) != nullptr);
        // Exactly one of the two diagonals may exist afterwards, hence the negated expectation.
        EXPECT_EQ(!c.swapped, test::findEdge(m, Point(-1, 0, 0), Point(1, 0, 0)) != nullptr);
        test::expectConsistent(m, false);
    }
}

TEST_F(RemeshingTest, RelaxedPositionByBorderEdges) {
    // boundary vertex with two border edges slides along the boundary to
    // balance them
    test::buildGrid(tin, 2, 2);
    Vertex* side = test::findVertex(tin, Point(1, 0, 0));
    // The border neighbours sit at x = 0 and x = 2, so the edges now measure 0.6 and 1.4 and
    // balance again at x = 1.
    side->x = 0.6;
    Point p = relaxedPosition(side, 1.0);
    EXPECT_NEAR(1.0, p.x, 1e-12);
    EXPECT_NEAR(0.0, p.y, 1e-12);
    EXPECT_NEAR(0.0, p.z, 1e-12);

    // three feature edges through an interior vertex pin it
    Vertex* centre = test::findVertex(tin, Point(1, 1, 0));
    centre->x = 1.3;
    List ve = centre->vertexEdges();
    int marked = 0;
    for (Edge* e : elementsOf<Edge>(ve))
        if (marked < 3) {
            e->mark(kFeatureEdge);
            ++marked;
        }
    p = relaxedPosition(centre, 1.0);
    // The comparison is exact: a pinned vertex gets its own position back, not one recomputed with
    // rounding.
    EXPECT_EQ(Point(1.3, 1, 0), p);
}

TEST_F(RemeshingTest, InteriorVertexMovesTangentiallyTowardsEqualEdges) {
    // regular hexagon fan of radius 1, centre pushed off the middle
    std::vector<Point> pts{{0.3, 0.1, 0}};
    for (int k = 0; k < 6; ++k) pts.emplace_back(std::cos(k * kPi / 3), std::sin(k * kPi / 3), 0);
    std::vector<test::Face> faces;
    // The modulo closes the fan: for k = 5 the face is {0, 6, 1}.
    for (int k = 0; k < 6; ++k) faces.push_back({0, 1 + k, 1 + (k + 1) % 6});
    test::buildFromFaces(tin, pts, faces);
    Vertex* centre = test::findVertex(tin, pts[0]);

    const Point p = relaxedPosition(centre, 1.0);
    EXPECT_EQ(0.0, p.z);
    // The centre starts about 0.316 from the middle, so the new position must lie within about
    // 0.221 of it.
    EXPECT_LT(p.length(), 0.7 * centre->length());
}

TEST_F(RemeshingTest, DecimationKeepsTheBoundary) {
    test::buildGrid(tin, 6, 6);
    std::vector<Point> rim;
    for (Vertex* v : elementsOf<Vertex>(tin.V))
        if (v->isOnBoundary()) rim.push_back(*v);
    ASSERT_EQ(24u, rim.size());

    // The grid has 49 vertices, 24 of them on the rim. Reaching 35 removes 14 of the 25 inner
    // ones, so the target can be met without touching the rim.
    EXPECT_EQ(1, decimateToVertexCount(tin, 35));

    EXPECT_EQ(35, tin.V.numels);
    for (const Point& p : rim) EXPECT_NE(nullptr, test::findVertex(tin, p));
    // Decimation must leave the two lowest vertex mark bits and the edge info pointers cleared for
    // later operations.
    for (Vertex* v : elementsOf<Vertex>(tin.V)) EXPECT_EQ(0, v->mask & 3);
    for (Edge* e : elementsOf<Edge>(tin.E)) EXPECT_EQ(nullptr, e->info);
    EXPECT_TRUE(allFacingUp(tin));
    tin.updateCounts();
    EXPECT_EQ(1, tin.n_boundaries);
    test::expectConsistent(tin, false);
}

TEST_F(RemeshingTest, SplittingCarriesTheFeatureMarkToBothHalves) {
    test::buildGrid(tin, 1, 1);
    test::findEdge(tin, Point(0, 0, 0), Point(1, 1, 0))->mark(kFeatureEdge);

    // The square has four vertices and its diagonal is the longest edge, so a target of 5 means
    // one split, at the diagonal's midpoint.
    EXPECT_EQ(1, epsilonSample(tin, 5));

    ASSERT_EQ(5, tin.V.numels);
    const Point mid(0.5, 0.5, 0);
    int marked = 0;
    for (Edge* e : elementsOf<Edge>(tin.E)) marked += e->isMarked(kFeatureEdge) ? 1 : 0;
    EXPECT_EQ(2, marked);
    EXPECT_TRUE(test::findEdge(tin, Point(0, 0, 0), mid)->isMarked(kFeatureEdge));
    EXPECT_TRUE(test::findEdge(tin, mid, Point(1, 1, 0))->isMarked(kFeatureEdge));
    test::expectConsistent(tin, false);
}

TEST_F(RemeshingTest, BorderEdgesCostTheMost) {
    test::buildGrid(tin, 2, 2);
    Edge* rimEdge = test::findEdge(tin, Point(0, 0, 0), Point(1, 0, 0));
    Edge* inner = test::findEdge(tin, Point(1, 0, 0), Point(1, 1, 0));
    // Mark 0 is set by hand on both ends of the rim edge. The inner edge shares just one of these
    // vertices and therefore keeps a finite cost.
    rimEdge->v1->mark(0);
    rimEdge->v2->mark(0);
    EXPECT_EQ(kDoubleMax, collapseCost(rimEdge));
    // a feature edge between border vertices stays collapsible
    rimEdge->mark(kFeatureEdge);
    EXPECT_LT(collapseCost(rimEdge), kDoubleMax);
    EXPECT_LT(collapseCost(inner), kDoubleMax);
    for (Vertex* v : elementsOf<Vertex>(tin.V)) v->mask = 0;
}

}  // namespace
}  // namespace trimend
