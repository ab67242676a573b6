// The mesh container: element storage, creation, copies, merging, purging.
// The element queries, orientation and non-manifold repair have files of
// their own.

#include "MESH_STRUCTURE/triangulation.h"

#include <cstdint>
#include <vector>

#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/pool.h"

namespace trimend {

// ---------------------------------------------------------------------------
// Element storage

namespace {

// Each element type has a pool of its own; anything larger (a derived
// class) takes the ordinary heap.
template <class T>
using ElementPool = bulk::Pool<T, 1000>;

template <class T>
void* takeElement(std::size_t size) {
    // A derived class inherits these operators and passes its own size; a pool slot is made for
    // sizeof(T) bytes only.
    return size == sizeof(T) ? ElementPool<T>::take() : ::operator new(size);
}

template <class T>
void giveElement(void* p, std::size_t size) {
    if (!p) return;
    // Has to repeat the test made in takeElement, or a heap block would end up in the pool's free
    // list.
    if (size == sizeof(T)) ElementPool<T>::give(p);
    else ::operator delete(p);
}

}  // namespace

void* Vertex::operator new(std::size_t size) { return takeElement<Vertex>(size); }
void Vertex::operator delete(void* p, std::size_t size) noexcept { giveElement<Vertex>(p, size); }
void* Edge::operator new(std::size_t size) { return takeElement<Edge>(size); }
void Edge::operator delete(void* p, std::size_t size) noexcept { giveElement<Edge>(p, size); }
void* Triangle::operator new(std::size_t size) { return takeElement<Triangle>(size); }
void Triangle::operator delete(void* p, std::size_t size) noexcept { giveElement<Triangle>(p, size); }

void Triangulation::prepareLoad(long vertices, long faces) {
    // Every face read makes a triangle or is skipped; a triangle's three
    // edges are shared by two triangles at most. What the pools hold
    // already is not taken again. Nine tenths, so that the faulted memory
    // is used even when a few faces are skipped.
    auto fresh = [](long wanted, std::size_t spare, std::size_t size) {
        const long more = wanted - long(spare);
        return more > 0 ? std::size_t(more) * size : 0;
    };
    // A negative count would lower the list node total in the last term of the sum below.
    if (vertices < 0) vertices = 0;
    if (faces < 0) faces = 0;
    // 2000 faces have 6000 sides, two to an edge, hence 3000 edges.
    const long edges = faces + faces / 2;
    const std::size_t bytes = fresh(vertices, ElementPool<Vertex>::spare(), sizeof(Vertex)) +
                              fresh(edges, ElementPool<Edge>::spare(), sizeof(Edge)) +
                              fresh(faces, ElementPool<Triangle>::spare(), sizeof(Triangle)) +
                              fresh(vertices + edges + faces, bulk::spareListNodes(), sizeof(Node));
    // Dividing first rounds down and keeps the product small: 1005 bytes give 900.
    bulk::reservePools(bytes / 10 * 9);
}

// ---------------------------------------------------------------------------
// Container

void Triangulation::releaseVertex(void* p) { delete static_cast<Vertex*>(p); }
// The list holds void pointers; only a delete through the typed pointer reaches Edge::operator
// delete and so the pool.
void Triangulation::releaseEdge(void* p) { delete static_cast<Edge*>(p); }
void Triangulation::releaseTriangle(void* p) { delete static_cast<Triangle*>(p); }

// Copies are made in the order vertices, edges, triangles, because each constructor needs the
// copies of the kind before it. The links that point the other way (e0, t1, t2) are filled in by a
// second round. In between, the info fields of src are overwritten although src is const, so
// nothing else may use them during the copy. Every element that src links to must also be in its
// lists, or the map would read a foreign info pointer.
Triangulation::Triangulation(const Triangulation& src, bool cloneInfo) {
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

    // The saved pointers were pushed in list order, so a running index finds the right one again.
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
        // The copy is reached through t->info, so this has to come before the source's own pointer
        // is put back. With cloneInfo, source and copy share what info points to.
        infoAs<Triangle>(t)->info = cloneInfo ? tInfo[i] : nullptr;
        t->info = tInfo[i++];
    }
    i = 0;
    for (Edge* e : elementsOf<Edge>(src.E)) e->info = eInfo[i++];
    i = 0;
    for (Vertex* v : elementsOf<Vertex>(src.V)) v->info = vInfo[i++];
    setDirty();
}

Triangulation::~Triangulation() {
    T.freeNodes(releaseTriangle);
    V.freeNodes(releaseVertex);
    E.freeNodes(releaseEdge);
}

Vertex* Triangulation::newVertex(double x, double y, double z) {
    Vertex* v = new Vertex(x, y, z);
    V.appendTail(v);
    return v;
}

Vertex* Triangulation::newVertex(const Point& p) { return newVertex(p.x, p.y, p.z); }

// Hands back an existing edge between the two vertices untouched. A new one becomes e0 of both
// ends, which is why bridgeEdges saves the old values before it calls this.
Edge* Triangulation::createEdge(Vertex* v1, Vertex* v2) {
    if (Edge* e = v1->getEdge(v2)) return e;
    Edge* e = new Edge(v1, v2);
    v1->e0 = e;
    v2->e0 = e;
    E.appendHead(e);
    return e;
}

// The edges must be given in cyclic order. An edge whose v2 is the corner shared with the next
// edge is walked forwards and takes the triangle in t1, otherwise in t2. For A-B, B-C, C-A all
// three use t1; with the first stored as B-A, that one uses t2. A neighbour running the same way
// along an edge finds the slot taken and is refused, which keeps orientations consistent.
Triangle* Triangulation::createTriangle(Edge* e1, Edge* e2, Edge* e3) {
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
    // Nothing is allocated or linked until all three edges have passed, so a refusal leaves the
    // mesh as it was.
    Triangle* t = new Triangle(e1, e2, e3);
    for (int i = 0; i < 3; ++i) *slot[i] = t;
    T.appendHead(t);
    setDirty();
    return t;
}

// The three lists go over together, since their elements point at one another. Joining a mesh to
// itself is ruled out first.
void Triangulation::appendMesh(Triangulation& other) {
    if (&other == this) return;
    V.joinTail(other.V);
    E.joinTail(other.E);
    T.joinTail(other.T);
    setDirty();
    other.setDirty();
}

void Triangulation::prependMesh(Triangulation& other) {
    if (&other == this) return;
    V.joinHead(other.V);
    E.joinHead(other.E);
    T.joinHead(other.T);
    setDirty();
    other.setDirty();
}

namespace {

template <class T, class Pred>
int purge(List& l, Pred unlinked) {
    int n = 0;
    Node* nd = l.head;
    while (nd) {
        // Read now, because nd may be removed below.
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

// Purging deletes without detaching: whatever still points at the element must have been cleared
// before, as unlinkTriangle does. One missing edge is enough for a triangle to go.
int Triangulation::purgeUnlinkedTriangles() {
    int n = purge<Triangle>(T, [](Triangle* t) { return !t->e1 || !t->e2 || !t->e3; });
    setDirty();
    return n;
}

int Triangulation::purgeUnlinkedEdges() {
    int n = purge<Edge>(E, [](Edge* e) { return e->isUnlinked(); });
    setDirty();
    return n;
}

// Also drops vertices that never got an edge, not just those cut off by an operator.
int Triangulation::purgeUnlinkedVertices() {
    int n = purge<Vertex>(V, [](Vertex* v) { return v->e0 == nullptr; });
    setDirty();
    return n;
}

}  // namespace trimend
