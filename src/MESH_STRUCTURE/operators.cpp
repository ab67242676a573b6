// Local connectivity changes. New elements go to the heads of V, E and T so
// that callers find what an operator has just made at the front of the lists.

#include <utility>
#include <vector>

#include "MESH_STRUCTURE/editing_helpers.h"
#include "MESH_STRUCTURE/fan_walk.h"
#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {
namespace {

bool hasBothTriangles(const Edge* e) { return e->t1 != nullptr && e->t2 != nullptr; }

bool hasNoTriangle(const Edge* e) { return e->t1 == nullptr && e->t2 == nullptr; }

void unlinkEdge(Edge* e) { e->v1 = e->v2 = nullptr; }

void unlinkEdges(Triangle* t) { t->e1 = t->e2 = t->e3 = nullptr; }

/// The only triangle of an edge with exactly one, else null.
Triangle* onlyTriangle(const Edge* e) {
    if (e->t1 != nullptr && e->t2 == nullptr) return e->t1;
    if (e->t2 != nullptr && e->t1 == nullptr) return e->t2;
    return nullptr;
}

/// Moves every edge of v's fan over to w.
void repointEdges(Vertex* v, Vertex* w) {
    // The walk needs the edges' old ends, so the fan is taken first.
    const fan::Edges ve(v);
    ve.forEach([&](Edge* e) { e->replaceVertex(v, w); });
}

}  // namespace

Vertex* Triangulation::splitEdge(Edge* e, const Point& p, bool copyMask) {
    if (p == *e->v1) return e->v1;
    if (p == *e->v2) return e->v2;

    Vertex* v2 = e->v2;
    Triangle* t1 = e->t1;
    Triangle* t2 = e->t2;
    Edge* a = t1 ? t1->nextEdge(e) : nullptr;  // v2 → r
    Edge* b = t2 ? t2->prevEdge(e) : nullptr;  // s → v2
    Vertex* r = t1 ? t1->oppositeVertex(e) : nullptr;
    Vertex* s = t2 ? t2->oppositeVertex(e) : nullptr;

    Vertex* w = new Vertex(p);
    Edge* c = new Edge(w, v2);
    Edge* d = t1 ? new Edge(w, r) : nullptr;
    Edge* g = t2 ? new Edge(w, s) : nullptr;
    Triangle* f = t1 ? new Triangle(d, c, a) : nullptr;
    Triangle* h = t2 ? new Triangle(c, g, b) : nullptr;

    c->t1 = f;
    c->t2 = h;
    if (t1) {
        d->t1 = t1;
        d->t2 = f;
        a->replaceTriangle(t1, f);
        t1->replaceEdge(a, d);
    }
    if (t2) {
        g->t1 = h;
        g->t2 = t2;
        b->replaceTriangle(t2, h);
        t2->replaceEdge(b, g);
    }
    // a or b keeps a triangle at v2; c only for an edge without triangles
    v2->e0 = a ? a : (b ? b : c);
    e->v2 = w;
    w->e0 = e;

    if (copyMask) {
        c->mask = e->mask;
        if (f) f->mask = t1->mask;
        if (h) h->mask = t2->mask;
    }

    V.appendHead(w);
    E.appendHead(c);
    if (d) E.appendHead(d);
    if (g) E.appendHead(g);
    if (f) T.appendHead(f);
    if (h) T.appendHead(h);
    setDirty();
    return w;
}

Vertex* Triangulation::splitTriangle(Triangle* t, const Point& p, bool force) {
    Vertex* va = t->v1();
    Vertex* vb = t->v2();
    Vertex* vc = t->v3();
    if (p == *vb) return force ? nullptr : vb;
    if (p == *vc) return force ? nullptr : vc;
    if (p == *va) return force ? nullptr : va;

    if (!force) {
        if (p.angleAt(*vb, *vc) == kPi) return splitEdge(t->e2, p, false);
        if (p.angleAt(*vc, *va) == kPi) return splitEdge(t->e3, p, false);
        if (p.angleAt(*va, *vb) == kPi) return splitEdge(t->e1, p, false);
    }

    Edge* e1 = t->e1;
    Edge* e3 = t->e3;
    Vertex* w = new Vertex(p);
    Edge* a = new Edge(w, vb);
    Edge* b = new Edge(w, vc);
    Edge* c = new Edge(w, va);
    Triangle* u = new Triangle(b, e3, c);
    Triangle* x = new Triangle(c, e1, a);
    e3->replaceTriangle(t, u);
    e1->replaceTriangle(t, x);
    t->e3 = b;
    t->e1 = a;

    a->t1 = t;
    a->t2 = x;
    b->t1 = u;
    b->t2 = t;
    c->t1 = x;
    c->t2 = u;
    w->e0 = a;

    V.appendHead(w);
    E.appendHead(a);
    E.appendHead(b);
    E.appendHead(c);
    T.appendHead(u);
    T.appendHead(x);
    setDirty();
    return w;
}

bool Triangulation::swapEdge(Edge* e, bool fast) {
    Triangle* t1 = e->t1;
    Triangle* t2 = e->t2;
    if (!fast) {
        if (!t1 || !t2) return false;
        Vertex* r1 = t1->oppositeVertex(e);
        Vertex* r2 = t2->oppositeVertex(e);
        // equal opposite vertices would turn e into a loop
        if (r1 == r2 || fan::joined(r1, r2)) return false;
    }
    Edge* a = t1->nextEdge(e);
    Edge* b = t2->nextEdge(e);
    e->v1->e0 = b;
    e->v2->e0 = a;
    Vertex* nv1 = t2->oppositeVertex(e);
    Vertex* nv2 = t1->oppositeVertex(e);
    e->v1 = nv1;
    e->v2 = nv2;

    t1->replaceEdge(a, b);
    t2->replaceEdge(b, a);
    std::swap(t1->e2, t1->e3);
    std::swap(t2->e2, t2->e3);
    a->replaceTriangle(t1, t2);
    b->replaceTriangle(t2, t1);
    setDirty();
    return true;
}

bool Triangulation::collapseEdge(Edge* e, const Point& p) {
    Vertex* v1 = e->v1;
    Vertex* v2 = e->v2;
    Triangle* t1 = e->t1;
    Triangle* t2 = e->t2;
    Edge* a = t1 ? t1->nextEdge(e) : nullptr;  // v2 – wa
    Edge* b = t1 ? t1->prevEdge(e) : nullptr;  // wa – v1
    Edge* g = t2 ? t2->nextEdge(e) : nullptr;  // v1 – wh
    Edge* h = t2 ? t2->prevEdge(e) : nullptr;  // wh – v2
    Triangle* q = a ? a->oppositeTriangle(t1) : nullptr;
    Triangle* s = b ? b->oppositeTriangle(t1) : nullptr;
    Triangle* u = g ? g->oppositeTriangle(t2) : nullptr;
    Triangle* r = h ? h->oppositeTriangle(t2) : nullptr;
    Vertex* wa = t1 ? t1->oppositeVertex(e) : nullptr;
    Vertex* wh = t2 ? t2->oppositeVertex(e) : nullptr;

    // Two triangles on the same three corners would both vanish and leave the
    // edges between them pointing at them.
    if (wa && wa == wh) return false;
    if (v1->isOnBoundary() && v2->isOnBoundary()) {
        bool side1 = q || s;
        bool side2 = u || r;
        if ((side1 && side2) || (!side1 && !side2)) return false;
    }
    // q and s (or u and r) would become two triangles on the same vertices
    if (q && s && q->oppositeVertex(a) == s->oppositeVertex(b)) return false;
    if (u && r && u->oppositeVertex(g) == r->oppositeVertex(h)) return false;

    v1->e0 = (q || s) ? b : g;
    if (wa) wa->e0 = b;
    if (wh) wh->e0 = g;

    const fan::Edges v2edges(v2);
    const fan::Neighbours around1(v1);
    for (std::size_t i = 0; i < v2edges.size(); ++i) {
        Vertex* n = v2edges[i]->oppositeVertex(v2);
        if (n == v1 || n == wa || n == wh) continue;
        if (around1.edgeTo(n) != nullptr) return false;
    }

    v2edges.forEach([&](Edge* x) {
        if (x != e) x->replaceVertex(v2, v1);
    });

    if (b) b->replaceTriangle(t1, q);
    if (g) g->replaceTriangle(t2, r);
    if (q) q->replaceEdge(a, b);
    if (r) r->replaceEdge(h, g);

    v2->e0 = nullptr;
    if (a) unlinkEdge(a);
    if (h) unlinkEdge(h);
    if (t1) unlinkEdges(t1);
    if (t2) unlinkEdges(t2);
    if (b && hasNoTriangle(b)) {
        unlinkEdge(b);
        wa->e0 = nullptr;
    }
    if (g && hasNoTriangle(g)) {
        unlinkEdge(g);
        wh->e0 = nullptr;
    }
    unlinkEdge(e);

    v1->setValue(p);
    setDirty();
    return true;
}

bool Triangulation::collapseEdgeToMidpoint(Edge* e) { return collapseEdge(e, e->getMidPoint()); }

bool Triangulation::mergeEdge(Edge* e, Edge* f) {
    Triangle* te = onlyTriangle(e);
    Triangle* tf = onlyTriangle(f);
    // the same triangle on both sides would fold it onto itself
    if (e == f || !te || !tf || te == tf) return false;

    bool invertF = (e->t1 != nullptr) == (f->t1 != nullptr);
    Vertex* fv1 = invertF ? f->v2 : f->v1;
    Vertex* fv2 = invertF ? f->v1 : f->v2;
    // zipping end points across would make e a loop and the result non-orientable
    if (fv1 == e->v2 || fv2 == e->v1) return false;

    const std::pair<Vertex*, Vertex*> pairs[2] = {{fv1, e->v1}, {fv2, e->v2}};
    for (const auto& pair : pairs) {
        Vertex* from = pair.first;  // named, not bound: the lambda below captures them
        Vertex* to = pair.second;
        if (from == to) continue;
        const fan::Neighbours around(to);
        const bool clash = fan::walkUntil(
            from, from->e0,
            [&](Edge* x, bool) {
                Vertex* c = x->oppositeVertex(from);
                // an edge between the two vertices to be merged would become a loop
                if (c == to) return true;
                Edge* y = around.edgeTo(c);
                return y && (hasBothTriangles(x) || hasBothTriangles(y));
            },
            [](Triangle*, bool) { return false; });
        if (clash) return false;
    }

    if (invertF) {
        f->invert();
        std::swap(f->t1, f->t2);
    }
    for (const auto& [from, to] : pairs) {
        if (from == to) continue;
        repointEdges(from, to);
        from->e0 = nullptr;
    }
    tf->replaceEdge(f, e);
    if (!e->t1) e->t1 = tf;
    else e->t2 = tf;
    e->v1->e0 = e;
    e->v2->e0 = e;
    unlinkEdge(f);
    setDirty();
    return true;
}

Triangle* Triangulation::bridgeEdges(Edge* ea, Edge* eb) {
    if (ea == eb || hasBothTriangles(ea) || hasBothTriangles(eb)) return nullptr;
    Vertex* m = ea->commonVertex(eb);
    if (!m) return nullptr;
    Vertex* pa = ea->oppositeVertex(m);
    Vertex* pb = eb->oppositeVertex(m);
    if (pa == pb) return nullptr;

    // Remember enough to take back an edge made for a triangle that is then refused.
    Edge* existing = pa->getEdge(pb);
    Edge* oldA = pa->e0;
    Edge* oldB = pb->e0;
    Edge* c = createEdge(pa, pb);

    Triangle* ta = ea->t1 ? ea->t1 : ea->t2;
    Edge* n = ta ? ta->nextEdge(ea) : nullptr;
    Triangle* t = (n && n->hasVertex(m)) ? createTriangle(c, eb, ea) : createTriangle(c, ea, eb);
    if (!t && !existing) {
        pa->e0 = oldA;
        pb->e0 = oldB;
        E.freeData(c, releaseEdge);
    }
    return t;
}

void Triangulation::unlinkTriangle(Triangle* t) {
    if (t->isUnlinked()) return;
    Edge* e1 = t->e1;
    Edge* e2 = t->e2;
    Edge* e3 = t->e3;
    Vertex* va = t->v1();
    Vertex* vb = t->v2();
    Vertex* vc = t->v3();

    // A boundary corner between two inner edges would join two fans once t is
    // gone. The edges are asked first: the fan walk costs the corner's valence.
    bool dupB = hasBothTriangles(e1) && hasBothTriangles(e2) && vb->isOnBoundary();
    bool dupC = hasBothTriangles(e2) && hasBothTriangles(e3) && vc->isOnBoundary();
    bool dupA = hasBothTriangles(e3) && hasBothTriangles(e1) && va->isOnBoundary();

    vb->e0 = hasBothTriangles(e2) ? e2 : e1;
    vc->e0 = hasBothTriangles(e3) ? e3 : e2;
    va->e0 = hasBothTriangles(e1) ? e1 : e3;

    e1->replaceTriangle(t, nullptr);
    e2->replaceTriangle(t, nullptr);
    e3->replaceTriangle(t, nullptr);
    if (hasNoTriangle(e1) && hasNoTriangle(e2)) vb->e0 = nullptr;
    if (hasNoTriangle(e2) && hasNoTriangle(e3)) vc->e0 = nullptr;
    if (hasNoTriangle(e3) && hasNoTriangle(e1)) va->e0 = nullptr;
    for (Edge* e : {e1, e2, e3})
        if (hasNoTriangle(e)) unlinkEdge(e);
    unlinkEdges(t);

    const struct {
        bool dup;
        Vertex* v;
        Edge* own;
    } corners[3] = {{dupB, vb, e1}, {dupC, vc, e2}, {dupA, va, e3}};
    for (const auto& k : corners) {
        if (!k.dup) continue;
        Vertex* w = new Vertex(k.v->x, k.v->y, k.v->z);
        w->e0 = k.v->e0;
        repointEdges(k.v, w);
        k.v->e0 = k.own;
        V.appendHead(w);
    }
    setDirty();
}

void Triangulation::dismantleTriangle(Triangle* t) {
    if (t->isUnlinked()) return;
    for (Edge* e : {t->e1, t->e2, t->e3}) {
        if (e->isUnlinked()) continue;
        e->v1->e0 = nullptr;
        e->v2->e0 = nullptr;
        unlinkEdge(e);
    }
    unlinkEdges(t);
    setDirty();
}

int Triangulation::removeSelectedTriangles() {
    for (Triangle* t : elementsOf<Triangle>(T))
        if (t->isMarked(TriangleBit::kSelected)) unlinkTriangle(t);
    purgeUnlinkedTriangles();
    purgeUnlinkedEdges();
    // counts corner copies made on the way and purged again, too
    return purgeUnlinkedVertices();
}

void Triangulation::removeShell(Triangle* t) {
    // unlinked in walk order once the walk is done; the marks go with them
    std::vector<Triangle*> shell;
    floodTriangles(t, TriangleBit::kVisited, anyTriangle, [&](Triangle* s) { shell.push_back(s); });
    for (Triangle* s : shell) unlinkTriangle(s);
    purgeUnlinkedTriangles();
    purgeUnlinkedEdges();
    purgeUnlinkedVertices();
}

}  // namespace trimend
