/*
 * Checks that closed shells are turned so that their signed volume is positive, while open ones
 * are left alone. The first test turns one of two spheres inside out, repairs it and repeats the
 * call to show that nothing more changes. The second builds each mesh twice, once with fresh
 * counts and once marked dirty, and demands the same return value and the same snapshot from both
 * routes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "MESH_STRUCTURE/messages.h"
#include "connectivity_check.h"
#include "mesh_builders.h"
#include "repair/orientation.h"

namespace trimend::test {
namespace {

// Sums over the whole mesh, so a shell that is inside out lowers the total instead of showing up
// by itself.
double volumeOf(Triangulation& tin) {
    List all;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) all.appendTail(t);
    return signedVolume(all);
}

TEST(Orientation, ClosedShellsEndUpOutwardOpenOnesStay) {
    Triangulation tin;
    buildTwoSpheres(tin, 1);
    const double outward = volumeOf(tin);
    ASSERT_GT(outward, 0);
    tin.flipNormals(static_cast<Triangle*>(tin.T.head->data));  // one sphere inside out

    EXPECT_EQ(1, orientClosedShellsOutward(tin));
    // The tolerance is relative to the volume, as flipping triangles can change how the sum
    // rounds.
    EXPECT_NEAR(outward, volumeOf(tin), 1e-9 * outward);
    EXPECT_EQ(0, orientClosedShellsOutward(tin));
    expectConsistent(tin, false);

    Triangulation grid;
    buildGrid(grid, 3, 3);
    const std::string before = meshSnapshot(grid);
    EXPECT_EQ(0, orientClosedShellsOutward(grid));
    EXPECT_EQ(before, meshSnapshot(grid));
}

// With a fresh count of one shell the orientation sums the volume in list
// order instead of walking the shell; it must decide as the walk does, also
// where the volume is zero up to rounding.
TEST(Orientation, OneShellWithoutTheWalkDecidesAsTheWalk) {
    const std::vector<Point> pillow = {Point(0, 0, 0.1), Point(1, 0.3, 0.2), Point(0.2, 1, 0.7)};
    const struct {
        const char* name;
        std::function<void(Triangulation&)> build;
        bool flip;
    } cases[] = {
        {"sphere", [](Triangulation& t) { buildIcosphere(t, 2); }, false},
        {"sphere inside out", [](Triangulation& t) { buildIcosphere(t, 2); }, true},
        {"torus inside out", [](Triangulation& t) { buildTorus(t); }, true},
        {"flat pillow",
         [&](Triangulation& t) {
             // The same three corners are used twice with opposite winding, so the two volume
             // terms cancel except for rounding.
             buildFromFaces(t, pillow, {{0, 1, 2}, {0, 2, 1}});
         },
         false},
        {"flat pillow reversed",
         [&](Triangulation& t) {
             buildFromFaces(t, pillow, {{0, 1, 2}, {0, 2, 1}});
         },
         true},
        {"open grid", [](Triangulation& t) { buildGrid(t, 4, 4); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Triangulation counted, walked;
        for (Triangulation* t : {&counted, &walked}) {
            c.build(*t);
            if (c.flip) t->flipNormals(static_cast<Triangle*>(t->T.head->data));
        }
        counted.updateCounts();
        // Without exactly one counted shell the comparison below would not exercise the route that
        // skips the walk.
        ASSERT_EQ(1, counted.n_shells);
        // Makes the counts stale, so this copy cannot rely on a known single shell.
        walked.setDirty();
        EXPECT_EQ(orientClosedShellsOutward(walked), orientClosedShellsOutward(counted));
        EXPECT_EQ(meshSnapshot(walked), meshSnapshot(counted));
        expectConsistent(counted, false);
    }
}

}  // namespace
}  // namespace trimend::test
