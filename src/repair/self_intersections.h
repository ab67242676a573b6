#pragma once
// Self-intersection detection by adaptive subdivision of space and exact
// edge/triangle tests.
//
// Space is cut into axis-aligned cells until each holds few triangles; in every
// remaining cell each edge is tested against each triangle. Cells whose
// triangles form one closed-looking, gently curved patch are dropped untested.

#include <cstdint>

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {

/// Selects (triangle bit 0) exactly the candidate triangles that intersect
/// another candidate. Candidates are the selected triangles, or all triangles
/// when none is selected. Cells are split while they hold more than
/// maxPerCell triangles (at most 10000 splits). Returns the number selected.
/// Scratch: triangle bits 1 and 3, edge bit 1, vertex bit 0 (all cleared);
/// triangle info is used during the call and left null.
int markIntersectingTriangles(Triangulation& tin, std::uint16_t maxPerCell = 100);

/// True when e meets t other than through the edges and corners they share,
/// decided with exact orientation tests.
bool edgeCrossesTriangle(const Edge* e, const Triangle* t);

// ---- the cell machinery, exposed for tests ----

/// One cell of the subdivision: a box and the triangles whose bounding box
/// touches it. isCellDiscardable reads each triangle's unit normal (a Point)
/// from its info. markIntersectingTriangles applies the same rules to a
/// compact copy of the candidates and does not build these cells.
struct SearchCell {
    Point min, max;
    List triangles;
};

/// Halves c across its longest side (ties go to z, then y); c keeps
/// the upper half and the returned new cell gets the lower one. Triangles go
/// to each half their bounding box touches, in reversed order.
SearchCell* splitCell(SearchCell& c);

/// False when the box [lo, hi] (or c's box) is too thin, for the doubles at
/// its place, to be halved: both halves of a split would be the whole box.
bool halvesShrink(const double* lo, const double* hi);
bool halvesShrink(const SearchCell& c);

/// True when c's triangles form one edge-connected patch without boundary
/// edges whose normals all lie within 90 degrees of their sum.
/// Uses and clears triangle bits 1 and 3.
bool isCellDiscardable(const SearchCell& c);

/// Tests each edge of c whose triangles are both in c (or that has one only)
/// against each triangle of c, selecting the triangles of every crossing
/// pair. Uses and clears triangle bit 1 and edge bit 1.
void testCellPairs(const SearchCell& c);

}  // namespace trimend
