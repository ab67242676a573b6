// Zipping of boundary edges whose end points coincide (used by the STL
// reader, the FreeSurfer writer and the repair engine).

#include <algorithm>
#include <vector>

#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {
namespace {

/// Both on a boundary, and their triangles on opposite sides once the end
/// points are matched: coinciding v1 need opposite slots, crossed ends the
/// same slot.
bool consistentPair(const Edge* a, const Edge* b) {
    if (!a->isOnBoundary() || !b->isOnBoundary() || (!a->t1 && !a->t2) || (!b->t1 && !b->t2))
        return false;
    if (!(*a->v1 != *b->v1)) return (a->t1 && b->t2) || (a->t2 && b->t1);
    return (a->t1 && b->t1) || (a->t2 && b->t2);
}

/// Closes the fan around v while its two boundary edges end at coinciding
/// points; returns the number of merges. Stops when the kernel refuses one,
/// so it cannot loop.
int zipFrom(Triangulation& tin, Vertex* v) {
    int steps = 0;
    while (v->e0 != nullptr) {
        Edge* first = v->nextBoundaryEdge();
        Edge* last = v->prevBoundaryEdge();
        if (!first || !last || first == last) break;
        if (*first->oppositeVertex(v) != *last->oppositeVertex(v)) break;
        if (!tin.mergeEdge(first, last)) break;
        ++steps;
    }
    return steps;
}

}  // namespace

int Triangulation::mergeCoincidentEdges() {
    std::vector<Edge*> border;
    for (Edge* e : elementsOf<Edge>(E))
        if (e->isOnBoundary()) border.push_back(e);
    if (border.empty()) return 0;
    std::sort(border.begin(), border.end(),
              [](const Edge* a, const Edge* b) { return edgeCompare(a, b) < 0; });

    int merges = 0;
    bool failed = false;
    for (std::size_t i = 0; i + 1 < border.size(); ++i) {
        Edge* a = border[i];
        Edge* b = border[i + 1];
        if (b->isUnlinked()) {
            border[i + 1] = a;
            continue;
        }
        if (a->isUnlinked() || edgeCompare(a, b) != 0 || !consistentPair(a, b)) continue;
        if (!mergeEdge(a, b)) {
            failed = true;
            continue;
        }
        ++merges;
        border[i + 1] = a;  // b is gone; its end points are a's now
        merges += zipFrom(*this, a->v1);
        merges += zipFrom(*this, a->v2);
    }
    purgeUnlinkedEdges();
    purgeUnlinkedVertices();
    if (failed) warning("mergeCoincidentEdges: Couldn't merge unconsistently oriented edges.\n");
    if (merges > 0) setDirty();
    return merges;
}

}  // namespace trimend
