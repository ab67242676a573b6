// The cleaning loop on meshes built in code: clean input, self-intersections,
// holes, and the stage messages of the escalation.

#include <array>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MESH_STRUCTURE/messages.h"
#include "connectivity_check.h"
#include "mesh_builders.h"
#include "repair/cleaning.h"
#include "repair/degeneracies.h"
#include "repair/self_intersections.h"

namespace trimend::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string cleanCapturing(Triangulation& tin, bool& ok, int iterations = 12, int shells = 1) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ok = cleanMesh(tin, 0.0, iterations, shells);
    std::string out = testing::internal::GetCapturedStdout();
    return out + testing::internal::GetCapturedStderr();
}

bool hasIntersections(Triangulation& tin) {
    QuietScope silence(true);
    tin.clearTriangleBit(0);
    const bool found = markIntersectingTriangles(tin, 100) > 0;
    tin.clearTriangleBit(0);
    return found;
}

/// Moves every vertex by up to `amount` in each coordinate.
void jitter(Triangulation& tin, double amount, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-amount, amount);
    for (Vertex* v : elementsOf<Vertex>(tin.V)) *v += Point(d(gen), d(gen), d(gen));
}

void expectClosedAndClean(Triangulation& tin, int shells) {
    tin.updateCounts();
    EXPECT_EQ(shells, tin.n_shells);
    EXPECT_EQ(0, tin.n_boundaries);
    EXPECT_FALSE(hasIntersections(tin));
    expectConsistent(tin, false);
}

TEST(CleanMesh, CleanMeshPassesInTheFirstIteration) {
    Triangulation tin;
    buildIcosphere(tin, 2);
    const int v = tin.V.numels, t = tin.T.numels;
    bool ok = false;
    const std::string out = cleanCapturing(tin, ok);
    EXPECT_TRUE(ok);
    EXPECT_THAT(out, HasSubstr("*** Cleaning iteration 0 ***\n"));
    EXPECT_THAT(out, HasSubstr("Stage: Remove and Fill (1)\n"));
    EXPECT_THAT(out, Not(HasSubstr("*** Cleaning iteration 1 ***")));
    EXPECT_THAT(out, Not(HasSubstr("Stage: Laplacian")));
    EXPECT_EQ(v, tin.V.numels);
    EXPECT_EQ(t, tin.T.numels);
    for (const Triangle* s : elementsOf<Triangle>(tin.T)) EXPECT_FALSE(s->isMarked(0));
}

TEST(CleanMesh, RemovesSelfIntersectionsOfAJitteredSphere) {
    // Vertices moved by about an edge length fold many triangles through
    // their neighbours.
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        Triangulation tin;
        buildIcosphere(tin, 3);
        jitter(tin, 0.12, seed);
        ASSERT_TRUE(hasIntersections(tin));
        bool ok = false;
        const std::string out = cleanCapturing(tin, ok);
        EXPECT_TRUE(ok) << out;
        EXPECT_THAT(out, HasSubstr("intersecting triangles have been selected"));
        expectClosedAndClean(tin, 1);
    }
}

TEST(CleanMesh, CrossingShellsAreCutToTheLargest) {
    Triangulation tin, second;
    buildIcosphere(tin, 3, Point(0, 0, 0), 1.0);
    buildIcosphere(second, 2, Point(1.1, 0.1, 0), 0.7);
    tin.appendMesh(second);
    bool ok = false;
    const std::string out = cleanCapturing(tin, ok);
    EXPECT_TRUE(ok) << out;
    expectClosedAndClean(tin, 1);
}

TEST(CleanMesh, LeftoverHolesAreRefilled) {
    Triangulation tin;
    buildIcosphere(tin, 2);
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->centroid().z > 0.8) t->mark(0);
    tin.removeSelectedTriangles();
    bool ok = false;
    cleanCapturing(tin, ok);
    EXPECT_TRUE(ok);
    expectClosedAndClean(tin, 1);
}

TEST(CleanMesh, IterationLimitEndsTheLoop) {
    Triangulation tin;
    buildIcosphere(tin, 3);
    jitter(tin, 0.12, 7);
    bool ok = true;
    const std::string out = cleanCapturing(tin, ok, 0);
    EXPECT_FALSE(ok);
    EXPECT_THAT(out, Not(HasSubstr("*** Cleaning iteration")));
}

/// What a copy of the mesh before cleaning keeps when the only edit is rounding to float.
test::MeshArrays roundedState(test::MeshArrays s) {
    for (auto& p : s.points)
        for (double& c : p) c = roundCoordinateToFloat(c);
    return s;
}

// The loop tells of its first edits before it makes them: of a rounding of
// the coordinates that is all it does so far (false), then of anything else
// (true); of nothing when all it finds to change is nothing, or only the
// rounding. Telling changes nothing in what the loop does.
TEST(CleanMesh, TellsOfItsFirstEditsBeforeMakingThem) {
    struct Case {
        const char* name;
        bool intersecting, floats;
    };
    for (const Case& c :
         {Case{"clean sphere, float coordinates", false, true}, Case{"clean sphere, double coordinates", false, false},
          Case{"folded sphere, float coordinates", true, true},
          Case{"folded sphere, double coordinates", true, false}}) {
        SCOPED_TRACE(c.name);
        Triangulation tin, untold;
        for (Triangulation* m : {&tin, &untold}) {
            buildIcosphere(*m, 3);
            if (c.intersecting) jitter(*m, 0.12, 1);
            if (c.floats) roundCoordinatesToFloat(*m);
        }
        const test::MeshArrays original = test::arraysOf(tin);
        std::vector<bool> calls;
        BeforeFirstChange change([&](bool anything) {
            calls.push_back(anything);
            // nothing has changed yet but what the first call announced
            const bool rounded = calls.size() == 2;
            EXPECT_TRUE(test::arraysOf(tin) == (rounded ? roundedState(original) : original));
        });
        bool ok = false, untoldOk = false;
        {
            QuietScope silence(true);
            ok = cleanMesh(tin, 0.0, 12, 1, nullptr, &change);
            untoldOk = cleanMesh(untold, 0.0, 12, 1);
        }
        EXPECT_EQ(untoldOk, ok);
        EXPECT_TRUE(test::arraysOf(untold) == test::arraysOf(tin));
        if (!c.intersecting) {
            EXPECT_EQ(c.floats ? std::vector<bool>{} : std::vector<bool>{false}, calls);
        } else {
            ASSERT_FALSE(calls.empty());
            EXPECT_TRUE(calls.back());
            EXPECT_LE(calls.size(), 2u);
            if (calls.size() == 2) EXPECT_FALSE(calls.front());
        }
    }
}

TEST(RepairIntersections, NothingToDoReturnsAtOnce) {
    Triangulation tin;
    buildTorus(tin, 16, 8);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(repairIntersections(tin, 1));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Removing self-intersections (using advanced method)...\n"));
    EXPECT_THAT(out, HasSubstr("No intersecting triangles detected (in selection)."));
    for (const Triangle* t : elementsOf<Triangle>(tin.T)) EXPECT_FALSE(t->isMarked(0));
}

}  // namespace
}  // namespace trimend::test
