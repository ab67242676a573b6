#include "twosurface/dilate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/messages.h"
#include "connectivity_check.h"
#include "sphere_pair.h"
#include "test_support.h"

namespace trimend {
namespace {

using test::buildSpherePair;
using test::expectConsistent;
using test::radiusRange;
using test::samePositions;
using test::shellCount;

const Point kOrigin(0, 0, 0);

class TwoSurfaceDilateTest : public test::QuietKernelTest {
protected:
};

TEST_F(TwoSurfaceDilateTest, ZeroOrNonFiniteLeavesTheMeshAlone) {
    for (double d : {0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(d);
        RepairMesh tin;
        test::buildIcosphere(tin, 1, kOrigin, 1.0);
        const std::string before = test::meshSnapshot(tin);
        dilate(tin, d);
        EXPECT_EQ(before, test::meshSnapshot(tin));
    }
}

struct Growth {
    double d, radius;
};

TEST_F(TwoSurfaceDilateTest, UnitSphereRadiusChangesByD) {
    // The plain average of unit face normals is a little shorter than 1,
    // hence the tolerance.
    for (const Growth& g : {Growth{0.5, 1.5}, Growth{2.5, 3.5}, Growth{-0.5, 0.5}}) {
        SCOPED_TRACE(g.d);
        RepairMesh tin;
        test::buildIcosphere(tin, 2, kOrigin, 1.0);
        dilate(tin, g.d);
        expectConsistent(tin, false);
        EXPECT_EQ(1, shellCount(tin));
        const auto r = radiusRange(tin, kOrigin);
        EXPECT_NEAR(g.radius, r[0], 0.05 * std::abs(g.d));
        EXPECT_NEAR(g.radius, r[1], 0.05 * std::abs(g.d));
    }
}

// A distance of many mesh sizes is reached in a bounded number of steps.
TEST_F(TwoSurfaceDilateTest, HugeDistanceTakesBoundedSteps) {
    quiet = false;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    RepairMesh tin;
    test::buildIcosphere(tin, 1, kOrigin, 1.0);
    dilate(tin, 1e12);
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, err.find("Dilation by 1e+12: done in 1000 steps of 1e+09")) << err;
    expectConsistent(tin, false);
    const auto r = radiusRange(tin, kOrigin);
    // a coarse sphere: its average normals are about 6% short
    EXPECT_NEAR(1e12, r[0], 0.1e12);
    EXPECT_NEAR(1e12, r[1], 0.1e12);
}

TEST_F(TwoSurfaceDilateTest, CleaningKeepsEveryShell) {
    // Dilated by 1.7 the torus closes its hole and intersects itself, so the
    // cleaning has to remove triangles; the sphere far away must survive that.
    RepairMesh tin;
    test::buildTorus(tin, 16, 8, 2.0, 0.5);
    const Point c(10, 0, 0);
    Triangulation sphere;
    test::buildIcosphere(sphere, 1, c, 0.5);
    tin.appendMesh(sphere);
    dilate(tin, 1.7);
    expectConsistent(tin, false);
    EXPECT_EQ(2, shellCount(tin));
    int onSphere = 0;
    for (const Vertex* v : elementsOf<Vertex>(tin.V)) {
        if (v->x < 6) continue;
        ++onSphere;
        EXPECT_NEAR(2.2, v->distance(c), 0.15);
    }
    EXPECT_EQ(42, onSphere);
}

/// fineTune on two spheres, with the first one's corners kept for comparison.
struct FineTuneRun {
    RepairMesh tin;
    std::vector<Point> before;
    int adjusted = 0;
    std::string out, err;

    FineTuneRun(const test::Sphere& first, const test::Sphere& second, int n, bool pushSecond, double d,
                int level = 1) {
        Triangulation copy;
        test::buildIcosphere(copy, level, first.centre, first.radius);
        for (const Vertex* v : elementsOf<Vertex>(copy.V)) before.push_back(*v);
        buildSpherePair(tin, first, second, level);
        quiet = false;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        adjusted = fineTune(tin, n, pushSecond, d);
        err = testing::internal::GetCapturedStderr();
        out = testing::internal::GetCapturedStdout();
        quiet = true;
    }

    /// The corner v started from: the one in the same direction from c, as
    /// every move runs nearly along the radius.
    const Point& origin(const Vertex* v, const Point& c) const {
        const Point* best = &before.front();
        double cosBest = -2;
        for (const Point& p : before) {
            const double cosine = ((*v - c) * (p - c)) / (v->distance(c) * p.distance(c));
            if (cosine > cosBest) {
                cosBest = cosine;
                best = &p;
            }
        }
        return *best;
    }
};

TEST_F(TwoSurfaceDilateTest, FineTuneFarApartMarksNothing) {
    for (bool pushSecond : {true, false}) {
        SCOPED_TRACE(pushSecond);
        Triangulation unit;
        test::buildIcosphere(unit, 1, kOrigin, 1.0);
        FineTuneRun run({kOrigin, 1.0}, {kOrigin, 3.0}, 2, pushSecond, 0.5);
        EXPECT_EQ(0, run.adjusted);
        EXPECT_NE(std::string::npos, run.out.find("INFO- 0 triangles will be adjusted\n"));
        EXPECT_NE(std::string::npos, run.out.find("INFO- Pushing first component inside\n"));
        EXPECT_EQ(pushSecond, run.out.find("INFO- Pushing second component inside\n") != std::string::npos);
        expectConsistent(run.tin, false);
        EXPECT_EQ(1, shellCount(run.tin));
        EXPECT_TRUE(samePositions(unit, run.tin, 0));
        EXPECT_TRUE(test::allMasksZero(run.tin));
    }
}

TEST_F(TwoSurfaceDilateTest, FineTuneSkipsASubstepThatWouldMarkAlmostAll) {
    // shrunk to about 0.6 the second surface leaves all of the first outside
    FineTuneRun run({kOrigin, 1.0}, {kOrigin, 1.2}, 1, true, 0.6);
    EXPECT_EQ(0, run.adjusted);
    EXPECT_NE(std::string::npos, run.err.find("80 of 80 triangles would be marked: probably too many; skipping "
                                              "iteration\n"));
    EXPECT_EQ(std::string::npos, run.out.find("triangles marked"));
}

/// Every first-surface vertex against the substeps of its triangles: an
/// unmarked fan stays, else the vertex moves towards the centre by
/// (n - m + 1)·h for the earliest substep m, a little less through the
/// averaging of the normals. Masks above 255 are capped, so the move is then
/// only bounded.
void expectPulledBySubstep(const FineTuneRun& run, const Point& centre, int n, double h) {
    expectConsistent(run.tin, false);
    ASSERT_EQ(run.before.size(), std::size_t(run.tin.V.numels));
    int marked = 0, moved = 0;
    for (const Triangle* t : elementsOf<Triangle>(run.tin.T)) marked += t->mask != 0;
    EXPECT_EQ(run.adjusted, marked);
    EXPECT_GT(marked, 0);
    EXPECT_LT(marked, run.tin.T.numels);
    for (const Vertex* v : elementsOf<Vertex>(run.tin.V)) {
        int m = n + 1;
        List around = v->vertexTriangles();
        for (const Triangle* t : elementsOf<Triangle>(around))
            if (t->mask) m = std::min(m, int(t->mask));
        const Point& from = run.origin(v, centre);
        const double shift = v->distance(from);
        if (m > n) {
            EXPECT_EQ(0, shift);
            continue;
        }
        ++moved;
        const double full = (n - m + 1) * h;
        EXPECT_LE(shift, full + 1e-12);
        if (m < 255) {
            EXPECT_GE(shift, 0.85 * full);
        }
        EXPECT_LT(v->distance(centre), from.distance(centre)) << "moved outwards";
    }
    EXPECT_GT(moved, 0);
}

TEST_F(TwoSurfaceDilateTest, FineTunePullsInByTheSubstepFound) {
    // The first sphere sticks out towards +x: the second surface, shrinking to
    // radii of about 1.7, 1.4 and 1.1, passes its cap at substep 2 and more of
    // it at substep 3.
    const Point c1(0.6, 0, 0);
    FineTuneRun run({c1, 1.0}, {kOrigin, 2.0}, 3, true, 0.9, 2);
    EXPECT_EQ(std::string::npos, run.err.find("skipping")) << run.err;
    int found[4] = {0, 0, 0, 0};
    for (const Triangle* t : elementsOf<Triangle>(run.tin.T)) ++found[std::min<int>(t->mask, 3)];
    EXPECT_EQ(0, found[1]);
    EXPECT_GT(found[2], 0);
    EXPECT_GT(found[3], 0);
    expectPulledBySubstep(run, c1, 3, 0.3);
}

TEST_F(TwoSurfaceDilateTest, FineTuneCountsSubstepsBeyondAByte) {
    const Point c1(0.55, 0.2, 0.11);
    // the second surface reaches the cap after about 280 substeps
    const int n = 290;
    const double d = n * 0.0014;
    FineTuneRun run({c1, 1.0}, {kOrigin, 2.0}, n, true, d, 2);
    EXPECT_EQ(std::string::npos, run.err.find("skipping")) << run.err;
    int late = 0;
    for (const Triangle* t : elementsOf<Triangle>(run.tin.T)) late += t->mask == 255;
    EXPECT_GT(late, 0) << "no triangle was found after substep 255";
    expectPulledBySubstep(run, c1, n, d / n);
}

}  // namespace
}  // namespace trimend
