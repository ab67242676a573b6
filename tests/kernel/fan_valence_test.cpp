// Fan walks and edge lookups whose cost follows the smaller of two fans or
// edge lists: they must give exactly the answers of the plain walks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "MESH_STRUCTURE/fan_walk.h"
#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/triangulation.h"
#include "connectivity_check.h"
#include "mesh_builders.h"

namespace trimend {
namespace {

using test::Face;

// A convex polygon of n corners split as a fan around corner 0.
void buildFan(Triangulation& tin, int n, bool reversedFaces) {
    std::vector<Point> pts;
    for (int i = 0; i < n; ++i) pts.emplace_back(std::cos(2 * kPi * i / n), std::sin(2 * kPi * i / n), 0);
    std::vector<Face> faces;
    for (int i = 1; i + 1 < n; ++i) faces.push_back({0, i, i + 1});
    if (reversedFaces) faces = std::vector<Face>(faces.rbegin(), faces.rend());
    test::buildFromFaces(tin, pts, faces);
}

// Random faces over few vertices: repeated pairs, third triangles on an
// edge, mixed orientations and refused faces.
std::vector<Face> randomSoup(std::mt19937& rng, int vertices, int faces) {
    std::uniform_int_distribution<int> pick(0, vertices - 1);
    std::vector<Face> out;
    while (int(out.size()) < faces) {
        Face f = {pick(rng), pick(rng), pick(rng)};
        if (f[0] != f[1] && f[1] != f[2] && f[0] != f[2]) out.push_back(f);
    }
    return out;
}

std::vector<Point> randomPoints(std::mt19937& rng, int n) {
    std::uniform_real_distribution<double> c(-1, 1);
    std::vector<Point> pts;
    for (int i = 0; i < n; ++i) pts.emplace_back(c(rng), c(rng), c(rng));
    return pts;
}

// What walkUntil hands its edge visitor, in call order.
std::vector<Edge*> walkedEdges(const Vertex* v, Edge* start) {
    std::vector<Edge*> seen;
    fan::walkEdges(v, start, [&](Edge* e, bool) { seen.push_back(e); });
    return seen;
}

std::vector<Edge*> cursorEdges(const Vertex* v, Edge* start) {
    std::vector<Edge*> seen;
    fan::EdgeCursor c(v, start);
    while (Edge* e = c.next()) seen.push_back(e);
    EXPECT_EQ(nullptr, c.next()) << "a finished cursor stays finished";
    return seen;
}

// Every vertex, from every incident edge as start: the cursor meets the same
// edges in the same order as the walk, on closed and open fans.
TEST(FanValence, CursorFollowsTheWalk) {
    std::vector<std::pair<std::string, Triangulation*>> meshes;
    Triangulation sphere, grid, strip, fan, single;
    test::buildIcosphere(sphere, 1);
    test::buildGrid(grid, 3, 2);
    test::buildStrip(strip, 5);
    buildFan(fan, 12, false);
    test::buildSingleTriangle(single);
    meshes = {{"sphere", &sphere}, {"grid", &grid}, {"strip", &strip}, {"fan", &fan}, {"single", &single}};

    // Random soups after loading: boundaries, cuts and several shells.
    std::mt19937 rng(7);
    std::vector<Triangulation> soups(6);
    for (size_t k = 0; k < soups.size(); ++k) {
        test::buildFromFaces(soups[k], randomPoints(rng, 9), randomSoup(rng, 9, 14));
        meshes.push_back({"soup " + std::to_string(k), &soups[k]});
    }

    for (auto& [name, tin] : meshes) {
        SCOPED_TRACE(name);
        for (Vertex* v : elementsOf<Vertex>(tin->V)) {
            EXPECT_EQ(walkedEdges(v, v->e0), cursorEdges(v, v->e0));
            for (Edge* e : elementsOf<Edge>(tin->E))
                if (e->hasVertex(v)) {
                    EXPECT_EQ(walkedEdges(v, e), cursorEdges(v, e));
                }
        }
    }
    Vertex lone(0, 0, 0);
    EXPECT_TRUE(cursorEdges(&lone, nullptr).empty());
}

// On meshes whose vertices carry one fan each, "joined" is getEdge's answer,
// asked from either end; the hub of a large fan is among them.
TEST(FanValence, JoinedAgreesWithGetEdge) {
    Triangulation sphere, grid, fan;
    test::buildIcosphere(sphere, 1);
    test::buildGrid(grid, 4, 3);
    buildFan(fan, 40, false);
    for (Triangulation* tin : {&sphere, &grid, &fan}) {
        test::expectConsistent(*tin);
        int pairs = 0, joinedPairs = 0;
        for (Vertex* a : elementsOf<Vertex>(tin->V))
            for (Vertex* b : elementsOf<Vertex>(tin->V)) {
                if (a == b) continue;
                const bool expected = a->getEdge(b) != nullptr;
                ASSERT_EQ(expected, fan::joined(a, b));
                ++pairs;
                joinedPairs += expected;
            }
        EXPECT_GT(joinedPairs, 0);
        EXPECT_LT(joinedPairs, pairs);
    }
}

// The reuse lookup of a loader edge, which reads the shorter of the two end
// points' lists, returns what the spelled-out rule gives: the newest edge in
// the first vertex's list whose other end is the second vertex. Random soups
// make duplicate pairs, own edges for third triangles and dropped edges.
TEST(FanValence, LoadEdgeReuseMatchesTheFirstVertexList) {
    std::mt19937 rng(11);
    int checked = 0;
    for (int round = 0; round < 40; ++round) {
        Triangulation tin;
        const int nv = 5 + round % 6;
        for (const Point& p : randomPoints(rng, nv)) tin.newVertex(p);
        ExtVertex** ext = tin.makeExtVertices();
        const std::vector<Face> faces = randomSoup(rng, nv, 30);
        for (const Face& f : faces) {
            for (int k = 0; k < 3; ++k) {
                ExtVertex* a = ext[f[k]];
                ExtVertex* b = ext[f[(k + 1) % 3]];
                Edge* expected = nullptr;
                for (int i = a->n; i-- > 0 && !expected;)
                    if (a->VE[i]->oppositeVertex(a->v) == b->v) expected = a->VE[i];
                if (!expected) continue;  // the lookup would create one
                const int edges = tin.E.numels;
                ASSERT_EQ(expected, tin.createLoadEdge(a, b, true));
                ASSERT_EQ(edges, tin.E.numels);
                ++checked;
            }
            tin.createIndexedTriangle(ext, f[0], f[1], f[2]);
        }
        QuietScope silent(true);
        tin.finishLoading(nullptr, int(faces.size()), ext, false);
        test::expectConsistent(tin);
    }
    EXPECT_GT(checked, 500);
}

// A fan read in either face order is the same mesh: every edge shared once,
// one fan per vertex, the hub joined to every other corner.
TEST(FanValence, FanInEitherFaceOrder) {
    const int n = 300;
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "forward");
        Triangulation tin;
        buildFan(tin, n, reversed);
        EXPECT_EQ(n, tin.V.numels);
        EXPECT_EQ(n - 2, tin.T.numels);
        EXPECT_EQ(2 * n - 3, tin.E.numels);
        test::expectConsistent(tin, false);
        Vertex* hub = test::findVertex(tin, Point(1, 0, 0));
        ASSERT_NE(nullptr, hub);
        EXPECT_EQ(n - 1, hub->valence());
        EXPECT_TRUE(hub->isOnBoundary());
    }
}

// A broken fan whose forward walk runs into a loop that misses its start
// edge: the walks still end, and see every edge of the loop.
TEST(FanValence, WalkOfBrokenLoopingFanEnds) {
    Triangulation tin;
    Vertex* v = tin.newVertex(Point(0, 0, 0));
    Vertex* s = tin.newVertex(Point(1, 0, 0));
    Vertex* a = tin.newVertex(Point(0, 1, 0));
    Vertex* b = tin.newVertex(Point(-1, 0, 0));
    Vertex* c = tin.newVertex(Point(0, -1, 0));
    Edge* vs = tin.createEdge(v, s);
    Edge* va = tin.createEdge(v, a);
    Edge* vb = tin.createEdge(v, b);
    Edge* vc = tin.createEdge(v, c);
    // Forward from vs: vs -> va -> vb -> vc -> va again.
    auto tri = [&](Edge* x, Edge* y, Vertex* p, Vertex* q) {
        Triangle* t = new Triangle(x, y, tin.createEdge(p, q));
        tin.T.appendHead(t);
        return t;
    };
    vs->t1 = tri(vs, va, s, a);
    va->t1 = tri(va, vb, a, b);
    vb->t1 = tri(vb, vc, b, c);
    vc->t1 = tri(vc, va, c, a);
    v->e0 = vs;

    std::vector<Edge*> seen = walkedEdges(v, vs);
    for (Edge* e : {vs, va, vb, vc}) EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), e));
    EXPECT_LE(seen.size(), 12u);
    EXPECT_EQ(nullptr, v->getEdge(tin.newVertex(Point(5, 5, 5))));
    EXPECT_EQ(vc, v->getEdge(c));
}

}  // namespace
}  // namespace trimend
