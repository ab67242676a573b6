#pragma once
// Laplacian smoothing of the whole mesh or of the selected triangles' vertices.

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {

/// Moves every affected vertex `steps` times to (1−w)·p + w·laplacianTarget(p),
/// all vertices of a step at once. Affected: the vertices of the selected
/// triangles, or all vertices when nothing is selected. The selection is kept;
/// scratch edge bit 0 and vertex bit 0 are cleared.
/// Returns 1; 0 (mesh unchanged) when the scratch array cannot be allocated.
int laplacianSmooth(Triangulation& tin, int steps, double w);

/// Mean of p's neighbours for an interior vertex; the midpoint of the far ends
/// of its two border edges (feature bit 7 or one-sided) when it has two; p
/// itself with one border edge or more than two.
Point laplacianTarget(const Vertex* p);

}  // namespace trimend
