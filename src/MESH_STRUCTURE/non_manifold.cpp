// Splitting non-manifold vertices and double triangles.

#include "MESH_STRUCTURE/triangulation.h"

#include <cstdint>
#include <vector>

#include "MESH_STRUCTURE/fan_walk.h"
#include "MESH_STRUCTURE/messages.h"

namespace trimend {

int Triangulation::duplicateNonManifoldVertices() {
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
    if (count) setDirty();
    return count;
}

int Triangulation::splitDoubleTriangles() {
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
