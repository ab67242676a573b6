// Building a clean mesh from indexed faces, as every file reader delivers them.

#include <algorithm>
#include <new>
#include <vector>

#include "MESH_STRUCTURE/bulk_memory.h"
#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {

ExtVertex** Triangulation::makeExtVertices()
{
    // The entries are one block, which finishLoading releases through the
    // first; a spare entry, left null, ends the array. Both are touched once
    // and dropped after the build, so they come from bulk memory.
    const size_t n = static_cast<size_t>(V.numels);
    ExtVertex** ext = static_cast<ExtVertex**>(bulk::acquire((n + 1) * sizeof(ExtVertex*)));
    ExtVertex* block = n ? static_cast<ExtVertex*>(bulk::acquire(n * sizeof(ExtVertex))) : nullptr;
    size_t i = 0;
    for (Vertex* v : elementsOf<Vertex>(V)) {
        ext[i] = new (&block[i]) ExtVertex(v);
        ++i;
    }
    ext[n] = nullptr;
    return ext;
}

namespace {

void addLoadEdge(ExtVertex* a, Edge* e)
{
    if (a->n == a->capacity) {
        Edge** more = new Edge*[2 * static_cast<size_t>(a->capacity)];
        std::copy(a->VE, a->VE + a->n, more);
        if (a->VE != a->few) delete[] a->VE;
        a->VE = more;
        a->capacity *= 2;
    }
    a->VE[a->n++] = e;
}

// Removes the newest occurrence of e, keeping the order of the others.
void removeLoadEdge(ExtVertex* a, const Edge* e)
{
    for (int i = a->n; i-- > 0;)
        if (a->VE[i] == e) {
            std::copy(a->VE + i + 1, a->VE + a->n, a->VE + i);
            --a->n;
            return;
        }
}

}  // namespace

Edge* Triangulation::createLoadEdge(ExtVertex* a, ExtVertex* b, bool reuse)
{
    if (reuse) {
        // Newest first. Both lists hold the same a-b edges in creation order,
        // so the shorter one gives the same answer: a fan's hub is not walked
        // once per corner.
        const ExtVertex* s = b->n < a->n ? b : a;
        const Vertex* far = s == a ? b->v : a->v;
        for (int i = s->n; i-- > 0;)
            if (s->VE[i]->oppositeVertex(s->v) == far) return s->VE[i];
    }
    Edge* e = new Edge(a->v, b->v);
    if (!a->v->e0) a->v->e0 = e;
    if (!b->v->e0) b->v->e0 = e;
    addLoadEdge(a, e);
    addLoadEdge(b, e);
    E.appendHead(e);
    return e;
}

Triangle* Triangulation::createLoadTriangle(Edge* ea, Edge* eb, Edge* ec)
{
    Edge* es[3] = {ea, eb, ec};
    Triangle** slot[3];
    for (int i = 0; i < 3; ++i) {
        slot[i] = !es[i]->t1 ? &es[i]->t1 : (!es[i]->t2 ? &es[i]->t2 : nullptr);
        if (!slot[i]) return nullptr;
    }
    if (ea == eb || eb == ec || ea == ec) return nullptr;
    Triangle* t = new Triangle(ea, eb, ec);
    for (int i = 0; i < 3; ++i) *slot[i] = t;
    T.appendHead(t);
    return t;
}

namespace {

// Removes a fresh edge that got no triangle. It was put at the head of E and
// at the end of both edge lists, so these searches stop after a few steps.
void dropLoadEdge(List& E, ExtVertex* a, ExtVertex* b, Edge* e)
{
    E.removeData(e);
    removeLoadEdge(a, e);
    removeLoadEdge(b, e);
    // Another edge of the vertex must take over e0 (the newest), or a used
    // vertex would look isolated and be purged under its edges.
    if (a->v->e0 == e) a->v->e0 = a->n ? a->VE[a->n - 1] : nullptr;
    if (b->v->e0 == e) b->v->e0 = b->n ? b->VE[b->n - 1] : nullptr;
    delete e;
}

// t's edge at b other than `in`.
Edge* otherEdgeAround(const Triangle* t, const Edge* in, const Vertex* b)
{
    for (Edge* f : {t->e1, t->e2, t->e3})
        if (f != in && f->hasVertex(b)) return f;
    return nullptr;
}

}  // namespace

bool Triangulation::createIndexedTriangle(ExtVertex** ext, int i, int j, int k)
{
    // Repeated indices would make an edge from a vertex to itself.
    if (i == j || j == k || k == i) return false;
    ExtVertex* a = ext[i];
    ExtVertex* b = ext[j];
    ExtVertex* c = ext[k];
    Edge* ea = createLoadEdge(a, b, true);
    Edge* eb = createLoadEdge(b, c, true);
    Edge* ec = createLoadEdge(c, a, true);
    // A third or later triangle on one vertex pair gets an edge of its own;
    // cutAndStitch sorts the marked ones out.
    auto own = [&](Edge*& e, ExtVertex* p, ExtVertex* q) {
        if (e->isMarked(0) || (e->t1 && e->t2)) {
            e->mark(0);
            e = createLoadEdge(p, q, false);
            e->mark(0);
        }
    };
    own(ea, a, b);
    own(eb, b, c);
    own(ec, c, a);
    if (createLoadTriangle(ea, eb, ec)) return true;

    if (!ec->t1 && !ec->t2) dropLoadEdge(E, c, a, ec);
    if (!eb->t1 && !eb->t2) dropLoadEdge(E, b, c, eb);
    if (!ea->t1 && !ea->t2) dropLoadEdge(E, a, b, ea);
    return false;
}

void Triangulation::finishLoading(std::FILE* file, int faceCount, ExtVertex** ext,
                                  bool polygonsSplit)
{
    if (file) std::fclose(file);
    if (ext) {
        // ext[0] is the block of all entries (makeExtVertices).
        size_t n = 0;
        for (; ext[n]; ++n) ext[n]->~ExtVertex();
        if (n) bulk::release(ext[0], n * sizeof(ExtVertex));
        bulk::release(ext, (n + 1) * sizeof(ExtVertex*));
    }

    if (faceCount != 0) {
        info("Loaded %d vertices and %d faces.\n", V.numels, faceCount);
        if (polygonsSplit) warning("Some polygonal faces needed to be triangulated.\n");
        int n = purgeUnlinkedVertices();
        if (n > 0) warning("%d isolated vertices have been removed.\n", n);
        if (cutAndStitch()) warning("Some cuts were necessary to load non manifold configuration.\n");
        if (orientAllShells()) warning("Some triangles have been reversed to achieve orientation.\n");
        n = duplicateNonManifoldVertices();
        if (n > 0) warning("%d non-manifold vertices have been duplicated.\n", n);
        n = splitDoubleTriangles();
        if (n > 0) warning("%d vertices have been added to split double-triangles.\n", n);
    }
    setDirty();
}

int Triangulation::cutAndStitch()
{
    std::vector<Edge*> work;
    for (Edge* e : elementsOf<Edge>(E)) {
        if (!e->isMarked(0)) continue;
        if (e->t1 && e->t2) {
            Edge* ne = new Edge(e->v2, e->v1);
            E.appendHead(ne);
            e->t2->replaceEdge(e, ne);
            ne->t2 = e->t2;
            e->t2 = nullptr;
        }
        work.push_back(e);
        e->unmark(0);
    }
    // The work list is walked head first, and the edges went in at its head.
    bool stitched = true;
    while (stitched) {
        stitched = false;
        for (auto it = work.rbegin(); it != work.rend(); ++it)
            if ((*it)->v1 && stitch(*it)) stitched = true;
    }
    purgeUnlinkedEdges();
    setDirty();
    return static_cast<int>(work.size());
}

bool Triangulation::stitch(Edge* e)
{
    if ((e->t1 == nullptr) == (e->t2 == nullptr)) return false;
    Triangle* t = e->t1 ? e->t1 : e->t2;
    for (Vertex* b : {e->v1, e->v2}) {
        Vertex* far = e->oppositeVertex(b);
        Triangle* cur = t;
        Edge* in = e;
        Edge* f = nullptr;
        for (;;) {
            Edge* g = otherEdgeAround(cur, in, b);
            if (!g) break;
            Triangle* n = g->oppositeTriangle(cur);
            if (!n) {
                f = g;
                break;
            }
            cur = n;
            in = g;
            if (cur == t) break;  // only a broken fan leads back to t
        }
        if (f && f != e && f->oppositeVertex(b) == far) {
            Triangle* ft = f->t1 ? f->t1 : f->t2;
            ft->replaceEdge(f, e);
            e->v1->e0 = e;
            e->v2->e0 = e;
            f->v1 = f->v2 = nullptr;
            f->t1 = f->t2 = nullptr;
            if (!e->t1) e->t1 = ft; else e->t2 = ft;
            return true;
        }
    }
    return false;
}

}  // namespace trimend
