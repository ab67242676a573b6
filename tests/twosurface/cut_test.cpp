/*
 * Checks cutComponent, decoupleComponents and fineTune on meshes built from shells: the first is
 * the surface worked on, the second is the one it is cut by or pushed clear of, so the order of
 * building matters. After an operation returns, the connectivity is checked and the second shell
 * is expected to be gone. What remains is then compared with a freshly built sphere or with known
 * radii. Tests that read the printed messages switch quiet off just around the capture; the death
 * test expects the process to exit.
 */
#include "twosurface/cut.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/messages.h"
#include "connectivity_check.h"
#include "sphere_pair.h"
#include "test_support.h"
#include "twosurface/dilate.h"

namespace trimend {
namespace {

using test::allMasksZero;
using test::buildSpherePair;
using test::expectConsistent;
using test::radiusRange;
using test::samePositions;
using test::shellCount;
using test::Sphere;

const Point kOrigin(0, 0, 0);

class TwoSurfaceCutTest : public test::QuietKernelTest {
protected:
    RepairMesh tin;
};

// One cut of a unit sphere by a concentric second one of secondRadius that is first shrunk by d.
// With cutOuter the part of the first outside the second goes, without it the part inside.
struct NestedCut {
    bool cutOuter;
    double secondRadius, d;
    bool removesAll;
    const char* what;
};
// With radius 1.5 and d = 0.7 the second surface ends up near 0.8, inside the unit sphere, so the
// outcome is the reverse of the rows with radius 2.0 and d = 0.
const NestedCut kNestedCuts[] = {
    {false, 2.0, 0.0, true, "cut-inner: the inner first surface goes entirely"},
    {true, 2.0, 0.0, false, "cut-outer: nothing of the inner surface is outside"},
    {false, 1.5, 0.7, false, "cut-inner: shrunk by d the second no longer holds the first"},
    {true, 1.5, 0.7, true, "cut-outer: shrunk by d the second leaves all of the first outside"},
};

TEST_F(TwoSurfaceCutTest, NestedSpheresGoWhollyOrNotAtAll) {
    for (const auto& c : kNestedCuts) {
        SCOPED_TRACE(c.what);
        RepairMesh mesh;
        buildSpherePair(mesh, {kOrigin, 1.0}, {kOrigin, c.secondRadius});
        // Subdivided to level 2 like the pair, because samePositions first demands equal vertex
        // counts.
        Triangulation unit;
        test::buildIcosphere(unit, 2, kOrigin, 1.0);

        cutComponent(mesh, c.cutOuter, c.d);
        expectConsistent(mesh, false);
        // An emptied mesh has no shell left to count or compare.
        if (c.removesAll) {
            EXPECT_EQ(0, mesh.T.numels);
            continue;
        }
        EXPECT_EQ(1, shellCount(mesh));
        EXPECT_TRUE(samePositions(unit, mesh)) << "the first surface changed";
        EXPECT_TRUE(allMasksZero(mesh));
    }
}

TEST_F(TwoSurfaceCutTest, OverlappingSpheresKeepTheRightSide) {
    const Point c2(1, 0, 0);
    for (bool cutOuter : {true, false}) {
        SCOPED_TRACE(cutOuter ? "cut-outer" : "cut-inner");
        RepairMesh mesh;
        buildSpherePair(mesh, {kOrigin, 1.0}, {c2, 1.0});
        // Both spheres have the same level, so half the vertices belong to the first.
        const int before = mesh.V.numels / 2;

        // With d = 0 the spheres meet around the plane x = 0.5: cut-outer keeps the first sphere's
        // cap beyond it, cut-inner the rest.
        cutComponent(mesh, cutOuter, 0);
        expectConsistent(mesh, false);
        EXPECT_EQ(1, shellCount(mesh));
        mesh.updateCounts();
        EXPECT_EQ(0, mesh.n_boundaries) << "the cut was not closed";

        // Vertices still on the first sphere must lie on the kept side of
        // the second; fill patches are off the sphere and not judged.
        int kept = 0;
        for (const Vertex* v : elementsOf<Vertex>(mesh.V)) {
            if (std::abs(v->distance(kOrigin) - 1.0) > 1e-9) continue;
            ++kept;
            const double r2 = v->distance(c2);
            if (cutOuter) EXPECT_LT(r2, 1.0 + 1e-9);
            else EXPECT_GT(r2, 1.0 - 1e-9);
        }
        // At least one vertex must have been judged, or the loop proved nothing; fewer than before
        // shows that the cut took some away.
        EXPECT_GT(kept, 0);
        EXPECT_LT(kept, before);
    }
}

struct DecoupleCase {
    Sphere first, second;
    bool firstIsOuter, moveOutwards;
    double d;
    int iterations;
    double minRadius, maxRadius;  ///< of the result, about the common centre
    const char* what;
};
// In the third row the second surface grows from 1.0 to about 1.5 and passes the first at 1.2, so
// one push brings that to about 1.7 and iteration 2 finds it clear. In the last row the second
// shrinks from 1.2 to about 0.8, and the push takes the first from 1.0 to about 0.5.
const DecoupleCase kDecoupleCases[] = {
    {{kOrigin, 3.0},
     {kOrigin, 1.0},
     true,
     true,
     0.5,
     1,
     3.0 - 1e-9,
     3.0 + 1e-9,
     "outout, already apart: one check, nothing moves"},
    {{kOrigin, 1.0},
     {kOrigin, 2.0},
     false,
     false,
     0.5,
     1,
     1.0 - 1e-9,
     1.0 + 1e-9,
     "inin, already inside the shrunk outer: nothing moves"},
    {{kOrigin, 1.2}, {kOrigin, 1.0}, true, true, 0.5, 2, 1.6, 1.75, "outout, too close: one push outwards by 0.5"},
    {{kOrigin, 1.0}, {kOrigin, 1.2}, false, false, 0.4, 2, 0.45, 0.55, "inin, too close: one push inwards by 0.5"},
};

TEST_F(TwoSurfaceCutTest, DecouplePushesUntilClear) {
    for (const auto& c : kDecoupleCases) {
        SCOPED_TRACE(c.what);
        RepairMesh mesh;
        buildSpherePair(mesh, c.first, c.second);

        // The iteration lines are the only sign of how many rounds ran, so messages must be on
        // while capturing.
        quiet = false;
        testing::internal::CaptureStdout();
        const bool ok = decoupleComponents(mesh, c.firstIsOuter, c.moveOutwards, c.d);
        const std::string out = testing::internal::GetCapturedStdout();
        quiet = true;

        EXPECT_TRUE(ok);
        EXPECT_NE(std::string::npos, out.find("INFO- Iteration 1\n"));
        // The closing newline keeps "Iteration 1" from also matching "Iteration 10".
        const std::string last = "INFO- Iteration " + std::to_string(c.iterations) + "\n";
        const std::string next = "INFO- Iteration " + std::to_string(c.iterations + 1) + "\n";
        EXPECT_NE(std::string::npos, out.find(last));
        EXPECT_EQ(std::string::npos, out.find(next));

        expectConsistent(mesh, false);
        EXPECT_EQ(1, shellCount(mesh));
        EXPECT_TRUE(allMasksZero(mesh));
        const auto r = radiusRange(mesh, kOrigin);
        EXPECT_GE(r[0], c.minRadius);
        EXPECT_LE(r[1], c.maxRadius);
    }
}

TEST_F(TwoSurfaceCutTest, SecondSurfaceCleanedAwayLeavesTheFirst) {
    // A flat, closed tetrahedron: the cleaning of the offset copy deletes it.
    for (int op = 0; op < 3; ++op) {
        SCOPED_TRACE(op);
        RepairMesh mesh;
        test::buildIcosphere(mesh, 1, kOrigin, 1.0);
        Triangulation flat;
        // All corners have z = 0 and the fourth lies within the triangle of the others, so the
        // shell is closed but encloses no volume.
        test::buildFromFaces(flat, {{5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {5.3, 0.3, 0}},
                             {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}});
        mesh.appendMesh(flat);
        Triangulation unit;
        test::buildIcosphere(unit, 1, kOrigin, 1.0);

        quiet = false;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        // op 0 is cut-inner, 1 cut-outer and 2 decouple, which also has to report the failure by
        // returning false.
        if (op == 2) EXPECT_FALSE(decoupleComponents(mesh, true, true, 0));
        else cutComponent(mesh, op == 1, 0);
        // The text is not needed, but the capture has to end: gtest allows one stdout capture at a
        // time.
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        quiet = true;

        EXPECT_NE(std::string::npos, err.find("offset second component is empty")) << err;
        expectConsistent(mesh, false);
        EXPECT_TRUE(samePositions(unit, mesh));
    }
}

TEST_F(TwoSurfaceCutTest, OneShellIsFatal) {
    auto expectFatal = [](void (*op)(RepairMesh&), const char* what) {
        SCOPED_TRACE(what);
        // The statement runs in a child process, so the exit does not end the test program. The
        // fixture has set quiet, hence the error must be printed even then.
        EXPECT_EXIT(
            {
                RepairMesh mesh;
                test::buildIcosphere(mesh, 1, kOrigin, 1.0);
                op(mesh);
            },
            ::testing::ExitedWithCode(255), "ERROR- Must have exactly 2 components.");
    };
    // These lambdas capture nothing, which lets them convert to the plain function pointer
    // expectFatal takes.
    expectFatal([](RepairMesh& m) { cutComponent(m, true, 0); }, "cutComponent");
    expectFatal([](RepairMesh& m) { decoupleComponents(m, true, true, 0); }, "decoupleComponents");
    expectFatal([](RepairMesh& m) { fineTune(m, 2, true, 0.5); }, "fineTune");
}

}  // namespace
}  // namespace trimend
