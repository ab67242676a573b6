// Whole-mesh bookkeeping: counts, shells, copies, selections and the report.

#include <unordered_set>
#include <utility>
#include <vector>

#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {
namespace {

constexpr int kSelected = 0;
constexpr int kShellVisit = 1;
constexpr int kCollected = 3;

/// A connected set of triangles with its edges and vertices, each once, in
/// the order they were met.
struct Parts {
    std::vector<Triangle*> t;
    std::vector<Edge*> e;
    std::vector<Vertex*> v;

    void addEdgesAndVertices() {
        std::unordered_set<const void*> seen;
        for (Triangle* s : t)
            for (Edge* x : {s->e1, s->e2, s->e3})
                if (seen.insert(x).second) e.push_back(x);
        for (Edge* x : e)
            for (Vertex* w : {x->v1, x->v2})
                if (seen.insert(w).second) v.push_back(w);
    }
};

/// t's shell in stack order; uses and clears triangle bit `bit`.
std::vector<Triangle*> collectShell(Triangle* t, int bit) {
    std::vector<Triangle*> shell;
    std::vector<Triangle*> stack{t};
    t->mark(bit);
    while (!stack.empty()) {
        Triangle* s = stack.back();
        stack.pop_back();
        shell.push_back(s);
        for (Edge* x : {s->e1, s->e2, s->e3}) {
            Triangle* n = x->oppositeTriangle(s);
            if (n && !n->isMarked(bit)) {
                n->mark(bit);
                stack.push_back(n);
            }
        }
    }
    for (Triangle* s : shell) s->unmark(bit);
    return shell;
}

template <class X>
X* copyOf(const void* p) { return static_cast<X*>(const_cast<void*>(p)); }

/// Copies `parts` into a new mesh. Each source element's info points to its
/// copy afterwards; a vertex copy takes over a non-null source info first.
/// With inParts, an edge slot is copied only when its triangle is in that set,
/// so the copy's border follows the border of the set.
Triangulation* copyParts(const Parts& parts, const std::unordered_set<const Triangle*>* inParts) {
    auto* m = new Triangulation;
    for (Vertex* v : parts.v) {
        Vertex* c = m->newVertex(v->x, v->y, v->z);
        if (v->info) c->info = v->info;
        v->info = c;
    }
    for (Edge* x : parts.e) {
        auto* c = new Edge(copyOf<Vertex>(x->v1->info), copyOf<Vertex>(x->v2->info));
        m->E.appendTail(c);
        x->info = c;
    }
    for (Triangle* s : parts.t) {
        auto* c = new Triangle(copyOf<Edge>(s->e1->info), copyOf<Edge>(s->e2->info),
                               copyOf<Edge>(s->e3->info));
        m->T.appendTail(c);
        s->info = c;
    }
    auto slot = [&](const Triangle* s) -> Triangle* {
        if (!s || (inParts && !inParts->count(s))) return nullptr;
        return copyOf<Triangle>(s->info);
    };
    std::unordered_set<const Edge*> copiedEdges(parts.e.begin(), parts.e.end());
    for (Edge* x : parts.e) {
        auto* c = copyOf<Edge>(x->info);
        c->t1 = slot(x->t1);
        c->t2 = slot(x->t2);
        for (Vertex* w : {x->v1, x->v2}) {
            auto* cw = copyOf<Vertex>(w->info);
            if (!cw->e0) cw->e0 = c;
        }
    }
    for (Vertex* v : parts.v) {
        auto* c = copyOf<Vertex>(v->info);
        if (copiedEdges.count(v->e0)) c->e0 = copyOf<Edge>(v->e0->info);
    }
    m->setDirty();
    return m;
}

}  // namespace

void Triangulation::updateCounts() {
    n_shells = 0;
    std::vector<Triangle*> stack;
    for (Triangle* t : elementsOf<Triangle>(T)) {
        if (t->isUnlinked() || t->isMarked(kCollected)) continue;
        ++n_shells;
        t->mark(kCollected);
        stack.push_back(t);
        while (!stack.empty()) {
            Triangle* s = stack.back();
            stack.pop_back();
            for (Edge* x : {s->e1, s->e2, s->e3}) {
                Triangle* n = x->oppositeTriangle(s);
                if (n && !n->isMarked(kCollected)) {
                    n->mark(kCollected);
                    stack.push_back(n);
                }
            }
        }
    }
    for (Triangle* t : elementsOf<Triangle>(T)) t->unmark(kCollected);

    n_boundaries = 0;
    for (Edge* e : elementsOf<Edge>(E))
        if (!e->isUnlinked() && e->isOnBoundary()) {
            e->v1->mark(kCollected);
            e->v2->mark(kCollected);
        }
    for (Vertex* v : elementsOf<Vertex>(V)) {
        if (!v->isMarked(kCollected)) continue;
        ++n_boundaries;
        for (Vertex* w = v; w && w->isMarked(kCollected); w = w->nextOnBoundary())
            w->unmark(kCollected);
    }

    n_handles = (2 * n_shells + E.numels - n_boundaries - T.numels - V.numels) / 2;
    d_boundaries = d_handles = d_shells = false;
}

void Triangulation::printReport() {
    updateCounts();
    info("*** Triangulation Report ***\n");
    info("V: %d\n", V.numels);
    info("E: %d\n", E.numels);
    info("T: %d\n", T.numels);
    if (d_boundaries) updateCounts();
    info("Boundary: %d components.\n", n_boundaries);
    if (d_handles) updateCounts();
    info("Handles: %d.\n", n_handles);
    if (d_shells) updateCounts();
    info("Shells: %d.\n", n_shells);
}

List Triangulation::listShells() {
    List shells;
    std::vector<Triangle*> stack;
    for (Triangle* t : elementsOf<Triangle>(T)) {
        if (t->isUnlinked() || t->isMarked(kShellVisit)) continue;
        auto* shell = new List;
        shells.appendTail(shell);
        stack.push_back(t);
        while (!stack.empty()) {
            Triangle* s = stack.back();
            stack.pop_back();
            if (s->isMarked(kShellVisit)) continue;
            s->mark(kShellVisit);
            shell->appendTail(s);
            for (Edge* x : {s->e1, s->e2, s->e3}) {
                Triangle* n = x->oppositeTriangle(s);
                if (n && !n->isMarked(kShellVisit)) stack.push_back(n);
            }
        }
    }
    for (Triangle* t : elementsOf<Triangle>(T)) t->unmark(kShellVisit);
    return shells;
}

void Triangulation::releaseShellList(List& shells) {
    for (List* shell : elementsOf<List>(shells)) delete shell;
    shells.removeNodes();
}

Triangulation* Triangulation::copyShell(Triangle* t, bool keepRef) {
    Parts parts;
    parts.t = collectShell(t, kShellVisit);
    parts.addEdgesAndVertices();
    Triangulation* m = copyParts(parts, nullptr);
    if (!keepRef) {
        for (Vertex* v : parts.v) v->info = nullptr;
        for (Edge* e : parts.e) e->info = nullptr;
        for (Triangle* s : parts.t) s->info = nullptr;
    }
    m->updateCounts();
    return m;
}

Triangulation* Triangulation::copySelection(Triangle* t, bool keepRef) {
    if (t && !t->isMarked(kSelected)) return nullptr;

    Parts parts;
    if (t) {
        std::vector<Triangle*> stack{t};
        t->mark(kCollected);
        while (!stack.empty()) {
            Triangle* s = stack.back();
            stack.pop_back();
            parts.t.push_back(s);
            for (Edge* x : {s->e1, s->e2, s->e3}) {
                Triangle* n = x->oppositeTriangle(s);
                if (n && n->isMarked(kSelected) && !n->isMarked(kCollected)) {
                    n->mark(kCollected);
                    stack.push_back(n);
                }
            }
        }
    } else {
        for (Triangle* s : elementsOf<Triangle>(T))
            if (!s->isUnlinked() && s->isMarked(kSelected)) parts.t.push_back(s);
    }
    for (Triangle* s : parts.t) s->unmark(kCollected);
    if (parts.t.empty()) return nullptr;
    parts.addEdgesAndVertices();

    // walks around each copied vertex then start inside the selection
    for (Edge* x : parts.e) x->v1->e0 = x->v2->e0 = x;

    std::vector<void*> savedT, savedE, savedV;
    for (Triangle* s : parts.t) savedT.push_back(s->info);
    for (Edge* x : parts.e) savedE.push_back(x->info);
    for (Vertex* v : parts.v) savedV.push_back(v->info);

    std::unordered_set<const Triangle*> inParts(parts.t.begin(), parts.t.end());
    Triangulation* m = copyParts(parts, &inParts);
    for (Triangle* s : parts.t) copyOf<Triangle>(s->info)->info = s;

    if (!keepRef) {
        for (std::size_t i = 0; i < parts.t.size(); ++i) parts.t[i]->info = savedT[i];
        for (std::size_t i = 0; i < parts.e.size(); ++i) parts.e[i]->info = savedE[i];
        for (std::size_t i = 0; i < parts.v.size(); ++i) parts.v[i]->info = savedV[i];
    }
    m->duplicateNonManifoldVertices();
    m->updateCounts();
    return m;
}

Triangulation* Triangulation::detachShell(Triangle* t, bool keepRef) {
    if (!keepRef) {
        Triangulation* m = copyShell(t, false);
        removeShell(t);
        return m;
    }

    // Masks and vertex infos are zeroed so the copy starts clean, then handed
    // over element by element.
    std::vector<std::uint8_t> maskV, maskE, maskT;
    std::vector<void*> infoV;
    for (Vertex* v : elementsOf<Vertex>(V)) {
        maskV.push_back(v->mask);
        infoV.push_back(v->info);
        v->mask = 0;
        v->info = nullptr;
    }
    for (Edge* e : elementsOf<Edge>(E)) {
        maskE.push_back(e->mask);
        e->mask = 0;
    }
    for (Triangle* s : elementsOf<Triangle>(T)) {
        maskT.push_back(s->mask);
        s->mask = 0;
    }

    Parts parts;
    parts.t = collectShell(t, kShellVisit);
    parts.addEdgesAndVertices();
    const std::unordered_set<const void*> inShell(parts.t.begin(), parts.t.end());
    const std::unordered_set<const void*> edgesInShell(parts.e.begin(), parts.e.end());
    const std::unordered_set<const void*> verticesInShell(parts.v.begin(), parts.v.end());
    Triangulation* m = copyShell(t, true);

    // Only shell members point to copies; infos elsewhere may be the caller's.
    std::size_t i = 0;
    for (Vertex* v : elementsOf<Vertex>(V)) {
        if (verticesInShell.count(v)) {
            auto* c = static_cast<Vertex*>(v->info);
            c->mask = maskV[i];
            c->info = infoV[i];
        }
        v->mask = maskV[i];
        v->info = infoV[i];
        ++i;
    }
    i = 0;
    for (Edge* e : elementsOf<Edge>(E)) {
        if (edgesInShell.count(e)) static_cast<Edge*>(e->info)->mask = maskE[i];
        e->mask = maskE[i++];
    }
    i = 0;
    for (Triangle* s : elementsOf<Triangle>(T)) {
        if (inShell.count(s)) static_cast<Triangle*>(s->info)->mask = maskT[i];
        else s->mask = maskT[i];
        ++i;
    }
    removeShell(t);
    return m;
}

Triangulation* Triangulation::detachFirstShell(bool keepRef) {
    if (T.empty()) return nullptr;
    return detachShell(static_cast<Triangle*>(T.head->data), keepRef);
}

void Triangulation::setTriangleBit(int b) {
    for (Triangle* t : elementsOf<Triangle>(T)) t->mark(b);
}

void Triangulation::clearTriangleBit(int b) {
    for (Triangle* t : elementsOf<Triangle>(T)) t->unmark(b);
}

namespace {

/// Selects every unselected triangle with a vertex carrying bit 0, then
/// clears that bit on all vertices; returns how many were selected.
int selectAtMarkedVertices(List& V, List& T) {
    int added = 0;
    for (Triangle* t : elementsOf<Triangle>(T)) {
        if (t->isUnlinked() || t->isMarked(kSelected)) continue;
        if (t->v1()->isMarked(0) || t->v2()->isMarked(0) || t->v3()->isMarked(0)) {
            t->mark(kSelected);
            ++added;
        }
    }
    for (Vertex* v : elementsOf<Vertex>(V)) v->unmark(0);
    return added;
}

}  // namespace

int Triangulation::widenSelection() {
    for (Triangle* t : elementsOf<Triangle>(T))
        if (!t->isUnlinked() && t->isMarked(kSelected)) {
            t->v1()->mark(0);
            t->v2()->mark(0);
            t->v3()->mark(0);
        }
    return selectAtMarkedVertices(V, T);
}

int Triangulation::selectBoundaryTriangles() {
    for (Edge* e : elementsOf<Edge>(E))
        if (!e->isUnlinked() && e->isOnBoundary()) {
            e->v1->mark(0);
            e->v2->mark(0);
        }
    return selectAtMarkedVertices(V, T);
}

void Triangulation::flipSelection(Triangle* t) {
    if (!t) {
        for (Triangle* s : elementsOf<Triangle>(T)) s->mask ^= std::uint8_t(1u << kSelected);
        return;
    }
    const bool state = t->isMarked(kSelected);
    auto invert = [](Triangle* s) { s->mask ^= std::uint8_t(1u << kSelected); };
    invert(t);
    std::vector<Triangle*> queue{t};
    for (std::size_t k = 0; k < queue.size(); ++k) {
        Triangle* s = queue[k];
        for (Edge* x : {s->e1, s->e2, s->e3}) {
            Triangle* n = x->oppositeTriangle(s);
            if (n && n->isMarked(kSelected) == state) {
                invert(n);
                queue.push_back(n);
            }
        }
    }
}

List Triangulation::trianglesWithinRadius(Triangle* t, double radius, const Point& centre) {
    List result;
    for (const Vertex* v : {t->v1(), t->v2(), t->v3()})
        if (v->distance(centre) > radius) return result;

    std::vector<Triangle*> stack{t};
    t->mark(kCollected);
    while (!stack.empty()) {
        Triangle* s = stack.back();
        stack.pop_back();
        result.appendHead(s);
        for (Edge* x : {s->e1, s->e2, s->e3}) {
            Triangle* n = x->oppositeTriangle(s);
            if (n && !n->isMarked(kCollected) && n->oppositeVertex(x)->distance(centre) <= radius) {
                n->mark(kCollected);
                stack.push_back(n);
            }
        }
    }
    for (Triangle* s : elementsOf<Triangle>(result)) s->unmark(kCollected);
    return result;
}

int Triangulation::selectSphericalRegion(Triangle* t, double radius, const Point& centre) {
    List region = trianglesWithinRadius(t, radius, centre);
    for (Triangle* s : elementsOf<Triangle>(region)) s->mark(kSelected);
    return region.numels;
}

double Triangulation::boundingBox(Point& min, Point& max) const {
    min.setValue(kDoubleMax, kDoubleMax, kDoubleMax);
    max.setValue(-kDoubleMax, -kDoubleMax, -kDoubleMax);
    for (const Vertex* v : elementsOf<Vertex>(V)) {
        if (v->x < min.x) min.x = v->x;
        if (v->y < min.y) min.y = v->y;
        if (v->z < min.z) min.z = v->z;
        if (v->x > max.x) max.x = v->x;
        if (v->y > max.y) max.y = v->y;
        if (v->z > max.z) max.z = v->z;
    }
    const double dx = max.x - min.x, dy = max.y - min.y, dz = max.z - min.z;
    if (dx > dy && dx > dz) return dx;
    return dy > dz ? dy : dz;
}

void Triangulation::clearAllMarks() {
    for (Vertex* v : elementsOf<Vertex>(V)) v->mask = 0;
    for (Edge* e : elementsOf<Edge>(E)) e->mask = 0;
    for (Triangle* t : elementsOf<Triangle>(T)) t->mask = 0;
}

}  // namespace trimend
