// Self-intersection detection: the exact edge/triangle test on a table of
// configurations, and the cell subdivision against an all-pairs oracle.

#include "repair/self_intersections.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"
#include "connectivity_check.h"
#include "mesh_builders.h"
#include "repair/search_cell_rules.h"

namespace trimend {
namespace {

using test::Face;

std::set<const Triangle*> selectedTriangles(const Triangulation& tin) {
    std::set<const Triangle*> s;
    for (const Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->isMarked(0)) s.insert(t);
    return s;
}

/// Every edge against every triangle, limited to candidates as the detector is:
/// an edge counts when each of its triangles is a candidate.
std::set<const Triangle*> bruteForce(const Triangulation& tin, const std::set<const Triangle*>& cand) {
    std::set<const Triangle*> hit;
    for (const Edge* e : elementsOf<Edge>(tin.E)) {
        if ((e->t1 && !cand.count(e->t1)) || (e->t2 && !cand.count(e->t2))) continue;
        for (const Triangle* t : cand) {
            if (!edgeCrossesTriangle(e, t)) continue;
            hit.insert(t);
            if (e->t1) hit.insert(e->t1);
            if (e->t2) hit.insert(e->t2);
        }
    }
    return hit;
}

std::set<const Triangle*> allTriangles(const Triangulation& tin) {
    std::set<const Triangle*> s;
    for (const Triangle* t : elementsOf<Triangle>(tin.T)) s.insert(t);
    return s;
}

void expectScratchClear(const Triangulation& tin) {
    for (const Triangle* t : elementsOf<Triangle>(tin.T)) {
        ASSERT_EQ(0, t->mask & ~1u);
        ASSERT_EQ(nullptr, t->info);
    }
    for (const Edge* e : elementsOf<Edge>(tin.E)) ASSERT_EQ(0, e->mask);
    for (const Vertex* v : elementsOf<Vertex>(tin.V)) ASSERT_EQ(0, v->mask);
}

/// markIntersectingTriangles with stdout captured.
int detect(Triangulation& tin, std::uint16_t maxPerCell, std::string* out = nullptr) {
    ::testing::internal::CaptureStdout();
    const int n = markIntersectingTriangles(tin, maxPerCell);
    const std::string text = ::testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return n;
}

class DetectionTest : public ::testing::Test {
protected:
    void SetUp() override { initKernel(0.0001); }
    Triangulation tin;
};

// ---- the exact edge/triangle test ----

struct CrossCase {
    Point a, b;
    bool fromCorner;  // a is t's corner (0,0,0) itself
    bool expected;
    const char* what;
};

TEST_F(DetectionTest, EdgeCrossesTriangleCases) {
    const CrossCase cases[] = {
        {{1, 1, -1}, {1, 1, 1}, false, true, "pierces the interior"},
        {{1, 1, 0}, {1, 1, 1}, false, true, "end point on the interior"},
        {{2, 0, -1}, {2, 0, 1}, false, true, "pierces a side"},
        {{0, 0, -1}, {0, 0, 1}, false, true, "pierces a corner position"},
        {{5, 5, -1}, {5, 5, 1}, false, false, "passes outside"},
        {{1, 1, 1}, {2, 1, 1}, false, false, "stays above"},
        {{1, 1, 0.5}, {1, 1, 2}, false, false, "ends above"},
        {{-1, 1, 0}, {5, 1, 0}, false, false, "coplanar without shared corner"},
        {{0, 0, 0}, {3, 3, 0}, true, true, "from a corner out across the far side"},
        {{0, 0, 0}, {2, 2, 0}, true, true, "from a corner onto the far side"},
        {{0, 0, 0}, {1, 1, 0}, true, false, "from a corner, ends inside"},
        {{0, 0, 0}, {-1, -1, 0}, true, false, "from a corner, points away"},
        {{0, 0, 0}, {5, -1, 0}, true, false, "from a corner, both sides on one hand"},
        {{0, 0, 0}, {1, 1, 1}, true, false, "from a corner, out of the plane"},
    };
    for (const CrossCase& c : cases) {
        SCOPED_TRACE(c.what);
        Triangulation m;
        Vertex* p = m.newVertex(0, 0, 0);
        Vertex* q = m.newVertex(4, 0, 0);
        Vertex* r = m.newVertex(0, 4, 0);
        Edge* e1 = m.createEdge(p, q);
        Edge* e2 = m.createEdge(q, r);
        Edge* e3 = m.createEdge(r, p);
        Triangle* t = m.createTriangle(e1, e2, e3);
        ASSERT_NE(nullptr, t);
        Vertex* a = c.fromCorner ? p : m.newVertex(c.a);
        Edge* e = m.createEdge(a, m.newVertex(c.b));
        EXPECT_EQ(c.expected, edgeCrossesTriangle(e, t));
        // the direction of the edge does not matter
        e->invert();
        EXPECT_EQ(c.expected, edgeCrossesTriangle(e, t));
    }
    Triangulation m;
    test::buildSingleTriangle(m);
    const auto* t = static_cast<Triangle*>(m.T.head->data);
    EXPECT_FALSE(edgeCrossesTriangle(t->e1, t)) << "own edge";
}

// ---- whole-mesh detection ----

TEST_F(DetectionTest, ClosedMeshHasNoIntersections) {
    test::buildTorus(tin, 12, 8);
    std::string out;
    EXPECT_EQ(0, detect(tin, 10, &out));
    EXPECT_NE(std::string::npos, out.find("INFO- No intersecting triangles detected.\n")) << out;
    EXPECT_TRUE(selectedTriangles(tin).empty());
    expectScratchClear(tin);
}

TEST_F(DetectionTest, NeighboursAreNotIntersections) {
    // a fan around one vertex: triangles share edges and a corner only
    test::buildGrid(tin, 3, 3);
    EXPECT_EQ(0, detect(tin, 1));
    EXPECT_TRUE(selectedTriangles(tin).empty());
}

TEST_F(DetectionTest, CornerTouchingAFaceIsReported) {
    // a tetrahedron standing with its apex on the middle of a large triangle
    const std::vector<Point> pts = {{0, 0, 0}, {6, 0, 0}, {0, 6, 0}, {1, 1, 0}, {1, 1, 2}, {2, 1, 2}, {1, 2, 2}};
    const std::vector<Face> faces = {{0, 1, 2}, {3, 5, 4}, {3, 6, 5}, {3, 4, 6}, {4, 5, 6}};
    ASSERT_EQ(5, test::buildFromFaces(tin, pts, faces));
    std::string out;
    // the big triangle and the three tetrahedron faces around the apex
    EXPECT_EQ(4, detect(tin, 100, &out));
    EXPECT_NE(std::string::npos, out.find("INFO- 4 intersecting triangles have been selected.\n"));
    Triangle* top = nullptr;
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->v1()->z == 2 && t->v2()->z == 2 && t->v3()->z == 2) top = t;
    ASSERT_NE(nullptr, top);
    EXPECT_FALSE(top->isMarked(0));
    expectScratchClear(tin);
}

TEST_F(DetectionTest, SelectionLimitsTheCandidates) {
    // two crossing squares; only the first one's triangles are candidates
    const std::vector<Point> pts = {{0, 0, 0},  {2, 0, 0},  {2, 2, 0}, {0, 2, 0},
                                    {1, 1, -1}, {3, 1, -1}, {3, 1, 1}, {1, 1, 1}};
    const std::vector<Face> faces = {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}};
    ASSERT_EQ(4, test::buildFromFaces(tin, pts, faces));
    EXPECT_GT(detect(tin, 100), 0);
    const auto crossing = selectedTriangles(tin);

    for (Triangle* t : elementsOf<Triangle>(tin.T)) t->mask = t->v1()->z == 0 ? 1 : 0;
    std::string out;
    EXPECT_EQ(0, detect(tin, 100, &out));
    EXPECT_NE(std::string::npos, out.find("No intersecting triangles detected (in selection).")) << out;

    // all of them selected: same result as without selection, with the suffix
    for (Triangle* t : elementsOf<Triangle>(tin.T)) t->mask = 1;
    EXPECT_EQ(int(crossing.size()), detect(tin, 100, &out));
    EXPECT_EQ(crossing, selectedTriangles(tin));
    EXPECT_NE(std::string::npos, out.find("have been selected (in selection).")) << out;
    expectScratchClear(tin);
}

TEST_F(DetectionTest, CubeCellSplitsAlongZFirst) {
    test::buildTetrahedron(tin);
    SearchCell cell;
    cell.min = Point(-2, -2, -2);
    cell.max = Point(2, 2, 2);
    for (Triangle* t : elementsOf<Triangle>(tin.T)) cell.triangles.appendTail(t);
    SearchCell* lower = splitCell(cell);
    EXPECT_EQ(Point(-2, -2, -2), lower->min);
    EXPECT_EQ(Point(2, 2, 0), lower->max);
    EXPECT_EQ(Point(-2, -2, 0), cell.min);
    EXPECT_EQ(Point(2, 2, 2), cell.max);
    // every triangle lands in each half its box touches
    int expectedLower = 0, expectedUpper = 0;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        const double lo = std::min({t->v1()->z, t->v2()->z, t->v3()->z});
        const double hi = std::max({t->v1()->z, t->v2()->z, t->v3()->z});
        expectedLower += lo <= 0;
        expectedUpper += hi >= 0;
    }
    EXPECT_EQ(expectedLower, lower->triangles.numels);
    EXPECT_EQ(expectedUpper, cell.triangles.numels);
    // a box long in y splits along y
    SearchCell slab;
    slab.min = Point(0, 0, 0);
    slab.max = Point(1, 5, 1);
    SearchCell* low = splitCell(slab);
    EXPECT_EQ(2.5, low->max.y);
    EXPECT_EQ(2.5, slab.min.y);
    // equal x and y above z: y, not the short z side
    SearchCell flat;
    flat.min = Point(0, 0, 0);
    flat.max = Point(2, 2, 1);
    SearchCell* front = splitCell(flat);
    EXPECT_EQ(1.0, front->max.y);
    EXPECT_EQ(1.0, front->max.z);
    delete lower;
    delete low;
    delete front;
}

TEST_F(DetectionTest, DiscardsOnlySingleGentlePatches) {
    test::buildIcosphere(tin, 2);
    std::vector<Point> normals;
    normals.reserve(tin.T.numels);
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        normals.push_back(t->normal());
        t->info = &normals.back();
    }
    SearchCell cap, whole, twoCaps;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        const Point c = t->centroid();
        whole.triangles.appendTail(t);
        if (c.z > 0.5) cap.triangles.appendTail(t);
        if (c.z > 0.5 || c.z < -0.5) twoCaps.triangles.appendTail(t);
    }
    // a cap has a border of its own in the cell but no mesh boundary
    EXPECT_TRUE(isCellDiscardable(cap));
    EXPECT_FALSE(isCellDiscardable(whole)) << "normals spread over the sphere";
    EXPECT_FALSE(isCellDiscardable(twoCaps)) << "two patches";
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        EXPECT_EQ(0, t->mask);
        t->info = nullptr;
    }
    Triangulation grid;
    test::buildGrid(grid, 2, 2);
    Point up(0, 0, 1);
    SearchCell open;
    for (Triangle* t : elementsOf<Triangle>(grid.T)) {
        t->info = &up;
        open.triangles.appendTail(t);
    }
    EXPECT_FALSE(isCellDiscardable(open)) << "mesh boundary";
    for (Triangle* t : elementsOf<Triangle>(grid.T)) t->info = nullptr;
}

// ---- cells against the all-pairs oracle ----

/// An icosphere whose vertices are pushed around until it crosses itself.
void buildCrumpledSphere(Triangulation& tin, int level, double noise, unsigned seed) {
    Triangulation ref;
    test::buildIcosphere(ref, level);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-noise, noise);
    std::vector<Point> pts;
    for (Vertex* v : elementsOf<Vertex>(ref.V)) {
        setIndex(v->info, std::intptr_t(pts.size()));
        pts.push_back(Point(v->x + d(rng), v->y + d(rng), v->z + d(rng)));
    }
    std::vector<Face> faces;
    for (Triangle* t : elementsOf<Triangle>(ref.T))
        faces.push_back({int(indexOf(t->v1()->info)), int(indexOf(t->v2()->info)), int(indexOf(t->v3()->info))});
    test::buildFromFaces(tin, pts, faces);
}

TEST_F(DetectionTest, CellsFindWhatAllPairsFind) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        for (const std::uint16_t maxPerCell : {std::uint16_t(10), std::uint16_t(100)}) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " max " << maxPerCell);
            Triangulation m;
            buildCrumpledSphere(m, 3, 0.02 * seed, seed);
            const auto expected = bruteForce(m, allTriangles(m));
            EXPECT_EQ(int(expected.size()), detect(m, maxPerCell));
            EXPECT_EQ(expected, selectedTriangles(m));
            expectScratchClear(m);
            if (seed == 6) {
                EXPECT_FALSE(expected.empty());
            }

            // a random selection as candidates
            std::mt19937 rng(seed);
            std::set<const Triangle*> cand;
            for (Triangle* t : elementsOf<Triangle>(m.T)) {
                t->mask = rng() % 3 ? 1 : 0;
                if (t->mask) cand.insert(t);
            }
            const auto inSelection = bruteForce(m, cand);
            EXPECT_EQ(int(inSelection.size()), detect(m, maxPerCell));
            EXPECT_EQ(inSelection, selectedTriangles(m));
            expectScratchClear(m);
        }
    }
}

TEST_F(DetectionTest, LargeCellsFindWhatAllPairsFind) {
    // cells of several hundred triangles, and one cell holding the whole mesh,
    // pair their boxes by sweeping instead of all against all
    for (unsigned seed = 5; seed <= 6; ++seed) {
        for (const std::uint16_t maxPerCell : {std::uint16_t(1000), std::uint16_t(60000)}) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " max " << maxPerCell);
            Triangulation m;
            buildCrumpledSphere(m, 3, 0.02 * seed, seed);
            const auto expected = bruteForce(m, allTriangles(m));
            EXPECT_FALSE(expected.empty());
            EXPECT_EQ(int(expected.size()), detect(m, maxPerCell));
            EXPECT_EQ(expected, selectedTriangles(m));
            expectScratchClear(m);
        }
    }
}

/// The subdivision and per-cell tests of the detector, run on SearchCells one
/// leaf at a time, over the candidates (the selected triangles, or all).
/// Returns the number of splits made.
int cellOracle(Triangulation& tin, std::uint16_t maxPerCell, std::set<const Triangle*>& hit) {
    std::vector<Triangle*> cand;
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->isMarked(0)) cand.push_back(t);
    const bool inSelection = !cand.empty();
    if (!inSelection)
        for (Triangle* t : elementsOf<Triangle>(tin.T)) cand.push_back(t);
    std::vector<Point> normals(cand.size());
    auto* root = new SearchCell;
    bool first = true;
    for (std::size_t i = 0; i < cand.size(); ++i) {
        normals[i] = cand[i]->normal();
        cand[i]->info = &normals[i];
        root->triangles.appendTail(cand[i]);
        for (const Vertex* v : {cand[i]->v1(), cand[i]->v2(), cand[i]->v3()}) {
            if (first) root->min = root->max = *v;
            first = false;
            root->min.setValue(std::min(root->min.x, v->x), std::min(root->min.y, v->y), std::min(root->min.z, v->z));
            root->max.setValue(std::max(root->max.x, v->x), std::max(root->max.y, v->y), std::max(root->max.z, v->z));
        }
    }
    root->min -= Point(1e-9, 1e-9, 1e-9);
    root->max += Point(1e-9, 1e-9, 1e-9);
    for (Triangle* t : cand) t->unmark(0);

    std::deque<SearchCell*> queue{root};
    std::vector<SearchCell*> leaves;
    int splits = 0;
    while (!queue.empty()) {
        SearchCell* c = queue.front();
        queue.pop_front();
        if (splits > 10000 || c->triangles.numels <= maxPerCell) {
            leaves.push_back(c);
            continue;
        }
        ++splits;
        SearchCell* lower = splitCell(*c);
        for (SearchCell* half : {c, lower}) {
            if (isCellDiscardable(*half)) delete half;
            else queue.push_back(half);
        }
    }
    for (SearchCell* c : leaves) {
        testCellPairs(*c);
        delete c;
    }
    hit.clear();
    for (Triangle* t : cand) {
        t->info = nullptr;
        if (t->isMarked(0)) hit.insert(t);
    }
    // leave the candidates selected again for the detector
    for (Triangle* t : elementsOf<Triangle>(tin.T)) t->unmark(0);
    if (inSelection)
        for (Triangle* t : cand) t->mark(0);
    return splits;
}

TEST_F(DetectionTest, CellsPastTheSplitLimitFindWhatTheyHold) {
    // Triangles far larger than the noise-free ones overlap so much that the
    // subdivision stops at its split limit with large leaves; the detector
    // must select what testing those leaves one by one selects.
    Triangulation m;
    buildCrumpledSphere(m, 3, 0.9, 7);
    std::set<const Triangle*> expected;
    EXPECT_GT(cellOracle(m, 10, expected), 10000);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(int(expected.size()), detect(m, 10));
    EXPECT_EQ(expected, selectedTriangles(m));
    expectScratchClear(m);

    std::mt19937 rng(7);
    for (Triangle* t : elementsOf<Triangle>(m.T)) t->mask = rng() % 4 ? 1 : 0;
    EXPECT_GT(cellOracle(m, 10, expected), 10000);
    EXPECT_EQ(int(expected.size()), detect(m, 10));
    EXPECT_EQ(expected, selectedTriangles(m));
    expectScratchClear(m);
}

TEST_F(DetectionTest, LeavesOfManySizesPastTheSplitLimitFindWhatTheyHold) {
    // A crumpled sphere past the split limit next to large triangles far off
    // that cross each other (and, for some, the sphere): the leaves there are
    // few and far larger than the sphere's, and the shared-leaf rule must
    // give what testing the leaves one by one gives.
    struct Case {
        double far;   // distance of the large pair from the sphere
        double size;  // their extent
    };
    const Case cases[] = {{0, 3}, {20, 40}, {300, 500}, {-1e4, 1e4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.far);
        Triangulation sphere;
        buildCrumpledSphere(sphere, 3, 0.9, 7);
        std::vector<Point> pts;
        for (Vertex* v : elementsOf<Vertex>(sphere.V)) {
            setIndex(v->info, std::intptr_t(pts.size()));
            pts.push_back(*v);
        }
        std::vector<Face> faces;
        for (Triangle* t : elementsOf<Triangle>(sphere.T))
            faces.push_back({int(indexOf(t->v1()->info)), int(indexOf(t->v2()->info)), int(indexOf(t->v3()->info))});
        const int b = int(pts.size());
        const double x = c.far, s = c.size;
        pts.insert(pts.end(), {Point(x, -s, 0), Point(x + s, s, 0), Point(x - s, s, 0.1)});
        pts.insert(pts.end(), {Point(x, 0, -s), Point(x + 0.1, 0.2, s), Point(x - 0.1, 0.3, s)});
        faces.push_back({b, b + 1, b + 2});
        faces.push_back({b + 3, b + 4, b + 5});
        Triangulation m;
        test::buildFromFaces(m, pts, faces);
        std::set<const Triangle*> expected;
        EXPECT_GT(cellOracle(m, 10, expected), 10000);
        EXPECT_EQ(int(expected.size()), detect(m, 10));
        EXPECT_EQ(expected, selectedTriangles(m));
        expectScratchClear(m);
        // the sphere's corners lie within 2.6 of its centre
        std::size_t large = 0;
        for (const Triangle* t : expected) large += t->v1()->length() > 2.9 || t->v2()->length() > 2.9;
        EXPECT_EQ(2u, large);
    }
}

/// The patch rule in double, as the cells with Point normals apply it.
bool withinQuarter(const std::vector<Point>& n) {
    Point sum;
    for (const Point& p : n) sum += p;
    for (const Point& p : n)
        if (p.x * sum.x + p.y * sum.y + p.z * sum.z <= 0) return false;
    return true;
}

TEST_F(DetectionTest, PackedNormalsDecideAsTheDoublesDo) {
    auto packedRule = [](const std::vector<Point>& n) {
        std::vector<detail::PackedNormal> packed;
        for (const Point& p : n) packed.push_back(detail::packNormal(p.x, p.y, p.z));
        return detail::normalsWithinQuarter(
            n.size(), [&](std::size_t k) { return packed[k]; }, [&](std::size_t k) { return n[k]; });
    };
    // four normals up and one leaning down by z = -1/4 + d: its product with
    // the sum is 4 d, far below the step of the packed components
    for (const double d : {1e-4, 1e-7, 1e-12, 0.0, -1e-12, -1e-7, -1e-4}) {
        SCOPED_TRACE(d);
        const double z = -0.25 + d;
        std::vector<Point> n(4, Point(0, 0, 1));
        n.push_back(Point(std::sqrt(1 - z * z), 0, z));
        if (d != 0) {
            EXPECT_EQ(d > 0, withinQuarter(n)) << "at zero the roundings decide";
        }
        EXPECT_EQ(withinQuarter(n), packedRule(n));
    }
    EXPECT_FALSE(packedRule(std::vector<Point>(3, Point()))) << "degenerate triangles";
    std::mt19937 rng(3);
    std::normal_distribution<double> g;
    for (int round = 0; round < 2000; ++round) {
        std::vector<Point> n(1 + rng() % 40);
        const double spread = 0.2 + 0.1 * (round % 20);
        for (Point& p : n) {
            p = Point(spread * g(rng), spread * g(rng), 1);
            p = p / p.length();
        }
        ASSERT_EQ(withinQuarter(n), packedRule(n)) << "round " << round;
    }
}

/// Two closed cubes of k x k squares a face, the second shifted so that they
/// cross, both turned by `turn` radians about z. Cells holding opposite or
/// square faces have normal products at zero, or within rounding of it.
void buildCrossingCubes(Triangulation& tin, int k, double turn) {
    std::vector<Point> pts;
    std::vector<Face> faces;
    const double c = std::cos(turn), s = std::sin(turn);
    for (const Point& shift : {Point(0, 0, 0), Point(0.37, 0.21, 0.43)}) {
        // each face a (k+1) x (k+1) grid of its own; the loader-like builder
        // joins no corners, so the cube edges are welded by position below
        for (int f = 0; f < 6; ++f) {
            const int axis = f / 2, side = f % 2;
            const int base = int(pts.size());
            for (int i = 0; i <= k; ++i)
                for (int j = 0; j <= k; ++j) {
                    double q[3];
                    q[axis] = side;
                    q[(axis + 1) % 3] = double(i) / k;
                    q[(axis + 2) % 3] = double(j) / k;
                    const Point p(q[0] + shift.x, q[1] + shift.y, q[2] + shift.z);
                    pts.push_back(Point(c * p.x - s * p.y, s * p.x + c * p.y, p.z));
                }
            for (int i = 0; i < k; ++i)
                for (int j = 0; j < k; ++j) {
                    const int a = base + i * (k + 1) + j, b = a + 1, d = a + k + 1, e = d + 1;
                    if (side) {
                        faces.push_back({a, d, e});
                        faces.push_back({a, e, b});
                    } else {
                        faces.push_back({a, e, d});
                        faces.push_back({a, b, e});
                    }
                }
        }
    }
    // weld coincident corners: cube edges and corners appear on several faces
    std::vector<int> same(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        same[i] = int(i);
        for (std::size_t j = 0; j < i; ++j)
            if (pts[j].x == pts[i].x && pts[j].y == pts[i].y && pts[j].z == pts[i].z) {
                same[i] = same[j];
                break;
            }
    }
    for (Face& f : faces)
        for (int& v : f) v = same[std::size_t(v)];
    test::buildFromFaces(tin, pts, faces);
}

TEST_F(DetectionTest, FlatSidesAtRightAnglesFindWhatTheCellsFind) {
    // the detector keeps the normals in fixed point and decides products
    // near zero again from the doubles: it must discard exactly what the
    // cells with double normals discard
    for (const double turn : {0.0, M_PI / 4, 0.3}) {
        for (const std::uint16_t maxPerCell : {std::uint16_t(10), std::uint16_t(100)}) {
            SCOPED_TRACE(::testing::Message() << "turn " << turn << " max " << maxPerCell);
            Triangulation m;
            buildCrossingCubes(m, 6, turn);
            std::set<const Triangle*> expected;
            cellOracle(m, maxPerCell, expected);
            EXPECT_FALSE(expected.empty());
            EXPECT_EQ(int(expected.size()), detect(m, maxPerCell));
            EXPECT_EQ(expected, selectedTriangles(m));
            expectScratchClear(m);
        }
    }
}

TEST_F(DetectionTest, PiledTrianglesPastTheEntryBudgetFindWhatAllPairsFind) {
    // Copies of one triangle go into both halves of every split, so that the
    // cells stop at the budget of entries before the split limit; a triangle
    // pierces each pile and crosses every copy. The large pile lies higher
    // in x, so its cells come first in each generation and the budget runs
    // out within them: the small pile's cells then stay whole as leaves.
    struct Pile {
        double x;
        int copies;
    };
    for (const std::vector<Pile>& piles : {std::vector<Pile>{{0, 40}}, std::vector<Pile>{{10, 300}, {0, 20}}}) {
        SCOPED_TRACE(piles.size());
        std::vector<Point> pts;
        std::vector<Face> faces;
        std::size_t crossing = 0;
        for (const Pile& pile : piles) {
            for (int k = 0; k < pile.copies; ++k) {
                const int b = int(pts.size());
                pts.insert(pts.end(), {Point(pile.x, 0, 0), Point(pile.x + 1, 0, 0), Point(pile.x, 1, 0)});
                faces.push_back({b, b + 1, b + 2});
            }
            const int b = int(pts.size());
            const double x = pile.x + 0.2;
            pts.insert(pts.end(), {Point(x, 0.2, -1), Point(x + 0.1, 0.2, 1), Point(x, 0.3, 1)});
            faces.push_back({b, b + 1, b + 2});
            crossing += std::size_t(pile.copies) + 1;
        }
        Triangulation m;
        test::buildFromFaces(m, pts, faces);
        const auto expected = bruteForce(m, allTriangles(m));
        EXPECT_EQ(crossing, expected.size());
        for (const std::uint16_t maxPerCell : {std::uint16_t(10), std::uint16_t(100)}) {
            EXPECT_EQ(int(expected.size()), detect(m, maxPerCell));
            EXPECT_EQ(expected, selectedTriangles(m));
            expectScratchClear(m);
        }
    }
}

TEST_F(DetectionTest, FanOfSliversOverAPatchFindsWhatAllPairsFind) {
    // A flat polygon split as a fan from one rim corner, over a fine patch
    // of the disk with jittered heights: the slivers and their long edges
    // span the disk, far longer than the patch's triangles, and cross many.
    constexpr int kCorners = 300, kGrid = 20;
    constexpr double kRadius = 10, kSide = 12;
    std::vector<Point> pts;
    std::vector<Face> faces;
    for (int i = 0; i < kCorners; ++i) {
        const double a = 2 * M_PI * i / kCorners;
        pts.emplace_back(kRadius * std::cos(a), kRadius * std::sin(a), 0);
    }
    for (int i = 1; i + 1 < kCorners; ++i) faces.push_back({0, i, i + 1});
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> jitter(-0.05, 0.05);
    const int base = int(pts.size());
    for (int r = 0; r <= kGrid; ++r)
        for (int c = 0; c <= kGrid; ++c)
            pts.emplace_back(kSide * (double(c) / kGrid - 0.5), kSide * (double(r) / kGrid - 0.5), jitter(rng));
    for (int r = 0; r < kGrid; ++r) {
        for (int c = 0; c < kGrid; ++c) {
            const int v = base + r * (kGrid + 1) + c;
            faces.push_back({v, v + 1, v + kGrid + 2});
            faces.push_back({v, v + kGrid + 2, v + kGrid + 1});
        }
    }
    Triangulation m;
    test::buildFromFaces(m, pts, faces);
    const auto expected = bruteForce(m, allTriangles(m));
    EXPECT_GT(expected.size(), 300u);
    for (const std::uint16_t maxPerCell : {std::uint16_t(10), std::uint16_t(100)}) {
        SCOPED_TRACE(maxPerCell);
        EXPECT_EQ(int(expected.size()), detect(m, maxPerCell));
        EXPECT_EQ(expected, selectedTriangles(m));
        expectScratchClear(m);
    }
    // in a selection: an edge counts only when all its triangles are selected
    std::set<const Triangle*> cand;
    for (Triangle* t : elementsOf<Triangle>(m.T)) {
        t->mask = rng() % 4 ? 1 : 0;
        if (t->mask) cand.insert(t);
    }
    const auto inSelection = bruteForce(m, cand);
    EXPECT_FALSE(inSelection.empty());
    EXPECT_EQ(int(inSelection.size()), detect(m, 10));
    EXPECT_EQ(inSelection, selectedTriangles(m));
    expectScratchClear(m);
}

TEST_F(DetectionTest, RealMeshes) {
    struct MeshCase {
        const char* file;
        bool intersects;
    };
    for (const MeshCase& c : {MeshCase{"cow.off", true}, MeshCase{"bunny.off", false}}) {
        SCOPED_TRACE(c.file);
        Triangulation m;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int loaded = load(m, (std::string(TRIMEND_TEST_DATA) + "/" + c.file).c_str());
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(0, loaded);
        const auto expected = bruteForce(m, allTriangles(m));
        const int n = detect(m, 100);
        EXPECT_EQ(expected, selectedTriangles(m));
        EXPECT_EQ(int(expected.size()), n);
        EXPECT_EQ(c.intersects, n > 0);
        expectScratchClear(m);
        if (!c.intersects) continue;
        // intersecting pairs: a triangle crossed by an edge of another, not a neighbour
        std::set<std::pair<const Triangle*, const Triangle*>> pairs;
        for (const Edge* e : elementsOf<Edge>(m.E)) {
            for (const Triangle* t : expected) {
                if (!edgeCrossesTriangle(e, t)) continue;
                for (const Triangle* s : {e->t1, e->t2})
                    if (s && s != t && !s->commonEdge(t)) pairs.insert(std::minmax(s, t));
            }
        }
        EXPECT_EQ(101u, pairs.size());
    }
}

// ---- flat sheets in a plane of constant coordinate ----

/// Point (a, b) of the plane, with c across it: z = c, or x = c when
/// acrossX (the plane's coordinates then go to y and z).
Point inPlane(double a, double b, double c, bool acrossX) { return acrossX ? Point(c, a, b) : Point(a, b, c); }

/// The corners of a polygon of n corners counterclockwise: on a circle of
/// radius 10, or on the sides of a square of side 20 (the first corner at
/// one of the square's corners, so that the slivers of the fan from it along
/// the two sides there have no area).
std::vector<std::array<double, 2>> polygonCorners(int n, bool square) {
    std::vector<std::array<double, 2>> c;
    for (int i = 0; i < n; ++i) {
        if (!square) {
            const double a = 2 * M_PI * i / n;
            c.push_back({10 * std::cos(a), 10 * std::sin(a)});
            continue;
        }
        const double s = 80.0 * i / n;  // along the sides, from (-10, -10)
        const int side = int(s / 20);
        const double f = s - 20 * side;
        const double xy[4][2] = {{-10 + f, -10}, {10, -10 + f}, {10 - f, 10}, {-10, 10 - f}};
        c.push_back({xy[side][0], xy[side][1]});
    }
    return c;
}

/// The polygon split as a fan from corner 0, closed by a strip across it
/// from the other side (back and forth between the two chains from corner 0):
/// a closed flat disk of two sheets, as the loader and hole filling leave a
/// polygon of many corners.
void addFanAndStrip(int n, std::vector<Face>& faces) {
    for (int i = 1; i + 1 < n; ++i) faces.push_back({0, i, i + 1});
    int lo = 1, hi = n - 1;
    faces.push_back({0, hi, lo});
    for (bool up = true; hi - lo > 1; up = !up) {
        if (up) {
            faces.push_back({lo, hi, lo + 1});
            ++lo;
        } else {
            faces.push_back({lo, hi, hi - 1});
            --hi;
        }
    }
}

/// The detector against all pairs, with cells of 10 and of 100, on all
/// triangles and on a random selection. All pairs is what the leaves find
/// when no cell holding a crossing point can be dropped as one gentle patch,
/// as here: the sheets at each crossing face opposite ways, or one is open.
void expectAllPairsFound(Triangulation& m, std::size_t atLeast) {
    const auto expected = bruteForce(m, allTriangles(m));
    EXPECT_GE(expected.size(), atLeast);
    for (const std::uint16_t maxPerCell : {std::uint16_t(10), std::uint16_t(100)}) {
        SCOPED_TRACE(maxPerCell);
        EXPECT_EQ(int(expected.size()), detect(m, maxPerCell));
        EXPECT_EQ(expected, selectedTriangles(m));
        expectScratchClear(m);
    }
    std::mt19937 rng(5);
    std::set<const Triangle*> cand;
    for (Triangle* t : elementsOf<Triangle>(m.T)) {
        t->mask = rng() % 4 ? 1 : 0;
        if (t->mask) cand.insert(t);
    }
    const auto inSelection = bruteForce(m, cand);
    EXPECT_EQ(int(inSelection.size()), detect(m, 10));
    EXPECT_EQ(inSelection, selectedTriangles(m));
    expectScratchClear(m);
}

TEST_F(DetectionTest, FlatFanClosedByAStripFindsWhatAllPairsFind) {
    // Every corner lies in one plane: the fan's edges from its hub run
    // inside the strip's triangles at the hub and cross them; elsewhere the
    // sheets touch without crossing. A square's slivers along its sides at
    // the hub have no area there.
    struct Sheet {
        bool square, acrossX;
        int corners;
    };
    for (const Sheet& s :
         {Sheet{false, false, 300}, Sheet{false, true, 300}, Sheet{true, false, 320}, Sheet{true, true, 320}}) {
        SCOPED_TRACE(::testing::Message() << "square " << s.square << " across x " << s.acrossX);
        std::vector<Point> pts;
        for (const auto& c : polygonCorners(s.corners, s.square)) pts.push_back(inPlane(c[0], c[1], 0.5, s.acrossX));
        std::vector<Face> faces;
        addFanAndStrip(s.corners, faces);
        Triangulation m;
        test::buildFromFaces(m, pts, faces);
        expectAllPairsFound(m, 100);
    }
}

TEST_F(DetectionTest, FoldedFlatFanFindsWhatAllPairsFind) {
    // One corner of a flat fan moved round the circle, past others: the
    // slivers at it fold over their neighbours, and the edge from the hub to
    // it runs inside the angle of another sliver at the hub, past its far
    // side. That sliver crosses it; the rest of the fan crosses nothing.
    // The fan of a square from one of its corners has slivers without
    // area along the two sides there, which cross each other at the hub.
    constexpr int kCorners = 600, kMoved = 300;
    for (const bool acrossX : {false, true}) {
        SCOPED_TRACE(acrossX);
        std::vector<Point> pts;
        for (int i = 0; i < kCorners; ++i) {
            const double a = 2 * M_PI * (i == kMoved ? kMoved + 7.5 : i) / kCorners;
            pts.push_back(inPlane(10 * std::cos(a), 10 * std::sin(a), -2, acrossX));
        }
        std::vector<Face> faces;
        for (int i = 1; i + 1 < kCorners; ++i) faces.push_back({0, i, i + 1});
        Triangulation m;
        test::buildFromFaces(m, pts, faces);
        const Vertex* hub = nullptr;
        const Vertex* moved = nullptr;
        for (const Vertex* v : elementsOf<Vertex>(m.V)) {
            if (*v == pts[0]) hub = v;
            if (*v == pts[kMoved]) moved = v;
        }
        ASSERT_TRUE(hub && moved);
        const Edge* fold = hub->getEdge(moved);
        ASSERT_NE(nullptr, fold);
        std::size_t crossed = 0;
        for (const Triangle* t : elementsOf<Triangle>(m.T)) crossed += edgeCrossesTriangle(fold, t);
        EXPECT_EQ(1u, crossed);
        // the fold's sliver and the two at the moved corner
        expectAllPairsFound(m, 3);

        std::vector<Point> square;
        for (const auto& c : polygonCorners(kCorners, true)) square.push_back(inPlane(c[0], c[1], -2, acrossX));
        faces.clear();
        for (int i = 1; i + 1 < kCorners; ++i) faces.push_back({0, i, i + 1});
        Triangulation fan;
        test::buildFromFaces(fan, square, faces);
        std::size_t needles = 0;
        for (const Triangle* t : bruteForce(fan, allTriangles(fan))) needles += t->area() == 0;
        EXPECT_EQ(2u * (kCorners / 4 - 1), needles);
        expectAllPairsFound(fan, needles);
    }
}

TEST_F(DetectionTest, OverlappingFlatSheetsWithoutCommonCornersCrossNothing) {
    // Two flat fans in one plane, the second turned and shifted: their
    // slivers overlap everywhere but share no corner, which is no crossing.
    // A tilted triangle through both is crossed by the slivers it meets.
    constexpr int kCorners = 300;
    for (const bool acrossX : {false, true}) {
        SCOPED_TRACE(acrossX);
        std::vector<Point> pts;
        std::vector<Face> faces;
        for (const double turn : {0.0, 0.37}) {
            const int base = int(pts.size());
            for (int i = 0; i < kCorners; ++i) {
                const double a = 2 * M_PI * i / kCorners + turn;
                pts.push_back(inPlane(10 * std::cos(a) + turn, 10 * std::sin(a), 3, acrossX));
            }
            for (int i = 1; i + 1 < kCorners; ++i) faces.push_back({base, base + i, base + i + 1});
        }
        const int b = int(pts.size());
        pts.insert(pts.end(),
                   {inPlane(0.2, 0.3, 2, acrossX), inPlane(0.6, 0.4, 4, acrossX), inPlane(0.3, 0.8, 4, acrossX)});
        faces.push_back({b, b + 1, b + 2});
        Triangulation m;
        test::buildFromFaces(m, pts, faces);
        expectAllPairsFound(m, 3);
    }
}

TEST_F(DetectionTest, EdgeAcrossTheHalfTurnInAFlatFanIsFound) {
    // A fan over half a turn about its hub, continued by three long
    // triangles folded back over it: the edge from the hub to the middle
    // corner runs through the sliver that straddles the half turn (just
    // before it, or just after), past its far side, and nothing else crosses
    // that sliver. Directions about the hub taken as lines start again at
    // the half turn, so that sliver's directions come in two runs.
    constexpr int kCorners = 600;
    for (const double fold : {179.95, 180.05}) {
        for (const bool acrossX : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "fold at " << fold << " across x " << acrossX);
            auto at = [&](double degrees, double radius) {
                const double a = degrees * M_PI / 180;
                return inPlane(radius * std::cos(a), radius * std::sin(a), 7, acrossX);
            };
            std::vector<Point> pts{inPlane(0, 0, 7, acrossX)};
            for (int i = 0; i < kCorners; ++i) pts.push_back(at(90.15 + 0.3 * i, 10));
            for (const double degrees : {150.0, fold, 210.0}) pts.push_back(at(degrees, 100));
            std::vector<Face> faces;
            for (int i = 1; i + 1 < int(pts.size()); ++i) faces.push_back({0, i, i + 1});
            Triangulation m;
            test::buildFromFaces(m, pts, faces);
            const Point straddle[2] = {pts[kCorners / 2], pts[kCorners / 2 + 1]};  // at 179.85 and 180.15 degrees
            const Triangle* sliver = nullptr;
            for (const Triangle* t : elementsOf<Triangle>(m.T)) {
                int in = 0;
                for (const Vertex* v : {t->v1(), t->v2(), t->v3()}) in += *v == straddle[0] || *v == straddle[1];
                if (in == 2) sliver = t;
            }
            ASSERT_NE(nullptr, sliver);
            EXPECT_EQ(1u, bruteForce(m, allTriangles(m)).count(sliver));
            expectAllPairsFound(m, 3);
        }
    }
}

TEST_F(DetectionTest, FlatFansOfRandomCornersFindWhatAllPairsFind) {
    // Fans whose rim corners lie anywhere on a small grid: slivers folded
    // over one another, corners in line with the hub or on it, directions
    // opposite and along the axes. Every triangle has an edge on the rim,
    // so no cell is dropped and all pairs is what the leaves find.
    constexpr int kCorners = 600;
    for (const unsigned seed : {1u, 2u, 3u}) {
        for (const bool acrossX : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " across x " << acrossX);
            std::mt19937 rng(seed);
            std::uniform_int_distribution<int> grid(-6, 6);
            std::vector<Point> pts{inPlane(0, 0, 1, acrossX)};
            for (int i = 1; i < kCorners; ++i) pts.push_back(inPlane(grid(rng), grid(rng), 1, acrossX));
            std::vector<Face> faces;
            for (int i = 1; i + 1 < kCorners; ++i) faces.push_back({0, i, i + 1});
            Triangulation m;
            test::buildFromFaces(m, pts, faces);
            expectAllPairsFound(m, 100);
        }
    }
}

TEST_F(DetectionTest, TiltedFlatFanFindsWhatAllPairsFind) {
    // The fan and strip in a plane of no constant coordinate: the corners
    // are rounded off it, so nothing is exactly flat and every pair is swept.
    constexpr int kCorners = 300;
    std::vector<Point> pts;
    for (const auto& c : polygonCorners(kCorners, false)) pts.emplace_back(c[0], c[1], 0.3 * c[0] + 0.7 * c[1] + 1);
    std::vector<Face> faces;
    addFanAndStrip(kCorners, faces);
    Triangulation m;
    test::buildFromFaces(m, pts, faces);
    expectAllPairsFound(m, 100);
}

}  // namespace
}  // namespace trimend
