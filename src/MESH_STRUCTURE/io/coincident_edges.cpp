// Zipping of boundary edges whose end points coincide (used by the STL
// reader, the FreeSurfer writer and the repair engine).

#include <algorithm>
#include <vector>

#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {
namespace {

/// Pairs whose v1 coincide must sit in opposite slots; pairs whose ends are
/// crossed must sit in the same slot.
bool consistentlyOriented(const Edge* a, const Edge* b) {
    if (!(*a->v1 != *b->v1)) return (a->t1 && b->t2) || (a->t2 && b->t1);
    return (a->t1 && b->t1) || (a->t2 && b->t2);
}

/// Merges the two boundary edges around v while their far ends coincide,
/// moving on along the crack; returns the number of merges.
int zipFrom(Triangulation& tin, Vertex* v) {
    int zipped = 0;
    while (v != nullptr && v->e0 != nullptr) {
        List ve = v->vertexEdges();
        if (ve.numels < 2) break;
        Edge* first = static_cast<Edge*>(ve.head->data);
        Edge* last = static_cast<Edge*>(ve.tail->data);
        if (!first->isOnBoundary() || !last->isOnBoundary()) break;
        Vertex* p = first->oppositeVertex(v);
        Vertex* q = last->oppositeVertex(v);
        if (p == q || *p != *q) break;
        if (!tin.mergeEdge(first, last)) break;
        zipped++;
        v = first->oppositeVertex(v);
    }
    return zipped;
}

}  // namespace

int Triangulation::mergeCoincidentEdges() {
    std::vector<Edge*> border;
    for (Edge* e : elementsOf<Edge>(E))
        if (e->isOnBoundary()) border.push_back(e);
    if (border.empty()) return 0;
    std::sort(border.begin(), border.end(),
              [](const Edge* a, const Edge* b) { return edgeCompare(a, b) < 0; });

    int merged = 0;
    bool failure = false;
    for (std::size_t i = 0; i + 1 < border.size(); i++) {
        Edge* a = border[i];
        Edge* b = border[i + 1];
        if (b->isUnlinked()) {
            border[i + 1] = a;
            continue;
        }
        if (a->isUnlinked() || !a->isOnBoundary() || !b->isOnBoundary()) continue;
        if (edgeCompare(a, b) != 0 || !consistentlyOriented(a, b)) continue;
        if (!mergeEdge(a, b)) {
            failure = true;
            continue;
        }
        merged += 1 + zipFrom(*this, a->v1) + zipFrom(*this, a->v2);
    }
    purgeUnlinkedEdges();
    purgeUnlinkedVertices();
    if (failure) warning("mergeCoincidentEdges: Couldn't merge unconsistently oriented edges.\n");
    if (merged) setDirty();
    return merged;
}

}  // namespace trimend
