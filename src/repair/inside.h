#pragma once
// Which triangles of one component lie inside the closed surface of another.
//
// The two components are told apart by triangle bits the caller sets first.
// Scratch bits: the three lowest bits >= 1 not among the arguments (outside
// label, box mark, box visit); the caller clears them afterwards.

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {

/// Gives insideBit to the testBit triangles inside the referenceBit surface
/// and returns their number. Intersecting tested triangles count as inside,
/// unless `strict`: then only those the floods labelled inside count, and the
/// others get the outside bit. Orients every shell first. On return no triangle
/// is selected and the corners of tested triangles have mask 0.
/// Bits insideBit and testBit should be above 3 (a warning says so).
int markTrianglesInsideComponent(Triangulation& tin, int insideBit, int testBit, int referenceBit, bool strict);

}  // namespace trimend
