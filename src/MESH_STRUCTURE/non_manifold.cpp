// Splitting non-manifold vertices and double triangles.

#include "MESH_STRUCTURE/triangulation.h"

#include <cstdint>
#include <vector>

#include "MESH_STRUCTURE/fan_walk.h"
#include "MESH_STRUCTURE/list_passes.h"
#include "MESH_STRUCTURE/messages.h"

namespace trimend {

namespace {

// v's edges (`degree` of them) form one fan that runs the same way all
// round: then every walk at v, from whichever edge, sees all of them, and
// there is nothing to split at v. False also for a fan that is merely odd.
bool singleSoundFan(const Vertex* v, std::intptr_t degree) {
    Edge* start = v->e0;
    if (!start || start->isUnlinked()) return false;
    std::intptr_t seen = 1;
    // Forward: each triangle must be the one behind the next edge.
    Edge* e = start;
    Triangle* t = fan::forwardTriangle(v, e);
    bool closed = false;
    while (t) {
        Edge* next = fan::otherEdgeAt(t, e, v);
        if (!next || next->isUnlinked() || fan::backwardTriangle(v, next) != t) return false;
        if (next == start) {
            closed = true;
            break;
        }
        if (++seen > degree) return false;
        e = next;
        t = fan::forwardTriangle(v, e);
    }
    if (!closed) {
        e = start;
        t = fan::backwardTriangle(v, e);
        while (t) {
            Edge* next = fan::otherEdgeAt(t, e, v);
            if (!next || next == start || next->isUnlinked() || fan::forwardTriangle(v, next) != t) return false;
            if (++seen > degree) return false;
            e = next;
            t = fan::backwardTriangle(v, e);
        }
    }
    return seen == degree;
}

// Whether every vertex with edges has a linked e0 and one sound fan holding
// all its edges: then duplicateNonManifoldVertices changes nothing. Degrees
// are counted in the vertices' info pointers, which are put back.
bool allFansSingle(const List& V, const List& E) {
    std::vector<void*> saved;
    saved.reserve(static_cast<size_t>(V.numels));
    for (Vertex* v : elementsOf<Vertex>(V)) {
        saved.push_back(v->info);
        setIndex(v->info, 0);
    }
    for (Edge* e : elementsOf<Edge>(E)) {
        if (e->isUnlinked()) continue;
        setIndex(e->v1->info, indexOf(e->v1->info) + 1);
        setIndex(e->v2->info, indexOf(e->v2->info) + 1);
    }
    bool single = true;
    for (Vertex* v : elementsOf<Vertex>(V)) {
        const std::intptr_t degree = indexOf(v->info);
        if (degree > 0 && !singleSoundFan(v, degree)) {
            single = false;
            break;
        }
    }
    size_t i = 0;
    for (Vertex* v : elementsOf<Vertex>(V)) v->info = saved[i++];
    return single;
}

}  // namespace

// Degrees counted in the info pointers (free after a build) by all threads.
bool passes::allFansSingle(const Triangulation& tin, const MeshRuns& runs) {
    const int threads = runs.threads;
    if (!noneOf<Vertex>(runs.v, threads, [](const Vertex* v) { return v->info != nullptr; }))
        return trimend::allFansSingle(tin.V, tin.E);
    forRuns(runs.e, threads, [](std::size_t, Node* n, Node* end) {
        for (; n != end; n = n->next) {
            Edge* e = static_cast<Edge*>(n->data);
            if (e->isUnlinked()) continue;
            for (Vertex* v : {e->v1, e->v2}) __atomic_fetch_add(&v->info, 1, __ATOMIC_RELAXED);  // as an integer
        }
    });
    const bool single = noneOf<Vertex>(runs.v, threads, [](const Vertex* v) {
        const std::intptr_t degree = indexOf(v->info);
        return degree > 0 && !singleSoundFan(v, degree);
    });
    forRuns(runs.v, threads, [](std::size_t, Node* n, Node* end) {
        for (; n != end; n = n->next) static_cast<Vertex*>(n->data)->info = nullptr;
    });
    return single;
}

int Triangulation::duplicateNonManifoldVertices() {
    // The common case, found without the labels below.
    const passes::MeshRuns runs = passes::meshRuns(*this);
    if (runs.parallel() ? passes::allFansSingle(*this, runs) : allFansSingle(V, E)) return 0;
    return passes::duplicateByFans(*this);
}

int passes::duplicateByFans(Triangulation& tin) {
    List& V = tin.V;
    List& E = tin.E;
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
            fan::walk(
                v, e, [&](Edge* f, bool) { fan[slotOf(f, v)] = id; }, [](Triangle*, bool) {});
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
            fan::walk(
                v, v->e0, [&](Edge* f, bool) { moving.push_back(f); }, [](Triangle*, bool) {});
            for (Edge* f : moving) f->replaceVertex(v, w);
            w->e0 = v->e0;
            v->e0 = e;
            ++count;
        }
    }
    for (size_t i = 0; i < edges.size(); ++i) edges[i]->info = saved[i];
    if (count) tin.setDirty();
    return count;
}

namespace {

bool isDoubleEdge(const Edge* e) {
    if (!e->t1 || !e->t2) return false;
    const Vertex* a = e->t1->oppositeVertex(e);
    return a && a == e->t2->oppositeVertex(e);
}

}  // namespace

bool passes::noDoubleTriangles(const std::vector<Node*>& e, int threads) {
    return noneOf<Edge>(e, threads, isDoubleEdge);
}

int Triangulation::splitDoubleTriangles() {
    const int threads = passes::threadsFor(std::size_t(E.numels));
    if (threads > 1 && passes::noDoubleTriangles(passes::runsOf(E, threads), threads)) return 0;
    return passes::splitDoubleTrianglesInTurn(*this);
}

int passes::splitDoubleTrianglesInTurn(Triangulation& tin) {
    int count = 0;
    for (Edge* e : elementsOf<Edge>(tin.E)) {
        if (isDoubleEdge(e)) {
            // a centroid on a corner (all three coincide) adds no vertex
            if (tin.splitTriangle(e->t2, e->t2->centroid(), true)) ++count;
        }
    }
    if (count) tin.setDirty();
    return count;
}

}  // namespace trimend
