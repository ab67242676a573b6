#pragma once
// Handle removal: cut small balls around the handles of a single-shell mesh
// out and fill the holes, until the mesh has genus 0.

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {

/// Grows a topological disk over the mesh to find triangles on its handles,
/// selects the ball of `radius` around each and keeps selected only the balls
/// that contain a handle themselves (never a ball covering the whole mesh).
/// Zeroes every mask first (this clears any previous selection); uses
/// triangle bit 1 and clears it again.
/// Returns 0 after a selection was made; 1, with masks untouched, when the
/// mesh has several shells or no triangle free of boundary corners.
int selectHandles(Triangulation& tin, double radius);

/// Removes and refills balls of radius 1, 2, 3, ... around the handles until
/// none is left or the radius reaches the bounding-box diagonal; keeps only
/// the largest shell on the way. A radius whose balls would leave the mesh
/// as it was is followed by the next whole radius that changes a ball, and
/// the steps are bounded by the triangle count (a warning says so when the
/// bound ends them). Returns true when the mesh ends without handles.
bool removeAllHandles(Triangulation& tin);

}  // namespace trimend
