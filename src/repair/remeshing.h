#pragma once
// Uniform remeshing: optional resampling to a target vertex count, then
// tangential relaxation towards equal edge lengths with length-reducing swaps.
//
// Edge bit 7 marks a feature edge: treated like a boundary edge, never
// swapped, and carried over to the edge that replaces it on a split or a
// collapse. Nothing here sets it on its own.

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {

constexpr int kFeatureEdge = EdgeBit::kFeature;

/// Deselects all triangles, brings the vertex count to `targetVertices` when
/// that is not 0, then runs `steps` relaxation steps, each followed by swap
/// passes (fewer than `maxPasses`; "Can't optimize!" when they run out).
/// Returns 1.
int resampleUniformly(Triangulation& tin, int steps, int maxPasses, int targetVertices = 0);

/// Where v moves in a relaxation step towards edges of length `mean`: within
/// the tangent plane for an interior vertex, along the border for a vertex
/// with exactly two border edges (boundary or feature), nowhere otherwise.
Point relaxedPosition(const Vertex* v, double mean);

/// Splits the longest edges at their midpoints until the mesh has `target`
/// vertices; with a selection, only edges touching a selected triangle or
/// none. Returns 0 when there were enough vertices already, else 1.
int epsilonSample(Triangulation& tin, int target);

/// Collapses the cheapest edges (see collapseCost) until the mesh has
/// `target` vertices or no edge is left to try, keeping boundary and feature
/// corners in place and skipping collapses that would turn a triangle over;
/// then purges. Uses and clears vertex bits 0 and 1 and every edge info.
/// Returns 0 when there were at most `target` vertices already, else 1.
int decimateToVertexCount(Triangulation& tin, int target);

/// Sum over both end points of the squared lengths of their edges; the
/// largest double for an edge whose ends both carry vertex bit 0 (on a
/// border) unless it is a feature edge, or both carry bit 1 (corners).
double collapseCost(const Edge* e);

}  // namespace trimend
