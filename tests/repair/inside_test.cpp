// Inside marking between two shells told apart by triangle bits.

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MESH_STRUCTURE/messages.h"
#include "connectivity_check.h"
#include "mesh_builders.h"
#include "repair/inside.h"

namespace trimend::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Kept above 3 because bit 0 is the selection and the marking uses bits 1 to 3 as scratch.
constexpr int kInside = 6, kTested = 5, kReference = 4;

/// Reference sphere first (bit 4), tested sphere second (bit 5).
void buildPair(Triangulation& tin, const Point& refCentre, double refRadius, const Point& testCentre, double testRadius,
               int level = 2) {
    // setTriangleBit tags a whole mesh, so each sphere is tagged while still on its own; after
    // appendMesh the call would reach both.
    Triangulation tested;
    buildIcosphere(tin, level, refCentre, refRadius);
    tin.setTriangleBit(kReference);
    buildIcosphere(tested, level, testCentre, testRadius);
    tested.setTriangleBit(kTested);
    tin.appendMesh(tested);
}

int countWith(const Triangulation& tin, int bit, int also = -1) {
    int n = 0;
    // A negative `also` switches the second condition off; otherwise a triangle must carry both
    // bits to count.
    for (const Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->isMarked(bit) && (also < 0 || t->isMarked(also))) ++n;
    return n;
}

struct Marked {
    int inside = 0;
    std::string out, err;
};

Marked mark(Triangulation& tin, bool strict, int insideBit = kInside, int testBit = kTested) {
    // Googletest allows one capture per stream at a time, so both are started just before the call
    // and collected before returning.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Marked r;
    r.inside = markTrianglesInsideComponent(tin, insideBit, testBit, kReference, strict);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

TEST(MarkInside, NestedSphereIsInsideEntirely) {
    Triangulation tin;
    // The tested sphere reaches at most 1.1 from the origin, well within radius 2, so no triangles
    // cross and all of them must be inside.
    buildPair(tin, Point(0, 0, 0), 2.0, Point(0.1, 0, 0), 1.0);
    const int tested = countWith(tin, kTested);
    const Marked r = mark(tin, false);

    EXPECT_EQ(tested, r.inside);
    EXPECT_EQ(tested, countWith(tin, kTested, kInside));
    EXPECT_EQ(0, countWith(tin, kReference, kInside));
    EXPECT_EQ(0, countWith(tin, 0));
    EXPECT_THAT(r.out, HasSubstr("Number of triangles inside: " + std::to_string(tested)));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("BBox algorithm")));
    for (const Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->isMarked(kTested)) {
            // The OR is zero only if all three corner masks are, so one check covers every vertex
            // bit.
            EXPECT_EQ(0, t->v1()->mask | t->v2()->mask | t->v3()->mask);
        }
    expectConsistent(tin);
}

TEST(MarkInside, OuterSphereAroundReferenceIsNotInside) {
    // The tested sphere encloses the reference: its vertices are all in front.
    Triangulation tin;
    // The tested sphere spans z from -1.9 to 2.1 and the reference only -1 to 1, so the surfaces
    // never meet.
    buildPair(tin, Point(0, 0, 0), 1.0, Point(0, 0, 0.1), 2.0);
    EXPECT_EQ(0, mark(tin, false).inside);
    EXPECT_EQ(0, countWith(tin, kInside));
}

TEST(MarkInside, FarAwaySphereGoesThroughTheBoxCorrection) {
    Triangulation tin;
    // The reference ends at x = 1 and the tested sphere begins at x = 9, so even their bounding
    // boxes are apart.
    buildPair(tin, Point(0, 0, 0), 1.0, Point(10, 0, 0), 1.0, 1);
    const int tested = countWith(tin, kTested);
    const Marked r = mark(tin, false);

    EXPECT_EQ(0, r.inside);
    EXPECT_EQ(0, countWith(tin, kInside));
    // scratch bits 1 (outside), 2 (box mark), 3 (box visit) are the caller's to clear
    EXPECT_EQ(tested, countWith(tin, kTested, 2));
    EXPECT_EQ(tested, countWith(tin, kTested, 3));
    EXPECT_THAT(r.out, HasSubstr("Number of triangles inside: 0"));
    EXPECT_THAT(r.out, Not(HasSubstr("BBoxMarkBit, but not")));
}

TEST(MarkInside, CrossingTrianglesCountAsInsideUnlessStrict) {
    Triangulation loose, strict;
    // The unit spheres meet in the plane x = 0.6, and the tested one starts at x = 0.2. The cap
    // inside the reference is 0.4 high out of a diameter of 2, about a fifth of the surface, which
    // is why fewer than half the triangles may be marked.
    buildPair(loose, Point(0, 0, 0), 1.0, Point(1.2, 0, 0), 1.0);
    buildPair(strict, Point(0, 0, 0), 1.0, Point(1.2, 0, 0), 1.0);
    const Marked a = mark(loose, false);
    const Marked b = mark(strict, true);

    const int tested = countWith(loose, kTested);
    EXPECT_GT(a.inside, 0);
    EXPECT_LT(a.inside, tested / 2);
    // the crossing triangles are inside only in the loose count
    EXPECT_LT(b.inside, a.inside);
    EXPECT_GT(countWith(strict, kTested, 1), 0) << "crossing triangles get the outside bit";
    for (const Triangle* t : elementsOf<Triangle>(loose.T))
        if (t->isMarked(kInside)) {
            EXPECT_LT(t->centroid().x, 1.0);
        }
    EXPECT_EQ(0, countWith(loose, 0));
    EXPECT_EQ(0, countWith(strict, 0));
}

TEST(MarkInside, LowArgumentBitsWarnButRun) {
    struct Case {
        int insideBit, testBit;
        bool warns;
    };
    // Bit 2 warns in either position, while 3 is the lowest value that passes silently.
    for (const Case c : {Case{2, kTested, true}, Case{kInside, 2, true}, Case{3, kTested, false}}) {
        SCOPED_TRACE(std::to_string(c.insideBit) + "/" + std::to_string(c.testBit));
        Triangulation tin;
        buildPair(tin, Point(0, 0, 0), 2.0, Point(0, 0, 0), 1.0, 1);
        // buildPair tags the tested sphere with kTested only, so a different test bit has to be
        // added to the same triangles or the call would find none to test.
        if (c.testBit != kTested)
            for (Triangle* t : elementsOf<Triangle>(tin.T))
                if (t->isMarked(kTested)) t->mark(c.testBit);
        const Marked r = mark(tin, false, c.insideBit, c.testBit);
        // Comparing the search result with the flag checks both ways: the warning must appear when
        // expected and be absent otherwise.
        EXPECT_EQ(c.warns, r.err.find("All bits in argument line should be > 3") != std::string::npos);
        EXPECT_THAT(r.out, HasSubstr("Number of triangles inside:"));
    }
}

}  // namespace
}  // namespace trimend::test
