#include <gtest/gtest.h>

#include "MESH_STRUCTURE/messages.h"
#include "connectivity_check.h"
#include "mesh_builders.h"
#include "repair/orientation.h"

namespace trimend::test {
namespace {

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
    EXPECT_NEAR(outward, volumeOf(tin), 1e-9 * outward);
    EXPECT_EQ(0, orientClosedShellsOutward(tin));
    expectConsistent(tin, false);

    Triangulation grid;
    buildGrid(grid, 3, 3);
    const std::string before = meshSnapshot(grid);
    EXPECT_EQ(0, orientClosedShellsOutward(grid));
    EXPECT_EQ(before, meshSnapshot(grid));
}

}  // namespace
}  // namespace trimend::test
