#pragma once
// Hole filling: ear-cutting triangulation of boundary loops, refinement of the
// new patches and bridging of two loops.
//
// Every triangle these operations create is inserted at the head of T and comes
// out selected (triangle bit 0). Scratch bits used and cleared again: vertex
// bits 0 and 1, edge bit 3. Refinement also keeps scratch values in the info of
// the patch's triangles and inner edges, and puts the callers' values back.

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {

/// Fills every boundary loop of at most maxEdges edges; with a selection, only
/// loops whose vertices all lie on selected triangles. Each new patch is refined
/// when `refine` is set and then faired when `fair` is set too. Deselects all
/// triangles first, so only the last patches stay selected.
/// Returns the number of loops found eligible.
int fillHoles(Triangulation& tin, int maxEdges, bool refine, bool fair);

/// Covers the boundary loop of `e` with triangles by cutting off ears.
/// Returns the number of triangles created; 0 when e is not a boundary edge,
/// its triangle is isolated, or the triangulation failed (then undone).
int TriangulateHole(Triangulation& tin, Edge* e);

/// Ear priority of a boundary vertex, smaller is better: the ear angle plus the
/// folding the ear causes against its two neighbours.
double holePriority(const Vertex* v);

/// Inserts vertices into the patch of selected triangles reached from `t` (all
/// selected triangles when t is null) until its edge lengths match the rim's,
/// relaxing by edge swaps. New triangles are selected.
/// Returns 0 when converged, 1 when stalled (after a warning).
int refineHolePatch(Triangulation& tin, Triangle* t = nullptr);

/// Bridges the loop through `a` and a different loop through `b` with a strip
/// of selected triangles, then refines (and, with `fair`, fairs) the strip.
/// Deselects all triangles first. Returns the first bridge edge (built from a
/// to b; the refinement may have swapped it since), or null when a or b is
/// missing or not on a boundary, both lie on one loop, or an edge of the first
/// two bridge triangles exists already.
Edge* joinBoundaryLoops(Triangulation& tin, Vertex* a, Vertex* b, bool fair);

}  // namespace trimend
