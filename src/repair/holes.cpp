#include "repair/holes.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <initializer_list>
#include <set>
#include <utility>
#include <vector>

#include "MESH_STRUCTURE/fan_walk.h"
#include "MESH_STRUCTURE/messages.h"
#include "repair/fairing.h"
#include "repair/hole_patch.h"

namespace trimend {
namespace {

Triangle* onlyTriangle(const Edge* e) { return e->t1 ? e->t1 : e->t2; }

/// Angle between two area vectors as Triangle::dihedralAngle takes it.
double dihedral(const Point& a, const Point& b) {
    if ((a.x == 0 && a.y == 0 && a.z == 0) || (b.x == 0 && b.y == 0 && b.z == 0)) return -1;
    return a.getAngle(b);
}

/// Sum of the lengths of a loop's edges, walked from v with nextBoundaryEdge.
double loopLength(const Vertex* v, int maxSteps) {
    double len = 0;
    const Vertex* w = v;
    for (int k = 0; k < maxSteps; ++k) {
        Edge* e = w->nextBoundaryEdge();
        if (!e) break;
        len += e->length();
        w = e->oppositeVertex(w);
        if (w == v) break;
    }
    return len;
}

/// True when the walk from a with nextOnBoundary reaches b.
bool onSameLoop(const Vertex* a, const Vertex* b, int maxSteps) {
    const Vertex* w = a;
    for (int k = 0; k < maxSteps && w; ++k) {
        if (w == b) return true;
        w = w->nextOnBoundary();
        if (w == a) break;
    }
    return false;
}

// ---- refinement state: per-vertex target edge lengths, indexed through info ----

class EdgeScales {
public:
    ~EdgeScales() {
        for (Vertex* v : owners_) v->info = nullptr;
    }
    bool has(const Vertex* v) const { return v->info != nullptr; }
    double of(const Vertex* v) const { return values_[size_t(indexOf(v->info)) - 1]; }
    void set(Vertex* v, double s) {
        values_.push_back(s);
        owners_.push_back(v);
        setIndex(v->info, std::intptr_t(values_.size()));
    }

private:
    std::vector<double> values_;
    std::vector<Vertex*> owners_;
};

bool isInnerPatchEdge(const Edge* e) {
    return e->t1 && e->t2 && e->t1->isMarked(TriangleBit::kSelected) && e->t2->isMarked(TriangleBit::kSelected);
}

double meanEdgeLength(const Vertex* v, bool skipInner) {
    List ve = v->vertexEdges();
    double sum = 0;
    int n = 0;
    for (Edge* e : elementsOf<Edge>(ve)) {
        if (skipInner && isInnerPatchEdge(e)) continue;
        sum += e->length();
        ++n;
    }
    return n ? sum / n : 0;
}

/// Shortens inner edges by swaps until none gets shorter; rim edges (Collected)
/// never enter the queue.
void relaxPatch(Triangulation& tin, const std::vector<Edge*>& inner) {
    std::deque<Edge*> queue;
    for (Edge* e : inner) {
        e->mark(EdgeBit::kOriented);
        queue.push_back(e);
    }
    while (!queue.empty()) {
        Edge* e = queue.front();
        queue.pop_front();
        e->unmark(EdgeBit::kOriented);
        // Measure the other diagonal first: a swap that would be undone is not made.
        Vertex* r1 = e->t1->oppositeVertex(e);
        Vertex* r2 = e->t2->oppositeVertex(e);
        if (!(e->squaredLength() * 0.999999 > r1->squaredDistance(*r2))) continue;
        if (!tin.swapEdge(e)) continue;
        e->mark(EdgeBit::kOriented);
        queue.push_back(e);
        for (Triangle* t : {e->t1, e->t2})
            for (Edge* f : {t->e1, t->e2, t->e3}) {
                if (f == e || f->isMarked(EdgeBit::kOriented) || f->isMarked(EdgeBit::kCollected)) continue;
                f->mark(EdgeBit::kOriented);
                queue.push_back(f);
            }
    }
}

/// Whether e ends the fan at v on its next (or previous) side: one triangle, on
/// the other side.
bool isFanEnd(const Vertex* v, const Edge* e, bool nextSide) {
    if (!e || !e->hasVertex(v)) return false;
    Triangle* f = fan::forwardTriangle(v, e);
    Triangle* b = fan::backwardTriangle(v, e);
    return nextSide ? (!f && b) : (f && !b);
}

/// holePriority with the two boundary edges at v already known.
double earRank(const Vertex* v, Edge* p, Edge* q) {
    if (!p || !q) return kDoubleMax;
    Vertex* a = p->oppositeVertex(v);
    Vertex* b = q->oppositeVertex(v);
    if (*a == *b) return -2;
    if (v->distance(*a) * v->distance(*b) == 0) return -1;
    double g = v->angleAt(*a, *b);
    if (g == kPi) return 3 * kPi;
    if (g == 0) return 0;

    // The ear (a, v, b) runs along p and q opposite to their triangles, so a
    // dihedral angle of pi means the ear folds onto a neighbour.
    Point ear = (*v - *a) & (*b - *a);
    double d1 = dihedral(ear, onlyTriangle(p)->areaVector());
    double d2 = dihedral(ear, onlyTriangle(q)->areaVector());
    if (d1 == kPi) return d2 == kPi ? kDoubleMax / 2 : kDoubleMax / 4;
    if (d2 == kPi) return kDoubleMax / 4;
    return g + d1 + d2;
}

}  // namespace

double holePriority(const Vertex* v) { return earRank(v, v->prevBoundaryEdge(), v->nextBoundaryEdge()); }

int TriangulateHole(Triangulation& tin, Edge* e) {
    if (!e || (e->t1 && e->t2)) return 0;
    Triangle* t = onlyTriangle(e);
    if (!t) return 0;
    Edge* f = t->nextEdge(e);
    Edge* g = t->prevEdge(e);
    if (f->isOnBoundary() && g->isOnBoundary()) return 0;

    // Loop vertices in work-list order (each inserted at the head while walking).
    std::vector<Vertex*> walk;
    Vertex* start = e->v1;
    Vertex* w = start;
    do {
        walk.push_back(w);
        w = w->nextOnBoundary();
        // a loop that never returns to its start is not a hole we can close
        if (!w || int(walk.size()) > tin.V.numels) return 0;
    } while (w != start);
    std::vector<Vertex*> verts(walk.rbegin(), walk.rend());

    const int n = int(verts.size());
    std::vector<int> next(n), prev(n);
    std::vector<double> prio(n);
    for (int i = 0; i < n; ++i) {
        next[i] = (i + 1) % n;
        prev[i] = (i + n - 1) % n;
    }
    // Candidates by (priority, list position): the first in list order wins ties.
    std::set<std::pair<double, int>> ears;

    // The ends of each corner's fan, kept up to date as ears are clipped beside
    // it: ranking a corner again must not walk its whole fan, or a corner of
    // high valence next to many ears makes the filling quadratic. Only corners
    // listed once whose fan ends are plain boundary edges are followed; any
    // other is walked as before.
    std::vector<Edge*> ends(2 * size_t(n), nullptr);  // prev, next
    std::vector<char> followed(n, 0);
    {
        std::vector<Vertex*> sorted(verts);
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < n; ++i) {
            Vertex* v = verts[i];
            auto r = std::equal_range(sorted.begin(), sorted.end(), v);
            Edge* p = v->prevBoundaryEdge();
            Edge* q = v->nextBoundaryEdge();
            ends[2 * size_t(i)] = p;
            ends[2 * size_t(i) + 1] = q;
            followed[i] = char(r.second - r.first == 1 && isFanEnd(v, p, false) && isFanEnd(v, q, true));
        }
    }
    auto enqueue = [&](int i) {
        prio[i] = followed[i] ? earRank(verts[i], ends[2 * size_t(i)], ends[2 * size_t(i) + 1])
                              : holePriority(verts[i]);
        if (verts[i]->e0 && prio[i] < kDoubleMax) ears.insert({prio[i], i});
    };
    // The ear's triangle nt took `used` from the fan of corner k, and its third
    // edge is k's new fan end.
    auto follow = [&](int k, Triangle* nt, Edge* used, Edge* other) {
        if (!followed[k]) return;
        Vertex* v = verts[k];
        Edge* g = nt->e1 != used && nt->e1 != other ? nt->e1 : nt->e2 != used && nt->e2 != other ? nt->e2 : nt->e3;
        Edge*& p = ends[2 * size_t(k)];
        Edge*& q = ends[2 * size_t(k) + 1];
        if (p == used) p = g;
        else if (q == used) q = g;
        else p = q = nullptr;
        followed[k] = char(p != q && isFanEnd(v, p, false) && isFanEnd(v, q, true));
    };
    for (int i = 0; i < n; ++i)
        if (!verts[i]->isMarked(VertexBit::kMarked)) enqueue(i);

    int left = n;
    int created = 0;
    while (left > 2 && !ears.empty()) {
        int i = ears.begin()->second;
        ears.erase(ears.begin());
        Vertex* c = verts[i];
        int in = next[i], ip = prev[i];
        Edge* cn = c->getEdge(verts[in]);
        Edge* cp = c->getEdge(verts[ip]);
        Triangle* nt = (cn && cp) ? tin.bridgeEdges(cn, cp) : nullptr;
        if (!nt) {
            c->mark(VertexBit::kMarked);
            continue;
        }
        nt->mark(TriangleBit::kSelected);
        ++created;
        --left;
        next[ip] = in;
        prev[in] = ip;
        follow(in, nt, cn, cp);
        follow(ip, nt, cp, cn);
        for (int k : {in, ip}) {
            ears.erase({prio[k], k});
            verts[k]->unmark(VertexBit::kMarked);
            enqueue(k);
        }
    }

    // Every listed vertex may carry bit 0 from a refused ear.
    for (int i = 0; i < n; ++i) verts[i]->unmark(VertexBit::kMarked);
    if (left <= 2) return created;

    warning("TriangulateHole: Can't complete the triangulation.\n");
    Node* node = tin.T.head;
    for (int k = 0; k < created && node; ++k, node = node->next) tin.unlinkTriangle(static_cast<Triangle*>(node->data));
    tin.purgeUnlinkedTriangles();
    tin.purgeUnlinkedEdges();
    tin.purgeUnlinkedVertices();
    return 0;
}

int refineHolePatch(Triangulation& tin, Triangle* start) {
    // Patch kept in reverse list order: the back is the head, where new triangles go.
    std::vector<Triangle*> patch = detail::collectPatch(tin, start);
    std::vector<Triangle*> rev(patch.rbegin(), patch.rend());
    patch.swap(rev);

    std::vector<Edge*> inner, rim;
    for (size_t k = patch.size(); k-- > 0;) {
        Triangle* t = patch[k];
        for (Edge* e : {t->e1, t->e2, t->e3}) {
            if (isInnerPatchEdge(e)) {
                // each inner edge is met twice; keep it once
                if (e->t1 == t) inner.push_back(e);
            } else if (!e->isMarked(EdgeBit::kCollected)) {
                e->mark(EdgeBit::kCollected);
                rim.push_back(e);
            }
        }
    }

    EdgeScales scales;
    std::vector<Vertex*> rimVerts;
    for (Edge* e : rim)
        for (Vertex* v : {e->v1, e->v2})
            if (!v->isMarked(VertexBit::kWalked)) {
                v->mark(VertexBit::kWalked);
                rimVerts.push_back(v);
            }
    for (Vertex* v : rimVerts) {
        v->unmark(VertexBit::kWalked);
        scales.set(v, meanEdgeLength(v, true));
    }
    // Corners off the rim (a patch re-refined) have no rim edges to measure.
    for (Triangle* t : patch)
        for (Vertex* v : {t->v1(), t->v2(), t->v3()})
            if (!scales.has(v)) scales.set(v, meanEdgeLength(v, false));

    const double sqrt2 = 1.4142136;
    // A rim that shrinks towards one point (piled vertices) asks for ever
    // smaller triangles there; a patch of real shape stays far below this.
    const size_t maxPatch = patch.size() + 2 * rim.size() * rim.size() + 64;
    int result = 0, stalls = 0, previous = -1;
    for (;;) {
        int added = 0;
        for (size_t k = patch.size(); k-- > 0;) {
            Triangle* t = patch[k];
            Vertex* corners[3] = {t->v1(), t->v2(), t->v3()};
            Point c = t->centroid();
            double sc = (scales.of(corners[0]) + scales.of(corners[1]) + scales.of(corners[2])) / 3;
            bool split = true;
            for (Vertex* v : corners) {
                double d = sqrt2 * v->distance(c);
                if (!(d > sc && d > scales.of(v))) split = false;
            }
            if (!split) continue;
            int before = tin.T.numels;
            // forced: an on-edge centroid must not split a rim edge into the outside
            Vertex* nv = tin.splitTriangle(t, c, true);
            if (!nv || tin.T.numels != before + 2) continue;
            scales.set(nv, sc);
            Node* en = tin.E.head;
            for (int j = 0; j < 3; ++j, en = en->next) inner.push_back(static_cast<Edge*>(en->data));
            Node* tn = tin.T.head;
            for (int j = 0; j < 2; ++j, tn = tn->next) {
                Triangle* u = static_cast<Triangle*>(tn->data);
                u->mask = t->mask;
                patch.push_back(u);
            }
            added += 2;
        }
        relaxPatch(tin, inner);
        if (added == 0) break;
        if ((added == previous && ++stalls == 10) || patch.size() > maxPatch) {
            warning("Fill holes: Refinement stage failed to converge. Breaking.\n");
            result = 1;
            break;
        }
        previous = added;
    }

    for (Edge* e : rim) e->unmark(EdgeBit::kCollected);
    return result;
}

int fillHoles(Triangulation& tin, int maxEdges, bool refine, bool fair) {
    endProgress(false);
    progress("0%% done ");

    bool anySelected = false;
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->isMarked(TriangleBit::kSelected)) {
            anySelected = true;
            break;
        }
    if (anySelected)
        for (Triangle* t : elementsOf<Triangle>(tin.T))
            if (!t->isMarked(TriangleBit::kSelected)) {
                t->v1()->mark(VertexBit::kWalked);
                t->v2()->mark(VertexBit::kWalked);
                t->v3()->mark(VertexBit::kWalked);
            }

    std::vector<Edge*> holes;  // in head-to-tail order of the hole list
    for (Vertex* v : elementsOf<Vertex>(tin.V)) {
        if (v->isMarked(VertexBit::kWalked) || !v->isOnBoundary()) continue;
        v->mark(VertexBit::kWalked);
        int steps = 0;
        Vertex* w = v;
        for (;;) {
            w = w->nextOnBoundary();
            if (!w) break;
            ++steps;
            if (w == v) break;
            if (w->isMarked(VertexBit::kWalked)) {
                // a walked loop or an unselected region: never eligible
                steps = maxEdges + 1;
                break;
            }
            w->mark(VertexBit::kWalked);
        }
        if (w == v && steps <= maxEdges) holes.push_back(v->nextBoundaryEdge());
    }
    std::vector<Edge*> ordered(holes.rbegin(), holes.rend());

    for (Vertex* v : elementsOf<Vertex>(tin.V)) {
        v->unmark(VertexBit::kMarked);
        v->unmark(VertexBit::kWalked);
    }
    for (Triangle* t : elementsOf<Triangle>(tin.T)) t->unmark(TriangleBit::kSelected);

    const int found = int(ordered.size());
    int handled = 0;
    for (Edge* e : ordered) {
        if (TriangulateHole(tin, e) && refine) {
            Triangle* t = static_cast<Triangle*>(tin.T.head->data);
            if (refineHolePatch(tin, t) == 0 && fair) fairHolePatch(tin, t);
        }
        ++handled;
        progress("%d%% done ", (handled * 100) / found);
    }
    endProgress(true);
    return found;
}

Edge* joinBoundaryLoops(Triangulation& tin, Vertex* a, Vertex* b, bool fair) {
    if (!a || !b || !a->isOnBoundary() || !b->isOnBoundary()) return nullptr;
    for (Vertex* v : elementsOf<Vertex>(tin.V)) v->unmark(VertexBit::kMarked);
    for (Triangle* t : elementsOf<Triangle>(tin.T)) t->unmark(TriangleBit::kSelected);
    const int maxSteps = tin.V.numels + 1;
    if (onSameLoop(a, b, maxSteps)) return nullptr;

    Edge* sa = a->prevBoundaryEdge();
    Edge* bn = b->nextBoundaryEdge();
    if (!sa || !bn) return nullptr;
    Vertex* s = sa->oppositeVertex(a);
    Vertex* n = bn->oppositeVertex(b);
    // An existing edge among the bridge's would give a triangle no free slot.
    if (a->getEdge(b) || a->getEdge(n) || n->getEdge(s)) return nullptr;

    // Loop lengths before bridging: afterwards both loops are one.
    double sum = loopLength(a, maxSteps);
    double total = loopLength(b, maxSteps);
    const double h = sum, l = total;

    Edge* ab = tin.createEdge(a, b);
    Edge* an = tin.createEdge(a, n);
    Edge* ns = tin.createEdge(n, s);
    for (Triangle* t : {tin.createTriangle(ab, bn, an), tin.createTriangle(an, ns, sa)})
        if (t) t->mark(TriangleBit::kSelected);

    Edge* g = ab;
    while (g && g->isOnBoundary()) {
        Edge* o = (g->t2 ? g->v2 : g->v1)->nextBoundaryEdge();
        Edge* u = (g->t1 ? g->v2 : g->v1)->prevBoundaryEdge();
        if (!o || !u) {
            warning("joinBoundaryLoops not successful\n");
            break;
        }
        double lo = o->length(), lu = u->length();
        bool alongA = std::fabs(h * (total - lu) - sum * l) > std::fabs((sum - lo) * l - total * h);
        Triangle* t = alongA ? tin.bridgeEdges(g, o) : tin.bridgeEdges(u, g);
        if (!t) {
            warning("joinBoundaryLoops not successful\n");
            break;
        }
        t->mark(TriangleBit::kSelected);
        if (alongA) {
            sum -= lo;
            g = t->nextEdge(o);
        } else {
            total -= lu;
            g = t->prevEdge(u);
        }
    }

    refineHolePatch(tin, nullptr);
    if (fair) fairHolePatch(tin, nullptr);
    return ab;
}

}  // namespace trimend
