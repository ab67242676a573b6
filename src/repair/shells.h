#pragma once
// Shell removal and component joining.

#include <cstddef>
#include <vector>

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {

/// What keepLargestShells deleted, out of what there was.
struct ShellRemoval {
    int shells = 0;
    int ofShells = 0;
    int triangles = 0;
    int ofTriangles = 0;
    double area = 0;
    double ofArea = 0;
};

/// The shells in the order listShells finds them, each in its order, one
/// after the other: shell k is triangles[first[k] .. first[k + 1]). Builds no
/// lists. Uses and clears triangle bit 1.
struct ShellMembers {
    std::vector<Triangle*> triangles;
    std::vector<std::size_t> first;
    int count() const { return int(first.size()) - 1; }
    std::size_t size(int k) const { return first[std::size_t(k) + 1] - first[std::size_t(k)]; }
};
ShellMembers collectShells(Triangulation& tin);

/// Deletes every shell except the n largest by triangle count (of equal
/// shells the one listShells finds first is kept). Returns the number of
/// triangles deleted; 0, silently, when there are at most n shells.
/// Leaves the shell count fresh, and marks the other counts stale when it
/// deletes something; a fresh shell count saves the walk. When it does, tells the
/// share of triangles and of area removed, and warns (suggesting a --shells
/// count) when that was more than half of the area.
/// With `removed`, adds what was deleted there.
int keepLargestShells(Triangulation& tin, int n, ShellRemoval* removed = nullptr);

}  // namespace trimend
