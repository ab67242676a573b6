// splitPolygon: convex faces keep their fan; other simple faces are cut
// into triangles that tile the face without overlaps; faces that cross
// themselves keep the fan and say so.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "MESH_STRUCTURE/io/polygon_split.h"
#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {
namespace {

using io::PolygonSplit;
using Tri = std::array<int, 3>;

// Keeping the index list apart from the corners lets a case name one corner twice, such as 0, 1,
// 1, 2, 3 over four points, which a plain list of points cannot express.
struct Face {
    std::vector<Point> corners;
    std::vector<int> idx;  // indices into corners; 0 .. n-1 when empty
};

// Runs splitPolygon on a throwaway mesh holding just the corners. The triples are later compared
// with idx and used to look up corners, so entry i of ext has to stand for corner i.
std::vector<Tri> split(const Face& f, PolygonSplit& how) {
    Triangulation tin;
    for (const Point& p : f.corners) tin.newVertex(p);
    ExtVertex** ext = tin.makeExtVertices();
    std::vector<int> idx = f.idx;
    if (idx.empty())
        for (int i = 0; i < int(f.corners.size()); ++i) idx.push_back(i);
    std::vector<Tri> out;
    how = io::splitPolygon(ext, idx.data(), idx.size(), out);
    // Ends the load with no triangles. It comes after the split because splitPolygon still needs
    // ext, which is not touched again here.
    tin.finishLoading(nullptr, 0, ext, false);
    return out;
}

// The expected fan from the first index, in the exact order the tests compare. Repeats are kept:
// 0, 1, 1, 2, 3 gives (0,1,1), (0,1,2), (0,2,3). Fewer than three indices give nothing.
std::vector<Tri> fanOf(const std::vector<int>& idx) {
    std::vector<Tri> out;
    for (std::size_t k = 1; k + 1 < idx.size(); ++k) out.push_back({idx[0], idx[k], idx[k + 1]});
    return out;
}

std::vector<int> iota(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(i);
    return v;
}

// Sums over all the edges, so the result points along the face's normal even if some corners are
// reflex or the face is bent, where a cross product at one corner could point the wrong way. Its
// length is twice the area: the counter-clockwise unit square gives (0, 0, 2).
Point newell(const std::vector<Point>& p, const std::vector<int>& idx) {
    Point n(0, 0, 0);
    for (std::size_t i = 0; i < idx.size(); ++i) {
        const Point& a = p[idx[i]];
        const Point& b = p[idx[(i + 1) % idx.size()]];
        n += Point((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y));
    }
    return n;
}

/// The triangles tile the face: every face edge is used once in the face's
/// direction, every other edge twice in opposite directions, and every
/// triangle turns with the face (so, seen along the face's normal, none
/// overlaps another and together they cover the face).
void expectTiling(const Face& f, const std::vector<Tri>& tris) {
    const std::vector<int> idx = f.idx.empty() ? iota(int(f.corners.size())) : f.idx;
    const Point n = newell(f.corners, idx);
    std::map<std::pair<int, int>, int> used;
    double area = 0;
    for (const Tri& t : tris) {
        // The key keeps the direction, so two triangles sharing an edge properly fill two keys,
        // (a,b) and (b,a), with a count of 1 each.
        for (int k = 0; k < 3; ++k) used[{t[k], t[(k + 1) % 3]}]++;
        const Point a = f.corners[t[0]], b = f.corners[t[1]], c = f.corners[t[2]];
        // On points, & is the cross product and * the dot product. A flat triangle gives zero here
        // and fails the strict comparison below.
        const Point tn = (b - a) & (c - a);
        EXPECT_GT(tn * n, 0) << "triangle " << t[0] << " " << t[1] << " " << t[2]
                             << " turns against the face or is flat";
        area += tn * n / n.length() / 2;  // in the face's plane: a bent face has more
    }
    // For the L, n has length 6 and the triangles must add up to 3. The tolerance grows with the
    // face's size.
    EXPECT_NEAR(n.length() / 2, area, 1e-9 * n.length()) << "overlapping or missing area";
    std::map<std::pair<int, int>, bool> boundary;
    for (std::size_t i = 0; i < idx.size(); ++i) boundary[{idx[i], idx[(i + 1) % idx.size()]}] = true;
    for (const auto& [e, count] : used) {
        EXPECT_EQ(1, count) << "edge " << e.first << "-" << e.second << " used twice in one direction";
        // A face edge has the outside on its other side, so just the inner edges need a partner.
        if (!boundary.count(e)) {
            EXPECT_EQ(1u, used.count({e.second, e.first}))
                << "edge " << e.first << "-" << e.second << " has one side only";
        }
    }
    // The loop above sees only edges that some triangle uses; this one finds face edges that none
    // uses.
    for (const auto& [e, yes] : boundary)
        EXPECT_EQ(1u, used.count(e)) << "face edge " << e.first << "-" << e.second << " missing";
}

Face planar(std::vector<std::array<double, 2>> xy) {
    Face f;
    for (const auto& c : xy) f.corners.emplace_back(c[0], c[1], 0.0);
    return f;
}

/// The corners moved into a tilted plane (rotation about x then z) and shifted.
Face tilted(Face f) {
    for (Point& p : f.corners) {
        // The new y and z both come from the old p, and the next line needs the old p.x, so p is
        // overwritten last.
        const double y = p.y * std::cos(0.7) - p.z * std::sin(0.7), z = p.y * std::sin(0.7) + p.z * std::cos(0.7);
        const double x = p.x * std::cos(1.1) - y * std::sin(1.1), y2 = p.x * std::sin(1.1) + y * std::cos(1.1);
        p = Point(x + 100, y2 - 40, z + 7);
    }
    return f;
}

// Only the corners are turned round, not idx, so this suits faces whose idx is empty.
Face reversed(Face f) {
    std::reverse(f.corners.begin(), f.corners.end());
    return f;
}

// Old corner k becomes corner 0; k must lie between 0 and the number of corners.
Face rotatedStart(Face f, int k) {
    std::rotate(f.corners.begin(), f.corners.begin() + k, f.corners.end());
    return f;
}

// Area 3, with its reflex corner at index 3. Fans from corners 0 and 3 would happen to tile it
// too, but one from corner 4 would not: its triangle (1,2), (2,1), (1,1) turns backwards.
const Face kL = planar({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}});

TEST(SplitPolygon, ConvexFacesKeepTheirFan) {
    struct Case {
        std::string name;
        Face face;
    } cases[] = {
        {"triangle", planar({{0, 0}, {1, 0}, {0, 1}})},
        {"square", planar({{0, 0}, {1, 0}, {1, 1}, {0, 1}})},
        {"hexagon in a tilted plane", tilted(planar({{2, 0}, {1, 1.7}, {-1, 1.7}, {-2, 0}, {-1, -1.7}, {1, -1.7}}))},
        {"clockwise square", planar({{0, 0}, {0, 1}, {1, 1}, {1, 0}})},
        {"collinear corners", planar({{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {0, 2}})},
        {"repeated corner", {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 1, 2, 3}}},
        {"slightly bent quad", {{{0, 0, 0}, {1, 0, 0.1}, {1, 1, 0}, {0, 1, 0.1}}, {}}},
        {"all corners on a line", planar({{0, 0}, {1, 0}, {2, 0}, {3, 0}})},
    };
    // Compared with the fan itself rather than by expectTiling, which would reject the flat
    // triangles that the collinear and repeated corners produce.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolygonSplit how;
        const std::vector<Tri> out = split(c.face, how);
        EXPECT_EQ(PolygonSplit::kFan, how);
        EXPECT_EQ(fanOf(c.face.idx.empty() ? iota(int(c.face.corners.size())) : c.face.idx), out);
    }
}

TEST(SplitPolygon, NonConvexFacesAreTiledWithoutOverlaps) {
    Face comb = planar({{0, 0},
                        {7, 0},
                        {7, 3},
                        {6, 3},
                        {6, 1},
                        {5, 1},
                        {5, 3},
                        {4, 3},
                        {4, 1},
                        {3, 1},
                        {3, 3},
                        {2, 3},
                        {2, 1},
                        {1, 1},
                        {1, 3},
                        {0, 3}});
    Face bentL = kL;
    // Lifts corners 1, 3 and 5, so no single plane holds the face.
    for (std::size_t i = 0; i < bentL.corners.size(); ++i) bentL.corners[i].z = 0.05 * double(i % 2);
    struct Case {
        std::string name;
        Face face;
        std::size_t triangles;
    } cases[] = {
        {"L", kL, 4},
        {"L from the reflex corner", rotatedStart(kL, 3), 4},
        {"L from the corner after it", rotatedStart(kL, 4), 4},
        {"clockwise L", reversed(kL), 4},
        {"L in a tilted plane", tilted(kL), 4},
        {"L bent out of its plane", bentL, 4},
        {"comb", comb, 14},
        {"comb in a tilted plane, reversed", tilted(reversed(comb)), 14},
        {"L with collinear corners", planar({{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 1}}), 6},
        {"U", planar({{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}}), 6},
        {"arrow", planar({{0, 0}, {4, 2}, {0, 4}, {1, 2}}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolygonSplit how;
        const std::vector<Tri> out = split(c.face, how);
        EXPECT_EQ(PolygonSplit::kEars, how);
        // A simple face of n corners gives n - 2 triangles, and collinear corners count: the L
        // with eight corners gives 6.
        EXPECT_EQ(c.triangles, out.size());
        expectTiling(c.face, out);
    }
}

TEST(SplitPolygon, CornersOnOneSpotKeepTheFaceClosed) {
    // A repeated index adds nothing; a second vertex on the same spot gets a
    // flat triangle, so the face's edges through it are all there.
    Face sameIndex{kL.corners, {0, 1, 2, 3, 3, 4, 5}};
    PolygonSplit how;
    std::vector<Tri> out = split(sameIndex, how);
    EXPECT_EQ(PolygonSplit::kEars, how);
    EXPECT_EQ(4u, out.size());
    // Checked against the plain L, because the repeated index would add an edge 3-3 that no
    // triangle has.
    Face f = kL;
    expectTiling(f, out);

    Face twin = kL;
    twin.corners.push_back(twin.corners[3]);  // vertex 6 on the spot of 3
    twin.idx = {0, 1, 2, 3, 6, 4, 5};
    out = split(twin, how);
    EXPECT_EQ(PolygonSplit::kEars, how);
    // Seven distinct vertices give five triangles. One of them is flat, so expectTiling cannot be
    // used and only the face's edges are checked.
    ASSERT_EQ(5u, out.size());
    std::map<std::pair<int, int>, int> used;
    for (const Tri& t : out)
        for (int k = 0; k < 3; ++k) used[{t[k], t[(k + 1) % 3]}]++;
    for (std::size_t i = 0; i < twin.idx.size(); ++i) {
        const std::pair<int, int> e(twin.idx[i], twin.idx[(i + 1) % twin.idx.size()]);
        // Looking up a missing edge yields 0, so this fails for an absent edge as well as for a
        // doubled one.
        EXPECT_EQ(1, used[e]) << "face edge " << i;
    }
}

TEST(SplitPolygon, SelfCrossingFacesKeepTheFanAndSaySo) {
    struct Case {
        std::string name;
        Face face;
    } cases[] = {
        {"bow-tie", planar({{0, 0}, {1, 1}, {1, 0}, {0, 1}})},
        {"pentagram", planar({{0, 3}, {1.8, -2.4}, {-2.9, 0.9}, {2.9, 0.9}, {-1.8, -2.4}})},
        {"figure eight", planar({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, -1}, {3, -1}, {3, 2}, {0, 2}})},
        {"L touching itself", {kL.corners, {0, 1, 2, 3, 4, 5, 3}}},
    };
    // The bow-tie's normal sums to zero, just like that of corners on a line, yet it must be
    // reported as crossing. The last L returns to corner 3 after leaving it, unlike the harmless
    // 3, 3 in a row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolygonSplit how;
        const std::vector<Tri> out = split(c.face, how);
        EXPECT_EQ(PolygonSplit::kFanNotSimple, how);
        EXPECT_EQ(fanOf(c.face.idx.empty() ? iota(int(c.face.corners.size())) : c.face.idx), out);
    }
}

/// A star of n corners alternating between radius 1 and 0.5: simple, not convex.
Face star(int n) {
    Face f;
    const double pi = std::acos(-1.0);
    for (int i = 0; i < n; ++i) {
        const double r = i % 2 ? 0.5 : 1.0, a = 2 * pi * i / n;
        f.corners.emplace_back(r * std::cos(a), r * std::sin(a), 0.0);
    }
    return f;
}

TEST(SplitPolygon, LargeFaces) {
    PolygonSplit how;
    const Face many = star(1000);
    const std::vector<Tri> out = split(many, how);
    EXPECT_EQ(PolygonSplit::kEars, how);
    EXPECT_EQ(998u, out.size());
    expectTiling(many, out);

    // beyond the size the tests are made for, the fan stays
    const Face huge = star(5000);
    // This star is simple as well, so kFanNotSimple does not prove a crossing; it is also the
    // answer for a face that is too large. The call refills how, which still held kEars, before
    // the next check reads it.
    EXPECT_EQ(fanOf(iota(5000)), split(huge, how));
    EXPECT_EQ(PolygonSplit::kFanNotSimple, how);
}

}  // namespace
}  // namespace trimend
