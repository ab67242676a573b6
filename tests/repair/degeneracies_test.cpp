// Degenerate triangles, folded pairs, coincident edges, geometry check, and
// the removal of small shells.

#include "repair/degeneracies.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/io/coordinate_text.h"
#include "MESH_STRUCTURE/messages.h"
#include "connectivity_check.h"
#include "mesh_builders.h"
#include "repair/shells.h"

namespace trimend {
namespace {

using test::Face;

// Bit 0 of a triangle is the selection mark that markDegenerateTriangles reads and sets. isMarked
// gives a bool, so each marked triangle adds 1.
int selectedCount(const Triangulation& tin) {
    int n = 0;
    for (const Triangle* t : elementsOf<Triangle>(tin.T)) n += t->isMarked(0);
    return n;
}

// Exact mode (argument 0) of markDegenerateTriangles repairs just the triangles selected
// beforehand, so tests that expect a repair in that mode call this first.
void selectAll(Triangulation& tin) { tin.setTriangleBit(0); }

// dihedralAngle is 0 for a flat pair and kPi for a pair folded fully shut. The comparison is
// exact, so a nearly closed pair does not count. Boundary edges lack one of their triangles and
// are skipped before the angle is taken.
bool anyFolded(const Triangulation& tin) {
    for (const Edge* e : elementsOf<Edge>(tin.E))
        if (e->t1 && e->t2 && e->t1->dihedralAngle(e->t2) == kPi) return true;
    return false;
}

/// Captures what an operation prints on both channels.
struct Output {
    std::string out, err;
};
// Runs f between starting and reading both captures. Expectations inside f still count, but the
// text of a failure there is printed to stdout and so ends up in o.out. googletest allows one
// capturer per stream at a time, so calls must not be nested.
template <class F>
Output captured(F f) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    f();
    Output o;
    o.out = ::testing::internal::GetCapturedStdout();
    o.err = ::testing::internal::GetCapturedStderr();
    return o;
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

class DegeneracyTest : public ::testing::Test {
protected:
    // Runs before each test. AngleScreenAgreesWithTheKernel changes acosTolerance and puts back
    // this same 0.0001 at its end.
    void SetUp() override { initKernel(0.0001); }

    // A(0,0) M(1,0) B(2,0) C(1,1) D(1,-1) in z = 0: the triangle B, M, A is a
    // cap (M lies on AB) between X = A M C and Y = M B C; with `below`, the
    // triangle B A D closes the other side of AB.
    static void buildCapFan(Triangulation& tin, bool below) {
        // Indices 0 to 4 stand for A, M, B, C, D in the face lists below.
        const std::vector<Point> pts = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, -1, 0}};
        // The order is X, Y, cap. Neighbours run their shared edge in opposite directions: X goes
        // A to M and the cap M to A, and the cap goes A to B while the optional fourth face goes B
        // to A. That keeps the orientation consistent.
        std::vector<Face> faces = {{0, 1, 3}, {1, 2, 3}, {2, 1, 0}};
        if (below) faces.push_back({2, 0, 4});
        // ASSERT needs a void function and leaves only this helper when it fails; the calling test
        // carries on.
        ASSERT_EQ(int(faces.size()), test::buildFromFaces(tin, pts, faces));
    }

    // googletest makes a new fixture object for each test, so this mesh starts empty every time.
    Triangulation tin;
};

// Builds single triangles from three edges in the order ab, bv, va, which become e1, e2, e3. The
// second table depends on that order.
TEST_F(DegeneracyTest, CollinearityAndLongestEdge) {
    struct Case {
        Point a, b, c;
        bool collinear;
        const char* what;
    };
    // The test is exact on the stored doubles, with no tolerance. In "rounded multiples" b is
    // exactly twice a, but as doubles 0.3/0.1 falls just below 3 and 0.9/0.3 just above it, so the
    // third point is off the line. An offset of 1e-300 is enough to make a triangle non-collinear
    // too.
    const Case cases[] = {
        {{0, 0, 0}, {1, 1, 1}, {3, 3, 3}, true, "on a space diagonal"},
        {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, true, "two corners coincide"},
        {{0.1, 0.2, 0.3}, {0.2, 0.4, 0.6}, {0.3, 0.6, 0.9}, false, "rounded multiples"},
        {{0, 0, 0}, {1, 0, 0}, {2, 1e-300, 0}, false, "tiny offset"},
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, false, "plain triangle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Triangulation m;
        Vertex* a = m.newVertex(c.a);
        Vertex* b = m.newVertex(c.b);
        Vertex* v = m.newVertex(c.c);
        Triangle* t = m.createTriangle(m.createEdge(a, b), m.createEdge(b, v), m.createEdge(v, a));
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(c.collinear, isExactlyCollinear(t));
    }
    // ties go to e1, then e2
    struct Longest {
        Point a, b, c;
        int edge;
    };
    // The last column is the number of the expected edge. In the second row e1 has length 1 while
    // e2 and e3 both have squared length 0.25 + 4 = 4.25, so the tie goes to e2. In the third row
    // the squared lengths are 1, 2 and 5.
    const Longest longest[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1},    // three equal sides
        {{0, 0, 0}, {1, 0, 0}, {0.5, 2, 0}, 2},  // e2 == e3 > e1
        {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, 3},
        {{0, 0, 0}, {4, 0, 0}, {2, 1, 0}, 1},
    };
    for (const Longest& c : longest) {
        Triangulation m;
        Vertex* a = m.newVertex(c.a);
        Vertex* b = m.newVertex(c.b);
        Vertex* v = m.newVertex(c.c);
        Triangle* t = m.createTriangle(m.createEdge(a, b), m.createEdge(b, v), m.createEdge(v, a));
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(c.edge == 1 ? t->e1 : (c.edge == 2 ? t->e2 : t->e3), longestEdge(t)) << c.edge;
    }
}

TEST_F(DegeneracyTest, CleanMeshIsLeftAlone) {
    test::buildIcosphere(tin, 1);
    std::vector<Point> before;
    for (Vertex* v : elementsOf<Vertex>(tin.V)) before.push_back(*v);
    // Everything is selected so that each triangle really is examined; with no selection a result
    // of 0 would say less about the repair.
    selectAll(tin);
    const Output o = captured([&] { EXPECT_EQ(0, markDegenerateTriangles(tin, 0)); });
    EXPECT_TRUE(contains(o.out, "INFO- 0 degeneracies selected\n")) << o.out;
    // The call replaces the selection: the triangles selected above are unmarked again because
    // none is degenerate.
    EXPECT_EQ(0, selectedCount(tin));
    captured([&] { EXPECT_TRUE(repairDegeneracies(tin, 0, 1)); });
    // An icosahedron has 20 faces and one subdivision splits each into 4, which gives 80.
    EXPECT_EQ(80, tin.T.numels);
    std::size_t i = 0;
    // Compares in list order, so this also requires that the vertices were neither moved nor
    // reordered.
    for (Vertex* v : elementsOf<Vertex>(tin.V)) EXPECT_EQ(before[i++], Point(*v));
    EXPECT_TRUE(hasNoDegenerateTriangles(tin, 0));
    EXPECT_TRUE(hasNoDegenerateTriangles(tin, 1));
}

// The cap has no short edge to collapse, so the way out is to swap its long edge AB, which needs a
// triangle on the other side; hence the fan with D.
TEST_F(DegeneracyTest, ExactModeSwapsCollinearTriangles) {
    buildCapFan(tin, true);
    EXPECT_FALSE(hasNoDegenerateTriangles(tin, 0));
    selectAll(tin);
    const Output o = captured([&] { EXPECT_EQ(0, markDegenerateTriangles(tin, 0)); });
    EXPECT_TRUE(contains(o.out, "0 degeneracies selected")) << o.out;
    // A swap replaces two triangles by two others, so the count stays at 4. The flat B M A and B A
    // D become A D M and B M D.
    EXPECT_EQ(4, tin.T.numels);
    EXPECT_NE(nullptr, test::findEdge(tin, Point(1, 0, 0), Point(1, -1, 0))) << "AB became MD";
    EXPECT_TRUE(hasNoDegenerateTriangles(tin, 0));
    test::expectConsistent(tin, false);
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        // The repair must leave no selection bits in mask and no working data in info, as later
        // passes use both.
        EXPECT_EQ(0, t->mask);
        EXPECT_EQ(nullptr, t->info);
    }
}

TEST_F(DegeneracyTest, ExactModeCollapsesCoincidentCorners) {
    // A B B' D along the x axis with C above; B and B' coincide
    const std::vector<Point> pts = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}};
    ASSERT_EQ(3, test::buildFromFaces(tin, pts, {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}}));
    ASSERT_EQ(5, tin.V.numels);
    // unselected triangles are not examined, but still counted and selected
    captured([&] { EXPECT_EQ(1, markDegenerateTriangles(tin, 0)); });
    EXPECT_EQ(1, selectedCount(tin));
    EXPECT_EQ(3, tin.T.numels);

    // The mark left by the call before is the selection for this one. Now the edge B B' is
    // collapsed, which takes one vertex and one triangle with it: 5 to 4 and 3 to 2.
    captured([&] { EXPECT_EQ(0, markDegenerateTriangles(tin, 0)); });
    EXPECT_EQ(2, tin.T.numels);
    EXPECT_EQ(4, tin.V.numels);
    test::expectConsistent(tin, false);
}

TEST_F(DegeneracyTest, AngleModeRemovesCaps) {
    {
        SCOPED_TRACE("cap edge on the boundary: the triangle goes");
        // Without D, AB has a triangle on one side only, so there is nothing to swap with and the
        // cap is removed. X and Y remain.
        buildCapFan(tin, false);
        EXPECT_FALSE(hasNoDegenerateTriangles(tin, 1));
        const Output o = captured([&] { EXPECT_EQ(1, removeDegenerateTriangles(tin)); });
        EXPECT_TRUE(o.err.empty()) << o.err;
        EXPECT_EQ(2, tin.T.numels);
        test::expectConsistent(tin, false);
    }
    {
        SCOPED_TRACE("inner cap edge: swapped");
        Triangulation m;
        buildCapFan(m, true);
        // Here D gives AB a second triangle. The count of 4 below shows that the cap was swapped
        // and not deleted; the return value is above 0 for a swap as well.
        EXPECT_GT(removeDegenerateTriangles(m), 0);
        EXPECT_EQ(4, m.T.numels);
        EXPECT_TRUE(hasNoDegenerateTriangles(m, 1));
        EXPECT_EQ(0, selectedCount(m));
        test::expectConsistent(m, false);
    }
}

TEST_F(DegeneracyTest, AngleModeMarksWhatStays) {
    // a lone cap triangle: its cap edge is on the boundary, it is unlinked
    // through markDegenerateTriangles, which runs silently
    buildCapFan(tin, false);
    // Nothing was selected, yet the cap goes: angle mode (argument 1) is not limited to the
    // selection as exact mode is. The result 0 means that no degenerate triangle is left to mark.
    const Output o = captured([&] { EXPECT_EQ(0, markDegenerateTriangles(tin, 1)); });
    // Exact mode reports the number of selected degeneracies on stdout; angle mode must print
    // nothing on either channel.
    EXPECT_TRUE(o.out.empty() && o.err.empty()) << o.out << o.err;
    EXPECT_EQ(2, tin.T.numels);
}

TEST_F(DegeneracyTest, CoincidentBoundaryEdgesAreZipped) {
    // two 1 x 3 strips side by side with the seam vertices doubled
    std::vector<Point> pts;
    std::vector<Face> faces;
    for (int side = 0; side < 2; ++side) {
        // Each strip gets its own 8 vertices, so the four points at x = 1 exist twice, once per
        // strip.
        const int base = int(pts.size());
        for (int j = 0; j <= 3; ++j)
            for (int i = 0; i <= 1; ++i) pts.push_back(Point(side + i, j, 0));
        for (int j = 0; j < 3; ++j) {
            // Vertices are stored row by row, two to a row: a and b are the left and right ends of
            // row j, d and c those of row j + 1. Both triangles run counter-clockwise, so the seam
            // edges of the two strips run in opposite directions and can be joined.
            const int a = base + 2 * j, b = a + 1, c = a + 3, d = a + 2;
            faces.push_back({a, b, c});
            faces.push_back({a, c, d});
        }
    }
    ASSERT_EQ(12, test::buildFromFaces(tin, pts, faces));
    ASSERT_EQ(16, tin.V.numels);
    // The return value counts merged pairs: the seam has 3 edges.
    const Output o = captured([&] { EXPECT_EQ(3, tin.mergeCoincidentEdges()); });
    EXPECT_TRUE(o.err.empty()) << o.err;
    // The 4 doubled seam vertices become single ones, 16 - 4 = 12. Each strip has 13 edges, and 3
    // pairs are joined, so 26 - 3 = 23 edges remain.
    EXPECT_EQ(12, tin.V.numels);
    EXPECT_EQ(23, tin.E.numels);
    test::expectConsistent(tin, false);
    captured([&] { tin.updateCounts(); });
    EXPECT_EQ(1, tin.n_shells);
    EXPECT_EQ(1, tin.n_boundaries);
}

TEST_F(DegeneracyTest, SameSideEdgesAreNotMerged) {
    // the second triangle is a copy of the first moved along z by nothing:
    // both lie on the same side of the shared position
    const std::vector<Point> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, -1, 1}};
    // Both triangles run their shared edge from (0,0,0) to (1,0,0). Two neighbours must run a
    // common edge in opposite directions, so joining these would break the orientation and the
    // edges stay apart.
    ASSERT_EQ(2, test::buildFromFaces(tin, pts, {{0, 1, 2}, {3, 4, 5}}));
    const Output o = captured([&] { EXPECT_EQ(0, tin.mergeCoincidentEdges()); });
    EXPECT_TRUE(o.err.empty()) << o.err;
    EXPECT_EQ(6, tin.V.numels);
    // reversing one makes the pair consistent
    Triangulation m;
    // Face 4 3 5 runs the edge backwards, from (1,0,0) to (0,0,0), so now the pair is joined. Two
    // vertex pairs fuse: 6 - 2 = 4.
    ASSERT_EQ(2, test::buildFromFaces(m, pts, {{0, 1, 2}, {4, 3, 5}}));
    captured([&] { EXPECT_EQ(1, m.mergeCoincidentEdges()); });
    EXPECT_EQ(4, m.V.numels);
    test::expectConsistent(m, false);
}

TEST_F(DegeneracyTest, FoldedPairsAreResolved) {
    // A B C and B A D share AB with C and D on one side: folded onto each other
    struct Case {
        Point c, d;
        int deleted;
        int left;
        const char* what;
    };
    // In the first case CD is the line x = 1 with A on its left and B on its right, so the swapped
    // triangles lie side by side. In the second CD lies at y = 1 with A and B both below it, so
    // swapping gives another fold. The return value then counts the removed elements: 2 triangles,
    // 5 edges and 4 vertices.
    const Case cases[] = {
        {{1, 1, 0}, {1, 3, 0}, 0, 2, "swapping AB to CD unfolds the pair"},
        {{0.5, 1, 0}, {1.5, 1, 0}, 2 + 5 + 4, 0, "CD stays folded: both triangles go"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Triangulation m;
        const std::vector<Point> pts = {{0, 0, 0}, {2, 0, 0}, c.c, c.d};
        ASSERT_EQ(2, test::buildFromFaces(m, pts, {{0, 1, 2}, {1, 0, 3}}));
        // Guards the setup: both cases must start folded, or the check after the repair would
        // prove nothing.
        ASSERT_TRUE(anyFolded(m));
        EXPECT_EQ(c.deleted, removeFoldedPairs(m));
        EXPECT_EQ(c.left, m.T.numels);
        EXPECT_FALSE(anyFolded(m));
        test::expectConsistent(m, false);
    }
    // A mesh without folds must come through with nothing removed.
    test::buildTorus(tin);
    EXPECT_EQ(0, removeFoldedPairs(tin));
}

// checkGeometry returns nullptr for a sound mesh and otherwise a vertex at a problem it found;
// what it found is told by the warnings on stderr. Each block builds one kind of defect and
// compares both.
TEST_F(DegeneracyTest, CheckGeometry) {
    {
        SCOPED_TRACE("clean closed mesh");
        test::buildTetrahedron(tin);
        Vertex* r = nullptr;
        const Output o = captured([&] { r = checkGeometry(tin); });
        EXPECT_EQ(nullptr, r);
        EXPECT_TRUE(o.err.empty()) << o.err;
        // a regular-ish tetrahedron: report in radians and degrees
        EXPECT_TRUE(contains(o.out, "INFO- checkGeometry: minimum dihedral angle = ")) << o.out;
        EXPECT_TRUE(contains(o.out, " DEGs)\n")) << o.out;
    }
    {
        SCOPED_TRACE("coincident vertices joined by an edge");
        Triangulation m;
        const std::vector<Point> pts = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}};
        ASSERT_EQ(3, test::buildFromFaces(m, pts, {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}}));
        Vertex* r = nullptr;
        const Output o = captured([&] { r = checkGeometry(m); });
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(Point(1, 0, 0), Point(*r));
        // The whole of stderr is compared: triangle 1 2 4 is flat as well, but no
        // degenerate-triangle message follows the coincident pair joined by an edge.
        EXPECT_EQ(
            "WARNING- checkGeometry: detected coincident vertices.\n"
            "WARNING-                and there is an edge connecting them!\n",
            o.err);
    }
    {
        SCOPED_TRACE("degenerate triangle");
        Triangulation m;
        const std::vector<Point> pts = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}};
        // The second face is the cap over (0,0,0), (1,0,0), (2,0,0). No corners coincide, so it
        // reaches the check for degenerate triangles.
        ASSERT_EQ(2, test::buildFromFaces(m, pts, {{0, 1, 3}, {2, 1, 0}}));
        Vertex* r = nullptr;
        const Output o = captured([&] { r = checkGeometry(m); });
        EXPECT_NE(nullptr, r);
        EXPECT_TRUE(contains(o.err, "checkGeometry: degenerate triangle detected.\n")) << o.err;
        // A degenerate triangle has no usable normal, and the angle report is not printed after
        // one is found.
        EXPECT_FALSE(contains(o.out, "minimum dihedral")) << o.out;
    }

    {
        SCOPED_TRACE("two coincident triangles apart from each other");
        Triangulation m;
        const std::vector<Point> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        ASSERT_EQ(2, test::buildFromFaces(m, pts, {{0, 1, 2}, {3, 4, 5}}));
        Vertex* r = nullptr;
        const Output o = captured([&] { r = checkGeometry(m); });
        ASSERT_NE(nullptr, r);
        // The triangles share no elements, so each of the 3 corners and each of the 3 sides has a
        // twin. Unlike the joined pair above, these do not end the check: all six are reported,
        // vertices before edges, and the angle report still follows.
        std::string three;
        for (int i = 0; i < 3; ++i) three += "WARNING- checkGeometry: detected coincident vertices.\n";
        for (int i = 0; i < 3; ++i) three += "WARNING- checkGeometry: detected coincident edges.\n";
        EXPECT_EQ(three, o.err);
        EXPECT_TRUE(contains(o.out, "minimum dihedral angle")) << o.out;
    }
    {
        SCOPED_TRACE("two edges between the same two vertices");
        Triangulation m;
        Vertex* a = m.newVertex(0, 0, 0);
        Vertex* b = m.newVertex(1, 0, 0);
        Vertex* c = m.newVertex(0, 1, 0);
        Vertex* d = m.newVertex(0, -1, 0);
        ASSERT_NE(nullptr, m.createTriangle(m.createEdge(a, b), m.createEdge(b, c), m.createEdge(c, a)));
        // The second edge is made by hand and put into the edge list, so that the mesh holds two
        // Edge objects with the same end vertices. The triangles a b c and a b d then each have
        // their own edge and are not neighbours across it.
        Edge* twin = new Edge(a, b);
        m.E.appendHead(twin);
        ASSERT_NE(nullptr, m.createTriangle(twin, m.createEdge(b, d), m.createEdge(d, a)));
        Vertex* r = nullptr;
        const Output o = captured([&] { r = checkGeometry(m); });
        // The four vertices lie apart, so there is no vertex warning, and the vertex returned is
        // the first end of the doubled edge.
        EXPECT_EQ(a, r);
        EXPECT_EQ("WARNING- checkGeometry: detected coincident edges.\n", o.err);
    }
    {
        SCOPED_TRACE("folded pair");
        Triangulation m;
        // The last two points are 1e-9 apart, so they are not coincident vertices, yet the
        // triangles over the common edge lie practically on each other. That must be reported as
        // an overlap.
        const std::vector<Point> pts = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, 1, 1e-9}};
        ASSERT_EQ(2, test::buildFromFaces(m, pts, {{0, 1, 2}, {1, 0, 3}}));
        Vertex* r = nullptr;
        const Output o = captured([&] { r = checkGeometry(m); });
        EXPECT_NE(nullptr, r);
        EXPECT_EQ("WARNING- checkGeometry: overlapping triangles detected.\n", o.err);
    }
    {
        SCOPED_TRACE("smallest dihedral angle of a sphere");
        Triangulation m;
        test::buildIcosphere(m, 3);
        double largest = 0;
        // The sphere is closed, so both triangles of each edge exist. dihedralAngle grows with the
        // bend, from 0 for a flat pair, while the report gives the angle between the faces; the
        // smallest reported angle is therefore kPi minus the largest value here.
        for (const Edge* e : elementsOf<Edge>(m.E)) largest = std::max(largest, e->t1->dihedralAngle(e->t2));
        char want[128];
        // The report is compared as text, so the value and the conversion to degrees are written
        // with the same %f format.
        std::snprintf(want, sizeof want, "INFO- checkGeometry: minimum dihedral angle = %f (%f DEGs)\n", kPi - largest,
                      (kPi - largest) * 360.0 / (2.0 * kPi));
        Vertex* r = nullptr;
        const Output o = captured([&] { r = checkGeometry(m); });
        EXPECT_EQ(nullptr, r);
        EXPECT_EQ(want, o.out);
        EXPECT_TRUE(o.err.empty()) << o.err;
    }
}

TEST_F(DegeneracyTest, FinishRepairAndRounding) {
    test::buildIcosphere(tin, 0);
    const Output o = captured([&] { EXPECT_EQ(1, finishRepair(tin)); });
    EXPECT_TRUE(o.err.empty()) << o.err;
    EXPECT_TRUE(contains(o.out, "*** Triangulation Report ***")) << o.out;

    // digits beyond six decimals and tiny magnitudes survive as floats
    Triangulation m;
    Vertex* v = m.newVertex(0.1234567891, -2.5e-7, 1e30);
    roundCoordinatesToFloat(m);
    // The vertex keeps double coordinates; each must hold the value of the nearest float, widened
    // back. Rounding to six decimals would instead turn 0.1234567891 into 0.123457 and -2.5e-7
    // into zero.
    EXPECT_EQ(double(0.1234567891f), v->x);
    EXPECT_EQ(double(-2.5e-7f), v->y);
    EXPECT_EQ(double(1e30f), v->z);
}

/// The rounding as the written file does it: the writers' text read back
/// with "%f", as the text readers read coordinates.
float roundedThroughText(double c) {
    // formatCoordinate returns the end of what it wrote and adds no terminator; the extra byte
    // leaves room for it.
    char text[io::kNumberTextSize + 1];
    *io::formatCoordinate(text, c) = '\0';
    float f = 0;
    // "%f" reads straight into a float, without a double in between that would add a rounding
    // step.
    std::sscanf(text, "%f", &f);
    return f;
}

void expectSameRounding(double c) {
    const float want = roundedThroughText(c);
    const float got = roundCoordinateToFloat(c);
    // NaN compares unequal to itself and its bits may differ between the two ways, so it is enough
    // that both give NaN.
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << c;
        return;
    }
    std::uint32_t a, b;
    // Compares bit patterns, since == would take -0.0 and 0.0 for the same value. memcpy is the
    // well-defined way to read the bits of a float.
    std::memcpy(&a, &want, sizeof a);
    std::memcpy(&b, &got, sizeof b);
    EXPECT_EQ(a, b) << std::hexfloat << c << " gave " << got << ", text gives " << want;
}

TEST_F(DegeneracyTest, RoundingMatchesTheWrittenText) {
    const double inf = std::numeric_limits<double>::infinity();
    // Edge values: signed zeros, both sides of half a millionth and of 1e5, and the limits of
    // float. Of the three near 3.4028235e38 the first is the largest float, the second the last
    // double that still rounds to it and the third the first that rounds to infinity. 1e-40 and
    // -1.4e-45 fall among the subnormal floats.
    for (double c : {0.0,
                     -0.0,
                     1e-7,
                     -1e-7,
                     4.9999999e-7,
                     5e-7,
                     -5e-7,
                     1e-6,
                     0.5,
                     1.0,
                     99999.9999995,
                     1e5,
                     -1e5,
                     std::nextafter(1e5, 0.0),
                     3.4028234663852886e38,
                     3.4028235677973362e38,
                     3.4028235677973366e38,
                     -3.5e38,
                     1e300,
                     -1e300,
                     std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::denorm_min(),
                     1e-40,
                     -1.4e-45,
                     inf,
                     -inf,
                     std::numeric_limits<double>::quiet_NaN()})
        expectSameRounding(c);

    // A fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937_64 gen(20240611);
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_int_distribution<int> sign(0, 1);
    // ordinary coordinates, and magnitudes from far below a millionth to near overflow
    for (int i = 0; i < 100000; ++i) {
        const double s = sign(gen) ? -1 : 1;
        expectSameRounding(s * unit(gen) * 1e5);
        // Exponents from -12 to 8, spread evenly over the magnitudes rather than the values.
        expectSameRounding(s * std::pow(10.0, -12 + 20 * unit(gen)));
        // Every 20th round goes from 1e-45 to 1e39, which spans the smallest subnormal float up to
        // beyond the largest finite one.
        if (i % 20 == 0) expectSameRounding(s * std::pow(10.0, -45 + 84 * unit(gen)));
    }
    // values that already went through the rounding keep their value
    for (int i = 0; i < 50000; ++i) {
        const double c = (unit(gen) - 0.5) * 200;
        const double once = roundCoordinateToFloat(c);
        // Rounding must be idempotent: a mesh whose coordinates are already floats may not change
        // when it is rounded again.
        EXPECT_EQ(once, double(roundCoordinateToFloat(once))) << c;
        expectSameRounding(once);
    }
    // midpoints between two floats, where rounding twice could go astray
    for (int i = 0; i < 50000; ++i) {
        // A float in [0, 1) scaled by a power of two between -20 and 19.
        const float f = float(std::ldexp(unit(gen), int(unit(gen) * 40) - 20));
        // 2 * f + 1 is above f for any f from 0 up, so nextafter steps upwards even from 0. The
        // midpoint needs just one bit more than a float and is exact in double.
        const double m = (double(f) + double(std::nextafter(f, 2 * f + 1))) / 2;
        expectSameRounding(m);
        expectSameRounding(-m);
    }
}

// isAngleDegenerate must give the same answer as the kernel's isDegenerate, for a strict and for a
// loose tolerance. Random thin triangles are placed around the limit where the answer changes.
TEST_F(DegeneracyTest, AngleScreenAgreesWithTheKernel) {
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (double tolerance : {0.0001, 0.05}) {
        acosTolerance = tolerance;
        int degenerate = 0;
        for (int i = 0; i < 20000; ++i) {
            Triangulation m;
            const Point a(unit(gen), unit(gen), unit(gen)), b(unit(gen), unit(gen), unit(gen));
            // the third corner near the line through a and b, at distances down to 1e-14
            const double along = 3 * unit(gen), off = std::pow(10.0, -14 + 15 * (unit(gen) + 1) / 2);
            // along runs from -3 to 3, so the corner falls between a and b or beyond either end.
            // off runs from 1e-14 to 10, spread evenly over the exponents, so both needle-thin and
            // plain triangles come up.
            const Point c = a + (b - a) * along + Point(unit(gen), unit(gen), unit(gen)) * off;
            ASSERT_EQ(1, test::buildFromFaces(m, {a, b, c}, {{0, 1, 2}}));
            // The mesh has a single triangle, so it is the head of the list; List keeps untyped
            // pointers, hence the cast.
            const Triangle* t = static_cast<Triangle*>(m.T.head->data);
            EXPECT_EQ(t->isDegenerate(), isAngleDegenerate(t)) << i;
            degenerate += t->isDegenerate();
        }
        // both outcomes occur, hundreds of times each
        EXPECT_GT(degenerate, 200);
        EXPECT_LT(degenerate, 19800);
    }
    // acosTolerance is a global that outlives this test, so the fixture's value is put back.
    acosTolerance = 0.0001;
}

// ---- keepLargestShells ----

void addTetrahedron(std::vector<Point>& pts, std::vector<Face>& faces, const Point& at, double s) {
    // Indices in the faces are relative to this tetrahedron; b moves them past the points already
    // in the list, so several shells can share one pair of arrays.
    const int b = int(pts.size());
    for (const Point& p : {Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0), Point(0, 0, 1)}) pts.push_back(at + p * s);
    for (const Face& f : {Face{0, 2, 1}, Face{0, 1, 3}, Face{1, 2, 3}, Face{0, 3, 2}})
        faces.push_back({b + f[0], b + f[1], b + f[2]});
}

TEST_F(DegeneracyTest, KeepLargestShells) {
    std::vector<Point> pts;
    std::vector<Face> faces;
    addTetrahedron(pts, faces, Point(10, 0, 0), 1);
    // an octahedron-like double tetrahedron of 6 triangles
    const int b = int(pts.size());
    for (const Point& p : {Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0), Point(0.3, 0.3, 1), Point(0.3, 0.3, -1)})
        pts.push_back(p);
    for (const Face& f : {Face{0, 1, 3}, Face{1, 2, 3}, Face{2, 0, 3}, Face{1, 0, 4}, Face{2, 1, 4}, Face{0, 2, 4}})
        faces.push_back({b + f[0], b + f[1], b + f[2]});
    addTetrahedron(pts, faces, Point(20, 0, 0), 1);
    // Three separate shells: 4 + 6 + 4 triangles. The 6-triangle one lies between the two small
    // ones in build order, so size and not position must decide.
    ASSERT_EQ(14, test::buildFromFaces(tin, pts, faces));

    // Three shells and a limit of three: nothing is removed and nothing printed.
    Output o = captured([&] { EXPECT_EQ(0, keepLargestShells(tin, 3)); });
    EXPECT_TRUE(o.out.empty()) << o.out;
    EXPECT_EQ(14, tin.T.numels);
    // Bit 1 is used for marking during the walk over the shells and must be cleared again.
    for (const Triangle* t : elementsOf<Triangle>(tin.T)) EXPECT_FALSE(t->isMarked(1));
    // the walk leaves its count behind, and the next call trusts it
    EXPECT_FALSE(tin.d_shells);
    // d_shells is the stale flag of n_shells; false means the stored count is valid.
    EXPECT_EQ(3, tin.n_shells);
    EXPECT_EQ(0, keepLargestShells(tin, 3));

    // of the two equal tetrahedra the one listShells finds first stays
    double firstSmall = 0;
    // listShells gives a list of triangle lists. They belong to the caller and are freed with
    // releaseShellList below.
    List shells = tin.listShells();
    for (List* shell : elementsOf<List>(shells)) {
        // The tetrahedra span x from 10 to 11 and from 20 to 21, so any corner tells which is
        // which. The test for 0 keeps the first one found.
        if (shell->numels == 4 && firstSmall == 0)
            firstSmall = static_cast<Triangle*>(shell->head->data)->v1()->x >= 20 ? 20 : 10;
    }
    Triangulation::releaseShellList(shells);
    ASSERT_NE(0, firstSmall);
    o = captured([&] { EXPECT_EQ(4, keepLargestShells(tin, 2)); });
    EXPECT_TRUE(contains(o.out, "INFO- Removed the smallest 1 of 3 shells\n")) << o.out;
    EXPECT_EQ(10, tin.T.numels);
    EXPECT_NE(nullptr, test::findVertex(tin, Point(firstSmall, 0, 0)));
    // 30 - firstSmall is the place of the other tetrahedron: 10 gives 20 and 20 gives 10.
    EXPECT_EQ(nullptr, test::findVertex(tin, Point(30 - firstSmall, 0, 0)));
    test::expectConsistent(tin, false);
    // the shell count is known after a removal; the others are not
    EXPECT_FALSE(tin.d_shells);
    EXPECT_EQ(2, tin.n_shells);
    // Removing a shell changes the boundary and handle counts in ways not worked out here, so
    // their flags stay stale until the next count.
    EXPECT_TRUE(tin.d_boundaries && tin.d_handles);

    o = captured([&] { EXPECT_EQ(4, keepLargestShells(tin, 1)); });
    EXPECT_TRUE(contains(o.out, "Removed the smallest 1 of 2 shells")) << o.out;
    EXPECT_EQ(6, tin.T.numels);
    EXPECT_EQ(5, tin.V.numels);
    // The remaining closed body satisfies Euler's formula: 5 - 9 + 6 = 2.
    EXPECT_EQ(9, tin.E.numels);
}

TEST_F(DegeneracyTest, CleanFlagsWithZeroCountsAreNoShellCount) {
    // what a mesh has that nothing ever counted or marked stale
    std::vector<Point> pts;
    std::vector<Face> faces;
    addTetrahedron(pts, faces, Point(0, 0, 0), 2);
    addTetrahedron(pts, faces, Point(10, 0, 0), 1);
    ASSERT_EQ(8, test::buildFromFaces(tin, pts, faces));
    // Zero counts with clean flags look like a valid count of no shells. Taken at face value, 0
    // would be within the limit of 1 and nothing would be removed.
    tin.n_shells = tin.n_boundaries = tin.n_handles = 0;
    tin.d_shells = tin.d_boundaries = tin.d_handles = false;
    // Both shells have 4 triangles although their sizes differ, so the test checks how many go and
    // not which.
    captured([&] { EXPECT_EQ(4, keepLargestShells(tin, 1)); });
    EXPECT_EQ(4, tin.T.numels);
    // The removal left a valid count behind; setting it to 0 recreates the same state for
    // printReport, which must count afresh and find 1 shell.
    tin.n_shells = 0;
    const Output o = captured([&] { tin.printReport(); });
    EXPECT_TRUE(contains(o.out, "Shells: 1.")) << o.out;
}

}  // namespace
}  // namespace trimend
