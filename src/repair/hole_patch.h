#pragma once
// Patch collection shared by refinement and fairing (not part of the public API).

#include <initializer_list>
#include <vector>

#include "MESH_STRUCTURE/editing_helpers.h"
#include "MESH_STRUCTURE/triangulation.h"

namespace trimend::detail {

/// The selected triangles edge-connected to `start` (start included), or every
/// selected triangle when start is null. The selection marks the unvisited
/// ones during the flood and is set again on the whole patch afterwards.
inline std::vector<Triangle*> collectPatch(Triangulation& tin, Triangle* start) {
    std::vector<Triangle*> patch;
    if (!start) {
        for (Triangle* t : elementsOf<Triangle>(tin.T))
            if (t->isMarked(TriangleBit::kSelected)) patch.push_back(t);
        return patch;
    }
    start->unmark(TriangleBit::kSelected);
    floodTriangles(
        start, -1,
        [](Triangle* n, Edge*) {
            if (!n->isMarked(TriangleBit::kSelected)) return false;
            n->unmark(TriangleBit::kSelected);
            return true;
        },
        [&](Triangle* s) { patch.push_back(s); }, FloodOrder::BreadthFirst);
    for (Triangle* t : patch) t->mark(TriangleBit::kSelected);
    return patch;
}

/// TriangulateHole's split of a large loop between far corners, whatever the
/// loop's size: the triangle count, or 0 (nothing changed) when the loop is
/// not a hole or no split could be proven inside its rim.
int triangulateLargeHole(Triangulation& tin, Edge* e);

}  // namespace trimend::detail
