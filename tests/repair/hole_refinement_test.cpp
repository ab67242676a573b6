// Refinement of filled holes: what holds when it ends, on a hole a few swaps
// relax and on the long fan a flat polygon's hole is first cut into.

#include <cmath>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/fan_walk.h"
#include "MESH_STRUCTURE/io/formats.h"
#include "connectivity_check.h"
#include "mesh_builders.h"
#include "repair/fairing.h"
#include "repair/holes.h"
#include "test_support.h"

namespace trimend {
namespace {

constexpr double kPiD = 3.14159265358979323846;

/// A flat convex polygon of n corners on the unit circle, split as a fan
/// around corner 0: its only boundary loop is the whole rim.
void buildFlatPolygon(Triangulation& tin, int n) {
    std::vector<Point> pts;
    std::vector<test::Face> faces;
    for (int i = 0; i < n; ++i) pts.emplace_back(std::cos(2 * kPiD * i / n), std::sin(2 * kPiD * i / n), 0);
    // The loop makes n − 2 triangles, all sharing corner 0: 1500 corners give 1498 triangles and
    // 1497 inner edges that meet in one vertex.
    for (int i = 1; i + 1 < n; ++i) faces.push_back({0, i, i + 1});
    test::buildFromFaces(tin, pts, faces);
}

/// An icosphere with the cap above z = 0.6 removed.
void buildCappedSphere(Triangulation& tin) {
    test::buildIcosphere(tin, 3);
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->centroid().z > 0.6) t->mark(TriangleBit::kSelected);
        else t->unmark(TriangleBit::kSelected);
    tin.removeSelectedTriangles();
}

// Takes the first boundary edge in list order, so two meshes built alike give the same one.
// Returns null once the mesh is closed, which is what ends the hole loop further down.
Edge* firstBoundaryEdge(const Triangulation& tin) {
    for (Edge* e : elementsOf<Edge>(tin.E))
        if (e->isOnBoundary()) return e;
    return nullptr;
}

/// Inner patch edges that a swap would still shorten: the relaxation must
/// leave none, except where the other diagonal exists already.
int swappableInnerEdges(const Triangulation& tin) {
    int n = 0;
    for (Edge* e : elementsOf<Edge>(tin.E)) {
        if (!e->t1 || !e->t2 || !e->t1->isMarked(TriangleBit::kSelected) || !e->t2->isMarked(TriangleBit::kSelected))
            continue;
        Vertex* r1 = e->t1->oppositeVertex(e);
        Vertex* r2 = e->t2->oppositeVertex(e);
        // Two triangles folded onto each other can share their third vertex, which leaves no other
        // diagonal to swap to.
        if (r1 == r2 || fan::joined(r1, r2)) continue;
        // The factor keeps ties from counting. In a unit square both diagonals have squared length
        // 2, and 1.999998 > 2 is false, so neither is preferred and rounding cannot make a swap
        // look due.
        if (e->squaredLength() * 0.999999 > r1->squaredDistance(*r2)) ++n;
    }
    return n;
}

struct RefineCase {
    const char* what;
    void (*build)(Triangulation&);
    // A lower bound, not an exact count: it catches a refinement that leaves the patch nearly as
    // it was cut.
    int minNewVertices;
};

const RefineCase kCases[] = {
    {"spherical cap: a few swaps per edge", buildCappedSphere, 5},
    {"flat polygon of 1500 corners: a long fan", [](Triangulation& t) { buildFlatPolygon(t, 1500); }, 200},
};

class HoleRefinementTest : public test::QuietKernelTest {};

TEST_F(HoleRefinementTest, EndsRelaxedAndGivesBackInfoAndBits) {
    for (const RefineCase& c : kCases) {
        SCOPED_TRACE(c.what);
        Triangulation tin;
        c.build(tin);
        // The patch must exist before the stamping below, so that its first triangles and edges
        // carry values too. Its newest triangle is expected at the head of the list, from where
        // the refinement starts.
        ASSERT_GT(TriangulateHole(tin, firstBoundaryEdge(tin)), 0);
        // callers' values in info must survive: stamp every element the patch touches
        std::vector<Triangle*> tris;
        std::vector<Edge*> edges;
        for (Triangle* t : elementsOf<Triangle>(tin.T)) {
            // The stamp is an integer kept in the pointer field: 1000 for the first triangle, 1001
            // for the next. Whatever reads below 1000 afterwards was created by the refinement, as
            // a null field reads as 0.
            setIndex(t->info, std::intptr_t(tris.size()) + 1000);
            tris.push_back(t);
        }
        for (Edge* e : elementsOf<Edge>(tin.E)) {
            setIndex(e->info, std::intptr_t(edges.size()) + 1000);
            edges.push_back(e);
        }
        const int verticesBefore = tin.V.numels;

        EXPECT_EQ(0, refineHolePatch(tin, static_cast<Triangle*>(tin.T.head->data)));
        EXPECT_GE(tin.V.numels, verticesBefore + c.minNewVertices);
        EXPECT_EQ(0, swappableInnerEdges(tin));
        // The vectors hold the elements in stamping order, so slot k must still read k + 1000,
        // wherever splits and swaps have moved the element in the mesh.
        for (size_t k = 0; k < tris.size(); ++k) ASSERT_EQ(std::intptr_t(k) + 1000, indexOf(tris[k]->info));
        for (size_t k = 0; k < edges.size(); ++k) ASSERT_EQ(std::intptr_t(k) + 1000, indexOf(edges[k]->info));
        int fresh = 0;
        for (Triangle* t : elementsOf<Triangle>(tin.T))
            if (indexOf(t->info) < 1000) {
                EXPECT_EQ(nullptr, t->info);
                EXPECT_TRUE(t->isMarked(TriangleBit::kSelected)) << "a new triangle is part of the patch";
                ++fresh;
            }
        // If the stamped triangles all survived, the unstamped ones must account exactly for the
        // growth of the list.
        EXPECT_EQ(tin.T.numels - int(tris.size()), fresh);
        for (Edge* e : elementsOf<Edge>(tin.E)) {
            if (indexOf(e->info) < 1000) {
                EXPECT_EQ(nullptr, e->info);
            }
            EXPECT_EQ(0, e->mask) << "edge scratch bit left";
        }
        for (Vertex* v : elementsOf<Vertex>(tin.V)) {
            EXPECT_EQ(0, v->mask);
            EXPECT_EQ(nullptr, v->info);
        }
        // The stamps come off before the later checks, as they are plain integers and not pointers
        // to anything.
        for (Triangle* t : tris) t->info = nullptr;
        for (Edge* e : edges) e->info = nullptr;
        test::expectConsistent(tin, false);
        tin.updateCounts();
        EXPECT_EQ(0, tin.n_boundaries);

        // the same input elsewhere in memory gives the same patch
        std::vector<Triangulation> spacers(3);
        Triangulation again;
        for (Triangulation& s : spacers) c.build(s);
        c.build(again);
        ASSERT_GT(TriangulateHole(again, firstBoundaryEdge(again)), 0);
        refineHolePatch(again, static_cast<Triangle*>(again.T.head->data));
        again.updateCounts();
        EXPECT_EQ(test::meshSnapshot(tin), test::meshSnapshot(again));
    }
}

// The refinement as whole-patch rounds: every triangle tested for a split,
// then every inner edge queued in order, swapped neighbours queued at the
// back, until a round splits nothing. Where that takes only a few swaps per
// edge the refinement must make the same splits and swaps in the same order.
void refineByWholePasses(Triangulation& tin, Triangle* start) {
    std::vector<Triangle*> patch;
    std::vector<Triangle*> stack{start};
    start->unmark(TriangleBit::kSelected);
    // The vector grows while it is walked, hence the index and not an iterator. Clearing the
    // selection bit doubles as the visited mark, so each triangle enters once; the bits are set
    // again after the walk.
    for (size_t k = 0; k < stack.size(); ++k) {
        // breadth first, as the patch is collected
        Triangle* t = stack[k];
        patch.push_back(t);
        for (Edge* e : {t->e1, t->e2, t->e3}) {
            Triangle* o = e->oppositeTriangle(t);
            if (o && o->isMarked(TriangleBit::kSelected)) {
                o->unmark(TriangleBit::kSelected);
                stack.push_back(o);
            }
        }
    }
    for (Triangle* t : patch) t->mark(TriangleBit::kSelected);
    // The patch is kept reversed because the loops below run from its end: the start triangle
    // still comes first, and triangles appended later are met before the older ones in the next
    // round.
    std::vector<Triangle*> rev(patch.rbegin(), patch.rend());
    patch.swap(rev);
    auto inside = [](const Edge* e) {
        return e->t1 && e->t2 && e->t1->isMarked(TriangleBit::kSelected) && e->t2->isMarked(TriangleBit::kSelected);
    };
    std::vector<Edge*> inner, rim;
    for (size_t k = patch.size(); k-- > 0;)
        for (Edge* e : {patch[k]->e1, patch[k]->e2, patch[k]->e3}) {
            if (inside(e)) {
                // An inner edge is met from both of its triangles; taking it only from its t1 side
                // lists it once.
                if (e->t1 == patch[k]) inner.push_back(e);
            } else if (!e->isMarked(EdgeBit::kCollected)) {
                // The bit stays set on rim edges through all rounds: the swap loop reads it to
                // keep them out of its queue, and it is cleared at the end.
                e->mark(EdgeBit::kCollected);
                rim.push_back(e);
            }
        }
    std::vector<double> scale;
    std::vector<Vertex*> scaled;
    // Mean length of the edges at v. With skipInner the edges inside the patch are left out, so
    // the long diagonals of the first triangulation do not blur the scale taken over from the
    // surrounding mesh.
    auto mean = [&](Vertex* v, bool skipInner) {
        List ve = v->vertexEdges();
        double sum = 0;
        int n = 0;
        for (Edge* e : elementsOf<Edge>(ve))
            if (!(skipInner && inside(e))) {
                sum += e->length();
                ++n;
            }
        return n ? sum / n : 0;
    };
    auto setScale = [&](Vertex* v, double s) {
        scale.push_back(s);
        scaled.push_back(v);
        // info holds the slot plus one: the first scale is stored as 1 and read back from slot 0.
        // A null field can so mean that a vertex has no scale yet.
        setIndex(v->info, std::intptr_t(scale.size()));
    };
    auto scaleOf = [&](const Vertex* v) { return scale[size_t(indexOf(v->info)) - 1]; };
    // Rim vertices go first, with the inner edges skipped. The loop after this one reaches only
    // patch vertices still without a scale, and for those all edges count.
    for (Edge* e : rim)
        for (Vertex* v : {e->v1, e->v2})
            if (!v->info) setScale(v, mean(v, true));
    for (Triangle* t : patch)
        for (Vertex* v : {t->v1(), t->v2(), t->v3()})
            if (!v->info) setScale(v, mean(v, false));

    for (int round = 0; round < 1000; ++round) {
        int added = 0;
        // k starts from the size before any split, so triangles appended during this pass wait for
        // the next round.
        for (size_t k = patch.size(); k-- > 0;) {
            Triangle* t = patch[k];
            Vertex* corners[3] = {t->v1(), t->v2(), t->v3()};
            Point c = t->centroid();
            // A split needs every corner farther from the centroid, times √2, than both the mean
            // scale and that corner's own. In an equilateral triangle of side 1 the distance is
            // 0.577 and d is 0.816: with scales of 0.5 it is split, with scales of 1 it is kept.
            double sc = (scaleOf(corners[0]) + scaleOf(corners[1]) + scaleOf(corners[2])) / 3;
            bool split = true;
            for (Vertex* v : corners) {
                double d = 1.4142136 * v->distance(c);
                if (!(d > sc && d > scaleOf(v))) split = false;
            }
            if (!split) continue;
            Vertex* nv = tin.splitTriangle(t, c, true);
            if (!nv) continue;
            // The new vertex takes the mean scale of the three corners, so later rounds can test
            // the triangles around it.
            setScale(nv, sc);
            // Relies on splitTriangle putting its three new edges and two new triangles at the
            // heads of their lists. The third triangle is t itself, which keeps its place in the
            // patch.
            Node* en = tin.E.head;
            for (int j = 0; j < 3; ++j, en = en->next) inner.push_back(static_cast<Edge*>(en->data));
            Node* tn = tin.T.head;
            for (int j = 0; j < 2; ++j, tn = tn->next) {
                Triangle* u = static_cast<Triangle*>(tn->data);
                // Copying the mask carries the selection bit over; without it the new triangles
                // would not count as part of the patch.
                u->mask = t->mask;
                patch.push_back(u);
            }
            added += 2;
        }
        std::deque<Edge*> queue;
        for (Edge* e : inner) {
            // This bit means that the edge waits in the queue. It is cleared when the edge is
            // taken out, so a later swap beside it can queue it again, but never twice at a time.
            e->mark(EdgeBit::kOriented);
            queue.push_back(e);
        }
        while (!queue.empty()) {
            Edge* e = queue.front();
            queue.pop_front();
            e->unmark(EdgeBit::kOriented);
            Vertex* r1 = e->t1->oppositeVertex(e);
            Vertex* r2 = e->t2->oppositeVertex(e);
            // The length test comes first, so swapEdge is called only where the other diagonal is
            // clearly shorter. If it refuses, the edge is dropped until a neighbour's swap or the
            // next round brings it back. Each swap shortens an edge, so the queue runs empty.
            if (!(e->squaredLength() * 0.999999 > r1->squaredDistance(*r2)) || !tin.swapEdge(e)) continue;
            e->mark(EdgeBit::kOriented);
            queue.push_back(e);
            for (Triangle* t : {e->t1, e->t2})
                for (Edge* f : {t->e1, t->e2, t->e3})
                    if (f != e && !f->isMarked(EdgeBit::kOriented) && !f->isMarked(EdgeBit::kCollected)) {
                        f->mark(EdgeBit::kOriented);
                        queue.push_back(f);
                    }
        }
        // The usual way out, taken only after the swaps of this round, so the last triangles are
        // relaxed too.
        if (added == 0) break;
    }
    for (Edge* e : rim) e->unmark(EdgeBit::kCollected);
    for (Vertex* v : scaled) v->info = nullptr;
}

TEST_F(HoleRefinementTest, SwapsLikeWholePatchPassesOnRealHoles) {
    const std::string data = TRIMEND_TEST_DATA;
    for (const std::string& path : {data + "/mech-holes-shark.off", data + "/blobby_3cc.off", std::string()}) {
        SCOPED_TRACE(path.empty() ? "spherical cap" : path);
        Triangulation fast, reference;
        for (Triangulation* tin : {&fast, &reference}) {
            if (path.empty()) buildCappedSphere(*tin);
            else ASSERT_EQ(0, load(*tin, path.c_str()));
        }
        int holes = 0;
        for (;;) {
            Edge* ef = firstBoundaryEdge(fast);
            Edge* er = firstBoundaryEdge(reference);
            // The edges belong to different meshes, so only their being null can be compared: both
            // must run out of holes at the same time.
            ASSERT_EQ(ef == nullptr, er == nullptr);
            if (!ef) break;
            // Patches of earlier holes are still selected. Without clearing them, the walk from
            // the new patch could run on into an old one beside it.
            for (Triangulation* tin : {&fast, &reference})
                for (Triangle* t : elementsOf<Triangle>(tin->T)) t->unmark(TriangleBit::kSelected);
            ASSERT_GT(TriangulateHole(fast, ef), 0);
            ASSERT_GT(TriangulateHole(reference, er), 0);
            EXPECT_EQ(0, refineHolePatch(fast, static_cast<Triangle*>(fast.T.head->data)));
            refineByWholePasses(reference, static_cast<Triangle*>(reference.T.head->data));
            // Compared after each hole and fatal, since a first difference would carry over into
            // all the holes that follow.
            ASSERT_EQ(test::meshSnapshot(reference), test::meshSnapshot(fast)) << "hole " << holes;
            ++holes;
        }
        EXPECT_GT(holes, 0);
    }
}

// Fairing with every term added to the system one by one and the rings of
// fixed vertices walked at each use: the fairing must solve the same system.
// `membrane`: each free vertex at the weighted mean of its ring, as for a
// patch folded onto its rim.
void fairTermByTerm(Triangulation& tin, bool membrane) {
    std::vector<Vertex*> corners;
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->isMarked(TriangleBit::kSelected))
            for (Vertex* v : {t->v1(), t->v2(), t->v3()})
                if (!v->isMarked(VertexBit::kMarked)) {
                    v->mark(VertexBit::kMarked);
                    corners.push_back(v);
                }
    List freeList;
    // A vertex is free only if its whole fan is selected; one unselected triangle fixes it.
    // Vertices that fail lose their mark, so from here on the bit means free and no longer
    // visited.
    for (Vertex* v : corners) {
        List vt = v->vertexTriangles();
        bool free = true;
        for (Triangle* t : elementsOf<Triangle>(vt)) free = free && t->isMarked(TriangleBit::kSelected);
        // Adding at the head reverses the collecting order, and the list order becomes the row
        // order. That order matters, as the results are later compared to the last bit.
        if (free) freeList.appendHead(v);
        else v->unmark(VertexBit::kMarked);
    }
    fs_sparseSystem system(freeList.numels);
    int i = 0;
    for (Vertex* v : elementsOf<Vertex>(freeList)) {
        // Each row starts with its own 1 on the diagonal. The increment afterwards stores row 0 as
        // 1, and rowOf takes the one off again.
        system.addCoefficient(i, i, 1.0);
        setIndex(v->info, ++i);
    }
    auto rowOf = [](const Vertex* v) { return int(indexOf(v->info)) - 1; };
    struct Ring {
        std::vector<std::pair<Vertex*, double>> around;
        double length = 0;
    };
    auto walk = [](const Vertex* v) {
        Ring r;
        List ve = v->vertexEdges();
        for (Edge* e : elementsOf<Edge>(ve)) {
            r.around.push_back({e->oppositeVertex(v), e->length()});
            r.length += e->length();
        }
        return r;
    };
    std::vector<Ring> rings;
    for (Vertex* v : elementsOf<Vertex>(freeList)) rings.push_back(walk(v));
    for (i = 0; i < freeList.numels; ++i) {
        const Ring& ri = rings[size_t(i)];
        for (const auto& [c, lic] : ri.around) {
            const bool cFree = c->isMarked(VertexBit::kMarked);
            // Row i reads x_i − Σ w x_c = 0, the weights summing to 1. Free neighbours go into the
            // matrix; fixed ones move to the right-hand side, hence the changed sign. Four fixed
            // neighbours at equal distance weigh 0.25 each and put the vertex at their mean.
            if (membrane) {
                const double w = lic / ri.length;
                if (cFree) system.addCoefficient(i, rowOf(c), -w);
                else
                    for (int k = 0; k < 3; ++k) system.addKnownTerm(i, k, w * (k == 0 ? c->x : k == 1 ? c->y : c->z));
                continue;
            }
            const Ring rc = cFree ? rings[size_t(rowOf(c))] : walk(c);
            const double wic = lic / ri.length;
            // The curvature system applies the ring mean twice: x_i − 2 Σ w_ic x_c + Σ w_ic w_ct
            // x_t = 0. The weights 1, −2 and 1 cancel, so moving all the fixed vertices by one
            // offset moves the patch along with them.
            if (cFree) system.addCoefficient(i, rowOf(c), -2 * wic);
            else
                for (int k = 0; k < 3; ++k) system.addKnownTerm(i, k, 2 * wic * (k == 0 ? c->x : k == 1 ? c->y : c->z));
            for (const auto& [t, lct] : rc.around) {
                const double w = wic * lct / rc.length;
                // t can be vertex i itself, as i lies in the ring of its own neighbour; that share
                // is summed onto the diagonal. With six equal edges at every vertex, each path
                // weighs 1/36 and six lead back, giving 1 + 6/36 ≈ 1.167.
                if (t->isMarked(VertexBit::kMarked)) system.addCoefficient(i, rowOf(t), w);
                else
                    for (int k = 0; k < 3; ++k) system.addKnownTerm(i, k, -w * (k == 0 ? t->x : k == 1 ? t->y : t->z));
            }
        }
    }
    // The solver writes the positions into the vertices in list order, so the list must still be
    // in the order in which the rows were numbered.
    system.solve(&freeList);
    for (Vertex* v : elementsOf<Vertex>(freeList)) {
        v->unmark(VertexBit::kMarked);
        v->info = nullptr;
    }
}

TEST_F(HoleRefinementTest, FairingSolvesTheSameSystemBesideACornerOfHighValence) {
    // corner 0 carries the polygon's whole fan, and every free vertex beside
    // it reads its ring; the shark's holes are ordinary ones. The polygon's
    // patch lies folded onto the polygon: it takes the membrane's system.
    const std::string shark = std::string(TRIMEND_TEST_DATA) + "/mech-holes-shark.off";
    for (int mesh = 0; mesh < 2; ++mesh) {
        SCOPED_TRACE(mesh == 0 ? "flat polygon of 1500 corners" : "mech-holes-shark.off");
        Triangulation fast, reference;
        for (Triangulation* tin : {&fast, &reference}) {
            if (mesh == 0) buildFlatPolygon(*tin, 1500);
            else ASSERT_EQ(0, load(*tin, shark.c_str()));
            // Both meshes are filled without fairing, so each of the two fairings below starts
            // from the same patch.
            ASSERT_GT(fillHoles(*tin, tin->E.numels, true, false), 0);
        }
        fairHolePatch(fast);
        fairTermByTerm(reference, mesh == 0);
        // The lists are walked in step below, and the second cursor is not tested for null, so
        // unequal lengths have to stop the test here.
        ASSERT_EQ(reference.V.numels, fast.V.numels);
        int marked = 0;
        Node* r = reference.V.head;
        for (Node* f = fast.V.head; f; f = f->next, r = r->next) {
            const Vertex* a = static_cast<Vertex*>(f->data);
            const Vertex* b = static_cast<Vertex*>(r->data);
            // Exact equality, with no tolerance: the fairing has to match the plain sums in order
            // as well as in value, since another order would round differently.
            ASSERT_TRUE(a->x == b->x && a->y == b->y && a->z == b->z);
            marked += a->isMarked(VertexBit::kMarked);
        }
        EXPECT_EQ(0, marked) << "vertex scratch bit left";
        EXPECT_EQ(test::meshSnapshot(reference), test::meshSnapshot(fast));
    }
}

}  // namespace
}  // namespace trimend
