#pragma once
// Joining of components: overlapping pairs are cut and bridged, separate ones
// bridged at their closest boundary loops.
//
// Scratch: triangle bits 2 (component walks) and 4 to 7, vertex bits 1, 4 and
// 5, triangle and vertex info; all cleared again.

#include <vector>

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {

/// For a mesh of exactly two shells: removes the parts of each that lie
/// inside the other (and the triangles where they cross), then bridges the
/// two open surfaces at their longest boundary loops and fills what is left
/// open. Non-zero when the bridge was built. More than two shells is fatal.
/// Leaves every mask bit clear.
int joinOverlappingComponents(Triangulation& tin);

/// Bridges the two boundary loops of different components whose vertices
/// come closest (with fairing of the strip when `fair`). 1 when a bridge was
/// built; 0 for a single component or when no two such loops exist.
int joinClosestComponents(Triangulation& tin, bool fair);

/// The triangles of t's shell, t first. Uses and clears triangle bit 2.
List componentTriangles(Triangle* t);

/// The boundary loops through the corners of `triangles`, each in walking
/// order. Uses and clears vertex bit 1.
std::vector<std::vector<Vertex*>> componentLoops(const List& triangles);

/// Bridges the longest boundary loop of shell a with the longest of shell b,
/// trying the vertices of a's loop in turn against their nearest vertex of
/// b's loop; then fills every remaining hole without refinement. Non-zero
/// when a bridge was built.
int joinAtLongestLoops(Triangulation& tin, const List& a, const List& b);

}  // namespace trimend
