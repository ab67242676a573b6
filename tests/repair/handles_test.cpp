/*
 * Runs the handle search and the handle removal on tori, spheres and a strip whose topology is
 * known beforehand. selectHandles takes a ball radius and leaves its choice in triangle bit 0,
 * while a return of 1 means it refused the mesh. removeAllHandles is judged by the mesh it leaves:
 * its handle, boundary and shell counts, which are refreshed with updateCounts before they are
 * read.
 */
#include "repair/handles.h"

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/messages.h"
#include "connectivity_check.h"
#include "mesh_builders.h"
#include "test_support.h"

namespace trimend {
namespace {

class HandlesTest : public test::QuietKernelTest {
protected:
    int selectedCount() const {
        int n = 0;
        for (Triangle* t : elementsOf<Triangle>(tin.T)) n += t->isMarked(0) ? 1 : 0;
        return n;
    }
    // Zero handles, zero boundaries and one shell together mean the topology of a sphere. The
    // minimum keeps a mesh that shrank to almost nothing from passing.
    void expectClosedSphereLike(int minTriangles) {
        tin.updateCounts();
        EXPECT_EQ(0, tin.n_handles);
        EXPECT_EQ(0, tin.n_boundaries);
        EXPECT_EQ(1, tin.n_shells);
        EXPECT_GE(tin.T.numels, minTriangles);
        test::expectConsistent(tin, false);
    }

    Triangulation tin;
};

TEST_F(HandlesTest, TorusLosesItsHandle) {
    test::buildTorus(tin, 12, 8, 2.0, 1.0);
    tin.updateCounts();
    ASSERT_EQ(1, tin.n_handles);

    EXPECT_TRUE(removeAllHandles(tin));
    expectClosedSphereLike(20);
}

// Two shells go in and one must come out. selectHandles alone refuses a mesh of two shells, so the
// removal has to drop one before it can search.
TEST_F(HandlesTest, KeepsOnlyTheLargestShellFirst) {
    test::buildTorus(tin, 12, 8, 2.0, 1.0);
    Triangulation sphere;
    test::buildIcosphere(sphere, 0, Point(0, 0, 3), 0.5);
    tin.appendMesh(sphere);
    tin.setDirty();

    EXPECT_TRUE(removeAllHandles(tin));
    expectClosedSphereLike(20);
}

TEST_F(HandlesTest, SphereIsUntouched) {
    test::buildIcosphere(tin, 2);
    const std::string before = test::meshSnapshot(tin);
    EXPECT_TRUE(removeAllHandles(tin));
    EXPECT_EQ(before, test::meshSnapshot(tin));
}

TEST_F(HandlesTest, SelectHandlesRefusesWithoutChange) {
    struct Case {
        void (*build)(Triangulation&);
        const char* what;
    };
    const Case cases[] = {
        {[](Triangulation& m) { test::buildTwoSpheres(m, 1); }, "two shells"},
        {[](Triangulation& m) { test::buildStrip(m, 8); }, "every triangle touches the boundary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Triangulation m;
        c.build(m);
        static_cast<Triangle*>(m.T.head->data)->mark(0);
        const std::string before = test::meshSnapshot(m);
        EXPECT_EQ(1, selectHandles(m, 2.0));
        EXPECT_EQ(before, test::meshSnapshot(m));
    }
}

TEST_F(HandlesTest, BallSmallerThanItsTriangleSelectsNothing) {
    // the candidate triangle is outside its own tiny ball; its region must
    // not be flipped into a selection of the whole mesh
    test::buildTorus(tin, 12, 8, 2.0, 0.5);
    // A return of 0 only says the mesh was accepted; that nothing was found shows in the empty
    // selection, so both are checked.
    EXPECT_EQ(0, selectHandles(tin, 0.01));
    EXPECT_EQ(0, selectedCount());
    test::expectConsistent(tin, false);
}

TEST_F(HandlesTest, BallCoveringTheWholeMeshIsNotCut) {
    // a thin torus: the first ball that holds the handle is the whole mesh
    test::buildTorus(tin, 12, 8, 2.0, 0.5);
    EXPECT_EQ(0, selectHandles(tin, 10.0));
    EXPECT_EQ(0, selectedCount());

    // With nothing to cut, the removal must report failure and leave the handle in place.
    const int before = tin.T.numels;
    EXPECT_FALSE(removeAllHandles(tin));
    EXPECT_EQ(before, tin.T.numels);
    tin.updateCounts();
    EXPECT_EQ(1, tin.n_handles);
}

}  // namespace
}  // namespace trimend
