#include "MESH_STRUCTURE/triangulation.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "MESH_STRUCTURE/editing_helpers.h"
#include "MESH_STRUCTURE/fan_walk.h"
#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/pool.h"

namespace trimend {

// ---------------------------------------------------------------------------
// Walking around a vertex

namespace {

using fan::backwardTriangle;
using fan::forwardTriangle;

template <class EdgeFn, class TriFn>
bool walkFanUntil(const Vertex* v, Edge* start, EdgeFn onEdge, TriFn onTri)
{
    return fan::walkUntil(v, start, onEdge, onTri);
}

template <class EdgeFn, class TriFn>
void walkFan(const Vertex* v, Edge* start, EdgeFn onEdge, TriFn onTri)
{
    fan::walk(v, start, onEdge, onTri);
}

constexpr auto noTriangle = [](Triangle*, bool) { return false; };
constexpr auto noEdge = [](Edge*, bool) { return false; };

// The first edge of the fan, in vertexEdges order, for which pick(e) holds.
// That order runs from the backward end through e0 to the forward end, so the
// answer is the last match met walking backward, else the first met forward.
template <class Pick>
Edge* firstInFanOrder(const Vertex* v, Pick pick)
{
    Edge* forward = nullptr;
    Edge* backward = nullptr;
    walkFan(v, v->e0,
            [&](Edge* e, bool atHead) {
                if (atHead) {
                    if (pick(e)) backward = e;
                } else if (!forward && pick(e)) {
                    forward = e;
                }
            },
            [](Triangle*, bool) {});
    return backward ? backward : forward;
}

void addTo(List& l, void* d, bool atHead)
{
    if (atHead) l.appendHead(d); else l.appendTail(d);
}

}  // namespace

List Vertex::vertexEdges() const
{
    List l;
    walkFan(this, e0, [&](Edge* e, bool h) { addTo(l, e, h); }, [](Triangle*, bool) {});
    return l;
}

List Vertex::vertexNeighbors() const
{
    List l;
    walkFan(this, e0, [&](Edge* e, bool h) { addTo(l, e->oppositeVertex(this), h); },
            [](Triangle*, bool) {});
    return l;
}

List Vertex::vertexTriangles() const
{
    List l;
    walkFan(this, e0, [](Edge*, bool) {}, [&](Triangle* t, bool h) { addTo(l, t, h); });
    return l;
}

int Vertex::valence() const
{
    int n = 0;
    walkFan(this, e0, [&](Edge*, bool) { ++n; }, [](Triangle*, bool) {});
    return n;
}

bool Vertex::isOnBoundary(int bit) const
{
    bool open = walkFanUntil(this, e0, [](Edge* e, bool) { return e->isOnBoundary(); }, noTriangle);
    if (open || bit < 0) return open;
    bool with = false, without = false;
    walkFanUntil(this, e0, noEdge, [&](Triangle* t, bool) {
        if (t->isMarked(bit)) with = true; else without = true;
        return with && without;
    });
    return with && without;
}

Edge* Vertex::nextBoundaryEdge(int bit) const
{
    return firstInFanOrder(this, [&](const Edge* e) {
        Triangle* f = forwardTriangle(this, e);
        if (!f) return true;
        Triangle* b = backwardTriangle(this, e);
        return bit >= 0 && b && b->isMarked(bit) && !f->isMarked(bit);
    });
}

Edge* Vertex::prevBoundaryEdge(int bit) const
{
    return firstInFanOrder(this, [&](const Edge* e) {
        Triangle* b = backwardTriangle(this, e);
        if (!b) return true;
        Triangle* f = forwardTriangle(this, e);
        return bit >= 0 && f && f->isMarked(bit) && !b->isMarked(bit);
    });
}

Vertex* Vertex::nextOnBoundary() const
{
    Edge* e = nextBoundaryEdge();
    return e ? e->oppositeVertex(this) : nullptr;
}

Vertex* Vertex::prevOnBoundary() const
{
    Edge* e = prevBoundaryEdge();
    return e ? e->oppositeVertex(this) : nullptr;
}

Edge* Vertex::getEdge(const Vertex* w) const
{
    Edge* found = nullptr;
    walkFanUntil(this, e0, [&](Edge* e, bool) {
        if (e->oppositeVertex(this) != w) return false;
        found = e;
        return true;
    }, noTriangle);
    return found;
}

Point Vertex::vertexNormal() const
{
    Point sum;
    walkFan(this, e0, [](Edge*, bool) {}, [&](Triangle* t, bool) {
        Point n = t->normal();
        if (n.x == 0 && n.y == 0 && n.z == 0) return;
        sum += n * t->angleAtVertex(this);
    });
    double l = sum.length();
    if (l == 0) return Point();
    return sum / l;
}

// ---------------------------------------------------------------------------
// Edge and triangle queries

Vertex* Edge::commonVertex(const Edge* f) const
{
    if (v1 == f->v1 || v1 == f->v2) return v1;
    if (v2 == f->v1 || v2 == f->v2) return v2;
    return nullptr;
}

bool Edge::replaceVertex(const Vertex* oldv, Vertex* newv)
{
    if (v1 == oldv) v1 = newv;
    else if (v2 == oldv) v2 = newv;
    else return false;
    return true;
}

bool Edge::replaceTriangle(const Triangle* oldt, Triangle* newt)
{
    if (t1 == oldt) t1 = newt;
    else if (t2 == oldt) t2 = newt;
    else return false;
    return true;
}

Vertex* Triangle::oppositeVertex(const Edge* e) const
{
    Edge* n = nextEdge(e);
    Edge* p = prevEdge(e);
    return (n && p) ? n->commonVertex(p) : nullptr;
}

Edge* Triangle::nextEdge(const Edge* e) const
{
    if (e == e1) return e2;
    if (e == e2) return e3;
    if (e == e3) return e1;
    return nullptr;
}

Edge* Triangle::prevEdge(const Edge* e) const
{
    if (e == e1) return e3;
    if (e == e2) return e1;
    if (e == e3) return e2;
    return nullptr;
}

Edge* Triangle::commonEdge(const Triangle* t) const
{
    if (e1 == t->e1 || e1 == t->e2 || e1 == t->e3) return e1;
    if (e2 == t->e1 || e2 == t->e2 || e2 == t->e3) return e2;
    if (e3 == t->e1 || e3 == t->e2 || e3 == t->e3) return e3;
    return nullptr;
}

bool Triangle::replaceEdge(const Edge* olde, Edge* newe)
{
    if (e1 == olde) e1 = newe;
    else if (e2 == olde) e2 = newe;
    else if (e3 == olde) e3 = newe;
    else return false;
    return true;
}

bool Triangle::hasVertex(const Vertex* v) const { return e1->hasVertex(v) || e2->hasVertex(v); }

Edge* Triangle::edgeOf(const Vertex* v, const Vertex* w) const
{
    if (e1->hasVertex(v) && e1->hasVertex(w)) return e1;
    if (e2->hasVertex(v) && e2->hasVertex(w)) return e2;
    if (e3->hasVertex(v) && e3->hasVertex(w)) return e3;
    return nullptr;
}

Point Triangle::normal() const
{
    Point n = areaVector();
    double l = n.length();
    if (l == 0) return Point();
    return n / l;
}

Point Triangle::areaVector() const
{
    Vertex* a = v1();
    Vertex* b = v2();
    Vertex* c = v3();
    return (*b - *a) & (*c - *a);
}

Point Triangle::centroid() const { return (*v1() + *v2() + *v3()) / 3.0; }

double Triangle::angleAtVertex(const Vertex* v) const
{
    Vertex* a = v1();
    Vertex* b = v2();
    Vertex* c = v3();
    if (v == a) return a->angleAt(*b, *c);
    if (v == b) return b->angleAt(*c, *a);
    if (v == c) return c->angleAt(*a, *b);
    return -1;
}

double Triangle::dihedralAngle(const Triangle* t) const
{
    Point a = areaVector();
    Point b = t->areaVector();
    if ((a.x == 0 && a.y == 0 && a.z == 0) || (b.x == 0 && b.y == 0 && b.z == 0)) return -1;
    return a.getAngle(b);
}

// Second, third and first vertex are opposite e3, e1 and e2.
Edge* Triangle::capEdge() const
{
    if (e1->length() == 0 || e2->length() == 0 || e3->length() == 0) return nullptr;
    if (angleAtVertex(v2()) == kPi) return e3;
    if (angleAtVertex(v3()) == kPi) return e1;
    if (angleAtVertex(v1()) == kPi) return e2;
    return nullptr;
}

Edge* Triangle::needleEdge() const
{
    if (e1->length() == 0) return e1;
    if (e2->length() == 0) return e2;
    if (e3->length() == 0) return e3;
    double a2 = angleAtVertex(v2()), a3 = angleAtVertex(v3()), a1 = angleAtVertex(v1());
    if (a1 == kPi || a2 == kPi || a3 == kPi) return nullptr;
    if (a2 == 0) return e3;
    if (a3 == 0) return e1;
    if (a1 == 0) return e2;
    return nullptr;
}

bool Triangle::overlaps() const
{
    for (Edge* e : {e1, e2, e3}) {
        Triangle* n = oppositeTriangle(e);
        if (n && dihedralAngle(n) == kPi) return true;
    }
    return false;
}

bool Triangle::checkAdjNor(const Triangle* t) const
{
    Edge* c = commonEdge(t);
    if (!c) return true;
    return c->commonVertex(nextEdge(c)) != c->commonVertex(t->nextEdge(c));
}

int edgeLengthCompare(const void* a, const void* b)
{
    double la = static_cast<const Edge*>(a)->squaredLength();
    double lb = static_cast<const Edge*>(b)->squaredLength();
    if (la < lb) return -1;
    if (la > lb) return 1;
    return 0;
}

int edgeCompare(const void* a, const void* b)
{
    const Edge* e = static_cast<const Edge*>(a);
    const Edge* f = static_cast<const Edge*>(b);
    const Vertex *ea = e->v1, *eb = e->v2, *fa = f->v1, *fb = f->v2;
    if (xyzCompare(ea, eb) > 0) std::swap(ea, eb);
    if (xyzCompare(fa, fb) > 0) std::swap(fa, fb);
    int c = xyzCompare(ea, fa);
    return c != 0 ? c : xyzCompare(eb, fb);
}

// ---------------------------------------------------------------------------
// Element storage

namespace {

// Each element type has a pool of its own; anything larger (a derived
// class) takes the ordinary heap.
template <class T>
using ElementPool = bulk::Pool<T, 1000>;

template <class T>
void* takeElement(std::size_t size)
{
    return size == sizeof(T) ? ElementPool<T>::take() : ::operator new(size);
}

template <class T>
void giveElement(void* p, std::size_t size)
{
    if (!p) return;
    if (size == sizeof(T)) ElementPool<T>::give(p); else ::operator delete(p);
}

}  // namespace

void* Vertex::operator new(std::size_t size) { return takeElement<Vertex>(size); }
void Vertex::operator delete(void* p, std::size_t size) noexcept { giveElement<Vertex>(p, size); }
void* Edge::operator new(std::size_t size) { return takeElement<Edge>(size); }
void Edge::operator delete(void* p, std::size_t size) noexcept { giveElement<Edge>(p, size); }
void* Triangle::operator new(std::size_t size) { return takeElement<Triangle>(size); }
void Triangle::operator delete(void* p, std::size_t size) noexcept { giveElement<Triangle>(p, size); }

// ---------------------------------------------------------------------------
// Container

void Triangulation::releaseVertex(void* p) { delete static_cast<Vertex*>(p); }
void Triangulation::releaseEdge(void* p) { delete static_cast<Edge*>(p); }
void Triangulation::releaseTriangle(void* p) { delete static_cast<Triangle*>(p); }

Triangulation::Triangulation(const Triangulation& src, bool cloneInfo)
{
    // Source info pointers temporarily map each element to its copy.
    std::vector<void*> vInfo, eInfo, tInfo;
    vInfo.reserve(static_cast<size_t>(src.V.numels));
    eInfo.reserve(static_cast<size_t>(src.E.numels));
    tInfo.reserve(static_cast<size_t>(src.T.numels));

    for (Vertex* v : elementsOf<Vertex>(src.V)) {
        Vertex* nv = new Vertex(*static_cast<Point*>(v));
        V.appendTail(nv);
        vInfo.push_back(v->info);
        setInfo(v, nv);
    }
    auto mapV = [](Vertex* v) { return v ? infoAs<Vertex>(v) : nullptr; };
    for (Edge* e : elementsOf<Edge>(src.E)) {
        Edge* ne = new Edge(mapV(e->v1), mapV(e->v2));
        E.appendTail(ne);
        eInfo.push_back(e->info);
        setInfo(e, ne);
    }
    auto mapE = [](Edge* e) { return e ? infoAs<Edge>(e) : nullptr; };
    for (Triangle* t : elementsOf<Triangle>(src.T)) {
        Triangle* nt = new Triangle(mapE(t->e1), mapE(t->e2), mapE(t->e3));
        T.appendTail(nt);
        tInfo.push_back(t->info);
        setInfo(t, nt);
    }
    auto mapT = [](Triangle* t) { return t ? infoAs<Triangle>(t) : nullptr; };

    size_t i = 0;
    for (Vertex* v : elementsOf<Vertex>(src.V)) {
        Vertex* nv = infoAs<Vertex>(v);
        nv->e0 = mapE(v->e0);
        nv->info = cloneInfo ? vInfo[i] : nullptr;
        ++i;
    }
    i = 0;
    for (Edge* e : elementsOf<Edge>(src.E)) {
        Edge* ne = infoAs<Edge>(e);
        ne->t1 = mapT(e->t1);
        ne->t2 = mapT(e->t2);
        ne->info = cloneInfo ? eInfo[i] : nullptr;
        ++i;
    }
    i = 0;
    for (Triangle* t : elementsOf<Triangle>(src.T)) {
        infoAs<Triangle>(t)->info = cloneInfo ? tInfo[i] : nullptr;
        t->info = tInfo[i++];
    }
    i = 0;
    for (Edge* e : elementsOf<Edge>(src.E)) e->info = eInfo[i++];
    i = 0;
    for (Vertex* v : elementsOf<Vertex>(src.V)) v->info = vInfo[i++];
    setDirty();
}

Triangulation::~Triangulation()
{
    T.freeNodes(releaseTriangle);
    V.freeNodes(releaseVertex);
    E.freeNodes(releaseEdge);
}

Vertex* Triangulation::newVertex(double x, double y, double z)
{
    Vertex* v = new Vertex(x, y, z);
    V.appendTail(v);
    return v;
}

Vertex* Triangulation::newVertex(const Point& p) { return newVertex(p.x, p.y, p.z); }

Edge* Triangulation::createEdge(Vertex* v1, Vertex* v2)
{
    if (Edge* e = v1->getEdge(v2)) return e;
    Edge* e = new Edge(v1, v2);
    v1->e0 = e;
    v2->e0 = e;
    E.appendHead(e);
    return e;
}

Triangle* Triangulation::createTriangle(Edge* e1, Edge* e2, Edge* e3)
{
    Edge* es[3] = {e1, e2, e3};
    Triangle** slot[3];
    for (int i = 0; i < 3; ++i) {
        Edge* e = es[i];
        Vertex* c = e->commonVertex(es[(i + 1) % 3]);
        if (c == nullptr) return nullptr;
        slot[i] = (c == e->v2) ? &e->t1 : &e->t2;
        if (*slot[i] != nullptr) return nullptr;
    }
    // Two slots of one edge would mean a repeated edge; refuse that too.
    if (slot[0] == slot[1] || slot[1] == slot[2] || slot[0] == slot[2]) return nullptr;
    Triangle* t = new Triangle(e1, e2, e3);
    for (int i = 0; i < 3; ++i) *slot[i] = t;
    T.appendHead(t);
    setDirty();
    return t;
}

void Triangulation::appendMesh(Triangulation& other)
{
    if (&other == this) return;
    V.joinTail(other.V);
    E.joinTail(other.E);
    T.joinTail(other.T);
    setDirty();
    other.setDirty();
}

void Triangulation::prependMesh(Triangulation& other)
{
    if (&other == this) return;
    V.joinHead(other.V);
    E.joinHead(other.E);
    T.joinHead(other.T);
    setDirty();
    other.setDirty();
}

namespace {

template <class T, class Pred>
int purge(List& l, Pred unlinked)
{
    int n = 0;
    Node* nd = l.head;
    while (nd) {
        Node* next = nd->next;
        T* x = static_cast<T*>(nd->data);
        if (unlinked(x)) {
            delete x;
            l.removeNode(nd);
            ++n;
        }
        nd = next;
    }
    return n;
}

}  // namespace

int Triangulation::purgeUnlinkedTriangles()
{
    int n = purge<Triangle>(T, [](Triangle* t) { return !t->e1 || !t->e2 || !t->e3; });
    setDirty();
    return n;
}

int Triangulation::purgeUnlinkedEdges()
{
    int n = purge<Edge>(E, [](Edge* e) { return e->isUnlinked(); });
    setDirty();
    return n;
}

int Triangulation::purgeUnlinkedVertices()
{
    int n = purge<Vertex>(V, [](Vertex* v) { return v->e0 == nullptr; });
    setDirty();
    return n;
}

// ---------------------------------------------------------------------------
// Orientation

namespace {

// Moves e's t2 onto a new opposite edge at the head of E.
void cutAlong(List& E, Edge* e)
{
    Edge* ne = new Edge(e->v2, e->v1);
    E.appendHead(ne);
    e->t2->replaceEdge(e, ne);
    ne->t2 = e->t2;
    e->t2 = nullptr;
}

}  // namespace

namespace {

// The reference triangle of a closed component given all its edges: at the
// highest vertex, the flattest edge, and of its two triangles the one that
// faces most vertically.
Triangle* topOfEdges(const std::vector<Edge*>& edges)
{
    Vertex* top = nullptr;
    for (Edge* e : edges)
        for (Vertex* v : {e->v1, e->v2})
            if (!top || v->z > top->z) top = v;
    if (!top) return nullptr;

    Edge* flat = nullptr;
    double best = 0;
    for (Edge* e : edges) {
        if (!e->hasVertex(top)) continue;
        double l = e->length();
        if (l == 0) continue;
        double slope = (top->z - e->oppositeVertex(top)->z) / l;
        if (!flat || slope < best) {
            flat = e;
            best = slope;
        }
    }
    if (!flat) flat = top->e0;
    if (!flat) return nullptr;
    if (!flat->t1 || !flat->t2) return flat->t1 ? flat->t1 : flat->t2;
    return std::fabs(flat->t1->normal().z) > std::fabs(flat->t2->normal().z) ? flat->t1 : flat->t2;
}

}  // namespace

int Triangulation::forceNormalConsistence(Triangle* t)
{
    int result = 0;
    std::vector<Triangle*> stack{t};
    std::vector<Edge*> edges;
    while (!stack.empty()) {
        Triangle* s = stack.back();
        stack.pop_back();
        if (s->isMarked(TriangleBit::kVisited)) continue;
        for (Edge* e : {s->e1, s->e2, s->e3}) {
            if (!e->isMarked(EdgeBit::kOriented)) {
                e->mark(EdgeBit::kOriented);
                edges.push_back(e);
            }
        }
        for (Edge* e : {s->e1, s->e2, s->e3}) {
            Triangle* n = s->oppositeTriangle(e);
            if (!n || n->isMarked(TriangleBit::kVisited)) continue;
            stack.push_back(n);
            if (!s->checkAdjNor(n)) {
                std::swap(n->e2, n->e3);
                result = 1;
            }
        }
        s->mark(TriangleBit::kVisited);
    }

    bool closed = true;
    int cuts = 0;
    for (Edge* e : edges) {
        e->unmark(EdgeBit::kOriented);
        int b = 0, d = 0;
        if (e->t1) b = (e->v1 == e->commonVertex(e->t1->nextEdge(e))) ? -1 : 1;
        if (e->t2) d = (e->v2 == e->commonVertex(e->t2->nextEdge(e))) ? -1 : 1;
        if (b * d < 0) {
            // Both triangles run the same way along e: the shell is not orientable here.
            ++cuts;
            if (b == -1) e->invert();
            cutAlong(E, e);
        } else if (b == -1 || d == -1) {
            e->invert();
        }
        // A cut edge is a boundary now, so a cut shell is never closed.
        if (!e->t1 || !e->t2) closed = false;
    }
    if (cuts) {
        setDirty();
        warning("forceNormalConsistence: Triangulation was not orientable. Cut performed.\n");
    }
    if (closed) {
        // The recorded edges are the whole component: no second walk needed.
        Triangle* top = topOfEdges(edges);
        if (top && top->normal().z < 0) {
            flipNormals(t);
            result = 1;
        }
    }
    return result;
}

int Triangulation::orientAllShells()
{
    int result = 0;
    for (Triangle* t : elementsOf<Triangle>(T))
        if (!t->isUnlinked() && !t->isMarked(TriangleBit::kVisited) && forceNormalConsistence(t)) result = 1;
    for (Triangle* t : elementsOf<Triangle>(T)) t->unmark(TriangleBit::kVisited);
    return result;
}

void Triangulation::flipNormals(Triangle* t)
{
    ScratchBits<Triangle> done(TriangleBit::kFlipped);
    ScratchBits<Edge> inverted(EdgeBit::kFlipped);
    floodTriangles(t, done, anyTriangle, [&](Triangle* s) {
        std::swap(s->e2, s->e3);
        for (Edge* e : {s->e1, s->e2, s->e3})
            if (inverted.mark(e)) e->invert();
    }, FloodOrder::DepthFirstOnPop);
}

Triangle* Triangulation::topTriangle(Triangle* t)
{
    ScratchBits<Triangle> tris(TriangleBit::kFlipped);
    ScratchBits<Edge> edges(EdgeBit::kNonManifold);
    floodTriangles(t, tris, anyTriangle, [&](Triangle* s) {
        for (Edge* e : {s->e1, s->e2, s->e3}) edges.mark(e);
    }, FloodOrder::DepthFirstOnPop);
    return topOfEdges(edges.elements());
}

// ---------------------------------------------------------------------------
// Non-manifold vertices and double triangles

int Triangulation::duplicateNonManifoldVertices()
{
    // Label every (edge, end) incidence with the fan it belongs to, once, so
    // that "is this edge in the fan of v.e0" is a lookup instead of a walk.
    std::vector<Edge*> edges;
    std::vector<void*> saved;
    edges.reserve(static_cast<size_t>(E.numels));
    saved.reserve(static_cast<size_t>(E.numels));
    for (Edge* e : elementsOf<Edge>(E)) {
        saved.push_back(e->info);
        setIndex(e->info, static_cast<std::intptr_t>(edges.size()));
        edges.push_back(e);
    }

    auto slotOf = [](const Edge* e, const Vertex* v) {
        return static_cast<size_t>(2 * indexOf(e->info) + (e->v1 == v ? 0 : 1));
    };
    std::vector<int> fan(2 * edges.size(), -1);
    int nextFan = 0;
    for (Edge* e : edges) {
        if (e->isUnlinked()) continue;
        for (Vertex* v : {e->v1, e->v2}) {
            if (fan[slotOf(e, v)] >= 0) continue;
            int id = nextFan++;
            walkFan(v, e, [&](Edge* f, bool) { fan[slotOf(f, v)] = id; }, [](Triangle*, bool) {});
        }
    }

    int count = 0;
    std::vector<Edge*> moving;
    for (Edge* e : edges) {
        if (e->isUnlinked()) continue;
        for (int side = 0; side < 2; ++side) {
            Vertex* v = side ? e->v2 : e->v1;
            if (v->e0 == nullptr) {
                v->e0 = e;
                continue;
            }
            if (fan[slotOf(v->e0, v)] == fan[slotOf(e, v)]) continue;
            // v carries more than one fan: the one at v.e0 moves to a copy.
            Vertex* w = new Vertex(*static_cast<Point*>(v));
            V.appendHead(w);
            moving.clear();
            walkFan(v, v->e0, [&](Edge* f, bool) { moving.push_back(f); }, [](Triangle*, bool) {});
            for (Edge* f : moving) f->replaceVertex(v, w);
            w->e0 = v->e0;
            v->e0 = e;
            ++count;
        }
    }
    for (size_t i = 0; i < edges.size(); ++i) edges[i]->info = saved[i];
    if (count) setDirty();
    return count;
}

int Triangulation::splitDoubleTriangles()
{
    int count = 0;
    for (Edge* e : elementsOf<Edge>(E)) {
        if (!e->t1 || !e->t2) continue;
        Vertex* a = e->t1->oppositeVertex(e);
        if (a && a == e->t2->oppositeVertex(e)) {
            // a centroid on a corner (all three coincide) adds no vertex
            if (splitTriangle(e->t2, e->t2->centroid(), true)) ++count;
        }
    }
    if (count) setDirty();
    return count;
}

}  // namespace trimend
