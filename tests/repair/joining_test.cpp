// Joining of components: overlap cutting and bridging, closest-loop bridging,
// and the component walks beneath them.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MESH_STRUCTURE/messages.h"
#include "connectivity_check.h"
#include "io/io_fixture.h"
#include "mesh_builders.h"
#include "repair/joining.h"

namespace trimend::test {
namespace {

using ::testing::HasSubstr;

// Both spheres have radius 1. At offset 1.0 their centres are about 1.002 apart, less than the two
// radii together, so the surfaces cross, yet after appendMesh they are still two separate shells.
void buildOverlapping(Triangulation& tin, double offset, int level = 2) {
    Triangulation second;
    buildIcosphere(tin, level, Point(0, 0, 0), 1.0);
    buildIcosphere(second, level, Point(offset, 0.05, 0.03), 1.0);
    tin.appendMesh(second);
}

/// Deletes the triangles around the vertex nearest to p: one hole per call.
void punchHole(Triangulation& tin, const Point& p) {
    // The strict comparison keeps the first vertex in list order when several are equally near.
    // The mesh must have at least one vertex, since best is dereferenced after the loop.
    Vertex* best = nullptr;
    for (Vertex* v : elementsOf<Vertex>(tin.V))
        if (!best || v->squaredDistance(p) < best->squaredDistance(p)) best = v;
    List around = best->vertexTriangles();
    for (Triangle* t : elementsOf<Triangle>(around)) t->mark(0);
    // This removes whatever is selected in the mesh, not just the fan marked above, so no triangle
    // may carry mark 0 on entry.
    tin.removeSelectedTriangles();
}

// Looks for leftovers in triangle masks and in vertex masks and info pointers; edges are not
// examined.
bool anyMarks(const Triangulation& tin) {
    for (const Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->mask) return true;
    for (const Vertex* v : elementsOf<Vertex>(tin.V))
        if (v->mask || v->info) return true;
    return false;
}

class Joining : public ::testing::Test {
protected:
    QuietScope silence{true};
    Triangulation tin;
};

TEST_F(Joining, OverlappingSpheresBecomeOneClosedShell) {
    buildOverlapping(tin, 1.0);
    EXPECT_NE(0, joinOverlappingComponents(tin));
    // The shell and boundary counts are refreshed here because the checks below read them as plain
    // fields.
    tin.updateCounts();
    EXPECT_EQ(1, tin.n_shells);
    EXPECT_EQ(0, tin.n_boundaries);
    EXPECT_FALSE(anyMarks(tin));
    expectConsistent(tin, false);
    // the union reaches from -1 to 2 along x
    Point lo, hi;
    tin.boundingBox(lo, hi);
    EXPECT_NEAR(-1.0, lo.x, 0.05);
    EXPECT_NEAR(2.0, hi.x, 0.05);
}

TEST_F(Joining, DisjointClosedSpheresAreNotJoined) {
    buildTwoSpheres(tin, 1);
    const int triangles = tin.T.numels;
    EXPECT_EQ(0, joinOverlappingComponents(tin));
    EXPECT_EQ(0, joinClosestComponents(tin, false)) << "no boundary loops to bridge";
    EXPECT_EQ(triangles, tin.T.numels);
    tin.updateCounts();
    EXPECT_EQ(2, tin.n_shells);
}

TEST_F(Joining, OverlapJoinNeedsTwoShellsAtMost) {
    buildIcosphere(tin, 1);
    testing::internal::CaptureStdout();
    // Overrides the fixture's silence until the end of the test, so that the message reaches the
    // captured stdout.
    QuietScope loud(false);
    EXPECT_EQ(0, joinOverlappingComponents(tin));
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("Only 1 component, nothing joined.\n"));

    Triangulation third;
    buildIcosphere(third, 1, Point(0, 8, 0));
    // Together with the third sphere this gives at least three shells, which is a fatal error,
    // whereas a single shell above merely returned 0 with a message.
    buildTwoSpheres(tin, 1);
    tin.appendMesh(third);
    FatalToException fatal;
    EXPECT_THROW(joinOverlappingComponents(tin), FatalError);
}

TEST_F(Joining, ClosestLoopsAreBridged) {
    buildTwoSpheres(tin, 2);
    punchHole(tin, Point(1, 0, 0));  // facing the other sphere
    punchHole(tin, Point(3, 0, 0));
    punchHole(tin, Point(-1, 0, 0));  // far side, must stay open
    // Of the three loops the bridge uses up the two that face each other, which leaves one shell
    // with one boundary.
    EXPECT_EQ(1, joinClosestComponents(tin, false));
    tin.updateCounts();
    EXPECT_EQ(1, tin.n_shells);
    EXPECT_EQ(1, tin.n_boundaries);
    for (const Vertex* v : elementsOf<Vertex>(tin.V))
        if (v->isOnBoundary()) {
            // Only the ring left by the hole at x = -1 lies here, so this proves that the right
            // pair of loops was chosen.
            EXPECT_LT(v->x, -0.5);
        }
    for (const Vertex* v : elementsOf<Vertex>(tin.V)) EXPECT_EQ(nullptr, v->info);
    expectConsistent(tin);

    testing::internal::CaptureStdout();
    QuietScope loud(false);
    EXPECT_EQ(0, joinClosestComponents(tin, false));
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("Mesh is a single component. Nothing done."));
}

TEST_F(Joining, ComponentWalks) {
    buildTwoSpheres(tin, 1);
    punchHole(tin, Point(4, 1, 0));
    Triangle* first = static_cast<Triangle*>(tin.T.head->data);
    List shell = componentTriangles(first);
    EXPECT_EQ(first, shell.head->data);
    EXPECT_EQ(80, shell.numels);
    EXPECT_TRUE(componentLoops(shell).empty());

    Triangle* last = static_cast<Triangle*>(tin.T.tail->data);
    List open = componentTriangles(last);
    // A vertex of the subdivided icosahedron has five or six triangles around it, hence the lower
    // bound of 5.
    const int removed = 80 - open.numels;
    EXPECT_GE(removed, 5);
    const auto loops = componentLoops(open);
    ASSERT_EQ(1u, loops.size());
    // Removing a fan of n triangles leaves a ring of n vertices.
    EXPECT_EQ(std::size_t(removed), loops[0].size());
    // The modulo compares the successor of the last vertex with the first, so the loop must be
    // both closed and listed in boundary order.
    for (std::size_t i = 0; i < loops[0].size(); ++i)
        EXPECT_EQ(loops[0][(i + 1) % loops[0].size()], loops[0][i]->nextOnBoundary());
    for (const Triangle* t : elementsOf<Triangle>(tin.T)) EXPECT_EQ(0, t->mask);
    for (const Vertex* v : elementsOf<Vertex>(tin.V)) EXPECT_EQ(0, v->mask);
}

}  // namespace
}  // namespace trimend::test
