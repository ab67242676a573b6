// Vertex, edge and triangle queries: fans, boundaries, geometry.

#include "MESH_STRUCTURE/triangulation.h"

#include <cmath>

#include "MESH_STRUCTURE/fan_walk.h"

namespace trimend {

// ---------------------------------------------------------------------------
// Walking around a vertex

namespace {

using fan::backwardTriangle;
using fan::forwardTriangle;

template <class EdgeFn, class TriFn>
bool walkFanUntil(const Vertex* v, Edge* start, EdgeFn onEdge, TriFn onTri) {
    return fan::walkUntil(v, start, onEdge, onTri);
}

template <class EdgeFn, class TriFn>
void walkFan(const Vertex* v, Edge* start, EdgeFn onEdge, TriFn onTri) {
    fan::walk(v, start, onEdge, onTri);
}

// Both visitors of walkFanUntil must return a bool; this one returns false so that triangles never
// end the walk.
constexpr auto kNoTriangle = [](Triangle*, bool) { return false; };
constexpr auto kNoEdge = [](Edge*, bool) { return false; };

// The first edge of the fan, in vertexEdges order, for which pick(e) holds.
// That order runs from the backward end through e0 to the forward end, so the
// answer is the last match met walking backward, else the first met forward.
template <class Pick>
Edge* firstInFanOrder(const Vertex* v, Pick pick) {
    Edge* forward = nullptr;
    Edge* backward = nullptr;
    walkFan(
        v, v->e0,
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

// The backward part of a walk meets the nearest elements first, so prepending each of them puts
// the farthest at the head and the finished list runs in one direction around the vertex.
void addTo(List& l, void* d, bool atHead) {
    if (atHead) l.appendHead(d);
    else l.appendTail(d);
}

}  // namespace

List Vertex::vertexEdges() const {
    List l;
    walkFan(
        this, e0, [&](Edge* e, bool h) { addTo(l, e, h); }, [](Triangle*, bool) {});
    return l;
}

List Vertex::vertexNeighbors() const {
    List l;
    walkFan(
        this, e0, [&](Edge* e, bool h) { addTo(l, e->oppositeVertex(this), h); }, [](Triangle*, bool) {});
    return l;
}

List Vertex::vertexTriangles() const {
    List l;
    walkFan(
        this, e0, [](Edge*, bool) {}, [&](Triangle* t, bool h) { addTo(l, t, h); });
    return l;
}

// Counts edges, not triangles: an open fan of 3 triangles has valence 4, a closed one 3. A vertex
// without e0 gives 0.
int Vertex::valence() const {
    int n = 0;
    walkFan(
        this, e0, [&](Edge*, bool) { ++n; }, [](Triangle*, bool) {});
    return n;
}

// With a negative bit, only an edge missing a triangle counts. Otherwise a vertex inside the mesh
// also counts when its fan holds both marked and unmarked triangles, that is, when it lies on the
// border of the marked region.
bool Vertex::isOnBoundary(int bit) const {
    bool open = walkFanUntil(
        this, e0, [](Edge* e, bool) { return e->isOnBoundary(); }, kNoTriangle);
    if (open || bit < 0) return open;
    bool with = false, without = false;
    walkFanUntil(this, e0, kNoEdge, [&](Triangle* t, bool) {
        if (t->isMarked(bit)) with = true;
        else without = true;
        return with && without;
    });
    return with && without;
}

// Picks an edge with no forward triangle or, for bit >= 0, one where the fan passes from a marked
// triangle to an unmarked one. In an open fan the edge without a forward triangle comes last, so a
// marked border met earlier wins. Null when nothing matches.
Edge* Vertex::nextBoundaryEdge(int bit) const {
    return firstInFanOrder(this, [&](const Edge* e) {
        Triangle* f = forwardTriangle(this, e);
        if (!f) return true;
        Triangle* b = backwardTriangle(this, e);
        return bit >= 0 && b && b->isMarked(bit) && !f->isMarked(bit);
    });
}

// Mirror of nextBoundaryEdge with the two sides swapped. In an open fan the edge without a
// backward triangle comes first, so here it wins over a marked border.
Edge* Vertex::prevBoundaryEdge(int bit) const {
    return firstInFanOrder(this, [&](const Edge* e) {
        Triangle* b = backwardTriangle(this, e);
        if (!b) return true;
        Triangle* f = forwardTriangle(this, e);
        return bit >= 0 && f && f->isMarked(bit) && !b->isMarked(bit);
    });
}

Vertex* Vertex::nextOnBoundary() const {
    Edge* e = nextBoundaryEdge();
    return e ? e->oppositeVertex(this) : nullptr;
}

Vertex* Vertex::prevOnBoundary() const {
    Edge* e = prevBoundaryEdge();
    return e ? e->oppositeVertex(this) : nullptr;
}

// Searches only the fan that holds e0, so an edge in another fan of the same vertex is not found.
Edge* Vertex::getEdge(const Vertex* w) const {
    Edge* found = nullptr;
    walkFanUntil(
        this, e0,
        [&](Edge* e, bool) {
            if (e->oppositeVertex(this) != w) return false;
            found = e;
            return true;
        },
        kNoTriangle);
    return found;
}

// Weights each unit normal by the triangle's angle here, so the result does not depend on how a
// flat face is cut: one 90 degree corner adds as much as two of 45. Returns the zero vector when
// there are no usable triangles or their normals cancel out.
Point Vertex::vertexNormal() const {
    Point sum;
    walkFan(
        this, e0, [](Edge*, bool) {},
        [&](Triangle* t, bool) {
            Point n = t->normal();
            // A triangle without area has no direction to add, so it is dropped before its angle
            // is computed.
            if (n.x == 0 && n.y == 0 && n.z == 0) return;
            sum += n * t->angleAtVertex(this);
        });
    double l = sum.length();
    if (l == 0) return Point();
    return sum / l;
}

// ---------------------------------------------------------------------------
// Edge and triangle queries

bool Edge::replaceVertex(const Vertex* oldv, Vertex* newv) {
    if (v1 == oldv) v1 = newv;
    else if (v2 == oldv) v2 = newv;
    else return false;
    return true;
}

// A null oldt matches an empty side, t1 before t2, so this can also attach a triangle to a
// boundary edge. A null newt detaches one.
bool Edge::replaceTriangle(const Triangle* oldt, Triangle* newt) {
    if (t1 == oldt) t1 = newt;
    else if (t2 == oldt) t2 = newt;
    else return false;
    return true;
}

// The other two edges meet at the vertex that e does not touch. Null when e is not an edge of this
// triangle.
Vertex* Triangle::oppositeVertex(const Edge* e) const {
    Edge* n = nextEdge(e);
    Edge* p = prevEdge(e);
    return (n && p) ? n->commonVertex(p) : nullptr;
}

Edge* Triangle::prevEdge(const Edge* e) const {
    if (e == e1) return e3;
    if (e == e2) return e1;
    if (e == e3) return e2;
    return nullptr;
}

bool Triangle::replaceEdge(const Edge* olde, Edge* newe) {
    if (e1 == olde) e1 = newe;
    else if (e2 == olde) e2 = newe;
    else if (e3 == olde) e3 = newe;
    else return false;
    return true;
}

// Two edges already cover all three corners, so e3 need not be asked.
bool Triangle::hasVertex(const Vertex* v) const { return e1->hasVertex(v) || e2->hasVertex(v); }

// Passing the same vertex twice returns the first edge that touches it, not null.
Edge* Triangle::edgeOf(const Vertex* v, const Vertex* w) const {
    if (e1->hasVertex(v) && e1->hasVertex(w)) return e1;
    if (e2->hasVertex(v) && e2->hasVertex(w)) return e2;
    if (e3->hasVertex(v) && e3->hasVertex(w)) return e3;
    return nullptr;
}

Point Triangle::normal() const {
    Point n = areaVector();
    double l = n.length();
    if (l == 0) return Point();
    return n / l;
}

Point Triangle::areaVector() const {
    Vertex* a = v1();
    Vertex* b = v2();
    Vertex* c = v3();
    return (*b - *a) & (*c - *a);
}

Point Triangle::centroid() const { return (*v1() + *v2() + *v3()) / 3.0; }

// Returns -1, which no real angle can be, when v is not a corner.
double Triangle::angleAtVertex(const Vertex* v) const {
    Vertex* a = v1();
    Vertex* b = v2();
    Vertex* c = v3();
    if (v == a) return a->angleAt(*b, *c);
    if (v == b) return b->angleAt(*c, *a);
    if (v == c) return c->angleAt(*a, *b);
    return -1;
}

// Angle between the two normals, not between the faces: flat neighbours give 0 and a triangle
// folded back onto the other gives kPi. Returns -1 if either has no area.
double Triangle::dihedralAngle(const Triangle* t) const {
    Point a = areaVector();
    Point b = t->areaVector();
    if ((a.x == 0 && a.y == 0 && a.z == 0) || (b.x == 0 && b.y == 0 && b.z == 0)) return -1;
    return a.getAngle(b);
}

// Second, third and first vertex are opposite e3, e1 and e2.
Edge* Triangle::capEdge() const {
    if (e1->length() == 0 || e2->length() == 0 || e3->length() == 0) return nullptr;
    if (angleAtVertex(v2()) == kPi) return e3;
    if (angleAtVertex(v3()) == kPi) return e1;
    if (angleAtVertex(v1()) == kPi) return e2;
    return nullptr;
}

Edge* Triangle::needleEdge() const {
    if (e1->length() == 0) return e1;
    if (e2->length() == 0) return e2;
    if (e3->length() == 0) return e3;
    double a2 = angleAtVertex(v2()), a3 = angleAtVertex(v3()), a1 = angleAtVertex(v1());
    // A cap also has two zero angles, so without this test it would be reported as a needle; it is
    // left to capEdge.
    if (a1 == kPi || a2 == kPi || a3 == kPi) return nullptr;
    if (a2 == 0) return e3;
    if (a3 == 0) return e1;
    if (a1 == 0) return e2;
    return nullptr;
}

// The match with kPi is exact, so only fully folded neighbours count. Neighbours without area
// yield -1 and do not match.
bool Triangle::overlaps() const {
    for (Edge* e : {e1, e2, e3}) {
        Triangle* n = oppositeTriangle(e);
        if (n && dihedralAngle(n) == kPi) return true;
    }
    return false;
}

int edgeLengthCompare(const void* a, const void* b) {
    double la = static_cast<const Edge*>(a)->squaredLength();
    double lb = static_cast<const Edge*>(b)->squaredLength();
    if (la < lb) return -1;
    if (la > lb) return 1;
    return 0;
}

// Each edge's ends are put in coordinate order first, in local pointers only, so direction does
// not matter: A-B and B-A compare equal. So do distinct edges whose end points coincide, which
// mergeCoincidentEdges relies on to find its pairs.
int edgeCompare(const void* a, const void* b) {
    const Edge* e = static_cast<const Edge*>(a);
    const Edge* f = static_cast<const Edge*>(b);
    const Vertex *ea = e->v1, *eb = e->v2, *fa = f->v1, *fb = f->v2;
    if (xyzCompare(ea, eb) > 0) std::swap(ea, eb);
    if (xyzCompare(fa, fb) > 0) std::swap(fa, fb);
    int c = xyzCompare(ea, fa);
    return c != 0 ? c : xyzCompare(eb, fb);
}

}  // namespace trimend
