// Orienting shells consistently, flipping them, and their reference triangle.

#include "MESH_STRUCTURE/triangulation.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "MESH_STRUCTURE/editing_helpers.h"
#include "MESH_STRUCTURE/list_passes.h"
#include "MESH_STRUCTURE/messages.h"

namespace trimend {

namespace {

// Moves e's t2 onto a new opposite edge at the head of E.
void cutAlong(List& E, Edge* e) {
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
Triangle* topOfEdges(const std::vector<Edge*>& edges) {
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

int Triangulation::forceNormalConsistence(Triangle* t, int* reversed) {
    int result = 0;
    int swapped = 0, visited = 0;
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
                ++swapped;
                result = 1;
            }
        }
        s->mark(TriangleBit::kVisited);
        ++visited;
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
    bool flipped = false;
    if (closed) {
        // The recorded edges are the whole component: no second walk needed.
        Triangle* top = topOfEdges(edges);
        if (top && top->normal().z < 0) {
            flipNormals(t);
            flipped = true;
            result = 1;
        }
    }
    if (reversed) *reversed += flipped ? visited - swapped : swapped;
    return result;
}

namespace {

// Whether t runs along e from `from` to the other end.
bool runsFrom(const Triangle* t, const Edge* e, const Vertex* from) { return e->commonVertex(t->nextEdge(e)) != from; }

}  // namespace

// Where a whole mesh is consistently oriented already (as most files
// build), the flood of orientAllShells changes nothing but the closed
// shells whose top faces down: only these are flooded, in T order, from the
// triangle the serial walk starts them at.
bool passes::orientOnlyClosedShells(Triangulation& tin, const MeshRuns& runs, int& result, int* reversed, int* shells) {
    if (!runs.parallel()) return false;
    const int threads = runs.threads;
    bool open = false;
    const bool oriented = noneOf<Edge>(runs.e, threads, [&](const Edge* e) {
        if (!e->t1 && !e->t2) return false;
        if (e->isUnlinked()) return true;
        if (e->t1 && !runsFrom(e->t1, e, e->v1)) return true;
        if (e->t2 && !runsFrom(e->t2, e, e->v2)) return true;
        if (!e->t1 || !e->t2) {
#pragma omp atomic write
            open = true;
        }
        return false;
    });
    if (!oriented || !labelShells(runs.t, threads)) return false;
    if (shells) *shells = countLabelledShells(runs.t, threads);

    // A shell with a border is never flipped: its root is marked.
    constexpr int kSkip = TriangleBit::kVisited;
    if (open)
        forRuns(runs.e, threads, [](std::size_t, Node* n, Node* end) {
            for (; n != end; n = n->next) {
                const Edge* e = static_cast<const Edge*>(n->data);
                if ((e->t1 == nullptr) == (e->t2 == nullptr)) continue;
                Triangle* root = rootOf(e->t1 ? e->t1 : e->t2);
                __atomic_fetch_or(&root->mask, std::uint8_t(1u << kSkip), __ATOMIC_RELAXED);
            }
        });
    std::vector<Triangle*> starts;
    const bool allOpen = open && noneOf<Triangle>(runs.t, threads, [](const Triangle* t) {
                             return !t->isUnlinked() && !rootOf(t)->isMarked(kSkip);
                         });
    if (!allOpen)
        for (Triangle* t : elementsOf<Triangle>(tin.T)) {
            if (t->isUnlinked()) continue;
            Triangle* root = rootOf(t);
            if (root->isMarked(kSkip)) continue;
            root->mark(kSkip);
            starts.push_back(t);
        }
    clearShellLabels(runs.t, threads, kSkip);
    for (Triangle* t : starts)
        if (tin.forceNormalConsistence(t, reversed)) result = 1;
    if (!starts.empty()) clearShellLabels(runs.t, threads, TriangleBit::kVisited);
    return true;
}

int passes::orientByFlood(Triangulation& tin, int* reversed) {
    int result = 0;
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (!t->isUnlinked() && !t->isMarked(TriangleBit::kVisited) && tin.forceNormalConsistence(t, reversed))
            result = 1;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) t->unmark(TriangleBit::kVisited);
    return result;
}

int Triangulation::orientAllShells(int* reversed) {
    int result = 0;
    const passes::MeshRuns runs = passes::meshRuns(*this);
    if (runs.parallel() && passes::orientOnlyClosedShells(*this, runs, result, reversed, nullptr)) return result;
    return passes::orientByFlood(*this, reversed);
}

void Triangulation::flipNormals(Triangle* t) {
    ScratchBits<Triangle> done(TriangleBit::kFlipped);
    ScratchBits<Edge> inverted(EdgeBit::kFlipped);
    floodTriangles(
        t, done, anyTriangle,
        [&](Triangle* s) {
            std::swap(s->e2, s->e3);
            for (Edge* e : {s->e1, s->e2, s->e3})
                if (inverted.mark(e)) e->invert();
        },
        FloodOrder::DepthFirstOnPop);
}

Triangle* Triangulation::topTriangle(Triangle* t) {
    ScratchBits<Triangle> tris(TriangleBit::kFlipped);
    ScratchBits<Edge> edges(EdgeBit::kNonManifold);
    floodTriangles(
        t, tris, anyTriangle,
        [&](Triangle* s) {
            for (Edge* e : {s->e1, s->e2, s->e3}) edges.mark(e);
        },
        FloodOrder::DepthFirstOnPop);
    return topOfEdges(edges.elements());
}

}  // namespace trimend
