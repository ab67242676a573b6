#pragma once
// Shell removal and component joining.

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {

/// Deletes every shell except the n largest by triangle count (of equal
/// shells the one listShells finds first is kept). Returns the number of
/// triangles deleted; 0, silently, when there are at most n shells.
/// Marks the counts stale when it deletes something.
int keepLargestShells(Triangulation& tin, int n);

}  // namespace trimend
