// Large holes split between far corners before refinement: the patch must
// cover its rim exactly once, the way an ear-cut one does.

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/messages.h"
#include "connectivity_check.h"
#include "mesh_builders.h"
#include "repair/hole_patch.h"
#include "repair/holes.h"
#include "test_support.h"

namespace trimend {
namespace {

using test::buildFromFaces;
using test::Face;

/// How the mesh around the rim is made.
enum class Around {
    Fan,    // the rim's own polygon split as a fan around its first corner
    Strip,  // a band of triangles outside the rim; its outer loop stays open
};

struct Shape {
    const char* name;
    std::vector<Point> rim;  // counter-clockwise in z = 0
    Around around;
    bool mayHaveFlat;  // collinear runs of corners may leave flat triangles
};

std::vector<Point> circle(int n, double grid = 0) {
    std::vector<Point> pts;
    for (int i = 0; i < n; ++i) {
        double x = std::cos(2 * kPi * i / n), y = std::sin(2 * kPi * i / n);
        if (grid > 0) x = std::round(x / grid) * grid, y = std::round(y / grid) * grid;
        pts.emplace_back(x, y, 0);
    }
    return pts;
}

/// Spikes out to radius 1 and valleys at 0.4, each side cut into `steps`.
std::vector<Point> star(int spikes, int steps) {
    std::vector<Point> corners, pts;
    for (int i = 0; i < 2 * spikes; ++i) {
        const double a = kPi * i / spikes, r = i % 2 ? 0.4 : 1.0;
        corners.emplace_back(r * std::cos(a), r * std::sin(a), 0);
    }
    for (size_t i = 0; i < corners.size(); ++i) {
        const Point& p = corners[i];
        const Point& q = corners[(i + 1) % corners.size()];
        for (int k = 0; k < steps; ++k) pts.push_back(p + (q - p) * (double(k) / steps));
    }
    return pts;
}

/// A circle with a slot cut from the rim almost to the centre.
std::vector<Point> notched(int n) {
    const double h = 0.08, a0 = std::asin(h), x0 = std::cos(a0);
    std::vector<Point> pts;
    for (int i = 0; i < n; ++i) {
        const double a = a0 + (2 * kPi - 2 * a0) * i / (n - 1);
        pts.emplace_back(std::cos(a), std::sin(a), 0);
    }
    for (int k = 1; k <= 20; ++k) pts.emplace_back(x0 - (x0 - 0.1) * k / 20, -h, 0);
    for (int k = 1; k < 10; ++k) pts.emplace_back(0.1, -h + 2 * h * k / 10, 0);
    for (int k = 0; k < 20; ++k) pts.emplace_back(0.1 + (x0 - 0.1) * k / 20, h, 0);
    return pts;
}

void build(Triangulation& tin, const Shape& s) {
    const int n = int(s.rim.size());
    std::vector<Point> pts = s.rim;
    std::vector<Face> faces;
    if (s.around == Around::Fan) {
        // split clockwise so that the patch goes counter-clockwise
        for (int i = 1; i + 1 < n; ++i) faces.push_back({0, i + 1, i});
    } else {
        for (int i = 0; i < n; ++i) pts.push_back(s.rim[size_t(i)] * 1.3);
        for (int i = 0; i < n; ++i) {
            const int j = (i + 1) % n;
            faces.push_back({i, n + i, j});
            faces.push_back({j, n + i, n + j});
        }
    }
    ASSERT_EQ(int(faces.size()), buildFromFaces(tin, pts, faces));
}

/// Twice the signed area of t in the xy plane.
double area2(const Triangle* t) {
    const Vertex *a = t->v1(), *b = t->v2(), *c = t->v3();
    return (b->x - a->x) * (c->y - a->y) - (c->x - a->x) * (b->y - a->y);
}

double rimArea2(const std::vector<Point>& rim) {
    double a = 0;
    for (size_t i = 0; i < rim.size(); ++i) {
        const Point& p = rim[i];
        const Point& q = rim[(i + 1) % rim.size()];
        a += p.x * q.y - q.x * p.y;
    }
    return a;
}

bool insidePolygon(const std::vector<Point>& rim, double x, double y) {
    bool in = false;
    for (size_t i = 0, j = rim.size() - 1; i < rim.size(); j = i++) {
        const Point &p = rim[i], &q = rim[j];
        if ((p.y > y) != (q.y > y) && x < (q.x - p.x) * (y - p.y) / (q.y - p.y) + p.x) in = !in;
    }
    return in;
}

double distanceToRim(const std::vector<Point>& rim, double x, double y) {
    double best = kDoubleMax;
    const Point v(x, y, 0);
    for (size_t i = 0; i < rim.size(); ++i) {
        const Point& p = rim[i];
        const Point d = rim[(i + 1) % rim.size()] - p;
        const double t = std::max(0.0, std::min(1.0, ((v - p) * d) / (d * d)));
        best = std::min(best, v.distance(p + d * t));
    }
    return best;
}

/// Triangles turned against the rim, beyond rounding.
int turnedOver(const std::vector<Triangle*>& patch) {
    double largest = 0;
    for (const Triangle* t : patch) largest = std::max(largest, std::fabs(area2(t)));
    int n = 0;
    for (const Triangle* t : patch) n += area2(t) < -1e-12 * largest;
    return n;
}

std::vector<Triangle*> selected(const Triangulation& tin);

/// The patch's corners off the rim that lie outside it, beyond rounding.
int outsideRim(const Triangulation& tin, const std::vector<Point>& rim) {
    std::map<std::pair<double, double>, int> onRim;
    for (const Point& p : rim) onRim[{p.x, p.y}] = 1;
    std::map<const Vertex*, int> seen;
    int n = 0;
    for (const Triangle* t : selected(tin))
        for (const Vertex* v : {t->v1(), t->v2(), t->v3()})
            if (!onRim.count({v->x, v->y}) && !seen[v]++)
                n += !insidePolygon(rim, v->x, v->y) && distanceToRim(rim, v->x, v->y) > 1e-12;
    return n;
}

std::vector<Triangle*> selected(const Triangulation& tin) {
    std::vector<Triangle*> out;
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->isMarked(TriangleBit::kSelected)) out.push_back(t);
    return out;
}

/// The patch covers the rim once: every triangle turned the rim's way (or
/// flat where allowed), the areas summing to the rim's, and no two edges
/// joining the same corners.
void expectCoversRim(const Triangulation& tin, const Shape& s, const std::vector<Triangle*>& patch) {
    double sum = 0, largest = 0;
    int flat = 0;
    for (const Triangle* t : patch) largest = std::max(largest, std::fabs(area2(t)));
    for (const Triangle* t : patch) {
        const double a = area2(t);
        EXPECT_GE(a, -1e-12 * largest) << s.name << ": a triangle turned over";
        flat += a <= 1e-12 * largest;
        sum += a;
    }
    if (!s.mayHaveFlat) EXPECT_EQ(0, flat) << s.name;
    EXPECT_NEAR(rimArea2(s.rim), sum, 1e-9 * std::fabs(rimArea2(s.rim))) << s.name;
    std::map<std::pair<const Vertex*, const Vertex*>, int> pairs;
    for (const Edge* e : elementsOf<Edge>(tin.E)) {
        const Vertex *a = std::min(e->v1, e->v2), *b = std::max(e->v1, e->v2);
        EXPECT_EQ(1, ++pairs[std::make_pair(a, b)]) << s.name << ": two edges join the same corners";
    }
}

class HoleSplitTest : public test::QuietKernelTest, public ::testing::WithParamInterface<Shape> {};

Edge* rimEdge(const Triangulation& tin, const Shape& s) {
    // the first rim edge: between the first two corners
    return test::findEdge(tin, s.rim[0], s.rim[1]);
}

TEST_P(HoleSplitTest, CoversTheRimOnceLikeEarCutting) {
    const Shape& s = GetParam();
    const int n = int(s.rim.size());
    Triangulation tin, ears;
    build(tin, s);
    build(ears, s);
    const int loopsBefore = (tin.updateCounts(), tin.n_boundaries);

    ASSERT_EQ(n - 2, detail::triangulateLargeHole(tin, rimEdge(tin, s))) << s.name;
    ASSERT_EQ(n - 2, TriangulateHole(ears, rimEdge(ears, s))) << s.name;
    for (Triangulation* m : {&tin, &ears}) {
        test::expectConsistent(*m, false);
        m->updateCounts();
        EXPECT_EQ(loopsBefore - 1, m->n_boundaries) << s.name;
    }
    expectCoversRim(tin, s, selected(tin));
    if (s.around == Around::Fan) {
        // the fan joins its hub to every corner: the patch adds no edge there
        EXPECT_EQ(n - 1, test::findVertex(tin, s.rim[0])->valence()) << s.name;
    }

    // Refined, by length alone, both patches turn some triangles over on a
    // flat rim, and split some of those outside a rim that is not convex:
    // the split patch no more than the ear-cut one, and none on a convex rim.
    for (Triangulation* m : {&tin, &ears}) {
        EXPECT_EQ(0, refineHolePatch(*m, static_cast<Triangle*>(m->T.head->data))) << s.name;
        test::expectConsistent(*m, false);
    }
    EXPECT_LE(turnedOver(selected(tin)), turnedOver(selected(ears))) << s.name;
    EXPECT_LE(outsideRim(tin, s.rim), outsideRim(ears, s.rim)) << s.name;
    if (s.name == std::string("convex")) EXPECT_EQ(0, outsideRim(tin, s.rim));
}

INSTANTIATE_TEST_SUITE_P(Rims, HoleSplitTest,
                         ::testing::Values(Shape{"convex", circle(240), Around::Strip, false},
                                           Shape{"convex_hub", circle(240), Around::Fan, false},
                                           Shape{"rounded", circle(400, 1e-3), Around::Strip, true},
                                           Shape{"rounded_hub", circle(400, 1e-3), Around::Fan, true},
                                           Shape{"star", star(12, 10), Around::Strip, true},
                                           Shape{"star_hub", star(12, 10), Around::Fan, true},
                                           Shape{"notch", notched(300), Around::Strip, true},
                                           Shape{"notch_hub", notched(300), Around::Fan, true}),
                         [](const ::testing::TestParamInfo<Shape>& i) { return std::string(i.param.name); });

class HoleSplitRefusalTest : public test::QuietKernelTest {};

// A figure eight whose lobes differ in size: the small lobe winds the other
// way, so any triangulation of it turns triangles over. Nothing is built and
// ear cutting takes over.
TEST_F(HoleSplitRefusalTest, FigureEightIsLeftToEarCutting) {
    Shape s{"eight", {}, Around::Strip, true};
    const int n = 160;
    for (int i = 0; i < n; ++i) {
        const double t = 2 * kPi * (i + 0.5) / n, k = std::sin(t) > 0 ? 1.0 : 0.5;
        s.rim.emplace_back(k * std::sin(t), k * std::sin(t) * std::cos(t), 0);
    }
    Triangulation tin;
    build(tin, s);
    const std::string before = test::meshSnapshot(tin);
    EXPECT_EQ(0, detail::triangulateLargeHole(tin, rimEdge(tin, s)));
    EXPECT_EQ(before, test::meshSnapshot(tin));
}

// Above the size limit TriangulateHole itself takes the split: a ring of
// 50 000 corners gets a patch without the ear-cut fan.
TEST_F(HoleSplitRefusalTest, LargeHoleIsSplitByTriangulateHole) {
    Shape s{"large", circle(50000), Around::Strip, true};
    Triangulation tin;
    build(tin, s);
    ASSERT_EQ(49998, TriangulateHole(tin, rimEdge(tin, s)));
    test::expectConsistent(tin, false);
    expectCoversRim(tin, s, selected(tin));
    // ear cutting leaves one corner with thousands of edges; halving, a few dozen
    int most = 0;
    for (Vertex* v : elementsOf<Vertex>(tin.V)) most = std::max(most, v->valence());
    EXPECT_LT(most, 64);
}

}  // namespace
}  // namespace trimend
