#pragma once
// Patch collection shared by refinement and fairing (not part of the public API).

#include <initializer_list>
#include <vector>

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend::detail {

/// The selected triangles edge-connected to `start` (start included), or every
/// selected triangle when start is null. Bit 0 marks the unvisited ones during
/// the flood and is set again on the whole patch afterwards.
inline std::vector<Triangle*> collectPatch(Triangulation& tin, Triangle* start) {
    std::vector<Triangle*> patch;
    if (!start) {
        for (Triangle* t : elementsOf<Triangle>(tin.T))
            if (t->isMarked(0)) patch.push_back(t);
        return patch;
    }
    start->unmark(0);
    patch.push_back(start);
    for (size_t k = 0; k < patch.size(); ++k) {
        Triangle* s = patch[k];
        for (Edge* e : {s->e1, s->e2, s->e3}) {
            Triangle* n = e->oppositeTriangle(s);
            if (n && n->isMarked(0)) {
                n->unmark(0);
                patch.push_back(n);
            }
        }
    }
    for (Triangle* t : patch) t->mark(0);
    return patch;
}

}  // namespace trimend::detail
