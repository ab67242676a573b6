/*
 * Builds small meshes from points and face index triples, runs them through the loading code, and
 * checks the result against element counts, a connectivity check and the exact text printed on
 * both streams. Inputs go through loadCaptured(), which loadWelded() wraps to switch welding on
 * and read shell and boundary counts, while a few tests call createIndexedTriangle() and
 * finishLoading() themselves. The point and face tables are shared, so changing one of them
 * changes the expected numbers in several tests. The first half covers the repair of bad
 * connectivity, the second half the joining of coincident borders.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/triangulation.h"
#include "connectivity_check.h"
#include "mesh_builders.h"

namespace trimend {
namespace {

using test::Face;

// Holds the two streams apart, because loading puts its warnings on standard error and its INFO
// lines on standard output, and the tests compare each in full.
struct Output {
    std::string out, err;
};

// Loads like a file reader and returns what finishLoading printed.
Output loadCaptured(Triangulation& tin, const std::vector<Point>& pts, const std::vector<Face>& faces) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    test::buildFromFaces(tin, pts, faces, true);
    Output o;
    o.err = testing::internal::GetCapturedStderr();
    o.out = testing::internal::GetCapturedStdout();
    return o;
}

// Compares by coordinates, not by identity, and the first match wins. It therefore identifies a
// vertex only in point lists without repeated coordinates; a vertex that matches no point gives
// -1, which then fails the face comparison.
int indexOfVertex(const std::vector<Point>& pts, const Vertex* v) {
    for (size_t i = 0; i < pts.size(); ++i)
        if (pts[i] == *v) return static_cast<int>(i);
    return -1;
}

// Tries the three rotations of b, so the starting corner does not matter but the winding does: {0,
// 1, 2} matches {1, 2, 0} at r = 2, while {0, 2, 1} matches at no r.
bool sameCycle(Face a, Face b) {
    for (int r = 0; r < 3; ++r)
        if (a[0] == b[r] && a[1] == b[(r + 1) % 3] && a[2] == b[(r + 2) % 3]) return true;
    return false;
}

// The two faces have the index pair (0, 2) in common, so 3 + 3 - 1 = 5 edges must come out, and
// the diagonal must have a triangle on both sides.
TEST(Loading, SharedEdgeKeepsFaceOrder) {
    std::vector<Point> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    std::vector<Face> faces = {{0, 1, 2}, {0, 2, 3}};
    Triangulation tin;
    Output o = loadCaptured(tin, pts, faces);
    EXPECT_EQ("INFO- Loaded 4 vertices and 2 faces.\n", o.out);
    EXPECT_EQ("", o.err);
    ASSERT_EQ(5, tin.E.numels);
    ASSERT_EQ(2, tin.T.numels);
    Edge* diag = test::findEdge(tin, pts[0], pts[2]);
    ASSERT_NE(nullptr, diag);
    ASSERT_NE(nullptr, diag->t1);
    ASSERT_NE(nullptr, diag->t2);
    // Triangles are looked up by their corners, since neither the order of the list nor the first
    // corner of a triangle is part of what is promised here. Only the winding has to survive.
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        Face f = {indexOfVertex(pts, t->v1()), indexOfVertex(pts, t->v2()), indexOfVertex(pts, t->v3())};
        EXPECT_TRUE(sameCycle(f, faces[0]) || sameCycle(f, faces[1])) << f[0] << " " << f[1] << " " << f[2];
    }
    test::expectConsistent(tin, false);
    // Loading leaves these three flags set. The tests that read n_shells or n_boundaries call
    // updateCounts() first.
    EXPECT_TRUE(tin.d_boundaries && tin.d_handles && tin.d_shells);
}

// Points and faces of a few small configurations.
const std::vector<Point> kTetPts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// Wound so that normals leave the solid: {0, 2, 1} gives (0, 1, 0) x (1, 0, 0) = (0, 0, -1), which
// points down and away from the fourth vertex. kTetIn lists the same four faces with the opposite
// winding.
const std::vector<Face> kTetOut = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
const std::vector<Face> kTetIn = {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {0, 2, 3}};

// Two closed tetrahedra sharing the vertex pair (0, 1): four faces on one edge.
const std::vector<Point> kTwoTetPts = {{0, 0, 0},     {1, 0, 0},      {0.5, 1, 0.2},
                                       {0.5, 0.3, 1}, {0.5, -1, 0.2}, {0.5, -0.3, -1}};
// The first four faces use vertices 0 to 3 and lie on the side y > 0, the last four use 0, 1, 4
// and 5 on the side y < 0. ClosedShellsEndUpOutward relies on that split to tell the shells apart.
const std::vector<Face> kTwoTetFaces = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2},
                                        {0, 4, 1}, {0, 1, 5}, {1, 4, 5}, {0, 5, 4}};

// Two open cones whose apexes are the same vertex 0.
std::vector<Point> conePts() {
    std::vector<Point> p = {{0, 0, 0}};
    // Each ring has four points, so indices 1 to 4 are the ring at z = 1 and 5 to 8 the ring at z
    // = -1. The face table depends on this numbering.
    for (double z : {1.0, -1.0})
        for (int i = 0; i < 4; ++i) p.emplace_back(i == 0 ? 1 : (i == 2 ? -1 : 0), i == 1 ? 1 : (i == 3 ? -1 : 0), z);
    return p;
}
// Within each group of four the faces are joined to each other by edges, but the two groups have
// only vertex 0 in common. The edges are all regular, and the vertex is what needs repair.
const std::vector<Face> kConeFaces = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1},
                                      {0, 6, 5}, {0, 7, 6}, {0, 8, 7}, {0, 5, 8}};

// Möbius band: four quads, the last one glued back with a half twist.
std::vector<Point> moebiusPts() {
    std::vector<Point> p;
    // Station i adds a lower vertex with index 2i and an upper one with index 2i + 1. The
    // coordinates form an ordinary untwisted ring.
    for (int i = 0; i < 5; ++i) {
        double a = 2 * kPi * i / 5;
        p.emplace_back(2 * std::cos(a), 2 * std::sin(a), -0.5);
        p.emplace_back(2 * std::cos(a), 2 * std::sin(a), 0.5);
    }
    return p;
}
// The twist is in the indices alone. Ordinary neighbours join even to even and odd to odd, such as
// 0-2 and 1-3, but the last two faces join 8 to 1 and 9 to 0. No choice of windings can then agree
// across every edge.
const std::vector<Face> kMoebiusFaces = {{0, 2, 3}, {0, 3, 1}, {2, 4, 5}, {2, 5, 3}, {4, 6, 7},
                                         {4, 7, 5}, {6, 8, 9}, {6, 9, 7}, {8, 1, 0}, {8, 0, 9}};

// One input with its expected warnings and final counts. The counts are taken after repair, so
// they can differ from the sizes of pts and faces.
struct LoadCase {
    const char* what;
    std::vector<Point> pts;
    std::vector<Face> faces;
    std::string err;  // everything expected on standard error, in order
    int nv, ne, nt;   // counts after loading
};

// The tests compare whole lines, so this text has to match the kernel's wording down to the
// newline.
const char kCut[] = "WARNING- Some cuts were necessary to load non manifold configuration.\n";
const char kReversed[] = "WARNING- Some triangles have been reversed to achieve orientation.\n";

TEST(Loading, RepairsAndReports) {
    // Worked counts: three triangles on one pair end up separate, giving 5 points + 4 copies = 9
    // vertices and 3 * 3 = 9 edges. The two tetrahedra need copies of both ends of the common
    // edge, 6 + 2 = 8, and the cones one copy of the apex, 9 + 1 = 10. The double triangle starts
    // with 3 vertices, 3 edges and 2 triangles and gains 1, 3 and 2.
    const LoadCase cases[] = {
        {"closed outward tetrahedron loads silently", kTetPts, kTetOut, "", 4, 6, 4},
        {"inward tetrahedron is flipped", kTetPts, kTetIn, kReversed, 4, 6, 4},
        {"opposite orientation across an edge",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}},
         {{0, 1, 2}, {0, 1, 3}},
         kReversed,
         4,
         5,
         2},
        {"three triangles on one vertex pair are cut apart",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}},
         {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}},
         std::string(kCut) + "WARNING- 4 non-manifold vertices have been duplicated.\n",
         9,
         9,
         3},
        {"two tetrahedra on one edge are cut and stitched into two shells", kTwoTetPts, kTwoTetFaces,
         std::string(kCut) + "WARNING- 2 non-manifold vertices have been duplicated.\n", 8, 12, 8},
        {"two cones touching at the apex", conePts(), kConeFaces,
         "WARNING- 1 non-manifold vertices have been duplicated.\n", 10, 16, 8},
        {"double triangle gets a vertex",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
         {{0, 1, 2}, {0, 2, 1}},
         // the flat pair is closed, and its reference triangle may face down
         std::string(kReversed) + "WARNING- 1 vertices have been added to split double-triangles.\n",
         4,
         6,
         4},
        {"isolated vertices are removed",
         {{0, 0, 0}, {5, 5, 5}, {1, 0, 0}, {0, 1, 0}, {6, 6, 6}},
         {{0, 2, 3}},
         "WARNING- 2 isolated vertices have been removed.\n",
         3,
         3,
         1},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        Triangulation tin;
        Output o = loadCaptured(tin, c.pts, c.faces);
        // The INFO line reports what was read, not what the repair left: the cones print 9
        // vertices although the mesh ends with 10.
        EXPECT_EQ("INFO- Loaded " + std::to_string(c.pts.size()) + " vertices and " + std::to_string(c.faces.size()) +
                      " faces.\n",
                  o.out);
        // Comparing the whole stream also fixes the order of the warnings and rules out extra
        // ones.
        EXPECT_EQ(c.err, o.err);
        EXPECT_EQ(c.nv, tin.V.numels);
        EXPECT_EQ(c.ne, tin.E.numels);
        EXPECT_EQ(c.nt, tin.T.numels);
        test::expectConsistent(tin, false);
        // Loading marks edges while it works, and operators such as removeSelectedTriangles()
        // select by mark bits. A bit left over from loading would be taken for a selection later.
        for (Edge* e : elementsOf<Edge>(tin.E)) EXPECT_EQ(0, e->mask);
        for (Triangle* t : elementsOf<Triangle>(tin.T)) EXPECT_EQ(0, t->mask);
        for (Vertex* v : elementsOf<Vertex>(tin.V)) EXPECT_EQ(0, v->mask);
    }
}

// Every face of a closed convex shell points away from the shell's centre.
void expectOutward(const Triangulation& tin) {
    // The average of the vertices lies strictly inside a convex solid, so for an outward face the
    // vector from it to the face's centroid has a positive product with the normal. This holds for
    // a single convex shell with at least one vertex. Two shells in one mesh would share a
    // meaningless centre, which is why the second half of the test below computes its own.
    Point c;
    for (Vertex* v : elementsOf<Vertex>(tin.V)) c += *v;
    c /= tin.V.numels;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) EXPECT_GT(t->normal() * (t->centroid() - c), 0);
}

// The outward and the inward table must give the same orientation, so the result cannot depend on
// how the input was wound.
TEST(Loading, ClosedShellsEndUpOutward) {
    for (const auto* faces : {&kTetOut, &kTetIn}) {
        Triangulation tin;
        test::buildFromFaces(tin, kTetPts, *faces);
        expectOutward(tin);
        Triangle* top = tin.topTriangle(static_cast<Triangle*>(tin.T.head->data));
        ASSERT_NE(nullptr, top);
        // Zero is allowed because the highest vertex, (0, 0, 1), also belongs to the two upright
        // faces in the planes x = 0 and y = 0, whose normals have no z part. Only a downward
        // normal would show a wrong choice.
        EXPECT_GE(top->normal().z, 0);
    }
    // Each of the two tetrahedra cut apart at the shared edge is closed and outward.
    Triangulation two;
    test::buildFromFaces(two, kTwoTetPts, kTwoTetFaces);
    for (Triangle* t : elementsOf<Triangle>(two.T)) {
        Point c = t->centroid();
        // The centroid's y is enough: every face of the first tetrahedron has a positive one, for
        // instance 0.1 for {0, 1, 3}, and the second is its mirror image.
        int tet = c.y > 0 ? 0 : 1;  // which of the two shells
        Point centre;
        // The centre comes from the input table, using 0, 1, 2, 3 for the first shell and 0, 1, 4,
        // 5 for the second. Averaging the vertices of the mesh would mix the two.
        for (int k : {0, 1, tet ? 4 : 2, tet ? 5 : 3}) centre += kTwoTetPts[k];
        centre /= 4;
        EXPECT_GT(t->normal() * (c - centre), 0);
    }
}

TEST(Loading, NonOrientableBandIsCut) {
    Triangulation tin;
    Output o = loadCaptured(tin, moebiusPts(), kMoebiusFaces);
    // Only the presence of this line is checked, so other warnings from the same load do not break
    // the test.
    EXPECT_NE(std::string::npos, o.err.find("WARNING- forceNormalConsistence: Triangulation was not orientable. "
                                            "Cut performed.\n"));
    // The cut separates triangles along edges and must not drop one, so all ten faces remain.
    EXPECT_EQ(10, tin.T.numels);
    test::expectConsistent(tin, false);
    // The cut leaves a band that is consistently oriented everywhere.
    for (Edge* e : elementsOf<Edge>(tin.E)) {
        // Edges on the border or along the cut have a single triangle and so no neighbour to
        // compare with.
        if (e->t1 && e->t2) {
            EXPECT_TRUE(e->t1->checkAdjNor(e->t2));
        }
    }
}

TEST(Loading, NoFacesLeavesVerticesAndPrintsNothing) {
    Triangulation tin;
    tin.newVertex(0, 0, 0);
    tin.newVertex(1, 0, 0);
    ExtVertex** ext = tin.makeExtVertices();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // With a face count of 0 even the INFO line stays away, and both vertices survive. Compare the
    // case above where a mesh with faces loses its two isolated vertices.
    tin.finishLoading(nullptr, 0, ext, true);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(2, tin.V.numels);
    EXPECT_TRUE(tin.d_boundaries && tin.d_handles && tin.d_shells);
}

TEST(Loading, ReportsSplitPolygonsAndClosesFile) {
    Triangulation tin;
    tin.newVertex(0, 0, 0);
    tin.newVertex(1, 0, 0);
    tin.newVertex(0, 1, 0);
    ExtVertex** ext = tin.makeExtVertices();
    ASSERT_TRUE(tin.createIndexedTriangle(ext, 0, 1, 2));
    std::FILE* f = std::tmpfile();
    ASSERT_NE(nullptr, f);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The same last argument of true printed nothing for the mesh without faces; with one triangle
    // it brings the polygon warning, next to the usual INFO line on the other stream.
    tin.finishLoading(f, 1, ext, true);
    EXPECT_EQ("WARNING- Some polygonal faces needed to be triangulated.\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ("INFO- Loaded 3 vertices and 1 faces.\n", testing::internal::GetCapturedStdout());
}

TEST(Loading, IndexedTriangleEdgesAndRefusals) {
    Triangulation tin;
    // The points (i, i * i) lie on a parabola, so no three of them are in line and no triple of
    // different indices gives a flat triangle.
    for (int i = 0; i < 5; ++i) tin.newVertex(i, i * i, 0);
    ExtVertex** ext = tin.makeExtVertices();
    // Repeated indices never make an edge from a vertex to itself.
    EXPECT_FALSE(tin.createIndexedTriangle(ext, 0, 0, 1));
    // The refusal has to come before any edge is made, otherwise a stray edge would stay behind in
    // E.
    EXPECT_EQ(0, tin.E.numels);

    ASSERT_TRUE(tin.createIndexedTriangle(ext, 0, 1, 2));
    ASSERT_TRUE(tin.createIndexedTriangle(ext, 1, 0, 3));
    EXPECT_EQ(5, tin.E.numels);  // the pair (0, 1) shares one edge
    // Asking for an existing pair returns the stored edge, and the order of the two ends does not
    // matter. The unchanged count of 5 shows that neither call added one.
    Edge* shared = tin.createLoadEdge(ext[0], ext[1], true);
    EXPECT_EQ(shared, tin.createLoadEdge(ext[1], ext[0], true));
    EXPECT_EQ(5, tin.E.numels);
    EXPECT_FALSE(shared->isMarked(0));

    // A full edge refuses a further triangle and nothing changes.
    Edge* a = tin.createLoadEdge(ext[1], ext[4], true);
    Edge* b = tin.createLoadEdge(ext[4], ext[0], true);
    int ne = tin.E.numels, nt = tin.T.numels;
    // The shared edge has both of its triangle slots in use. That a->t1 is still null shows the
    // refusal happens before the free edges are linked to anything.
    EXPECT_EQ(nullptr, tin.createLoadTriangle(shared, a, b));
    EXPECT_EQ(nullptr, a->t1);
    EXPECT_EQ(nt, tin.T.numels);
    EXPECT_EQ(ne, tin.E.numels);

    // Through the indexed form the third triangle gets its own marked edge.
    ASSERT_TRUE(tin.createIndexedTriangle(ext, 0, 1, 4));
    // The old edge is marked as well as the new one made for the same pair, which is why the loop
    // below finds two marked edges and not one.
    EXPECT_TRUE(shared->isMarked(0));
    int marked = 0;
    for (Edge* e : elementsOf<Edge>(tin.E)) marked += e->isMarked(0);
    EXPECT_EQ(2, marked);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    tin.finishLoading(nullptr, 3, ext, false);
    std::string err = testing::internal::GetCapturedStderr();
    // The text is not needed, but the call is, because it ends the capture of standard output.
    testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, err.find(kCut));
    test::expectConsistent(tin, false);
}

TEST(Loading, QuietLoadPrintsNothing) {
    // Uses the inward tetrahedron because it would print on both streams otherwise: the INFO line
    // and the warning about reversed triangles.
    QuietScope q(true);
    Triangulation tin;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    test::buildFromFaces(tin, kTetPts, kTetIn, true);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

// ---- welding at load ----

/// The faces as a triangle soup: every corner its own vertex.
void toSoup(const std::vector<Point>& pts, const std::vector<Face>& faces, std::vector<Point>& sp,
            std::vector<Face>& sf) {
    for (const Face& f : faces) {
        // Taken before the corners are pushed. Starting from empty vectors, face n gets the
        // indices 3n, 3n + 1 and 3n + 2, so the four faces of a tetrahedron turn into 12 vertices.
        const int base = static_cast<int>(sp.size());
        for (int k : f) sp.push_back(pts[k]);
        sf.push_back({base, base + 1, base + 2});
    }
}

/// Unit cube: the sides and bottom on vertices 0..7, the lid (z = 1) as its
/// own sheet on copies 8..11 of the top corners, moved by `lidShift`.
void boxAsTwoSheets(std::vector<Point>& pts, std::vector<Face>& faces, bool lidReversed, double lidShift = 0) {
    pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    faces = {{0, 2, 1}, {0, 3, 2}, {0, 1, 5}, {0, 5, 4}, {1, 2, 6},
             {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    // The bound is fixed at 8 because pts grows inside the loop. The shift goes into all three
    // coordinates, so a lidShift of 1e-7 moves a corner by about 1.7e-7 in total, which is the
    // distance to set against a tolerance.
    for (int k = 4; k < 8; ++k) pts.push_back(pts[k] + Point(lidShift, -lidShift, lidShift));
    std::vector<Face> lid = {{8, 9, 10}, {8, 10, 11}};
    for (Face f : lid) {
        // Swaps the last two corners in the local copy, so {8, 9, 10} becomes {8, 10, 9} and the
        // lid faces down.
        if (lidReversed) std::swap(f[1], f[2]);
        faces.push_back(f);
    }
}

struct Welded {
    Output o;
    int shells, boundaries;
};

// The weld setting belongs to the scope object, which therefore has to exist before loading starts
// and lasts until the function returns. updateCounts() must run before the shell and boundary
// numbers are read.
Welded loadWelded(Triangulation& tin, const std::vector<Point>& pts, const std::vector<Face>& faces, double tolerance) {
    LoadWeldScope weld(tin, true, tolerance);
    Welded w;
    w.o = loadCaptured(tin, pts, faces);
    tin.updateCounts();
    w.shells = tin.n_shells;
    w.boundaries = tin.n_boundaries;
    return w;
}

TEST(Loading, WeldsCoincidentBorders) {
    struct Case {
        const char* what;
        std::vector<Point> pts;
        std::vector<Face> faces;
        double tolerance;
        int welded;  ///< in the "Welded" line; 0: no such line
        std::string err;
        int nv, nt, shells, boundaries;
    };
    // In each case nv is the number of input points less the welded ones: the soup has 12 - 8 = 4,
    // and the box 12 - 4 = 8.
    std::vector<Case> cases;
    {
        Case c{"tetrahedron as a triangle soup", {}, {}, 0, 8, "", 4, 4, 1, 0};
        toSoup(kTetPts, kTetOut, c.pts, c.faces);
        cases.push_back(c);
        Case in{"inward soup is welded, then flipped as a whole", {}, {}, 0, 8, kReversed, 4, 4, 1, 0};
        toSoup(kTetPts, kTetIn, in.pts, in.faces);
        cases.push_back(in);
        // a duplicated facet is not folded onto its twin: one joins, one stays alone
        Case dup{"soup with a duplicated facet", {}, {}, 0, 8, "", 7, 5, 2, 1};
        // With the fifth facet the soup has 15 vertices, and welding 8 leaves 7. Four belong to
        // the closed tetrahedron and three to the facet left alone, which is the second shell and
        // has the only boundary.
        std::vector<Face> faces = kTetOut;
        faces.push_back(kTetOut[1]);
        toSoup(kTetPts, faces, dup.pts, dup.faces);
        cases.push_back(dup);
    }
    {
        Case c{"box stored as two sheets", {}, {}, 0, 4, "", 8, 12, 1, 0};
        boxAsTwoSheets(c.pts, c.faces, false);
        cases.push_back(c);
        Case r{"lid stored the other way round", {}, {}, 0, 4, kReversed, 8, 12, 1, 0};
        boxAsTwoSheets(r.pts, r.faces, true);
        cases.push_back(r);
        // The corners are about 1.7e-7 apart, within 1e-6 but beyond 1e-8. With a tolerance of 0
        // or 1e-8 nothing is welded, and the open box and its lid stay two shells with one
        // boundary each.
        Case near{"rounded lid corners, with a tolerance", {}, {}, 1e-6, 4, "", 8, 12, 1, 0};
        boxAsTwoSheets(near.pts, near.faces, false, 1e-7);
        cases.push_back(near);
        Case exact{"rounded lid corners, without", {}, {}, 0, 0, "", 12, 12, 2, 2};
        boxAsTwoSheets(exact.pts, exact.faces, false, 1e-7);
        cases.push_back(exact);
        Case far{"lid farther off than the tolerance", {}, {}, 1e-8, 0, "", 12, 12, 2, 2};
        boxAsTwoSheets(far.pts, far.faces, false, 1e-7);
        cases.push_back(far);
    }
    // Vertices 0 and 3 coincide, but the triangles have no border edge in common. Equal positions
    // alone are not enough for welding, so all six vertices stay.
    cases.push_back({"sheets meeting at one corner only stay apart",
                     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {-1, 0, 0}, {0, -1, 0}},
                     {{0, 1, 2}, {3, 4, 5}},
                     0,
                     0,
                     "",
                     6,
                     2,
                     2,
                     2});
    {
        // closed shells touching at one spot have no border to zip
        std::vector<Point> pts = kTetPts;
        // The shift puts the copy's vertex 0 onto vertex 1 of the first tetrahedron, the one spot
        // where the two touch. The faces of the copy need their indices raised by 4 to match.
        for (const Point& p : kTetPts) pts.push_back(Point(1, 0, 0) + p);
        std::vector<Face> faces = kTetOut;
        for (Face f : kTetOut) faces.push_back({f[0] + 4, f[1] + 4, f[2] + 4});
        cases.push_back({"closed shells touching at a vertex stay apart", pts, faces, 0, 0, "", 8, 8, 2, 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Triangulation tin;
        const Welded w = loadWelded(tin, c.pts, c.faces, c.tolerance);
        std::string out = "INFO- Loaded " + std::to_string(c.pts.size()) + " vertices and " +
                          std::to_string(c.faces.size()) + " faces.\n";
        // A case that welds nothing must not print the line at all. Where it appears, it follows
        // the INFO line, which still counts the vertices as they were read.
        if (c.welded) out += "INFO- Welded " + std::to_string(c.welded) + " coincident boundary vertices.\n";
        EXPECT_EQ(out, w.o.out);
        EXPECT_EQ(c.err, w.o.err);
        EXPECT_EQ(c.nv, tin.V.numels);
        EXPECT_EQ(c.nt, tin.T.numels);
        EXPECT_EQ(c.shells, w.shells);
        EXPECT_EQ(c.boundaries, w.boundaries);
        test::expectConsistent(tin, false);
        for (Vertex* v : elementsOf<Vertex>(tin.V)) {
            // Welding must leave no working data on the surviving vertices, neither mark bits nor
            // info pointers.
            EXPECT_EQ(0, v->mask);
            EXPECT_EQ(nullptr, v->info);
        }
    }
}

/// Vertices in V order and triangles as their corners' positions in V.
std::string layout(const Triangulation& tin) {
    // The text depends on the order of all three lists, on the first corner of each triangle and
    // on the direction of each edge, so equal strings mean more than equal shapes.
    // std::to_string() prints six decimals; smaller differences in position do not show.
    std::string s;
    std::vector<const Vertex*> order;
    for (const Vertex* v : elementsOf<Vertex>(tin.V)) {
        order.push_back(v);
        s += std::to_string(v->x) + " " + std::to_string(v->y) + " " + std::to_string(v->z) + "\n";
    }
    // A linear search for each corner, which is fine for meshes this small. A vertex outside V
    // would give order.size(), an index that no listed vertex has.
    auto pos = [&](const Vertex* v) { return std::find(order.begin(), order.end(), v) - order.begin(); };
    for (const Triangle* t : elementsOf<Triangle>(tin.T))
        s += std::to_string(pos(t->v1())) + " " + std::to_string(pos(t->v2())) + " " + std::to_string(pos(t->v3())) +
             "\n";
    for (const Edge* e : elementsOf<Edge>(tin.E))
        s += std::to_string(pos(e->v1)) + "-" + std::to_string(pos(e->v2)) + "\n";
    return s;
}

TEST(Loading, WeldingLeavesOtherMeshesAsTheyWere) {
    // The welded soup is the mesh of the indexed file, vertex for vertex.
    std::vector<Point> sp;
    std::vector<Face> sf;
    toSoup(kTetPts, kTetOut, sp, sf);
    Triangulation welded, indexed;
    loadWelded(welded, sp, sf, 0);
    // This is the order in which the soup first mentions each position: {0, 2, 1} brings points 0,
    // 2 and 1, then {0, 1, 3} adds 3. The faces are renumbered to suit, so {1, 2, 3} becomes {2,
    // 1, 3}. The equality therefore requires welding to keep the first copy of each vertex.
    std::vector<Point> firstUse = {kTetPts[0], kTetPts[2], kTetPts[1], kTetPts[3]};
    test::buildFromFaces(indexed, firstUse, {{0, 1, 2}, {0, 2, 3}, {2, 1, 3}, {0, 3, 1}});
    EXPECT_EQ(layout(indexed), layout(welded));

    // Without coincident borders, and with welding off, nothing changes.
    struct Case {
        const char* what;
        std::vector<Point> pts;
        std::vector<Face> faces;
        bool weld;
    };
    // The middle case is the subtle one. Cutting three triangles apart creates vertices at equal
    // positions, and welding must not join them again and undo the cut.
    std::vector<Case> cases = {
        {"open square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}, true},
        {"three triangles on one vertex pair",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}},
         {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}},
         true},
        {"soup with welding off", sp, sf, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Triangulation plain, tried;
        test::buildFromFaces(plain, c.pts, c.faces);
        // Only the second mesh gets a scope, so the first shows the result of a plain load. The
        // last case thereby also proves that welding is off unless a scope turns it on.
        LoadWeldScope weld(tried, c.weld, 0);
        test::buildFromFaces(tried, c.pts, c.faces);
        EXPECT_EQ(layout(plain), layout(tried));
    }
}

}  // namespace
}  // namespace trimend
