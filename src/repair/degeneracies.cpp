// Degeneracy removal, folded pairs, coincident edges and the geometry check.

#include "repair/degeneracies.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <new>
#include <vector>

#include "MESH_STRUCTURE/messages.h"
#include "repair/holes.h"
#include "repair/predicates.h"
#include "repair/shells.h"

namespace trimend {
namespace {

constexpr int kSelected = 0;
constexpr int kQueued = 1;
constexpr int kMaxRequeues = 10;

/// Triangles waiting for a visit; bit kQueued marks membership.
class WorkList {
public:
    void pushTail(Triangle* t) { t->mark(kQueued); q_.push_back(t); }
    void pushHead(Triangle* t) { t->mark(kQueued); q_.push_front(t); }
    /// Queues t at the tail unless it is already waiting.
    void offer(Triangle* t) {
        if (t && !t->isUnlinked() && !t->isMarked(kQueued)) pushTail(t);
    }
    bool empty() const { return q_.empty(); }
    Triangle* pop() {
        Triangle* t = q_.front();
        q_.pop_front();
        t->unmark(kQueued);
        return t;
    }

private:
    std::deque<Triangle*> q_;
};

bool sameCoordinates(const Vertex* a, const Vertex* b) {
    return a->x == b->x && a->y == b->y && a->z == b->z;
}

bool isFolded(const Edge* e) {
    return e->t1 && e->t2 && e->t1->dihedralAngle(e->t2) == kPi;
}

void purgeAll(Triangulation& tin) {
    tin.purgeUnlinkedTriangles();
    tin.purgeUnlinkedEdges();
    tin.purgeUnlinkedVertices();
}

void fillAllHoles(Triangulation& tin) {
    QuietScope silence(true);
    fillHoles(tin, tin.E.numels, false, false);
}

void widen(Triangulation& tin, int times) {
    for (int k = 0; k < times; ++k) tin.widenSelection();
}

/// Swaps e and keeps the swap only when `keep` accepts the two new triangles.
template <class Keep>
bool trySwap(Triangulation& tin, Edge* e, Keep keep) {
    if (!tin.swapEdge(e)) return false;
    if (keep(e->t1, e->t2)) return true;
    tin.swapEdge(e, true);
    return false;
}


}  // namespace

bool isExactlyCollinear(const Triangle* t) {
    const Vertex* a = t->v1();
    const Vertex* b = t->v2();
    const Vertex* c = t->v3();
    const double xy[3][2] = {{a->x, a->y}, {b->x, b->y}, {c->x, c->y}};
    const double yz[3][2] = {{a->y, a->z}, {b->y, b->z}, {c->y, c->z}};
    const double zx[3][2] = {{a->z, a->x}, {b->z, b->x}, {c->z, c->x}};
    return orient2d(xy[0], xy[1], xy[2]) == 0 && orient2d(yz[0], yz[1], yz[2]) == 0 &&
           orient2d(zx[0], zx[1], zx[2]) == 0;
}

Edge* longestEdge(const Triangle* t) {
    const double l1 = t->e1->squaredLength(), l2 = t->e2->squaredLength();
    const double l3 = t->e3->squaredLength();
    if (l1 >= l2 && l1 >= l3) return t->e1;
    if (l2 >= l1 && l2 >= l3) return t->e2;
    return t->e3;
}

int markDegenerateTriangles(Triangulation& tin, double epsilonAngle) {
    if (epsilonAngle != 0) {
        tin.clearTriangleBit(kSelected);
        {
            QuietScope silence(true);
            removeDegenerateTriangles(tin);
        }
        int selected = 0;
        for (Triangle* t : elementsOf<Triangle>(tin.T)) selected += t->isMarked(kSelected);
        return selected;
    }

    // info counts how often a triangle came back after a swap
    WorkList work;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        setIndex(t->info, 0);
        if (!t->isMarked(kSelected)) continue;
        t->unmark(kSelected);
        if (isExactlyCollinear(t)) work.pushTail(t);
    }
    while (!work.empty()) {
        Triangle* t = work.pop();
        if (t->isUnlinked()) continue;
        Edge* zero = nullptr;
        for (Edge* e : {t->e1, t->e2, t->e3})
            if (!zero && sameCoordinates(e->v1, e->v2)) zero = e;
        if (zero) {
            tin.collapseEdgeToMidpoint(zero);
            continue;
        }
        Edge* e = longestEdge(t);
        if (!tin.swapEdge(e)) continue;
        for (Triangle* n : {e->t1, e->t2}) {
            if (!n || n->isMarked(kQueued) || indexOf(n->info) >= kMaxRequeues) continue;
            if (!isExactlyCollinear(n)) continue;
            work.pushTail(n);
            setIndex(n->info, indexOf(n->info) + 1);
        }
    }
    purgeAll(tin);

    // the counters are spent; leave no integers behind in the pointer slots
    int count = 0;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        t->info = nullptr;
        if (isExactlyCollinear(t)) {
            t->mark(kSelected);
            ++count;
        }
    }
    info("%d degeneracies selected\n", count);
    return count;
}

bool repairDegeneracies(Triangulation& tin, double epsilonAngle, int shells) {
    info("Removing degeneracies...\n");
    int j = 0;
    for (int pass = 1; pass <= 3; ++pass) {
        if (markDegenerateTriangles(tin, epsilonAngle) == 0) return true;
        widen(tin, pass - 1);
        tin.removeSelectedTriangles();
        keepLargestShells(tin, shells);
        fillAllHoles(tin);
        if (removeFoldedPairs(tin) > 0) {
            fillAllHoles(tin);
            ++j;
            while (j <= 3) {
                if (removeFoldedPairs(tin) == 0) break;
                // the patches just filled come out selected: widen around them
                fillAllHoles(tin);
                widen(tin, j - 1);
                tin.removeSelectedTriangles();
                fillAllHoles(tin);
                tin.clearTriangleBit(kSelected);
                ++j;
            }
        }
        roundCoordinatesToFloat(tin);
    }
    return false;
}

int removeDegenerateTriangles(Triangulation& tin) {
    int total = 0;
    for (;;) {
        WorkList work;
        for (Triangle* t : elementsOf<Triangle>(tin.T))
            if (t->isDegenerate()) work.pushHead(t);
        int swaps = 0, removals = 0;
        while (!work.empty()) {
            Triangle* t = work.pop();
            if (t->isUnlinked()) continue;
            if (Edge* c = t->capEdge()) {
                if (c->isOnBoundary()) {
                    tin.unlinkTriangle(t);
                    ++removals;
                    continue;
                }
                const bool kept = trySwap(tin, c, [](Triangle* a, Triangle* b) {
                    return !a->overlaps() && !b->overlaps() && !a->capEdge() && !b->capEdge();
                });
                if (kept) {
                    work.offer(c->t1);
                    work.offer(c->t2);
                    ++swaps;
                }
                continue;
            }
            Edge* n = t->needleEdge();
            if (!n) continue;
            List around = n->v2->vertexTriangles();
            if (tin.collapseEdgeToMidpoint(n)) {
                for (Triangle* s : elementsOf<Triangle>(around)) work.offer(s);
                ++removals;
                continue;
            }
            if (!n->t1 || !n->t2) continue;
            // a valence-3 corner across the needle blocks the collapse: remove it first
            Triangle* o = n->oppositeTriangle(t);
            if (o->oppositeVertex(n)->valence() != 3) continue;
            // the collapse may replace n in t by a surviving edge: keep t's slot
            Edge* Triangle::*slot = t->e1 == n ? &Triangle::e1 : (t->e2 == n ? &Triangle::e2 : &Triangle::e3);
            if (!tin.collapseEdgeToMidpoint(o->nextEdge(n))) continue;
            work.pushHead(t);
            work.offer((t->*slot)->oppositeTriangle(t));
            ++removals;
        }
        if (removals > 0) purgeAll(tin);
        total += swaps + removals;
        if (swaps + removals == 0) break;
    }

    std::vector<Triangle*> left;
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->isDegenerate()) left.push_back(t);
    if (left.empty()) return total;
    tin.clearTriangleBit(kSelected);
    for (Triangle* t : left) t->mark(kSelected);
    warning("removeDegenerateTriangles: %d degeneracies couldn't be removed.\n", int(left.size()));
    warning("removeDegenerateTriangles: and have been selected.\n");
    return -total;
}

int removeFoldedPairs(Triangulation& tin) {
    List folded;
    for (Edge* e : elementsOf<Edge>(tin.E))
        if (isFolded(e)) folded.appendTail(e);
    folded.sort(edgeLengthCompare);

    for (Node* n = folded.tail; n; n = n->prev) {
        Edge* e = static_cast<Edge*>(n->data);
        if (e->isUnlinked() || !isFolded(e)) continue;
        trySwap(tin, e, [e](Triangle* a, Triangle* b) {
            if (a->isDegenerate() || b->isDegenerate()) return false;
            for (Triangle* t : {a, b})
                for (Edge* x : {t->e1, t->e2, t->e3})
                    if (x != e && isFolded(x)) return false;
            return true;
        });
    }
    for (Node* n = folded.tail; n; n = n->prev) {
        Edge* e = static_cast<Edge*>(n->data);
        if (e->isUnlinked() || !isFolded(e)) continue;
        Triangle* a = e->t1;
        Triangle* b = e->t2;
        tin.unlinkTriangle(a);
        tin.unlinkTriangle(b);
    }
    return tin.purgeUnlinkedTriangles() + tin.purgeUnlinkedEdges() + tin.purgeUnlinkedVertices();
}

Vertex* checkGeometry(Triangulation& tin) {
    Vertex* result = nullptr;

    const std::size_t nv = std::size_t(tin.V.numels);
    if (Vertex** vs = new (std::nothrow) Vertex*[nv ? nv : 1]) {
        std::size_t k = 0;
        for (Vertex* v : elementsOf<Vertex>(tin.V)) vs[k++] = v;
        std::sort(vs, vs + nv, [](Vertex* a, Vertex* b) { return xyzCompare(a, b) < 0; });
        for (std::size_t i = 0; i + 1 < nv; ++i) {
            if (xyzCompare(vs[i], vs[i + 1]) != 0) continue;
            warning("checkGeometry: detected coincident vertices.\n");
            if (vs[i]->getEdge(vs[i + 1])) {
                warning("               and there is an edge connecting them!\n");
                Vertex* v = vs[i];
                delete[] vs;
                return v;
            }
            if (!result) result = vs[i];
        }
        delete[] vs;
    } else {
        warning("checkGeometry: Not enough memory. Can't check for coincident vertices.\n");
    }

    const std::size_t ne = std::size_t(tin.E.numels);
    if (Edge** es = new (std::nothrow) Edge*[ne ? ne : 1]) {
        std::size_t k = 0;
        for (Edge* e : elementsOf<Edge>(tin.E)) es[k++] = e;
        std::sort(es, es + ne, [](const Edge* a, const Edge* b) { return edgeCompare(a, b) < 0; });
        for (std::size_t i = 0; i + 1 < ne; ++i) {
            if (edgeCompare(es[i], es[i + 1]) != 0) continue;
            warning("checkGeometry: detected coincident edges.\n");
            if (!result) result = es[i]->v1;
        }
        delete[] es;
    } else {
        warning("checkGeometry: Not enough memory. Can't check for coincident edges.\n");
    }

    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        if (!t->isDegenerate()) continue;
        warning("checkGeometry: degenerate triangle detected.\n");
        return t->e1->commonVertex(t->e2);
    }

    double largest = 0;
    for (Edge* e : elementsOf<Edge>(tin.E)) {
        if (!e->t1 || !e->t2) continue;
        const double d = e->t1->dihedralAngle(e->t2);
        if (d == kPi) {
            warning("checkGeometry: overlapping triangles detected.\n");
            return e->v1;
        }
        largest = std::max(largest, d);
    }
    info("checkGeometry: minimum dihedral angle = %f (%f DEGs)\n", kPi - largest,
         (kPi - largest) * 360.0 / (2.0 * kPi));
    return result;
}

bool hasNoDegenerateTriangles(const Triangulation& tin, double epsilonAngle) {
    for (const Triangle* t : elementsOf<Triangle>(tin.T)) {
        if (epsilonAngle != 0 ? t->isDegenerate() : isExactlyCollinear(t)) return false;
    }
    return true;
}

int finishRepair(Triangulation& tin) {
    if (tin.mergeCoincidentEdges() != 0) warning("Some coincident edges have been merged.\n");
    if (removeDegenerateTriangles(tin) != 0)
        warning("Some edges have been swapped or collapsed to eliminate degenerate triangles.\n");
    tin.printReport();
    return 1;
}

void roundCoordinatesToFloat(Triangulation& tin) {
    // "%f" of the largest doubles needs over 300 digits
    char text[512];
    auto round = [&text](double& c) {
        std::snprintf(text, sizeof text, "%f", c);
        float f = 0;
        if (std::sscanf(text, "%f", &f) == 1) c = f;
    };
    for (Vertex* v : elementsOf<Vertex>(tin.V)) {
        round(v->x);
        round(v->y);
        round(v->z);
    }
}

}  // namespace trimend
